// One session on a Janus API over its WebSocket transport, with one VideoRoom plugin handle.
// Requests go out one at a time, in order: a room's token list or kick never overtakes the
// room's creation. The session is kept alive while connected.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QQueue>
#include <QString>

#include <functional>

class QTimer;
class QWebSocket;

class JanusSession : public QObject
{
    Q_OBJECT
public:
    // data: the plugin's answer; error: empty on success, else what went wrong (with its code).
    using Done = std::function<void(const QJsonObject &data, const QString &error)>;

    explicit JanusSession(QObject *parent = nullptr);
    ~JanusSession() override;

    // Connects (again) to url; ready() follows once the plugin handle is attached. apiSecret
    // goes with every request when not empty.
    void open(const QString &url, const QString &apiSecret = QString());
    void close();
    bool isReady() const { return m_handle != 0; }
    // Sends a VideoRoom request; done is called once with its outcome, also when the link drops.
    void request(const QJsonObject &body, const Done &done);

    // Janus ends sessions after 60 s without a request.
    static constexpr int kKeepaliveMs = 20000;
    // A request without an answer after this fails.
    static constexpr int kAnswerTimeoutMs = 10000;

signals:
    void ready();
    // The link is gone (or could not be made); every pending request has failed.
    void lost();

private:
    struct Pending {
        QJsonObject message;
        Done done;
    };
    void onConnected();
    void onText(const QString &text);
    void onClosed();
    void sendNext();
    void send(QJsonObject message);
    void finish(const QJsonObject &data, const QString &error);
    void failAll(const QString &error);

    QWebSocket *m_socket = nullptr;
    QTimer *m_keepalive = nullptr;
    QTimer *m_answerTimer = nullptr;
    QString m_apiSecret;
    qint64 m_session = 0;
    qint64 m_handle = 0;
    QString m_waitingFor; // transaction of the message in flight
    QQueue<Pending> m_queue;
    bool m_busy = false;
    quint64 m_nextTransaction = 1;
};
