/*
 * Runs a WebSocket server for a live classroom protocol: clients sign in with a signed user id,
 * join numbered rooms with a role, switch camera and screen on and off, and send group or direct
 * messages that the relay re-encodes before forwarding. m_peers holds the state of each socket,
 * m_byUser maps each signed-in user to the current socket, m_rooms lists the sockets of each room,
 * and m_kept holds sockets whose link dropped while in a room, so a rejoin within the grace can
 * take over their place. Host commands carried in direct messages decide speaking rights, reported
 * through speakerRightsChanged and the media hooks when those are set. A one-second timer cuts
 * silent links and links that never signed in, and releases expired places.
 */
#include "LiveRelay.h"

#include "LiveAccess.h"
#include "LiveProtocol.h"
#include "RelayMediaHooks.h"
#include "UserSig.h"
#include "ilive.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <chrono>
#include <cmath>

namespace
{

// A connection must sign in within 10 s and send something at least every 30 s; dropIdle checks
// both once a second, so the cut can come up to a second later.
constexpr qint64 kLoginGraceMs = 10000;
constexpr qint64 kSilenceLimitMs = 30000;

// Room commands by which the host gives and takes the right to speak, and the student answers.
constexpr int kMicInvite = 2049;
constexpr int kMicOff = 2050;
constexpr int kMicAccept = 2051;
constexpr int kMicRefuse = 2052;
// Commands are a few hundred bytes; larger custom elements are not read as commands.
constexpr int kMaxCommandBytes = 4096;
// The clients send one element per message, sometimes two.
constexpr int kMaxElements = 16;

// The role a join gets when it names none, and the one a member falls back to when the invitation
// ends.
const QString kGuest = QStringLiteral("Guest");

// A steady clock: idle limits and budgets must not jump with the wall clock.
qint64 nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Room numbers are whole numbers from 1 to 4294967295; anything else is refused, never converted.
bool readRoom(const QJsonValue &value, quint32 *room)
{
    // Examples: 7 passes; 0, -3, 2.5, 4294967296 and the string "7" are all refused, the last by
    // isDouble.
    const double number = value.toDouble(0);
    if (!value.isDouble() || number < 1 || number > 4294967295.0 || number != std::floor(number))
        return false;
    *room = quint32(number);
    return true;
}

// "Guest" is open to everyone in the room; "LiveMaster" only to the live's host; "LiveGuest" to
// the host and to students the host invited.
bool roleAllowed(const QString &role, bool host, bool invited)
{
    // Any role other than these two passes; join and changeRole check isKnownRole first, so
    // unknown roles never reach this.
    if (role == QLatin1String("LiveMaster"))
        return host;
    if (role == QLatin1String("LiveGuest"))
        return host || invited;
    return true;
}

// The student client shows a refused role change's description as it is, so it reads Chinese.
QString roleRefusal(const QString &role)
{
    // Only LiveMaster and LiveGuest are ever refused, so the second text is the LiveGuest refusal.
    return role == QLatin1String("LiveMaster") ? QStringLiteral("只有本直播的老师可以使用该角色")
                                               : QStringLiteral("老师没有邀请你上麦");
}

// A message's elements as the relay forwards them, and what it reads from them. Only the fields
// receivers read are kept, re-encoded from their bytes, so what is counted is what is sent.
struct Payload {
    QJsonArray elems;
    // Decoded bytes of text, data and ext, before base64; the size limits and byte budget count
    // these.
    qint64 bytes = 0;
    // UTF-16 code units of the texts, as QString::size counts them.
    int textChars = 0;
    // userAction codes of custom elements, in message order; a code of 0, from a missing or
    // unreadable field, is not kept.
    QList<int> commands;
};

int commandCode(const QByteArray &data)
{
    // Oversized data is skipped without parsing; data that is not a JSON object, or an object
    // without userAction, also gives 0.
    if (data.size() > kMaxCommandBytes)
        return 0;
    return QJsonDocument::fromJson(data).object().value(QLatin1String("userAction")).toInt();
}

QByteArray bytesOf(const QJsonObject &elem, const char *field)
{
    // A missing or non-string field gives empty bytes.
    return QByteArray::fromBase64(elem.value(QLatin1String(field)).toString().toLatin1());
}

QString base64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

Payload readPayload(const QJsonArray &elems)
{
    Payload payload;
    // Elements of other types, and any fields other than these, are dropped; a message made only
    // of unknown elements is relayed with an empty elems array and counts 0 bytes.
    for (const QJsonValue &value : elems) {
        const QJsonObject elem = value.toObject();
        const int type = elem.value(QLatin1String("type")).toInt(-1);
        if (type == ilive::TEXT) {
            const QByteArray text = bytesOf(elem, "text");
            payload.elems.append(QJsonObject{{"type", type}, {"text", base64(text)}});
            payload.bytes += text.size();
            // For example, the 3-byte UTF-8 text "é!" adds 3 to bytes and 2 to textChars.
            payload.textChars += QString::fromUtf8(text).size();
        } else if (type == ilive::CUSTOM) {
            const QByteArray data = bytesOf(elem, "data");
            const QByteArray ext = bytesOf(elem, "ext");
            payload.elems.append(QJsonObject{{"type", type}, {"data", base64(data)}, {"ext", base64(ext)}});
            payload.bytes += data.size() + ext.size();
            if (const int code = commandCode(data))
                payload.commands.append(code);
        }
    }
    return payload;
}

} // namespace

