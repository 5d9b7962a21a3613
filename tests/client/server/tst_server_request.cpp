// Request against a real HTTP server on loopback: decoding, the standard reaction to failures, the busy
// indicator and the log lines.
#include "BoxAnswerer.h"
#include "FixtureHttpServer.h"
#include "Request.h"
#include "RpcEnvelope.h"
#include "UserInfo.h"
#include "waitingspinnerwidget.h"

#include <QEventLoop>
#include <QPointer>
#include <QWidget>
#include <QtTest>

// Lets whole canned replies, status and delay included, travel as a data column.
Q_DECLARE_METATYPE(FixtureReply)

namespace
{

// Here the context passed to Send is the Calls record itself, so requests running at the same time
// each fill their own record.
struct Calls {
    int successes = 0;
    int errors = 0;
    int errorType = 0;
    QVariantMap map;
    void *context = nullptr;

    // Each request must report exactly once, through one callback or the other. Tests check this
    // as total() == 1.
    int total() const { return successes + errors; }
};

void OnSuccess(const QVariantMap &result, void *context)
{
    // The context must point to a Calls. nullCallbacks passes null for both the callbacks and the
    // context, so this cast is never reached with null there.
    auto *calls = static_cast<Calls *>(context);
    ++calls->successes;
    calls->map = result;
    calls->context = context;
}

void OnError(int errorType, const QVariantMap &error, void *context)
{
    auto *calls = static_cast<Calls *>(context);
    ++calls->errors;
    // errorType stays 0 after a success, which the outcomes table uses to mean "success expected".
    calls->errorType = errorType;
    calls->map = error;
    calls->context = context;
}

QStringList g_log;

// Only the message text is kept, so log checks compare exact text regardless of message type or
// source location.
void CaptureLog(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_log << message;
}

// A quit ends every running event loop, and any loop started afterwards returns -1 at once until the
// application's own exec() runs again. Finds out whether a quit is pending and clears it.
bool TakeQuitRequest()
{
    QEventLoop probe;
    // The zero-delay timer ends the probe with 0 when no quit is pending. A pending quit makes
    // exec() return -1 before the timer fires.
    QTimer::singleShot(0, &probe, [&probe] { probe.exit(0); });
    if (probe.exec() != -1)
        return false;
    // Running the application's own exec() once consumes the pending quit. The queued exit(0) then
    // ends that loop at once.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    return true;
}

QString BoxSummary(const SeenBox &box)
{
    // Condenses icon and text into "info: ..." or "critical: ..." so a table row can list the
    // expected boxes as plain strings. Any other icon shows as "other".
    const QString kind = box.icon == QMessageBox::Information ? "info"
                         : box.icon == QMessageBox::Critical  ? "critical"
                                                              : "other";
    return kind + ": " + box.text;
}

} // namespace

class ServerRequestTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void outcomes_data();
    void outcomes();
    void logLines();
    void nullCallbacks();
    void busyIndicatorWhileOut();
    void busyWidgetDestroyedMeanwhile();
    void overlappingRequests();
    void indicatorTakenOver();

private:
    std::unique_ptr<FixtureHttpServer> server;
    QtMessageHandler previousHandler = nullptr;
};

void ServerRequestTest::initTestCase()
{
    server.reset(new FixtureHttpServer);
    QVERIFY(server->isListening());
    // Set once for the whole run before any request. Every Send in this file goes to this server's
    // path.
    qputenv("DALVENKO_SERVER_URL", server->url("/app-server/jsonrpc/").toUtf8());
}

void ServerRequestTest::init()
{
    g_log.clear();
    // Installed per test and restored in cleanup(), so g_log holds only this test's messages.
    previousHandler = qInstallMessageHandler(CaptureLog);
    // The default answer is an empty object, which decodes as a success with an empty map.
    server->setReply(FixtureReply::Json("{}"));
    server->clearRequests();
}

