// Hostile clients against the live relay of a real classroom server (a child process with the
// demo school): who may enter which room in which role, who may speak and share the screen,
// whom one-to-one messages reach, and what one member's flood does to the others.
#include "DemoData.h"
#include "LiveFixtures.h"
#include "ServerFixture.h"
#include "ilive.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <QWebSocket>
#include <QtTest>

#include <functional>
#include <memory>

namespace
{

// Drives hand-built WebSocket connections against the relay of one ClassroomServer, started in
// initTestCase, which also fetches each demo user's relay signature over RPC. enter() builds a
// RelayClient, waits for the socket to connect, signs in with that signature and can join a room.
// Each case then sends requests and counts what other members were pushed. send() stamps an
// increasing id on every body, and the relay's reply is matched back by that id; anything else the
// relay pushes is kept as a notice. Before counting a member's notices, a case pings that member
// and waits for the answer. Every wait gives up after kWaitMs.
constexpr int kWaitMs = 10000;
constexpr int kOnAir = 200001;      // live 7001, on air, class 3001 (10002, 10003)
constexpr int kNotStarted = 200002; // live 7002, not started, class 3002 (10002, 10004)
constexpr int kEnded = 200004;      // live 7004, ended, class 3001
// Demo user ids as the relay knows them; initTestCase pairs each with a login name to get its
// signature.
const QString kTeacher = QStringLiteral("10001");
const QString kStudent1 = QStringLiteral("10002");
const QString kStudent2 = QStringLiteral("10003");
const QString kOutsider = QStringLiteral("10004"); // not in class 3001

// A text element is type 0, with the text UTF-8 encoded and then base64-encoded, so "hi" goes out
// as "aGk=".
QJsonObject textElem(const QString &text)
{
    return {{"type", 0}, {"text", QString::fromLatin1(text.toUtf8().toBase64())}};
}

// Without `to` this is a group message to the room. With `to`, the same body also names one
// addressee. An empty `to` leaves the field out rather than sending an empty one.
QJsonObject textMessage(const QString &text, const QString &to = {})
{
    QJsonObject body{{"op", "msg"}, {"elems", QJsonArray{textElem(text)}}};
    if (!to.isEmpty())
        body.insert(QStringLiteral("to"), to);
    return body;
}

// A room command as the clients send it: one custom element with the command's JSON.
QJsonObject command(int code, const QString &to)
{
    // The command's JSON is built as bytes so the number lands verbatim; code 2049 gives
    // {"actionParam":"","userAction":2049}. It travels base64-encoded in "data", with the marker
    // text base64-encoded in "ext", inside a type 1 element.
    const QByteArray json = "{\"actionParam\":\"\",\"userAction\":" + QByteArray::number(code) + '}';
    const QJsonObject elem{{"type", 1},
                           {"data", QString::fromLatin1(json.toBase64())},
                           {"ext", QString::fromLatin1(QByteArray("LiveNotification").toBase64())}};
    return {{"op", "msg"}, {"elems", QJsonArray{elem}}, {"to", to}};
}

// Reverses textElem on the first element only, so it expects the notice to carry at least one
// element.
QString decodedText(const QJsonObject &msg)
{
    const QJsonObject elem = msg.value(QLatin1String("elems")).toArray().first().toObject();
    return QString::fromUtf8(QByteArray::fromBase64(elem.value(QLatin1String("text")).toString().toLatin1()));
}

// One relay connection driven by hand, so it can send what no SDK would.
class RelayClient
{
public:
    // open() returns before the handshake, so nothing may be sent until signIn has seen the
    // connected state.
    explicit RelayClient(const QString &url)
    {
        // Each text frame first updates the largest size seen and is then sorted by op. Replies
        // and pongs are stored by request id with their code, and a later reply with the same id
        // overwrites the earlier one. A reply without an id lands under 0. Everything else is
        // appended to the notices in arrival order. A frame that is not a JSON object parses to an
        // empty object with an empty op and ends up among the notices.
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived, [this](const QString &text) {
            // The size is counted in QString characters, not in bytes on the wire.
            m_largestNotice = std::max(m_largestNotice, text.size());
            const QJsonObject object = QJsonDocument::fromJson(text.toUtf8()).object();
            const QString op = object.value(QLatin1String("op")).toString();
            // A pong answers a ping as a reply would.
            if (op == QLatin1String("reply") || op == QLatin1String("pong"))
                m_replies.insert(object.value(QLatin1String("id")).toInt(),
                                 object.value(QLatin1String("code")).toInt());
            else
                m_notices.append(object);
        });
        // Binary frames are only counted; their content is never kept.
        QObject::connect(&m_socket, &QWebSocket::binaryMessageReceived, [this] { ++m_binaryMessages; });
        QObject::connect(&m_socket, &QWebSocket::disconnected, [this] { m_closed = true; });
        m_socket.open(QUrl(url));
    }
    // Signs out as the SDK's logout does: a link that merely drops keeps its place in the room for
    // a while, which would leave each case's members in the next one.
    ~RelayClient()
    {
        // Only a connected link can carry the logout; an aborted or never-opened socket is left as
        // it is.
        if (m_socket.state() != QAbstractSocket::ConnectedState)
            return;
        send({{"op", "logout"}});
        // flush pushes the logout frame out before the socket is destroyed along with this object.
        m_socket.flush();
    }

