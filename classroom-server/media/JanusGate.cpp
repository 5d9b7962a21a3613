/*
 * Relays each member's WebSocket to a separate connection to Janus, keeping one Link per member in
 * m_links, keyed by the member's socket. Member text goes through onMemberText: it takes a token
 * from a rate bucket, then checkCore tests sessions and handles, then check tests VideoRoom
 * publisher joins, renames and media offers. A message that passes is re-serialised with the API
 * secret added, then sent at once or queued until Janus connects. Janus text goes back unchanged
 * through onJanusText, which first lets noteAnswer record new sessions and drop refused joins.
 * Refusals answer the member directly, and closeLink ends both sockets when either side goes.
 */
#include "JanusGate.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>

#include <limits>

namespace
{

// Janus's code for a request it does not accept from this peer.
constexpr int kJanusUnauthorized = 403;

// A Janus id or room number: a whole number that JSON carries exactly, else 0.
quint64 idOf(const QJsonValue &value)
{
    // A missing value, a string or any other non-number reads as -1, which the range test below
    // rejects.
    const double number = value.toDouble(-1);
    constexpr double kLargestExact = 9007199254740991.0; // 2^53 - 1
    // The round-trip test rejects fractions: 12.5 fails because quint64(12.5) is 12. The upper
    // bound keeps the cast defined. Since 0 is returned for anything rejected, callers treat 0 as
    // "no id".
    if (number < 1 || number > kLargestExact || number != double(quint64(number)))
        return 0;
    return quint64(number);
}

bool isOwnName(const QString &display, const QString &userId)
{
    // A camera feed is named by the plain user id and a screen feed by "<userId>:screen"; no other
    // display name matches.
    return display == userId || display == userId + QLatin1String(":screen");
}

bool isPublisherJoin(const QJsonObject &body)
{
    // Only joins as a publisher are caught here; subscriber joins reach no ownership test.
    const QString request = body.value(QLatin1String("request")).toString();
    return (request == QLatin1String("join") || request == QLatin1String("joinandconfigure")) &&
           body.value(QLatin1String("ptype")).toString() == QLatin1String("publisher");
}

// Sending media starts with an offer: on "publish", "configure" or "joinandconfigure".
bool offersMedia(const QJsonObject &message)
{
    // An offer needs both a jsep and one of these three requests; a jsep on any other request does
    // not count.
    const QString request = message.value(QLatin1String("body")).toObject().value(QLatin1String("request")).toString();
    return message.contains(QLatin1String("jsep")) &&
           (request == QLatin1String("publish") || request == QLatin1String("configure") ||
            request == QLatin1String("joinandconfigure"));
}

} // namespace

// The gate speaks plain ws; url() hands out only the loopback address.
JanusGate::JanusGate(Rules rules, QObject *parent)
    : QObject(parent), m_rules(std::move(rules)),
      m_server(new QWebSocketServer(QStringLiteral("classroom-media"), QWebSocketServer::NonSecureMode, this))
{
    connect(m_server, &QWebSocketServer::newConnection, this, &JanusGate::onNewConnection);
}

JanusGate::~JanusGate()
{
    // Detaching every socket's signals first keeps them from reaching closeLink or the message
    // handlers while the gate is being destroyed.
    for (auto &entry : m_links) {
        entry.first->disconnect(this);
        if (entry.second.janus)
            entry.second.janus->disconnect(this);
    }
    // Stops accepting connections; the sockets are children of the gate and go with it.
    m_server->close();
}

bool JanusGate::listen(const QHostAddress &address, quint16 port)
{
    return m_server->listen(address, port);
}

QString JanusGate::url() const
{
    return QStringLiteral("ws://127.0.0.1:%1/").arg(m_server->serverPort());
}