void ServerRequestTest::cleanup()
{
    qInstallMessageHandler(previousHandler);
    HideBusyIndicator();
    // Every test must end with no quit pending. outcomes() consumes the quits it expects itself,
    // so this check passes for those rows too.
    QVERIFY(!TakeQuitRequest());
}

void ServerRequestTest::outcomes_data()
{
    // The columns are the canned reply, the showError flag, the expected error type, the expected
    // map, the expected box summaries, whether a quit is requested, and a log line that must
    // appear.
    QTest::addColumn<FixtureReply>("reply");
    QTest::addColumn<bool>("showError");
    QTest::addColumn<int>("errorType"); // 0: success expected
    QTest::addColumn<QVariantMap>("map");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<bool>("quits");
    QTest::addColumn<QString>("logLine");

    // An empty log line means the row checks no log text.
    const QString none;
    // Scalars reach the callback as text: 1 becomes "1", true becomes "true", and 2.0 stays "2.0"
    // rather than "2".
    QTest::newRow("result with numbers, booleans and 2.0")
        << FixtureReply::Json(R"({"jsonrpc": "2.0", "result": {"a": 1, "ok": true, "v": 2.0, "name": "张三"}})") << true
        << 0 << QVariantMap{{"a", "1"}, {"ok", "true"}, {"v", "2.0"}, {"name", QString("张三")}} << QStringList()
        << false << none;
    // An explicit null "error" counts as no error, so the result is delivered.
    QTest::newRow("error null is success") << FixtureReply::Json(R"({"error": null, "result": {"a": "x"}})") << true
                                           << 0 << QVariantMap{{"a", "x"}} << QStringList() << false << none;
    // A missing "result", and in the next row a non-object one, still count as success with an
    // empty map.
    QTest::newRow("result missing") << FixtureReply::Json(R"({"jsonrpc": "2.0"})") << true << 0 << QVariantMap()
                                    << QStringList() << false << none;
    QTest::newRow("result not an object")
        << FixtureReply::Json(R"({"result": [1, 2]})") << true << 0 << QVariantMap() << QStringList() << false << none;
    QTest::newRow("comment") << FixtureReply::Json("/* server */ {\"result\": {\"a\": 1}}") << true << 0
                             << QVariantMap{{"a", "1"}} << QStringList() << false << none;
    // Decoding stops at the zero byte, so the junk after it is never parsed.
    QTest::newRow("bytes after a zero byte")
        << FixtureReply::Json(QByteArray(R"({"result": {"a": 1}})") + '\0' + "trailing junk") << true << 0
        << QVariantMap{{"a", "1"}} << QStringList() << false << none;

    // A server error reaches OnError as ErrServer with the error object's fields as text. The
    // server's message is shown in a critical box.
    QTest::newRow("server error") << FixtureReply::Json(R"({"error": {"code": 1001, "message": "密码错误"}})") << true
                                  << int(ErrServer) << QVariantMap{{"code", "1001"}, {"message", QString("密码错误")}}
                                  << QStringList{"critical: 密码错误"} << false << none;
    // The server's text is shown as it came, links and all.
    QTest::newRow("server error with markup")
        << FixtureReply::Json(R"({"error": {"code": 1, "message": "<a href='http://example.invalid/'>点此</a>"}})")
        << true << int(ErrServer)
        << QVariantMap{{"code", "1"}, {"message", QString("<a href='http://example.invalid/'>点此</a>")}}
        << QStringList{"critical: <a href='http://example.invalid/'>点此</a>"} << false << none;
    // For code 9, shown failures replace the server's text with a fixed info box, request a quit
    // and log a line. The quiet row below gets none of these, so the quit is tied to showing
    // failures.
    QTest::newRow("signed in elsewhere") << FixtureReply::Json(R"({"error": {"code": 9, "message": "x"}})") << true
                                         << int(ErrServer) << QVariantMap{{"code", "9"}, {"message", "x"}}
                                         << QStringList{"info: 您的账号已在其他设备登录"} << true << "被踢下线";
    QTest::newRow("signed in elsewhere, quiet")
        << FixtureReply::Json(R"({"error": {"code": 9, "message": "x"}})") << false << int(ErrServer)
        << QVariantMap{{"code", "9"}, {"message", "x"}} << QStringList() << false << none;
    // This code also swaps the server's message for a fixed critical text, but it does not quit.
    QTest::newRow("no permission for the live")
        << FixtureReply::Json(R"({"error": {"code": 109007, "message": "forbidden"}})") << true << int(ErrServer)
        << QVariantMap{{"code", "109007"}, {"message", "forbidden"}} << QStringList{"critical: 没有权限进入该直播"}
        << false << none;
    // A non-object "error" still counts as a server error. It yields an empty map and a critical
    // box with empty text.
    QTest::newRow("error as a string") << FixtureReply::Json(R"({"error": "boom"})") << true << int(ErrServer)
                                       << QVariantMap() << QStringList{"critical: "} << false << none;
    QTest::newRow("quiet server error") << FixtureReply::Json(R"({"error": {"code": 1, "message": "m"}})") << false
                                        << int(ErrServer) << QVariantMap{{"code", "1"}, {"message", "m"}}
                                        << QStringList() << false << none;

    // A top-level array, an empty body and garbage all fail decoding as ErrJson. The quiet garbage
    // row shows that the log line is written even when no box is shown.
    QTest::newRow("top-level array") << FixtureReply::Json(R"([{"result": {}}])") << true << int(ErrJson)
                                     << QVariantMap() << QStringList{"critical: 无效的Json"} << false
                                     << "json parse error";
    QTest::newRow("empty body") << FixtureReply::Json("") << true << int(ErrJson) << QVariantMap()
                                << QStringList{"critical: 无效的Json"} << false << "json parse error";
    QTest::newRow("garbage") << FixtureReply::Garbage() << true << int(ErrJson) << QVariantMap()
                             << QStringList{"critical: 无效的Json"} << false << "json parse error";
    QTest::newRow("quiet garbage") << FixtureReply::Garbage() << false << int(ErrJson) << QVariantMap() << QStringList()
                                   << false << "json parse error";
    // A 500 status is a network error even though its body holds valid JSON. The body is not
    // decoded, so the map stays empty.
    QTest::newRow("http 500 with json") << FixtureReply::Json(R"({"result": {"a": 1}})", 500) << true << int(ErrNetwork)
                                        << QVariantMap() << QStringList{"critical: 网络错误"} << false
                                        << "network error";

    FixtureReply late = FixtureReply::Json(R"({"result": {"a": 1}})");
    // 6000 ms is past the 5 s request timeout, so the client gives up first and reports
    // ErrTimeout, logged as "network error".
    late.delayMs = 6000;
    QTest::newRow("no answer within 5 s") << late << true << int(ErrTimeout) << QVariantMap()
                                          << QStringList{"critical: 网络超时"} << false << "network error";
}

