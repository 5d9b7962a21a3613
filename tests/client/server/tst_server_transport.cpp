// NetworkHelper against a real HTTP server on loopback: one outcome per request, whatever happens.
#include "FixtureHttpServer.h"
#include "NetworkHelper.h"

#include <QPointer>
#include <QtTest>
#include <atomic>

namespace
{

// A status of -1 marks an outcome that was never filled in.
struct Outcome {
    int status = -1;
    QByteArray data;
};

struct Reports {
    QList<Outcome> outcomes;
    // Runs inside the first report, like the message box a real caller opens there.
    std::function<void()> duringFirstReport;
};

// Every report is appended, so a second report for one request shows up as a size of two. The hook
// runs only on the first report.
void Record(int status, const QByteArray &data, void *context)
{
    auto *reports = static_cast<Reports *>(context);
    reports->outcomes.append({status, data});
    if (reports->outcomes.size() == 1 && reports->duringFirstReport)
        reports->duringFirstReport();
}

// A port on which nothing listens any more.
quint16 ClosedPort()
{
    // The server is destroyed on return, so nothing listens on its port any more and connecting to
    // it is refused.
    FixtureHttpServer server;
    return server.port();
}

} // namespace

class ServerTransportTest : public QObject
{
    Q_OBJECT
private slots:
    void outcomes_data();
    void outcomes();
    void lateReplyAfterTimeout();
    void nullCallback();
    void sendsUtf8Json();
};

void ServerTransportTest::outcomes_data()
{
    // Each row sets what the server answers and after what delay, the client timeout, and whether
    // to connect to a closed port. It also gives the single outcome expected.
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<int>("expectedStatus");
    QTest::addColumn<QByteArray>("expectedData");

    const QByteArray json = R"({"result": {"a": 1}})";
    QTest::newRow("body") << 200 << json << 0 << 5000 << false << int(NetworkHelper::Finished) << json;
    // An empty 200 body is still reported as Finished. Only the status decides success.
    QTest::newRow("empty body is still a body")
        << 200 << QByteArray() << 0 << 5000 << false << int(NetworkHelper::Finished) << QByteArray();
    // Error statuses report Failed with empty data, even when the body is valid JSON.
    QTest::newRow("500 with json is an error")
        << 500 << json << 0 << 5000 << false << int(NetworkHelper::Failed) << QByteArray();
    QTest::newRow("404") << 404 << QByteArray("nope") << 0 << 5000 << false << int(NetworkHelper::Failed)
                         << QByteArray();
    QTest::newRow("refused") << 200 << json << 0 << 5000 << true << int(NetworkHelper::Failed) << QByteArray();
    // The server waits 3000 ms but the client gives up at 300 ms, so the outcome is TimedOut.
    QTest::newRow("too late") << 200 << json << 3000 << 300 << false << int(NetworkHelper::TimedOut) << QByteArray();
}

void ServerTransportTest::outcomes()
{
    QFETCH(int, httpStatus);
    QFETCH(QByteArray, body);
    QFETCH(int, delayMs);
    QFETCH(int, timeoutMs);
    QFETCH(bool, refused);
    QFETCH(int, expectedStatus);
    QFETCH(QByteArray, expectedData);

    FixtureHttpServer server;
    FixtureReply reply = FixtureReply::Json(body, httpStatus);
    reply.delayMs = delayMs;
    server.setReply(reply);
    const QString url = refused ? QStringLiteral("http://127.0.0.1:%1/").arg(ClosedPort()) : server.url("/rpc/");

    Reports reports;
    // The test never deletes the helper. It waits on the QPointer until the helper is gone, and
    // only then counts the reports, so nothing can arrive later.
    auto *helper = new NetworkHelper(url, "{}", &Record, &reports, timeoutMs);
    QPointer<NetworkHelper> alive(helper);
    helper->Start();
    QTRY_VERIFY(alive.isNull());
    QCOMPARE(reports.outcomes.size(), 1);
    QCOMPARE(reports.outcomes[0].status, expectedStatus);
    QCOMPARE(reports.outcomes[0].data, expectedData);
}

// The caller may sit in a message box after a timeout; the answer arriving meanwhile adds nothing.
void ServerTransportTest::lateReplyAfterTimeout()
{
    FixtureHttpServer server;
    std::atomic<bool> answered{false};
    // The handler sleeps on the server's side, so "answered" is an atomic flag that the test
    // thread polls.
    server.setHandler([&](const RecordedRequest &) {
        QThread::msleep(400);
        answered = true;
        return FixtureReply::Json(R"({"result": {}})");
    });

    Reports reports;
    reports.duringFirstReport = [&] {
        // Inside the timeout report, the test waits until the server has really answered, then
        // waits 200 ms more. A reply still connected would get its chance to produce a second
        // report.
        QVERIFY(QTest::qWaitFor([&] { return answered.load(); }, 5000));
        QTest::qWait(200); // let a reply still connected reach us
    };
    // A 100 ms timeout against the 400 ms handler makes the timeout the first and only report.
    auto *helper = new NetworkHelper(server.url("/"), "{}", &Record, &reports, 100);
    QPointer<NetworkHelper> alive(helper);
    helper->Start();
    QTRY_VERIFY(alive.isNull());
    QVERIFY(answered);
    QCOMPARE(reports.outcomes.size(), 1);
    QCOMPARE(reports.outcomes[0].status, int(NetworkHelper::TimedOut));
}

void ServerTransportTest::nullCallback()
{
    FixtureHttpServer server;
    // The static Post with no callback and no context must still send its request.
    NetworkHelper::Post(server.url("/"), "{}", nullptr, nullptr, 5000);
    QVERIFY(server.waitForRequests(1));

    // Built with a null callback, a helper started directly must still finish and go away on its
    // own.
    auto *helper = new NetworkHelper(server.url("/"), "{}", nullptr, nullptr, 5000);
    QPointer<NetworkHelper> alive(helper);
    helper->Start();
    QTRY_VERIFY(alive.isNull());
    QCOMPARE(server.requestCount(), 2);
}

void ServerTransportTest::sendsUtf8Json()
{
    FixtureHttpServer server;
    Reports reports;
    const QString body = QStringLiteral("{\"nickname\": \"张三\"}");
    NetworkHelper::Post(server.url("/app-server/jsonrpc/"), body, &Record, &reports, 5000);
    QTRY_COMPARE(reports.outcomes.size(), 1);

    const RecordedRequest request = server.lastRequest();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, QByteArray("/app-server/jsonrpc/"));
    // The body is declared as JSON through the content-type header.
    QCOMPARE(request.header("content-type"), QByteArray("application/json"));
    QCOMPARE(request.body, body.toUtf8());
    // The second comparison spells the expected bytes out escape by escape, so the check does not
    // depend on how the source file's text is encoded.
    QCOMPARE(request.body, QByteArray("{\"nickname\": \"\xe5\xbc\xa0\xe4\xb8\x89\"}"));
}

// No widgets are involved, so the GUI-less main is enough for the network classes.
QTEST_GUILESS_MAIN(ServerTransportTest)
#include "tst_server_transport.moc"
