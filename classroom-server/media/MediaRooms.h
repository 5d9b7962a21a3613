// The VideoRooms of the lives in progress on one Janus: a room per relay room with members,
// created with a secret only this server holds and a token per member, destroyed when the last
// member leaves. Only members in a speaking role (the relay gives those only to the live's host
// and the students the host invited) may publish: members reach Janus through a gate that refuses other offers, and any
// other publisher found in a room (one that went around the gate, or lost its right) is kicked out.
#pragma once

#include "JanusGate.h"
#include "JanusSupervisor.h"
#include "RelayMediaHooks.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>

#include <functional>

class JanusSession;
class QTimer;

class MediaRooms : public QObject, public RelayMediaHooks
{
    Q_OBJECT
public:
    // roomKey: the server's lasting secret; room secrets are derived from it, so a restarted
    // server can still take back its rooms on an external Janus.
    explicit MediaRooms(const QByteArray &roomKey, QObject *parent = nullptr);
    ~MediaRooms() override;

    // Exactly one of these, before anything else.
    void runOwnJanus(const JanusOptions &options);
    void useExternalJanus(const QString &url, const QString &adminKey, const QString &apiSecret = QString());

    bool isReady() const;
    // Runs the event loop until the media server answers, at most timeoutMs.
    bool waitReady(int timeoutMs);
    // For the start-up line: "janus URL ready", "janus URL starting" or "janus unavailable (why)".
    QString describe() const;
    // Where members reach the media server: our gate in front of Janus.
    QString url() const { return m_gate->url(); }
    JanusSupervisor *supervisor() const { return m_supervisor; }
    // Rooms this server has created on the current Janus.
    QList<quint32> liveRooms() const;

    QJsonObject memberJoined(quint32 room, const QString &userId, const QString &role) override;
    void memberLeft(quint32 room, const QString &userId) override;
    void roleChanged(quint32 room, const QString &userId, const QString &role) override;

    // How often the rooms' publishers are checked against the rights.
    static constexpr int kWatchMs = 500;

signals:
    void readyChanged(bool ready);

private:
    struct Room {
        bool created = false;
        bool creating = false;
        QHash<QString, QString> tokens; // user id -> token
        QSet<QString> speaking;         // in a speaking role, which the relay gives only to the host and invitees
    };

    void connectSession();
    void onReady();
    void onLost();
    void createRoom(quint32 room);
    void syncTokens(quint32 room, const QStringList &sent);
    void setAllowed(quint32 room, const char *action, const QStringList &tokens);
    void destroyRoom(quint32 room);
    void enforce(quint32 room);
    void kickUnentitled(quint32 room, const QJsonArray &participants);
    bool mayPublish(quint32 room, const QString &userId) const;
    QString ownerOf(quint32 room, const QString &token) const;
    QString secretOf(quint32 room) const;
    QString apiUrl() const;
    QString adminKey() const;
    QString apiSecret() const;
    // Runs `then` only if the Janus it was asked of is still the current one.
    std::function<void(const QJsonObject &, const QString &)>
    ifCurrent(std::function<void(const QJsonObject &, const QString &)> then);

    QByteArray m_roomKey;
    JanusSession *m_session = nullptr;
    JanusGate *m_gate = nullptr;
    JanusSupervisor *m_supervisor = nullptr;
    QTimer *m_watch = nullptr;
    QTimer *m_reconnect = nullptr;
    QString m_externalUrl;
    QString m_externalKey;
    QString m_externalSecret;
    QMap<quint32, Room> m_rooms;
    quint64 m_epoch = 0; // grows with every lost link
};
