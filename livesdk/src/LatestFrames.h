// Decoded pictures on their way from GStreamer threads to the SDK thread, only the newest per
// sender and source. A thread that falls behind the frame rate (a slow laptop, a busy moment)
// then skips stale pictures instead of queueing every one of them without bound.
#pragma once

#include "ilive.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QPair>

#include <mutex>

namespace ilive
{

class LatestFrames
{
public:
    // Any thread. True when no picture of this sender and source was waiting: the caller then
    // arranges one take() for it.
    bool put(const QByteArray &userId, E_VideoSrc src, const QImage &image);
    // The newest picture since the last take(), or a null image.
    QImage take(const QByteArray &userId, E_VideoSrc src);
    void clear();

private:
    std::mutex m_mutex;
    QHash<QPair<QByteArray, int>, QImage> m_waiting;
};

} // namespace ilive
