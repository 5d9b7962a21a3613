// A bare Janus API client for tests: a session over the WebSocket transport, VideoRoom handles,
// and requests answered in order. It plays any peer, also one that breaks the rules.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QWebSocket>

class JanusTestClient
{
public:
    // Connects and creates a session; false when Janus does not answer within timeoutMs.
    bool open(const QString &url, int timeoutMs = 5000);
    void close();
    bool isOpen() const { return m_session != 0; }
    bool connected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    // Janus ends a session after a minute without a word; call this more often than that.
    void keepAlive();
    // A new VideoRoom handle, 0 on failure.
    qint64 attach();
    // A VideoRoom request and its outcome: plugindata.data of the answer or of the event that
    // follows its ack ("error_code" set on a refusal), or {"janus_error": reason} when Janus
    // itself refused, or empty on timeout. jsep is sent along when not empty.
    QJsonObject request(qint64 handle, const QJsonObject &body, const QJsonObject &jsep = {}, int timeoutMs = 5000);
    // Any request, on the given session rather than this client's own; Janus's answer or empty.
    QJsonObject call(QJsonObject message, qint64 session, int timeoutMs = 5000);
    qint64 sessionId() const { return m_session; }
    // The jsep of the last answer to request() (Janus's SDP answer to an offer), if any.
    QJsonObject lastJsep() const { return m_lastJsep; }
    // Everything Janus sent that answered no request (events, hangups, "webrtcup"...).
    QList<QJsonObject> unsolicited;
    // Sent with every request when not empty: what a peer holding Janus's API secret sends.
    QString apiSecret;
    // Janus's error code when it refused the last session or handle request, else 0.
    int refusal() const { return m_refusal; }

private:
    QJsonObject send(QJsonObject message, int timeoutMs, bool waitPastAck);
    void onText(const QString &text);

    QWebSocket m_socket;
    QList<QJsonObject> m_received;
    QJsonObject m_lastJsep;
    qint64 m_session = 0;
    int m_refusal = 0;
    int m_nextTransaction = 1;
    bool m_connected = false;
};

// An SDP offer that looks like a browser's sound-and-video publisher; its ICE never completes.
QString fakePublisherOffer();