bool LiveRelay::Peer::publishesCamera() const
{
    // All three must hold: a member in a listening role with the camera open is not announced, and
    // becomes announced once given a speaking role.
    return room && cameraOpen && liveproto::isSpeakingRole(role);
}

LiveRelay::LiveRelay(const QByteArray &secret, LiveLookup lookup, QObject *parent)
    : QObject(parent), m_secret(secret), m_lookup(std::move(lookup)),
      m_server(new QWebSocketServer(QStringLiteral("live-relay"), QWebSocketServer::NonSecureMode, this)),
      m_idleTimer(new QTimer(this))
{
    connect(m_server, &QWebSocketServer::newConnection, this, &LiveRelay::onNewConnection);
    connect(m_idleTimer, &QTimer::timeout, this, &LiveRelay::dropIdle);
    // dropIdle runs once a second.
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
    // Loops because one signal may stand for several pending connections.
    while (QWebSocket *socket = m_server->nextPendingConnection()) {
        // Parenting to the relay deletes any socket still left when the relay goes.
        socket->setParent(this);
        socket->setMaxAllowedIncomingMessageSize(liveproto::kMaxMessageBytes);
        Peer &peer = m_peers[socket];
        // Both stamps start now: connectedAtMs times the sign-in grace, and lastSeenMs the silence
        // limit.
        peer.connectedAtMs = peer.lastSeenMs = nowMs();
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, socket](const QString &text) { onText(socket, text.toUtf8()); });
        connect(socket, &QWebSocket::binaryMessageReceived, this,
                [this, socket](const QByteArray &) { onBinary(socket); });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] { onDisconnected(socket); });
    }
}

void LiveRelay::onDisconnected(QWebSocket *socket)
{
    auto it = m_peers.find(socket);
    // A socket that keepPlace holds stays in m_peers, still alive; any other signs out, which
    // leaves its room, and is deleted later because the signal comes from the socket itself.
    if (it == m_peers.end() || keepPlace(socket, it->second))
        return;
    signOut(socket, it->second);
    m_peers.erase(it);
    socket->deleteLater();
}

// Only a member in a room whose link just dropped: a logout or a newer sign-in left the room first.
bool LiveRelay::keepPlace(QWebSocket *socket, Peer &peer)
{
    // m_byUser must still point to this socket: login moves it to a newer socket and signOut
    // removes it, which is how a superseded or signed-out link is told apart.
    if (!peer.room || peer.goneAtMs || m_byUser.value(peer.userId) != socket)
        return false;
    // A user keeps one place at most: an older kept socket is released first, and its room sees it
    // leave.
    if (QWebSocket *older = m_kept.value(peer.userId))
        releasePlace(older);
    // goneAtMs marks the place as kept and starts the kRejoinGraceMs count in dropIdle.
    peer.goneAtMs = nowMs();
    // Without an m_byUser entry, the user is offline to direct messages while the peer stays in
    // the room's list.
    m_byUser.remove(peer.userId);
    m_kept.insert(peer.userId, socket);
    return true;
}

