#pragma once

class QThread;

namespace ilive
{

// Lets the thread deliver events without a QCoreApplication, as Qt's own daemon threads do.
// Call on the thread itself, before its loop starts.
void runWithoutCoreApplication(QThread *thread);

} // namespace ilive
