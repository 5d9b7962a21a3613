// The built classroom-server executable: start-up line, clean stop on SIGTERM, data that
// survives a restart, and the operator commands.
#include "Passwords.h"
#include "RpcErrors.h"
#include "ServerFixture.h"
#include "Store.h"
#include "UserSig.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QtTest>

#include <httplib.h>

#include <csignal>

namespace
{

// Builds the path to the server executable. It uses the directory in DALVENKO_BIN_DIR when that
// variable is set, and the test binary's own directory otherwise, then appends
// "/classroom-server".
QString serverBinary()
{
    return qEnvironmentVariable("DALVENKO_BIN_DIR", QCoreApplication::applicationDirPath()) +
           QStringLiteral("/classroom-server");
}

// One running server process on free ports.
class Running
{
public:
    // Starts the server at once with the caller's arguments plus port 0 for both listeners, so
    // each run binds free ports and tests don't collide. The ports actually bound are read later
    // from the start-up line by waitUntilListening.
    explicit Running(const QStringList &args)
    {
        m_process.setProgram(serverBinary());
        m_process.setArguments(args + QStringList{"--http-port", "0", "--live-port", "0"});
        m_process.start();
    }
    // A server still running at scope exit is killed and reaped, so a QVERIFY that returns early
    // never leaves a process behind. Tests that stopped it themselves find it NotRunning and skip
    // this.
    ~Running()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    // Waits for the listening line; returns the HTTP port, 0 when none came.
    quint16 waitUntilListening()
    {
        static const QRegularExpression line(
            QStringLiteral("listening: http://127\\.0\\.0\\.1:(\\d+)/.*? ws://127\\.0\\.0\\.1:(\\d+)/"));
        QRegularExpressionMatch match;
        (void)QTest::qWaitFor(
            [&] {
                // Output is accumulated across polls because the line may arrive split over
                // several reads. Matching the whole buffer each time finds the line once it is
                // complete.
                m_output += m_process.readAllStandardOutput();
                match = line.match(QString::fromUtf8(m_output));
                // Waiting also ends when the process exits, so a server that failed to start
                // returns 0 promptly instead of after the 20 s timeout.
                return match.hasMatch() || m_process.state() == QProcess::NotRunning;
            },
            20000);
        // The relay port is stored as a side effect here, so relayPort() is only meaningful after
        // waitUntilListening has run.
        m_relayPort = match.hasMatch() ? quint16(match.captured(2).toUInt()) : 0;
        return match.hasMatch() ? quint16(match.captured(1).toUInt()) : 0;
    }
    quint16 relayPort() const { return m_relayPort; }

