// User signatures for the live relay: the application server issues them, the relay checks
// them. A signature names one user id, the sign-in session it was issued to and an expiry,
// and is an HMAC-SHA256 under a secret that only the server process holds.
#pragma once

#include <QByteArray>
#include <QString>

namespace usersig
{

// Text form: base64url("v2:<userId>:<session>:<expiresAt seconds since the epoch>:<hex HMAC>").
// session is a tag without ':' (hex); empty for signatures tied to no session.
QString make(const QByteArray &secret, const QString &userId, qint64 expiresAtSecs, const QString &session = {});

enum class Check { Valid, Malformed, WrongUser, Expired, BadSignature };

// On Valid, *session (when given) receives the session the signature was issued to.
Check verify(const QByteArray &secret, const QString &userId, const QString &sig, qint64 nowSecs,
             QString *session = nullptr);

// Human-readable reason for a failed check, for error descriptions.
QString describe(Check result);

// A fresh random secret (32 bytes).
QByteArray newSecret();

} // namespace usersig
