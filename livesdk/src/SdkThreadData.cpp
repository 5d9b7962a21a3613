// The only place that touches Qt's private thread data; compiled without the vptr check, since
// Qt exports no type information for its private classes.
#include "SdkThreadData.h"

#include <QThread>

#if __has_include(<QtCore/private/qthread_p.h>)
#include <QtCore/private/qthread_p.h>
#define ILIVE_HAVE_QTHREAD_PRIVATE 1
#endif

namespace ilive
{

void runWithoutCoreApplication(QThread *thread)
{
#ifdef ILIVE_HAVE_QTHREAD_PRIVATE
    QThreadData::get2(thread)->requiresCoreApplication = false;
#else
    Q_UNUSED(thread); // without Qt's private headers the host must have a QCoreApplication
#endif
}

} // namespace ilive
