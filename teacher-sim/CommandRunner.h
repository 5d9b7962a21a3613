// Runs the teacher's command lines one after another once the session is ready. `sleep`,
// `expect` and `end` hold back the lines after them until they are done. `expect` looks at the
// output that came after its own line was read and after the previous match, so a stale line
// never satisfies it; a script read at start therefore sees everything the session printed.
#pragma once

#include <QObject>
#include <QRegularExpression>
#include <QStringList>

#include "SimText.h"

class QTimer;
class SimOutput;
class TeacherSession;

class CommandRunner : public QObject
{
    Q_OBJECT
public:
    CommandRunner(TeacherSession *session, SimOutput *out, QObject *parent = nullptr);

    void addLine(const QString &line);
    void start();

signals:
    // A script check failed; the run should end with this code.
    void failed(int exitCode);

private:
    void runNext();
    void run(const sim::Command &command, int outputSeen);
    void expect(const sim::Command &command, int outputSeen);
    bool matchFrom(int index);
    void resume();
    void stop(const QString &why);

    TeacherSession *m_session;
    SimOutput *m_out;
    QTimer *m_expectTimer;
    struct Queued {
        QString line;
        int outputSeen; // output lines already out when the line came in
    };
    QList<Queued> m_queue;
    QRegularExpression m_pattern;
    QMetaObject::Connection m_watch;
    int m_cursor = 0; // output lines before this one were matched by `expect`
    bool m_started = false;
    bool m_busy = false;
    bool m_stopped = false;
};