// The grace is over, or the user went elsewhere: the others now see the member leave.
void LiveRelay::releasePlace(QWebSocket *old)
{
    auto it = m_peers.find(old);
    if (it == m_peers.end())
        return;
    // m_kept is cleared only while it still points to this socket; after a newer drop it points to
    // another.
    if (m_kept.value(it->second.userId) == old)
        m_kept.remove(it->second.userId);
    // signOut leaves the room, which sends the camera, screen and exit events to the others.
    signOut(old, it->second);
    m_peers.erase(it);
    old->deleteLater();
}

// The new link steps into the old one's place. The others hear only what really changed: the
// role (a rejoin comes as a listener), the video, and the invitation, which the host gives again.
void LiveRelay::takeOverPlace(QWebSocket *socket, Peer &peer, QWebSocket *old, const QString &role, bool host, int id)
{
    // A copy, because the old entry is erased a few lines below.
    const Peer was = m_peers.at(old);
    m_kept.remove(peer.userId);
    QList<QWebSocket *> &members = m_rooms[was.room];
    // The new socket takes the old one's index, so the room's member order is kept and no enter or
    // exit event is sent.
    members.replace(members.indexOf(old), socket);
    m_peers.erase(old);
    old->deleteLater();
    // The old link's invitation does not pass to the new one, so listeners to the rights hear it
    // end.
    if (was.invited)
        emit speakerRightsChanged(was.room, peer.userId, false);

    peer.room = was.room;
    peer.role = role;
    peer.host = host;
    // The old link's media went with it; the new one starts its own.
    if (m_media)
        m_media->memberLeft(peer.room, peer.userId);
    replyJoined(socket, peer, id);
    welcome(socket, peer.room);
    // The notice reaches every member, the new socket included.
    if (role != was.role) {
        const QJsonObject notice{{"op", "role"}, {"userId", peer.userId}, {"role", role}};
        for (QWebSocket *member : members)
            sendControl(member, notice);
    }
    // For example, if the old link published its camera as a speaker and the rejoin comes as
    // Guest, the others get a camera-off event.
    if (was.publishesCamera() != peer.publishesCamera())
        broadcastEvent(peer.room, was.publishesCamera() ? ilive::EVENT_CAMERA_VIDEO_OFF : ilive::EVENT_CAMERA_VIDEO_ON,
                       {peer.userId});
    // The new link starts without a screen share, so a share of the old link is reported as ended.
    if (was.screenOn)
        broadcastEvent(peer.room, ilive::EVENT_SCREEN_VIDEO_OFF, {peer.userId});
}

