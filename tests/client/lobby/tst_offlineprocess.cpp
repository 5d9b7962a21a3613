// The real student-client on a private X server: signed in elsewhere, it shows the notice and
// ends with exit code 0 once the notice is closed.
#include <QDir>
#include <QStandardPaths>
#include <QTest>

#include "LiveFixtures.h"
#include "UserSettings.h"
#include "XvfbServer.h"

namespace
{

// Runs a short tool to its end; its standard output, trimmed.
QString Run(const QString &program, const QStringList &args, const QProcessEnvironment &env, int timeoutMs = 25000)
{
    QProcess proc;
    proc.setProcessEnvironment(env);
    proc.start(program, args);
    if (!proc.waitForFinished(timeoutMs)) {
        proc.kill();
        proc.waitForFinished();
    }
    return QString::fromUtf8(proc.readAllStandardOutput()).trimmed();
}

} // namespace

class TestOfflineProcess : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable("Xvfb").isEmpty() || QStandardPaths::findExecutable("xdotool").isEmpty())
            QSKIP("needs Xvfb and xdotool (scripts/setup installs them)");
        QVERIFY(server.start());

        QVERIFY2(xvfb.start(), "Xvfb did not start");
        env = server.environment();
        env.insert("DISPLAY", xvfb.display());
        env.insert("QT_QPA_PLATFORM", "xcb");

        // The client keeps its settings next to itself: a copy with remembered credentials.
        const QString bin = qEnvironmentVariable("DALVENKO_BIN_DIR");
        QVERIFY(QFile::copy(bin + "/student-client", app.filePath("student-client")));
        UserSettings(app.filePath("setting")).Save("student1", "demo123");
    }

    void closingTheNoticeEndsTheProcessWithZero()
    {
        QProcess client;
        client.setProcessEnvironment(env);
        client.setWorkingDirectory(app.path());
        client.setProcessChannelMode(QProcess::MergedChannels);
        client.start(app.filePath("student-client"), QStringList());
        QVERIFY(client.waitForStarted());
        pid = QString::number(client.processId());

        const bool signInShown = QTest::qWaitFor(
            [&] { return client.state() != QProcess::Running || !Windows("Dalvenko直播助手").isEmpty(); }, 60000);
        if (!signInShown || client.state() != QProcess::Running)
            Report(client);
        QVERIFY2(signInShown && client.state() == QProcess::Running, "no sign-in window");
        Key(Windows("Dalvenko直播助手").first(), "Return"); // the remembered credentials are filled in
        QVERIFY2(QTest::qWaitFor([&] { return !Windows("直播列表").isEmpty(); }, 20000), "no lobby");

        LineProcess elsewhere;
        elsewhere.start("signin-elsewhere", {"student1", "demo123"}, server.environment());
        QVERIFY(!elsewhere.waitForLine("signed-in", 20000).isEmpty());

        QVERIFY2(QTest::qWaitFor([&] { return !Windows("提示").isEmpty(); }, 20000), "no notice");
        QVERIFY(client.state() == QProcess::Running);
        Key(Windows("提示").first(), "Return");
        // The lobby's next refresh with the superseded session may have opened the server's own
        // "signed in elsewhere" box meanwhile; it ends the client the same way once answered.
        for (int i = 0; i < 3 && client.state() != QProcess::NotRunning && !client.waitForFinished(3000); ++i)
            for (const QString &box : Windows("提示"))
                Key(box, "Return");

        QVERIFY(client.state() == QProcess::NotRunning || client.waitForFinished(10000));
        QCOMPARE(client.exitStatus(), QProcess::NormalExit);
        QCOMPARE(client.exitCode(), 0);
    }

private:
    // The client's visible windows with this title. Titles are compared here: xdotool's own
    // name pattern does not match Chinese reliably.
    QStringList Windows(const QString &title)
    {
        QStringList found;
        const QString ids = Run("xdotool", {"search", "--onlyvisible", "--pid", pid}, env);
        for (const QString &id : ids.split('\n', Qt::SkipEmptyParts))
            if (Run("xdotool", {"getwindowname", id}, env) == title)
                found << id;
        return found;
    }

    // What the client said and logged, for a run that went wrong.
    void Report(QProcess &client)
    {
        qWarning("client state %d, exit code %d", int(client.state()), client.exitCode());
        qWarning("client output: %s", client.readAll().constData());
        const QStringList logs = QDir(app.path()).entryList({"Teacher_*.log"}, QDir::Files);
        for (const QString &log : logs) {
            QFile file(app.filePath(log));
            if (file.open(QIODevice::ReadOnly))
                qWarning("%s: %s", qPrintable(log), file.readAll().right(4000).constData());
        }
        qWarning("windows of the client: %s", qPrintable(Run("xdotool", {"search", "--pid", pid}, env)));
    }

    void Key(const QString &window, const QString &key)
    {
        Run("xdotool", {"windowfocus", "--sync", window}, env);
        Run("xdotool", {"key", key}, env);
    }

    QString pid;
    ClassroomServer server;
    XvfbServer xvfb;
    QProcessEnvironment env;
    QTemporaryDir app;
};

QTEST_GUILESS_MAIN(TestOfflineProcess)
#include "tst_offlineprocess.moc"
