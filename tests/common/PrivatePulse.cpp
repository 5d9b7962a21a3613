/*
 * Runs a private PulseAudio daemon out of a temporary folder and talks to it through the pactl and
 * pacat command-line tools. start() writes a start-up script that opens only an anonymous native
 * socket in that folder, launches the daemon with that script, points PULSE_SERVER of this process
 * at the socket, then polls "pactl info" until it answers. Each later helper starts a new pactl or
 * pacat with PULSE_SERVER set to the same socket, so they only work after start() has succeeded;
 * the destructor ends the daemon.
 */
#include "PrivatePulse.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <cstring>

PrivatePulse::~PrivatePulse()
{
    // Nothing to stop when start() was never called or the daemon has already exited.
    if (m_daemon.state() == QProcess::NotRunning)
        return;
    // A polite stop first with five seconds to exit, then a kill with two more, so the daemon has
    // ended before the members, the temporary folder among them, are destroyed.
    m_daemon.terminate();
    if (!m_daemon.waitForFinished(5000)) {
        m_daemon.kill();
        m_daemon.waitForFinished(2000);
    }
}

QString PrivatePulse::server() const
{
    // Example: a temporary folder /tmp/x gives unix:/tmp/x/native, the same socket path that
    // start() writes into custom.pa.
    return QStringLiteral("unix:") + m_dir.path() + QStringLiteral("/native");
}

bool PrivatePulse::start(QString *error)
{
    const QString dir = m_dir.path();
    QFile script(dir + QStringLiteral("/custom.pa"));
    // Checked in order: an invalid temporary folder fails before any file is opened, and a failed
    // open or write gives the same message.
    if (!m_dir.isValid() || !script.open(QIODevice::WriteOnly) ||
        script.write(QStringLiteral("load-module module-native-protocol-unix auth-anonymous=1 socket=%1/native\n")
                         .arg(dir)
                         .toUtf8()) < 0) {
        *error = QStringLiteral("cannot write the sound server's configuration");
        return false;
    }
    // Closed so the script is complete on disk before the daemon reads it.
    script.close();
    // Its own home and runtime folder: nothing of the machine's sound set-up is read or changed.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), dir);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir);
    // An inherited PULSE_SERVER is taken out of the daemon's environment.
    env.remove(QStringLiteral("PULSE_SERVER"));
    m_daemon.setProcessEnvironment(env);
    // Output and errors both go to pulse.log in the folder, which is read back when start-up
    // fails.
    m_daemon.setProcessChannelMode(QProcess::MergedChannels);
    m_daemon.setStandardOutputFile(dir + QStringLiteral("/pulse.log"));
    // --daemonize=no keeps the daemon a child of m_daemon so state() and terminate() reach it;
    // --exit-idle-time=-1 keeps it running with no clients; -n skips the default script and -F
    // runs only custom.pa, so no sinks or sources exist.
    m_daemon.start(QStringLiteral("pulseaudio"),
                   {QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"), QStringLiteral("-n"),
                    QStringLiteral("-F"), script.fileName()});
    // Set before polling, so processes started from here on find this server.
    qputenv("PULSE_SERVER", server().toUtf8());
    const QDeadlineTimer deadline(10000);
    // Polls every 50 ms for up to 10 seconds; a daemon that exits ends the wait early.
    while (!deadline.hasExpired() && m_daemon.state() != QProcess::NotRunning) {
        if (pactl({QStringLiteral("info")}))
            return true;
        QThread::msleep(50);
    }
    // On failure the last 2000 bytes of the log become the error text.
    QFile log(dir + QStringLiteral("/pulse.log"));
    log.open(QIODevice::ReadOnly);
    *error = QStringLiteral("the sound server did not start: ") + QString::fromUtf8(log.readAll().right(2000));
    return false;
}

bool PrivatePulse::pactl(const QStringList &args, QString *output) const
{
    // Each call starts its own pactl with PULSE_SERVER set explicitly, whatever this process's
    // variable holds.
    QProcess proc;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PULSE_SERVER"), server());
    proc.setProcessEnvironment(env);
    proc.start(QStringLiteral("pactl"), args);
    // Failure means no exit within 10 seconds, a crash, or a non-zero exit code; *output is then
    // left untouched.
    if (!proc.waitForFinished(10000) || proc.exitStatus() != QProcess::NormalExit || proc.exitCode() != 0)
        return false;
    if (output)
        *output = QString::fromLocal8Bit(proc.readAllStandardOutput()).trimmed();
    return true;
}

int PrivatePulse::loadModule(const QString &module, const QStringList &args) const
{
    QString output;
    // load-module prints the new module's index, so output "23" gives 23; output that is not a
    // number gives -1.
    if (!pactl(QStringList{QStringLiteral("load-module"), module} + args, &output))
        return -1;
    bool ok = false;
    const int index = output.toInt(&ok);
    return ok ? index : -1;
}

bool PrivatePulse::unloadModule(int index) const
{
    return pactl({QStringLiteral("unload-module"), QString::number(index)});
}

QVector<float> PrivatePulse::record(const QString &source, int ms) const
{
    QProcess proc;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PULSE_SERVER"), server());
    proc.setProcessEnvironment(env);
    // Raw mono 32-bit floats at 48 kHz on stdout: 48000 samples of 4 bytes each, 192000 bytes per
    // second of recording.
    proc.start(QStringLiteral("pacat"),
               {QStringLiteral("--record"), QStringLiteral("--device=") + source, QStringLiteral("--format=float32le"),
                QStringLiteral("--rate=48000"), QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=20")});
    QByteArray raw;
    QElapsedTimer clock;
    clock.start();
    // Collects output until ms have passed; if pacat does not start within 5 seconds the loop ends
    // with nothing read. Each wait is capped by the time left, and is at least 1 ms.
    while (proc.waitForStarted(5000) && clock.elapsed() < ms) {
        proc.waitForReadyRead(int(qMax<qint64>(1, ms - clock.elapsed())));
        raw += proc.readAllStandardOutput();
    }
    // pacat records until stopped, so it is killed; output not read by now is discarded.
    proc.kill();
    proc.waitForFinished(2000);
    // A trailing partial float is dropped: 10 bytes give 2 samples.
    QVector<float> samples(raw.size() / int(sizeof(float)));
    std::memcpy(samples.data(), raw.constData(), size_t(samples.size()) * sizeof(float));
    return samples;
}