    int send(QJsonObject body)
    {
        // Ids start at 1 and only grow, so they never meet the 0 or -1 keys used for replies that
        // carry no usable id.
        body.insert(QStringLiteral("id"), ++m_lastId);
        m_socket.sendTextMessage(QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact)));
        return m_lastId;
    }
    // The reply's code, or -1 when none came.
    int request(const QJsonObject &body)
    {
        const int id = send(body);
        // Spins the event loop until a reply with this id is stored or kWaitMs passes.
        return QTest::qWaitFor([&] { return m_replies.contains(id); }, kWaitMs) ? m_replies.value(id) : -1;
    }
    bool signIn(const QString &userId, const QString &sig)
    {
        // Fails without sending anything if the link is not connected within kWaitMs. Otherwise it
        // succeeds only on a login reply of code 0; a timeout reads as -1.
        return QTest::qWaitFor([&] { return m_socket.state() == QAbstractSocket::ConnectedState; }, kWaitMs) &&
               request({{"op", "login"}, {"userId", userId}, {"sig", sig}}) == 0;
    }
    int join(const QJsonValue &room, const QString &role)
    {
        // `room` is a QJsonValue so cases can send numbers past 32 bits, fractions, strings or
        // null exactly as given.
        return request({{"op", "join"}, {"room", room}, {"role", role}});
    }
    int role(const QString &role) { return request({{"op", "role"}, {"role", role}}); }

    // Counts every reply kept so far, including the sign-in and the join, so callers subtract what
    // they had before.
    int repliesWith(int code) const { return int(std::count(m_replies.cbegin(), m_replies.cend(), code)); }
    int replyCount() const { return m_replies.size(); }
    // Notices of one kind ("msg", "member", "role") that match.
    int count(const QString &op, const std::function<bool(const QJsonObject &)> &match = nullptr) const
    {
        return int(std::count_if(m_notices.cbegin(), m_notices.cend(), [&](const QJsonObject &notice) {
            return notice.value(QLatin1String("op")) == op && (!match || match(notice));
        }));
    }
    bool waitFor(const QString &op, const std::function<bool(const QJsonObject &)> &match = nullptr)
    {
        // True as soon as one matching notice has arrived, or false after kWaitMs.
        return QTest::qWaitFor([&] { return count(op, match) > 0; }, kWaitMs);
    }
    int messagesFrom(const QString &userId) const
    {
        return count(QStringLiteral("msg"),
                     [&](const QJsonObject &m) { return m.value(QLatin1String("from")) == userId; });
    }
    // Scans from the newest notice back; returns an empty string when no message from that user
    // has arrived.
    QString lastTextFrom(const QString &userId) const
    {
        for (auto it = m_notices.crbegin(); it != m_notices.crend(); ++it)
            if (it->value(QLatin1String("op")) == QLatin1String("msg") && it->value(QLatin1String("from")) == userId)
                return decodedText(*it);
        return QString();
    }
    bool closed() const { return m_closed; }
    int largestNotice() const { return m_largestNotice; }
    int binaryMessages() const { return m_binaryMessages; }
    // The code of the reply to a request the relay could not read, or -1.
    int unreadableReply() const { return m_replies.value(-1, -1); }
    QWebSocket &socket() { return m_socket; }

private:
    QWebSocket m_socket;
    // Request id to reply code, including pongs.
    QHash<int, int> m_replies;
    // Every non-reply frame in arrival order; nothing is ever removed.
    QList<QJsonObject> m_notices;
    int m_lastId = 0;
    int m_largestNotice = 0;
    int m_binaryMessages = 0;
    bool m_closed = false;
};