    QProcess &process() { return m_process; }
    // Unread output is appended before the buffer is returned, so text printed after the listening
    // line, such as "stopped", is included.
    QByteArray output() { return m_output += m_process.readAllStandardOutput(); }

private:
    QProcess m_process;
    QByteArray m_output;
    quint16 m_relayPort = 0;
};

// Sends one JSON-RPC 2.0 request without an id as a POST and returns the parsed reply. A failed
// connection or a body that is not a JSON object yields an empty object, so later lookups are
// undefined and the test's comparisons fail rather than crash.
const QJsonObject call(quint16 port, const QString &method, const QJsonObject &params)
{
    httplib::Client cli("127.0.0.1", port);
    const QJsonObject envelope{{"jsonrpc", "2.0"}, {"method", method}, {"params", params}};
    auto result = cli.Post("/app-server/jsonrpc/", QJsonDocument(envelope).toJson().toStdString(), "application/json");
    return result ? QJsonDocument::fromJson(QByteArray::fromStdString(result->body)).object() : QJsonObject();
}

QString login(quint16 port, const QString &loginId, const QString &password)
{
    // The password hash gets the fixed salt string appended and is hashed again, and the same salt
    // is sent alongside it. The function returns the result's "ak" field, which is empty when
    // sign-in fails.
    const QString salted = passwords::hashBase64(passwords::hashBase64(password) + "5555");
    return call(port, QStringLiteral("user.login"),
                {{"loginId", loginId}, {"saltedPassword", salted}, {"salt", "5555"}})["result"]["ak"]
        .toString();
}

// Runs one operator command to completion and returns its exit code, or -1 when the process did
// not exit normally. Closing the write channel after the input gives a command that reads a
// password from standard input an end of file. Standard output is collected only when a buffer is
// passed.
int runCommand(const QStringList &args, const QByteArray &input = {}, QByteArray *output = nullptr)
{
    QProcess process;
    process.start(serverBinary(), args);
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(20000);
    if (output)
        *output = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// One relay connection as the live SDK makes it.
class RelayClient
{
public:
    explicit RelayClient(quint16 port)
    {
        // Each text frame is parsed and appended in arrival order; waitFor and login look only at
        // the newest one.
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived, [this](const QString &text) {
            m_received.append(QJsonDocument::fromJson(text.toUtf8()).object());
        });
        // Blocks up to 10 s for the connection. A failed connect is not reported here and shows up
        // later as login returning -1.
        m_socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
        (void)QTest::qWaitFor([this] { return m_socket.state() == QAbstractSocket::ConnectedState; }, 10000);
    }
    // The reply's code, -1 when none came.
    int login(const QString &userId, const QString &sig)
    {
        m_socket.sendTextMessage(QString::fromUtf8(
            QJsonDocument(QJsonObject{{"op", "login"}, {"id", 1}, {"userId", userId}, {"sig", sig}}).toJson()));
        // The reply is recognised only by its op being "reply"; the request id 1 is not matched
        // against it.
        return waitFor("reply") ? m_received.last()["code"].toInt() : -1;
    }
    bool waitFor(const QString &op)
    {
        // Only the last received message is checked, so a matching message followed by any other
        // message does not count.
        return QTest::qWaitFor([&] { return !m_received.isEmpty() && m_received.last()["op"].toString() == op; },
                               10000);
    }
    bool closed()
    {
        return QTest::qWaitFor([this] { return m_socket.state() == QAbstractSocket::UnconnectedState; }, 10000);
    }

private:
    QWebSocket m_socket;
    QList<QJsonObject> m_received;
};

// Asks the server for a relay signature for the given session key; the result is empty when the
// call fails.
QString userSig(quint16 port, const QString &ak)
{
    return call(port, QStringLiteral("live.usersig.create"), {{"ak", ak}})["result"]["userSig"].toString();
}

} // namespace

class TestServerProcess : public QObject
{
    Q_OBJECT
private slots:
    void dataSurvivesARestart();
    void portInUseIsReported();
    void operatorCommandsBuildASchool();
    void signatureOfASupersededSessionStopsWorking();
    void interruptedDemoLoadLeavesNothingBehind();
};

// Runs the server twice on one database file, both times with --demo. Between the runs, the
// session, room membership and signing secret must persist and nothing may be duplicated.
void TestServerProcess::dataSurvivesARestart()
{
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("school.db"));
    QString ak;
    QString sigBefore;
    {
        Running server({"--demo", "--db", db});
        const quint16 port = server.waitUntilListening();
        QVERIFY2(port != 0, server.output().constData());
        // Holding a relay connection open means the SIGTERM below arrives with a client connected,
        // and the server must still exit normally with code 0.
        QTcpSocket relay;
        relay.connectToHost(QHostAddress::LocalHost, server.relayPort());
        QVERIFY(relay.waitForConnected(10000));
        ak = login(port, QStringLiteral("student1"), QStringLiteral("demo123"));
        QVERIFY(!ak.isEmpty());
        sigBefore = call(port, QStringLiteral("live.usersig.create"), {{"ak", ak}})["result"]["userSig"].toString();
        QVERIFY(!sigBefore.isEmpty());
        QCOMPARE(errorCode(call(port, QStringLiteral("live.enter.room"), {{"ak", ak}, {"avRoomId", 200001}})), 0);

        server.process().terminate();
        QVERIFY(server.process().waitForFinished(20000));
        QCOMPARE(server.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(server.process().exitCode(), 0);
        // "stopped" must appear on the shutdown path taken for SIGTERM.
        QVERIFY(server.output().contains("stopped"));
    }
    {
        // --demo again must not duplicate or reset anything.
        Running server({"--demo", "--db", db});
        const quint16 port = server.waitUntilListening();
        QVERIFY(port != 0);
        const QJsonObject members =
            call(port, QStringLiteral("live.room.member.list"), {{"ak", ak}, {"liveId", "7001"}})["result"].toObject();
        QCOMPARE(members["total"].toInt(), 1); // the same session, the same room
        const QJsonObject lives =
            call(port, QStringLiteral("live.list.by.teaching.class.id"), {{"ak", ak}})["result"].toObject();
        // The second --demo load must leave the class's live count at 4 rather than adding more.
        QCOMPARE(lives["total"].toInt(), 4);
        const QString sigAfter =
            call(port, QStringLiteral("live.usersig.create"), {{"ak", ak}})["result"]["userSig"].toString();
        ::kill(pid_t(server.process().processId()), SIGINT);
        QVERIFY(server.process().waitForFinished(20000));
        QCOMPARE(server.process().exitCode(), 0);

        // Signatures from both runs check against the one stored secret.
        Store store;
        // The database is opened directly only after the server has exited, so no running process
        // is using the file.
        QVERIFY(store.open(db).ok());
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // The signature from the first run must still verify for "10002", which shows the secret
        // read from the file now is the one used before the restart.
        QCOMPARE(usersig::verify(*store.relaySecret(), "10002", sigBefore, now), usersig::Check::Valid);
        QCOMPARE(usersig::verify(*store.relaySecret(), "10002", sigAfter, now), usersig::Check::Valid);
    }
}

