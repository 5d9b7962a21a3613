// The SDK against the real relay on a free loopback port. A second user runs in a helper
// process (livesdk-peer), because the SDK is one per process.
#include "LiveRelay.h"
#include "SdkRecorder.h"
#include "TcpProxy.h"
#include "UserSig.h"
#include "ilive.h"
#include "ilive_testing.h"

#include <QDateTime>

#include <QProcess>
#include <QTcpServer>
#include <QtTest>
#include <algorithm>

#include <memory>

#include <signal.h>

namespace
{

constexpr int kWaitMs = 10000;
// The relay created in init() checks signatures against this secret, so every signature from
// sign() passes unless another secret is passed in.
const QByteArray kSecret = "relay-test-secret";

// The signature expires validForSecs from now. A negative value gives one that has already
// expired, as in the "expired" row.
QString sign(const QString &userId, qint64 validForSecs = 3600, const QByteArray &secret = kSecret)
{
    return usersig::make(secret, userId, QDateTime::currentSecsSinceEpoch() + validForSecs);
}

// Every room these tests use holds a live on air, hosted by t1, that everyone may enter. Who may
// enter which live is tested against the real classroom server (tests/classroom-server).
std::optional<LiveRelay::LiveFacts> openLive(quint32 room, const QString &)
{
    // Rooms above 1000 have no live, so the relay finds nothing to enter there.
    if (room > 1000)
        return std::nullopt;
    return LiveRelay::LiveFacts{QStringLiteral("t1"), QStringLiteral("i"), true};
}

// Builds the custom-message payload, for example micCommand(2049) gives
// {"actionParam":"","userAction":2049}. Tests match it against what arrives after the peer's "cmd
// s1 2049".
QByteArray micCommand(int code)
{
    return "{\"actionParam\":\"\",\"userAction\":" + QByteArray::number(code) + '}';
}

// The other user: a livesdk-peer process driven line by line.
class Peer
{
public:
    // The peer inherits this process's environment except the server URL, which points straight at
    // the relay port passed in. Its stderr is forwarded to the test log, and its stdout is kept
    // for read(). Because the environment is copied here, variables set later with qputenv do not
    // reach the peer.
    explicit Peer(quint16 relayPort)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ILIVE_SERVER_URL"), QStringLiteral("ws://127.0.0.1:%1/").arg(relayPort));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(LIVE_PEER_PATH), QStringList());
    }
    // Asks the peer to exit, kills it if it has not finished within 5 s, then waits again so the
    // process is reaped before m_process is destroyed.
    ~Peer()
    {
        m_process.write("exit\n");
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
    // The peer reads one command per line.
    void send(const QByteArray &line) { m_process.write(line + '\n'); }
    qint64 pid() const { return m_process.processId(); }
    // True once a line equal to `line` (or starting with it, for a prefix ending in a space) came.
    bool saw(const QByteArray &line)
    {
        read();
        for (const QByteArray &l : m_lines)
            if (l == line || (line.endsWith(' ') && l.startsWith(line)))
                return true;
        return false;
    }
    // Matches whole lines only, with no prefix rule, unlike saw(). It counts every line the peer
    // has printed so far, so times = 2 waits for a second occurrence, as with "join 0" after a
    // rejoin. Returns false after kWaitMs.
    bool waitFor(const QByteArray &line, int times = 1)
    {
        return QTest::qWaitFor([&] { return count(line) >= times; }, kWaitMs);
    }
    int count(const QByteArray &line)
    {
        read();
        // Exact equality only; a prefix ending in a space is not expanded here.
        return int(std::count(m_lines.cbegin(), m_lines.cend(), line));
    }
    int indexOf(const QByteArray &line)
    {
        // Uses the same matching rule as saw(), but returns the position of the first matching
        // line, or -1.
        read();
        for (int i = 0; i < m_lines.size(); ++i)
            if (m_lines[i] == line || (line.endsWith(' ') && m_lines[i].startsWith(line)))
                return i;
        return -1;
    }
    // Signs in as userId and joins room with role, waiting for each step.
    bool enter(const QString &userId, quint32 room, const char *role)
    {
        // Waiting for "login 0" before joining makes a failed sign-in return false without
        // attempting the join.
        send("login " + userId.toUtf8() + ' ' + sign(userId).toUtf8());
        if (!waitFor("login 0"))
            return false;
        send("join " + QByteArray::number(room) + ' ' + role);
        // The peer answers "join 0" on success; anything else makes enter() time out and return
        // false.
        return waitFor("join 0");
    }

private:
    void read()
    {
        // Adds whatever stdout has arrived and splits it into complete lines. A trailing partial
        // line stays in m_buffer until its newline comes. m_lines is never cleared, so every
        // lookup sees all output since the peer started.
        m_buffer.append(m_process.readAllStandardOutput());
        int end;
        while ((end = m_buffer.indexOf('\n')) >= 0) {
            m_lines.append(m_buffer.left(end));
            m_buffer.remove(0, end + 1);
        }
    }
    QProcess m_process;
    QByteArray m_buffer;
    QList<QByteArray> m_lines;
};

int countOf(const QByteArray &kind, int code, const QByteArray &text)
{
    // Counts recorded events equal in kind, code and text. Tests use it where they need how many
    // events there were, not just whether one exists, such as t1's enter being reported twice.
    int n = 0;
    for (const SdkEvent &e : SdkRecorder::events())
        n += e.kind == kind && e.code == code && e.text == text ? 1 : 0;
    return n;
}

} // namespace

