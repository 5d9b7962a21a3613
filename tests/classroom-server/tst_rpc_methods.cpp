// The JSON-RPC methods over real HTTP against the demo school.
#include "DemoData.h"
#include "Passwords.h"
#include "RpcErrors.h"
#include "ServerFixture.h"
#include "UserSig.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <thread>

namespace
{

// Exercises the JSON-RPC endpoint over HTTP against the demo school. Most cases start their own
// ServerFixture, sign in with server.login or a salted user.login, and call a method with the
// returned ak. They compare the error code and parts of the result, which resultOf and listIds
// reduce to a result object and a comma-joined list of ids. Table rows name the caller, the
// method, the parameters and the expected code, ids and total. Other cases cover sessions under
// concurrent sign-ins, the member list, a live's start and end, user signatures, version checks
// with a downloadable installer, and malformed requests.
QJsonObject resultOf(const QJsonObject &response)
{
    return response.value(QStringLiteral("result")).toObject();
}

// Ids of a result's "list", comma-joined, whatever kind of record it holds.
QString listIds(const QJsonObject &result)
{
    QStringList ids;
    for (const QJsonValue &entry : result.value(QStringLiteral("list")).toArray()) {
        const QJsonObject item = entry.toObject();
        // The first of these keys found in an entry wins, so a live record yields its liveId. An
        // entry with none of them adds nothing, and toString gives an empty string for an id sent
        // as a number.
        for (const char *key : {"liveId", "teachingClassId", "userId"}) {
            if (item.contains(QLatin1String(key))) {
                ids << item.value(QLatin1String(key)).toString();
                break;
            }
        }
    }
    return ids.join(QLatin1Char(','));
}

QJsonObject params(const char *json)
{
    // Text that is not a JSON object gives an empty object, just as "{}" does.
    return QJsonDocument::fromJson(json).object();
}

} // namespace

class TestRpcMethods : public QObject
{
    Q_OBJECT
private slots:
    void login_data();
    void login();
    void methods_data();
    void methods();
    void loginResultCarriesTheUser();
    void newerSignInSupersedesTheOlder();
    void concurrentSignInsLeaveOneSession();
    void concurrentCallsAllAnswered();
    void memberListFollowsEnteringAndLeaving();
    void hostStartsAndEndsALive();
    void userSigVerifiesWithTheStoredSecret();
    void liveRecordsHaveTheFieldsTheLobbyReads();
    void versionCheck_data();
    void versionCheck();
    void badEnvelopes_data();
    void badEnvelopes();
    void oversizedBodyRefused();
};

void TestRpcMethods::login_data()
{
    QTest::addColumn<QString>("loginId");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("salt");
    QTest::addColumn<int>("code");

    // The salt travels in the request, and both the four-digit 1041 and the five-digit 10998 are
    // accepted.
    QTest::newRow("right password") << "student1"
                                    << "demo123"
                                    << "1041" << 0;
    QTest::newRow("five-digit salt") << "teacher1"
                                     << "demo123"
                                     << "10998" << 0;
    QTest::newRow("wrong password") << "student1"
                                    << "demo124"
                                    << "1041" << rpcerror::WrongPassword;
    // An unknown account and a name in the wrong case get the same code as a wrong password, so
    // they cannot be told apart.
    QTest::newRow("unknown account") << "nobody"
                                     << "demo123"
                                     << "1041" << rpcerror::WrongPassword;
    QTest::newRow("login name is case-sensitive") << "Student1"
                                                  << "demo123"
                                                  << "1041" << rpcerror::WrongPassword;
    // An empty salt in this table means the salt field is left out of the request.
    QTest::newRow("missing salt") << "student1"
                                  << "demo123"
                                  << "" << rpcerror::InvalidParams;
}

