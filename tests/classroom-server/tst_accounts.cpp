// Accounts and data at rest against hostile and unlucky use: password guessing, sessions left
// idle, database writes that fail under a call, and who may read the database files.
#include "Passwords.h"
#include "RpcErrors.h"
#include "ServerFixture.h"
#include "SignInThrottle.h"

#include <QFileInfo>
#include <QtTest>

#include <atomic>
#include <thread>

#include <sqlite3.h>
#include <sys/stat.h>

namespace
{

// Works like rpcLogin, but with any password and its own fixed salt, and it returns the whole
// response, so tests can see the error.
QJsonObject signIn(const ServerFixture &server, const QString &loginId, const QString &password)
{
    const QString salt = QStringLiteral("4711");
    const QString salted = passwords::hashBase64(passwords::hashBase64(password) + salt);
    return server.call(QStringLiteral("user.login"),
                       {{"loginId", loginId}, {"saltedPassword", salted}, {"salt", salt}});
}

// SQL run on the server's database from a second connection, as a failing disk or an old
// session would leave it.
void runSql(const QString &db, const QString &sql)
{
    sqlite3 *handle = nullptr;
    // QCOMPARE and QVERIFY2 in a void helper return from the helper only; the failure is still
    // recorded against the running test.
    QCOMPARE(sqlite3_open(db.toUtf8().constData(), &handle), SQLITE_OK);
    char *error = nullptr;
    const int rc = sqlite3_exec(handle, sql.toUtf8().constData(), nullptr, nullptr, &error);
    // The message is copied before sqlite3_free releases it. A null error, which is what a success
    // leaves, converts to an empty string.
    const QString message = QString::fromUtf8(error);
    sqlite3_free(error);
    sqlite3_close(handle);
    QVERIFY2(rc == SQLITE_OK, qPrintable(message));
}

int modeOf(const QString &path)
{
    struct stat info = {};
    // Keeps only the permission bits, so 0600 compares directly; -1 when stat fails.
    return ::stat(path.toLocal8Bit().constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

} // namespace

class TestAccounts : public QObject
{
    Q_OBJECT
private slots:
    void lockAfterRepeatedFailures();
    void guessesAtOnceStopAtTheLimit();
    void throttleLengths_data();
    void throttleLengths();
    void idleSessionExpires();
    void failedWritesReachTheCaller_data();
    void failedWritesReachTheCaller();
    void databaseFilesOwnerOnly();
};

void TestAccounts::lockAfterRepeatedFailures()
{
    RpcConfig config;
    // A short lock lets the test wait it out with qWait(900) rather than the real length.
    config.signInLockMs = 800;
    ServerFixture server(config);
    const QString right = QStringLiteral("demo123");
    // Each guess up to the limit reports WrongPassword; the refusal starts only with the attempt
    // after them.
    for (int i = 0; i < SignInThrottle::kMaxFailures; ++i)
        QCOMPARE(errorCode(signIn(server, "student1", "guess")), rpcerror::WrongPassword);
    // Locked: even the right password is refused, with a message the client shows as it is.
    const QJsonObject locked = signIn(server, "student1", right);
    QCOMPARE(errorCode(locked), rpcerror::TooManyAttempts);
    QCOMPARE(locked["error"]["message"].toString(), QStringLiteral("尝试次数过多，请稍后再试"));
    // Unknown names lock the same way, and other names stay free.
    for (int i = 0; i < SignInThrottle::kMaxFailures; ++i)
        QCOMPARE(errorCode(signIn(server, "nobody", "guess")), rpcerror::WrongPassword);
    QCOMPARE(errorCode(signIn(server, "nobody", "guess")), rpcerror::TooManyAttempts);
    // The lock belongs to the login name: student2 still signs in while student1 and nobody are
    // locked.
    QCOMPARE(errorCode(signIn(server, "student2", right)), 0);

    // After the lock the right password works, and the success starts the count anew.
    QTest::qWait(900);
    QCOMPARE(errorCode(signIn(server, "student1", right)), 0);
    // After the success, one failure less than the limit and then the right password succeeds
    // again; had the earlier failures still counted, this sign-in would have been locked.
    for (int i = 0; i < SignInThrottle::kMaxFailures - 1; ++i)
        QCOMPARE(errorCode(signIn(server, "student1", "guess")), rpcerror::WrongPassword);
    QCOMPARE(errorCode(signIn(server, "student1", right)), 0);
}

void TestAccounts::guessesAtOnceStopAtTheLimit()
{
    ServerFixture server;
    constexpr int kGuesses = 24;
    std::atomic<int> wrong{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    // 24 concurrent sign-ins for one account, each with a different wrong password.
    for (int i = 0; i < kGuesses; ++i) {
        threads.emplace_back([&, i] {
            const int code = errorCode(signIn(server, "student1", QStringLiteral("guess%1").arg(i)));
            if (code == rpcerror::WrongPassword)
                ++wrong;
            else if (code == rpcerror::TooManyAttempts)
                ++refused;
        });
    }
    for (auto &thread : threads)
        thread.join();
    // Only as many passwords were tried as one lock allows, however many came at once.
    QCOMPARE(wrong.load(), SignInThrottle::kMaxFailures);
    QCOMPARE(refused.load(), kGuesses - SignInThrottle::kMaxFailures);
}

void TestAccounts::throttleLengths_data()
{
    // Rows drive SignInThrottle directly with a 30 s base lock, without a server; every listed
    // time is recorded as a failed attempt.
    QTest::addColumn<QList<qint64>>("failures"); // times of failed sign-ins, ms
    QTest::addColumn<qint64>("at");
    QTest::addColumn<qint64>("locked"); // expected lockedFor(at)

    const qint64 s = 1000;
    const QList<qint64> five{0, s, 2 * s, 3 * s, 4 * s};
    QTest::newRow("four failures") << QList<qint64>{0, s, 2 * s, 3 * s} << 4 * s << qint64(0);
    // Failures at 0 to 4 s, queried at 4 s, when the fifth one has just come in: 30 s of lock
    // remain.
    QTest::newRow("fifth failure locks 30 s") << five << 4 * s << 30 * s;
    // 34 s is exactly 30 s after the lock began at 4 s, so nothing remains.
    QTest::newRow("lock runs out") << five << 34 * s << qint64(0);
    // Five failures 100 s apart, queried at the last one: the row expects no lock, so failures
    // this far apart are not counted together.
    QTest::newRow("failures spread past the window")
        << QList<qint64>{0, 100 * s, 200 * s, 300 * s, 400 * s} << 400 * s << qint64(0);
    QList<qint64> twice = five;
    // Five more failures at 40 to 44 s, after the first lock ran out at 34 s. The second lock is
    // 60 s, twice the base.
    for (qint64 t = 40 * s; t < 45 * s; t += s)
        twice << t;
    QTest::newRow("second lock doubles") << twice << 44 * s << 60 * s;
    QList<qint64> many;
    // Twelve rounds of five failures, each round 3000 s after the last. The gap is under an hour,
    // so earlier locks still count; at the last round the lock is 30 s shifted left by
    // kMaxDoublings and grows no further.
    for (int lock = 0; lock < 12; ++lock) {
        for (int i = 0; i < 5; ++i)
            many << lock * 3000 * s + i * s;
    }
    QTest::newRow("capped") << many << 11 * 3000 * s + 4 * s << (30 * s << SignInThrottle::kMaxDoublings);
    // Five failures at 7200 s, far more than an hour after the last one at 44 s: the history is
    // dropped, and the lock is back to the 30 s base.
    QTest::newRow("forgotten after a quiet hour")
        << (twice << 2 * 3600 * s << 2 * 3600 * s + 1 << 2 * 3600 * s + 2 << 2 * 3600 * s + 3 << 2 * 3600 * s + 4)
        << 2 * 3600 * s + 4 << 30 * s;
}

void TestAccounts::throttleLengths()
{
    QFETCH(QList<qint64>, failures);
    QFETCH(qint64, at);
    // The started out-parameter is filled by every call but never checked.
    SignInThrottle throttle(30 * 1000);
    qint64 started = 0;
    for (qint64 t : failures)
        throttle.tryAttempt("a", t, &started);
    QTEST(throttle.lockedFor("a", at), "locked");
}

void TestAccounts::idleSessionExpires()
{
    ServerFixture server;
    const QString idle = server.login("student1");
    const QString fresh = server.login("student2");
    const QString method = QStringLiteral("teaching.class.info.list.for.student");
    // Backdated a minute past the idle limit. The UPDATE targets user '10002', and the test
    // expects student1's ak to be refused, so it relies on that id being student1's.
    const qint64 longAgo = QDateTime::currentMSecsSinceEpoch() - Store::kSessionIdleMs - 60000;
    runSql(server.dbPath(),
           QStringLiteral("UPDATE sessions SET created_at = %1, last_used = %1 WHERE user_id = '10002'").arg(longAgo));
    QCOMPARE(errorCode(server.call(method, {}, idle)), rpcerror::NotSignedIn);
    QCOMPARE(errorCode(server.call(method, {}, fresh)), 0);
    // After the refused call, the store holds no active session tag for that user.
    QCOMPARE(server.store().activeSessionTag("10002")->isEmpty(), true);
}

void TestAccounts::failedWritesReachTheCaller_data()
{
    // Each row names the table write its method makes; a trigger fails that write. room is unused
    // (0) for signing in, which takes no room.
    QTest::addColumn<QString>("who");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("room");

    QTest::newRow("entering a room") << "student1"
                                     << "live.enter.room"
                                     << "live_members"
                                     << "INSERT" << 200001;
    QTest::newRow("leaving a room") << "student1"
                                    << "live.quit.room"
                                    << "live_members"
                                    << "DELETE" << 200001;
    QTest::newRow("starting a live") << "teacher1"
                                     << "live.start"
                                     << "lives"
                                     << "UPDATE" << 200002;
    QTest::newRow("ending a live") << "teacher1"
                                   << "live.end"
                                   << "lives"
                                   << "UPDATE" << 200001;
    QTest::newRow("signing in") << "student2"
                                << "user.login"
                                << "sessions"
                                << "INSERT" << 0;
}

void TestAccounts::failedWritesReachTheCaller()
{
    QFETCH(QString, who);
    QFETCH(QString, method);
    QFETCH(QString, table);
    QFETCH(QString, operation);
    QFETCH(int, room);
    ServerFixture server;
    const QString ak = server.login(who);
    QVERIFY(!ak.isEmpty());
    // Leaving needs membership first. The entry is made before the trigger exists, and the trigger
    // only blocks DELETE anyway.
    if (method == QLatin1String("live.quit.room"))
        QCOMPARE(errorCode(server.call("live.enter.room", {{"avRoomId", 200001}}, ak)), 0);
    // A trigger installed from a second connection aborts every matching statement with a database
    // error. The server must turn it into its own Internal code.
    runSql(server.dbPath(), QStringLiteral("CREATE TRIGGER fail BEFORE %1 ON %2 BEGIN SELECT RAISE(ABORT, 'disk I/O "
                                           "error'); END")
                                .arg(operation, table));

    // For signing in, the ak is already held from the earlier login; this second sign-in's session
    // INSERT is the write that fails.
    const QJsonObject reply = method == QLatin1String("user.login") ? signIn(server, who, "demo123")
                                                                    : server.call(method, {{"avRoomId", room}}, ak);
    QCOMPARE(errorCode(reply), rpcerror::Internal);
    QCOMPARE(reply["error"]["message"].toString(), QStringLiteral("服务器内部错误"));
    // Nothing of the database's own message reaches the client.
    QVERIFY(!reply["error"]["message"].toString().contains("disk"));
}

// First checks that Store::open narrows a file that is already open to everyone. Then it checks
// the files the fixture's server creates itself.
void TestAccounts::databaseFilesOwnerOnly()
{
    // A database left world-readable by an older version is tightened on open.
    QTemporaryDir dir;
    const QString old = dir.filePath("old.db");
    {
        QFile file(old);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QVERIFY(::chmod(old.toLocal8Bit().constData(), 0644) == 0);
    Store store;
    QVERIFY(store.open(old).ok());
    QCOMPARE(modeOf(old), 0600);

    ServerFixture server;
    // The sign-in makes the server write, so the -wal and -shm files exist when they are checked.
    QVERIFY(!server.login("student1").isEmpty());
    for (const char *suffix : {"", "-wal", "-shm"}) {
        const QString path = server.dbPath() + QLatin1String(suffix);
        QVERIFY2(QFileInfo::exists(path), qPrintable(path));
        QCOMPARE(modeOf(path), 0600);
    }
}

QTEST_GUILESS_MAIN(TestAccounts)
#include "tst_accounts.moc"