// Builds a matcher for member notices whose "event" equals `event` and whose "ids" array contains
// the user.
std::function<bool(const QJsonObject &)> memberEvent(int event, const QString &userId)
{
    return [=](const QJsonObject &n) {
        return n.value(QLatin1String("event")).toInt() == event &&
               n.value(QLatin1String("ids")).toArray().contains(userId);
    };
}

} // namespace

class RelayRightsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void joinFollowsTheServersRights_data();
    void joinFollowsTheServersRights();
    void speakingNeedsTheHostsInvitation();
    void invitationEnds_data();
    void invitationEnds();
    void oneToOneStaysInTheRoom_data();
    void oneToOneStaysInTheRoom();
    void groupMessageSize_data();
    void groupMessageSize();
    void bigFloodReachesNobody();
    void fastFloodIsCutAtTheBudget_data();
    void fastFloodIsCutAtTheBudget();
    void keptPlaceIsOnlyForItsOwnRoom();
    void unreadableInputIsRefusedAndGoesNowhere_data();
    void unreadableInputIsRefusedAndGoesNowhere();

private:
    // A signed-in connection of a demo user, in `room` with `role` unless room is 0.
    std::unique_ptr<RelayClient> enter(const QString &userId, int room = 0,
                                       const QString &role = QStringLiteral("Guest"));

    ClassroomServer m_server;
    QHash<QString, QString> m_sigs;
};

// Starts one server for the whole suite. Each demo user signs in over RPC on rpcUrl's port and
// asks live.usersig.create for the signature that signIn later presents.
void RelayRightsTest::initTestCase()
{
    QVERIFY(m_server.start());
    const quint16 port = quint16(QUrl(m_server.rpcUrl).port());
    const QHash<QString, QString> logins{
        {kTeacher, "teacher1"}, {kStudent1, "student1"}, {kStudent2, "student2"}, {kOutsider, "student3"}};
    for (auto it = logins.cbegin(); it != logins.cend(); ++it) {
        // The ak from the login authorises the signature request made right after it.
        const QString ak = rpcLogin(port, it.value());
        const QJsonObject reply = rpcCall(port, QStringLiteral("live.usersig.create"), {}, ak);
        m_sigs.insert(it.key(), reply.value("result").toObject().value("userSig").toString());
        // An empty signature stops the suite here, naming the login that failed.
        QVERIFY2(!m_sigs.value(it.key()).isEmpty(), qPrintable(it.value()));
    }
}

// Returns null on any failure so the caller's QVERIFY stops the case. A join is attempted only for
// a nonzero room, with the role defaulting to Guest.
std::unique_ptr<RelayClient> RelayRightsTest::enter(const QString &userId, int room, const QString &role)
{
    auto client = std::make_unique<RelayClient>(m_server.relayUrl);
    if (!client->signIn(userId, m_sigs.value(userId)))
        return nullptr;
    if (room && client->join(room, role) != 0)
        return nullptr;
    return client;
}

