#include "HandOver.h"

#include <QHash>
#include <QThreadPool>

#include <deque>

namespace handover
{

void Queue::post(QObject *context, std::function<void()> work)
{
    bool wake;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        wake = m_pending.empty();
        m_pending.push_back(Item{context, std::move(work)});
    }
    // Nothing of ours travels in Qt's event: the work stays in our queue.
    if (wake)
        QMetaObject::invokeMethod(this, "flush", Qt::QueuedConnection);
}

void Queue::run(std::function<void()> work)
{
    post(this, std::move(work));
    QMetaObject::invokeMethod(this, "flush", Qt::BlockingQueuedConnection);
    // What the work did reaches us through the lock the flush took after running it.
    std::lock_guard<std::mutex> lock(m_mutex);
}

void Queue::flush()
{
    std::vector<Item> pending;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        pending.swap(m_pending);
    }
    for (Item &item : pending) {
        if (item.context)
            item.work();
    }
    pending.clear();
    std::lock_guard<std::mutex> lock(m_mutex);
}

namespace
{

// Pool work waits here; what the pool itself carries holds nothing of ours.
std::mutex g_jobsMutex;
QHash<QThreadPool *, std::deque<std::function<void()>>> g_jobs;

void runOneJob(QThreadPool *pool)
{
    std::function<void()> job;
    {
        std::lock_guard<std::mutex> lock(g_jobsMutex);
        std::deque<std::function<void()>> &jobs = g_jobs[pool];
        job = std::move(jobs.front());
        jobs.pop_front();
    }
    job();
}

} // namespace

void start(QThreadPool *pool, std::function<void()> work)
{
    {
        std::lock_guard<std::mutex> lock(g_jobsMutex);
        g_jobs[pool].push_back(std::move(work));
    }
    pool->start([pool] { runOneJob(pool); });
}

} // namespace handover
