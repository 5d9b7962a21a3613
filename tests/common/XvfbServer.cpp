/*
 * Starts Xvfb on a display number from a range derived from the process id, reads back the number
 * it reports on stdout, and ends the server on destruction.
 */
#include "XvfbServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

XvfbServer::~XvfbServer()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}

bool XvfbServer::start(const QString &screen)
{
    // Example: pid 12345 gives 12345 % 3000 = 345, so numbers 3550 to 3559; ranges of two
    // processes meet only when their pids agree modulo 3000.
    const int first = 100 + int(QCoreApplication::applicationPid() % 3000) * 10;
    for (int number = first; number < first + 10; ++number) {
        // -displayfd reports the number once the server accepts connections.
        m_process.start(QStringLiteral("Xvfb"),
                        {QStringLiteral(":%1").arg(number), QStringLiteral("-displayfd"), QStringLiteral("1"),
                         QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-screen"),
                         QStringLiteral("0"), screen});
        if (!m_process.waitForStarted(10000))
            return false;
        const QDeadlineTimer deadline(15000);
        // Waits up to 15 seconds for a line; a server that exits ends the wait early.
        while (!m_process.canReadLine() && m_process.state() == QProcess::Running && !deadline.hasExpired())
            m_process.waitForReadyRead(int(deadline.remainingTime()));
        if (m_process.canReadLine()) {
            // The line holds the bare number, so "3550" becomes ":3550".
            m_display = QLatin1Char(':') + QString::fromLatin1(m_process.readLine()).trimmed();
            return true;
        }
        // The number is taken (the server ended at once): try the next one.
        m_process.kill();
        m_process.waitForFinished(2000);
    }
    return false;
}
