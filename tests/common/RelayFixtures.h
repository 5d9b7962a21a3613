// A live relay run in the test process, and test peers that speak its protocol: the room the
// client's SDK sits in, with a teacher and classmates that are real connections.
#pragma once

#include <functional>

#include "HandOver.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <QThread>

#include <memory>
#include <mutex>

class LiveRelay;
class QWebSocket;

// One live on air behind every room number, hosted by hostId; a closed room refuses everyone.
// Runs on a thread of its own, so it answers while the test's thread is busy; listens on a free
// loopback port, or again on the same one after stop().
class TestRelay
{
public:
    explicit TestRelay(const QString &hostId = QStringLiteral("10001"));
    ~TestRelay();

    bool start();
    // Ends every link at once, as a relay that went away.
    void stop();
    QString url() const;
    // Makes this process's SDK use this relay.
    void exportUrl() const;
    QString sign(const QString &userId) const;
    void close(quint32 room);
    // The relay answers nothing until the returned object goes (requests wait at its door).
    std::shared_ptr<void> hold();

private:
    QByteArray m_secret;
    QString m_hostId;
    quint16 m_port = 0;
    std::mutex m_mutex;
    QSet<quint32> m_closed; // guarded by m_mutex
    QThread *m_thread;
    handover::Queue *m_context; // lives on m_thread
    LiveRelay *m_relay = nullptr;
};

// A message a peer received.
struct PeerMessage {
    QString from;
    bool group = false;
    QJsonArray elems;              // as on the wire: base64 text, data and ext
    QString text() const;          // the first text element
    QByteArray customData() const; // the first custom element's data
    QByteArray customExt() const;  // and its ext
};

// A second party in the room: signs in, joins, sends and records what reaches it.
class RelayPeer : public QObject
{
public:
    RelayPeer(const TestRelay &relay, const QString &userId);
    ~RelayPeer() override;

    // Signs in and joins room with role; false unless both were accepted.
    bool enter(quint32 room, const QString &role = QStringLiteral("Guest"));
    // Signs in only (a second sign-in of a user takes the first offline).
    bool signIn();
    // Each returns the relay's answer code, or -1 when none came in time.
    int request(QJsonObject body);
    int say(const QString &text, const QString &to = QString());
    int sendCustom(const QByteArray &data, const QString &to = QString(),
                   const QByteArray &ext = QByteArrayLiteral("LiveNotification"));
    int sendElems(const QJsonArray &elems, const QString &to = QString());
    // Sends and returns at once, the bytes on their way without this thread's event loop.
    void post(const QJsonArray &elems, const QString &to = QString());

    QString userId() const { return m_userId; }
    QList<PeerMessage> messages() const { return m_messages; }
    QList<PeerMessage> takeMessages();
    bool wentOffline() const { return m_offline; }
    bool inRoom() const { return m_inRoom; }

    static QJsonObject textElem(const QString &text);
    static QJsonObject customElem(const QByteArray &data, const QByteArray &ext);

private:
    void onText(const QString &text);

    const TestRelay &m_relay;
    QString m_userId;
    QWebSocket *m_socket;
    int m_nextId = 1;
    QHash<int, int> m_replies;
    QList<PeerMessage> m_messages;
    bool m_offline = false;
    bool m_inRoom = false;
};