void LiveRelay::dropIdle()
{
    const qint64 now = nowMs();
    QList<QWebSocket *> expired;
    for (auto &entry : m_peers) {
        const Peer &peer = entry.second;
        // A kept place is judged only by the rejoin grace; its socket is already disconnected.
        if (peer.goneAtMs) {
            if (now - peer.goneAtMs > kRejoinGraceMs)
                expired.append(entry.first);
            continue;
        }
        const bool loginOverdue = peer.userId.isEmpty() && now - peer.connectedAtMs > kLoginGraceMs;
        // Overdue links are aborted on the next event-loop turn; the disconnection that follows
        // runs onDisconnected, which can still keep the place of a member in a room.
        if (loginOverdue || now - peer.lastSeenMs > kSilenceLimitMs)
            abortLater(entry.first);
    }
    for (QWebSocket *old : expired)
        releasePlace(old);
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
        // Answered with id -1, since no id could be read.
        reply(socket, -1, ilive::ERR_INVALID_PARAM, QStringLiteral("not a JSON object"));
        return;
    }
    const QString op = request.value(QLatin1String("op")).toString();
    const int id = request.value(QLatin1String("id")).toInt(-1);
    // Every parsed request, sign-ins included, takes one unit of the peer's request budget,
    // measured at the time just recorded.
    if (!peer.requests.take(1, peer.lastSeenMs)) {
        reply(socket, id, ilive::ERR_RATE_LIMITED, QStringLiteral("too many requests; slow down"));
        return;
    }
    // Signing in is the only operation accepted before the peer has a user id.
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
    // on is read once for camera and screen; a missing value means off.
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
        // Signed out before closing, so onDisconnected finds the peer outside any room and keeps
        // no place for it.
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
    // A signed-in socket may sign in again only as the same user, for example to present a new
    // signature.
    if (!peer.userId.isEmpty() && peer.userId != userId)
        return reply(socket, id, ilive::ERR_INVALID_PARAM, QStringLiteral("already signed in as another user"));
    QString session;
    const usersig::Check check = usersig::verify(m_secret, userId, sig, QDateTime::currentSecsSinceEpoch(), &session);
    // An empty user id is refused even if its signature checks out.
    if (userId.isEmpty() || check != usersig::Check::Valid)
        return reply(socket, id, ilive::ERR_BAD_SIGNATURE, usersig::describe(check));
    // The session check is optional; when set, it refuses signatures whose session has ended.
    if (m_sessionCheck && !m_sessionCheck(userId, session))
        return reply(socket, id, ilive::ERR_BAD_SIGNATURE,
                     QStringLiteral("user signature of a session that has ended"));

    QWebSocket *older = m_byUser.value(userId);
    // Signing in elsewhere takes the older socket offline: it leaves its room, gets an offline
    // notice and is closed.
    if (older && older != socket)
        takeOffline(older);
    peer.userId = userId;
    peer.session = session;
    m_byUser.insert(userId, socket);
    reply(socket, id, ilive::NO_ERR);
}

void LiveRelay::join(QWebSocket *socket, Peer &peer, const QJsonObject &request, int id)
{
    quint32 room = 0;
    if (!readRoom(request.value(QLatin1String("room")), &room))
        return reply(socket, id, ilive::ERR_INVALID_PARAM, QStringLiteral("room numbers run from 1 to 4294967295"));
    QString role = request.value(QLatin1String("role")).toString();
    // A join that names no role comes in as Guest.
    if (role.isEmpty())
        role = kGuest;
    if (!liveproto::isKnownRole(role))
        return reply(socket, id, ilive::ERR_INVALID_PARAM, QStringLiteral("unknown role"));
    bool host = false;
    // admitted sends its own refusal.
    if (!admitted(socket, peer, room, role, id, &host))
        return;
    // The old room is left only after the new one admits the member, so a refused join changes
    // nothing.
    if (peer.room)
        leaveRoom(socket, peer);
    // A place kept in this same room is taken over; a place kept in another room is released, so
    // that room sees the member leave.
    if (QWebSocket *old = m_kept.value(peer.userId)) {
        if (m_peers.at(old).room == room)
            return takeOverPlace(socket, peer, old, role, host, id);
        releasePlace(old);
    }

    peer.room = room;
    peer.role = role;
    peer.host = host;
    m_rooms[room].append(socket);
    replyJoined(socket, peer, id);
    welcome(socket, room);
    // The others learn of the newcomer.
    broadcastEvent(room, ilive::EVENT_ENDPOINT_ENTER, {peer.userId}, socket);
    if (peer.publishesCamera())
        broadcastEvent(room, ilive::EVENT_CAMERA_VIDEO_ON, {peer.userId}, socket);
}

// The join reply carries the media server's answer for the member, if there is one.
void LiveRelay::replyJoined(QWebSocket *socket, const Peer &peer, int id)
{
    // Called after room and role are set on the peer; an empty answer, from no media hooks or a
    // Janus that is not ready, leaves out the media field.
    const QJsonObject media = m_media ? m_media->memberJoined(peer.room, peer.userId, peer.role) : QJsonObject();
    reply(socket, id, ilive::NO_ERR, QString(), media.isEmpty() ? QJsonObject() : QJsonObject{{"media", media}});
}

