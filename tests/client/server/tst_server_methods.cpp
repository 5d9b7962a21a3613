// Every server method, one real round trip each against a loopback server: the exact parameters, the
// busy indicator and whether failures are shown.
#include "BoxAnswerer.h"
#include "FixtureHttpServer.h"
#include "HashBase64.h"
#include "Request.h"
#include "UserInfo.h"
#include "waitingspinnerwidget.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QWidget>
#include <QtTest>
#include <functional>

using MethodCall = std::function<void(QWidget *widget)>;
// Registering the std::function type lets QTest::addColumn and QFETCH carry each row's call as
// ordinary test data.
Q_DECLARE_METATYPE(MethodCall)

namespace
{

// The password mixes non-ASCII and ASCII characters, so both the salted hash and the check that
// the plain password never appears in a request body run through UTF-8.
const QString LoginPassword = QStringLiteral("密码Pass");

// Collects what the callbacks saw. A single global record is used because every call here passes
// the test widget as context, not the record.
struct Calls {
    int successes = 0;
    int errors = 0;
    QVariantMap map;
    void *context = nullptr;
};
// Reset by init() before every row, so counts start at zero for each method.
Calls g_calls;

// Each success bumps the count and overwrites the map and context, so only the latest answer is
// kept.
void OnSuccess(const QVariantMap &result, void *context)
{
    ++g_calls.successes;
    g_calls.map = result;
    g_calls.context = context;
}

// The error type is ignored here: these tests only count failures and look at the message boxes.
void OnError(int, const QVariantMap &error, void *context)
{
    ++g_calls.errors;
    g_calls.map = error;
    g_calls.context = context;
}

// QJsonDocument yields an empty object for text that is not a JSON object, so a malformed body
// shows up as a failed key comparison rather than a crash.
QJsonObject ParseObject(const QByteArray &text)
{
    return QJsonDocument::fromJson(text).object();
}

} // namespace

class ServerMethodsTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    // Hides any indicator a failing row left behind, so the next row's check that no indicator
    // exists is not disturbed.
    void cleanup() { HideBusyIndicator(); }

    void roundTrip_data();
    void roundTrip();
    void loginSaltsDiffer();

private:
    // Parses the body of the most recent request the loopback server recorded.
    QJsonObject sentEnvelope() const { return ParseObject(server->lastRequest().body); }

    std::unique_ptr<FixtureHttpServer> server;
};

void ServerMethodsTest::initTestCase()
{
    server.reset(new FixtureHttpServer);
    QVERIFY(server->isListening());
    // The client reads its server address from this environment variable, so it must be set before
    // the first request is built. The path here is the one roundTrip expects on every request.
    qputenv("DALVENKO_SERVER_URL", server->url("/app-server/jsonrpc/").toUtf8());
}

void ServerMethodsTest::init()
{
    // Clearing the stored user info empties "ak", which roundTrip then expects as "" in every
    // envelope.
    UserInfo().clear();
    g_calls = Calls();
    // The canned answer holds a string and a number, so every row also checks that the number
    // reaches the callback as the text "7".
    server->setReply(FixtureReply::Json(R"({"jsonrpc": "2.0", "result": {"echo": "好", "n": 7}})"));
    // Clears the recorded requests, so lastRequest() can only be this row's request.
    server->clearRequests();
}

