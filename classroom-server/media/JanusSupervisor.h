// Runs our own Janus: writes its configuration into a private folder, starts it on a free
// loopback port with secrets made for this start, and starts it again with a growing pause
// whenever it dies. Stopped with this object.
#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class QTimer;

struct JanusOptions {
    QString program = QStringLiteral("janus");
    // Network interface Janus gathers ICE candidates on; empty: all of the machine's.
    QString iceInterface;
};

class JanusSupervisor : public QObject
{
    Q_OBJECT
public:
    explicit JanusSupervisor(const JanusOptions &options, QObject *parent = nullptr);
    ~JanusSupervisor() override;

    void start();
    void stop();

    // ws://127.0.0.1:PORT of the current start; empty before the first start.
    QString apiUrl() const;
    // The VideoRoom plugin's admin key of the current start.
    QString adminKey() const { return m_adminKey; }
    // The API secret of the current start: Janus refuses every request without it.
    QString apiSecret() const { return m_apiSecret; }
    QString configDir() const { return m_dir.path(); }
    qint64 pid() const { return m_process ? m_process->processId() : 0; }
    bool running() const { return m_process && m_process->state() == QProcess::Running; }
    // Why Janus is not running, for the start-up line; empty while it runs.
    QString problem() const { return m_problem; }
    int starts() const { return m_starts; }

    // Pauses between restarts: the first, and the longest it grows to.
    static constexpr int kFirstBackoffMs = 250;
    static constexpr int kMaxBackoffMs = 8000;

signals:
    // A new Janus process is up (its API may need a moment more to answer).
    void started();
    // The process ended or could not start; a restart is scheduled.
    void stopped();

private:
    void launch();
    void onFinished();
    void onError(QProcess::ProcessError error);
    void scheduleRestart();
    bool writeConfig();

    JanusOptions m_options;
    QTemporaryDir m_dir;
    QProcess *m_process = nullptr;
    QTimer *m_restartTimer = nullptr;
    quint16 m_port = 0;
    QString m_adminKey;
    QString m_apiSecret;
    QString m_problem;
    qint64 m_startedAtMs = 0;
    int m_backoffMs = kFirstBackoffMs;
    int m_starts = 0;
    bool m_stopping = false;
};
