#include "LiveRelay.h"

#include "LiveProtocol.h"
#include "RelayMediaHooks.h"
#include "UserSig.h"
#include "ilive.h"

#include <QDateTime>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

namespace
{

constexpr qint64 kLoginGraceMs = 10000;
constexpr qint64 kSilenceLimitMs = 30000;

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

bool LiveRelay::Peer::publishesCamera() const
{
    return room && cameraOpen && liveproto::isSpeakingRole(role);
}

LiveRelay::LiveRelay(const QByteArray &secret, QObject *parent)
    : QObject(parent), m_secret(secret),
      m_server(new QWebSocketServer(QStringLiteral("live-relay"), QWebSocketServer::NonSecureMode, this)),
      m_idleTimer(new QTimer(this))
{
    connect(m_server, &QWebSocketServer::newConnection, this, &LiveRelay::onNewConnection);
    connect(m_idleTimer, &QTimer::timeout, this, &LiveRelay::dropIdle);
    m_idleTimer->start(1000);
}

LiveRelay::~LiveRelay()
{
    // Sockets report their disconnection while being deleted; this object is half gone by then.
    for (auto &entry : m_peers)
        entry.first->disconnect(this);
    m_server->close();
}

bool LiveRelay::listen(const QHostAddress &address, quint16 port)
{
    return m_server->listen(address, port);
}

quint16 LiveRelay::port() const
{
    return m_server->serverPort();
}

void LiveRelay::onNewConnection()
{
    while (QWebSocket *socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        socket->setMaxAllowedIncomingMessageSize(liveproto::kMaxMessageBytes);
        Peer &peer = m_peers[socket];
        peer.connectedAtMs = peer.lastSeenMs = nowMs();
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, socket](const QString &text) { onText(socket, text.toUtf8()); });
        connect(socket, &QWebSocket::binaryMessageReceived, this,
                [this, socket](const QByteArray &frame) { onBinary(socket, frame); });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] { onDisconnected(socket); });
    }
}

void LiveRelay::onDisconnected(QWebSocket *socket)
{
    auto it = m_peers.find(socket);
    if (it == m_peers.end())
        return;
    signOut(socket, it->second);
    m_peers.erase(it);
    socket->deleteLater();
}

void LiveRelay::dropIdle()
{
    const qint64 now = nowMs();
    for (auto &entry : m_peers) {
        const Peer &peer = entry.second;
        const bool loginOverdue = peer.userId.isEmpty() && now - peer.connectedAtMs > kLoginGraceMs;
        if (loginOverdue || now - peer.lastSeenMs > kSilenceLimitMs)
            abortLater(entry.first);
    }
}

void LiveRelay::onText(QWebSocket *socket, const QByteArray &text)
{
    auto it = m_peers.find(socket);
    if (it == m_peers.end())
        return;
    Peer &peer = it->second;
    peer.lastSeenMs = nowMs();
    QJsonObject request;
    if (!liveproto::fromText(text, &request)) {
        reply(socket, -1, ilive::ERR_INVALID_PARAM, QStringLiteral("not a JSON object"));
        return;
    }
    const QString op = request.value(QLatin1String("op")).toString();
    const int id = request.value(QLatin1String("id")).toInt(-1);
    if (op == QLatin1String("login")) {
        login(socket, peer, request, id);
        return;
    }
    if (peer.userId.isEmpty()) {
        reply(socket, id, ilive::ERR_NOT_LOGGED_IN, QStringLiteral("not signed in"));
        return;
    }
    handle(socket, peer, op, request, id);
}

