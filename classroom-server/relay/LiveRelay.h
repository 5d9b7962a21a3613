// The live relay: the WebSocket server that live SDK clients connect to. It checks user
// signatures, keeps one connection per user, and relays rooms, roles, stream state and messages
// between the members of a room; sound and video go through the media server. It admits to a
// room only those the classroom server lets into its live, and gives speaking roles only to the
// host and to the students the host invited.
#pragma once

#include "TokenBucket.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>

#include <functional>
#include <map>
#include <optional>

class QTimer;
class QWebSocket;
class RelayMediaHooks;
class QWebSocketServer;

class LiveRelay : public QObject
{
    Q_OBJECT
public:
    // The live behind a room number, as far as one user is concerned.
    struct LiveFacts {
        QString hostId;
        QString state;         // "v"/"s" not started, "i" on air, "e" ended
        bool mayEnter = false; // the user is its host or a student of one of its classes
    };
    // Answers for (room, userId); no value when no live uses the room number.
    using LiveLookup = std::function<std::optional<LiveFacts>(quint32 room, const QString &userId)>;

    // secret: the key the application server signs user signatures with.
    LiveRelay(const QByteArray &secret, LiveLookup lookup, QObject *parent = nullptr);
    ~LiveRelay() override;

    bool listen(const QHostAddress &address, quint16 port);
    // Told of members, roles and one-to-one messages; its answer at join goes to the member.
    void setMediaHooks(RelayMediaHooks *hooks) { m_media = hooks; }
    // Whether a signature's session is still its user's current one; unset accepts any.
    void setSessionCheck(std::function<bool(const QString &userId, const QString &session)> check)
    {
        m_sessionCheck = std::move(check);
    }
    // Takes the user's connection offline once its session is no longer current.
    void recheckSession(const QString &userId);
    quint16 port() const;

    // A receiver that lets this much control traffic pile up is disconnected.
    static constexpr qint64 kControlBacklogBytes = 16 * 1024 * 1024;
    // Group messages are typed chat and room commands.
    static constexpr int kMaxGroupTextChars = 2000;
    static constexpr qint64 kMaxGroupMessageBytes = 16 * 1024;
    // Each connection's budget: requests of any kind, and bytes of the messages it sends.
    static constexpr double kBurstRequests = 200;
    static constexpr double kRequestsPerSecond = 50;
    static constexpr double kBurstMessageBytes = 2 * 1024 * 1024;
    static constexpr double kMessageBytesPerSecond = 256 * 1024;
    // A member whose link drops keeps its place in the room this long, so a blip shows no leave
    // and join to the others. A sign-in and join of the same user to the same room takes it over.
    static constexpr qint64 kRejoinGraceMs = 10000;

signals:
    // A student's right to speak in a room, granted by the host's invitation and ended by the
    // host taking it back, by the student's own refusal or leaving, or by leaving the room.
    void speakerRightsChanged(quint32 room, const QString &userId, bool maySpeak);

private:
    struct Peer {
        QString userId;  // empty until signed in
        QString session; // the sign-in session its signature was issued to
        quint32 room = 0;
        QString role;
        bool host = false;     // the host of the live in `room`
        bool invited = false;  // invited by that host to speak
        int openQuestions = 0; // invitations the student has not answered yet
        bool cameraOpen = false;
        bool screenOn = false;
        qint64 connectedAtMs = 0;
        qint64 lastSeenMs = 0;
        qint64 goneAtMs = 0; // the link dropped; the place is kept for a while
        TokenBucket requests{kBurstRequests, kRequestsPerSecond};
        TokenBucket messageBytes{kBurstMessageBytes, kMessageBytesPerSecond};
        bool publishesCamera() const;
    };

    void onNewConnection();
    void onText(QWebSocket *socket, const QByteArray &text);
    void onBinary(QWebSocket *socket);
    void onDisconnected(QWebSocket *socket);
    void dropIdle();

    void handle(QWebSocket *socket, Peer &peer, const QString &op, const QJsonObject &request, int id);
    void login(QWebSocket *socket, Peer &peer, const QJsonObject &request, int id);
    void join(QWebSocket *socket, Peer &peer, const QJsonObject &request, int id);
    bool admitted(QWebSocket *socket, const Peer &peer, quint32 room, const QString &role, int id, bool *host);
    void changeRole(QWebSocket *socket, Peer &peer, const QJsonObject &request, int id);
    void applyRole(Peer &peer, const QString &role);
    void setCamera(QWebSocket *socket, Peer &peer, bool on, int id);
    void setScreen(QWebSocket *socket, Peer &peer, bool on, int id);
    void relayMessage(QWebSocket *socket, Peer &peer, const QJsonObject &request, int id);
    bool messageAllowed(QWebSocket *socket, Peer &peer, qint64 bytes, int textChars, bool group, int id);
    void relayDirectMessage(QWebSocket *socket, Peer &peer, const QString &to, const QJsonObject &delivery, int id,
                            const QList<int> &commands);
    void followSpeakerCommands(Peer &sender, Peer &addressee, const QList<int> &commands);
    void setInvited(Peer &peer, bool invited);

    bool keepPlace(QWebSocket *socket, Peer &peer);
    void takeOverPlace(QWebSocket *socket, Peer &peer, QWebSocket *old, const QString &role, bool host, int id);
    void releasePlace(QWebSocket *old);
    void welcome(QWebSocket *socket, quint32 room);
    void replyJoined(QWebSocket *socket, const Peer &peer, int id);

    void signOut(QWebSocket *socket, Peer &peer);
    void takeOffline(QWebSocket *socket);
    void leaveRoom(QWebSocket *socket, Peer &peer);
    void broadcastEvent(quint32 room, int event, const QStringList &ids, QWebSocket *except = nullptr);
    QStringList membersWhere(quint32 room, bool (*pred)(const Peer &), QWebSocket *except = nullptr) const;

    void reply(QWebSocket *socket, int id, int code, const QString &desc = QString(),
               const QJsonObject &extra = QJsonObject());
    void sendControl(QWebSocket *socket, const QJsonObject &object);
    void abortLater(QWebSocket *socket);

    QByteArray m_secret;
    LiveLookup m_lookup;
    std::function<bool(const QString &, const QString &)> m_sessionCheck;
    QWebSocketServer *m_server = nullptr;
    QTimer *m_idleTimer = nullptr;
    std::map<QWebSocket *, Peer> m_peers;
    QHash<QString, QWebSocket *> m_byUser;
    QHash<QString, QWebSocket *> m_kept; // by user: a dropped link whose place in a room is kept
    QMap<quint32, QList<QWebSocket *>> m_rooms;
    RelayMediaHooks *m_media = nullptr;
};
