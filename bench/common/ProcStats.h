// Figures of a running process read from /proc (Linux), for the benchmarks.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <algorithm>
#include <unistd.h>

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

// User plus system CPU time in seconds. pid 0 is this process.
inline double CpuSeconds(qint64 pid = 0)
{
    QFile file(ProcPath(pid, "stat"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = file.readAll();
    // The command name may hold spaces; the fields are counted after its closing parenthesis.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    const double ticks = fields.value(11).toDouble() + fields.value(12).toDouble();
    return ticks / double(sysconf(_SC_CLK_TCK));
}

inline double Median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

} // namespace bench
