// Media benchmarks: a lesson with real media inside a private network namespace (needs root).
//   bench-media sound [seconds]   mouth-to-ear: tone bursts from the host's microphone to a
//                                 student's speaker
//   bench-media video [seconds]   glass-to-glass, the receiving student's CPU and the bandwidth
//                                 of a 1280x720@30 camera and a 1920x1080@15 screen
//   bench-media room [students] [seconds] [WxH@fps]
//                                 one room with many receiving students: Janus's CPU and the
//                                 frames per second each student gets
// Each prints its figures with the goal beside them.
#include "../common/ProcStats.h"
#include "MediaLesson.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <cstdio>

namespace
{

using bench::MediaLesson;
using bench::StudentStats;

// How long each benchmark lets the lesson run after its students receive and before the counters
// are reset, so that start-up does not enter the figures.
constexpr int kWarmUpMs = 3000;

// Prints the reason on stderr and returns 1, so each benchmark can hand the result straight back
// as main's exit code.
int fail(const QString &what)
{
    std::fprintf(stderr, "bench-media: %s\n", qPrintable(what));
    return 1;
}

// A missing, non-numeric, zero or negative argument gives the fallback; for example "0" or "ten"
// as seconds both become 20.
int argInt(const QStringList &args, int index, int fallback)
{
    bool ok = false;
    const int value = args.value(index).toInt(&ok);
    return ok && value > 0 ? value : fallback;
}

// CPU of a process over a window, in % of one core.
class CpuWindow
{
public:
    // Takes the process's CPU seconds and starts the wall clock at construction. percent() divides
    // the CPU time used since then by the wall time elapsed, so 3 s of CPU over 20 s is 15 %. A
    // process busy on several cores can exceed 100 %.
    explicit CpuWindow(qint64 pid) : m_pid(pid), m_start(bench::CpuSeconds(pid)) { m_clock.start(); }
    double percent() const { return 100.0 * (bench::CpuSeconds(m_pid) - m_start) / (m_clock.nsecsElapsed() / 1e9); }

private:
    qint64 m_pid;
    double m_start;
    QElapsedTimer m_clock;
};

// Other work on the machine skews every figure here: say how busy it was.
QString loadAverage()
{
    // The first field of /proc/loadavg is the one-minute load average; if the file cannot be read,
    // "?" is shown instead.
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 0)
                                          : QStringLiteral("?");
}

// Lets the lesson run; the seconds it really ran.
double measuredWait(int seconds)
{
    // QTest::qWait keeps the event loop running, so the students' stdout is read while the lesson
    // runs. Figures divide by the elapsed time returned here rather than by the seconds asked for.
    QElapsedTimer clock;
    clock.start();
    QTest::qWait(seconds * 1000);
    return clock.nsecsElapsed() / 1e9;
}

// The host on air and one student receiving from it.
bool oneStudentReceives(MediaLesson &lesson, const bench::HostMedia &host, const QString &mode, bool video,
                        QString *error)
{
    // The mode becomes the student's only option, so it turns on that student's stamp or sound
    // reporting; the student has up to 30 s to join and receive.
    if (!lesson.publish(host, error))
        return false;
    lesson.addStudents(1, {mode});
    return lesson.waitReceiving(30000, video, error);
}

int soundBench(MediaLesson &lesson, int seconds)
{
    QString error;
    bench::HostMedia host;
    // With bursts the microphone sends tone only at the start of each period, and the send time of
    // each burst is recorded.
    host.bursts = true;
    if (!oneStudentReceives(lesson, host, QStringLiteral("sound"), false, &error))
        return fail(error);
    // The order is warm-up, then reset, then measure. Only bursts sent and heard inside the
    // measured window are compared.
    QTest::qWait(kWarmUpMs);
    lesson.resetCounts();
    QTest::qWait(seconds * 1000);

    std::vector<qint64> sent;
    {
        // The burst times are appended from a GStreamer thread, so they are copied under the same
        // mutex.
        std::lock_guard<std::mutex> lock(lesson.sent().mutex);
        sent = lesson.sent().onsetsUs;
    }
    // Each burst heard belongs to the latest one sent before it, within a period.
    QList<double> delays;
    // The sent times are in the order they were sent, so the last match is the latest. For
    // example, with bursts sent at 1.000 s and 2.000 s, a burst heard at 2.085 s gives 85 ms. A
    // burst heard before any send, or more than a second after one, is dropped.
    for (qint64 heard : lesson.students().first()->onsetsUs) {
        qint64 best = -1;
        for (qint64 s : sent)
            if (s <= heard && heard - s < 1000000)
                best = s;
        if (best >= 0)
            delays.append((heard - best) / 1000.0);
    }
    std::printf("sound mouth-to-ear (tone bursts, host microphone to the student's speaker), %d s:\n", seconds);
    std::printf("  bursts sent %zu, heard %lld\n", sent.size(), static_cast<long long>(delays.size()));
    std::printf("  median %.0f ms, 90th percentile %.0f ms, worst %.0f ms   (goal <= 120 ms)\n",
                bench::percentile(delays, 0.5), bench::percentile(delays, 0.9), bench::percentile(delays, 1.0));
    std::printf("  machine load %s\n", qPrintable(loadAverage()));
    // The run fails only when no burst was matched at all.
    return delays.isEmpty() ? 1 : 0;
}

