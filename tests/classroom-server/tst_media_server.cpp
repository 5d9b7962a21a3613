// The classroom server's media side against a real Janus inside a private network namespace:
// supervision, a VideoRoom per room in use, tokens, and rights enforced on Janus itself.
#include "JanusTestClient.h"
#include "LiveFixtures.h"
#include "LiveRelay.h"
#include "MediaNamespace.h"
#include "MediaRooms.h"
#include "UserSig.h"
#include "WebrtcTestPublisher.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTest>
#include <QWebSocket>

#include <algorithm>
#include <memory>
#include <optional>
#include <signal.h>

namespace
{

// The relay and MediaRooms are built with this same secret. RelayPeer::signIn signs its usersig
// with it, so the relay accepts the sign-in.
const QByteArray kSecret = "media-test-secret";
const QString kHost = QStringLiteral("20001");
constexpr quint32 kRoom = 4242;
// Every room number is a live on air hosted by kHost, with everyone in its classes.
std::optional<LiveRelay::LiveFacts> anyLive(quint32, const QString &)
{
    // The same facts are returned for every room and user, so any user may join any room number
    // with any role.
    return LiveRelay::LiveFacts{kHost, QStringLiteral("i"), true};
}

// Signal 0 only checks that the process exists, and kill returns nonzero once the pid is gone. The
// check is repeated for up to 5 s.
bool processGone(qint64 pid)
{
    return QTest::qWaitFor([pid] { return ::kill(pid_t(pid), 0) != 0; }, 5000);
}

// A member of the relay as the SDK would be, driven by hand.
class RelayPeer
{
public:
    // Every incoming text message is kept as a JSON object for call() to search. The method
    // returns true only if the socket connects within 5 s.
    bool connectTo(quint16 port)
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived,
                         [this](const QString &text) { m_in.append(QJsonDocument::fromJson(text.toUtf8()).object()); });
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
        return QTest::qWaitFor([this] { return socket.state() == QAbstractSocket::ConnectedState; }, 5000);
    }
    bool signIn(quint16 port, const QString &userId)
    {
        m_userId = userId;
        if (!connectTo(port))
            return false;
        // The signature is valid for ten minutes from now.
        const QString sig = usersig::make(kSecret, userId, QDateTime::currentSecsSinceEpoch() + 600);
        // A missing reply or code reads as -1, so a timeout counts as a failed sign-in.
        return call({{"op", "login"}, {"userId", userId}, {"sig", sig}}).value("code").toInt(-1) == 0;
    }
    QJsonObject join(quint32 room, const QString &role)
    {
        return call({{"op", "join"}, {"room", qint64(room)}, {"role", role}});
    }
    void setRole(const QString &role) { call({{"op", "role"}, {"role", role}}); }
    void leave() { call({{"op", "quit"}}); }
    // A microphone command to one user, as the client and teacher send them.
    void command(const QString &to, int code)
    {
        // The command JSON is base64-encoded into the data of a single element of type 1, with an
        // empty ext.
        const QByteArray data = QJsonDocument(QJsonObject{{"userAction", code}, {"actionParam", ""}}).toJson();
        const QJsonArray elems{QJsonObject{{"type", 1}, {"data", QString::fromLatin1(data.toBase64())}, {"ext", ""}}};
        call({{"op", "msg"}, {"to", to}, {"elems", elems}});
    }
    // Each request gets the next id, and its reply is the message with op "reply" and the same id.
    // Messages are not removed from m_in, so ids must not repeat on one peer. After 5 s without an
    // answer, an empty object is returned.
    QJsonObject call(QJsonObject request)
    {
        const int id = m_nextId++;
        request.insert("id", id);
        socket.sendTextMessage(QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)));
        QJsonObject reply;
        const bool answered = QTest::qWaitFor(
            [&] {
                for (const QJsonObject &in : qAsConst(m_in))
                    if (in.value("op") == "reply" && in.value("id").toInt() == id) {
                        reply = in;
                        return true;
                    }
                return false;
            },
            5000);
        return answered ? reply : QJsonObject();
    }
    QString userId() const { return m_userId; }
    QWebSocket socket;

private:
    QString m_userId;
    QList<QJsonObject> m_in;
    int m_nextId = 1;
};

// A peer on Janus with the token the relay gave it: joins as a publisher and may publish.
struct JanusPeer {
    JanusTestClient client;
    qint64 handle = 0;

    // If the socket cannot be opened, {janus_error: "no session"} is returned instead of Janus's
    // answer. A null token leaves the token field out, which is the "no token" case.
    QJsonObject join(const QJsonObject &media, const QString &display, const QString &token)
    {
        if (!client.open(media.value("url").toString()))
            return {{"janus_error", "no session"}};
        handle = client.attach();
        QJsonObject body{
            {"request", "join"}, {"ptype", "publisher"}, {"room", media.value("room")}, {"display", display}};
        if (!token.isNull())
            body.insert("token", token);
        return client.request(handle, body);
    }
    // The offer comes from fakePublisherOffer() and is sent as the JSEP of a publish request on
    // the joined handle.
    QJsonObject publish()
    {
        return client.request(handle, {{"request", "publish"}, {"audio", true}, {"video", true}},
                              {{"type", "offer"}, {"sdp", fakePublisherOffer()}});
    }
};

} // namespace

class MediaServerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void janusIsRestartedAndRoomsComeBack();
    void janusMovesWhenItsPortIsTaken();
    void janusStopsWithTheServer();
    void roomExistsWhileItHasMembers();
    void janusAnswersOnlyHoldersOfItsSecret_data();
    void janusAnswersOnlyHoldersOfItsSecret();
    void janusListensOnLoopbackOnly();
    void externalJanusNeedsItsApiSecret();
    void gateKeepsEachFeedUnderItsOwnersName_data();
    void gateKeepsEachFeedUnderItsOwnersName();
    void gateLimitsHandlesAndRequestsPerConnection();
    void gateLimitsFeedsPerMember();
    void gateKeepsEachMemberToItsOwnSessions_data();
    void gateKeepsEachMemberToItsOwnSessions();
    void joiningJanusNeedsTheMembersToken_data();
    void joiningJanusNeedsTheMembersToken();
    void externalJanusRoomsOfAnEarlierRunAreTakenBack();
    void serverNamesItsMediaServerAndTakesJanusAlong();
    void withoutJanusTheServerStillServes();
    void onlyTheHostAndInvitedSpeakersKeepPublishing_data();
    void onlyTheHostAndInvitedSpeakersKeepPublishing();

private:
    bool roomExists(quint32 room);
    // "absent", "joined" or "publishing": a participant of kRoom on Janus, by display.
    QString participantState(const QString &display);
    QJsonObject joinRelay(RelayPeer &peer, const QString &userId, const QString &role, quint32 room = kRoom);
    // Sends the peer straight to Janus, holding its API secret: what only a bypassed gate would allow.
    void goAroundTheGate(QJsonObject &media, JanusPeer &peer);

    // The namespace is created once, in initTestCase(). The relay and MediaRooms are rebuilt by
    // init() and torn down by cleanup() for every test.
    MediaNamespace m_namespace;
    std::unique_ptr<LiveRelay> m_relay;
    std::unique_ptr<MediaRooms> m_media;
};

// Without root, no namespace can be created and the whole test case is skipped.
void MediaServerTest::initTestCase()
{
    QString error;
    if (!m_namespace.create(&error))
        QSKIP(qPrintable("no private network namespace (needs root): " + error));
}

// The relay listens on a free loopback port. MediaRooms starts its own Janus with ICE on the
// namespace's interface and is hooked into the relay so joins reach it. If it is not ready in 5 s,
// describe() explains why.
void MediaServerTest::init()
{
    m_relay = std::make_unique<LiveRelay>(kSecret, anyLive);
    QVERIFY(m_relay->listen(QHostAddress::LocalHost, 0));
    m_media = std::make_unique<MediaRooms>(kSecret);
    JanusOptions options;
    options.iceInterface = MediaNamespace::interfaceName();
    m_media->runOwnJanus(options);
    m_relay->setMediaHooks(m_media.get());
    QVERIFY2(m_media->waitReady(5000), qPrintable(m_media->describe()));
}

void MediaServerTest::cleanup()
{
    // The hooks are removed before MediaRooms is destroyed, so the relay never holds a pointer to
    // a freed object. Tests that call cleanup() themselves run it a second time, which the null
    // checks allow.
    if (m_relay)
        m_relay->setMediaHooks(nullptr);
    m_media.reset();
    m_relay.reset();
}

// The probe goes straight to Janus with its API secret, not through the gate. It returns false
// when Janus cannot be reached.
bool MediaServerTest::roomExists(quint32 room)
{
    JanusTestClient probe;
    probe.apiSecret = m_media->supervisor()->apiSecret();
    if (!probe.open(m_media->supervisor()->apiUrl()))
        return false;
    const qint64 handle = probe.attach();
    return probe.request(handle, {{"request", "exists"}, {"room", qint64(room)}}).value("exists").toBool();
}

// An empty object is returned when sign-in or the join fails, or when the reply has no media
// object.
QJsonObject MediaServerTest::joinRelay(RelayPeer &peer, const QString &userId, const QString &role, quint32 room)
{
    if (!peer.signIn(m_relay->port(), userId))
        return {};
    const QJsonObject reply = peer.join(room, role);
    return reply.value("code").toInt(-1) == 0 ? reply.value("media").toObject() : QJsonObject();
}

// The gate URL in media is swapped for Janus's own API URL, and the client is given the secret the
// gate would otherwise supply.
void MediaServerTest::goAroundTheGate(QJsonObject &media, JanusPeer &peer)
{
    media.insert("url", m_media->supervisor()->apiUrl());
    peer.client.apiSecret = m_media->supervisor()->apiSecret();
}

void MediaServerTest::janusIsRestartedAndRoomsComeBack()
{
    RelayPeer student;
    // A Guest joining through the relay is enough for the server to create the VideoRoom on Janus.
    const QJsonObject media = joinRelay(student, "10001", "Guest");
    QVERIFY(QTest::qWaitFor([&] { return roomExists(kRoom); }, 3000));
    JanusSupervisor *janus = m_media->supervisor();
    const qint64 first = janus->pid();
    QVERIFY(first > 0);
    JanusTestClient before;
    QVERIFY(before.open(media.value("url").toString()));

    ::kill(pid_t(first), SIGKILL);
    // Its members' links through the gate end with it, so they know to come back.
    QVERIFY(QTest::qWaitFor([&] { return !before.connected(); }, 5000));
    // Janus counts as restarted only when it runs under a different pid from the one killed.
    QVERIFY(QTest::qWaitFor([&] { return janus->running() && janus->pid() != first; }, 5000));
    // The server recreates the room on the new Janus without anyone joining again.
    QVERIFY(QTest::qWaitFor([&] { return m_media->isReady() && roomExists(kRoom); }, 5000));
    // Same address, and the token handed out before still lets its member in.
    QCOMPARE(m_media->url(), media.value("url").toString());
    JanusPeer peer;
    QCOMPARE(peer.join(media, "10001", media.value("token").toString()).value("videoroom").toString(), "joined");
}

