#include "GuiThread.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <atomic>
#include <mutex>
#include <vector>

namespace GuiThread
{
namespace
{

class Dispatcher : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE void flush();
};

struct Queue {
    std::mutex mutex;
    Dispatcher *dispatcher = nullptr; // while the application object exists
    std::vector<std::function<void()>> pending;
};

Queue &TheQueue()
{
    static Queue queue;
    return queue;
}

std::atomic<QThread *> g_guiThread{nullptr};

void Dispatcher::flush()
{
    std::vector<std::function<void()>> pending;
    {
        std::lock_guard<std::mutex> lock(TheQueue().mutex);
        pending.swap(TheQueue().pending);
    }
    // Work may post more; that goes into the next turn.
    for (std::function<void()> &work : pending)
        work();
}

// Work still queued when the application goes is dropped, so a thread that waits for it is let go.
void DestroyDispatcher()
{
    std::vector<std::function<void()>> dropped;
    Dispatcher *dispatcher;
    {
        std::lock_guard<std::mutex> lock(TheQueue().mutex);
        dispatcher = TheQueue().dispatcher;
        TheQueue().dispatcher = nullptr;
        dropped.swap(TheQueue().pending);
    }
    delete dispatcher;
}

// Made on the GUI thread as the application object is, before any SDK thread can post.
void CreateDispatcher()
{
    g_guiThread.store(QThread::currentThread());
    std::lock_guard<std::mutex> lock(TheQueue().mutex);
    if (!TheQueue().dispatcher) {
        TheQueue().dispatcher = new Dispatcher;
        qAddPostRoutine(DestroyDispatcher);
    }
}
Q_COREAPP_STARTUP_FUNCTION(CreateDispatcher)

} // namespace

void Post(std::function<void()> work)
{
    Queue &queue = TheQueue();
    std::unique_lock<std::mutex> lock(queue.mutex);
    if (!queue.dispatcher) {
        lock.unlock();
        return; // work is destroyed here, outside the lock
    }
    const bool wake = queue.pending.empty();
    queue.pending.push_back(std::move(work));
    // Nothing of ours travels in Qt's event: the work stays in our queue. Posted under the lock,
    // so the dispatcher cannot go meanwhile.
    if (wake)
        QMetaObject::invokeMethod(queue.dispatcher, "flush", Qt::QueuedConnection);
}

bool IsCurrent()
{
    return QThread::currentThread() == g_guiThread.load();
}

} // namespace GuiThread

#include "GuiThread.moc"
