// Work handed to another thread. What travels waits under a standard mutex of ours, so race
// checkers see the hand-over: Qt's event queue and thread pool lock in ways they cannot see.
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <mutex>
#include <vector>

class QThreadPool;

namespace handover
{

// Work for the thread the queue lives on. Made before the threads that post to it start, and
// moved to its thread before that starts, so every thread sees it whole.
class Queue : public QObject
{
    Q_OBJECT
public:
    // Runs work on the queue's thread once control gets there; dropped if context has gone.
    void post(QObject *context, std::function<void()> work);
    // Runs work on the queue's thread and waits until it has run.
    void run(std::function<void()> work);

    Q_INVOKABLE void flush();

private:
    struct Item {
        QPointer<QObject> context;
        std::function<void()> work;
    };
    std::mutex m_mutex;
    std::vector<Item> m_pending;
};

// Runs work on a thread of the pool.
void start(QThreadPool *pool, std::function<void()> work);

} // namespace handover
