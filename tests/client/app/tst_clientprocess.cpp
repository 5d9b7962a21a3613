#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "ClientCopy.h"
#include "XvfbServer.h"

// Runs the real student-client executable on a private X server, as a person would start and close it.
class ClientProcessTest : public QObject
{
    Q_OBJECT
private slots:
    void writesStartupLineAndEndsWhenLastWindowCloses();
};

namespace
{

// Stops what the test started, also when a check fails half-way.
struct ProcessGuard {
    QProcess &process;
    ~ProcessGuard()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(5000)) {
                process.kill();
                process.waitForFinished(5000);
            }
        }
    }
};

QString Xdotool(const QProcessEnvironment &env, const QStringList &args)
{
    QProcess xdotool;
    xdotool.setProcessEnvironment(env);
    xdotool.start("xdotool", args);
    if (!xdotool.waitForFinished(15000))
        xdotool.kill();
    return QString::fromLatin1(xdotool.readAllStandardOutput()).trimmed();
}

QString ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

void ClientProcessTest::writesStartupLineAndEndsWhenLastWindowCloses()
{
    QTemporaryDir appDir;
    QVERIFY(appDir.isValid());
    QVERIFY(CopyClient(qEnvironmentVariable("DALVENKO_BIN_DIR"), appDir.path()));

    // Eleven days of logs from an earlier month: the start-up keeps the ten newest.
    QStringList seeded;
    for (int day = 1; day <= 11; ++day) {
        seeded << QStringLiteral("Teacher_201612%1.log").arg(day, 2, 10, QLatin1Char('0'));
        QFile f(appDir.filePath(seeded.last()));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }

    XvfbServer xvfb;
    QVERIFY2(xvfb.start("1024x768x24"), "Xvfb did not start (scripts/setup installs it)");
    const QString display = xvfb.display();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    env.insert("QT_QPA_PLATFORM", "xcb");

    QProcess client;
    ProcessGuard clientGuard{client};
    client.setProcessEnvironment(env);
    client.setWorkingDirectory(appDir.path());
    client.start(appDir.filePath("student-client"), QStringList());
    QVERIFY(client.waitForStarted(10000));

    const auto newLogs = [&] {
        QStringList names = QDir(appDir.path()).entryList({"Teacher*.log"}, QDir::Files, QDir::Name);
        for (const QString &old : seeded)
            names.removeAll(old);
        return names;
    };
    QTRY_COMPARE_WITH_TIMEOUT(newLogs().size(), 1, 15000);
    const QString dayLog = appDir.filePath(newLogs().first());
    QVERIFY2(QRegularExpression("^Teacher_\\d{8}\\.log$").match(newLogs().first()).hasMatch(), qPrintable(dayLog));
    QTRY_VERIFY_WITH_TIMEOUT(ReadAll(dayLog).contains("qtTranslator ok"), 15000);

    const QStringList lines = ReadAll(dayLog).split('\n');
    QVERIFY2(QRegularExpression("^Debug \\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d - startup-{33}$")
                 .match(lines.first())
                 .hasMatch(),
             qPrintable(lines.first()));
    QCOMPARE(lines.at(1), QString()); // the startup text ends in a line break of its own

    QStringList expectedOld = seeded.mid(1);
    QStringList oldLeft = QDir(appDir.path()).entryList({"Teacher_2016*.log"}, QDir::Files, QDir::Name);
    QCOMPARE(oldLeft, expectedOld);

    // Close the only window with Escape, as a user would; the loop ends and so does the process.
    const QString window =
        Xdotool(env, {"search", "--sync", "--onlyvisible", "--pid", QString::number(client.processId())})
            .section('\n', 0, 0);
    QVERIFY2(!window.isEmpty(), "the client shows no window");
    // Every window is drawn without OpenGL: Qt's GL integration and a GL driver would only cost
    // start-up time and memory.
    const QString maps = ReadAll(QStringLiteral("/proc/%1/maps").arg(client.processId()));
    QVERIFY(maps.contains("libQt5XcbQpa"));
    for (const char *gl : {"xcbglintegrations", "_dri.so", "libGLX_mesa", "libEGL_mesa", "libLLVM"})
        QVERIFY2(!maps.contains(gl), gl);
    // The first key may arrive before the window has taken the focus: press again until it ends.
    for (int attempt = 0; attempt < 20 && client.state() != QProcess::NotRunning; ++attempt) {
        Xdotool(env, {"windowfocus", "--sync", window, "key", "Escape"});
        client.waitForFinished(500);
    }
    QCOMPARE(client.state(), QProcess::NotRunning);
    QCOMPARE(client.exitStatus(), QProcess::NormalExit);
    QCOMPARE(client.exitCode(), 0);
}

QTEST_GUILESS_MAIN(ClientProcessTest)
#include "tst_clientprocess.moc"
