// User signatures for the live relay: the application server issues them, the relay checks
// them. A signature names one user id and an expiry and is an HMAC-SHA256 under a secret that
// only the server process holds.
#pragma once

#include <QByteArray>
#include <QString>

namespace usersig {

// Text form: base64url("v1:<userId>:<expiresAt seconds since the epoch>:<hex HMAC>").
QString make(const QByteArray &secret, const QString &userId, qint64 expiresAtSecs);

enum class Check { Valid, Malformed, WrongUser, Expired, BadSignature };

Check verify(const QByteArray &secret, const QString &userId, const QString &sig, qint64 nowSecs);

// Human-readable reason for a failed check, for error descriptions.
QString describe(Check result);

// A fresh random secret (32 bytes).
QByteArray newSecret();

} // namespace usersig
