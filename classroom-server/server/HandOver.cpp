#include "HandOver.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <deque>
#include <mutex>

namespace handover
{
namespace
{

std::mutex g_mutex;

// One piece of work on its way to the thread of its context.
class Parcel : public QObject
{
    Q_OBJECT
public:
    Parcel(QObject *context, std::function<void()> work)
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        m_context = context;
        m_work = std::move(work);
    }

    Q_INVOKABLE void open()
    {
        std::function<void()> work;
        QPointer<QObject> context;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            work.swap(m_work);
            context = m_context;
        }
        if (context)
            work();
        work = nullptr;
        // Whoever waits for the work takes what it did through the same lock.
        std::lock_guard<std::mutex> lock(g_mutex);
        deleteLater();
    }

private:
    QPointer<QObject> m_context;
    std::function<void()> m_work;
};

void send(QObject *context, std::function<void()> work, Qt::ConnectionType type)
{
    auto *parcel = new Parcel(context, std::move(work));
    parcel->moveToThread(context->thread());
    QMetaObject::invokeMethod(parcel, "open", type);
}

// Pool work waits here; what the pool itself carries holds nothing of ours.
QHash<QThreadPool *, std::deque<std::function<void()>>> g_jobs;

void runOneJob(QThreadPool *pool)
{
    std::function<void()> job;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        std::deque<std::function<void()>> &jobs = g_jobs[pool];
        job = std::move(jobs.front());
        jobs.pop_front();
    }
    job();
}

} // namespace

void post(QObject *context, std::function<void()> work)
{
    send(context, std::move(work), Qt::QueuedConnection);
}

void run(QObject *context, std::function<void()> work)
{
    send(context, std::move(work), Qt::BlockingQueuedConnection);
    std::lock_guard<std::mutex> lock(g_mutex);
}

void start(QThreadPool *pool, std::function<void()> work)
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_jobs[pool].push_back(std::move(work));
    }
    pool->start([pool] { runOneJob(pool); });
}

} // namespace handover

#include "HandOver.moc"