void MediaServerTest::janusMovesWhenItsPortIsTaken()
{
    JanusSupervisor *janus = m_media->supervisor();
    const QUrl url(janus->apiUrl());
    QTcpServer squatter;
    // Take the port between its death and the restart; a restart that comes first gets another kill.
    for (int attempt = 0; attempt < 5 && !squatter.isListening(); ++attempt) {
        // Each attempt waits for a running Janus before killing it. That way a restart that came
        // first is killed again.
        QVERIFY(QTest::qWaitFor([&] { return janus->running(); }, 10000));
        ::kill(pid_t(janus->pid()), SIGKILL);
        QVERIFY(QTest::qWaitFor([&] { return !janus->running(); }, 5000));
        // listen() fails if Janus has already taken the port back. The loop then tries again, up
        // to 5 times.
        squatter.listen(QHostAddress::LocalHost, quint16(url.port()));
    }
    QVERIFY(squatter.isListening());

    QVERIFY(QTest::qWaitFor([&] { return janus->running() && m_media->isReady(); }, 10000));
    // Finding its port taken, Janus comes up on a different one.
    QVERIFY(QUrl(janus->apiUrl()).port() != url.port());
    RelayPeer student;
    const QJsonObject media = joinRelay(student, "10001", "Guest");
    QVERIFY(QTest::qWaitFor([&] { return roomExists(kRoom); }, 3000));
    JanusPeer peer;
    QCOMPARE(peer.join(media, "10001", media.value("token").toString()).value("videoroom").toString(), "joined");
}

void MediaServerTest::janusStopsWithTheServer()
{
    const qint64 pid = m_media->supervisor()->pid();
    const QString dir = m_media->supervisor()->configDir();
    // In Qt's flags, Owner and User both mean the file's owner, so this is mode 0700: no access
    // for the group or others.
    QVERIFY(QFileInfo(dir).permissions() == (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser |
                                             QFile::WriteUser | QFile::ExeUser));
    // Destroying MediaRooms must stop the Janus process and remove its config directory.
    m_media.reset();
    QVERIFY(processGone(pid));
    QVERIFY(!QFileInfo::exists(dir));
}

void MediaServerTest::roomExistsWhileItHasMembers()
{
    QVERIFY(!roomExists(kRoom));
    RelayPeer host;
    RelayPeer student;
    const QJsonObject media = joinRelay(host, kHost, "LiveMaster");
    QCOMPARE(media.value("url").toString(), m_media->url());
    QCOMPARE(media.value("room").toInt(), int(kRoom));
    QVERIFY(QTest::qWaitFor([&] { return roomExists(kRoom); }, 3000));
    const QJsonObject studentMedia = joinRelay(student, "10001", "Guest");
    // Each member gets a token of its own, different from the host's.
    QVERIFY(!studentMedia.value("token").toString().isEmpty());
    QVERIFY(studentMedia.value("token") != media.value("token"));

    // The room outlives the host while the student remains in it. It is removed within 3 s of the
    // last member leaving.
    host.leave();
    QVERIFY(roomExists(kRoom));
    student.leave();
    QVERIFY(QTest::qWaitFor([&] { return !roomExists(kRoom); }, 3000));
}

void MediaServerTest::janusAnswersOnlyHoldersOfItsSecret_data()
{
    QTest::addColumn<bool>("viaGate");
    QTest::addColumn<QString>("secret"); // what the peer sends as Janus's API secret
    QTest::addColumn<bool>("answered");
    QTest::newRow("direct, no secret") << false << "" << false;
    QTest::newRow("direct, made-up secret") << false << "0123456789abcdef" << false;
    QTest::newRow("direct, secret of Janus's previous start") << false << "previous" << false;
    QTest::newRow("gate") << true << "" << true;
    // The gate puts Janus's secret in place of whatever a member sends.
    QTest::newRow("gate, made-up secret") << true << "0123456789abcdef" << true;
}

void MediaServerTest::janusAnswersOnlyHoldersOfItsSecret()
{
    QFETCH(bool, viaGate);
    QFETCH(QString, secret);
    QFETCH(bool, answered);
    RelayPeer student;
    const QJsonObject media = joinRelay(student, "10001", "Guest");
    QVERIFY(QTest::qWaitFor([&] { return roomExists(kRoom); }, 3000));
    JanusSupervisor *janus = m_media->supervisor();
    // The "previous" row keeps the current secret, kills Janus and waits for a restart that has a
    // new secret. The old secret must then be refused.
    if (secret == "previous") {
        secret = janus->apiSecret();
        const qint64 first = janus->pid();
        ::kill(pid_t(first), SIGKILL);
        QVERIFY(QTest::qWaitFor([&] { return janus->running() && janus->pid() != first; }, 10000));
        QVERIFY(QTest::qWaitFor([&] { return m_media->isReady(); }, 10000));
        QVERIFY(janus->apiSecret() != secret);
    }

    JanusTestClient peer;
    peer.apiSecret = secret;
    // The member's secret is either sent to the gate URL or straight to Janus's own API URL.
    const bool opened = peer.open(viaGate ? m_media->url() : janus->apiUrl());
    QCOMPARE(opened, answered);
    // A refusal still connects, and the socket is open but answered with 403.
    if (!answered) {
        QVERIFY(peer.connected());
        QCOMPARE(peer.refusal(), 403);
        return;
    }
    const qint64 handle = peer.attach();
    QVERIFY(handle);
    const QJsonObject body{{"request", "join"},
                           {"ptype", "publisher"},
                           {"room", qint64(kRoom)},
                           {"display", "10001"},
                           {"token", media.value("token")}};
    QCOMPARE(peer.request(handle, body).value("videoroom").toString(), "joined");
}

