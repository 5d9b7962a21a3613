// Work handed from the SDK's threads to the GUI thread.
#pragma once

#include <functional>

namespace GuiThread
{

// Runs work on the GUI thread, in the order posted, once control is back in its event loop.
// Callable from any thread while the application object exists; work posted before it exists or
// after it is gone is dropped unrun (nothing of ours runs then). The queue is ours, under a
// standard mutex, so race checkers see the hand-over (Qt's event queue locking is invisible to
// them, Qt not being built with them).
void Post(std::function<void()> work);

// True on the thread that made the application object.
bool IsCurrent();

} // namespace GuiThread
