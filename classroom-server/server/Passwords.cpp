/*
 * Hashes text to Base64 SHA-1 and checks a salted sign-in proof against a stored hash by rehashing
 * the stored value with the salt.
 */
#include "Passwords.h"

#include <QCryptographicHash>

#include "SecureCompare.h"

namespace passwords
{

QString hashBase64(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toBase64());
}

bool saltedMatches(const QString &storedHash, const QString &salt, const QString &salted)
{
    const QByteArray expected = hashBase64(storedHash + salt).toLatin1();
    return EqualConstantTime(expected, salted.toUtf8());
}

} // namespace passwords
