/*
 * Keeps one JanusSession to a Janus, either one started through JanusSupervisor or one given by
 * URL, and mirrors each relay room that has members as a private VideoRoom. The relay's hooks
 * memberJoined, memberLeft and roleChanged keep a token per member and a speaking set per room in
 * m_rooms. While the session is ready, those changes become create, allowed and destroy requests
 * carrying a room secret derived from the room key. A timer lists the participants of each created
 * room every kWatchMs and kicks those without a token or speaking right. When the link is lost, an
 * epoch counter voids late answers, every room is marked not created, and onReady creates them all
 * again.
 */
#include "MediaRooms.h"

#include "JanusSession.h"
#include "LiveProtocol.h"
#include "RandomToken.h"
#include "SecureCompare.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QTimer>

namespace
{

// Janus errors this code reacts to.
constexpr int kNoSuchRoom = 426;
constexpr int kRoomExists = 427;

// Camera and screen feeds of the host and a few invited students, with room to spare.
constexpr int kMaxPublishers = 32;

// Errors reach the callbacks as text that starts with the numeric code, so "427 ..." gives 427; an
// empty or non-numeric first word gives 0, which matches neither code.
int codeOf(const QString &error)
{
    return error.section(QLatin1Char(' '), 0, 0).toInt();
}

} // namespace

MediaRooms::MediaRooms(const QByteArray &roomKey, QObject *parent)
    : QObject(parent), m_roomKey(roomKey), m_session(new JanusSession(this)), m_watch(new QTimer(this)),
      m_reconnect(new QTimer(this))
{
    connect(m_session, &JanusSession::ready, this, &MediaRooms::onReady);
    connect(m_session, &JanusSession::lost, this, &MediaRooms::onLost);
    m_reconnect->setSingleShot(true);
    connect(m_reconnect, &QTimer::timeout, this, &MediaRooms::connectSession);
    // The watch runs from construction on, before any Janus is chosen; with no created rooms it
    // sends nothing, and a room only counts as created after Janus accepted its create.
    connect(m_watch, &QTimer::timeout, this, [this] {
        for (auto it = m_rooms.cbegin(); it != m_rooms.cend(); ++it)
            if (it->created)
                enforce(it.key());
    });
    m_watch->start(kWatchMs);

    // The gate reads everything through these lambdas, so it always sees the current upstream,
    // secret and rights rather than values copied now; upstream is empty while the session is not
    // ready.
    JanusGate::Rules rules;
    rules.upstream = [this] { return isReady() ? apiUrl() : QString(); };
    rules.apiSecret = [this] { return apiSecret(); };
    rules.ownerOf = [this](quint32 room, const QString &token) { return ownerOf(room, token); };
    rules.mayPublish = [this](quint32 room, const QString &userId) { return mayPublish(room, userId); };
    m_gate = new JanusGate(rules, this);
    // Port 0 lets the system choose a free port; url() reports the one chosen. A failure only
    // logs, and construction continues.
    if (!m_gate->listen(QHostAddress::LocalHost, 0))
        qWarning("media: cannot listen for members on loopback");
}

MediaRooms::~MediaRooms()
{
    // Cut first, so nothing the session emits while being deleted reaches onReady or onLost of an
    // object being torn down.
    m_session->disconnect(this);
    // Closing the session fails its requests under way; their answers must find us whole and
    // out of date, so the session goes now rather than with the other children.
    ++m_epoch;
    delete m_session;
    m_session = nullptr;
}

void MediaRooms::runOwnJanus(const JanusOptions &options)
{
    // Once m_supervisor is set, apiUrl, adminKey and apiSecret read the supervisor's values for
    // its current start; each started signal reopens the session against the new port and secret.
    m_supervisor = new JanusSupervisor(options, this);
    connect(m_supervisor, &JanusSupervisor::started, this, &MediaRooms::connectSession);
    m_supervisor->start();
}

void MediaRooms::useExternalJanus(const QString &url, const QString &adminKey, const QString &apiSecret)
{
    m_externalUrl = url;
    m_externalKey = adminKey;
    m_externalSecret = apiSecret;
    // Opens at once; with no supervisor, connectSession skips its running check, so only an
    // already ready session stops it.
    connectSession();
}

