/*
 * Runs one Janus session as a client: open connects, onConnected queues the session create and the
 * VideoRoom attach, and request queues plugin messages only once the handle exists. sendNext sends
 * the head of the queue only when nothing is in flight, adding the session, the handle and a fresh
 * transaction. onText matches the answer by transaction and skips acks; finish then pops the head,
 * calls its Done and sends the next. A keepalive runs once the session exists, and one answer
 * timer aborts the socket when Janus stays silent.
 */
#include "JanusSession.h"

#include <QJsonDocument>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

namespace
{

// Plugin errors come inside a "success" answer; Janus's own errors in an "error" answer.
QString errorOf(const QJsonObject &answer, const QJsonObject &data)
{
    // Janus's own error becomes "<code> <reason>".
    if (answer.value(QLatin1String("janus")).toString() == QLatin1String("error")) {
        const QJsonObject error = answer.value(QLatin1String("error")).toObject();
        return QStringLiteral("%1 %2")
            .arg(error.value(QLatin1String("code")).toInt())
            .arg(error.value(QLatin1String("reason")).toString());
    }
    // A plugin error inside a normal answer: error_code 433 with error "x" gives "433 x".
    if (data.contains(QLatin1String("error_code")))
        return QStringLiteral("%1 %2")
            .arg(data.value(QLatin1String("error_code")).toInt())
            .arg(data.value(QLatin1String("error")).toString());
    return QString();
}

} // namespace

JanusSession::JanusSession(QObject *parent)
    : QObject(parent), m_keepalive(new QTimer(this)), m_answerTimer(new QTimer(this))
{
    // Keepalives take a transaction number but are never awaited; onText ignores their answers
    // because the numbers differ from m_waitingFor.
    connect(m_keepalive, &QTimer::timeout, this, [this] {
        if (m_session)
            send({{"janus", "keepalive"}, {"session_id", m_session}});
    });
    m_answerTimer->setSingleShot(true);
    connect(m_answerTimer, &QTimer::timeout, this, [this] {
        if (m_socket)
            m_socket->abort(); // a Janus that stops answering is treated as gone
    });
}

JanusSession::~JanusSession()
{
    close();
}

void JanusSession::open(const QString &url, const QString &apiSecret)
{
    // Reopening first ends any previous link, failing its pending requests.
    close();
    m_apiSecret = apiSecret;
    m_socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    connect(m_socket, &QWebSocket::connected, this, &JanusSession::onConnected);
    connect(m_socket, &QWebSocket::textMessageReceived, this, &JanusSession::onText);
    connect(m_socket, &QWebSocket::disconnected, this, &JanusSession::onClosed);
    connect(m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, &JanusSession::onClosed);
    QNetworkRequest request{QUrl(url)};
    request.setRawHeader("Sec-WebSocket-Protocol", "janus-protocol");
    m_socket->open(request);
    m_answerTimer->start(kAnswerTimeoutMs); // a Janus that accepts but never completes the handshake
}

void JanusSession::close()
{
    // close is also reached from onClosed and the destructor; without a socket it does nothing.
    if (!m_socket)
        return;
    QWebSocket *socket = m_socket;
    m_socket = nullptr;
    // Disconnecting before the abort keeps onClosed from running, so an explicit close never emits
    // lost; only a drop does.
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    // Clearing the handle makes isReady false.
    m_session = m_handle = 0;
    m_keepalive->stop();
    // State is reset before failing, so a Done that calls request again is refused at once instead
    // of being queued.
    failAll(QStringLiteral("closed"));
}

void JanusSession::onClosed()
{
    close();
    emit lost();
}

