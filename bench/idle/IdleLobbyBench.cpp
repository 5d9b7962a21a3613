// How busy the student client is while a student sits in the lobby: the real client process on a
// private X server, signed in against the real classroom server with 20 lives in its lobby, left
// alone. Prints the CPU time it takes over the period as a share of one core, and how often its
// threads wake up. Usage: bench-idle [--seconds N] (default 60).
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstring>

#include "../common/ProcStats.h"
#include "LiveFixtures.h"
#include "UserSettings.h"
#include "XvfbServer.h"

namespace
{

constexpr int kLives = 20;
constexpr int kDemoLivesOfStudent1 = 4;

QString Run(const QString &program, const QStringList &args, const QProcessEnvironment &env)
{
    QProcess proc;
    proc.setProcessEnvironment(env);
    proc.start(program, args);
    if (!proc.waitForFinished(25000)) {
        proc.kill();
        proc.waitForFinished();
    }
    return QString::fromUtf8(proc.readAllStandardOutput()).trimmed();
}

// The visible windows of the process with this title (compared here: xdotool's own pattern does not
// match Chinese reliably).
QStringList Windows(qint64 pid, const QString &title, const QProcessEnvironment &env)
{
    QStringList found;
    const QString ids = Run("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid)}, env);
    for (const QString &id : ids.split('\n', Qt::SkipEmptyParts))
        if (Run("xdotool", {"getwindowname", id}, env) == title)
            found << id;
    return found;
}

// Fills student1's lobby up to kLives lives in the class 高一(1)班 数学.
bool AddLives(const ClassroomServer &server)
{
    const QString program = QDir(QCoreApplication::applicationDirPath()).filePath("classroom-server");
    const QDateTime start = QDateTime::currentDateTime().addDays(1);
    for (int n = 1; n <= kLives - kDemoLivesOfStudent1; ++n) {
        const QStringList args{"add-live",
                               "--db",
                               server.databasePath(),
                               "--title",
                               QStringLiteral("空闲测试 第%1讲").arg(n),
                               "--host",
                               "teacher1",
                               "--class",
                               "3001",
                               "--state",
                               "v",
                               "--start",
                               start.addSecs(n * 3600).toString("yyyy-MM-dd hh:mm"),
                               "--minutes",
                               "45"};
        QProcess add;
        add.start(program, args);
        if (!add.waitForFinished(20000) || add.exitCode() != 0)
            return false;
    }
    return true;
}

// Voluntary context switches of all the process's threads: how often they went to sleep.
qint64 Wakeups(qint64 pid)
{
    qint64 total = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(tid + "/status"));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:"))
                total += line.simplified().split(' ').value(1).toLongLong();
    }
    return total;
}

QString ReadLog(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

int SecondsOption(int argc, char *argv[])
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--seconds") == 0)
            return qMax(1, std::atoi(argv[i + 1]));
    return 60;
}

int Fail(const char *what)
{
    std::fprintf(stderr, "bench-idle: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int seconds = SecondsOption(argc, argv);
    if (QStandardPaths::findExecutable("xdotool").isEmpty())
        return Fail("needs xdotool (scripts/setup installs it)");

    ClassroomServer server;
    if (!server.start() || !AddLives(server))
        return Fail("could not start the classroom server with its lives");
    XvfbServer xvfb;
    if (!xvfb.start())
        return Fail("Xvfb did not start");
    QProcessEnvironment env = server.environment();
    env.insert("DISPLAY", xvfb.display());
    env.insert("QT_QPA_PLATFORM", "xcb");

    // The client keeps its settings and log next to itself: a copy with remembered credentials.
    QTemporaryDir appDir;
    if (!QFile::copy(QDir(QCoreApplication::applicationDirPath()).filePath("student-client"),
                     appDir.filePath("student-client")))
        return Fail("could not copy the client");
    UserSettings(appDir.filePath("setting")).Save("student1", "demo123");

    QProcess client;
    client.setProcessEnvironment(env);
    client.setWorkingDirectory(appDir.path());
    client.setStandardOutputFile(QProcess::nullDevice());
    client.setStandardErrorFile(QProcess::nullDevice());
    client.start(appDir.filePath("student-client"), QStringList());
    const qint64 pid = client.processId();
    if (!client.waitForStarted() ||
        !QTest::qWaitFor([&] { return !Windows(pid, "Dalvenko直播助手", env).isEmpty(); }, 30000))
        return Fail("no sign-in window");
    // The remembered credentials are filled in.
    const QString signIn = Windows(pid, "Dalvenko直播助手", env).first();
    Run("xdotool", {"windowfocus", "--sync", signIn}, env);
    Run("xdotool", {"key", "Return"}, env);
    if (!QTest::qWaitFor([&] { return !Windows(pid, "直播列表", env).isEmpty(); }, 20000))
        return Fail("no lobby");

    // Settled: the classes, the lives and a first refresh are in.
    QTest::qWait(7000);
    const QString logPath =
        appDir.filePath(QStringLiteral("Teacher_%1.log").arg(QDate::currentDate().toString("yyyyMMdd")));
    if (!ReadLog(logPath).contains(QStringLiteral("空闲测试 第%1讲").arg(kLives - kDemoLivesOfStudent1)))
        return Fail("the lobby did not get its lives");

    const int ticksBefore = ReadLog(logPath).count(QStringLiteral("live list time tick"));
    const double cpuBefore = bench::CpuSeconds(pid);
    const qint64 wakeupsBefore = Wakeups(pid);
    QElapsedTimer timer;
    timer.start();
    QTest::qWait(seconds * 1000);
    const double elapsed = timer.nsecsElapsed() / 1e9;
    const double cpu = bench::CpuSeconds(pid) - cpuBefore;
    const qint64 wakeups = Wakeups(pid) - wakeupsBefore;

    std::printf("idle in the lobby with %d lives for %.0f s: %.2f %% of one core (%.2f s CPU)   goal <= 1 %%\n", kLives,
                elapsed, 100 * cpu / elapsed, cpu);
    std::printf("  %.1f thread wake-ups per second; the lobby refreshed its lives %d times\n", wakeups / elapsed,
                ReadLog(logPath).count(QStringLiteral("live list time tick")) - ticksBefore);
    client.kill();
    client.waitForFinished(5000);
    return 0;
}