void ServerRequestTest::outcomes()
{
    QFETCH(FixtureReply, reply);
    QFETCH(bool, showError);
    QFETCH(int, errorType);
    QFETCH(QVariantMap, map);
    QFETCH(QStringList, boxes);
    QFETCH(bool, quits);
    QFETCH(QString, logLine);

    server->setReply(reply);
    BoxAnswerer answerer;
    Calls calls;
    // The busy widget is nullptr here, so no indicator is involved. showError alone decides
    // whether boxes open.
    Request::Send("some.method", {}, &OnSuccess, &OnError, &calls, nullptr, showError);
    // The wait allows the client's own timeout plus 3 s, so the timeout row has time to expire
    // before QTRY gives up.
    QTRY_COMPARE_WITH_TIMEOUT(calls.total(), 1, Request::TimeoutMs + 3000);

    QCOMPARE(calls.successes, errorType == 0 ? 1 : 0);
    QCOMPARE(calls.errorType, errorType);
    QCOMPARE(calls.map, map);
    // The context comes back exactly as it was passed in.
    QCOMPARE(calls.context, static_cast<void *>(&calls));
    QStringList seen;
    for (const SeenBox &box : answerer.boxes()) {
        seen << BoxSummary(box);
        // Every box has this title, has no parent and uses plain text, which is why the markup
        // row's link is shown literally.
        QCOMPARE(box.title, QString("提示"));
        QVERIFY(!box.hadParent);
        QVERIFY(box.plainText);
    }
    QCOMPARE(seen, boxes);
    // TakeQuitRequest both checks for a pending quit and clears it, so the next row and cleanup
    // start with none.
    QCOMPARE(TakeQuitRequest(), quits);
    if (!logLine.isEmpty())
        QVERIFY2(g_log.contains(logLine), qPrintable(g_log.join(" | ")));
    // Checked again after the box and quit checks ran event loops, to catch a second report
    // arriving late.
    QCOMPARE(calls.total(), 1);
}