void MediaServerTest::janusListensOnLoopbackOnly()
{
    // Janus's listening TCP sockets, found through its open files in this namespace's tables.
    const QString proc = QStringLiteral("/proc/%1/").arg(m_media->supervisor()->pid());
    QSet<QString> inodes;
    // A socket descriptor's link target reads "socket:[inode]", and only those inodes are kept.
    for (const QFileInfo &fd : QDir(proc + "fd").entryInfoList(QDir::Files | QDir::System)) {
        const QString target = fd.symLinkTarget().section('/', -1);
        if (target.startsWith("socket:["))
            inodes.insert(target.mid(8).chopped(1));
    }
    QStringList listening;
    // Read under /proc/<pid>, these tables are those of the network namespace Janus runs in.
    for (const QString table : {"net/tcp", "net/tcp6"}) {
        QFile file(proc + table);
        QVERIFY(file.open(QIODevice::ReadOnly));
        for (const QByteArray &line : file.readAll().split('\n')) {
            // After whitespace is collapsed, field 1 is the local address and port in hex, field 3
            // is the state (0A is listening), and field 9 is the socket inode.
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() > 9 && fields.at(3) == "0A" && inodes.contains(QString::fromLatin1(fields.at(9))))
                listening.append(QString::fromLatin1(fields.at(1)));
        }
    }
    QCOMPARE(listening.size(), 1); // its API; no admin API, no other transport
    const quint16 port = quint16(QUrl(m_media->supervisor()->apiUrl()).port());
    QCOMPARE(listening.first(), QStringLiteral("0100007F:%1").arg(port, 4, 16, QLatin1Char('0')).toUpper());
}

void MediaServerTest::externalJanusNeedsItsApiSecret()
{
    // The fixture's relay and Janus are dropped first, so only the Janus started here runs.
    cleanup();
    JanusSupervisor janus(JanusOptions{QStringLiteral("janus"), MediaNamespace::interfaceName()});
    janus.start();
    MediaRooms withoutSecret(kSecret);
    // MediaRooms that lacks the API secret cannot talk to the external Janus, so it never becomes
    // ready.
    withoutSecret.useExternalJanus(janus.apiUrl(), janus.adminKey());
    QVERIFY(!withoutSecret.waitReady(2000));
    MediaRooms withSecret(kSecret);
    withSecret.useExternalJanus(janus.apiUrl(), janus.adminKey(), janus.apiSecret());
    QVERIFY(withSecret.waitReady(5000));
}

void MediaServerTest::gateKeepsEachFeedUnderItsOwnersName_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("display");
    QTest::addColumn<bool>("refused");
    // Names belonging to the host, including its screen feed, are refused. The member's own screen
    // name is allowed.
    QTest::newRow("configure, the host's name") << "configure" << kHost << true;
    QTest::newRow("configure, the host's screen") << "configure" << kHost + ":screen" << true;
    QTest::newRow("publish, the host's name") << "publish" << kHost << true;
    QTest::newRow("configure, own screen name") << "configure"
                                                << "10001:screen" << false;
}

void MediaServerTest::gateKeepsEachFeedUnderItsOwnersName()
{
    QFETCH(QString, request);
    QFETCH(QString, display);
    QFETCH(bool, refused);
    RelayPeer host;
    RelayPeer student;
    joinRelay(host, kHost, "LiveMaster");
    const QJsonObject media = joinRelay(student, "10001", "Guest");
    // These are the same command and role steps as the invited-speaker rows of
    // onlyTheHostAndInvitedSpeakersKeepPublishing, so the student may publish. Any refusal then
    // comes from the display name alone.
    host.command("10001", 2049);
    student.setRole("LiveGuest");
    QVERIFY(QTest::qWaitFor([&] { return roomExists(kRoom); }, 3000));
    JanusPeer peer;
    QCOMPARE(peer.join(media, "10001", media.value("token").toString()).value("videoroom").toString(), "joined");

    QJsonObject jsep;
    if (request == "publish")
        jsep = {{"type", "offer"}, {"sdp", fakePublisherOffer()}};
    // Publish needs an SDP offer, while configure is sent without JSEP.
    const QJsonObject answer = peer.client.request(peer.handle, {{"request", request}, {"display", display}}, jsep);
    QCOMPARE(answer.value("error_code").toInt() == 433, refused);
    // A refused request must leave no participant under the claimed name, while an accepted
    // configure shows the feed under the new name.
    QTRY_COMPARE(participantState(display), refused ? QStringLiteral("absent") : QStringLiteral("joined"));
}