void JanusGate::onNewConnection()
{
    // One newConnection signal may stand for several waiting sockets, so all of them are taken
    // here.
    while (QWebSocket *member = m_server->nextPendingConnection()) {
        member->setParent(this);
        // The same cap is set on the Janus side below, so oversized messages pass in neither
        // direction.
        member->setMaxAllowedIncomingMessageSize(kMaxMessageBytes);
        const QString upstream = m_rules.upstream();
        // Without a running Janus the member is turned away at once and no Link is made.
        if (upstream.isEmpty()) {
            member->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("media server not running"));
            member->deleteLater();
            continue;
        }
        // Each member gets its own Janus connection, so the sessions counted in its Link are
        // exactly those made over that connection.
        auto *janus = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
        janus->setMaxAllowedIncomingMessageSize(kMaxMessageBytes);
        Link &link = m_links[member];
        link.janus = janus;
        // Read once, together with upstream above, so every message this link passes carries the
        // secret of the Janus it connected to.
        link.apiSecret = m_rules.apiSecret ? m_rules.apiSecret() : QString();
        connect(member, &QWebSocket::textMessageReceived, this,
                [this, member](const QString &text) { onMemberText(member, text); });
        connect(member, &QWebSocket::disconnected, this, [this, member] { closeLink(member); });
        connect(janus, &QWebSocket::textMessageReceived, this,
                [this, member](const QString &text) { onJanusText(member, text); });
        connect(janus, &QWebSocket::connected, this, [this, member] {
            // closeLink disconnects janus from the gate before erasing the link, so this lookup
            // only runs while the link still exists.
            Link &link = m_links[member];
            // Queued messages go out in the order the member sent them, ahead of anything sent
            // later.
            for (const QString &text : qAsConst(link.waiting))
                link.janus->sendTextMessage(text);
            link.waiting.clear();
        });
        connect(janus, &QWebSocket::disconnected, this, [this, member] { closeLink(member); });
        // A failed or refused connection to Janus also ends the member's socket, not just a drop.
        connect(janus, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                [this, member] { closeLink(member); });
        QNetworkRequest request{QUrl(upstream)};
        // The subprotocol that Janus's WebSocket transport expects.
        request.setRawHeader("Sec-WebSocket-Protocol", "janus-protocol");
        janus->open(request);
    }
}

void JanusGate::closeLink(QWebSocket *member)
{
    // A second call for the same member finds no link and does nothing, so both sides may report
    // their close.
    auto it = m_links.find(member);
    if (it == m_links.end())
        return;
    QWebSocket *janus = it->second.janus;
    m_links.erase(it);
    // Closing either side reports here again; the link is gone by then.
    member->disconnect(this);
    janus->disconnect(this);
    janus->disconnect(member);
    // closeLink often runs inside a signal from member or janus, so aborting and deleting them
    // waits for the next pass of the event loop.
    QTimer::singleShot(0, this, [member, janus] {
        member->abort();
        janus->abort();
        member->deleteLater();
        janus->deleteLater();
    });
}

void JanusGate::onJanusText(QWebSocket *member, const QString &text)
{
    auto it = m_links.find(member);
    if (it == m_links.end())
        return;
    // Answers are parsed only while a session request or a publisher join is pending; other
    // traffic passes unparsed.
    if (!it->second.creating.isEmpty() || !it->second.joining.isEmpty())
        noteAnswer(it->second, text);
    member->sendTextMessage(text);
}

// New sessions are the member's to use; a publisher join Janus refused holds no place.
void JanusGate::noteAnswer(Link &link, const QString &text)
{
    const QJsonObject answer = QJsonDocument::fromJson(text.toUtf8()).object();
    const QString transaction = answer.value(QLatin1String("transaction")).toString();
    const QString kind = answer.value(QLatin1String("janus")).toString();
    const QJsonObject data = answer.value(QLatin1String("data")).toObject();
    // Any answer to a pending create ends it, successful or not, so a failed create frees its slot
    // under kMaxSessions.
    if (link.creating.remove(transaction)) {
        const quint64 session = idOf(data.value(QLatin1String("id")));
        if (kind == QLatin1String("success") && session)
            link.sessions.insert(qint64(session));
        return;
    }
    // An ack is only Janus's receipt of a plugin message, so the join stays pending until the
    // plugin's event or an error arrives.
    if (kind == QLatin1String("ack") || !link.joining.contains(transaction))
        return;
    const qint64 handle = link.joining.take(transaction);
    const QJsonObject result =
        answer.value(QLatin1String("plugindata")).toObject().value(QLatin1String("data")).toObject();
    // A refusal by Janus itself and one by the plugin both remove the place that check reserved,
    // so it no longer counts under kMaxFeedsPerMember.
    if (kind == QLatin1String("error") || result.contains(QLatin1String("error_code")))
        link.publishers.remove(handle);
}

