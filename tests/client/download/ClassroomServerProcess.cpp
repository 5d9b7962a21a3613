/*
 * Launches a classroom-server child process for tests, with port 0 so the system picks free ports
 * and a database file under m_dir. It then reads stdout until it sees the listening line and keeps
 * the RPC and relay URLs from it. downloadUrl builds on the RPC URL, so start must succeed first.
 * The destructor stops the process.
 */
#include "ClassroomServerProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QRegularExpression>

ClassroomServerProcess::~ClassroomServerProcess()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    // If the process ignores terminate for 5 s, kill forces it to stop.
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool ClassroomServerProcess::start(const QString &downloadsDir, const QString &newestVersion, QString *why)
{
    // The environment variable overrides where the binary is looked for. Without it, the binary is
    // expected beside the test executable.
    QString binDir = qEnvironmentVariable("DALVENKO_BIN_DIR");
    if (binDir.isEmpty())
        binDir = QCoreApplication::applicationDirPath();
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QDir(binDir).filePath(QStringLiteral("classroom-server")),
                    {QStringLiteral("--http-port"), QStringLiteral("0"), QStringLiteral("--live-port"),
                     QStringLiteral("0"), QStringLiteral("--db"), m_dir.filePath(QStringLiteral("server.db")),
                     QStringLiteral("--downloads"), downloadsDir, QStringLiteral("--newest-version"), newestVersion});
    const QRegularExpression listening(
        QStringLiteral("(http://127\\.0\\.0\\.1:\\d+/app-server/jsonrpc/) live relay (ws://127\\.0\\.0\\.1:\\d+/)"));
    const QDeadlineTimer deadline(15000);
    QByteArray out;
    // Output is gathered across reads because the line may arrive in pieces. The loop ends when
    // the match is found, the 15 s deadline passes, or a read wait fails.
    while (!deadline.hasExpired() && m_process.waitForReadyRead(int(deadline.remainingTime()))) {
        out += m_process.readAllStandardOutput();
        const QRegularExpressionMatch match = listening.match(QString::fromLatin1(out));
        if (match.hasMatch()) {
            m_rpcUrl = match.captured(1);
            m_relayUrl = match.captured(2);
            return true;
        }
    }
    if (why)
        *why = QStringLiteral("classroom-server did not start: ") + m_process.errorString() + QLatin1Char(' ') +
               QString::fromLocal8Bit(out);
    return false;
}

QUrl ClassroomServerProcess::downloadUrl(const QString &name) const
{
    QUrl url(m_rpcUrl);
    url.setPath(QStringLiteral("/downloads/") + name);
    return url;
}