void ServerMethodsTest::roundTrip_data()
{
    // The columns are the call, the method name expected on the wire, the method's own params
    // before the common keys are added, whether the indicator attaches to the widget, and whether
    // failures open a box.
    QTest::addColumn<MethodCall>("call");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QByteArray>("ownParams");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<bool>("boxes");

    // The login's salt is drawn at random: "$salt" stands for the one sent.
    QTest::newRow("user.login") << MethodCall([](QWidget *w) {
        // "$salt" and "$salted" are placeholders that roundTrip replaces with the salt actually
        // sent and the hash computed from it.
        Request::UserLogin("stu1", LoginPassword, &OnSuccess, &OnError, w);
    }) << "user.login" << QByteArray(R"({"loginId": "stu1", "salt": "$salt", "saltedPassword": "$salted"})")
                                << true << true;
    QTest::newRow("live.usersig.create") << MethodCall(
                                                [](QWidget *w) { Request::CreateUserSig(&OnSuccess, &OnError, w); })
                                         << "live.usersig.create" << QByteArray("{}") << true << true;
    QTest::newRow("teaching.class.info.list.for.student")
        << MethodCall([](QWidget *w) { Request::GetClassInfoList(&OnSuccess, &OnError, w); })
        << "teaching.class.info.list.for.student" << QByteArray("{}") << true << true;
    // Across these rows, passing the widget as the busy widget with true gives both an indicator
    // and a box. Passing nullptr with false gives neither.
    QTest::newRow("live.list, class chosen")
        << MethodCall([](QWidget *w) { Request::GetLiveList("c1", &OnSuccess, &OnError, w, w, true); })
        << "live.list.by.teaching.class.id"
        << QByteArray(R"({"teachingClassId": "c1", "pageNum": 1, "pageSize": 1000})") << true << true;
    // A null class id drops "teachingClassId" from the params entirely. The empty string in the
    // next row is sent as "".
    QTest::newRow("live.list, refresh with null class")
        << MethodCall([](QWidget *w) { Request::GetLiveList(QString(), &OnSuccess, &OnError, w, nullptr, false); })
        << "live.list.by.teaching.class.id" << QByteArray(R"({"pageNum": 1, "pageSize": 1000})") << false << false;
    QTest::newRow("live.list, empty class")
        << MethodCall([](QWidget *w) { Request::GetLiveList(QString(""), &OnSuccess, &OnError, w, w, true); })
        << "live.list.by.teaching.class.id" << QByteArray(R"({"teachingClassId": "", "pageNum": 1, "pageSize": 1000})")
        << true << true;
    // Entering sends liveRole 1 and quitting sends liveRole 0, both with the same avRoomId as a
    // number.
    QTest::newRow("live.enter.room") << MethodCall([](QWidget *w) {
        Request::EnterRoom(123456, &OnSuccess, &OnError, w);
    }) << "live.enter.room" << QByteArray(R"({"liveRole": 1, "avRoomId": 123456})")
                                     << true << true;
    QTest::newRow("live.quit.room") << MethodCall([](QWidget *w) {
        Request::QuitRoom(123456, &OnSuccess, &OnError, w);
    }) << "live.quit.room" << QByteArray(R"({"liveRole": 0, "avRoomId": 123456})")
                                    << true << true;
    // Member lists show neither the indicator nor failure boxes, even though the widget is passed
    // as context.
    QTest::newRow("live.room.member.list")
        << MethodCall([](QWidget *w) { Request::GetRoomMemberList("L-9", 1, 1000, &OnSuccess, &OnError, w); })
        << "live.room.member.list" << QByteArray(R"({"liveId": "L-9", "pageNum": 1, "pageSize": 1000})") << false
        << false;
    // The start-up form passes no busy widget and false, so a failed check stays silent and
    // nothing is drawn.
    QTest::newRow("client.version.check, at start-up")
        << MethodCall([](QWidget *w) { Request::CheckVersion(&OnSuccess, &OnError, w, nullptr, false); })
        << "client.version.check" << QByteArray("{}") << false << false;
    QTest::newRow("client.version.check, caller's busy widget and boxes")
        << MethodCall([](QWidget *w) { Request::CheckVersion(&OnSuccess, &OnError, w, w, true); })
        << "client.version.check" << QByteArray("{}") << true << true;
}

