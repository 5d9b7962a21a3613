// Milliseconds since the epoch: the time base of stored times and idle limits.
#pragma once

#include <QDateTime>

inline qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}