// The newcomer learns who is there and what video is going.
void LiveRelay::welcome(QWebSocket *socket, quint32 room)
{
    auto tell = [this, socket](int event, const QStringList &ids) {
        // Each list leaves out the newcomer's own socket, and an empty list sends nothing.
        if (!ids.isEmpty())
            sendControl(socket, {{"op", "member"}, {"event", event}, {"ids", QJsonArray::fromStringList(ids)}});
    };
    tell(ilive::EVENT_ENDPOINT_ENTER, membersWhere(
                                          room, [](const Peer &) { return true; }, socket));
    tell(ilive::EVENT_CAMERA_VIDEO_ON, membersWhere(
                                           room, [](const Peer &p) { return p.publishesCamera(); }, socket));
    tell(ilive::EVENT_SCREEN_VIDEO_ON, membersWhere(
                                           room, [](const Peer &p) { return p.screenOn; }, socket));
}

// The classroom server's rule for entering the live behind the room, then the role's.
bool LiveRelay::admitted(QWebSocket *socket, const Peer &peer, quint32 room, const QString &role, int id, bool *host)
{
    // The live is looked up on every join, so entry follows the live's current state and
    // membership.
    const std::optional<LiveFacts> live = m_lookup(room, peer.userId);
    if (!live) {
        reply(socket, id, ilive::ERR_NO_SUCH_ROOM, QStringLiteral("no live uses this room number"));
        return false;
    }
    *host = live->hostId == peer.userId;
    switch (liveaccess::entry(live->mayEnter, *host, live->state)) {
    case liveaccess::Entry::Forbidden:
        reply(socket, id, ilive::ERR_ROOM_FORBIDDEN, QStringLiteral("not a member of this live"));
        return false;
    case liveaccess::Entry::NotOnAir:
        reply(socket, id, ilive::ERR_LIVE_NOT_ON_AIR,
              *host ? QStringLiteral("the live has ended") : QStringLiteral("the live is not on air"));
        return false;
    case liveaccess::Entry::Open:
        break;
    }
    // invited is always false here: a join never starts with an invitation, so only the host can
    // join as LiveGuest.
    if (!roleAllowed(role, *host, false)) {
        reply(socket, id, ilive::ERR_ROLE_FORBIDDEN, roleRefusal(role));
        return false;
    }
    return true;
}

void LiveRelay::changeRole(QWebSocket *socket, Peer &peer, const QJsonObject &request, int id)
{
    const QString role = request.value(QLatin1String("role")).toString();
    if (!liveproto::isKnownRole(role))
        return reply(socket, id, ilive::ERR_INVALID_PARAM, QStringLiteral("unknown role"));
    if (!peer.room)
        return reply(socket, id, ilive::ERR_NOT_IN_ROOM, QStringLiteral("not in a room"));
    // Checked against the host flag and invitation stored on the peer since its join.
    if (!roleAllowed(role, peer.host, peer.invited))
        return reply(socket, id, ilive::ERR_ROLE_FORBIDDEN, roleRefusal(role));
    // The reply goes out before the role notice, so the requester reads its answer first.
    reply(socket, id, ilive::NO_ERR);
    applyRole(peer, role);
}

void LiveRelay::applyRole(Peer &peer, const QString &role)
{
    const bool wasPublishing = peer.publishesCamera();
    peer.role = role;
    // The media side learns the new role before the room is told of it.
    if (m_media)
        m_media->roleChanged(peer.room, peer.userId, role);
    const QJsonObject notice{{"op", "role"}, {"userId", peer.userId}, {"role", role}};
    for (QWebSocket *member : m_rooms.value(peer.room))
        sendControl(member, notice);
    if (wasPublishing != peer.publishesCamera())
        broadcastEvent(peer.room, wasPublishing ? ilive::EVENT_CAMERA_VIDEO_OFF : ilive::EVENT_CAMERA_VIDEO_ON,
                       {peer.userId});
    // Leaving a speaking role ends a screen share; the camera needs no such step, because
    // publishesCamera already depends on the role.
    if (peer.screenOn && !liveproto::isSpeakingRole(role)) {
        peer.screenOn = false;
        broadcastEvent(peer.room, ilive::EVENT_SCREEN_VIDEO_OFF, {peer.userId});
    }
}