void TestRpcMethods::login()
{
    QFETCH(QString, loginId);
    QFETCH(QString, password);
    QFETCH(QString, salt);
    QFETCH(int, code);
    // Each row gets a server of its own, so sessions from one row never reach another.
    ServerFixture server;
    // The client hashes the password, appends the salt and hashes again, with both steps in
    // base64, exactly as the server is expected to check.
    const QString salted = passwords::hashBase64(passwords::hashBase64(password) + salt);
    QJsonObject p{{"loginId", loginId}, {"saltedPassword", salted}};
    if (!salt.isEmpty())
        p.insert(QStringLiteral("salt"), salt);
    const QJsonObject reply = server.call(QStringLiteral("user.login"), p);
    QCOMPARE(errorCode(reply), code);
    // Every refused sign-in row checks the same message text.
    if (code == rpcerror::WrongPassword)
        QCOMPARE(reply["error"]["message"].toString(), QStringLiteral("用户名或密码错误"));
}

void TestRpcMethods::methods_data()
{
    QTest::addColumn<QString>("who"); // login name, "" for no ak, "bogus" for an unknown one
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("paramsJson");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("ids"); // expected list ids, "-" when not checked
    QTest::addColumn<int>("total");   // -1 when not checked

    const int none = -1;
    // Adds one table row from plain arguments so each case fits on a line or two.
    const auto row = [](const char *name, const QString &who, const QString &method, const QString &json, int code,
                        const QString &ids,
                        int total) { QTest::newRow(name) << who << method << json << code << ids << total; };
    // A student lists only its own classes, while teacher1 called through the same method gets all
    // three classes it teaches.
    row("classes of a student", "student1", "teaching.class.info.list.for.student", "{}", 0, "3001,3002", 2);
    row("classes of student3", "student3", "teaching.class.info.list.for.student", "{}", 0, "3002,3003", 2);
    row("classes a teacher teaches", "teacher1", "teaching.class.info.list.for.student", "{}", 0, "3001,3002,3003", 3);

    const QString list = QStringLiteral("live.list.by.teaching.class.id");
    // With the class absent or null, student1 sees lives 7001, 7002, 7004 and 7005 from classes
    // 3001 and 3002. An empty class id matches nothing.
    row("lives: class absent means all classes", "student1", list, R"({"pageNum":1,"pageSize":1000})", 0,
        "7001,7002,7004,7005", 4);
    row("lives: class null means all classes", "student1", list, R"({"teachingClassId":null})", 0,
        "7001,7002,7004,7005", 4);
    row("lives: empty class id matches nothing", "student1", list,
        R"({"teachingClassId":"","pageNum":1,"pageSize":1000})", 0, "", 0);
    row("lives: one class", "student1", list, R"({"teachingClassId":"3002","pageNum":1,"pageSize":1000})", 0,
        "7002,7005", 2);
    // A class id sent as a number matches as if it were text, and a class the student is not in
    // gives an empty list, not an error.
    row("lives: class id as a number", "student1", list, R"({"teachingClassId":3002})", 0, "7002,7005", 2);
    row("lives: a class the student is not in", "student1", list, R"({"teachingClassId":"3003"})", 0, "", 0);
    // Pages start at 1. With pageSize 3, page 1 holds 7001, 7002 and 7004 and page 2 holds 7005,
    // while total stays 4 even on page 9.
    row("lives: second page", "student1", list, R"({"pageNum":2,"pageSize":3})", 0, "7005", 4);
    row("lives: page past the end", "student1", list, R"({"pageNum":9,"pageSize":3})", 0, "", 4);
    // Page numbers sent as strings are read as numbers.
    row("lives: page numbers as strings", "student1", list, R"({"pageNum":"1","pageSize":"2"})", 0, "7001,7002", 4);
    // A page size or page number of zero, a number beyond any integer, a fraction or non-numeric
    // text is an invalid parameter.
    row("lives: page size 0", "student1", list, R"({"pageNum":1,"pageSize":0})", rpcerror::InvalidParams, "-", none);
    row("lives: page number 0", "student1", list, R"({"pageNum":0,"pageSize":10})", rpcerror::InvalidParams, "-", none);
    row("lives: page number beyond any integer", "student1", list, R"({"pageNum":1e300,"pageSize":10})",
        rpcerror::InvalidParams, "-", none);
    row("lives: fractional page size", "student1", list, R"({"pageNum":1,"pageSize":2.5})", rpcerror::InvalidParams,
        "-", none);
    row("lives: page size not a number", "student1", list, R"({"pageSize":"many"})", rpcerror::InvalidParams, "-",
        none);
    // The teacher's list includes 7003, which no student row sees, in the order shown.
    row("lives a teacher hosts", "teacher1", list, "{}", 0, "7001,7003,7002,7004,7005", 5);
    // A missing ak and an unknown one are refused alike.
    row("lives without ak", "", list, "{}", rpcerror::NotSignedIn, "-", none);
    row("lives with an unknown ak", "bogus", list, "{}", rpcerror::NotSignedIn, "-", none);

    const QString enter = QStringLiteral("live.enter.room");
    // avRoomId is accepted as a number or as a numeric string; the other rows map each refusal to
    // its own code.
    row("enter the live on air", "student1", enter, R"({"liveRole":1,"avRoomId":200001})", 0, "-", none);
    row("enter with the room as a string", "student2", enter, R"({"liveRole":1,"avRoomId":"200001"})", 0, "-", none);
    row("enter a live of another class", "student3", enter, R"({"liveRole":1,"avRoomId":200001})", rpcerror::NotInClass,
        "-", none);
    row("enter a live not started", "student2", enter, R"({"liveRole":1,"avRoomId":200003})", rpcerror::LiveNotOnAir,
        "-", none);
    row("enter an ended live", "student1", enter, R"({"liveRole":1,"avRoomId":200004})", rpcerror::LiveNotOnAir, "-",
        none);
    row("enter an unknown room", "student1", enter, R"({"liveRole":1,"avRoomId":999})", rpcerror::LiveNotFound, "-",
        none);
    row("enter without a room", "student1", enter, R"({"liveRole":1})", rpcerror::InvalidParams, "-", none);
    row("enter with a room that is no number", "student1", enter, R"({"avRoomId":"abc"})", rpcerror::InvalidParams, "-",
        none);
    // The host may enter before the live is on air.
    row("host enters before going on air", "teacher1", enter, R"({"avRoomId":200002})", 0, "-", none);
    // Quitting a room never entered still succeeds, but quitting a room with no live fails.
    row("quit a room never entered", "student1", "live.quit.room", R"({"liveRole":0,"avRoomId":200001})", 0, "-", none);
    row("quit an unknown room", "student1", "live.quit.room", R"({"avRoomId":5})", rpcerror::LiveNotFound, "-", none);

    const QString members = QStringLiteral("live.room.member.list");
    // Nobody has entered 7001 on a fresh server, so the list is empty.
    row("members of an empty room", "student1", members, R"({"liveId":"7001","pageNum":1,"pageSize":1000})", 0, "", 0);
    row("members seen by an outsider", "student3", members, R"({"liveId":"7001"})", rpcerror::NotInClass, "-", none);
    row("members of an unknown live", "student1", members, R"({"liveId":"nope"})", rpcerror::LiveNotFound, "-", none);
    row("members without a live", "student1", members, "{}", rpcerror::InvalidParams, "-", none);

    row("user signature", "student1", "live.usersig.create", "{}", 0, "-", none);
    row("user signature without ak", "", "live.usersig.create", "{}", rpcerror::NotSignedIn, "-", none);
    row("unknown method", "student1", "live.delete", "{}", rpcerror::MethodNotFound, "-", none);
    // Only the host may start or end a live, and even the host cannot start one that has ended.
    row("student starts a live", "student1", "live.start", R"({"liveId":"7002"})", rpcerror::NotHost, "-", none);
    row("student ends a live", "student1", "live.end", R"({"liveId":"7001"})", rpcerror::NotHost, "-", none);
    row("host restarts an ended live", "teacher1", "live.start", R"({"liveId":"7004"})", rpcerror::LiveNotOnAir, "-",
        none);
}

