// Work handed to another thread. What travels waits under a standard mutex of ours, so race
// checkers see the hand-over: Qt's event queue and thread pool lock in ways they cannot see.
#pragma once

#include <functional>

class QObject;
class QThreadPool;

namespace handover
{

// Runs work on the thread of context once control gets there; dropped if context has gone.
void post(QObject *context, std::function<void()> work);
// The same, waiting until it has run; context lives on another thread, whose loop runs.
void run(QObject *context, std::function<void()> work);
// Runs work on a thread of the pool.
void start(QThreadPool *pool, std::function<void()> work);

} // namespace handover