void LiveRelay::setCamera(QWebSocket *socket, Peer &peer, bool on, int id)
{
    const bool wasPublishing = peer.publishesCamera();
    // cameraOpen is kept even outside a room or in a listening role, so the camera is announced
    // once the member is in a room with a speaking role; events go only when the published state
    // flips.
    peer.cameraOpen = on;
    reply(socket, id, ilive::NO_ERR);
    if (wasPublishing != peer.publishesCamera())
        broadcastEvent(peer.room, on ? ilive::EVENT_CAMERA_VIDEO_ON : ilive::EVENT_CAMERA_VIDEO_OFF, {peer.userId});
}

void LiveRelay::setScreen(QWebSocket *socket, Peer &peer, bool on, int id)
{
    // Switching off always succeeds, even outside a room.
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
    // Both checks apply: the host too must hold a speaking role to share.
    if (!peer.host)
        return reply(socket, id, ilive::ERR_ROLE_FORBIDDEN, QStringLiteral("only the live's host may share a screen"));
    if (peer.screenOn)
        return reply(socket, id, ilive::NO_ERR);
    // One share per room: any other member with screenOn blocks this one.
    if (!membersWhere(peer.room, [](const Peer &p) { return p.screenOn; }).isEmpty())
        return reply(socket, id, ilive::ERR_SCREEN_TAKEN, QStringLiteral("another member already shares a screen"));
    peer.screenOn = true;
    reply(socket, id, ilive::NO_ERR);
    broadcastEvent(peer.room, ilive::EVENT_SCREEN_VIDEO_ON, {peer.userId});
}

void LiveRelay::relayMessage(QWebSocket *socket, Peer &peer, const QJsonObject &request, int id)
{
    const QString to = request.value(QLatin1String("to")).toString();
    if (!peer.room)
        return reply(socket, id, ilive::ERR_NOT_IN_ROOM, QStringLiteral("not in a room"));
    const QJsonArray elems = request.value(QLatin1String("elems")).toArray();
    // The element count is checked before anything is decoded.
    if (elems.size() > kMaxElements)
        return reply(socket, id, ilive::ERR_MESSAGE_TOO_LARGE,
                     QStringLiteral("messages carry at most %1 elements").arg(kMaxElements));
    const Payload payload = readPayload(elems);
    // An empty to means a group message.
    if (!messageAllowed(socket, peer, payload.bytes, payload.textChars, to.isEmpty(), id))
        return;
    const QJsonObject delivery{{"op", "msg"}, {"from", peer.userId}, {"group", to.isEmpty()}, {"elems", payload.elems}};
    if (!to.isEmpty())
        return relayDirectMessage(socket, peer, to, delivery, id, payload.commands);
    // The sender does not get its own group message, only the reply.
    for (QWebSocket *member : m_rooms.value(peer.room))
        if (member != socket)
            sendControl(member, delivery);
    reply(socket, id, ilive::NO_ERR);
}

// Size limits of the kind of message, then the sender's byte budget.
bool LiveRelay::messageAllowed(QWebSocket *socket, Peer &peer, qint64 bytes, int textChars, bool group, int id)
{
    // Group messages have their own caps on text characters and bytes, while direct messages have
    // a single byte cap; all count decoded bytes.
    const bool tooLarge = group ? textChars > kMaxGroupTextChars || bytes > kMaxGroupMessageBytes
                                : bytes > liveproto::kMaxInstantMessageBytes;
    if (tooLarge) {
        reply(socket, id, ilive::ERR_MESSAGE_TOO_LARGE,
              group ? QStringLiteral("group messages carry at most %1 characters of text and %2 bytes")
                          .arg(kMaxGroupTextChars)
                          .arg(kMaxGroupMessageBytes)
                    : QStringLiteral("messages carry at most %1 bytes").arg(liveproto::kMaxInstantMessageBytes));
        return false;
    }
    // Only messages within the size limits are charged, before any delivery; a direct message that
    // then fails, such as one to an absent addressee, has still been charged.
    if (!peer.messageBytes.take(double(bytes), nowMs())) {
        reply(socket, id, ilive::ERR_RATE_LIMITED, QStringLiteral("too many message bytes; slow down"));
        return false;
    }
    return true;
}