void TestRpcMethods::methods()
{
    QFETCH(QString, who);
    QFETCH(QString, method);
    QFETCH(QString, paramsJson);
    QFETCH(int, code);
    QFETCH(QString, ids);
    QFETCH(int, total);
    ServerFixture server;
    // For the rows with no ak or an unknown one, `who` is passed on as the ak itself; every other
    // row signs in for real.
    QString ak = who;
    if (who != QLatin1String("bogus") && !who.isEmpty()) {
        ak = server.login(who);
        QVERIFY(!ak.isEmpty());
    }
    const QJsonObject reply = server.call(method, params(paramsJson.toUtf8()), ak);
    QCOMPARE(errorCode(reply), code);
    // Every error reply must carry a message; nothing else is checked for it.
    if (code != 0) {
        QVERIFY(!reply["error"]["message"].toString().isEmpty());
        return;
    }
    // "-" and a total below 0 skip those checks.
    if (ids != QLatin1String("-"))
        QCOMPARE(listIds(resultOf(reply)), ids);
    if (total >= 0)
        QCOMPARE(resultOf(reply)["total"].toInt(), total);
}

void TestRpcMethods::loginResultCarriesTheUser()
{
    ServerFixture server;
    // A salt other than the one in the login table shows the salt is taken from the request.
    const QString salted = passwords::hashBase64(passwords::hashBase64(QStringLiteral("demo123")) + "2002");
    const QJsonObject result = resultOf(server.call(
        QStringLiteral("user.login"), {{"loginId", "student1"}, {"saltedPassword", salted}, {"salt", "2002"}}));
    QCOMPARE(result["userId"].toString(), QStringLiteral("10002"));
    QCOMPARE(result["nickname"].toString(), QStringLiteral("李明"));
    QCOMPARE(result["role"].toString(), QStringLiteral("s"));
    // The ak returned must be at least 32 characters long.
    QVERIFY(result["ak"].toString().size() >= 32);
}