int videoBench(MediaLesson &lesson, int seconds)
{
    QString error;
    bench::HostMedia host;
    host.camera = QSize(1280, 720);
    host.cameraFps = 30;
    host.screen = QSize(1920, 1080);
    host.screenFps = 15;
    host.stamps = true;
    if (!oneStudentReceives(lesson, host, QStringLiteral("stamps"), true, &error))
        return fail(error);
    // The screen feed may start later than the camera; a missing screen is only reported, and the
    // run goes on.
    if (!QTest::qWaitFor([&] { return lesson.students().first()->frames[2] > 0; }, 10000))
        std::fprintf(stderr, "bench-media: no screen pictures yet\n");
    QTest::qWait(kWarmUpMs);

    StudentStats *student = lesson.students().first();
    lesson.resetCounts();
    // Frame counts are running totals from the student that resetCounts does not clear, so the
    // figures subtract these baselines.
    const int camera0 = student->frames[1], screen0 = student->frames[2];
    CpuWindow studentCpu(student->process->processId());
    CpuWindow janusCpu(lesson.janusPid());
    // Bandwidth is bytes × 8 / seconds / 1e6; for example, 3 750 000 bytes in 20 s gives 1.5
    // Mbit/s.
    const double secs = measuredWait(seconds);
    const double cpu = studentCpu.percent();
    const double janus = janusCpu.percent();

    const bench::SendCounters &sent = lesson.sent();
    std::printf("video, camera 1280x720@30 and screen 1920x1080@15 to one student, %.1f s:\n", secs);
    std::printf("  student CPU %.1f %% of one core, receiving and decoding both   (goal <= 30 %%)\n", cpu);
    std::printf("  camera bandwidth %.2f Mbit/s on the wire, %.0f packets/s   (goal <= 1.5 Mbit/s); "
                "screen %.2f Mbit/s\n",
                sent.cameraBytes * 8 / secs / 1e6, sent.cameraPackets / secs, sent.screenBytes * 8 / secs / 1e6);
    // Slot 0 is unused, so these tables are indexed by source like the student's frames and ages:
    // 1 is the camera, 2 is the screen.
    const char *names[] = {"", "camera", "screen"};
    const int start[] = {0, camera0, screen0};
    const qint64 sentFrames[] = {0, sent.cameraFrames, sent.screenFrames};
    for (int src = 1; src <= 2; ++src)
        std::printf("  %s: %.1f frames/s sent, %.1f received; glass-to-glass median %.0f ms, 95th percentile %.0f ms, "
                    "%lld stamps read   (goal <= 200 ms)\n",
                    names[src], sentFrames[src] / secs, (student->frames[src] - start[src]) / secs,
                    bench::percentile(student->ages[src], 0.5), bench::percentile(student->ages[src], 0.95),
                    static_cast<long long>(student->ages[src].size()));
    std::printf("  Janus CPU %.1f %% of one core; machine load %s\n", janus, qPrintable(loadAverage()));
    // Only missing camera stamps fail the run; the screen is reported but not required.
    return student->ages[1].isEmpty() ? 1 : 0;
}

