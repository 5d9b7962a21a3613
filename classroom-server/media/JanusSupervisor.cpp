/*
 * Runs Janus as a child process on a loopback port, with a freshly written configuration each
 * time. launch picks a port, keeping the previous one while it is free, writes the three config
 * files with a new API secret and admin key into a private temporary folder, and starts the
 * program from that folder. A failed start or an exit goes through scheduleRestart, which waits a
 * doubling backoff that is reset after any run longer than kHealthyRunMs. stop turns off restarts
 * and ends the process, escalating from terminate to kill.
 */
#include "JanusSupervisor.h"

#include "RandomToken.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace
{

// A Janus that ran this long had a good start: the next restart comes quickly again.
constexpr qint64 kHealthyRunMs = 30000;

const char *const kLibDir = "/usr/lib/x86_64-linux-gnu/janus";

// Janus ends with this server even when the server is killed outright. SIGKILL, since a Janus
// told to stop while still starting up keeps running; it holds nothing worth a clean stop.
class ChildProcess : public QProcess
{
public:
    using QProcess::QProcess;

protected:
    // Runs in the child after fork and before exec, so the death signal applies to Janus itself.
    void setupChildProcess() override
    {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != m_parent) // the server died before the line above
            ::_exit(1);
    }

private:
    // Set when the object is built in the server; the forked child compares its actual parent
    // against it.
    const pid_t m_parent = ::getpid();
};