void TestRpcMethods::newerSignInSupersedesTheOlder()
{
    ServerFixture server;
    // Two sign-ins of the same account return different aks.
    const QString first = server.login(QStringLiteral("student1"));
    const QString second = server.login(QStringLiteral("student1"));
    QVERIFY(!first.isEmpty() && first != second);
    const QString method = QStringLiteral("teaching.class.info.list.for.student");
    const QJsonObject stale = server.call(method, {}, first);
    // The older ak is refused with its own code and message, while the newer one keeps working.
    QCOMPARE(errorCode(stale), rpcerror::SessionSuperseded);
    QCOMPARE(stale["error"]["message"].toString(), QStringLiteral("您的账号已在其他设备登录"));
    QCOMPARE(errorCode(server.call(method, {}, second)), 0);
    // Another account's sign-in leaves this one alone.
    QVERIFY(!server.login(QStringLiteral("student2")).isEmpty());
    QCOMPARE(errorCode(server.call(method, {}, second)), 0);
}

void TestRpcMethods::concurrentSignInsLeaveOneSession()
{
    ServerFixture server;
    constexpr int kClients = 8;
    // Each of the eight threads writes only its own slot, so the array needs no lock.
    QString aks[kClients];
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i)
        threads.emplace_back([&, i] { aks[i] = server.login(QStringLiteral("student1")); });
    for (auto &t : threads)
        t.join();
    int active = 0;
    // Exactly one ak may still work, and every other one must be refused as superseded, not with
    // any other code.
    for (const QString &ak : aks) {
        QVERIFY(!ak.isEmpty());
        const int code = errorCode(server.call(QStringLiteral("live.usersig.create"), {}, ak));
        QVERIFY2(code == 0 || code == rpcerror::SessionSuperseded, qPrintable(QString::number(code)));
        active += code == 0;
    }
    QCOMPARE(active, 1);
}

