#pragma once

#include <QByteArray>

// Compares secrets in a time that does not depend on where they differ, so a caller cannot
// guess a signature or password hash byte by byte from response times.
inline bool EqualConstantTime(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (int i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}