void LiveRelay::relayDirectMessage(QWebSocket *socket, Peer &peer, const QString &to, const QJsonObject &delivery,
                                   int id, const QList<int> &commands)
{
    QWebSocket *target = m_byUser.value(to);
    auto it = m_peers.find(target);
    // An unknown user gives a null socket, which is not in m_peers either; a user with only a kept
    // place is not in m_byUser, so counts as offline.
    if (!target || it == m_peers.end())
        return reply(socket, id, ilive::ERR_USER_OFFLINE, QStringLiteral("the addressee is not signed in"));
    Peer &addressee = it->second;
    // The sender is in a room by this point, so an addressee outside any room, with room 0, never
    // matches.
    if (addressee.room != peer.room)
        return reply(socket, id, ilive::ERR_NOT_IN_SAME_ROOM, QStringLiteral("the addressee is not in your room"));
    sendControl(target, delivery);
    reply(socket, id, ilive::NO_ERR);
    // Followed after the reply, so any role change these cause is announced after the sender's
    // answer.
    followSpeakerCommands(peer, addressee, commands);
}

// The host's invitations and take-backs, and the student's refusal or own leaving, decide who
// may speak. They count once delivered, so they are learnt exactly as the other side sees them.
void LiveRelay::followSpeakerCommands(Peer &sender, Peer &addressee, const QList<int> &commands)
{
    for (int code : commands) {
        if (sender.host && code == kMicInvite) {
            ++addressee.openQuestions;
            setInvited(addressee, true);
        } else if (sender.host && code == kMicOff) {
            addressee.openQuestions = 0;
            setInvited(addressee, false);
        } else if (addressee.host && code == kMicAccept) {
            // Accepting closes the question count; the right the invitation gave stays.
            sender.openQuestions = 0;
        } else if (addressee.host && (code == kMicOff || code == kMicRefuse)) {
            // A second invitation replaces an open question, and the client declines the replaced
            // one: the right ends only with the refusal of the last question asked.
            sender.openQuestions = code == kMicRefuse ? qMax(0, sender.openQuestions - 1) : 0;
            // For example, after two invitations the count is 2; refusing the replaced first
            // question leaves 1 and the right, and refusing the second brings it to 0 and ends the
            // right.
            if (sender.openQuestions == 0)
                setInvited(sender, false);
        }
    }
}

void LiveRelay::setInvited(Peer &peer, bool invited)
{
    // The host speaks by right, not by invitation.
    if (peer.host || peer.invited == invited)
        return;
    peer.invited = invited;
    // The signal goes out before any role change, so listeners hear of the right before the room
    // hears of the role.
    emit speakerRightsChanged(peer.room, peer.userId, invited);
    // Losing the invitation moves a LiveGuest back to Guest and tells the room, as applyRole does;
    // gaining it changes no role, which the student must then ask for.
    if (!roleAllowed(peer.role, peer.host, peer.invited))
        applyRole(peer, kGuest);
}

// The protocol is JSON text only; a binary message is malformed input like any other.
void LiveRelay::onBinary(QWebSocket *socket)
{
    auto it = m_peers.find(socket);
    if (it == m_peers.end())
        return;
    // A binary message counts as activity but does not spend the request budget.
    it->second.lastSeenMs = nowMs();
    reply(socket, -1, ilive::ERR_INVALID_PARAM, QStringLiteral("not a JSON object"));
}

void LiveRelay::signOut(QWebSocket *socket, Peer &peer)
{
    if (peer.room)
        leaveRoom(socket, peer);
    if (!peer.userId.isEmpty() && m_byUser.value(peer.userId) == socket)
        m_byUser.remove(peer.userId);
    // Cleared so the socket counts as not signed in: its further requests are refused, and
    // dropIdle's sign-in grace, measured from the original connection time, applies to it again.
    peer.userId.clear();
}