void MediaServerTest::gateLimitsHandlesAndRequestsPerConnection()
{
    // This is a bare WebSocket to the gate, so every answer can be counted, including refusals.
    QWebSocket member;
    QList<QJsonObject> answers;
    QObject::connect(&member, &QWebSocket::textMessageReceived, [&](const QString &text) {
        const QJsonObject answer = QJsonDocument::fromJson(text.toUtf8()).object();
        if (answer.contains("transaction")) // not events such as "detached"
            answers.append(answer);
    });
    QNetworkRequest upgrade{QUrl(m_media->url())};
    // Janus's WebSocket transport expects this subprotocol on the upgrade.
    upgrade.setRawHeader("Sec-WebSocket-Protocol", "janus-protocol");
    member.open(upgrade);
    QVERIFY(QTest::qWaitFor([&] { return member.state() == QAbstractSocket::ConnectedState; }, 5000));
    const auto send = [&](const QJsonObject &message) {
        member.sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    };
    const auto errors = [&] {
        return std::count_if(answers.cbegin(), answers.cend(),
                             [](const QJsonObject &a) { return a.value("janus") == "error"; });
    };
    send({{"janus", "create"}, {"transaction", "s"}});
    QVERIFY(QTest::qWaitFor([&] { return !answers.isEmpty(); }, 5000));
    // The session id is read as a double because it arrives as a JSON number.
    const qint64 session = qint64(answers.takeFirst().value("data").toObject().value("id").toDouble());
    QVERIFY(session);

    // Handles for every feed of a full room, and not one more.
    for (int i = 0; i <= JanusGate::kMaxHandles; ++i)
        send(
            {{"janus", "attach"}, {"plugin", "janus.plugin.videoroom"}, {"session_id", session}, {"transaction", "a"}});
    // Sending kMaxHandles + 1 attaches yields that many answers, and exactly one of them must be
    // the refusal.
    QVERIFY(QTest::qWaitFor([&] { return answers.size() == JanusGate::kMaxHandles + 1; }, 10000));
    QCOMPARE(errors(), 1);
    const auto refusal = std::find_if(answers.cbegin(), answers.cend(),
                                      [](const QJsonObject &a) { return a.value("janus") == "error"; });
    QCOMPARE(refusal->value("error").toObject().value("code").toInt(), 403);
    const auto attached = std::find_if(answers.cbegin(), answers.cend(),
                                       [](const QJsonObject &a) { return a.value("janus") == "success"; });
    const qint64 handle = qint64(attached->value("data").toObject().value("id").toDouble());
    answers.clear();
    // After one detach, a new attach succeeds. That shows the limit counts live handles, not
    // attaches ever made.
    send({{"janus", "detach"}, {"session_id", session}, {"handle_id", handle}, {"transaction", "d"}});
    send({{"janus", "attach"}, {"plugin", "janus.plugin.videoroom"}, {"session_id", session}, {"transaction", "a"}});
    QVERIFY(QTest::qWaitFor([&] { return answers.size() == 2; }, 5000));
    QCOMPARE(errors(), 0);

    // A flood: what goes over the budget is answered by the gate and never reaches Janus.
    answers.clear();
    // The flood is twice the burst, so at least half of it must go over the budget.
    constexpr int kFlood = 2 * int(JanusGate::kBurstRequests);
    for (int i = 0; i < kFlood; ++i)
        send({{"janus", "keepalive"}, {"session_id", session}, {"transaction", "k"}});
    QVERIFY(QTest::qWaitFor([&] { return answers.size() == kFlood; }, 20000));
    // The budget refills while the flood goes on: allow it two seconds of that.
    const int budget = int(JanusGate::kBurstRequests + 2 * JanusGate::kRequestsPerSecond);
    // At most the burst plus two seconds of refill may succeed, so the errors must be at least
    // kFlood minus that.
    QVERIFY2(errors() >= kFlood - budget, qPrintable(QString::number(errors())));
    // Going over the budget is answered with errors, and the connection is not closed.
    QVERIFY(member.state() == QAbstractSocket::ConnectedState);
}