// Runs the process's single SDK against a real relay that init() recreates for each test, with a
// Peer process as the other user where one is needed. Tests check outcomes through the events
// SdkRecorder gathers and the lines the peer prints. cleanup() returns the SDK to signed out and
// outside any room, and destroys the relay.
class LiveSdkRelayTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void login_data();
    void login();
    void loginWithoutRelayFails();
    void secondLoginTakesFirstOffline();
    void joinReportsRoomStateAndLaterChanges();
    void messagesCarryTheTrueSender();
    void messageFailures_data();
    void messageFailures();
    void onlySpeakingRolesPublishCamera();
    void screenShareIsTheHosts();
    void heartbeatReportsRoundTrip();
    void relayRestartedMidLessonRejoinsAsListener();
    void blipThroughAProxyKeepsThePlace();
    void relayGoneForTheWholeWindowFiresDisconnect();
    void enteringAgainAfterGivingUpSignsInAgain();
    void leavingWhileReconnectingKeepsTheSignIn();
    void keptPlaceEndsAfterTheGrace();

private:
    bool signIn(const QString &userId);
    bool joinRoom(quint32 room, const char *role);

    // Tests destroy and recreate the relay on the same port to imitate a relay that goes away and
    // comes back.
    std::unique_ptr<LiveRelay> m_relay;
    // Set once, because the SDK is one per process and is reused by every test.
    ilive::iLive *m_live = nullptr;
};

void LiveSdkRelayTest::initTestCase()
{
    m_live = ilive::GetILive();
    QCOMPARE(m_live->init(1, 1, true), 0);
}

void LiveSdkRelayTest::init()
{
    // Port 0 lets the system pick a free port, which is then written into ILIVE_SERVER_URL so the
    // SDK's next connection goes to this relay.
    m_relay = std::make_unique<LiveRelay>(kSecret, openLive);
    QVERIFY(m_relay->listen(QHostAddress::LocalHost, 0));
    qputenv("ILIVE_SERVER_URL", QStringLiteral("ws://127.0.0.1:%1/").arg(m_relay->port()).toUtf8());
    SdkRecorder::install();
    m_live->setVideoColorFormat(ilive::COLOR_FORMAT_RGB32);
}

void LiveSdkRelayTest::cleanup()
{
    // Every callback of the test came on an SDK thread, never on the calling one.
    QVERIFY(!SdkRecorder::anyOnCallerThread());
    // Closes any devices and leaves the room without callbacks, so the next test starts outside
    // any room.
    m_live->closeCamera();
    m_live->closeScreenShare();
    m_live->quitRoom(nullptr, nullptr, nullptr);
    // A test may have signed out itself: wait for this sign-out's own answer.
    const int logouts = SdkRecorder::count("logout");
    m_live->logout(SdkRecorder::onSuccess, SdkRecorder::onError, tag("logout"));
    // Counting relative to the earlier total avoids matching a logout answer that the test itself
    // already recorded.
    QTRY_VERIFY_WITH_TIMEOUT(SdkRecorder::count("logout") == logouts + 1, kWaitMs);
    // The relay is destroyed only after the sign-out was answered.
    m_relay.reset();
    // Tests that shorten the reconnect window set this variable; clearing it keeps the shorter
    // window from carrying into later tests.
    qunsetenv("ILIVE_RECONNECT_SECONDS");
}

bool LiveSdkRelayTest::signIn(const QString &userId)
{
    m_live->login(userId.toUtf8().constData(), sign(userId).toUtf8().constData(), SdkRecorder::onSuccess,
                  SdkRecorder::onError, tag("login"));
    // True only once a login success (code 0) is recorded. A failure code makes this wait the full
    // kWaitMs and return false.
    return QTest::qWaitFor([] { return SdkRecorder::has("login", 0); }, kWaitMs);
}

bool LiveSdkRelayTest::joinRoom(quint32 room, const char *role)
{
    m_live->joinRoom(SdkRecorder::roomOption(room, role), SdkRecorder::onSuccess, SdkRecorder::onError, tag("join"));
    // Like signIn(): only a recorded join with code 0 counts as success.
    return QTest::qWaitFor([] { return SdkRecorder::has("join", 0); }, kWaitMs);
}

