#include "SdkTargets.h"

#include "GuiThread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QThread>
#include <mutex>

namespace
{

std::mutex &Lock()
{
    static std::mutex lock;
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
    std::unique_lock<std::mutex> locker(Lock());
    Registered().insert(target);
}

void Remove(QObject *target)
{
    std::unique_lock<std::mutex> locker(Lock());
    Registered().remove(target);
    // Until the hand-overs under way are over, the target must stay whole. Dropping their posted
    // calls wakes a thread that waits for one.
    while (InFlight().value(target) > 0) {
        locker.unlock();
        QCoreApplication::removePostedEvents(target, QEvent::MetaCall);
        QThread::usleep(100);
        locker.lock();
    }
}

bool IsOwnThread(QObject *target)
{
    return target->thread() == QThread::currentThread();
}

bool With(void *data, const std::function<void(QObject *target)> &deliver)
{
    auto *target = static_cast<QObject *>(data);
    std::unique_lock<std::mutex> locker(Lock());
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
    locker.lock();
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
            GuiThread::Post([guard = QPointer<QObject>(target), work] {
                if (guard)
                    work(guard.data());
            });
    });
}

} // namespace SdkTargets