void MediaServerTest::gateLimitsFeedsPerMember()
{
    RelayPeer student;
    const QJsonObject media = joinRelay(student, "10001", "Guest");
    QVERIFY(QTest::qWaitFor([&] { return roomExists(kRoom); }, 3000));
    JanusTestClient first;
    JanusTestClient second;
    QVERIFY(first.open(m_media->url()) && second.open(m_media->url()));
    // Passing an id chooses the publisher id, which lets the test collide on purpose with 12345.
    const auto joinOn = [&](JanusTestClient &client, qint64 handle, const QString &display, qint64 id = 0) {
        QJsonObject body{{"request", "join"},
                         {"ptype", "publisher"},
                         {"room", qint64(kRoom)},
                         {"display", display},
                         {"token", media.value("token")}};
        if (id)
            body.insert("id", id);
        return client.request(handle, body);
    };
    const auto joinAs = [&](JanusTestClient &client, const QString &display, qint64 id = 0) {
        return joinOn(client, client.attach(), display, id);
    };
    // The first feed is joined with publisher id 12345, which makes the following joins with that
    // id fail.
    const qint64 firstFeed = first.attach();
    QCOMPARE(joinOn(first, firstFeed, "10001", 12345).value("videoroom").toString(), "joined");
    // Joins Janus refuses (the publisher id is taken) hold no place.
    for (int i = 0; i < JanusGate::kMaxFeedsPerMember; ++i)
        QCOMPARE(joinAs(second, "10001:screen", 12345).value("error_code").toInt(), 436);
    // The member's feeds, spread over two connections, count together.
    for (int i = 1; i < JanusGate::kMaxFeedsPerMember; ++i) {
        // The display names alternate, with i = 1 on the first connection and the rest on the
        // second. Together with firstFeed, these make kMaxFeedsPerMember feeds in all.
        const QString display = i % 2 ? QStringLiteral("10001:screen") : QStringLiteral("10001");
        QCOMPARE(joinAs(i < 2 ? first : second, display).value("videoroom").toString(), "joined");
    }
    const QJsonObject refused = joinAs(second, "10001");
    // One more feed than the limit is refused, even though it is on the second connection.
    QCOMPARE(refused.value("error_code").toInt(), 433);
    QVERIFY2(refused.value("error").toString().contains("too many feeds"),
             qPrintable(refused.value("error").toString()));

    // A feed that leaves the room gives its place back; so do feeds whose connection ends.
    QCOMPARE(first.request(firstFeed, {{"request", "leave"}}).value("error_code").toInt(), 0);
    // Leaving frees exactly one place, so one join succeeds and the next is refused.
    QCOMPARE(joinAs(second, "10001").value("videoroom").toString(), "joined");
    QCOMPARE(joinAs(second, "10001").value("error_code").toInt(), 433);
    first.close();
    // Closing the first connection frees its remaining feed. The join is retried until the gate
    // has noticed the close.
    QVERIFY(QTest::qWaitFor([&] { return joinAs(second, "10001").value("videoroom") == "joined"; }, 5000));
}

void MediaServerTest::gateKeepsEachMemberToItsOwnSessions_data()
{
    // What a member that learnt another member's session id might try with it.
    QTest::addColumn<QJsonObject>("request");
    QTest::newRow("attach a handle") << QJsonObject{{"janus", "attach"}, {"plugin", "janus.plugin.videoroom"}};
    QTest::newRow("message on its handle")
        << QJsonObject{{"janus", "message"}, {"body", QJsonObject{{"request", "list"}}}};
    QTest::newRow("take the session over") << QJsonObject{{"janus", "claim"}};
    QTest::newRow("end the session") << QJsonObject{{"janus", "destroy"}};
}

void MediaServerTest::gateKeepsEachMemberToItsOwnSessions()
{
    QFETCH(QJsonObject, request);
    JanusTestClient victim;
    QVERIFY(victim.open(m_media->url()));
    const qint64 handle = victim.attach();
    QVERIFY(handle);
    const qint64 session = victim.sessionId();

    JanusTestClient intruder;
    QVERIFY(intruder.open(m_media->url()));
    // Every row carries the victim's handle_id, so requests that act on a handle point at the
    // victim's.
    request.insert("handle_id", handle);
    // The intruder sends on the victim's session id from its own connection to the gate.
    const QJsonObject answer = intruder.call(request, session);
    QCOMPARE(answer.value("janus").toString(), "error");
    QCOMPARE(answer.value("error").toObject().value("code").toInt(), 403);
    // The victim's session still answers it.
    QCOMPARE(victim.request(handle, {{"request", "list"}}).value("videoroom").toString(), "success");
}

void MediaServerTest::joiningJanusNeedsTheMembersToken_data()
{
    QTest::addColumn<QString>("whose");
    QTest::addColumn<QString>("display");
    QTest::addColumn<bool>("direct"); // straight to Janus with its API secret, as if past the gate
    QTest::addColumn<int>("errorCode");
    QTest::newRow("own token") << "own"
                               << "10001" << false << 0;
    QTest::newRow("own token, screen feed") << "own"
                                            << "10001:screen" << false << 0;
    QTest::newRow("no token") << "none"
                              << "10001" << false << 433;
    QTest::newRow("made-up token") << "made-up"
                                   << "10001" << false << 433;
    QTest::newRow("token of another room") << "other room"
                                           << "10001" << false << 433;
    QTest::newRow("token of a member who left") << "left"
                                                << "10001" << false << 433;
    QTest::newRow("own token, the host's name") << "own" << kHost << false << 433;
    QTest::newRow("own token, the host's screen") << "own" << kHost + ":screen" << false << 433;
    // A 32-bit conversion would check the token against the member's own room.
    QTest::newRow("own token, room number 2^32 above its own") << "own, room past 32 bits"
                                                               << "10001" << false << 433;
    QTest::newRow("direct, own token") << "own"
                                       << "10001" << true << 0;
    QTest::newRow("direct, no token") << "none"
                                      << "10001" << true << 433;
    QTest::newRow("direct, token of another room") << "other room"
                                                   << "10001" << true << 433;
    QTest::newRow("direct, token of a member who left") << "left"
                                                        << "10001" << true << 433;
}

