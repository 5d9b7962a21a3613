// Texts cross into the SDK as UTF-8 bytes and come back out as UTF-8.
#pragma once

#include <QString>

#include "ilive.h"

inline ilive::String ToSdkString(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    return ilive::String(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

inline QString FromSdkString(const ilive::String &text)
{
    return QString::fromUtf8(text.c_str(), static_cast<int>(text.size()));
}

// A description or id the SDK hands over as a plain C string (may be null).
inline QString FromSdkString(const char *text)
{
    return text ? QString::fromUtf8(text) : QString();
}
