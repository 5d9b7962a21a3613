#include "SdkTargets.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QThread>

namespace
{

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

// Hand-overs from foreign threads that are under way, per target. The lock is not held while a
// hand-over waits: the GUI thread may need it meanwhile (a window created by the delivered call).
QHash<QObject *, int> &InFlight()
{
    static QHash<QObject *, int> counts;
    return counts;
}

} // namespace

namespace SdkTargets
{

void Add(QObject *target)
{
    QMutexLocker locker(&Lock());
    Registered().insert(target);
}

void Remove(QObject *target)
{
    QMutexLocker locker(&Lock());
    Registered().remove(target);
    // Until the hand-overs under way are over, the target must stay whole. Dropping their posted
    // calls wakes a thread that waits for one.
    while (InFlight().value(target) > 0) {
        locker.unlock();
        QCoreApplication::removePostedEvents(target, QEvent::MetaCall);
        QThread::usleep(100);
        locker.relock();
    }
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
        // Nobody else destroys it, and a nested event loop in `deliver` may need the lock.
        locker.unlock();
        deliver(target);
        return true;
    }
    ++InFlight()[target];
    locker.unlock();
    deliver(target);
    locker.relock();
    if (--InFlight()[target] == 0)
        InFlight().remove(target);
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