void TestRpcMethods::concurrentCallsAllAnswered()
{
    ServerFixture server;
    const QString ak = server.login(QStringLiteral("student1"));
    // Atomic, because all eight threads may count a wrong answer at once.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        // Eight threads make 25 calls each, 200 in all, and every one must return the full list of
        // four lives.
        threads.emplace_back([&] {
            for (int n = 0; n < 25; ++n) {
                const QJsonObject reply = server.call(QStringLiteral("live.list.by.teaching.class.id"), {}, ak);
                if (listIds(resultOf(reply)) != QLatin1String("7001,7002,7004,7005"))
                    ++wrong;
            }
        });
    }
    for (auto &t : threads)
        t.join();
    QCOMPARE(wrong.load(), 0);
}

void TestRpcMethods::memberListFollowsEnteringAndLeaving()
{
    ServerFixture server;
    const QString teacher = server.login(QStringLiteral("teacher1"));
    const QString s1 = server.login(QStringLiteral("student1"));
    const QString s2 = server.login(QStringLiteral("student2"));
    const QJsonObject room{{"liveRole", 1}, {"avRoomId", 200001}};
    const QJsonObject all{{"liveId", "7001"}, {"pageNum", 1}, {"pageSize", 1000}};
    const QString enter = QStringLiteral("live.enter.room");
    const QString members = QStringLiteral("live.room.member.list");

    // Student2 enters first, then student1, then the teacher, and student1 enters a second time.
    QCOMPARE(errorCode(server.call(enter, room, s2)), 0);
    QCOMPARE(errorCode(server.call(enter, room, s1)), 0);
    QCOMPARE(errorCode(server.call(enter, room, teacher)), 0);
    QCOMPARE(errorCode(server.call(enter, room, s1)), 0); // again: still one row

    QJsonObject result = resultOf(server.call(members, all, s1));
    // Student2's 10003 comes before student1's 10002, so student1's second entry kept its first
    // place.
    QCOMPARE(listIds(result), QStringLiteral("10001,10003,10002")); // teacher first, then by entry
    QCOMPARE(result["total"].toInt(), 3);
    const QJsonArray list = result["list"].toArray();
    QCOMPARE(list.at(0)["role"].toString(), QStringLiteral("t"));
    QCOMPARE(list.at(0)["nickname"].toString(), QStringLiteral("王老师"));
    QCOMPARE(list.at(1)["role"].toString(), QStringLiteral("s"));
    QCOMPARE(list.at(1)["nickname"].toString(), QStringLiteral("张晓华"));

    // With pageSize 2, page 2 holds only the third member.
    const QJsonObject secondPage{{"liveId", "7001"}, {"pageNum", 2}, {"pageSize", 2}};
    QCOMPARE(listIds(resultOf(server.call(members, secondPage, s1))), QStringLiteral("10002"));

    // After student2 quits, only the teacher and student1 remain in the list.
    QCOMPARE(errorCode(server.call(QStringLiteral("live.quit.room"), {{"liveRole", 0}, {"avRoomId", 200001}}, s2)), 0);
    QCOMPARE(listIds(resultOf(server.call(members, all, s1))), QStringLiteral("10001,10002"));
}

