#include "GuiThread.h"

#include <QCoreApplication>
#include <QObject>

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
    void post(std::function<void()> work)
    {
        bool wake;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            wake = m_pending.empty();
            m_pending.push_back(std::move(work));
        }
        // Nothing of ours travels in Qt's event: the work stays in our queue.
        if (wake)
            QMetaObject::invokeMethod(this, "flush", Qt::QueuedConnection);
    }

    Q_INVOKABLE void flush()
    {
        std::vector<std::function<void()>> pending;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            pending.swap(m_pending);
        }
        // Work may post more; that goes into the next turn.
        for (std::function<void()> &work : pending)
            work();
    }

private:
    std::mutex m_mutex;
    std::vector<std::function<void()>> m_pending;
};

std::atomic<Dispatcher *> g_dispatcher{nullptr};

// Made on the GUI thread as the application object is, before any SDK thread can post; it lives
// for the rest of the run.
void CreateDispatcher()
{
    if (!g_dispatcher.load())
        g_dispatcher.store(new Dispatcher);
}
Q_COREAPP_STARTUP_FUNCTION(CreateDispatcher)

} // namespace

void Post(std::function<void()> work)
{
    Dispatcher *dispatcher = g_dispatcher.load();
    if (dispatcher)
        dispatcher->post(std::move(work));
}

} // namespace GuiThread

#include "GuiThread.moc"
