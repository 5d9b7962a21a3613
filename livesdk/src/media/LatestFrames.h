// Decoded pictures waiting for the SDK thread: only the newest one per member and source. A
// receiver slower than the stream then skips pictures instead of falling further behind with a
// growing queue of full-size images.
#pragma once

#include "ilive.h"

#include <QByteArray>
#include <QImage>

#include <map>
#include <mutex>
#include <utility>

namespace ilive
{

class LatestFrames
{
public:
    // Any thread. True when nothing was waiting for that member and source: the caller then
    // schedules one take() for them.
    bool put(const QByteArray &userId, E_VideoSrc src, const QImage &image);
    // The newest picture, which stops waiting; a null image when there is none.
    QImage take(const QByteArray &userId, E_VideoSrc src);
    void clear();

private:
    std::mutex m_mutex;
    std::map<std::pair<QByteArray, int>, QImage> m_waiting;
};

} // namespace ilive