// A second server asked for the first server's HTTP port must fail at start with exit code 1 and
// "cannot listen" on standard error. Separate database files keep the port the only conflict.
void TestServerProcess::portInUseIsReported()
{
    QTemporaryDir dir;
    Running first({"--db", dir.filePath("a.db")});
    const quint16 port = first.waitUntilListening();
    QVERIFY(port != 0);
    QProcess second;
    second.start(serverBinary(),
                 {"--db", dir.filePath("b.db"), "--http-port", QString::number(port), "--live-port", "0"});
    QVERIFY(second.waitForFinished(20000));
    QCOMPARE(second.exitCode(), 1);
    QVERIFY(second.readAllStandardError().contains("cannot listen"));
}

// Builds a school with the operator commands alone, checking the printed ids and the rejections
// that exit with 1. A server started on that file must then serve it, and a later password change
// must take effect while it runs.
void TestServerProcess::operatorCommandsBuildASchool()
{
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("ops.db"));
    QByteArray out;
    QCOMPARE(runCommand({"add-user", "--db", db, "--login", "tchen", "--nickname", "陈老师", "--teacher", "--password",
                         "t-pass"},
                        {}, &out),
             0);
    // The first user in an empty database gets userId 10001, and the next one gets 10002.
    QCOMPARE(out.trimmed(), QByteArray("userId 10001"));
    // The password from standard input keeps it out of the process list.
    QCOMPARE(runCommand({"add-user", "--db", db, "--login", "amy", "--nickname", "艾米"}, "s-pass\n", &out), 0);
    QCOMPARE(out.trimmed(), QByteArray("userId 10002"));
    // Adding a second user with an existing login is refused with exit code 1.
    QCOMPARE(runCommand({"add-user", "--db", db, "--login", "amy", "--nickname", "again", "--password", "x"}), 1);
    QCOMPARE(runCommand({"add-class", "--db", db, "--name", "化学兴趣班", "--teacher", "tchen"}, {}, &out), 0);
    QCOMPARE(out.trimmed(), QByteArray("teachingClassId 3001"));
    QCOMPARE(runCommand({"add-class", "--db", db, "--name", "x", "--teacher", "amy"}), 1); // not a teacher
    QCOMPARE(runCommand({"enrol", "--db", db, "--class", "3001", "amy"}), 0);
    // enrol takes the login as a positional argument, and an unknown login fails with exit code 1.
    QCOMPARE(runCommand({"enrol", "--db", db, "--class", "3001", "ghost"}), 1);
    QCOMPARE(runCommand({"add-live", "--db", db, "--title", "酸碱中和", "--host", "tchen", "--class", "3001", "--state",
                         "i", "--start", "2030-05-01 19:00", "--minutes", "90"},
                        {}, &out),
             0);
    QCOMPARE(out.trimmed(), QByteArray("liveId 7001 avRoomId 200001"));
    // An unrecognised --state value is rejected with exit code 1.
    QCOMPARE(runCommand({"add-live", "--db", db, "--title", "t", "--host", "tchen", "--class", "3001", "--state", "x"}),
             1);
    QCOMPARE(runCommand({"list", "--db", db}, {}, &out), 0);
    QVERIFY(out.contains("酸碱中和"));

    Running server({"--db", db});
    const quint16 port = server.waitUntilListening();
    QVERIFY(port != 0);
    const QString ak = login(port, QStringLiteral("amy"), QStringLiteral("s-pass"));
    QVERIFY(!ak.isEmpty());
    const QJsonArray lives =
        call(port, QStringLiteral("live.list.by.teaching.class.id"), {{"ak", ak}})["result"]["list"].toArray();
    QCOMPARE(lives.size(), 1);
    QCOMPARE(lives.at(0)["title"].toString(), QStringLiteral("酸碱中和"));
    // --minutes 90 must become 90 × 60 × 1000 = 5,400,000 between startTime and endTime, so the
    // times are in milliseconds.
    QCOMPARE(lives.at(0)["endTime"].toDouble() - lives.at(0)["startTime"].toDouble(), 90 * 60 * 1000.0);
    QCOMPARE(errorCode(call(port, QStringLiteral("live.enter.room"), {{"ak", ak}, {"avRoomId", 200001}})), 0);

    // A password changed while the server runs applies to the next sign-in.
    QCOMPARE(runCommand({"set-password", "--db", db, "--login", "amy", "--password", "new-pass"}), 0);
    // After set-password, the session key issued before the change is refused with NotSignedIn.
    QCOMPARE(errorCode(call(port, QStringLiteral("live.usersig.create"), {{"ak", ak}})), rpcerror::NotSignedIn);
    QVERIFY(login(port, QStringLiteral("amy"), QStringLiteral("s-pass")).isEmpty());
    QVERIFY(!login(port, QStringLiteral("amy"), QStringLiteral("new-pass")).isEmpty());
}