void LiveSdkRelayTest::login_data()
{
    QTest::addColumn<QString>("sig");
    QTest::addColumn<int>("code");
    QTest::newRow("valid") << sign("s1") << 0;
    // Every row except "valid" must be refused with ERR_BAD_SIGNATURE.
    QTest::newRow("signed with another secret") << sign("s1", 3600, "other-secret") << int(ilive::ERR_BAD_SIGNATURE);
    QTest::newRow("expired") << sign("s1", -60) << int(ilive::ERR_BAD_SIGNATURE);
    // A valid signature, but made for s2 and presented by s1.
    QTest::newRow("issued to another user") << sign("s2") << int(ilive::ERR_BAD_SIGNATURE);
    QTest::newRow("garbage") << QStringLiteral("not-a-signature") << int(ilive::ERR_BAD_SIGNATURE);
}

void LiveSdkRelayTest::login()
{
    QFETCH(QString, sig);
    QFETCH(int, code);
    m_live->login("s1", sig.toUtf8().constData(), SdkRecorder::onSuccess, SdkRecorder::onError, tag("login"));
    QTRY_VERIFY_WITH_TIMEOUT(SdkRecorder::count("login") == 1, kWaitMs);
    // The single recorded login event is the outcome of this row's attempt.
    const SdkEvent outcome = SdkRecorder::events().front();
    QCOMPARE(outcome.code, code);
    if (code)
        QVERIFY2(!outcome.text.isEmpty(), "a failure carries a description");
}

void LiveSdkRelayTest::loginWithoutRelayFails()
{
    // Listening on port 0 and then closing leaves a free port with nothing behind it.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    // Replaces the relay URL set in init(), so this login goes to the closed port and fails with
    // ERR_NETWORK.
    qputenv("ILIVE_SERVER_URL", QStringLiteral("ws://127.0.0.1:%1/").arg(port).toUtf8());
    m_live->login("s1", sign("s1").toUtf8().constData(), SdkRecorder::onSuccess, SdkRecorder::onError, tag("login"));
    QTRY_VERIFY_WITH_TIMEOUT(SdkRecorder::has("login", ilive::ERR_NETWORK), kWaitMs);
}

void LiveSdkRelayTest::secondLoginTakesFirstOffline()
{
    QVERIFY(signIn("s1"));
    QVERIFY(joinRoom(7, "Guest"));
    Peer peer(m_relay->port());
    // The same user signs in from a second process while the first is still in room 7.
    peer.send("login s1 " + sign("s1").toUtf8());
    QVERIFY(peer.waitFor("login 0"));
    QTRY_VERIFY_WITH_TIMEOUT(SdkRecorder::has("offline", 0), kWaitMs);
    // Taken offline is not a network failure: no disconnect notice on top.
    QVERIFY(!SdkRecorder::count("disconnect"));
    m_live->sendGroupMessage(SdkRecorder::textMessage("late"), SdkRecorder::onSuccess, SdkRecorder::onError,
                             tag("send"));
    // Once taken offline, sending fails with ERR_NOT_LOGGED_IN rather than a network error.
    QTRY_VERIFY_WITH_TIMEOUT(SdkRecorder::has("send", ilive::ERR_NOT_LOGGED_IN), kWaitMs);
}

void LiveSdkRelayTest::joinReportsRoomStateAndLaterChanges()
{
    // The teacher turns on camera and screen before s1 arrives, so s1's join must report state
    // that already existed.
    Peer teacher(m_relay->port());
    QVERIFY(teacher.enter("t1", 100, "LiveMaster"));
    teacher.send("camera on");
    teacher.send("screen on");
    QVERIFY(teacher.waitFor("device 1 0"));
    QVERIFY(teacher.waitFor("device 9 0"));

    QVERIFY(signIn("s1"));
    QVERIFY(joinRoom(100, "Guest"));
    // The join reports t1's camera, screen and presence as member events.
    QTRY_VERIFY_WITH_TIMEOUT(SdkRecorder::has("member", ilive::EVENT_CAMERA_VIDEO_ON, "t1"), kWaitMs);
    QTRY_VERIFY(SdkRecorder::has("member", ilive::EVENT_SCREEN_VIDEO_ON, "t1"));
    QVERIFY(SdkRecorder::has("member", ilive::EVENT_ENDPOINT_ENTER, "t1"));
    QVERIFY(teacher.waitFor("member 1 s1"));

    teacher.send("camera off");
    QTRY_VERIFY_WITH_TIMEOUT(SdkRecorder::has("member", ilive::EVENT_CAMERA_VIDEO_OFF, "t1"), kWaitMs);
    teacher.send("camera on");
    // Five member events: the three reported at join, camera off, then camera on. The last
    // recorded event must therefore be camera on.
    QTRY_VERIFY_WITH_TIMEOUT(SdkRecorder::count("member") == 5, kWaitMs);
    QCOMPARE(SdkRecorder::events().back().code, int(ilive::EVENT_CAMERA_VIDEO_ON));
    teacher.send("quit");
    // When the teacher quits, s1 gets its exit and its screen being switched off.
    QTRY_VERIFY_WITH_TIMEOUT(SdkRecorder::has("member", ilive::EVENT_ENDPOINT_EXIT, "t1"), kWaitMs);
    QVERIFY(SdkRecorder::has("member", ilive::EVENT_SCREEN_VIDEO_OFF, "t1"));

    teacher.send("join 100 LiveMaster");
    // The second "join 0" is the teacher's rejoin. Then s1 quits, and the teacher must see s1
    // leave.
    QVERIFY(teacher.waitFor("join 0", 2));
    m_live->quitRoom(SdkRecorder::onSuccess, SdkRecorder::onError, tag("quit"));
    QTRY_VERIFY_WITH_TIMEOUT(SdkRecorder::has("quit", 0), kWaitMs);
    QVERIFY(teacher.waitFor("member 2 s1"));
}