void RelayRightsTest::joinFollowsTheServersRights_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QJsonValue>("room");
    QTest::addColumn<QString>("role");
    QTest::addColumn<int>("code");
    // Expected codes come from the ilive header, so the rows follow whatever values it defines.
    const int forbidden = ilive::ERR_ROOM_FORBIDDEN;
    const int notOnAir = ilive::ERR_LIVE_NOT_ON_AIR;
    const int roleForbidden = ilive::ERR_ROLE_FORBIDDEN;
    const int invalid = ilive::ERR_INVALID_PARAM;
    // Only a student of the on-air live's class may enter, and only as Guest; a claim to
    // LiveMaster or LiveGuest is refused by role.
    QTest::newRow("student of the class listens") << kStudent1 << QJsonValue(kOnAir) << "Guest" << 0;
    QTest::newRow("student claims the host's role") << kStudent1 << QJsonValue(kOnAir) << "LiveMaster" << roleForbidden;
    QTest::newRow("student speaks uninvited") << kStudent1 << QJsonValue(kOnAir) << "LiveGuest" << roleForbidden;
    QTest::newRow("student of another class") << kOutsider << QJsonValue(kOnAir) << "Guest" << forbidden;
    QTest::newRow("student, live not started") << kStudent1 << QJsonValue(kNotStarted) << "Guest" << notOnAir;
    QTest::newRow("student, live ended") << kStudent1 << QJsonValue(kEnded) << "Guest" << notOnAir;
    // The host may open its room before the live goes on air, but not after it has ended, and may
    // also enter as a plain Guest.
    QTest::newRow("host opens before going on air") << kTeacher << QJsonValue(kNotStarted) << "LiveMaster" << 0;
    QTest::newRow("host listens") << kTeacher << QJsonValue(kOnAir) << "Guest" << 0;
    QTest::newRow("host, live ended") << kTeacher << QJsonValue(kEnded) << "LiveMaster" << notOnAir;
    // 999999 and 2^32-1 fit in an unsigned 32-bit room number, yet no live uses them, so they are
    // unknown rooms rather than invalid ones.
    QTest::newRow("room without a live") << kStudent1 << QJsonValue(999999) << "Guest" << int(ilive::ERR_NO_SUCH_ROOM);
    QTest::newRow("largest room number") << kStudent1 << QJsonValue(4294967295.0) << "Guest"
                                         << int(ilive::ERR_NO_SUCH_ROOM);
    // Zero, negatives, values of 2^32 and above, non-integers, numbers sent as text and a missing
    // room all get ERR_INVALID_PARAM.
    QTest::newRow("room 0") << kStudent1 << QJsonValue(0) << "Guest" << invalid;
    QTest::newRow("room -1") << kStudent1 << QJsonValue(-1) << "Guest" << invalid;
    // 2^32 + 200001 would wrap onto the live on air in a 32-bit conversion.
    QTest::newRow("room 2^32 + on-air room") << kStudent1 << QJsonValue(4294967296.0 + kOnAir) << "Guest" << invalid;
    // 4294967297 is 2^32 + 1, which a 32-bit truncation would turn into room 1.
    QTest::newRow("room 4294967297") << kStudent1 << QJsonValue(4294967297.0) << "Guest" << invalid;
    QTest::newRow("room 1e300") << kStudent1 << QJsonValue(1e300) << "Guest" << invalid;
    QTest::newRow("fractional room") << kStudent1 << QJsonValue(kOnAir + 0.5) << "Guest" << invalid;
    QTest::newRow("room as text") << kStudent1 << QJsonValue(QString::number(kOnAir)) << "Guest" << invalid;
    QTest::newRow("no room") << kStudent1 << QJsonValue() << "Guest" << invalid;
    // A role name outside the known ones is a parameter error, not a rights refusal.
    QTest::newRow("unknown role") << kStudent1 << QJsonValue(kOnAir) << "Boss" << invalid;
}

void RelayRightsTest::joinFollowsTheServersRights()
{
    QFETCH(QString, user);
    QFETCH(QJsonValue, room);
    QFETCH(QString, role);
    QFETCH(int, code);
    // A student already in the on-air room as Guest serves as the witness of member notices.
    auto witness = enter(kStudent2, kOnAir);
    QVERIFY(witness);
    // The client under test signs in without joining, so the reply compared below comes from this
    // one join.
    auto client = enter(user);
    QVERIFY(client);
    QCOMPARE(client->join(room, role), code);
    // A member of the on-air room sees the newcomer only if it was let in.
    const bool enteredOnAir = code == 0 && room.toDouble() == kOnAir;
    // The witness's count is read only after both links have answered a ping.
    client->request({{"op", "ping"}});
    witness->request({{"op", "ping"}});
    // The newcomer's enter event reaches the witness exactly once, and only when it was admitted
    // to the on-air room.
    QCOMPARE(witness->count("member", memberEvent(ilive::EVENT_ENDPOINT_ENTER, user)), enteredOnAir ? 1 : 0);
}

void RelayRightsTest::speakingNeedsTheHostsInvitation()
{
    // The teacher holds LiveMaster, while both students start as Guests.
    auto teacher = enter(kTeacher, kOnAir, "LiveMaster");
    auto student = enter(kStudent1, kOnAir);
    auto other = enter(kStudent2, kOnAir);
    QVERIFY(teacher && student && other);

    // A Guest may not turn on the screen.
    QCOMPARE(student->request({{"op", "screen"}, {"on", true}}), int(ilive::ERR_ROLE_FORBIDDEN));
    // A student's "invitation" gives nothing.
    QCOMPARE(student->request(command(2049, kStudent2)), 0);
    // The other student's LiveGuest request is still refused after the student's command.
    QCOMPARE(other->role("LiveGuest"), int(ilive::ERR_ROLE_FORBIDDEN));

    // Once the host sends the same command to student1, student1 may take LiveGuest but still not
    // LiveMaster, while the other student stays refused.
    QCOMPARE(teacher->request(command(2049, kStudent1)), 0);
    QCOMPARE(student->role("LiveMaster"), int(ilive::ERR_ROLE_FORBIDDEN));
    QCOMPARE(student->role("LiveGuest"), 0);
    QCOMPARE(other->role("LiveGuest"), int(ilive::ERR_ROLE_FORBIDDEN));
    // As LiveGuest the student may turn on the camera, and the host then sees the camera-on event
    // for that student.
    QCOMPARE(student->request({{"op", "camera"}, {"on", true}}), 0);
    QVERIFY(teacher->waitFor("member", memberEvent(ilive::EVENT_CAMERA_VIDEO_ON, kStudent1)));

    // The screen is the host's alone, even for a student who speaks.
    QCOMPARE(student->request({{"op", "screen"}, {"on", true}}), int(ilive::ERR_ROLE_FORBIDDEN));
    QCOMPARE(teacher->request({{"op", "screen"}, {"on", true}}), 0);
    // The other student sees the host's screen go on, and never a screen-on event for student1.
    QVERIFY(other->waitFor("member", memberEvent(ilive::EVENT_SCREEN_VIDEO_ON, kTeacher)));
    QCOMPARE(other->count("member", memberEvent(ilive::EVENT_SCREEN_VIDEO_ON, kStudent1)), 0);
}

