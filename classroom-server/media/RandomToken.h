// Unguessable text for secrets and tokens.
#pragma once

#include <QByteArray>
#include <QRandomGenerator>
#include <QString>

inline QString randomToken(int bytes = 24)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    // With the default of 24, six 32-bit words fill every byte, giving 48 hex characters.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(raw.data()), bytes / 4);
    return QString::fromLatin1(raw.toHex());
}
