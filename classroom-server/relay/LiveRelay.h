// The live relay: the WebSocket server that live SDK clients connect to. It checks user
// signatures, keeps one connection per user, and relays rooms, roles, stream state, messages
// and video frames between the members of a room.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>

#include <map>

class QTimer;
class QWebSocket;
class RelayMediaHooks;
class QWebSocketServer;

class LiveRelay : public QObject
{
    Q_OBJECT
public:
    // secret: the key the application server signs user signatures with.
    explicit LiveRelay(const QByteArray &secret, QObject *parent = nullptr);
    ~LiveRelay() override;

    bool listen(const QHostAddress &address, quint16 port);
    // Told of members, roles and one-to-one messages; its answer at join goes to the member.
    void setMediaHooks(RelayMediaHooks *hooks) { m_media = hooks; }
    quint16 port() const;
    // Video frames not sent because their receiver was too far behind, since start.
    qint64 droppedFrames() const { return m_droppedFrames; }

    // Video frames queued beyond this for one receiver are dropped for it.
    static constexpr qint64 kFrameBacklogBytes = 1024 * 1024;
    // A receiver that lets this much control traffic pile up is disconnected.
    static constexpr qint64 kControlBacklogBytes = 16 * 1024 * 1024;

private:
    struct Peer {
        QString userId; // empty until signed in
        quint32 room = 0;
        QString role;
        bool cameraOpen = false;
        bool screenOn = false;
        qint64 connectedAtMs = 0;
        qint64 lastSeenMs = 0;
        bool publishesCamera() const;
    };

    void onNewConnection();
    void onText(QWebSocket *socket, const QByteArray &text);
    void onBinary(QWebSocket *socket, const QByteArray &frame);
    void onDisconnected(QWebSocket *socket);
    void dropIdle();

    void handle(QWebSocket *socket, Peer &peer, const QString &op, const QJsonObject &request, int id);
    void login(QWebSocket *socket, Peer &peer, const QJsonObject &request, int id);
    void join(QWebSocket *socket, Peer &peer, const QJsonObject &request, int id);
    void changeRole(QWebSocket *socket, Peer &peer, const QJsonObject &request, int id);
    void setCamera(QWebSocket *socket, Peer &peer, bool on, int id);
    void setScreen(QWebSocket *socket, Peer &peer, bool on, int id);
    void relayMessage(QWebSocket *socket, Peer &peer, const QJsonObject &request, int id);

    void signOut(QWebSocket *socket, Peer &peer);
    void leaveRoom(QWebSocket *socket, Peer &peer);
    void broadcastEvent(quint32 room, int event, const QStringList &ids, QWebSocket *except = nullptr);
    QStringList membersWhere(quint32 room, bool (*pred)(const Peer &)) const;

    void reply(QWebSocket *socket, int id, int code, const QString &desc = QString(),
               const QJsonObject &extra = QJsonObject());
    void sendControl(QWebSocket *socket, const QJsonObject &object);
    void sendFrame(QWebSocket *socket, const QByteArray &frame);
    void abortLater(QWebSocket *socket);

    QByteArray m_secret;
    QWebSocketServer *m_server = nullptr;
    QTimer *m_idleTimer = nullptr;
    std::map<QWebSocket *, Peer> m_peers;
    QHash<QString, QWebSocket *> m_byUser;
    QMap<quint32, QList<QWebSocket *>> m_rooms;
    qint64 m_droppedFrames = 0;
    RelayMediaHooks *m_media = nullptr;
};