// A relay connection made with the first session's signature must be sent "offline" and closed
// when the same user signs in again. The old signature must then be refused on a fresh connection
// while the new one is accepted.
void TestServerProcess::signatureOfASupersededSessionStopsWorking()
{
    QTemporaryDir dir;
    Running server({"--demo", "--db", dir.filePath(QStringLiteral("relay.db"))});
    const quint16 port = server.waitUntilListening();
    QVERIFY(port != 0);
    const QString firstSig = userSig(port, login(port, QStringLiteral("student1"), QStringLiteral("demo123")));
    RelayClient first(server.relayPort());
    QCOMPARE(first.login(QStringLiteral("10002"), firstSig), 0);

    // A sign-in elsewhere takes the older relay connection offline at once.
    const QString secondAk = login(port, QStringLiteral("student1"), QStringLiteral("demo123"));
    QVERIFY(first.waitFor(QStringLiteral("offline")));
    QVERIFY(first.closed());
    // The older signature, though unexpired, no longer signs in; the newer one does.
    RelayClient again(server.relayPort());
    QCOMPARE(again.login(QStringLiteral("10002"), firstSig), 6002);
    RelayClient second(server.relayPort());
    QCOMPARE(second.login(QStringLiteral("10002"), userSig(port, secondAk)), 0);
}

// In each of six rounds, the file is deleted and the server is killed a random 5 to 60 ms after
// start, while it may still be loading demo data. The file must then list either no lives or all
// five.
void TestServerProcess::interruptedDemoLoadLeavesNothingBehind()
{
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("demo.db"));
    for (int round = 0; round < 6; ++round) {
        QFile::remove(db);
        QProcess process;
        process.start(serverBinary(), {"--demo", "--db", db, "--http-port", "0", "--live-port", "0"});
        QVERIFY(process.waitForStarted());
        // QThread::usleep takes microseconds, so bounded(5000, 60000) gives 5 ms up to just under
        // 60 ms.
        QThread::usleep(QRandomGenerator::global()->bounded(5000, 60000));
        process.kill();
        process.waitForFinished();
        QByteArray out;
        // list must succeed even on a file, possibly partly written, that a killed process left
        // behind.
        QCOMPARE(runCommand({"list", "--db", db}, {}, &out), 0);
        // All of the school or none of it.
        const int lives = out.count("avRoomId");
        QVERIFY2(lives == 0 || lives == 5, out.constData());
    }
    // A full --demo start over whatever the last round left must still end with exactly five lives
    // visible to teacher1.
    Running server({"--demo", "--db", db});
    const quint16 port = server.waitUntilListening();
    QVERIFY(port != 0);
    const QString ak = login(port, QStringLiteral("teacher1"), QStringLiteral("demo123"));
    QCOMPARE(call(port, QStringLiteral("live.list.by.teaching.class.id"), {{"ak", ak}})["result"]["total"].toInt(), 5);
}

// QTEST_GUILESS_MAIN runs the tests without a GUI application. qWaitFor still processes events,
// which the sockets and processes above rely on.
QTEST_GUILESS_MAIN(TestServerProcess)
#include "tst_server_process.moc"
