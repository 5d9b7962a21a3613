/*
 * Queues script lines, parses each with sim::parseCommand and hands the command to the
 * TeacherSession. runNext drains the queue only after start() and while no command is busy and the
 * run has not stopped. sleep, end and expect set m_busy, and their completion calls resume, which
 * clears it and drains again. expect searches the kept SimOutput lines from the later of its
 * line's arrival point and the last match, then watches lineWritten under a single-shot timeout. A
 * bad pattern or a timeout prints an error line and emits failed with exit code 2.
 */
#include "CommandRunner.h"

#include "E_CustomCmd.h"

#include "SimOutput.h"
#include "TeacherSession.h"

#include <QTimer>

#include <climits>

// The exit code failed() carries for an expect that times out or has an invalid pattern.
constexpr int ExpectFailedExit = 2;

CommandRunner::CommandRunner(TeacherSession *session, SimOutput *out, QObject *parent)
    : QObject(parent), m_session(session), m_out(out), m_expectTimer(new QTimer(this))
{
    m_expectTimer->setSingleShot(true);
    connect(m_expectTimer, &QTimer::timeout, this, [this]() {
        stop(QStringLiteral("expect timed out after %1 ms: %2")
                 .arg(m_expectTimer->interval())
                 .arg(sim::escapedText(m_pattern.pattern())));
    });
}

void CommandRunner::addLine(const QString &line)
{
    // Stores how many output lines were already out when this line arrived, so a later expect
    // skips everything printed before it.
    m_queue.append({line, m_out->lines().size()});
    runNext();
}

void CommandRunner::start()
{
    m_started = true;
    runNext();
}

void CommandRunner::runNext()
{
    // A loop, so commands that finish at once (invite, say, parse errors) run back to back; a busy
    // command or quit ends it until resume or for good.
    while (m_started && !m_busy && !m_stopped && !m_queue.isEmpty()) {
        const Queued next = m_queue.takeFirst();
        const sim::Command command = sim::parseCommand(next.line);
        if (!command.error.isEmpty())
            m_out->line(QStringLiteral("error %1").arg(sim::escapedText(command.error)));
        else if (!command.word.isEmpty())
            run(command, next.outputSeen);
    }
}

void CommandRunner::resume()
{
    m_busy = false;
    runNext();
}

void CommandRunner::run(const sim::Command &command, int outputSeen)
{
    const QString &word = command.word;
    if (word == QLatin1String("invite")) {
        m_session->invite(command.target);
    } else if (word == QLatin1String("off")) {
        m_session->takeOff(command.target);
    } else if (word == QLatin1String("wait")) {
        m_session->sendGroupCmd(CUSTOMCMD_Live_Wait);
    } else if (word == QLatin1String("over")) {
        m_session->sendGroupCmd(CUSTOMCMD_Live_Over);
    } else if (word == QLatin1String("say")) {
        m_session->say(command.text);
    } else if (word == QLatin1String("end")) {
        m_busy = true;
        m_session->endLive([this]() { resume(); });
    } else if (word == QLatin1String("sleep")) {
        m_busy = true;
        // Clamped because QTimer takes an int; for example, sleep 3000000000 waits INT_MAX ms.
        QTimer::singleShot(int(qMin<qint64>(command.number, INT_MAX)), this, [this]() { resume(); });
    } else if (word == QLatin1String("expect")) {
        expect(command, outputSeen);
    } else if (word == QLatin1String("quit")) {
        // Setting m_stopped first means lines still queued after quit never run.
        m_stopped = true;
        m_session->quit();
    }
}

void CommandRunner::expect(const sim::Command &command, int outputSeen)
{
    m_pattern = QRegularExpression(command.text);
    if (!m_pattern.isValid())
        return stop(QStringLiteral("expect: bad pattern %1").arg(sim::escapedText(command.text)));
    if (matchFrom(qMax(m_cursor, outputSeen)))
        return;
    m_busy = true;
    // Kept in m_watch so both a match here and stop() can disconnect it; each new output line is
    // checked only from its own index.
    m_watch = connect(m_out, &SimOutput::lineWritten, this, [this](int index) {
        if (!matchFrom(index))
            return;
        disconnect(m_watch);
        m_expectTimer->stop();
        resume();
    });
    // The same int clamp as sleep; a timeout of 0 fires on the next event loop pass unless a match
    // already came.
    m_expectTimer->start(int(qMin<qint64>(command.number, INT_MAX)));
}

// Looks for the pattern from output line `index` on; a match moves the cursor past it.
bool CommandRunner::matchFrom(int index)
{
    const QStringList &lines = m_out->lines();
    for (int i = index; i < lines.size(); ++i) {
        if (m_pattern.match(lines.at(i)).hasMatch()) {
            // The next expect starts after this line, so one output line satisfies at most one
            // expect.
            m_cursor = i + 1;
            return true;
        }
    }
    return false;
}

void CommandRunner::stop(const QString &why)
{
    // Dropping the watch keeps a late matching line from resuming the script after it has failed.
    disconnect(m_watch);
    m_stopped = true;
    m_out->line(QStringLiteral("error %1").arg(why));
    emit failed(ExpectFailedExit);
}