void TestRpcMethods::hostStartsAndEndsALive()
{
    ServerFixture server;
    const QString teacher = server.login(QStringLiteral("teacher1"));
    const QString student = server.login(QStringLiteral("student1"));
    const QJsonObject live{{"liveId", "7002"}};
    const QJsonObject room{{"liveRole", 1}, {"avRoomId", 200002}};
    // Taken before the start, so the start time can be checked against it.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();

    // Before the start, even a class member cannot enter.
    QCOMPARE(errorCode(server.call(QStringLiteral("live.enter.room"), room, student)), rpcerror::LiveNotOnAir);
    const QJsonObject started = resultOf(server.call(QStringLiteral("live.start"), live, teacher));
    // A started live reports state "i", a start time no earlier than `before`, and an end time
    // after the start.
    QCOMPARE(started["state"].toString(), QStringLiteral("i"));
    QVERIFY(qint64(started["startTime"].toDouble()) >= before);
    QVERIFY(started["endTime"].toDouble() > started["startTime"].toDouble());
    QCOMPARE(errorCode(server.call(QStringLiteral("live.enter.room"), room, student)), 0);

    // Starting again keeps the first start time.
    const QJsonObject again = resultOf(server.call(QStringLiteral("live.start"), live, teacher));
    QCOMPARE(again["startTime"], started["startTime"]);

    // An ended live reports state "e" and an end time no earlier than its start.
    const QJsonObject ended = resultOf(server.call(QStringLiteral("live.end"), live, teacher));
    QCOMPARE(ended["state"].toString(), QStringLiteral("e"));
    QVERIFY(ended["endTime"].toDouble() >= ended["startTime"].toDouble());
    const QJsonObject enterEnded = server.call(QStringLiteral("live.enter.room"), room, student);
    QCOMPARE(errorCode(enterEnded), rpcerror::LiveNotOnAir);
    QCOMPARE(enterEnded["error"]["message"].toString(), QStringLiteral("直播已结束"));
    // After the end, the member list of the live is empty.
    const QJsonObject members = resultOf(server.call(QStringLiteral("live.room.member.list"), live, student));
    QCOMPARE(members["total"].toInt(), 0);

    // A live called off before it began does not end before it starts.
    const QJsonObject cancelled = resultOf(server.call(QStringLiteral("live.end"), {{"liveId", "7003"}}, teacher));
    // Ending 7003 without ever starting it still leaves its start time no later than its end time.
    QVERIFY(cancelled["startTime"].toDouble() <= cancelled["endTime"].toDouble());
}

void TestRpcMethods::userSigVerifiesWithTheStoredSecret()
{
    ServerFixture server;
    const QString ak = server.login(QStringLiteral("student2"));
    const QJsonObject result = resultOf(server.call(QStringLiteral("live.usersig.create"), {}, ak));
    const QString sig = result["userSig"].toString();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // The secret is read from the fixture's store, the same one the server signs with.
    const QByteArray secret = *server.store().relaySecret();
    QCOMPARE(usersig::verify(secret, QStringLiteral("10003"), sig, now), usersig::Check::Valid);
    // The signature is bound to its own user.
    QCOMPARE(usersig::verify(secret, QStringLiteral("10002"), sig, now), usersig::Check::WrongUser);
    // Valid for about a day.
    QCOMPARE(usersig::verify(secret, QStringLiteral("10003"), sig, now + 23 * 3600), usersig::Check::Valid);
    QCOMPARE(usersig::verify(secret, QStringLiteral("10003"), sig, now + 25 * 3600), usersig::Check::Expired);
}

void TestRpcMethods::liveRecordsHaveTheFieldsTheLobbyReads()
{
    ServerFixture server;
    const QString ak = server.login(QStringLiteral("student1"));
    // The body is fetched as raw text so the number format can be checked before any JSON parser
    // rewrites the numbers.
    const QByteArray raw = server.client()
                               .Post("/app-server/jsonrpc/",
                                     QJsonDocument(QJsonObject{{"jsonrpc", "2.0"},
                                                               {"method", "live.list.by.teaching.class.id"},
                                                               {"params", QJsonObject{{"ak", ak}}}})
                                         .toJson()
                                         .toStdString(),
                                     "application/json")
                               ->body.c_str();
    // The client reads numbers through their text: times must be plain integers, not 1.7e+12.
    QVERIFY2(!raw.contains("e+"), raw.constData());
    // The last record of student1's list is 7005.
    const QJsonObject live = QJsonDocument::fromJson(raw)["result"]["list"].toArray().last().toObject();
    QCOMPARE(live["liveId"].toString(), QStringLiteral("7005"));
    QCOMPARE(live["avRoomId"].toInt(), 200005);
    QCOMPARE(live["hostUserId"].toString(), QStringLiteral("10001"));
    QCOMPARE(live["createUserName"].toString(), QStringLiteral("王老师"));
    QCOMPARE(live["state"].toString(), QStringLiteral("e"));
    // The record lists both classes of the live, as strings.
    QCOMPARE(live["teachingClassIds"].toArray(), QJsonArray({"3001", "3002"}));
    QVERIFY(!live["title"].toString().isEmpty());
    QVERIFY(live["endTime"].toDouble() > live["startTime"].toDouble());
}