void MediaServerTest::joiningJanusNeedsTheMembersToken()
{
    QFETCH(QString, whose);
    QFETCH(QString, display);
    QFETCH(bool, direct);
    QFETCH(int, errorCode);
    RelayPeer student;
    RelayPeer other;
    RelayPeer gone;
    QJsonObject media = joinRelay(student, "10001", "Guest");
    // The other member joins kRoom + 1, which yields a valid token for a different room.
    const QJsonObject otherMedia = joinRelay(other, "10002", "Guest", kRoom + 1);
    const QJsonObject goneMedia = joinRelay(gone, "10003", "Guest");
    // gone leaves straight after joining, so its token belongs to a member who is no longer in the
    // room.
    gone.leave();
    QVERIFY(QTest::qWaitFor([&] { return roomExists(kRoom) && roomExists(kRoom + 1); }, 3000));

    QString token = QString(); // null: no token at all
    // Every row whose label begins with "own" uses the student's own token.
    if (whose.startsWith("own"))
        token = media.value("token").toString();
    if (whose == "own, room past 32 bits")
        media.insert("room", 4294967296.0 + kRoom);
    else if (whose == "made-up")
        token = QStringLiteral("0123456789abcdef");
    else if (whose == "other room")
        token = otherMedia.value("token").toString();
    else if (whose == "left")
        token = goneMedia.value("token").toString();
    JanusPeer peer;
    if (direct)
        goAroundTheGate(media, peer);
    const QJsonObject joined = peer.join(media, display, token);
    // On success the answer has no error_code, which toInt() reads as 0.
    QCOMPARE(joined.value("error_code").toInt(), errorCode);
    if (!errorCode)
        QCOMPARE(joined.value("videoroom").toString(), QStringLiteral("joined"));
}

// The check goes straight to Janus with its API secret. "no janus" means Janus could not be
// reached, and a set publisher flag means the feed is publishing.
QString MediaServerTest::participantState(const QString &display)
{
    JanusTestClient probe;
    probe.apiSecret = m_media->supervisor()->apiSecret();
    if (!probe.open(m_media->supervisor()->apiUrl()))
        return QStringLiteral("no janus");
    const QJsonObject list = probe.request(probe.attach(), {{"request", "listparticipants"}, {"room", qint64(kRoom)}});
    for (const QJsonValue &value : list.value("participants").toArray()) {
        const QJsonObject participant = value.toObject();
        if (participant.value("display").toString() == display)
            return participant.value("publisher").toBool() ? QStringLiteral("publishing") : QStringLiteral("joined");
    }
    return QStringLiteral("absent");
}

void MediaServerTest::onlyTheHostAndInvitedSpeakersKeepPublishing_data()
{
    QTest::addColumn<QString>("userId");
    QTest::addColumn<QString>("role");
    QTest::addColumn<bool>("invited");
    QTest::addColumn<bool>("direct");        // straight to Janus with its API secret, as if past the gate
    QTest::addColumn<QString>("afterwards"); // once publishing: "", "off", "steps down", "leaves"
    QTest::addColumn<QString>("outcome");    // "kept", "refused" (by the gate), "removed" (from Janus)

    const QString student = QStringLiteral("10001");
    QTest::newRow("host") << kHost << "LiveMaster" << false << false << ""
                          << "kept";
    QTest::newRow("listener") << student << "Guest" << false << false << ""
                              << "refused";
    QTest::newRow("listener, direct") << student << "Guest" << false << true << ""
                                      << "removed";
    QTest::newRow("speaking role without an invitation") << student << "LiveGuest" << false << false << ""
                                                         << "refused";
    QTest::newRow("speaking role without an invitation, direct") << student << "LiveGuest" << false << true << ""
                                                                 << "removed";
    QTest::newRow("invited but still listening") << student << "Guest" << true << false << ""
                                                 << "refused";
    QTest::newRow("invited but still listening, direct") << student << "Guest" << true << true << ""
                                                         << "removed";
    QTest::newRow("invited speaker") << student << "LiveGuest" << true << false << ""
                                     << "kept";
    QTest::newRow("invited speaker taken off") << student << "LiveGuest" << true << false << "off"
                                               << "removed";
    QTest::newRow("invited speaker steps down") << student << "LiveGuest" << true << false << "steps down"
                                                << "removed";
    QTest::newRow("invited speaker leaves the relay room") << student << "LiveGuest" << true << false << "leaves"
                                                           << "removed";
}

void MediaServerTest::onlyTheHostAndInvitedSpeakersKeepPublishing()
{
    QFETCH(QString, userId);
    QFETCH(QString, role);
    QFETCH(bool, invited);
    QFETCH(bool, direct);
    QFETCH(QString, afterwards);
    QFETCH(QString, outcome);

    RelayPeer host;
    RelayPeer student;
    QJsonObject media = joinRelay(host, kHost, "LiveMaster");
    if (userId != kHost) {
        media = joinRelay(student, userId, "Guest");
        // This is the same command code as in gateKeepsEachFeedUnderItsOwnersName, sent only for
        // the invited rows.
        if (invited)
            host.command(userId, 2049);
        if (role != "Guest")
            student.setRole(role);
    }
    QVERIFY(QTest::qWaitFor([&] { return roomExists(kRoom); }, 3000));
    JanusPeer peer;
    if (direct)
        goAroundTheGate(media, peer);
    QCOMPARE(peer.join(media, userId, media.value("token").toString()).value("videoroom").toString(), "joined");
    WebrtcTestPublisher publisher;
    QString error;
    // This is a real WebRTC publish on the joined handle. Refused rows fail with the gate's "may
    // not publish" text.
    const bool published = publisher.publish(peer.client, peer.handle, &error);
    if (outcome == "refused") {
        QVERIFY(!published);
        QVERIFY2(error.contains("may not publish"), qPrintable(error));
        QCOMPARE(participantState(userId), QStringLiteral("joined"));
        return;
    }
    QVERIFY2(published, qPrintable(error));
    // Direct rows are not stopped at the gate, so the server itself must remove the publishing
    // feed from Janus.
    if (outcome == "removed" && afterwards.isEmpty()) {
        QVERIFY(QTest::qWaitFor([&] { return participantState(userId) == "absent"; }, 10000));
        return;
    }
    QVERIFY(QTest::qWaitFor([&] { return participantState(userId) == "publishing"; }, 10000));
    // Several rounds of the server's checks later it is still there.
    QTest::qWait(3 * MediaRooms::kWatchMs);
    QCOMPARE(participantState(userId), QStringLiteral("publishing"));
    // Each of these steps must end with the feed removed from Janus within 5 s.
    if (afterwards == "off")
        host.command(userId, 2050);
    else if (afterwards == "steps down")
        student.setRole("Guest");
    else if (afterwards == "leaves")
        student.leave();
    if (outcome == "removed")
        QVERIFY(QTest::qWaitFor([&] { return participantState(userId) == "absent"; }, 5000));
}

