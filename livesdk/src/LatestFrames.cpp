/*
 * Holds only the newest picture per sender and source behind one mutex, so put and take can run on
 * different threads.
 */
#include "LatestFrames.h"

namespace ilive
{

bool LatestFrames::put(const QByteArray &userId, E_VideoSrc src, const QImage &image)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QImage &slot = m_waiting[qMakePair(userId, int(src))];
    // A new key gets a null image, so null means nothing was waiting.
    const bool wasEmpty = slot.isNull();
    slot = image;
    return wasEmpty;
}

QImage LatestFrames::take(const QByteArray &userId, E_VideoSrc src)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Removing the entry makes the next put return true again.
    return m_waiting.take(qMakePair(userId, int(src)));
}

void LatestFrames::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_waiting.clear();
}

} // namespace ilive