void ServerMethodsTest::roundTrip()
{
    QFETCH(MethodCall, call);
    QFETCH(QString, method);
    QFETCH(QByteArray, ownParams);
    QFETCH(bool, busy);
    QFETCH(bool, boxes);

    // The shown widget hosts the indicator and is also the context every callback must receive
    // back.
    QWidget widget;
    widget.show();
    call(&widget);
    // Checked right after the call, before any event loop runs: the indicator must already exist
    // and sit on the widget exactly when the row expects it.
    QCOMPARE(BusyIndicator() ? BusyIndicator()->parentWidget() : nullptr, busy ? &widget : nullptr);
    // QTRY_COMPARE spins the event loop until the answer arrives or the default timeout expires.
    QTRY_COMPARE(g_calls.successes, 1);
    QCOMPARE(g_calls.map, (QVariantMap{{"echo", QString("好")}, {"n", "7"}}));
    QCOMPARE(g_calls.context, static_cast<void *>(&widget));
    // A finished request removes its own indicator.
    QVERIFY(!BusyIndicator());

    const RecordedRequest request = server->lastRequest();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, QByteArray("/app-server/jsonrpc/"));
    const QJsonObject envelope = sentEnvelope();
    // QJsonObject keys come out sorted, so this demands exactly these three top-level keys and no
    // others.
    QCOMPARE(envelope.keys(), (QStringList{"jsonrpc", "method", "params"}));
    QCOMPARE(envelope.value("jsonrpc").toString(), QString("2.0"));
    QCOMPARE(envelope.value("method").toString(), method);

    QJsonObject expected = ParseObject(ownParams);
    const QJsonObject params = envelope.value("params").toObject();
    // The login's salt is random, so it is read back from the request and checked to be 4 or 5
    // digits. The expected hash is then computed from it with the same SaltedPassword the client
    // uses.
    if (expected.value("salt") == "$salt") {
        const QString salt = params.value("salt").toString();
        QVERIFY2(QRegularExpression("^[0-9]{4,5}$").match(salt).hasMatch(), qPrintable(salt));
        expected.insert("salt", salt);
        expected.insert("saltedPassword", SaltedPassword(LoginPassword, salt));
    }
    // Every method's params carry these common keys. "ak" is empty because init() cleared the user
    // info.
    expected.insert("ak", "");
    expected.insert("appType", "tessary_win");
    expected.insert("channel", "PC");
    expected.insert("clientVersion", "tessary_win_1.0");
    // Whole objects are compared, so any extra, missing or differently typed key fails the row.
    QCOMPARE(params, expected);

    // A failure: shown in a box only by the methods that show failures.
    BoxAnswerer answerer;
    // The same call is repeated against an error reply. The widget and the shared g_calls record
    // carry over from the success run.
    server->setReply(FixtureReply::Json(R"({"error": {"code": 500123, "message": "出错了"}})"));
    call(&widget);
    QTRY_COMPARE(g_calls.errors, 1);
    // BoxAnswerer collects the texts of the boxes opened meanwhile. The server's message is
    // expected only for methods that show failures.
    QCOMPARE(answerer.texts(), boxes ? QStringList{"出错了"} : QStringList());
    // The failure must not reach the success callback: the count stays at the one success from the
    // first run.
    QCOMPARE(g_calls.successes, 1);
}

// Two logins in one process must draw different salts, and neither body may contain the password's
// UTF-8 bytes.
void ServerMethodsTest::loginSaltsDiffer()
{
    QStringList salts;
    for (int i = 0; i < 2; ++i) {
        Request::UserLogin("stu1", LoginPassword, &OnSuccess, &OnError, nullptr);
        // g_calls is not reset between the two logins, so the second wait is for a total of two
        // successes.
        QTRY_COMPARE(g_calls.successes, i + 1);
        const QByteArray body = server->lastRequest().body;
        QVERIFY(!body.contains(LoginPassword.toUtf8()));
        salts << sentEnvelope().value("params").toObject().value("salt").toString();
    }
    // On failure, both salts are printed side by side.
    QVERIFY2(salts[0] != salts[1], qPrintable(salts.join(',')));
}

// QTEST_MAIN builds a QApplication, which the widgets and the indicator need.
QTEST_MAIN(ServerMethodsTest)
#include "tst_server_methods.moc"
