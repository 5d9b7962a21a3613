// Runs the teacher's command lines one after another once the session is ready. `sleep`,
// `expect` and `end` hold back the lines after them until they are done.
#pragma once

#include <QObject>
#include <QRegularExpression>
#include <QStringList>

#include "SimText.h"

class QTimer;
class SimOutput;
class TeacherSession;

class CommandRunner : public QObject {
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
    void run(const sim::Command &command);
    void expect(const sim::Command &command);
    bool matchFrom(int index);
    void resume();
    void stop(const QString &why);

    TeacherSession *m_session;
    SimOutput *m_out;
    QTimer *m_expectTimer;
    QStringList m_queue;
    QRegularExpression m_pattern;
    QMetaObject::Connection m_watch;
    int m_cursor = 0; // output lines before this one were matched or passed over by `expect`
    bool m_started = false;
    bool m_busy = false;
    bool m_stopped = false;
};
