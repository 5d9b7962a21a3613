// When a link drops (the relay's in a room, the media server's), its owner tries again with
// growing pauses, for a while or for as long as it needs the link. This class keeps that
// schedule; the owner does the connecting.
#pragma once

#include <QObject>

#include <functional>

class QTimer;

namespace ilive
{

class Reconnector : public QObject
{
public:
    static constexpr int kFirstDelayMs = 500;
    static constexpr int kMaxDelayMs = 8000;
    static constexpr int kDefaultWindowMs = 60000;

    // attempt runs at each try; giveUp once the window has passed without stop().
    Reconnector(std::function<void()> attempt, std::function<void()> giveUp, QObject *parent);

    // Starts the window (0: tries go on until stop()); the first try follows after the first delay.
    void begin(int windowMs);
    // The last try failed: the next follows after twice the previous delay, at most kMaxDelayMs.
    void retry();
    void stop();
    bool active() const { return m_active; }
    // The pause before the try that retry() schedules next.
    int nextDelayMs() const { return m_delayMs; }

private:
    std::function<void()> m_attempt;
    QTimer *m_tryTimer;
    QTimer *m_windowTimer;
    int m_delayMs = kFirstDelayMs;
    bool m_active = false;
};

} // namespace ilive