QString MediaRooms::apiUrl() const
{
    return m_supervisor ? m_supervisor->apiUrl() : m_externalUrl;
}

QString MediaRooms::adminKey() const
{
    return m_supervisor ? m_supervisor->adminKey() : m_externalKey;
}

QString MediaRooms::apiSecret() const
{
    return m_supervisor ? m_supervisor->apiSecret() : m_externalSecret;
}

bool MediaRooms::isReady() const
{
    return m_session->isReady();
}

bool MediaRooms::waitReady(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // Stops early once the supervisor reports a problem, so a Janus that cannot start does not
    // hold start-up for the whole timeout; each pass handles events for at most 50 ms, waiting for
    // them when there are none.
    while (!isReady() && !deadline.hasExpired() && (!m_supervisor || m_supervisor->problem().isEmpty()))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return isReady();
}

QString MediaRooms::describe() const
{
    if (isReady())
        return QStringLiteral("janus %1 ready").arg(url());
    if (m_supervisor && !m_supervisor->problem().isEmpty())
        return QStringLiteral("janus unavailable (%1; retrying)").arg(m_supervisor->problem());
    return QStringLiteral("janus %1 starting").arg(url());
}

QList<quint32> MediaRooms::liveRooms() const
{
    QList<quint32> rooms;
    for (auto it = m_rooms.cbegin(); it != m_rooms.cend(); ++it)
        if (it->created)
            rooms.append(it.key());
    return rooms;
}

void MediaRooms::connectSession()
{
    // A dead process of our own is skipped, because the supervisor's next started signal calls
    // this again; calls while ready are ignored, so an extra started or timer shot does nothing.
    if (m_session->isReady() || (m_supervisor && !m_supervisor->running()))
        return;
    m_session->open(apiUrl(), apiSecret());
}

void MediaRooms::onReady()
{
    emit readyChanged(true);
    // Every known room is created now with its current tokens, including rooms whose members
    // joined while no Janus answered and so got no media details.
    for (auto it = m_rooms.cbegin(); it != m_rooms.cend(); ++it)
        createRoom(it.key());
}

void MediaRooms::onLost()
{
    // Rooms live and die with their Janus: a new one gets them created again, same tokens.
    ++m_epoch;
    // creating is cleared too; otherwise createRoom would skip the rooms whose create was in
    // flight when the link went.
    for (Room &room : m_rooms)
        room.created = room.creating = false;
    emit readyChanged(false);
    // Our own Janus answers shortly after it starts; an external one gets a calmer pace.
    m_reconnect->start(m_supervisor ? 200 : 1000);
}

std::function<void(const QJsonObject &, const QString &)>
MediaRooms::ifCurrent(std::function<void(const QJsonObject &, const QString &)> then)
{
    // Taken now and compared when the answer arrives: if onLost or the destructor raised m_epoch
    // in between, then is not called.
    const quint64 epoch = m_epoch;
    return [this, epoch, then](const QJsonObject &data, const QString &error) {
        if (epoch == m_epoch)
            then(data, error);
    };
}

QString MediaRooms::secretOf(quint32 room) const
{
    // HMAC-SHA256 of "videoroom <number>" under the room key, in hex: the same room number always
    // gets the same 64-character secret, so no secret is stored, and a restarted server can still
    // destroy its rooms.
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash("videoroom " + QByteArray::number(room), m_roomKey, QCryptographicHash::Sha256)
            .toHex());
}

QJsonObject MediaRooms::memberJoined(quint32 room, const QString &userId, const QString &role)
{
    // operator[] creates the room entry on the first join; roleChanged below relies on that,
    // because it ignores rooms it does not know.
    Room &entry = m_rooms[room];
    QString &token = entry.tokens[userId];
    // A user who is still listed keeps the same token; only a newly issued token has to be added
    // to a room that Janus already has.
    const bool newToken = token.isEmpty();
    if (newToken)
        token = randomToken();
    const QString issued = token;
    roleChanged(room, userId, role);
    // Without a ready session the member is recorded but gets no media details; onReady creates
    // the room later with this token among the allowed ones.
    if (!isReady())
        return {};
    // A room not yet created takes all its tokens with its create request, and syncTokens catches
    // later ones, so no separate add is needed.
    if (!entry.created)
        createRoom(room);
    else if (newToken)
        setAllowed(room, "add", {issued});
    return {{"url", url()}, {"room", qint64(room)}, {"token", issued}};
}