void TestRpcMethods::versionCheck_data()
{
    QTest::addColumn<QString>("clientVersion");
    QTest::addColumn<QString>("newest");
    QTest::addColumn<bool>("installer");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("type");

    // Type 1 means up to date and type 2 means outdated. Versions are compared part by part as
    // numbers, so 1.9 is older than 1.10 and "1" equals "1.0".
    QTest::newRow("current") << "tessary_win_1.0"
                             << "1.0" << true << 0 << 1;
    QTest::newRow("newer than the newest") << "tessary_win_1.1"
                                           << "1.0" << true << 0 << 1;
    QTest::newRow("outdated") << "tessary_win_1.0"
                              << "1.1" << true << 0 << 2;
    QTest::newRow("numeric, not textual, order") << "tessary_win_1.9"
                                                 << "1.10" << true << 0 << 2;
    QTest::newRow("1.10 is past 1.9") << "tessary_win_1.10"
                                      << "1.9" << true << 0 << 1;
    QTest::newRow("1.0 equals 1") << "tessary_win_1"
                                  << "1.0" << true << 0 << 1;
    // An outdated client with no installer on hand gets an error instead of a type.
    QTest::newRow("outdated without an installer") << "tessary_win_1.0"
                                                   << "2.0" << false << rpcerror::NoInstaller << 0;
    // A missing clientVersion is an invalid parameter.
    QTest::newRow("no version sent") << ""
                                     << "1.0" << true << rpcerror::InvalidParams << 0;
}