void LiveRelay::handle(QWebSocket *socket, Peer &peer, const QString &op, const QJsonObject &request, int id)
{
    const bool on = request.value(QLatin1String("on")).toBool();
    if (op == QLatin1String("ping")) {
        sendControl(socket, {{"op", "pong"}, {"id", id}});
    } else if (op == QLatin1String("join")) {
        join(socket, peer, request, id);
    } else if (op == QLatin1String("quit")) {
        if (!peer.room)
            return reply(socket, id, ilive::ERR_NOT_IN_ROOM, QStringLiteral("not in a room"));
        leaveRoom(socket, peer);
        reply(socket, id, ilive::NO_ERR);
    } else if (op == QLatin1String("role")) {
        changeRole(socket, peer, request, id);
    } else if (op == QLatin1String("camera")) {
        setCamera(socket, peer, on, id);
    } else if (op == QLatin1String("screen")) {
        setScreen(socket, peer, on, id);
    } else if (op == QLatin1String("msg")) {
        relayMessage(socket, peer, request, id);
    } else if (op == QLatin1String("logout")) {
        signOut(socket, peer);
        reply(socket, id, ilive::NO_ERR);
        socket->close();
    } else {
        reply(socket, id, ilive::ERR_INVALID_PARAM, QStringLiteral("unknown operation"));
    }
}

void LiveRelay::login(QWebSocket *socket, Peer &peer, const QJsonObject &request, int id)
{
    const QString userId = request.value(QLatin1String("userId")).toString();
    const QString sig = request.value(QLatin1String("sig")).toString();
    if (!peer.userId.isEmpty() && peer.userId != userId)
        return reply(socket, id, ilive::ERR_INVALID_PARAM, QStringLiteral("already signed in as another user"));
    const usersig::Check check = usersig::verify(m_secret, userId, sig, QDateTime::currentSecsSinceEpoch());
    if (userId.isEmpty() || check != usersig::Check::Valid)
        return reply(socket, id, ilive::ERR_BAD_SIGNATURE, usersig::describe(check));

    QWebSocket *older = m_byUser.value(userId);
    if (older && older != socket) {
        auto it = m_peers.find(older);
        if (it != m_peers.end())
            signOut(older, it->second);
        sendControl(older, {{"op", "offline"}});
        older->close();
    }
    peer.userId = userId;
    m_byUser.insert(userId, socket);
    reply(socket, id, ilive::NO_ERR);
}

void LiveRelay::join(QWebSocket *socket, Peer &peer, const QJsonObject &request, int id)
{
    const quint32 room = quint32(request.value(QLatin1String("room")).toDouble());
    QString role = request.value(QLatin1String("role")).toString();
    if (role.isEmpty())
        role = QStringLiteral("Guest");
    if (!room || !liveproto::isKnownRole(role))
        return reply(socket, id, ilive::ERR_INVALID_PARAM, QStringLiteral("bad room number or role"));
    if (peer.room)
        leaveRoom(socket, peer);

    const QStringList present = membersWhere(room, [](const Peer &) { return true; });
    peer.room = room;
    peer.role = role;
    m_rooms[room].append(socket);
    const QJsonObject media = m_media ? m_media->memberJoined(room, peer.userId, role) : QJsonObject();
    reply(socket, id, ilive::NO_ERR, QString(), media.isEmpty() ? QJsonObject() : QJsonObject{{"media", media}});

    // The newcomer learns who is there and what video is going; the others learn of the newcomer.
    auto tell = [this, socket](int event, const QStringList &ids) {
        if (!ids.isEmpty())
            sendControl(socket, {{"op", "member"}, {"event", event}, {"ids", QJsonArray::fromStringList(ids)}});
    };
    tell(ilive::EVENT_ENDPOINT_ENTER, present);
    tell(ilive::EVENT_CAMERA_VIDEO_ON, membersWhere(room, [](const Peer &p) { return p.publishesCamera(); }));
    tell(ilive::EVENT_SCREEN_VIDEO_ON, membersWhere(room, [](const Peer &p) { return p.screenOn; }));
    broadcastEvent(room, ilive::EVENT_ENDPOINT_ENTER, {peer.userId}, socket);
    if (peer.publishesCamera())
        broadcastEvent(room, ilive::EVENT_CAMERA_VIDEO_ON, {peer.userId}, socket);
}