void MediaServerTest::externalJanusRoomsOfAnEarlierRunAreTakenBack()
{
    cleanup();
    JanusSupervisor janus(JanusOptions{QStringLiteral("janus"), MediaNamespace::interfaceName()});
    janus.start();
    QJsonObject media;
    {
        // A server that ends without its members leaving leaves the room behind on Janus.
        MediaRooms earlier(kSecret);
        earlier.useExternalJanus(janus.apiUrl(), janus.adminKey(), janus.apiSecret());
        QVERIFY(earlier.waitReady(5000));
        // The join goes straight into MediaRooms without the relay. The wait lets the room reach
        // Janus before the earlier run is destroyed.
        media = earlier.memberJoined(kRoom, "10001", "Guest");
        QTest::qWait(300);
    }
    MediaRooms later(kSecret);
    later.useExternalJanus(janus.apiUrl(), janus.adminKey(), janus.apiSecret());
    QVERIFY(later.waitReady(5000));
    const QJsonObject fresh = later.memberJoined(kRoom, "10002", "Guest");
    QCOMPARE(fresh.value("url").toString(), later.url());
    // The later run recreates the room, so it shows among its live rooms.
    QVERIFY(QTest::qWaitFor([&] { return later.liveRooms().contains(kRoom); }, 5000));

    JanusPeer current;
    QCOMPARE(current.join(fresh, "10002", fresh.value("token").toString()).value("videoroom").toString(), "joined");
    // The earlier run's token no longer opens the room, not even straight on Janus.
    media.insert("url", janus.apiUrl());
    JanusPeer stale;
    stale.client.apiSecret = janus.apiSecret();
    QCOMPARE(stale.join(media, "10001", media.value("token").toString()).value("error_code").toInt(), 433);
}

void MediaServerTest::serverNamesItsMediaServerAndTakesJanusAlong()
{
    ClassroomServer server;
    QVERIFY(server.start({"--demo", "--janus-interface", MediaNamespace::interfaceName()}));
    const QString line = server.server.waitForLine("classroom-server listening:");
    // The startup line must name a loopback media URL and end with "ready".
    QVERIFY2(QRegularExpression(" media janus ws://127\\.0\\.0\\.1:\\d+/ ready$").match(line).hasMatch(),
             qPrintable(line));
    // The ninth space-separated field of the line is the media URL.
    const QString url = line.section(' ', 8, 8);
    JanusTestClient client;
    QVERIFY(client.open(url));

    // Killed outright, the server still takes its Janus with it.
    server.server.proc.kill();
    QVERIFY(server.server.proc.waitForFinished(5000));
    // A new client tries for 500 ms at a time until no connection succeeds at that URL.
    QVERIFY(QTest::qWaitFor([&] { return !JanusTestClient().open(url, 500); }, 5000));
}

void MediaServerTest::withoutJanusTheServerStillServes()
{
    ClassroomServer server;
    // A Janus binary that does not exist makes media unavailable, while the server still starts.
    QVERIFY(server.start({"--demo", "--janus", "/nonexistent/janus"}));
    const QString line = server.server.waitForLine("classroom-server listening:");
    QVERIFY2(line.contains(" media janus unavailable ("), qPrintable(line));

    RelayPeer stranger;
    // Any reply with a code shows the relay still answers without media.
    QVERIFY(stranger.connectTo(quint16(QUrl(server.relayUrl).port())));
    QVERIFY(stranger.call({{"op", "ping"}}).contains("code"));

    // Members enter rooms as before, without a media object.
    cleanup();
    LiveRelay relay(kSecret, anyLive);
    QVERIFY(relay.listen(QHostAddress::LocalHost, 0));
    MediaRooms media(kSecret);
    // The options are the binary path and an empty ICE interface.
    media.runOwnJanus({QStringLiteral("/nonexistent/janus"), QString()});
    relay.setMediaHooks(&media);
    QVERIFY(!media.waitReady(1000));
    RelayPeer student;
    QVERIFY(student.signIn(relay.port(), "10001"));
    const QJsonObject reply = student.join(kRoom, "Guest");
    QCOMPARE(reply.value("code").toInt(-1), 0);
    // With Janus not ready, the join succeeds but its reply has no media field.
    QVERIFY(!reply.contains("media"));
    relay.setMediaHooks(nullptr);
}

QTEST_GUILESS_MAIN(MediaServerTest)
#include "tst_media_server.moc"