void JanusSession::onConnected()
{
    // Nothing else is queued before the plugin handle exists: request() refuses until then.
    m_queue.enqueue({{{"janus", "create"}}, [this](const QJsonObject &data, const QString &error) {
                         // A failed create ends the link; the abort, not this callback, leads to
                         // failing the queue.
                         if (!error.isEmpty() || !m_socket) {
                             if (m_socket)
                                 m_socket->abort();
                             return;
                         }
                         // Janus answers create with the new session id in data.id.
                         m_session = qint64(data.value(QLatin1String("id")).toDouble());
                         m_keepalive->start(kKeepaliveMs);
                     }});
    m_queue.enqueue({{{"janus", "attach"}, {"plugin", "janus.plugin.videoroom"}},
                     [this](const QJsonObject &data, const QString &error) {
                         if (!error.isEmpty() || !m_socket || !m_session) {
                             if (m_socket)
                                 m_socket->abort();
                             return;
                         }
                         // With the handle set, isReady turns true and request starts accepting.
                         m_handle = qint64(data.value(QLatin1String("id")).toDouble());
                         emit ready();
                     }});
    sendNext();
}

void JanusSession::request(const QJsonObject &body, const Done &done)
{
    // Before ready, done runs at once, inside this call, and nothing is queued.
    if (!isReady()) {
        done({}, QStringLiteral("media server not connected"));
        return;
    }
    m_queue.enqueue({{{"janus", "message"}, {"body", body}}, done});
    sendNext();
}

void JanusSession::sendNext()
{
    if (m_busy || m_queue.isEmpty() || !m_socket)
        return;
    QJsonObject message = m_queue.head().message;
    // Ids are added at send time: create goes out with neither, and attach with the session only.
    if (m_session)
        message.insert(QStringLiteral("session_id"), m_session);
    if (m_handle)
        message.insert(QStringLiteral("handle_id"), m_handle);
    m_busy = true;
    // Expects the number that send will stamp: with m_nextTransaction at 7, m_waitingFor becomes
    // "7", the message carries "7" and the counter moves to 8.
    m_waitingFor = QString::number(m_nextTransaction);
    // Restarted for each request, so the limit applies to each answer separately.
    m_answerTimer->start(kAnswerTimeoutMs);
    send(message);
}

void JanusSession::send(QJsonObject message)
{
    // Every message, keepalives included, takes a new number, so no two messages on one link share
    // a transaction.
    message.insert(QStringLiteral("transaction"), QString::number(m_nextTransaction++));
    if (!m_apiSecret.isEmpty())
        message.insert(QStringLiteral("apisecret"), m_apiSecret);
    m_socket->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

void JanusSession::onText(const QString &text)
{
    const QJsonObject answer = QJsonDocument::fromJson(text.toUtf8()).object();
    const QString kind = answer.value(QLatin1String("janus")).toString();
    // Janus sends "timeout" when it has ended the session; the link is dropped rather than kept
    // without a session.
    if (kind == QLatin1String("timeout") && m_socket) {
        m_socket->abort();
        return;
    }
    // Only the in-flight request's answer is taken; an ack is only a receipt, so the request keeps
    // waiting for the plugin's event.
    if (!m_busy || answer.value(QLatin1String("transaction")).toString() != m_waitingFor || kind == "ack")
        return;
    // Plugin answers nest their data under plugindata; create and attach answers carry data
    // directly.
    const QJsonObject data = answer.contains(QLatin1String("plugindata"))
                                 ? answer.value(QLatin1String("plugindata")).toObject().value("data").toObject()
                                 : answer.value(QLatin1String("data")).toObject();
    finish(data, errorOf(answer, data));
}

void JanusSession::finish(const QJsonObject &data, const QString &error)
{
    m_answerTimer->stop();
    m_busy = false;
    // The head is removed and m_busy cleared before done runs, so a request made from inside done
    // is queued behind the rest and goes out in order.
    const Pending done = m_queue.dequeue();
    done.done(data, error);
    sendNext();
}

void JanusSession::failAll(const QString &error)
{
    m_answerTimer->stop();
    m_busy = false;
    // Callbacks run over a copy after the queue is cleared, so a Done that touches the queue
    // cannot disturb this loop.
    const QQueue<Pending> failed = m_queue;
    m_queue.clear();
    for (const Pending &pending : failed)
        pending.done({}, error);
}