void RelayRightsTest::invitationEnds_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("host takes the student off") << "off";
    QTest::newRow("student refuses") << "refuse";
    QTest::newRow("student refuses a replaced question and the new one") << "refuse both";
    QTest::newRow("student leaves the microphone") << "leave";
    QTest::newRow("student leaves the room") << "rejoin";
}

void RelayRightsTest::invitationEnds()
{
    QFETCH(QString, how);
    // Only the host and the student under test are in the room.
    auto teacher = enter(kTeacher, kOnAir, "LiveMaster");
    auto student = enter(kStudent1, kOnAir);
    QVERIFY(teacher && student);
    // Every row starts with the host sending command 2049 to the student.
    QCOMPARE(teacher->request(command(2049, kStudent1)), 0);
    // For this row the host sends 2049 twice and the student answers with 2052. The shared refusal
    // branch below then sends 2052 a second time.
    if (how == QLatin1String("refuse both")) {
        QCOMPARE(teacher->request(command(2049, kStudent1)), 0);
        QCOMPARE(student->request(command(2052, kTeacher)), 0);
    }
    // Outside the refusals, the student first takes LiveGuest and turns on the camera, so there is
    // something to end.
    if (!how.startsWith(QLatin1String("refuse"))) {
        QCOMPARE(student->role("LiveGuest"), 0);
        QCOMPARE(student->request({{"op", "camera"}, {"on", true}}), 0);
    }

    // The host sends 2050 to the student, and the relay itself reports the camera off and the role
    // back to Guest.
    if (how == QLatin1String("off")) {
        // Taken off, the student stops speaking even if its client ignores the command.
        QCOMPARE(teacher->request(command(2050, kStudent1)), 0);
        QVERIFY(teacher->waitFor("member", memberEvent(ilive::EVENT_CAMERA_VIDEO_OFF, kStudent1)));
        // The role notice must name the student and the Guest role.
        QVERIFY(teacher->waitFor("role", [&](const QJsonObject &n) {
            return n.value("userId") == kStudent1 && n.value("role") == QLatin1String("Guest");
        }));
    } else if (how.startsWith(QLatin1String("refuse"))) {
        QCOMPARE(student->request(command(2052, kTeacher)), 0);
    } else if (how == QLatin1String("leave")) {
        // The student steps back to Guest on its own and then sends 2050 to the host.
        QCOMPARE(student->role("Guest"), 0);
        QCOMPARE(student->request(command(2050, kTeacher)), 0);
    } else {
        // The student quits the room and joins it again as a Guest.
        QCOMPARE(student->request({{"op", "quit"}}), 0);
        QCOMPARE(student->join(kOnAir, "Guest"), 0);
    }
    // However it ended, a fresh LiveGuest request is refused, so the earlier permission does not
    // carry over.
    QCOMPARE(student->role("LiveGuest"), int(ilive::ERR_ROLE_FORBIDDEN));
}

