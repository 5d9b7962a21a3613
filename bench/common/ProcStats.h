// Figures of a running process read from /proc (Linux), for the benchmarks.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

#include <algorithm>

namespace bench
{

inline QString ProcPath(qint64 pid, const char *file)
{
    return pid > 0 ? QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(file))
                   : QStringLiteral("/proc/self/%1").arg(QLatin1String(file));
}

// Private memory in kB: the pages the process has written and holds alone (heap, stacks, its
// copies of library data). Clean pages of libraries are left out: they count as private only while
// no other process maps the library, so they would vary with what else runs on the machine.
// 0 when the process is gone. pid 0 is this process.
inline qint64 PrivateKb(qint64 pid = 0)
{
    QFile file(ProcPath(pid, "smaps_rollup"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith("Private_Dirty:"))
            return line.simplified().split(' ').value(1).toLongLong();
    return 0;
}

// CPU time in seconds that the threads of the process have run so far, to the nanosecond (threads
// that ended are no longer counted). pid 0 is this process.
inline double CpuSeconds(qint64 pid = 0)
{
    const QDir tasks(ProcPath(pid, "task"));
    qint64 ns = 0;
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile schedstat(tasks.filePath(tid + QStringLiteral("/schedstat")));
        if (schedstat.open(QIODevice::ReadOnly))
            ns += schedstat.readAll().split(' ').value(0).toLongLong();
    }
    return ns / 1e9;
}

inline double Median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

} // namespace bench