void LiveRelay::changeRole(QWebSocket *socket, Peer &peer, const QJsonObject &request, int id)
{
    const QString role = request.value(QLatin1String("role")).toString();
    if (!liveproto::isKnownRole(role))
        return reply(socket, id, ilive::ERR_INVALID_PARAM, QStringLiteral("unknown role"));
    if (!peer.room)
        return reply(socket, id, ilive::ERR_NOT_IN_ROOM, QStringLiteral("not in a room"));
    const bool wasPublishing = peer.publishesCamera();
    peer.role = role;
    if (m_media)
        m_media->roleChanged(peer.room, peer.userId, role);
    reply(socket, id, ilive::NO_ERR);

    const QJsonObject notice{{"op", "role"}, {"userId", peer.userId}, {"role", role}};
    for (QWebSocket *member : m_rooms.value(peer.room))
        sendControl(member, notice);
    if (wasPublishing != peer.publishesCamera())
        broadcastEvent(peer.room, wasPublishing ? ilive::EVENT_CAMERA_VIDEO_OFF : ilive::EVENT_CAMERA_VIDEO_ON,
                       {peer.userId});
    if (peer.screenOn && !liveproto::isSpeakingRole(role)) {
        peer.screenOn = false;
        broadcastEvent(peer.room, ilive::EVENT_SCREEN_VIDEO_OFF, {peer.userId});
    }
}

void LiveRelay::setCamera(QWebSocket *socket, Peer &peer, bool on, int id)
{
    const bool wasPublishing = peer.publishesCamera();
    peer.cameraOpen = on;
    reply(socket, id, ilive::NO_ERR);
    if (wasPublishing != peer.publishesCamera())
        broadcastEvent(peer.room, on ? ilive::EVENT_CAMERA_VIDEO_ON : ilive::EVENT_CAMERA_VIDEO_OFF, {peer.userId});
}

void LiveRelay::setScreen(QWebSocket *socket, Peer &peer, bool on, int id)
{
    if (!on) {
        const bool was = peer.screenOn;
        peer.screenOn = false;
        reply(socket, id, ilive::NO_ERR);
        if (was)
            broadcastEvent(peer.room, ilive::EVENT_SCREEN_VIDEO_OFF, {peer.userId});
        return;
    }
    if (!peer.room)
        return reply(socket, id, ilive::ERR_NOT_IN_ROOM, QStringLiteral("not in a room"));
    if (!liveproto::isSpeakingRole(peer.role))
        return reply(socket, id, ilive::ERR_ROLE_FORBIDDEN, QStringLiteral("this role may not share a screen"));
    if (peer.screenOn)
        return reply(socket, id, ilive::NO_ERR);
    if (!membersWhere(peer.room, [](const Peer &p) { return p.screenOn; }).isEmpty())
        return reply(socket, id, ilive::ERR_SCREEN_TAKEN, QStringLiteral("another member already shares a screen"));
    peer.screenOn = true;
    reply(socket, id, ilive::NO_ERR);
    broadcastEvent(peer.room, ilive::EVENT_SCREEN_VIDEO_ON, {peer.userId});
}

void LiveRelay::relayMessage(QWebSocket *socket, Peer &peer, const QJsonObject &request, int id)
{
    const QString to = request.value(QLatin1String("to")).toString();
    const QJsonObject delivery{{"op", "msg"},
                               {"from", peer.userId},
                               {"group", to.isEmpty()},
                               {"elems", request.value(QLatin1String("elems")).toArray()}};
    if (to.isEmpty()) {
        if (!peer.room)
            return reply(socket, id, ilive::ERR_NOT_IN_ROOM, QStringLiteral("not in a room"));
        for (QWebSocket *member : m_rooms.value(peer.room))
            if (member != socket)
                sendControl(member, delivery);
        return reply(socket, id, ilive::NO_ERR);
    }
    QWebSocket *target = m_byUser.value(to);
    if (!target)
        return reply(socket, id, ilive::ERR_USER_OFFLINE, QStringLiteral("the addressee is not signed in"));
    sendControl(target, delivery);
    if (m_media && peer.room)
        m_media->messageSent(peer.room, peer.userId, to, delivery.value(QLatin1String("elems")).toArray());
    reply(socket, id, ilive::NO_ERR);
}