void TestRpcMethods::versionCheck()
{
    QFETCH(QString, clientVersion);
    QFETCH(QString, newest);
    QFETCH(bool, installer);
    QFETCH(int, code);
    QFETCH(int, type);
    RpcConfig config;
    config.newestVersion = newest;
    ServerFixture server(config, false);
    if (installer) {
        // The installer's name has spaces, which must come back as %20 in the update URL.
        QFile file(server.downloadsDir() + QStringLiteral("/Dalvenko Setup 2.0.exe"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("MZ");
    }
    QJsonObject p;
    // An empty version in the table means the field is left out.
    if (!clientVersion.isEmpty())
        p.insert(QStringLiteral("clientVersion"), clientVersion);
    QJsonObject envelope{{"jsonrpc", "2.0"}, {"method", "client.version.check"}, {"params", p}};
    // Posted without an ak, so no sign-in is needed for the check.
    const QJsonObject reply = server.post(QJsonDocument(envelope).toJson());
    QCOMPARE(errorCode(reply), code);
    if (code != 0)
        return;
    const QJsonObject result = resultOf(reply);
    QCOMPARE(result["type"].toInt(), type);
    QCOMPARE(result["newestVersion"].toString(), newest);
    if (type == 2) {
        const QString url = result["updateUrl"].toString();
        QCOMPARE(url, QStringLiteral("http://127.0.0.1:%1/downloads/Dalvenko%20Setup%202.0.exe").arg(server.port()));
        // The URL leads to the file.
        auto fetched = server.client().Get(QUrl(url).path(QUrl::FullyEncoded).toStdString());
        QVERIFY(fetched);
        QCOMPARE(fetched->status, 200);
        QCOMPARE(fetched->body, std::string("MZ"));
    }
}

void TestRpcMethods::badEnvelopes_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("code");

    // Text that is not exactly one JSON value is a parse error: empty, truncated, invalid UTF-8,
    // nested 20000 deep, or "1,2". A valid value that is not an object is an invalid request.
    QTest::newRow("not JSON") << QByteArray("user.login?") << rpcerror::ParseError;
    QTest::newRow("empty body") << QByteArray() << rpcerror::ParseError;
    QTest::newRow("truncated") << QByteArray(R"({"jsonrpc":"2.0","method":"user.lo)") << rpcerror::ParseError;
    QTest::newRow("invalid UTF-8") << QByteArray("{\"method\":\"\xff\xfe\"}") << rpcerror::ParseError;
    QTest::newRow("deeply nested") << QByteArray(20000, '[') << rpcerror::ParseError;
    QTest::newRow("top-level array") << QByteArray(R"([{"method":"user.login"}])") << rpcerror::InvalidRequest;
    QTest::newRow("bare number") << QByteArray("42") << rpcerror::InvalidRequest;
    QTest::newRow("bare string") << QByteArray(R"("user.login")") << rpcerror::InvalidRequest;
    QTest::newRow("bare null") << QByteArray(" null ") << rpcerror::InvalidRequest;
    QTest::newRow("two bare values") << QByteArray("1,2") << rpcerror::ParseError;
    // An object also needs a string method and jsonrpc "2.0", and its params must be an object of
    // the right member types.
    QTest::newRow("no method") << QByteArray(R"({"jsonrpc":"2.0","params":{}})") << rpcerror::InvalidRequest;
    QTest::newRow("method not a string") << QByteArray(R"({"jsonrpc":"2.0","method":7})") << rpcerror::InvalidRequest;
    QTest::newRow("wrong protocol version")
        << QByteArray(R"({"jsonrpc":"1.0","method":"user.login"})") << rpcerror::InvalidRequest;
    QTest::newRow("params not an object")
        << QByteArray(R"({"jsonrpc":"2.0","method":"user.login","params":[1]})") << rpcerror::InvalidParams;
    QTest::newRow("login params of wrong types")
        << QByteArray(
               R"({"jsonrpc":"2.0","method":"user.login","params":{"loginId":{},"saltedPassword":[],"salt":true}})")
        << rpcerror::InvalidParams;
}

void TestRpcMethods::badEnvelopes()
{
    QFETCH(QByteArray, body);
    QFETCH(int, code);
    ServerFixture server;
    // The body goes out as given, bypassing any envelope the fixture's call would build.
    const QJsonObject reply = server.post(body);
    QCOMPARE(errorCode(reply), code);
    QVERIFY(!reply["error"]["message"].toString().isEmpty());
    // Even an error reply must carry an id member.
    QVERIFY(reply.contains(QStringLiteral("id")));
    // And the server goes on serving.
    QVERIFY(!server.login(QStringLiteral("student1")).isEmpty());
}

void TestRpcMethods::oversizedBodyRefused()
{
    ServerFixture server;
    // The login field alone holds kMaxBodyBytes characters, so the whole body is larger than the
    // limit.
    QByteArray body = R"({"jsonrpc":"2.0","method":"user.login","params":{"loginId":")";
    body += QByteArray(int(HttpServer::kMaxBodyBytes), 'a') + R"("}})";
    auto result = server.client().Post("/app-server/jsonrpc/", body.toStdString(), "application/json");
    QVERIFY(result);
    // The server answers with HTTP 413 and still accepts a normal sign-in afterwards.
    QCOMPARE(result->status, 413);
    QVERIFY(!server.login(QStringLiteral("student1")).isEmpty());
}

QTEST_GUILESS_MAIN(TestRpcMethods)
#include "tst_rpc_methods.moc"