void JanusGate::onMemberText(QWebSocket *member, const QString &text)
{
    auto it = m_links.find(member);
    if (it == m_links.end())
        return;
    Link &link = it->second;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    QJsonObject message = document.object();
    // Every message costs a token, including messages refused later; a refusal for an empty bucket
    // uses Janus's own shape.
    if (!link.requests.take(1, QDateTime::currentMSecsSinceEpoch()))
        return refuseCore(member, message, QStringLiteral("too many requests; slow down"));
    // Invalid JSON gives an empty message, so the refusal carries no ids to match.
    if (!document.isObject())
        return refuse(member, message, QStringLiteral("not a JSON object"));
    // Core rules go first: a message naming a session not made on this link is refused before any
    // plugin rule applies.
    const QString coreRefusal = checkCore(link, message);
    if (!coreRefusal.isEmpty())
        return refuseCore(member, message, coreRefusal);
    const QString refusal = check(link, message);
    if (!refusal.isEmpty())
        return refuse(member, message, refusal);
    // The secret is added after the checks; insert replaces any apisecret the member sent itself.
    if (!link.apiSecret.isEmpty())
        message.insert(QStringLiteral("apisecret"), link.apiSecret);
    // Janus gets what was checked, not text its own parser might read otherwise (repeated keys).
    const QString checked = QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
    if (link.janus->state() == QAbstractSocket::ConnectedState)
        link.janus->sendTextMessage(checked);
    else
        link.waiting.append(checked);
}

QString JanusGate::check(Link &link, const QJsonObject &message)
{
    // Only "message" requests carry plugin bodies; other kinds were already judged by checkCore.
    if (message.value(QLatin1String("janus")).toString() != QLatin1String("message"))
        return QString();
    const QJsonObject body = message.value(QLatin1String("body")).toObject();
    // 0 when handle_id is missing or not a valid id.
    const qint64 handle = qint64(idOf(message.value(QLatin1String("handle_id"))));
    const QJsonValue display = body.value(QLatin1String("display"));
    if (isPublisherJoin(body)) {
        const quint64 room = idOf(body.value(QLatin1String("room")));
        // Room numbers must fit the quint32 that Rules takes; larger ones are refused the same way
        // as non-members.
        if (!room || room > std::numeric_limits<quint32>::max())
            return QStringLiteral("not a member of this room");
        const QString userId = m_rules.ownerOf(quint32(room), body.value(QLatin1String("token")).toString());
        if (userId.isEmpty())
            return QStringLiteral("not a member of this room");
        if (!isOwnName(display.toString(), userId))
            return QStringLiteral("a feed must carry its member's own name");
        // A repeat join on a handle that already holds a place neither counts again nor waits for
        // an answer. A new place counts against the member's feeds on all links: camera and screen
        // on an old and a new connection make 4, and a fifth join is refused.
        if (!link.publishers.contains(handle)) {
            if (feedsOf(quint32(room), userId) >= kMaxFeedsPerMember)
                return QStringLiteral("too many feeds for one member");
            link.joining.insert(message.value(QLatin1String("transaction")).toString(), handle);
        }
        // The place counts from now on, before Janus answers; noteAnswer takes it back if the join
        // is refused.
        link.publishers.insert(handle, {quint32(room), userId});
    } else if (body.value(QLatin1String("request")).toString() == QLatin1String("leave")) {
        // Leaving frees the place at once, without waiting for Janus's answer.
        link.publishers.remove(handle);
    } else if (!display.isUndefined()) {
        // "configure" and "publish" rename a feed: it keeps its member's name.
        const auto owner = link.publishers.constFind(handle);
        // A display on a handle that never joined as a publisher on this link is refused outright.
        if (owner == link.publishers.cend() || !isOwnName(display.toString(), owner->userId))
            return QStringLiteral("a feed must carry its member's own name");
    }
    // mayPublish is asked on every offer, so a right withdrawn later stops the next offer even on
    // a feed already joined.
    if (!offersMedia(message))
        return QString();
    const auto owner = link.publishers.constFind(handle);
    if (owner == link.publishers.cend() || !m_rules.mayPublish(owner->room, owner->userId))
        return QStringLiteral("this member may not publish now");
    return QString();
}

