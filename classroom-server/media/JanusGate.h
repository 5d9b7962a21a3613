// The members' way to Janus: a WebSocket endpoint that passes each member's Janus API traffic on
// to Janus and back, and first checks the requests that decide who publishes what. A publisher
// must join with a token of that room and under its own name ("<userId>" or "<userId>:screen"),
// and may send media only while it has the right. Janus's own port need not be handed out.
#pragma once

#include "TokenBucket.h"

#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <functional>
#include <map>

class QWebSocket;
class QWebSocketServer;

class JanusGate : public QObject
{
    Q_OBJECT
public:
    struct Rules {
        // The URL of the Janus API to pass traffic to; empty while there is none.
        std::function<QString()> upstream;
        // Janus's API secret, added to every request passed on; members never learn it.
        std::function<QString()> apiSecret;
        // The member a room's token was given to, empty when it is no token of that room.
        std::function<QString(quint32 room, const QString &token)> ownerOf;
        std::function<bool(quint32 room, const QString &userId)> mayPublish;
    };

    explicit JanusGate(Rules rules, QObject *parent = nullptr);
    ~JanusGate() override;

    bool listen(const QHostAddress &address, quint16 port);
    QString url() const;

    // The error Janus gives for a join without a valid token; refusals here use it too.
    static constexpr int kUnauthorized = 433;
    // Janus API messages are small; offers with every candidate stay far below this.
    static constexpr qint64 kMaxMessageBytes = 256 * 1024;
    // A member needs a session, a handle per feed it publishes and one per feed it receives.
    static constexpr int kMaxSessions = 4;
    static constexpr int kMaxHandles = 80;
    // Publisher places in a room per member, over all its connections: camera and screen, twice
    // while a reconnecting member's old connection lingers.
    static constexpr int kMaxFeedsPerMember = 4;
    // Each connection's budget of requests: joining a full room with all its candidates fits.
    static constexpr double kBurstRequests = 1000;
    static constexpr double kRequestsPerSecond = 200;

private:
    struct Owner {
        quint32 room = 0;
        QString userId;
    };
    struct Link {
        QWebSocket *janus = nullptr;
        QString apiSecret;               // of the Janus this link was opened to
        QStringList waiting;             // sent by the member before Janus answered the connection
        QHash<qint64, Owner> publishers; // handle -> who joined it as a publisher
        QSet<qint64> sessions;           // made on this link: the only ones it may address
        QSet<QString> creating;          // transactions of session requests under way
        QHash<QString, qint64> joining;  // transaction -> handle of a publisher join under way
        int handles = 0;                 // asked for and not detached
        TokenBucket requests{kBurstRequests, kRequestsPerSecond};
    };

    void onNewConnection();
    void onMemberText(QWebSocket *member, const QString &text);
    void onJanusText(QWebSocket *member, const QString &text);
    void closeLink(QWebSocket *member);
    // Empty when the message may pass, else why not.
    QString check(Link &link, const QJsonObject &message);
    int feedsOf(quint32 room, const QString &userId) const;
    // The same for requests to Janus itself: sessions and handles, counted as they pass.
    QString checkCore(Link &link, const QJsonObject &message);
    void refuse(QWebSocket *member, const QJsonObject &message, const QString &reason);
    void refuseCore(QWebSocket *member, const QJsonObject &message, const QString &reason);
    static void noteAnswer(Link &link, const QString &text);

    Rules m_rules;
    QWebSocketServer *m_server = nullptr;
    std::map<QWebSocket *, Link> m_links;
};