void RelayRightsTest::oneToOneStaysInTheRoom_data()
{
    QTest::addColumn<int>("senderRoom");
    QTest::addColumn<int>("addresseeRoom"); // 0: signed in, in no room; -1: not signed in
    QTest::addColumn<int>("code");
    // A one-to-one message is delivered only when sender and addressee share a room. An addressee
    // who is not signed in gets its own code.
    QTest::newRow("same room") << kOnAir << kOnAir << 0;
    QTest::newRow("addressee in another room") << kOnAir << kNotStarted << int(ilive::ERR_NOT_IN_SAME_ROOM);
    QTest::newRow("addressee in no room") << kOnAir << 0 << int(ilive::ERR_NOT_IN_SAME_ROOM);
    QTest::newRow("addressee not signed in") << kOnAir << -1 << int(ilive::ERR_USER_OFFLINE);
    QTest::newRow("sender in no room") << 0 << kNotStarted << int(ilive::ERR_NOT_IN_ROOM);
}

void RelayRightsTest::oneToOneStaysInTheRoom()
{
    QFETCH(int, senderRoom);
    QFETCH(int, addresseeRoom);
    QFETCH(int, code);
    // The teacher is the addressee: the only demo user who may open a room that is not on air.
    std::unique_ptr<RelayClient> addressee;
    // With -1 the teacher never connects, which leaves addressee null. With 0 the teacher signs in
    // but joins nothing.
    if (addresseeRoom >= 0) {
        // The teacher joins as LiveMaster, which also works for the room that is not on air.
        addressee = enter(kTeacher, addresseeRoom, "LiveMaster");
        QVERIFY(addressee);
    }
    // A senderRoom of 0 leaves the student signed in but outside any room.
    auto sender = enter(kStudent1, senderRoom);
    QVERIFY(sender);
    QCOMPARE(sender->request(textMessage(QStringLiteral("只给你"), kTeacher)), code);
    // Without an addressee connection there is nobody to count messages at.
    if (!addressee)
        return;
    addressee->request({{"op", "ping"}});
    // The addressee receives the message once when it was accepted, and not at all when it was
    // refused.
    QCOMPARE(addressee->messagesFrom(kStudent1), code == 0 ? 1 : 0);
}

void RelayRightsTest::groupMessageSize_data()
{
    QTest::addColumn<QJsonArray>("elems");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("delivered"); // the text the others get, when accepted
    const int tooLarge = ilive::ERR_MESSAGE_TOO_LARGE;
    // 2000 CJK characters take 6000 UTF-8 bytes and 8000 base64 characters, yet they pass, while
    // 2001 Latin characters do not. The limit therefore counts characters, and 2000 is the most
    // allowed.
    const QString chinese(2000, QChar(0x4e2d));
    const QString megabyte(1024 * 1024, QLatin1Char('a'));
    QJsonObject padded = textElem(QStringLiteral("hi"));
    // A megabyte in an extra field of the element is accepted, and the size check below shows it
    // is not forwarded.
    padded.insert(QStringLiteral("padding"), megabyte);
    QTest::newRow("2000 Chinese characters") << QJsonArray{textElem(chinese)} << 0 << chinese;
    QTest::newRow("2001 Latin characters") << QJsonArray{textElem(QString(2001, QLatin1Char('a')))} << tooLarge << "";
    QTest::newRow("one megabyte") << QJsonArray{textElem(megabyte)} << tooLarge << "";
    QTest::newRow("a megabyte in a field nobody reads") << QJsonArray{padded} << 0 << "hi";
    // A megabyte of '!' is not valid base64, yet it is accepted and arrives with an empty text.
    QTest::newRow("a megabyte that is not base64")
        << QJsonArray{QJsonObject{{"type", 0}, {"text", QString(1024 * 1024, QLatin1Char('!'))}}} << 0 << "";
    QJsonArray many;
    // Seventeen one-character elements are refused by their number, not by their size.
    for (int i = 0; i < 17; ++i)
        many.append(textElem(QStringLiteral("x")));
    QTest::newRow("17 elements") << many << tooLarge << "";
}

void RelayRightsTest::groupMessageSize()
{
    QFETCH(QJsonArray, elems);
    QFETCH(int, code);
    QFETCH(QString, delivered);
    // The receiver joins first, so it is already in the room when the sender speaks.
    auto receiver = enter(kStudent2, kOnAir);
    auto sender = enter(kStudent1, kOnAir);
    QVERIFY(receiver && sender);
    // The elements go out as given, not through textMessage.
    QCOMPARE(sender->request({{"op", "msg"}, {"elems", elems}}), code);
    receiver->request({{"op", "ping"}});
    // The receiver gets one message when it was accepted, and none when it was refused.
    QCOMPARE(receiver->messagesFrom(kStudent1), code == 0 ? 1 : 0);
    if (code == 0)
        QCOMPARE(receiver->lastTextFrom(kStudent1), delivered);
    // What the others receive stays within what the limits count.
    QVERIFY2(receiver->largestNotice() < 16 * 1024, qPrintable(QString::number(receiver->largestNotice())));
}