void LiveRelay::onBinary(QWebSocket *socket, const QByteArray &frame)
{
    auto it = m_peers.find(socket);
    if (it == m_peers.end())
        return;
    Peer &peer = it->second;
    peer.lastSeenMs = nowMs();
    quint8 srcType = 0;
    QByteArray jpeg;
    if (peer.userId.isEmpty() || !peer.room || !liveproto::decodeUpFrame(frame, &srcType, &jpeg))
        return;
    // Only what the sender is allowed to publish goes out; the rest is dropped silently.
    const bool allowed = (srcType == ilive::VIDEO_SRC_CAMERA && peer.publishesCamera()) ||
                         (srcType == ilive::VIDEO_SRC_SCREEN && peer.screenOn);
    if (!allowed)
        return;
    const QByteArray out = liveproto::encodeDownFrame(peer.userId.toUtf8(), srcType, jpeg);
    for (QWebSocket *member : m_rooms.value(peer.room))
        if (member != socket)
            sendFrame(member, out);
}

void LiveRelay::signOut(QWebSocket *socket, Peer &peer)
{
    if (peer.room)
        leaveRoom(socket, peer);
    if (!peer.userId.isEmpty() && m_byUser.value(peer.userId) == socket)
        m_byUser.remove(peer.userId);
    peer.userId.clear();
}

void LiveRelay::leaveRoom(QWebSocket *socket, Peer &peer)
{
    const quint32 room = peer.room;
    const bool camera = peer.publishesCamera();
    const bool screen = peer.screenOn;
    peer.room = 0;
    peer.screenOn = false;
    QList<QWebSocket *> &members = m_rooms[room];
    members.removeAll(socket);
    if (m_media)
        m_media->memberLeft(room, peer.userId);
    if (members.isEmpty()) {
        m_rooms.remove(room);
        return;
    }
    if (camera)
        broadcastEvent(room, ilive::EVENT_CAMERA_VIDEO_OFF, {peer.userId});
    if (screen)
        broadcastEvent(room, ilive::EVENT_SCREEN_VIDEO_OFF, {peer.userId});
    broadcastEvent(room, ilive::EVENT_ENDPOINT_EXIT, {peer.userId});
}

void LiveRelay::broadcastEvent(quint32 room, int event, const QStringList &ids, QWebSocket *except)
{
    if (!room)
        return;
    const QJsonObject notice{{"op", "member"}, {"event", event}, {"ids", QJsonArray::fromStringList(ids)}};
    for (QWebSocket *member : m_rooms.value(room))
        if (member != except)
            sendControl(member, notice);
}

QStringList LiveRelay::membersWhere(quint32 room, bool (*pred)(const Peer &)) const
{
    QStringList ids;
    for (QWebSocket *member : m_rooms.value(room)) {
        auto it = m_peers.find(member);
        if (it != m_peers.end() && pred(it->second))
            ids.append(it->second.userId);
    }
    return ids;
}

void LiveRelay::reply(QWebSocket *socket, int id, int code, const QString &desc, const QJsonObject &extra)
{
    QJsonObject answer{{"op", "reply"}, {"id", id}, {"code", code}, {"desc", desc}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        answer.insert(it.key(), it.value());
    sendControl(socket, answer);
}

void LiveRelay::sendControl(QWebSocket *socket, const QJsonObject &object)
{
    // Messages are never dropped; a receiver that cannot keep up at all is let go instead.
    if (socket->bytesToWrite() > kControlBacklogBytes) {
        abortLater(socket);
        return;
    }
    socket->sendTextMessage(QString::fromUtf8(liveproto::toText(object)));
}

void LiveRelay::sendFrame(QWebSocket *socket, const QByteArray &frame)
{
    if (socket->bytesToWrite() > kFrameBacklogBytes) {
        ++m_droppedFrames;
        return;
    }
    socket->sendBinaryMessage(frame);
}

void LiveRelay::abortLater(QWebSocket *socket)
{
    // Aborting reports the disconnection at once, which would change the peers under the caller.
    QTimer::singleShot(0, socket, [socket] { socket->abort(); });
}
