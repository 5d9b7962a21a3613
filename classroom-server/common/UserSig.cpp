/*
 * Issues and checks user signatures: the text "v2:user:session:expiry" followed by its HMAC-SHA256
 * in hex, all base64url-encoded without padding. verify splits the text from the right, so a user
 * id that contains ':' still parses, and checks it in a fixed order (form, MAC, user, expiry),
 * handing back the session only once every check has passed. newSecret makes a 32-byte random key
 * for the MAC.
 */
#include "UserSig.h"

#include "SecureCompare.h"

#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QStringList>

namespace usersig
{

static QByteArray macHex(const QByteArray &secret, const QByteArray &payload)
{
    return QMessageAuthenticationCode::hash(payload, secret, QCryptographicHash::Sha256).toHex();
}

static QByteArray payloadFor(const QString &userId, const QString &session, qint64 expiresAtSecs)
{
    return "v2:" + userId.toUtf8() + ":" + session.toUtf8() + ":" + QByteArray::number(expiresAtSecs);
}

QString make(const QByteArray &secret, const QString &userId, qint64 expiresAtSecs, const QString &session)
{
    const QByteArray payload = payloadFor(userId, session, expiresAtSecs);
    const QByteArray text = payload + ":" + macHex(secret, payload);
    return QString::fromLatin1(text.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

Check verify(const QByteArray &secret, const QString &userId, const QString &sig, qint64 nowSecs, QString *session)
{
    const QByteArray text = QByteArray::fromBase64(sig.toLatin1(), QByteArray::Base64UrlEncoding);
    // The user id may itself contain ':'; the version, session, expiry and MAC never do.
    const int macSep = text.lastIndexOf(':');
    // Worked example: in "v2:u:s:100:<mac>" macSep is 10, expSep 6 and sessionSep 4, so the user
    // is mid(3,1) "u", the session mid(5,1) "s" and the expiry mid(7,3) "100"; a sessionSep below
    // 3 means no user field lies after "v2:".
    const int expSep = macSep > 0 ? text.lastIndexOf(':', macSep - 1) : -1;
    const int sessionSep = expSep > 0 ? text.lastIndexOf(':', expSep - 1) : -1;
    if (!text.startsWith("v2:") || sessionSep < 3)
        return Check::Malformed;
    const QByteArray payload = text.left(macSep);
    const QByteArray mac = text.mid(macSep + 1);
    bool ok = false;
    const qint64 expiresAt = text.mid(expSep + 1, macSep - expSep - 1).toLongLong(&ok);
    if (!ok)
        return Check::Malformed;
    // The MAC is checked before the user and the expiry, in constant time, so any altered text is
    // reported as BadSignature whatever user or expiry it names.
    if (!EqualConstantTime(mac, macHex(secret, payload)))
        return Check::BadSignature;
    if (QString::fromUtf8(text.mid(3, sessionSep - 3)) != userId)
        return Check::WrongUser;
    // An expiry equal to now already counts as expired.
    if (expiresAt <= nowSecs)
        return Check::Expired;
    if (session)
        *session = QString::fromUtf8(text.mid(sessionSep + 1, expSep - sessionSep - 1));
    return Check::Valid;
}

QString describe(Check result)
{
    switch (result) {
    case Check::Valid:
        return QStringLiteral("valid signature");
    case Check::Malformed:
        return QStringLiteral("malformed user signature");
    case Check::WrongUser:
        return QStringLiteral("user signature belongs to another user");
    case Check::Expired:
        return QStringLiteral("user signature expired");
    case Check::BadSignature:
        return QStringLiteral("user signature not issued by this server");
    }
    return QString();
}

QByteArray newSecret()
{
    QByteArray secret(32, '\0');
    // Fills the 32 bytes as 8 quint32 words from the system generator.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(secret.data()), secret.size() / 4);
    return secret;
}

} // namespace usersig