int roomBench(MediaLesson &lesson, int count, int seconds, const QString &format)
{
    // The format must look like 1280x720@30; anything else fails before the lesson publishes.
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^(\\d+)x(\\d+)@(\\d+)$")).match(format);
    if (!m.hasMatch())
        return fail(QStringLiteral("camera format WxH@fps expected, not %1").arg(format));
    QString error;
    bench::HostMedia host;
    host.camera = QSize(m.captured(1).toInt(), m.captured(2).toInt());
    host.cameraFps = m.captured(3).toInt();
    if (!lesson.publish(host, &error))
        return fail(error);
    // The students get no options, so they report only frame counts. They run niced so that the
    // host and Janus keep their share of the machine.
    lesson.addStudents(count, {}, true);
    // A student that lost its place on a crowded machine is part of the figure, not a failure.
    if (!lesson.waitReceiving(count * 1000 + 30000, true, &error))
        std::fprintf(stderr, "bench-media: measuring anyway: %s\n", qPrintable(error));
    QTest::qWait(kWarmUpMs);

    // These are per-student baselines in list order, matched by index below.
    QList<int> start;
    for (const StudentStats *s : lesson.students())
        start.append(s->frames[1]);
    double studentsCpu0 = 0;
    for (const StudentStats *s : lesson.students())
        studentsCpu0 += bench::CpuSeconds(s->process->processId());
    CpuWindow janusCpu(lesson.janusPid());
    CpuWindow hostCpu(0);
    // The reset comes after all the baselines and CPU snapshots, so every figure covers the same
    // window.
    lesson.resetCounts();
    const double secs = measuredWait(seconds);
    const double janus = janusCpu.percent();
    const double hostPercent = hostCpu.percent();
    const double sentFps = lesson.sent().cameraFrames / secs;
    QList<double> fps, memoryMb;
    // Starting from the negative of the earlier snapshot makes the sum below the CPU seconds all
    // students used during the window.
    double studentsCpu = -studentsCpu0;
    for (int i = 0; i < lesson.students().size(); ++i) {
        const StudentStats *s = lesson.students().at(i);
        fps.append((s->frames[1] - start.at(i)) / secs);
        studentsCpu += bench::CpuSeconds(s->process->processId());
        memoryMb.append(bench::PrivateKb(s->process->processId()) / 1024.0);
    }
    std::printf("one room, camera %s and sound from the host to %d students, %.1f s:\n", qPrintable(format), count,
                secs);
    std::printf("  Janus CPU %.1f %% of one core; the host (encoding, relay) %.0f %%\n", janus, hostPercent);
    // A student counts as receiving if its frame count grew at all during the window.
    std::printf("  students receiving: %lld of %d\n",
                static_cast<long long>(std::count_if(fps.cbegin(), fps.cend(), [](double f) { return f > 0; })), count);
    std::printf("  frames/s per student: worst %.1f, median %.1f, best %.1f (the host sent %.1f)\n",
                bench::percentile(fps, 0.0), bench::percentile(fps, 0.5), bench::percentile(fps, 1.0), sentFps);
    std::printf("  private memory per student: median %.0f MB\n", bench::percentile(memoryMb, 0.5));
    std::printf("  all students together: %.0f %% of one core; machine load %s\n", 100.0 * studentsCpu / secs,
                qPrintable(loadAverage()));
    // The room figures are always reported with exit code 0, even when some students never
    // received.
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Before any thread starts: everything this benchmark runs lives in the namespace.
    MediaLesson lesson;
    QString error;
    // This must come first, before QCoreApplication and before any thread starts.
    if (!lesson.enterNamespace(&error))
        return fail(QStringLiteral("no private network namespace (run as root): ") + error);
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.value(1);
    if (mode != QLatin1String("sound") && mode != QLatin1String("video") && mode != QLatin1String("room"))
        return fail(QStringLiteral("usage: bench-media sound|video [seconds] | room [students] [seconds] [WxH@fps]"));
    if (!lesson.start(&error))
        return fail(error);
    int code = 0;
    // The defaults are 20 s for sound and video, and 50 students for 20 s at 1280x720@30 for a
    // room.
    if (mode == QLatin1String("sound"))
        code = soundBench(lesson, argInt(args, 2, 20));
    else if (mode == QLatin1String("video"))
        code = videoBench(lesson, argInt(args, 2, 20));
    else
        code =
            roomBench(lesson, argInt(args, 2, 50), argInt(args, 3, 20), args.value(4, QStringLiteral("1280x720@30")));
    // The flush makes sure stdout is written out even when it is a pipe or a file.
    std::fflush(stdout);
    return code;
}