// The given port if it is free (0: any free one), else another free one; 0 when none is.
quint16 freeLoopbackPort(quint16 wanted)
{
    // The probe is closed when it goes out of scope, leaving the port for Janus to bind.
    QTcpServer probe;
    if (wanted && probe.listen(QHostAddress::LocalHost, wanted))
        return wanted;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// Folders of servers that were killed before they could remove theirs.
void removeOrphanFolders()
{
    const QDir temp(QDir::tempPath());
    for (const QString &name : temp.entryList({"classroom-janus-*"}, QDir::Dirs)) {
        // "classroom-janus-4242-abc123" splits on '-' into sections 0 to 3; section 2 gives 4242.
        // ESRCH means no such process, while a live process of another user fails with EPERM and
        // keeps its folder.
        const qint64 pid = name.section(QLatin1Char('-'), 2, 2).toLongLong();
        if (pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            QDir(temp.filePath(name)).removeRecursively();
    }
}

QString configFolderTemplate()
{
    removeOrphanFolders();
    // The pid in the folder name is what lets a later server's removeOrphanFolders tell whether
    // the owner still runs.
    return QDir::tempPath() + QStringLiteral("/classroom-janus-%1-XXXXXX").arg(QCoreApplication::applicationPid());
}

bool writePrivateFile(const QString &path, const QString &text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Owner-only permissions are set right after opening, before any secret is written.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    const QByteArray data = text.toUtf8();
    // True only when every byte was written and flushed.
    return file.write(data) == data.size() && file.flush();
}

QString quoted(const QString &value)
{
    QString escaped = value;
    // Backslashes are escaped first, so the backslashes added for quotes are not doubled: a"b
    // becomes "a\"b".
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QString mainConfig(const QString &dir, const QString &iceInterface, const QString &apiSecret)
{
    const QString lib = QString::fromLatin1(kLibDir);
    // Only the VideoRoom plugin and the WebSocket transport; no admin API, no event handlers.
    // Any local user can find the API's port: only holders of the API secret (this server and
    // its gate) get an answer, so nobody joins or publishes around the gate.
    QString text = QStringLiteral("general: {\n"
                                  "  configs_folder = %1\n"
                                  "  plugins_folder = %2\n"
                                  "  transports_folder = %3\n"
                                  "  events_folder = %4\n"
                                  "  loggers_folder = %5\n"
                                  "  debug_level = 3\n"
                                  "  debug_colors = false\n"
                                  "  admin_secret = %6\n"
                                  "  api_secret = %7\n"
                                  "  session_timeout = 60\n"
                                  "  server_name = \"classroom-media\"\n"
                                  "}\n")
                       .arg(quoted(dir), quoted(lib + "/plugins"), quoted(lib + "/transports"), quoted(lib + "/events"),
                            quoted(lib + "/loggers"), quoted(randomToken()), quoted(apiSecret));
    // Every other plugin is disabled, leaving only the VideoRoom plugin loaded.
    text += QStringLiteral("plugins: {\n  disable = \"libjanus_audiobridge.so,libjanus_duktape.so,libjanus_echotest.so,"
                           "libjanus_lua.so,libjanus_nosip.so,libjanus_recordplay.so,libjanus_sip.so,"
                           "libjanus_streaming.so,libjanus_textroom.so,libjanus_videocall.so,"
                           "libjanus_voicemail.so\"\n}\n");
    // With these off, the WebSocket transport is the only way in.
    text += QStringLiteral("transports: {\n  disable = \"libjanus_http.so,libjanus_mqtt.so,libjanus_nanomsg.so,"
                           "libjanus_pfunix.so,libjanus_rabbitmq.so\"\n}\n");
    text += QStringLiteral("events: {\n  broadcast = false\n}\n");
    // Restricts ICE candidates to the given interface when one is configured.
    if (!iceInterface.isEmpty())
        text += QStringLiteral("nat: {\n  ice_enforce_list = %1\n}\n").arg(quoted(iceInterface));
    return text;
}

QString videoRoomConfig(const QString &adminKey)
{
    // Numeric room ids match the numeric rooms that the gate checks; RTP forwarding requires the
    // admin key.
    return QStringLiteral("general: {\n  admin_key = %1\n  lock_rtp_forward = true\n  string_ids = false\n}\n")
        .arg(quoted(adminKey));
}

QString websocketConfig(quint16 port)
{
    return QStringLiteral("general: {\n  json = \"compact\"\n  ws = true\n  ws_port = %1\n  ws_ip = \"127.0.0.1\"\n"
                          "  wss = false\n}\nadmin: {\n  admin_ws = false\n  admin_wss = false\n}\n")
        .arg(port);
}

} // namespace

JanusSupervisor::JanusSupervisor(const JanusOptions &options, QObject *parent)
    : QObject(parent), m_options(options), m_dir(configFolderTemplate()), m_restartTimer(new QTimer(this))
{
    m_restartTimer->setSingleShot(true);
    connect(m_restartTimer, &QTimer::timeout, this, &JanusSupervisor::launch);
}

JanusSupervisor::~JanusSupervisor()
{
    stop();
}

QString JanusSupervisor::apiUrl() const
{
    return m_port ? QStringLiteral("ws://127.0.0.1:%1/").arg(m_port) : QString();
}

void JanusSupervisor::start()
{
    m_stopping = false;
    launch();
}

void JanusSupervisor::stop()
{
    m_stopping = true;
    m_restartTimer->stop();
    if (!m_process)
        return;
    // Disconnecting first keeps the end of this process from scheduling a restart or emitting
    // stopped. The waits block for up to five seconds.
    m_process->disconnect(this);
    m_process->terminate();
    if (!m_process->waitForFinished(3000)) {
        m_process->kill();
        m_process->waitForFinished(2000);
    }
    delete m_process;
    m_process = nullptr;
}

bool JanusSupervisor::writeConfig()
{
    const QDir dir(m_dir.path());
    // Every launch gets a new admin key and API secret, so a restarted Janus never accepts the
    // previous secret.
    m_adminKey = randomToken();
    m_apiSecret = randomToken();
    return writePrivateFile(dir.filePath("janus.jcfg"),
                            mainConfig(m_dir.path(), m_options.iceInterface, m_apiSecret)) &&
           writePrivateFile(dir.filePath("janus.plugin.videoroom.jcfg"), videoRoomConfig(m_adminKey)) &&
           writePrivateFile(dir.filePath("janus.transport.websockets.jcfg"), websocketConfig(m_port));
}

void JanusSupervisor::launch()
{
    if (m_stopping)
        return;
    // Members keep the address they were given while it stays free.
    m_port = freeLoopbackPort(m_port);
    // A configuration failure also goes through the backoff instead of retrying at once.
    if (!m_dir.isValid() || !m_port || !writeConfig()) {
        m_problem = QStringLiteral("cannot write its configuration");
        scheduleRestart();
        return;
    }
    // The previous process object is only replaced here, once its run has ended.
    delete m_process;
    m_process = new ChildProcess(this);
    const QString log = QDir(m_dir.path()).filePath("janus.log");
    if (!QFile::exists(log))
        writePrivateFile(log, QString()); // its log may hold tokens: readable by us only
    // Appending keeps the log of earlier runs across restarts.
    m_process->setStandardOutputFile(log, QIODevice::Append);
    m_process->setStandardErrorFile(log, QIODevice::Append);
    connect(m_process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this, &JanusSupervisor::onFinished);
    connect(m_process, &QProcess::errorOccurred, this, &JanusSupervisor::onError);
    m_startedAtMs = QDateTime::currentMSecsSinceEpoch();
    ++m_starts;
    const QString configFile = QDir(m_dir.path()).filePath("janus.jcfg");
    m_process->start(m_options.program, {"-C", configFile, "-F", m_dir.path()});
    // On a failed start, errorOccurred with FailedToStart reaches onError, which schedules the
    // retry.
    if (m_process->waitForStarted(5000)) {
        m_problem.clear();
        emit started();
    }
}

void JanusSupervisor::onError(QProcess::ProcessError error)
{
    if (error != QProcess::FailedToStart)
        return; // a crash also reports finished()
    m_problem = QStringLiteral("%1 cannot start: %2").arg(m_options.program, m_process->errorString());
    scheduleRestart();
    emit stopped();
}

void JanusSupervisor::onFinished()
{
    const qint64 ranMs = QDateTime::currentMSecsSinceEpoch() - m_startedAtMs;
    // The backoff returns to its first step only after a long run; otherwise each crash doubles
    // the wait.
    if (ranMs > kHealthyRunMs)
        m_backoffMs = kFirstBackoffMs;
    m_problem = m_process->exitStatus() == QProcess::CrashExit
                    ? QStringLiteral("crashed")
                    : QStringLiteral("exited with code %1").arg(m_process->exitCode());
    scheduleRestart();
    emit stopped();
}

void JanusSupervisor::scheduleRestart()
{
    // The active-timer test keeps a second report of the same failure from starting the timer
    // again and doubling the wait twice.
    if (m_stopping || m_restartTimer->isActive())
        return;
    m_restartTimer->start(m_backoffMs);
    // The wait just started uses the old value; the doubled one, capped at kMaxBackoffMs, applies
    // to the next failure.
    m_backoffMs = qMin(m_backoffMs * 2, kMaxBackoffMs);
}