int JanusGate::feedsOf(quint32 room, const QString &userId) const
{
    int feeds = 0;
    // Counts over every link, not only the caller's; each matching place adds its bool as 1.
    for (const auto &entry : m_links)
        for (const Owner &owner : entry.second.publishers)
            feeds += owner.room == room && owner.userId == userId;
    return feeds;
}

QString JanusGate::checkCore(Link &link, const QJsonObject &message)
{
    const QString kind = message.value(QLatin1String("janus")).toString();
    // info and ping name no session and pass without any bookkeeping.
    if (kind == QLatin1String("info") || kind == QLatin1String("ping"))
        return QString();
    if (kind == QLatin1String("create")) {
        const QString transaction = message.value(QLatin1String("transaction")).toString();
        // A transaction must be unique among pending creates, because noteAnswer ties each answer
        // back to its transaction.
        if (transaction.isEmpty() || link.creating.contains(transaction))
            return QStringLiteral("a session request needs a transaction of its own");
        // Pending creates count too: four creates in flight use up the limit before any answer
        // arrives.
        if (link.sessions.size() + link.creating.size() >= kMaxSessions)
            return QStringLiteral("too many sessions on one connection");
        link.creating.insert(transaction);
        return QString();
    }
    // Janus lets anyone who names a session use it; a member uses only those made on its link.
    const qint64 session = qint64(idOf(message.value(QLatin1String("session_id"))));
    if (!link.sessions.contains(session))
        return QStringLiteral("no such session on this connection");
    if (kind == QLatin1String("destroy")) {
        link.sessions.remove(session);
    } else if (kind == QLatin1String("attach")) {
        if (link.handles >= kMaxHandles)
            return QStringLiteral("too many handles on one connection");
        // Handles are counted when requested, not when Janus confirms them.
        ++link.handles;
    } else if (kind == QLatin1String("detach")) {
        // qMax keeps the count from going below zero when detaches outnumber attaches.
        link.handles = qMax(0, link.handles - 1);
        // A detached handle gives up its publisher place, like a leave.
        link.publishers.remove(qint64(idOf(message.value(QLatin1String("handle_id")))));
    }
    return QString();
}

void JanusGate::refuse(QWebSocket *member, const QJsonObject &message, const QString &reason)
{
    // The shape of a refusal by the VideoRoom plugin, so clients handle both alike.
    const QJsonObject data{{"videoroom", "event"}, {"error_code", kUnauthorized}, {"error", reason}};
    const QJsonObject answer{{"janus", "event"},
                             {"session_id", message.value(QLatin1String("session_id"))},
                             {"sender", message.value(QLatin1String("handle_id"))},
                             {"transaction", message.value(QLatin1String("transaction"))},
                             {"plugindata", QJsonObject{{"plugin", "janus.plugin.videoroom"}, {"data", data}}}};
    member->sendTextMessage(QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact)));
}

void JanusGate::refuseCore(QWebSocket *member, const QJsonObject &message, const QString &reason)
{
    // The shape of a refusal by Janus itself.
    const QJsonObject answer{{"janus", "error"},
                             {"session_id", message.value(QLatin1String("session_id"))},
                             {"transaction", message.value(QLatin1String("transaction"))},
                             {"error", QJsonObject{{"code", kJanusUnauthorized}, {"reason", reason}}}};
    member->sendTextMessage(QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact)));
}
