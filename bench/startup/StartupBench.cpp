// Start-up of the student client as a whole process on a private X server, against the real
// classroom server: the time from starting the process until its sign-in window is mapped, and its
// private memory then and one second later. Median of several runs, beside a bare Qt dialog.
// Usage: bench-startup [--runs N] (default 9).
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <cstring>
#include <poll.h>
#include <xcb/xcb.h>

#include "../common/ProcStats.h"
#include "ClientCopy.h"
#include "LiveFixtures.h"
#include "XvfbServer.h"

namespace
{

// One start's figures; a start whose window never mapped leaves all three at zero, and those zeros
// still enter the medians in Report.
struct Run {
    double mappedMs = 0;
    double privateMb = 0; // when the window was mapped
    double settledMb = 0; // one second later
};

// Watches the X server for top-level windows being mapped.
class MapWatcher
{
public:
    // Asks for substructure notifications on the root window, so a MapNotify for each top-level
    // window reaches this connection; on a connection error it returns early and ok() stays false.
    explicit MapWatcher(const QString &display)
    {
        m_conn = xcb_connect(display.toLatin1().constData(), nullptr);
        if (xcb_connection_has_error(m_conn))
            return;
        xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_conn, screen->root, XCB_CW_EVENT_MASK, &mask);
        // Interns _NET_WM_PID (11 is the length of that name) so windowPid can read the process id
        // a client sets on its windows; without the atom m_pidAtom stays XCB_NONE.
        xcb_intern_atom_reply_t *atom =
            xcb_intern_atom_reply(m_conn, xcb_intern_atom(m_conn, 0, 11, "_NET_WM_PID"), nullptr);
        m_pidAtom = atom ? atom->atom : XCB_NONE;
        free(atom);
        xcb_flush(m_conn);
        m_ok = true;
    }
    ~MapWatcher() { xcb_disconnect(m_conn); }
    bool ok() const { return m_ok; }

    // Waits until a window of that process is mapped; false after timeoutMs.
    bool waitForMap(qint64 pid, int timeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            // Drains every queued event. The high bit of response_type is masked off so synthetic
            // events count too, and only a MapNotify whose window carries this pid ends the wait.
            while (xcb_generic_event_t *event = xcb_poll_for_event(m_conn)) {
                const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY &&
                                    windowPid(reinterpret_cast<xcb_map_notify_event_t *>(event)->window) == pid;
                free(event);
                if (mapped)
                    return true;
            }
            pollfd fd{xcb_get_file_descriptor(m_conn), POLLIN, 0};
            // Waits at most 5 ms on the connection's socket, so the timeout is checked about every
            // 5 ms even when no events arrive.
            poll(&fd, 1, 5);
        }
        return false;
    }

private:
    // Reads one 32-bit CARDINAL from the window's _NET_WM_PID; returns -1 when the property is
    // missing, is not 4 bytes long or the request fails, and no real pid is -1.
    qint64 windowPid(xcb_window_t window)
    {
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            m_conn, xcb_get_property(m_conn, 0, window, m_pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        qint64 pid = -1;
        if (reply && xcb_get_property_value_length(reply) == 4)
            pid = *static_cast<uint32_t *>(xcb_get_property_value(reply));
        free(reply);
        return pid;
    }

    xcb_connection_t *m_conn = nullptr;
    xcb_atom_t m_pidAtom = XCB_NONE;
    bool m_ok = false;
};

// Times from just before the start until the process's window maps, then reads its private memory
// at once and again after one second. The process is killed afterwards in every case, so each run
// starts fresh; its stdout is discarded and its stderr passes through.
Run StartOnce(MapWatcher &watcher, const QString &program, const QString &dir, const QProcessEnvironment &env)
{
    Run run;
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(dir);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(program, QStringList());
    // The process gets 5 s to start and 20 s to map a window; if either wait fails, the Run keeps
    // its zeros.
    if (process.waitForStarted(5000) && watcher.waitForMap(process.processId(), 20000)) {
        // Nanoseconds give sub-millisecond figures: 87654321 ns becomes 87.654 ms.
        run.mappedMs = timer.nsecsElapsed() / 1e6;
        run.privateMb = bench::PrivateKb(process.processId()) / 1024.0;
        QThread::msleep(1000);
        run.settledMb = bench::PrivateKb(process.processId()) / 1024.0;
    }
    process.kill();
    process.waitForFinished(5000);
    return run;
}

// Prints the median of each figure over the runs. withGoals adds the targets for the client, and
// padding of the same width keeps the bare dialog's columns aligned.
void Report(const char *name, const QList<Run> &runs, bool withGoals)
{
    QList<double> mapped, memory, settled;
    for (const Run &run : runs) {
        mapped << run.mappedMs;
        memory << run.privateMb;
        settled << run.settledMb;
    }
    std::printf("%-20s mapped after %6.1f ms%s   private %5.1f MB%s   (%5.1f MB a second later)\n", name,
                bench::Median(mapped), withGoals ? " (goal <= 100)" : "              ", bench::Median(memory),
                withGoals ? " (goal <= 20)" : "             ", bench::Median(settled));
}

// Uses the value after the first --runs, at least 1 (a non-number gives 0 and is raised to 1); a
// --runs given as the last argument is ignored and the default of 9 holds.
int RunsOption(int argc, char *argv[])
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--runs") == 0)
            return qMax(1, std::atoi(argv[i + 1]));
    return 9;
}

} // namespace

int main(int argc, char *argv[])
{
    // A core application is enough, because this program shows no window itself; it only starts
    // processes and watches X.
    QCoreApplication app(argc, argv);
    const int runs = RunsOption(argc, argv);

    ClassroomServer server;
    XvfbServer xvfb;
    QTemporaryDir appDir;
    if (!server.start() || !xvfb.start() || !CopyClient(QCoreApplication::applicationDirPath(), appDir.path())) {
        std::fprintf(stderr, "bench-startup: could not start the server, Xvfb or copy the client\n");
        return 1;
    }
    // One watcher serves every run. Events left from earlier runs are read and dropped by the next
    // waitForMap, because their windows do not carry the new pid.
    MapWatcher watcher(xvfb.display());
    if (!watcher.ok()) {
        std::fprintf(stderr, "bench-startup: cannot watch the X server\n");
        return 1;
    }
    QProcessEnvironment env = server.environment();
    env.insert("DISPLAY", xvfb.display());
    // Forces Qt onto the X server so the window maps where the watcher can see it.
    env.insert("QT_QPA_PLATFORM", "xcb");

    // One start first, so every measured run finds the files in the page cache.
    StartOnce(watcher, appDir.filePath("student-client"), appDir.path(), env);
    QList<Run> client, bare;
    // The client and the bare dialog alternate in each round, so a change in machine load during
    // the bench affects both sets alike.
    for (int i = 0; i < runs; ++i) {
        client << StartOnce(watcher, appDir.filePath("student-client"), appDir.path(), env);
        bare << StartOnce(watcher, QDir(QCoreApplication::applicationDirPath()).filePath("bench-startup-bare"),
                          appDir.path(), env);
    }
    std::printf("start-up on Xvfb, median of %d runs: from starting the process to its mapped window\n", runs);
    Report("student client", client, true);
    Report("bare Qt dialog", bare, false);
    return 0;
}
