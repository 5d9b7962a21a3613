/*
 * Builds a private Linux network namespace for media tests with the ip tool: a veth pair with an
 * address on each end in one /24, with both ends and loopback up, all inside the namespace. create
 * also moves the calling thread into the namespace with setns after opening a handle to the one it
 * was in, and remove moves it back and deletes the namespace. Names carry the creating process id
 * so removeOrphans can delete namespaces of processes that no longer exist. wrap builds an ip
 * netns exec command line for running another program inside.
 */
#include "MediaNamespace.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

namespace
{

const char *const kPrefix = "dvmedia-";

// Runs ip synchronously; a timeout, a crash or a non-zero exit counts as failure, and the combined
// output goes into error when one is given.
bool ip(const QStringList &args, QString *error)
{
    QProcess proc;
    proc.setProcessChannelMode(QProcess::MergedChannels);
    proc.start(QStringLiteral("ip"), args);
    if (!proc.waitForFinished(10000) || proc.exitStatus() != QProcess::NormalExit || proc.exitCode() != 0) {
        if (error)
            *error = QStringLiteral("ip %1: %2").arg(args.join(' '), QString::fromLocal8Bit(proc.readAll()).trimmed());
        return false;
    }
    return true;
}

// Namespaces left behind by test processes that died before cleaning up.
void removeOrphans()
{
    const QStringList names = QDir(QStringLiteral("/var/run/netns")).entryList({QString(kPrefix) + "*"}, QDir::Files);
    for (const QString &name : names) {
        // Names look like prefix, pid, counter joined by dashes, so the second dash-separated
        // field is the pid; for example, dvmedia-1234-0 gives 1234.
        const qint64 pid = name.section(QLatin1Char('-'), 1, 1).toLongLong();
        // Signal 0 only checks that the process exists; ESRCH means it is gone, while other errors
        // such as EPERM keep the namespace.
        if (pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            ip({"netns", "delete", name}, nullptr);
    }
}

bool enter(const QString &path, QString *error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    // setns changes the network namespace of the calling thread only.
    const bool ok = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
    if (!ok && error)
        *error = QStringLiteral("cannot enter %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    if (fd >= 0)
        ::close(fd);
    return ok;
}

} // namespace

MediaNamespace::~MediaNamespace()
{
    remove();
}

bool MediaNamespace::create(QString *error)
{
    // The counter keeps names distinct when one process creates several namespaces.
    static std::atomic<int> counter{0};
    removeOrphans();
    const QString name = QStringLiteral("%1%2-%3").arg(kPrefix).arg(::getpid()).arg(counter++);
    if (!ip({"netns", "add", name}, error))
        return false;
    // Set before the links are built so that remove() deletes the namespace if a later step fails.
    m_name = name;
    const QString a = interfaceName();
    const QString b = peerInterfaceName();
    const bool built = ip({"link", "add", a, "netns", name, "type", "veth", "peer", "name", b, "netns", name}, error) &&
                       ip({"-n", name, "addr", "add", address() + "/24", "dev", a}, error) &&
                       ip({"-n", name, "addr", "add", peerAddress() + "/24", "dev", b}, error) &&
                       ip({"-n", name, "link", "set", "lo", "up"}, error) &&
                       ip({"-n", name, "link", "set", a, "up"}, error) &&
                       ip({"-n", name, "link", "set", b, "up"}, error);
    // Opened before entering, so remove() can return the thread to the namespace it started in.
    m_home = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (!built || m_home < 0 || !enter(QStringLiteral("/var/run/netns/") + name, error)) {
        remove();
        return false;
    }
    return true;
}

void MediaNamespace::remove()
{
    // The thread goes back to the saved namespace before that one is deleted.
    if (m_home >= 0) {
        ::setns(m_home, CLONE_NEWNET);
        ::close(m_home);
        m_home = -1;
    }
    if (!m_name.isEmpty())
        ip({"netns", "delete", m_name}, nullptr);
    m_name.clear();
}

QStringList MediaNamespace::wrap(const QString &program, const QStringList &args) const
{
    // ip netns exec starts the program in the namespace named by m_name, which is set only by a
    // successful create.
    return QStringList{"ip", "netns", "exec", m_name, program} + args;
}
