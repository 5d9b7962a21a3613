/*
 * Drives one media server session over a WebSocket. open() connects and sends create, then stores
 * the session id from data.id and starts the keepalive before emitting ready(). Every request goes
 * through send(), which stamps a fresh transaction and the session id and files the answer
 * callback under that transaction. onText matches answers back, folds the error shapes into one
 * string, and passes unmatched messages to handleEvent. fail() serves every loss: it answers all
 * pending callbacks with the error, drops the socket and emits failed().
 */
#include "JanusClient.h"

#include <QJsonDocument>
#include <QNetworkRequest>
#include <QTimer>
#include <QWebSocket>

#include <utility>

namespace ilive
{

namespace
{

// The server drops a session after 60 s without a request.
constexpr int kKeepaliveMs = 25000;
// Answers from the server are small; anything far larger is not from it.
constexpr qint64 kMaxAnswerBytes = 4 * 1024 * 1024;

} // namespace

JanusClient::JanusClient(QObject *parent) : QObject(parent), m_keepalive(new QTimer(this))
{
    // No callback is filed, so the answer to a keepalive is simply ignored.
    connect(m_keepalive, &QTimer::timeout, this, [this] { send({{"janus", "keepalive"}}, nullptr); });
}

JanusClient::~JanusClient()
{
    // Signals are cut first so closing here cannot reach fail() and emit failed() from a
    // destructor; a live session is destroyed on the way out.
    if (m_socket) {
        m_socket->disconnect(this);
        if (m_session)
            send({{"janus", "destroy"}}, nullptr);
        m_socket->close();
    }
}

void JanusClient::open(const QUrl &url)
{
    m_socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    // Larger messages are refused by the socket itself before onText sees them.
    m_socket->setMaxAllowedIncomingMessageSize(kMaxAnswerBytes);
    QNetworkRequest request(url);
    request.setRawHeader("Sec-WebSocket-Protocol", "janus-protocol");
    connect(m_socket, &QWebSocket::textMessageReceived, this, &JanusClient::onText);
    connect(m_socket, &QWebSocket::disconnected, this,
            [this] { fail(QStringLiteral("connection to the media server lost")); });
    // A refused connection (the server not back yet) reports an error and is never "disconnected".
    connect(m_socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            [this](QAbstractSocket::SocketError) {
                // An error on a connected socket is left to the disconnected signal, so fail()
                // runs once per loss.
                if (m_socket && m_socket->state() != QAbstractSocket::ConnectedState)
                    fail(QStringLiteral("the media server cannot be reached: ") + m_socket->errorString());
            });
    connect(m_socket, &QWebSocket::connected, this, [this] {
        send({{"janus", "create"}}, [this](const QString &error, const QJsonObject &msg) {
            // The id arrives as a JSON number, read through double; zero or an error counts as
            // refusal.
            m_session = qint64(msg.value(QLatin1String("data")).toObject().value(QLatin1String("id")).toDouble());
            if (!error.isEmpty() || !m_session)
                return fail(QStringLiteral("the media server refused a session: ") + error);
            m_keepalive->start(kKeepaliveMs);
            emit ready();
        });
    });
    m_socket->open(request);
}

void JanusClient::attach(const QString &plugin, Answer done)
{
    send({{"janus", "attach"}, {"plugin", plugin}}, std::move(done));
}

void JanusClient::message(qint64 handle, const QJsonObject &body, const QJsonObject &jsep, Answer done)
{
    QJsonObject request{{"janus", "message"}, {"handle_id", handle}, {"body", body}};
    if (!jsep.isEmpty())
        request.insert(QStringLiteral("jsep"), jsep);
    send(request, std::move(done));
}

void JanusClient::trickle(qint64 handle, const QJsonObject &candidate)
{
    send({{"janus", "trickle"}, {"handle_id", handle}, {"candidate", candidate}}, nullptr);
}

void JanusClient::detach(qint64 handle)
{
    send({{"janus", "detach"}, {"handle_id", handle}}, nullptr);
}

// Example: data {"error": "x", "error_code": 5} gives "x (5)"; a missing field shows as an empty
// string or 0.
QString JanusClient::pluginError(const QJsonObject &msg)
{
    const QJsonObject data = msg.value(QLatin1String("plugindata")).toObject().value(QLatin1String("data")).toObject();
    if (!data.contains(QLatin1String("error_code")) && !data.contains(QLatin1String("error")))
        return QString();
    return QStringLiteral("%1 (%2)")
        .arg(data.value(QLatin1String("error")).toString())
        .arg(data.value(QLatin1String("error_code")).toInt());
}

void JanusClient::send(QJsonObject body, Answer done)
{
    if (!m_socket)
        return;
    // Transactions are decimal counters from 1, unique per client. create goes out without
    // session_id because m_session is still zero. Without a socket the request is dropped and done
    // never runs.
    const QString transaction = QString::number(m_nextTransaction++);
    body.insert(QStringLiteral("transaction"), transaction);
    if (m_session)
        body.insert(QStringLiteral("session_id"), m_session);
    if (done)
        m_pending.insert(transaction, std::move(done));
    m_socket->sendTextMessage(QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact)));
}

void JanusClient::onText(const QString &text)
{
    const QJsonObject msg = QJsonDocument::fromJson(text.toUtf8()).object();
    const QString kind = msg.value(QLatin1String("janus")).toString();
    const QString transaction = msg.value(QLatin1String("transaction")).toString();
    // An asynchronous request's ack carries its transaction; keeping the callback pending lets the
    // later event with that transaction complete it.
    if (kind == QLatin1String("ack") || kind == QLatin1String("keepalive"))
        return; // the result of an asynchronous request follows as an event
    auto it = m_pending.find(transaction);
    // Unparseable text gives an empty object and ends here as an event from sender 0.
    if (it == m_pending.end() || transaction.isEmpty()) {
        if (kind == QLatin1String("timeout"))
            return fail(QStringLiteral("the media server ended the session"));
        emit handleEvent(qint64(msg.value(QLatin1String("sender")).toDouble()), msg);
        return;
    }
    // Removed before the call, because done may send new requests or reach fail(), both of which
    // change m_pending.
    const Answer done = std::move(*it);
    m_pending.erase(it);
    QString error;
    if (kind == QLatin1String("error"))
        error = msg.value(QLatin1String("error")).toObject().value(QLatin1String("reason")).toString();
    else if (kind != QLatin1String("success") && kind != QLatin1String("event"))
        error = QStringLiteral("unexpected answer ") + kind;
    else
        error = pluginError(msg);
    done(error, msg);
}

void JanusClient::fail(const QString &desc)
{
    m_keepalive->stop();
    // The session is zeroed before any callback runs, so callbacks see isReady() false and can
    // tell a lost link from a refusal; swapping the hash out keeps new requests from touching the
    // one being iterated.
    m_session = 0;
    const QHash<QString, Answer> pending = std::exchange(m_pending, {});
    for (const Answer &done : pending)
        done(desc, QJsonObject());
    if (m_socket) {
        // Disconnected first so abort() cannot re-enter fail(); deleteLater because fail() may be
        // running inside one of this socket's signals. With m_socket null, later send() calls do
        // nothing.
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    emit failed(desc);
}

} // namespace ilive