void RelayRightsTest::bigFloodReachesNobody()
{
    auto teacher = enter(kTeacher, kOnAir, "LiveMaster");
    auto student = enter(kStudent2, kOnAir);
    auto flooder = enter(kStudent1, kOnAir);
    QVERIFY(teacher && student && flooder);

    // 1 MB group messages at up to 40 MB/s, for four seconds.
    const QJsonObject big = textMessage(QString(1024 * 1024, QLatin1Char('x')));
    // Replies already counted, the sign-in and the join, are set aside.
    const int answeredBefore = flooder->replyCount();
    int floods = 0;
    QTimer pump;
    // Every 25 ms the pump sends one more 1 MB message, unless more than 4 MB still wait in the
    // socket. That caps the rate at 40 messages a second and keeps the queue near 5 MB.
    QObject::connect(&pump, &QTimer::timeout, [&] {
        if (flooder->socket().bytesToWrite() > 4 * 1024 * 1024)
            return;
        flooder->send(big);
        ++floods;
    });
    pump.start(25);
    // Meanwhile the teacher and a student keep talking, and every line arrives.
    constexpr int kLines = 20;
    // Twenty rounds 200 ms apart make the four seconds. Each line's reply is awaited, so a reply
    // that the flood delays past kWaitMs fails the case.
    for (int i = 0; i < kLines; ++i) {
        QCOMPARE(teacher->request(textMessage(QStringLiteral("第%1句").arg(i))), 0);
        QCOMPARE(student->request(textMessage(QStringLiteral("收到%1").arg(i))), 0);
        QTest::qWait(200);
    }
    pump.stop();
    // Every line from each speaker reaches the other one.
    QTRY_COMPARE_WITH_TIMEOUT(student->messagesFrom(kTeacher), kLines, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(teacher->messagesFrom(kStudent2), kLines, kWaitMs);
    // Every flood message must still be answered; the backlog gets 30 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(flooder->replyCount(), answeredBefore + floods, 30000);
    // Every one of the flood messages is refused as too large.
    QCOMPARE(flooder->repliesWith(ilive::ERR_MESSAGE_TOO_LARGE), floods);
    // At least 40 sends means the pump ran for at least one second's worth at its full rate.
    QVERIFY2(floods >= 40, qPrintable(QString::number(floods)));
    // The teacher's link still answers and stays open, and nothing from the flooder reached either
    // listener.
    QCOMPARE(teacher->request({{"op", "ping"}}), 0);
    QVERIFY(!teacher->closed());
    QVERIFY(!student->closed());
    QCOMPARE(teacher->messagesFrom(kStudent1), 0);
    QCOMPARE(student->messagesFrom(kStudent1), 0);
}

void RelayRightsTest::fastFloodIsCutAtTheBudget_data()
{
    QTest::addColumn<int>("sent");
    QTest::addColumn<int>("chars");
    QTest::addColumn<bool>("toTeacher");
    // One row sends 1000 ten-character group messages; the other sends 20 one-to-one messages of
    // half a megabyte each to the teacher.
    QTest::newRow("small group messages, back to back") << 1000 << 10 << false;
    QTest::newRow("half-megabyte messages to the teacher") << 20 << 512 * 1024 << true;
}

void RelayRightsTest::fastFloodIsCutAtTheBudget()
{
    QFETCH(int, sent);
    QFETCH(int, chars);
    QFETCH(bool, toTeacher);
    auto teacher = enter(kTeacher, kOnAir, "LiveMaster");
    auto flooder = enter(kStudent1, kOnAir);
    QVERIFY(teacher && flooder);
    const int answeredBefore = flooder->replyCount();
    const QJsonObject message = textMessage(QString(chars, QLatin1Char('x')), toTeacher ? kTeacher : QString());
    // All messages are sent without waiting for any reply, so they reach the relay back to back.
    for (int i = 0; i < sent; ++i)
        flooder->send(message);
    QTRY_COMPARE_WITH_TIMEOUT(flooder->replyCount(), answeredBefore + sent, 30000);
    const int accepted = flooder->repliesWith(0) - answeredBefore; // the sign-in and the join succeeded
    // Fewer than half may pass: at most 499 of 1000, or 9 of 20.
    QVERIFY2(accepted < sent / 2, qPrintable(QString::number(accepted)));
    // Every other reply must carry the rate-limit code, so no third kind of answer is allowed.
    QCOMPARE(flooder->repliesWith(ilive::ERR_RATE_LIMITED), sent - accepted);
    // The teacher got exactly what the relay accepted, and can still be reached.
    QCOMPARE(teacher->request(textMessage(QStringLiteral("还在"), kStudent1)), 0);
    // The flooder waits until it has decoded the teacher's text.
    QVERIFY(flooder->waitFor("msg", [](const QJsonObject &m) { return decodedText(m) == QStringLiteral("还在"); }));
    // The teacher holds exactly as many of the flooder's messages as the relay accepted.
    QCOMPARE(teacher->messagesFrom(kStudent1), accepted);
}

// A dropped link keeps its place for a blip, but nobody is in two rooms: signing in again and
// joining another room leaves the old one at once.
void RelayRightsTest::keptPlaceIsOnlyForItsOwnRoom()
{
    // The witness joins before the teacher so it can see the teacher's enter event.
    auto witness = enter(kStudent2, kOnAir);
    auto teacher = enter(kTeacher, kOnAir, "LiveMaster");
    QVERIFY(witness && teacher);
    QVERIFY(witness->waitFor("member", memberEvent(ilive::EVENT_ENDPOINT_ENTER, kTeacher)));
    // abort drops the link without the logout the destructor would send, so the teacher keeps its
    // place. Half a second later, after a ping, the witness has still seen no exit.
    teacher->socket().abort();
    QTest::qWait(500);
    QCOMPARE(witness->request({{"op", "ping"}}), 0);
    QCOMPARE(witness->count("member", memberEvent(ilive::EVENT_ENDPOINT_EXIT, kTeacher)), 0);

    // The same user signs in on a new link and opens the room that is not on air as host.
    auto elsewhere = enter(kTeacher, kNotStarted, "LiveMaster");
    QVERIFY(elsewhere);
    // Well before the kept place would run out.
    QVERIFY(QTest::qWaitFor(
        [&] { return witness->count("member", memberEvent(ilive::EVENT_ENDPOINT_EXIT, kTeacher)) == 1; }, 3000));
}

void RelayRightsTest::unreadableInputIsRefusedAndGoesNowhere_data()
{
    QTest::addColumn<bool>("binary");
    QTest::addColumn<QByteArray>("data");
    // Binary frames are refused whatever they hold, even one carrying a well-formed ping with id
    // 77. A text frame is refused when it is not JSON or is a JSON array.
    QTest::newRow("binary, a camera frame as once sent") << true << QByteArray("\x01\x01\xff\xd8\xff\xe0JFIF", 10);
    QTest::newRow("binary, empty") << true << QByteArray();
    QTest::newRow("binary, a request") << true << QByteArray(R"({"op":"ping","id":77})");
    QTest::newRow("text, not JSON") << false << QByteArray("{op: ping");
    QTest::newRow("text, a JSON array") << false << QByteArray(R"([{"op":"ping","id":77}])");
}

void RelayRightsTest::unreadableInputIsRefusedAndGoesNowhere()
{
    QFETCH(bool, binary);
    QFETCH(QByteArray, data);
    auto teacher = enter(kTeacher, kOnAir, "LiveMaster");
    auto student = enter(kStudent1, kOnAir);
    QVERIFY(teacher && student);
    // The camera request is the third reply that the count at the end relies on.
    QCOMPARE(teacher->request({{"op", "camera"}, {"on", true}}), 0);
    // The student's message count is taken before the bad frame goes out.
    const int noticesBefore = student->count(QStringLiteral("msg"));

    // The raw socket bypasses send(), so no id is stamped on what goes out.
    if (binary)
        teacher->socket().sendBinaryMessage(data);
    else
        teacher->socket().sendTextMessage(QString::fromUtf8(data));
    // The refusal arrives under id -1 with the invalid-parameter code.
    QTRY_COMPARE_WITH_TIMEOUT(teacher->unreadableReply(), int(ilive::ERR_INVALID_PARAM), kWaitMs);
    // The link stays usable, and nothing of it reached the room.
    QCOMPARE(teacher->request({{"op", "ping"}}), 0);
    QCOMPARE(student->request({{"op", "ping"}}), 0);
    QCOMPARE(teacher->replyCount(), 5); // sign-in, join, camera, the refusal, ping: no other answer
    // Nothing binary reached the student, and no message reached it either.
    QCOMPARE(student->binaryMessages(), 0);
    QCOMPARE(student->count(QStringLiteral("msg")), noticesBefore);
}

QTEST_GUILESS_MAIN(RelayRightsTest)
#include "tst_relay_rights.moc"
