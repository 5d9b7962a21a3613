/*
 * Schedules reconnect tries with doubling pauses inside an optional give-up window, both kept on
 * single-shot timers owned by this object. begin() resets the delay and starts the window. retry()
 * arms the next try unless one is already pending, so a repeated failure report schedules it only
 * once. stop() disarms both timers.
 */
#include "Reconnector.h"

#include <QTimer>

#include <algorithm>

namespace ilive
{

Reconnector::Reconnector(std::function<void()> attempt, std::function<void()> giveUp, QObject *parent)
    : QObject(parent), m_attempt(std::move(attempt)), m_tryTimer(new QTimer(this)), m_windowTimer(new QTimer(this))
{
    m_tryTimer->setSingleShot(true);
    m_windowTimer->setSingleShot(true);
    connect(m_tryTimer, &QTimer::timeout, this, [this] { m_attempt(); });
    connect(m_windowTimer, &QTimer::timeout, this, [this, giveUp] {
        stop();
        giveUp();
    });
}

void Reconnector::begin(int windowMs)
{
    m_active = true;
    m_delayMs = kFirstDelayMs;
    if (windowMs > 0)
        m_windowTimer->start(windowMs);
    retry();
}

void Reconnector::retry()
{
    if (!m_active || m_tryTimer->isActive())
        return;
    m_tryTimer->start(m_delayMs);
    // Pauses run 500, 1000, 2000, 4000 and 8000 ms, then stay at 8000.
    m_delayMs = std::min(m_delayMs * 2, kMaxDelayMs);
}

void Reconnector::stop()
{
    m_active = false;
    m_tryTimer->stop();
    m_windowTimer->stop();
}

} // namespace ilive