void LiveRelay::takeOffline(QWebSocket *socket)
{
    auto it = m_peers.find(socket);
    if (it != m_peers.end())
        signOut(socket, it->second);
    // Sent after signOut and before close, so the client learns why; sendControl sends it only if
    // the socket is still connected.
    sendControl(socket, {{"op", "offline"}});
    socket->close();
}

void LiveRelay::recheckSession(const QString &userId)
{
    QWebSocket *socket = m_byUser.value(userId);
    auto it = m_peers.find(socket);
    // Only the user's current socket is checked; a kept place has no m_byUser entry and is not
    // affected.
    if (socket && it != m_peers.end() && m_sessionCheck && !m_sessionCheck(userId, it->second.session))
        takeOffline(socket);
}

void LiveRelay::leaveRoom(QWebSocket *socket, Peer &peer)
{
    // Taken before the peer is reset, so the events below describe what the member had.
    const quint32 room = peer.room;
    const bool camera = peer.publishesCamera();
    const bool screen = peer.screenOn;
    // Sent while peer.userId and the room are still known.
    if (peer.invited)
        emit speakerRightsChanged(room, peer.userId, false);
    peer.room = 0;
    peer.host = false;
    peer.invited = false;
    peer.openQuestions = 0;
    peer.screenOn = false;
    QList<QWebSocket *> &members = m_rooms[room];
    members.removeAll(socket);
    // The media side hears of every leave, the last one included, before the room's list may be
    // removed.
    if (m_media)
        m_media->memberLeft(room, peer.userId);
    // The last member leaving removes the room's list; no events are sent because no one is left.
    if (members.isEmpty()) {
        m_rooms.remove(room);
        return;
    }
    // The others hear camera off, then screen off, then exit.
    if (camera)
        broadcastEvent(room, ilive::EVENT_CAMERA_VIDEO_OFF, {peer.userId});
    if (screen)
        broadcastEvent(room, ilive::EVENT_SCREEN_VIDEO_OFF, {peer.userId});
    broadcastEvent(room, ilive::EVENT_ENDPOINT_EXIT, {peer.userId});
}

void LiveRelay::broadcastEvent(quint32 room, int event, const QStringList &ids, QWebSocket *except)
{
    // Room 0 means not in a room; events for it go nowhere, which lets setCamera and setScreen
    // call this outside a room.
    if (!room)
        return;
    const QJsonObject notice{{"op", "member"}, {"event", event}, {"ids", QJsonArray::fromStringList(ids)}};
    for (QWebSocket *member : m_rooms.value(room))
        if (member != except)
            sendControl(member, notice);
}

QStringList LiveRelay::membersWhere(quint32 room, bool (*pred)(const Peer &), QWebSocket *except) const
{
    QStringList ids;
    for (QWebSocket *member : m_rooms.value(room)) {
        // The excepted socket is made to look not found, so it is skipped without a lookup.
        auto it = member == except ? m_peers.end() : m_peers.find(member);
        if (it != m_peers.end() && pred(it->second))
            ids.append(it->second.userId);
    }
    return ids;
}

void LiveRelay::reply(QWebSocket *socket, int id, int code, const QString &desc, const QJsonObject &extra)
{
    QJsonObject answer{{"op", "reply"}, {"id", id}, {"code", code}, {"desc", desc}};
    // Extra keys are inserted last, so a key with a standard field's name would replace that
    // field; replyJoined passes only media.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        answer.insert(it.key(), it.value());
    sendControl(socket, answer);
}

void LiveRelay::sendControl(QWebSocket *socket, const QJsonObject &object)
{
    // A kept place has no link to send on.
    if (socket->state() != QAbstractSocket::ConnectedState)
        return;
    // Messages are never dropped; a receiver that cannot keep up at all is let go instead.
    if (socket->bytesToWrite() > kControlBacklogBytes) {
        abortLater(socket);
        return;
    }
    socket->sendTextMessage(QString::fromUtf8(liveproto::toText(object)));
}

void LiveRelay::abortLater(QWebSocket *socket)
{
    // Aborting reports the disconnection at once, which would change the peers under the caller.
    QTimer::singleShot(0, socket, [socket] { socket->abort(); });
}