void MediaRooms::memberLeft(quint32 room, const QString &userId)
{
    auto it = m_rooms.find(room);
    if (it == m_rooms.end())
        return;
    // The token and the speaking right both go; a later memberJoined issues a new token and sets
    // the right again from the role it passes.
    const QString token = it->tokens.take(userId);
    it->speaking.remove(userId);
    // The last member leaving removes the room entry and destroys the room on Janus if it exists
    // or is being made; the iterator is not used after this.
    if (it->tokens.isEmpty()) {
        destroyRoom(room);
        return;
    }
    // With the token withdrawn, enforce lists the participants at once and kicks the leaver's
    // handles instead of waiting for the next watch round.
    if (it->created && !token.isEmpty()) {
        setAllowed(room, "remove", {token});
        enforce(room);
    }
}

void MediaRooms::roleChanged(quint32 room, const QString &userId, const QString &role)
{
    auto it = m_rooms.find(room);
    if (it == m_rooms.end())
        return;
    // Compared before and after the change: only losing the right needs an immediate enforce, and
    // gaining it needs no Janus request at all.
    const bool could = mayPublish(room, userId);
    if (liveproto::isSpeakingRole(role))
        it->speaking.insert(userId);
    else
        it->speaking.remove(userId);
    if (could && !mayPublish(room, userId) && it->created)
        enforce(room);
}

bool MediaRooms::mayPublish(quint32 room, const QString &userId) const
{
    const auto it = m_rooms.constFind(room);
    return it != m_rooms.cend() && it->speaking.contains(userId);
}

QString MediaRooms::ownerOf(quint32 room, const QString &token) const
{
    const auto it = m_rooms.constFind(room);
    if (it == m_rooms.cend() || token.isEmpty())
        return QString();
    // Every member's token is compared in constant time, so the time taken does not depend on how
    // much of a presented token matches; an empty token never matches, and no match gives an empty
    // user id.
    for (auto member = it->tokens.cbegin(); member != it->tokens.cend(); ++member)
        if (EqualConstantTime(member.value().toLatin1(), token.toLatin1()))
            return member.key();
    return QString();
}

void MediaRooms::createRoom(quint32 room)
{
    Room &entry = m_rooms[room];
    // creating blocks a second create while one is in flight, for example when onReady and
    // memberJoined both reach here before Janus answers.
    if (entry.created || entry.creating || !isReady())
        return;
    entry.creating = true;
    // The tokens sent are kept with the request, so syncTokens can compare them with the members
    // present when the answer arrives.
    const QStringList tokens = entry.tokens.values();
    const QJsonObject create{{"request", "create"},
                             {"room", qint64(room)},
                             {"admin_key", adminKey()},
                             {"secret", secretOf(room)},
                             {"allowed", QJsonArray::fromStringList(tokens)},
                             {"is_private", true},
                             {"permanent", false},
                             {"publishers", kMaxPublishers},
                             {"audiocodec", "opus"},
                             {"videocodec", "vp8"},
                             {"notify_joining", false}};
    m_session->request(create, ifCurrent([this, room, tokens](const QJsonObject &, const QString &error) {
                           // The room may have lost its last member while the request was pending;
                           // its entry is gone then, and nothing more is done.
                           auto it = m_rooms.find(room);
                           if (it == m_rooms.end())
                               return;
                           it->creating = false;
                           if (codeOf(error) == kRoomExists) {
                               // Left over from an earlier run of this server: start it afresh.
                               m_session->request(
                                   {{"request", "destroy"}, {"room", qint64(room)}, {"secret", secretOf(room)}},
                                   ifCurrent([this, room](const QJsonObject &, const QString &) { createRoom(room); }));
                               return;
                           }
                           if (!error.isEmpty()) {
                               qWarning("media: cannot create room %u: %s", room, qPrintable(error));
                               return;
                           }
                           // Marked created before syncTokens, so the adds and removes it sends go
                           // to a room the watch also covers.
                           it->created = true;
                           syncTokens(room, tokens);
                       }));
}

