// Password hashing for user.login: the server stores HashBase64(password) and checks the salted form.
#pragma once

#include <QString>

// Base64 of the SHA-1 digest of the UTF-8 bytes of s (28 characters).
QString HashBase64(const QString &s);

// HashBase64(HashBase64(password) + salt): what user.login sends instead of the password.
QString SaltedPassword(const QString &password, const QString &salt);

// The next salt, 1000 to 10998, from the C runtime's rand(). The client never seeds it, and nothing
// else in the client draws from it.
QString DrawSalt();
