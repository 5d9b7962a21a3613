#include "Passwords.h"

#include <QCryptographicHash>

namespace passwords
{

QString hashBase64(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toBase64());
}

bool saltedMatches(const QString &storedHash, const QString &salt, const QString &salted)
{
    const QByteArray expected = hashBase64(storedHash + salt).toLatin1();
    const QByteArray given = salted.toUtf8();
    if (expected.size() != given.size())
        return false;
    unsigned char diff = 0;
    for (int i = 0; i < expected.size(); ++i)
        diff |= static_cast<unsigned char>(expected[i] ^ given[i]);
    return diff == 0;
}

} // namespace passwords