void LiveSdkRelayTest::messagesCarryTheTrueSender()
{
    Peer teacher(m_relay->port());
    QVERIFY(teacher.enter("t1", 100, "LiveMaster"));
    QVERIFY(signIn("s1"));
    QVERIFY(joinRoom(100, "Guest"));

    // A forged sender is replaced by the relay; elements keep their order and bytes.
    ilive::Message msg;
    // The sender is set to t1 while this SDK is signed in as s1; the teacher must see s1.
    msg.sender = "t1";
    msg.elems.push_back(new ilive::MessageTextElem("你好 老师"));
    msg.elems.push_back(new ilive::MessageCustomElem("{\"userAction\":2051}", "LiveNotification"));
    m_live->sendGroupMessage(msg, SdkRecorder::onSuccess, SdkRecorder::onError, tag("send"));
    QVERIFY(teacher.waitFor("msg s1 你好 老师"));
    QVERIFY(teacher.waitFor("custom s1 {\"userAction\":2051} LiveNotification"));
    // QTRY_VERIFY uses its default timeout; the teacher already received the message, so the
    // answer is expected soon.
    QTRY_VERIFY(SdkRecorder::has("send", 0));

    m_live->sendC2CMessage("t1", SdkRecorder::textMessage("only for you"), SdkRecorder::onSuccess, SdkRecorder::onError,
                           tag("c2c"));
    QVERIFY(teacher.waitFor("msg s1 only for you"));
    QTRY_VERIFY(SdkRecorder::has("c2c", 0));

    teacher.send("say hello all");
    teacher.send("tell s1 hello you");
    // The recorder stores a received text message as "sender|text".
    QTRY_VERIFY_WITH_TIMEOUT(SdkRecorder::has("msg", 0, "t1|hello all"), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(SdkRecorder::has("msg", 0, "t1|hello you"), kWaitMs);
    // The sender does not get its own group message back.
    QVERIFY(!teacher.saw("msg t1 hello all"));
}

void LiveSdkRelayTest::messageFailures_data()
{
    QTest::addColumn<QByteArray>("receiver");
    QTest::addColumn<bool>("joined");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("code");
    // An empty receiver sends to the group, otherwise to that user. "joined" decides whether to
    // enter room 5 first, and size is the length of the text.
    QTest::newRow("group outside a room") << QByteArray() << false << 1 << int(ilive::ERR_NOT_IN_ROOM);
    QTest::newRow("to a user not signed in") << QByteArray("nobody") << true << 1 << int(ilive::ERR_USER_OFFLINE);
    // 2 MiB of 'x' goes over the megabyte limit.
    QTest::newRow("larger than a megabyte") << QByteArray() << true << 2 * 1024 * 1024 << int(ilive::ERR_INVALID_PARAM);
}

void LiveSdkRelayTest::messageFailures()
{
    QFETCH(QByteArray, receiver);
    QFETCH(bool, joined);
    QFETCH(int, size);
    QFETCH(int, code);
    QVERIFY(signIn("s1"));
    if (joined)
        QVERIFY(joinRoom(5, "Guest"));
    const QByteArray text(size, 'x');
    const ilive::Message msg = SdkRecorder::textMessage(text.constData());
    if (receiver.isEmpty())
        m_live->sendGroupMessage(msg, SdkRecorder::onSuccess, SdkRecorder::onError, tag("send"));
    else
        m_live->sendC2CMessage(receiver.constData(), msg, SdkRecorder::onSuccess, SdkRecorder::onError, tag("send"));
    QTRY_VERIFY_WITH_TIMEOUT(SdkRecorder::has("send", code), kWaitMs);
    // A refused message leaves the connection usable.
    if (!joined)
        QVERIFY(joinRoom(5, "Guest"));
    // A message to oneself, sent without callbacks; receiving it shows the connection still
    // carries messages after the refusal.
    m_live->sendC2CMessage("s1", SdkRecorder::textMessage("still here"), nullptr, nullptr, nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(SdkRecorder::has("msg", 0, "s1|still here"), kWaitMs);
}

void LiveSdkRelayTest::onlySpeakingRolesPublishCamera()
{
    Peer teacher(m_relay->port());
    QVERIFY(teacher.enter("t1", 100, "LiveMaster"));
    QVERIFY(signIn("s1"));
    QVERIFY(joinRoom(100, "Guest"));

    ilive::DeviceList cameras;
    QCOMPARE(m_live->getCameraList(cameras), 0);
    // Opened as Guest, a role that may not publish.
    m_live->openCamera(cameras[0].id.c_str());
    // Events and messages share one ordered connection: an event sent before the marker would
    // reach the teacher before it.
    QTRY_VERIFY_WITH_TIMEOUT(SdkRecorder::framesDelivered("local") >= 5, kWaitMs);
    m_live->sendGroupMessage(SdkRecorder::textMessage("marker"), nullptr, nullptr, nullptr);
    QVERIFY(teacher.waitFor("msg s1 marker"));
    // The marker arrived and no camera event came before it, so nothing was published while s1 was
    // a listener.
    QVERIFY(!teacher.saw("member 3 s1"));

    // Speaking needs the host's invitation, which the relay learns as it passes through.
    m_live->changeRole("LiveGuest", SdkRecorder::onSuccess, SdkRecorder::onError, tag("uninvited"));
    // The student client shows this description in its box as it is.
    QTRY_VERIFY_WITH_TIMEOUT(SdkRecorder::has("uninvited", ilive::ERR_ROLE_FORBIDDEN, "老师没有邀请你上麦"), kWaitMs);
    // Watches what the relay learns from the traffic passing through it.
    QSignalSpy rights(m_relay.get(), &LiveRelay::speakerRightsChanged);
    // After this command the relay reports that s1 may speak in room 100. After 2050 below, it
    // reports the opposite.
    teacher.send("cmd s1 2049");
    // A custom message is recorded as "sender|payload/type".
    QTRY_VERIFY_WITH_TIMEOUT(SdkRecorder::has("msg", 0, "t1|" + micCommand(2049) + "/LiveNotification"), kWaitMs);
    QCOMPARE(rights.count(), 1);
    QCOMPARE(rights.at(0), (QVariantList{100u, QStringLiteral("s1"), true}));
    m_live->changeRole("LiveGuest", SdkRecorder::onSuccess, SdkRecorder::onError, tag("role"));
    QTRY_VERIFY_WITH_TIMEOUT(SdkRecorder::has("role", 0), kWaitMs);
    // With the role granted, the camera opened earlier is now published to the teacher.
    QVERIFY(teacher.waitFor("member 3 s1"));
    // Everyone in the room, the publisher too, hears of the camera and of the new role.
    QTRY_VERIFY_WITH_TIMEOUT(SdkRecorder::has("member", ilive::EVENT_CAMERA_VIDEO_ON, "s1"), kWaitMs);
    QVERIFY(SdkRecorder::has("role-changed", 0, "s1 LiveGuest"));

    // Taken off by the host, the student listens again, whatever its own client does.
    teacher.send("cmd s1 2050");
    QVERIFY(teacher.waitFor("member 4 s1"));
    QTRY_VERIFY_WITH_TIMEOUT(SdkRecorder::has("role-changed", 0, "s1 Guest"), kWaitMs);
    // The SDK listens from the relay's word on, before its client asks for anything.
    QCOMPARE(QByteArray(ilive::testing::currentRole().c_str()), QByteArray("Guest"));
    QCOMPARE(rights.count(), 2);
    QCOMPARE(rights.at(1), (QVariantList{100u, QStringLiteral("s1"), false}));
    // The right was withdrawn, so LiveGuest is refused again while Guest is allowed.
    m_live->changeRole("LiveGuest", SdkRecorder::onSuccess, SdkRecorder::onError, tag("again"));
    QTRY_VERIFY_WITH_TIMEOUT(SdkRecorder::has("again", ilive::ERR_ROLE_FORBIDDEN), kWaitMs);
    m_live->changeRole("Guest", SdkRecorder::onSuccess, SdkRecorder::onError, tag("back"));
    QTRY_VERIFY_WITH_TIMEOUT(SdkRecorder::has("back", 0), kWaitMs);

    m_live->changeRole("Boss", SdkRecorder::onSuccess, SdkRecorder::onError, tag("bad"));
    // An unknown role name is refused as an invalid parameter.
    QTRY_VERIFY_WITH_TIMEOUT(SdkRecorder::has("bad", ilive::ERR_INVALID_PARAM), kWaitMs);
}

void LiveSdkRelayTest::screenShareIsTheHosts()
{
    Peer student(m_relay->port());
    QVERIFY(student.enter("s2", 100, "Guest"));
    student.send("screen on");
    // s2 is a plain Guest at this point and is refused.
    QVERIFY(student.waitFor("device 9 " + QByteArray::number(ilive::ERR_ROLE_FORBIDDEN)));
    QVERIFY(signIn("t1"));
    QVERIFY(joinRoom(100, "LiveMaster"));
    // Even invited to speak, a student does not take the screen.
    m_live->sendC2CMessage("s2", SdkRecorder::customMessage(micCommand(2049).constData()), nullptr, nullptr, nullptr);
    QVERIFY(student.waitFor("custom t1 " + micCommand(2049) + " LiveNotification"));
    student.send("role LiveGuest");
    QVERIFY(student.waitFor("role 0"));
    student.send("screen on");
    // Waits for a second refusal: taking LiveGuest does not let a student share the screen.
    QVERIFY(student.waitFor("device 9 " + QByteArray::number(ilive::ERR_ROLE_FORBIDDEN), 2));

    m_live->openScreenShare();
    // The recorder keeps the result code of the open operation as the event text, "0" for success.
    QTRY_VERIFY_WITH_TIMEOUT(SdkRecorder::has("device", ilive::OPERATION_OPEN_SCREEN_SHARE, "0"), kWaitMs);
    QVERIFY(m_live->isScreenShareOpen());
    QVERIFY(student.waitFor("member 7 t1"));
}

void LiveSdkRelayTest::heartbeatReportsRoundTrip()
{
    QVERIFY(signIn("s1"));
    ilive::RoomOption option = SdkRecorder::roomOption(3, "Guest");
    // A 50 ms heartbeat should yield at least three quality reports well within kWaitMs.
    option.heartbeatMs = 50;
    m_live->joinRoom(option, SdkRecorder::onSuccess, SdkRecorder::onError, tag("join"));
    QTRY_VERIFY_WITH_TIMEOUT(SdkRecorder::count("quality") >= 3, kWaitMs);
}

void LiveSdkRelayTest::relayRestartedMidLessonRejoinsAsListener()
{
    const quint16 port = m_relay->port();
    Peer teacher(port);
    QVERIFY(teacher.enter("t1", 20, "LiveMaster"));
    teacher.send("camera on");
    QVERIFY(signIn("s1"));
    QVERIFY(joinRoom(20, "Guest"));
    teacher.send("cmd s1 2049");
    QTRY_VERIFY_WITH_TIMEOUT(SdkRecorder::count("msg") == 1, kWaitMs);
    m_live->changeRole("LiveGuest", SdkRecorder::onSuccess, SdkRecorder::onError, tag("role"));
    QTRY_VERIFY_WITH_TIMEOUT(SdkRecorder::has("role", 0), kWaitMs);

    // Destroying the relay cuts both connections. The teacher's peer notices the loss too.
    m_relay.reset();
    QTRY_VERIFY_WITH_TIMEOUT(SdkRecorder::has("member", ilive::EVENT_RECONNECTING, "s1"), kWaitMs);
    QVERIFY(teacher.waitFor("member 100 t1"));
    m_relay = std::make_unique<LiveRelay>(kSecret, openLive);
    // Listening again on the same port lets the URL that the SDK keeps reach the new relay.
    QVERIFY(m_relay->listen(QHostAddress::LocalHost, port));

    // 20 s allows for the pauses between reconnect attempts.
    QTRY_VERIFY_WITH_TIMEOUT(SdkRecorder::has("member", ilive::EVENT_RECONNECTED, "s1"), 20000);
    QVERIFY(teacher.waitFor("member 101 t1"));
    // Cleared so that the checks below see only what happens after the reconnect.
    SdkRecorder::clear();
    // Back as a listener: the student may not speak until invited again.
    m_live->openScreenShare();
    // Screen share is refused, although s1 held LiveGuest before the restart.
    QTRY_VERIFY_WITH_TIMEOUT(
        SdkRecorder::has("device", ilive::OPERATION_OPEN_SCREEN_SHARE, QByteArray::number(ilive::ERR_ROLE_FORBIDDEN)),
        kWaitMs);
    // The host takes its role back; its video and commands reach the student again.
    teacher.send("role LiveMaster");
    QVERIFY(teacher.waitFor("role 0"));
    QTRY_VERIFY_WITH_TIMEOUT(SdkRecorder::has("member", ilive::EVENT_CAMERA_VIDEO_ON, "t1"), kWaitMs);
    teacher.send("say after the restart");
    QTRY_VERIFY_WITH_TIMEOUT(SdkRecorder::has("msg", 0, "t1|after the restart"), kWaitMs);
    // The reconnect succeeded within the window, so no disconnect notice was given.
    QVERIFY(!SdkRecorder::count("disconnect"));
}

void LiveSdkRelayTest::blipThroughAProxyKeepsThePlace()
{
    // Only the student goes through the proxy; the teacher connects directly, so cutting the proxy
    // drops only the student.
    TcpProxy proxy(m_relay->port());
    qputenv("ILIVE_SERVER_URL", proxy.url());
    Peer teacher(m_relay->port());
    QVERIFY(teacher.enter("t1", 21, "LiveMaster"));
    QVERIFY(signIn("s1"));
    QVERIFY(joinRoom(21, "Guest"));
    QVERIFY(teacher.waitFor("member 1 s1"));
    teacher.send("cmd s1 2049");
    QTRY_VERIFY_WITH_TIMEOUT(SdkRecorder::count("msg") == 1, kWaitMs);
    m_live->changeRole("LiveGuest", SdkRecorder::onSuccess, SdkRecorder::onError, tag("role"));
    QTRY_VERIFY_WITH_TIMEOUT(SdkRecorder::has("role", 0), kWaitMs);
    m_live->openCamera("virtual-camera-1");
    QVERIFY(teacher.waitFor("member 3 s1"));

    // With the proxy stalled, the message is sent but no answer can come back.
    proxy.stall();
    m_live->sendGroupMessage(SdkRecorder::textMessage("lost in the stall"), SdkRecorder::onSuccess,
                             SdkRecorder::onError, tag("send"));
    QTest::qWait(1500);
    // Cutting the connections after 1.5 s of stall makes the SDK reconnect.
    proxy.dropAll();
    QTRY_VERIFY_WITH_TIMEOUT(SdkRecorder::has("member", ilive::EVENT_RECONNECTING, "s1"), kWaitMs);
    // What was in flight is reported failed, not left hanging or claimed sent.
    QTRY_VERIFY_WITH_TIMEOUT(SdkRecorder::has("send", ilive::ERR_NETWORK), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(SdkRecorder::has("member", ilive::EVENT_RECONNECTED, "s1"), kWaitMs);

    // The teacher saw the student's speaking end, but no leave and no second arrival.
    QVERIFY(teacher.waitFor("role-changed s1 Guest"));
    QVERIFY(teacher.waitFor("member 4 s1"));
    QVERIFY(!teacher.saw("member 2 s1"));
    QCOMPARE(teacher.count("member 1 s1"), 1);
    // The student heard of the teacher again as after a join, and hears the teacher from now on.
    QTRY_COMPARE_WITH_TIMEOUT(countOf("member", ilive::EVENT_ENDPOINT_ENTER, "t1"), 2, kWaitMs);
    // Speaking ended with the blip, so a fresh invitation is needed; it is the second recorded
    // msg.
    teacher.send("cmd s1 2049");
    QTRY_VERIFY_WITH_TIMEOUT(SdkRecorder::count("msg") == 2, kWaitMs);
    m_live->sendGroupMessage(SdkRecorder::textMessage("back"), SdkRecorder::onSuccess, SdkRecorder::onError,
                             tag("send"));
    QVERIFY(teacher.waitFor("msg s1 back"));
    QVERIFY(!SdkRecorder::count("disconnect"));
}

void LiveSdkRelayTest::relayGoneForTheWholeWindowFiresDisconnect()
{
    // Shortens the SDK's reconnect window to 4 s for this test only; cleanup() unsets it.
    qputenv("ILIVE_RECONNECT_SECONDS", "4");
    TcpProxy proxy(m_relay->port());
    qputenv("ILIVE_SERVER_URL", proxy.url());
    QVERIFY(signIn("s1"));
    QVERIFY(joinRoom(9, "Guest"));
    // Only the relay is gone. The proxy still accepts, so each reconnect attempt shows up in
    // proxy.accepted(), and the initial connection is subtracted below.
    m_relay.reset();
    QTRY_VERIFY_WITH_TIMEOUT(SdkRecorder::has("member", ilive::EVENT_RECONNECTING, "s1"), kWaitMs);
    m_live->sendGroupMessage(SdkRecorder::textMessage("while down"), SdkRecorder::onSuccess, SdkRecorder::onError,
                             tag("send"));
    // A send during reconnection fails at once instead of waiting for the link.
    QTRY_VERIFY_WITH_TIMEOUT(SdkRecorder::has("send", ilive::ERR_NOT_LOGGED_IN), kWaitMs);
    QTest::qWait(2000);
    // Two seconds into the 4 s window, no disconnect notice yet.
    QVERIFY(!SdkRecorder::count("disconnect"));
    QTRY_VERIFY_WITH_TIMEOUT(SdkRecorder::has("disconnect", ilive::ERR_NETWORK), kWaitMs);
    // Tries after 0.5, 1.5 and 3.5 s (pauses doubling), then the window closes.
    QCOMPARE(proxy.accepted() - 1, 3);
    QTest::qWait(1000);
    // A second later the count is still 3, so nothing is tried after the window closes.
    QCOMPARE(proxy.accepted() - 1, 3);
    // Recreated without listening, so cleanup() has a relay object to destroy as in any other
    // test.
    m_relay = std::make_unique<LiveRelay>(kSecret, openLive);
}

// Back in the lobby after the disconnect notice, the student enters a live again: the SDK signs
// in again with the kept signature. A logout ends that.
void LiveSdkRelayTest::enteringAgainAfterGivingUpSignsInAgain()
{
    // Kept so the relay can be restarted on the port that both sides still use.
    const quint16 port = m_relay->port();
    Peer teacher(port); // keeps trying for the whole usual window
    QVERIFY(teacher.enter("t1", 23, "LiveMaster"));
    // Set after the teacher's peer started and copied its environment, so only this process gets
    // the 2 s window.
    qputenv("ILIVE_RECONNECT_SECONDS", "2");
    QVERIFY(signIn("s1"));
    QVERIFY(joinRoom(9, "Guest"));
    m_relay.reset();
    QTRY_VERIFY_WITH_TIMEOUT(SdkRecorder::has("disconnect", ilive::ERR_NETWORK), kWaitMs);
    // Leaving the room after the disconnect notice puts the student back in the lobby.
    m_live->quitRoom(nullptr, nullptr, nullptr);
    m_relay = std::make_unique<LiveRelay>(kSecret, openLive);
    QVERIFY(m_relay->listen(QHostAddress::LocalHost, port));
    // The teacher is back in room 23 before s1 joins, so its greeting below can reach s1.
    QVERIFY(teacher.waitFor("member 101 t1"));
    SdkRecorder::clear();

    m_live->joinRoom(SdkRecorder::roomOption(23, "Guest"), SdkRecorder::onSuccess, SdkRecorder::onError, tag("join"));
    // Exactly one join answer, and it is a success: the SDK signed in again by itself before
    // joining.
    QTRY_COMPARE_WITH_TIMEOUT(SdkRecorder::count("join"), 1, kWaitMs);
    QVERIFY(SdkRecorder::has("join", 0));
    QVERIFY(teacher.waitFor("member 1 s1"));
    teacher.send("say welcome back");
    QTRY_VERIFY_WITH_TIMEOUT(SdkRecorder::has("msg", 0, "t1|welcome back"), kWaitMs);

    m_live->quitRoom(nullptr, nullptr, nullptr);
    m_live->logout(SdkRecorder::onSuccess, SdkRecorder::onError, tag("logout"));
    // After logout the kept signature no longer applies, so the next join is refused with
    // ERR_NOT_LOGGED_IN.
    QTRY_VERIFY_WITH_TIMEOUT(SdkRecorder::has("logout", 0), kWaitMs);
    m_live->joinRoom(SdkRecorder::roomOption(23, "Guest"), SdkRecorder::onSuccess, SdkRecorder::onError, tag("join2"));
    QTRY_VERIFY_WITH_TIMEOUT(SdkRecorder::has("join2", ilive::ERR_NOT_LOGGED_IN), kWaitMs);
}

void LiveSdkRelayTest::leavingWhileReconnectingKeepsTheSignIn()
{
    const quint16 port = m_relay->port();
    QVERIFY(signIn("s1"));
    QVERIFY(joinRoom(9, "Guest"));
    m_relay.reset();
    QTRY_VERIFY_WITH_TIMEOUT(SdkRecorder::has("member", ilive::EVENT_RECONNECTING, "s1"), kWaitMs);
    // Leaving is answered with success even while the link is down.
    m_live->quitRoom(SdkRecorder::onSuccess, SdkRecorder::onError, tag("quit"));
    QTRY_VERIFY_WITH_TIMEOUT(SdkRecorder::has("quit", 0), kWaitMs);
    SdkRecorder::clear();
    m_relay = std::make_unique<LiveRelay>(kSecret, openLive);
    QVERIFY(m_relay->listen(QHostAddress::LocalHost, port));
    // Signed in again without the room, so the next room can be entered. Nothing tells when the
    // sign-in is back, so the room is tried until it opens.
    QElapsedTimer waited;
    waited.start();
    // Each pass joins room 10, waits until this pass's answer is recorded (the count equals joins,
    // because events were cleared), then pauses 100 ms. The loop stops at the first success or
    // after kWaitMs in total, since early tries may fail before the sign-in is back.
    for (int joins = 1; !SdkRecorder::has("join", 0) && waited.elapsed() < kWaitMs; ++joins) {
        m_live->joinRoom(SdkRecorder::roomOption(10, "Guest"), SdkRecorder::onSuccess, SdkRecorder::onError,
                         tag("join"));
        QTRY_COMPARE_WITH_TIMEOUT(SdkRecorder::count("join"), joins, kWaitMs);
        QTest::qWait(100);
    }
    QVERIFY(SdkRecorder::has("join", 0));
    QVERIFY(!SdkRecorder::count("disconnect"));
    // The room was left during reconnection, so no reconnected event follows.
    QVERIFY(!SdkRecorder::has("member", ilive::EVENT_RECONNECTED, "s1"));
}

void LiveSdkRelayTest::keptPlaceEndsAfterTheGrace()
{
    Peer teacher(m_relay->port());
    QVERIFY(teacher.enter("t1", 22, "LiveMaster"));
    // Held by pointer so it can be destroyed after its process is killed.
    auto student = std::make_unique<Peer>(m_relay->port());
    QVERIFY(student->enter("s2", 22, "Guest"));
    QVERIFY(teacher.waitFor("member 1 s2"));
    QElapsedTimer gone;
    gone.start();
    // SIGKILL gives the peer no chance to leave, so the relay has to notice the lost connection on
    // its own.
    QCOMPARE(::kill(pid_t(student->pid()), SIGKILL), 0);
    QVERIFY(QTest::qWaitFor([&] { return teacher.saw("member 2 s2"); }, 20000));
    // The leave must come no earlier than the rejoin grace, with 500 ms of slack for timing.
    QVERIFY2(gone.elapsed() >= LiveRelay::kRejoinGraceMs - 500, qPrintable(QString::number(gone.elapsed())));
    // Destroys the Peer whose process was already killed.
    student.reset();
}

// Runs the tests under a QCoreApplication with no GUI.
QTEST_GUILESS_MAIN(LiveSdkRelayTest)
#include "tst_livesdk_relay.moc"
