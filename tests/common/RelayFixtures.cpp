/*
 * Hosts a LiveRelay on a worker thread and provides WebSocket peers that speak its JSON protocol.
 * TestRelay creates and deletes the relay only inside m_context->run(), so the relay lives on the
 * worker thread, and the room lookup it is given reads m_closed under m_mutex from there.
 * RelayPeer tags each request with the next id and spins the test thread's event loop until onText
 * has recorded the reply with that id; incoming messages and offline notices are also recorded by
 * onText as they arrive.
 */
#include "RelayFixtures.h"

#include "LiveProtocol.h"
#include "LiveRelay.h"
#include "UserSig.h"

#include <QDateTime>
#include <QTest>
#include <QWebSocket>

#include <future>
#include <utility>

namespace
{

constexpr int kWaitMs = 10000;

// Text and custom elements carry their payloads base64-encoded inside JSON strings.
QByteArray unbase64(const QJsonValue &v)
{
    return QByteArray::fromBase64(v.toString().toLatin1());
}

// Returns the first element of the given type or an empty object, so text() and customData() give
// empty values when no such element exists; an element without a type reads as -1 and never
// matches.
QJsonObject firstElem(const QJsonArray &elems, int type)
{
    for (const QJsonValue &v : elems)
        if (v.toObject().value(QLatin1String("type")).toInt(-1) == type)
            return v.toObject();
    return QJsonObject();
}

} // namespace

TestRelay::TestRelay(const QString &hostId)
    : m_secret(usersig::newSecret()), m_hostId(hostId), m_thread(new QThread), m_context(new handover::Queue)
{
    // The queue is moved before the thread starts, so work given to it runs on the worker thread.
    m_context->moveToThread(m_thread);
    m_thread->start();
}

TestRelay::~TestRelay()
{
    // The relay is deleted on the worker thread while that thread still runs; only afterwards is
    // the thread stopped and the queue freed.
    stop();
    m_thread->quit();
    m_thread->wait();
    delete m_context; // its thread has ended
    delete m_thread;
}

bool TestRelay::start()
{
    // An earlier relay is deleted first, so at most one relay exists after start().
    stop();
    // Called from the relay's thread; each room is live with host m_hostId until close() adds it
    // to m_closed.
    auto lookup = [this](quint32 room, const QString &) -> std::optional<LiveRelay::LiveFacts> {
        std::lock_guard<std::mutex> lock(m_mutex);
        return LiveRelay::LiveFacts{m_hostId, QStringLiteral("i"), !m_closed.contains(room)};
    };
    bool listening = false;
    // listening is read right after run() returns, so this counts on run() having executed the
    // lambda by then.
    m_context->run([&] {
        m_relay = new LiveRelay(m_secret, lookup);
        // m_port starts at 0 for a free port; the port taken is kept, so a start() after stop()
        // listens on the same one.
        listening = m_relay->listen(QHostAddress::LocalHost, m_port);
        m_port = m_relay->port();
    });
    return listening;
}

void TestRelay::stop()
{
    // std::exchange leaves m_relay null, so a second stop() or the destructor deletes nothing
    // twice.
    m_context->run([this] { delete std::exchange(m_relay, nullptr); });
}

std::shared_ptr<void> TestRelay::hold()
{
    // release is shared with the deleter of the returned pointer; the posted task waits on a
    // shared_future of it.
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future();
    std::promise<void> holding;
    std::future<void> held = holding.get_future();
    // Blocks the worker thread inside a posted task: it signals holding, then waits until release
    // is set, so the relay handles nothing meanwhile.
    m_context->post(m_context, [released, &holding] {
        holding.set_value();
        released.wait();
    });
    // Returns only once the worker is blocked; holding, captured by reference, stays alive until
    // then.
    held.wait();
    // A null pointer whose deleter frees the worker when the last copy is destroyed.
    return std::shared_ptr<void>(nullptr, [release](void *) { release->set_value(); });
}

void TestRelay::close(quint32 room)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed.insert(room);
}

QString TestRelay::url() const
{
    return QStringLiteral("ws://127.0.0.1:%1/").arg(m_port);
}

void TestRelay::exportUrl() const
{
    qputenv("ILIVE_SERVER_URL", url().toUtf8());
}

QString TestRelay::sign(const QString &userId) const
{
    // The expiry passed is now plus 3600 seconds.
    return usersig::make(m_secret, userId, QDateTime::currentSecsSinceEpoch() + 3600);
}

QString PeerMessage::text() const
{
    return QString::fromUtf8(unbase64(firstElem(elems, 0).value(QLatin1String("text"))));
}