void MediaRooms::syncTokens(quint32 room, const QStringList &sent)
{
    // Members may have come and gone while the room was being created.
    const Room &entry = m_rooms[room];
    QStringList added;
    QStringList removed;
    // For example, with {a, b} sent and {b, c} present now, c is added and a is removed, in two
    // allowed requests.
    for (const QString &token : entry.tokens)
        if (!sent.contains(token))
            added.append(token);
    for (const QString &token : sent)
        if (!entry.tokens.values().contains(token))
            removed.append(token);
    if (!added.isEmpty())
        setAllowed(room, "add", added);
    if (!removed.isEmpty())
        setAllowed(room, "remove", removed);
}

void MediaRooms::setAllowed(quint32 room, const char *action, const QStringList &tokens)
{
    const QJsonObject body{{"request", "allowed"},
                           {"room", qint64(room)},
                           {"secret", secretOf(room)},
                           {"action", action},
                           {"allowed", QJsonArray::fromStringList(tokens)}};
    // This answer is not checked against the epoch: a failure only logs, and nothing in m_rooms
    // depends on it.
    m_session->request(body, [room](const QJsonObject &, const QString &error) {
        if (!error.isEmpty())
            qWarning("media: tokens of room %u not changed: %s", room, qPrintable(error));
    });
}

void MediaRooms::destroyRoom(quint32 room)
{
    // Read before the entry is removed: a room whose create is still in flight also gets a destroy
    // request.
    const bool created = m_rooms.value(room).created || m_rooms.value(room).creating;
    m_rooms.remove(room);
    if (!created || !isReady())
        return;
    m_session->request({{"request", "destroy"}, {"room", qint64(room)}, {"secret", secretOf(room)}},
                       [room](const QJsonObject &, const QString &error) {
                           // 426 means the room is already gone, which is the wanted result, so it
                           // is not logged.
                           if (!error.isEmpty() && codeOf(error) != kNoSuchRoom)
                               qWarning("media: cannot destroy room %u: %s", room, qPrintable(error));
                       });
}

void MediaRooms::enforce(quint32 room)
{
    // Sent without the room secret; the answer is ignored if the link changed, or if the room
    // stopped being created, in the meantime.
    m_session->request({{"request", "listparticipants"}, {"room", qint64(room)}},
                       ifCurrent([this, room](const QJsonObject &data, const QString &error) {
                           if (error.isEmpty() && m_rooms.value(room).created)
                               kickUnentitled(room, data.value(QLatin1String("participants")).toArray());
                       }));
}

void MediaRooms::kickUnentitled(quint32 room, const QJsonArray &participants)
{
    const Room &entry = m_rooms[room];
    for (const QJsonValue &value : participants) {
        const QJsonObject participant = value.toObject();
        // Feeds are named after their user: "<id>" for camera and sound, "<id>:screen".
        const QString userId = participant.value(QLatin1String("display")).toString().section(QLatin1Char(':'), 0, 0);
        const bool publishing = participant.value(QLatin1String("publisher")).toBool();
        // Publishers need the speaking right, watchers only a token: a student whose invitation
        // ended keeps a watching handle, while the handle that publishes is kicked.
        const bool entitled = publishing ? mayPublish(room, userId) : entry.tokens.contains(userId);
        if (entitled)
            continue;
        // The participant id goes back exactly as Janus gave it, without conversion.
        const QJsonValue id = participant.value(QLatin1String("id"));
        m_session->request({{"request", "kick"}, {"room", qint64(room)}, {"secret", secretOf(room)}, {"id", id}},
                           [room, userId](const QJsonObject &, const QString &error) {
                               if (error.isEmpty())
                                   qInfo("media: removed %s from room %u", qPrintable(userId), room);
                           });
    }
}
