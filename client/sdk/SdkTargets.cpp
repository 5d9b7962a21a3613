#include "SdkTargets.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMutex>
#include <QSet>
#include <QThread>

namespace {

QMutex &Lock()
{
    static QMutex lock;
    return lock;
}

QSet<QObject *> &Registered()
{
    static QSet<QObject *> targets;
    return targets;
}

} // namespace

namespace SdkTargets {

void Add(QObject *target)
{
    QMutexLocker locker(&Lock());
    Registered().insert(target);
}

void Remove(QObject *target)
{
    // A foreign thread may hold the lock while it waits for a blocking call it posted to the
    // target; dropping that call wakes it, and then it lets go of the lock.
    while (!Lock().tryLock(1))
        QCoreApplication::removePostedEvents(target, QEvent::MetaCall);
    Registered().remove(target);
    Lock().unlock();
}

bool IsOwnThread(QObject *target)
{
    return target->thread() == QThread::currentThread();
}

bool With(void *data, const std::function<void(QObject *target)> &deliver)
{
    auto *target = static_cast<QObject *>(data);
    QMutexLocker locker(&Lock());
    if (!Registered().contains(target))
        return false;
    if (IsOwnThread(target)) {
        // Same thread: nobody can destroy it under us, and a nested event loop in `deliver`
        // may need the lock again.
        locker.unlock();
    }
    deliver(target);
    return true;
}

bool Post(void *data, std::function<void(QObject *target)> work)
{
    return With(data, [&work](QObject *target) {
        if (IsOwnThread(target))
            work(target);
        else
            QMetaObject::invokeMethod(
                target, [target, work] { work(target); }, Qt::QueuedConnection);
    });
}

} // namespace SdkTargets
