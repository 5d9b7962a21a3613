/*
 * Computes the login password hashes as Base64 SHA-1 digests, hashes once more with a salt
 * appended, and draws that salt from the C runtime's rand().
 */
#include "HashBase64.h"

#include <QCryptographicHash>
#include <cstdlib>

QString HashBase64(const QString &s)
{
    return QString::fromLatin1(QCryptographicHash::hash(s.toUtf8(), QCryptographicHash::Sha1).toBase64());
}

QString SaltedPassword(const QString &password, const QString &salt)
{
    return HashBase64(HashBase64(password) + salt);
}

QString DrawSalt()
{
    return QString::number(rand() % 9999 + 1000);
}