void ServerRequestTest::logLines()
{
    const QByteArray answer = R"({"result": {"名字": "张三"}})";
    server->setReply(FixtureReply::Json(answer));
    Calls calls;
    Request::Send("user.login", {{"loginId", "stu1"}}, &OnSuccess, &OnError, &calls, nullptr, true);
    QTRY_COMPARE(calls.successes, 1);

    const QString body = QString::fromUtf8(server->lastRequest().body);
    // The sent body must be byte for byte what BuildRpcEnvelope produces for the same method and
    // params.
    QCOMPARE(body, QString::fromUtf8(BuildRpcEnvelope("user.login", {{"loginId", "stu1"}})));
    // The first captured message is the request: a header, the server URL followed by "?", then
    // the body. The second is the raw answer text.
    QCOMPARE(g_log.value(0), "Request:\n====\n" + server->url("/app-server/jsonrpc/") + "?\n" + body);
    QCOMPARE(g_log.value(1), "Response:\n====\n" + QString::fromUtf8(answer));
}

void ServerRequestTest::nullCallbacks()
{
    QWidget widget;
    widget.show();
    BoxAnswerer answerer;
    for (const QByteArray &text : {QByteArray(R"({"result": {}})"), QByteArray(R"({"error": {"code": 1}})")}) {
        server->setReply(FixtureReply::Json(text));
        // No callbacks and no context, but a busy widget: the indicator must still appear and
        // disappear for both a success and an error. The quiet flag keeps the error from opening a
        // box.
        Request::Send("some.method", {}, nullptr, nullptr, nullptr, &widget, false);
        QVERIFY(BusyIndicator());
        QTRY_VERIFY(!BusyIndicator());
    }
    QCOMPARE(server->requestCount(), 2);
    QVERIFY(answerer.boxes().isEmpty());
}

void ServerRequestTest::busyIndicatorWhileOut()
{
    FixtureReply slow = FixtureReply::Json(R"({"result": {}})");
    // The 300 ms delay keeps the request out long enough to inspect the indicator before the
    // answer comes.
    slow.delayMs = 300;
    server->setReply(slow);
    QWidget widget;
    widget.resize(300, 200);
    widget.show();
    Calls calls;
    Request::Send("some.method", {}, &OnSuccess, &OnError, &calls, &widget, true);

    QVERIFY(BusyIndicator());
    QCOMPARE(BusyIndicator()->parentWidget(), &widget);
    QVERIFY(BusyIndicator()->isSpinning());
    // While a request is out, its busy widget is disabled as well as covered by the spinning
    // indicator. It is enabled again once the answer arrives.
    QVERIFY(!widget.isEnabled());

    QTRY_COMPARE(calls.successes, 1);
    QVERIFY(!BusyIndicator());
    QVERIFY(widget.isEnabled());
}

