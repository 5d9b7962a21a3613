// Password hashing shared with the client's sign-in: only HashBase64(password) is stored, and a
// sign-in proves knowledge of it by sending HashBase64(stored + salt).
#pragma once

#include <QString>

namespace passwords
{

// Base64 of the SHA-1 digest of the UTF-8 bytes of text.
QString hashBase64(const QString &text);

// True when salted is HashBase64(storedHash + salt); compared in constant time.
bool saltedMatches(const QString &storedHash, const QString &salt, const QString &salted);

} // namespace passwords
