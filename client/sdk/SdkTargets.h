// SDK callbacks name their window by a raw data pointer and arrive on the SDK's own thread.
// A window that receives them registers here for its lifetime; a callback reaches it only while
// it is registered, so a late answer never touches a destroyed window.
#pragma once

#include <QObject>

#include <functional>

namespace SdkTargets
{

// GUI thread; in the constructor.
void Add(QObject *target);
// GUI thread; in the destructor. Releases a blocked hand-over that is waiting for the target.
void Remove(QObject *target);

// Runs `deliver` with the target while it is registered; false when it is gone. On a foreign
// thread the target cannot be destroyed while `deliver` posts to it, so `deliver` may use a
// queued or blocking queued invocation; on the target's own thread it should call directly.
bool With(void *data, const std::function<void(QObject *target)> &deliver);

// Runs `work` on the target's thread: at once when already there, otherwise queued. A queued
// call is dropped when the target is destroyed before it runs.
bool Post(void *data, std::function<void(QObject *target)> work);

bool IsOwnThread(QObject *target);

} // namespace SdkTargets