void ServerRequestTest::busyWidgetDestroyedMeanwhile()
{
    FixtureReply slow = FixtureReply::Json(R"({"result": {"a": 1}})");
    slow.delayMs = 300;
    server->setReply(slow);
    auto *widget = new QWidget;
    widget->show();
    Calls calls;
    Request::Send("some.method", {}, &OnSuccess, &OnError, &calls, widget, true);
    QVERIFY(BusyIndicator());
    // Deleting the busy widget while the request is out must not stop the answer from reaching its
    // callback, and no indicator may remain afterwards.
    delete widget;

    QTRY_COMPARE(calls.successes, 1);
    QCOMPARE(calls.map, (QVariantMap{{"a", "1"}}));
    QVERIFY(!BusyIndicator());
}

// Each request keeps its own transport and callbacks; only the request that showed the indicator
// hides it: a quick answer to another request leaves the waiting window disabled.
void ServerRequestTest::overlappingRequests()
{
    // The handler picks the reply from the method name in the body. The slow method succeeds after
    // 600 ms, and the fast one fails at once.
    server->setHandler([](const RecordedRequest &request) {
        const bool slowOne = request.body.contains("\"slow.method\"");
        FixtureReply reply = FixtureReply::Json(slowOne ? R"({"result": {"who": "slow"}})"
                                                        : R"({"error": {"code": 7, "message": "fast"}})");
        reply.delayMs = slowOne ? 600 : 0;
        return reply;
    });
    QWidget widget;
    widget.show();
    Calls slow, fast;
    Request::Send("slow.method", {}, &OnSuccess, &OnError, &slow, &widget, true);
    // The fast request is quiet and has no busy widget, so its failure opens no box and does not
    // touch the indicator.
    Request::Send("fast.method", {}, &OnSuccess, &OnError, &fast, nullptr, false);

    QTRY_COMPARE(fast.errors, 1);
    QCOMPARE(fast.map.value("message").toString(), QString("fast"));
    // When the fast failure arrives, the slow request has not reported yet and its indicator and
    // disabled widget are still in place.
    QCOMPARE(slow.total(), 0);
    QVERIFY(BusyIndicator());
    QVERIFY(!widget.isEnabled());

    QTRY_COMPARE(slow.successes, 1);
    QCOMPARE(slow.map, (QVariantMap{{"who", "slow"}}));
    QCOMPARE(fast.total(), 1);
    QVERIFY(!BusyIndicator());
    QVERIFY(widget.isEnabled());
}

// A newer request took the indicator over: the older one's answer leaves it to the newer one.
void ServerRequestTest::indicatorTakenOver()
{
    server->setHandler([](const RecordedRequest &request) {
        FixtureReply reply = FixtureReply::Json(R"({"result": {}})");
        // The first request is answered after 100 ms and the second after 600 ms, so the older
        // answer arrives while the newer request still owns the indicator.
        reply.delayMs = request.body.contains("\"first.method\"") ? 100 : 600;
        return reply;
    });
    QWidget first, second;
    first.show();
    second.show();
    Calls calls;
    Request::Send("first.method", {}, &OnSuccess, &OnError, &calls, &first, true);
    Request::Send("second.method", {}, &OnSuccess, &OnError, &calls, &second, true);
    // The second Send moves the indicator onto its own widget.
    QCOMPARE(BusyIndicator()->parentWidget(), &second);

    QTRY_COMPARE(calls.successes, 1);
    QVERIFY(BusyIndicator());
    QCOMPARE(BusyIndicator()->parentWidget(), &second);
    // After the first answer, the first widget is enabled again while the second stays disabled
    // under the indicator.
    QVERIFY(first.isEnabled());
    QVERIFY(!second.isEnabled());
    QTRY_COMPARE(calls.successes, 2);
    QVERIFY(!BusyIndicator());
    QVERIFY(second.isEnabled());
}

QTEST_MAIN(ServerRequestTest)
#include "tst_server_request.moc"