QByteArray PeerMessage::customData() const
{
    return unbase64(firstElem(elems, 1).value(QLatin1String("data")));
}

QByteArray PeerMessage::customExt() const
{
    return unbase64(firstElem(elems, 1).value(QLatin1String("ext")));
}

RelayPeer::RelayPeer(const TestRelay &relay, const QString &userId)
    : m_relay(relay), m_userId(userId), m_socket(new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this))
{
    connect(m_socket, &QWebSocket::textMessageReceived, this, &RelayPeer::onText);
}

RelayPeer::~RelayPeer()
{
    // Signals are cut first so abort() delivers nothing to a peer being destroyed.
    m_socket->disconnect(this);
    m_socket->abort();
}

bool RelayPeer::signIn()
{
    // An open socket is reused, so a second signIn() only sends another login.
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        m_socket->open(QUrl(m_relay.url()));
        if (!QTest::qWaitFor([this] { return m_socket->state() == QAbstractSocket::ConnectedState; }, kWaitMs))
            return false;
    }
    // Cleared before the login, so a later offline notice belongs to this sign-in.
    m_offline = false;
    return request({{"op", "login"}, {"userId", m_userId}, {"sig", m_relay.sign(m_userId)}}) == 0;
}

bool RelayPeer::enter(quint32 room, const QString &role)
{
    // The join is sent only when the login returned code 0; m_inRoom records the outcome of the
    // latest enter().
    m_inRoom = signIn() && request({{"op", "join"}, {"room", double(room)}, {"role", role}}) == 0;
    return m_inRoom;
}

int RelayPeer::request(QJsonObject body)
{
    // The reply with the same id is taken out of m_replies and its code returned: a reply with id
    // 3 and code 0 gives 0.
    const int id = m_nextId++;
    body.insert(QStringLiteral("id"), id);
    m_socket->sendTextMessage(QString::fromUtf8(liveproto::toText(body)));
    // qWaitFor runs this thread's event loop, which is where onText records replies.
    if (!QTest::qWaitFor([this, id] { return m_replies.contains(id); }, kWaitMs))
        return -1;
    return m_replies.take(id);
}

int RelayPeer::sendElems(const QJsonArray &elems, const QString &to)
{
    QJsonObject body{{"op", "msg"}, {"elems", elems}};
    if (!to.isEmpty())
        body.insert(QStringLiteral("to"), to);
    return request(body);
}

void RelayPeer::post(const QJsonArray &elems, const QString &to)
{
    // Uses up an id as request() does but waits for no reply; that reply stays in m_replies
    // unread.
    QJsonObject body{{"op", "msg"}, {"elems", elems}, {"id", m_nextId++}};
    if (!to.isEmpty())
        body.insert(QStringLiteral("to"), to);
    m_socket->sendTextMessage(QString::fromUtf8(liveproto::toText(body)));
    // flush() writes the bytes now rather than at the next turn of the event loop.
    m_socket->flush();
}

int RelayPeer::say(const QString &text, const QString &to)
{
    return sendElems({textElem(text)}, to);
}

int RelayPeer::sendCustom(const QByteArray &data, const QString &to, const QByteArray &ext)
{
    return sendElems({customElem(data, ext)}, to);
}

QList<PeerMessage> RelayPeer::takeMessages()
{
    // Hands over the collected messages and leaves the list empty.
    return std::exchange(m_messages, {});
}

QJsonObject RelayPeer::textElem(const QString &text)
{
    return {{"type", 0}, {"text", QString::fromLatin1(text.toUtf8().toBase64())}};
}

QJsonObject RelayPeer::customElem(const QByteArray &data, const QByteArray &ext)
{
    return {{"type", 1}, {"data", QString::fromLatin1(data.toBase64())}, {"ext", QString::fromLatin1(ext.toBase64())}};
}

void RelayPeer::onText(const QString &text)
{
    QJsonObject msg;
    // Text that liveproto cannot parse is ignored, as are ops other than the three below.
    if (!liveproto::fromText(text.toUtf8(), &msg))
        return;
    const QString op = msg.value(QLatin1String("op")).toString();
    if (op == QLatin1String("reply")) {
        m_replies.insert(msg.value(QLatin1String("id")).toInt(), msg.value(QLatin1String("code")).toInt());
    } else if (op == QLatin1String("msg")) {
        m_messages.append({msg.value(QLatin1String("from")).toString(), msg.value(QLatin1String("group")).toBool(),
                           msg.value(QLatin1String("elems")).toArray()});
    } else if (op == QLatin1String("offline")) {
        // Stays set until the next signIn().
        m_offline = true;
    }
}
