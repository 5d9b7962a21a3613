// The real student-client, copied into a folder of its own, started against the classroom
// server with a newer version on offer.
//
// Opening the installer goes through QDesktopServices, which the offscreen platform does not
// support ("does not support QPlatformServices::openDocument"); under xcb on a private Xvfb it
// runs the first xdg-open on PATH, so a fake one that writes its argument to a file is the
// harmless installer's trace. HOME and XDG_CONFIG_HOME/user-dirs.dirs put the download folder
// into the test's temporary folder.
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "LiveFixtures.h"
#include "XvfbServer.h"

namespace
{

struct ProcessGuard {
    QProcess &process;
    ~ProcessGuard()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

QByteArray Pattern(int size)
{
    QByteArray out(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        out[i] = char((i * 13 + i / 509) & 0xff);
    return out;
}

bool WriteFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

QByteArray ReadFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool CopyClient(const QString &to)
{
    const QDir bin(qEnvironmentVariable("DALVENKO_BIN_DIR"));
    const QString exe = QStringLiteral("student-client");
    if (!QFile::copy(bin.filePath(exe), QDir(to).filePath(exe)))
        return false;
    QDir(to).mkdir(QStringLiteral("translations"));
    const QDir translations(bin.filePath(QStringLiteral("translations")));
    for (const QString &name : translations.entryList(QDir::Files))
        QFile::copy(translations.filePath(name), QDir(to).filePath(QStringLiteral("translations/") + name));
    return true;
}

QString DayLog(const QString &appDir)
{
    const QStringList logs = QDir(appDir).entryList({QStringLiteral("Teacher_*.log")}, QDir::Files, QDir::Name);
    return logs.isEmpty() ? QString() : QString::fromLocal8Bit(ReadFile(QDir(appDir).filePath(logs.last())));
}

// A temporary world for one client run: its folder, home, downloads, fake xdg-open, X server.
struct ClientWorld {
    QTemporaryDir root;
    XvfbServer xvfb;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();

    QString path(const QString &rel) const { return root.filePath(rel); }
    QString downloadFolder() const { return path(QStringLiteral("home/dl")); }
    QString trace() const { return path(QStringLiteral("opened.txt")); }

    bool prepare(const ClassroomServer &server)
    {
        for (const char *dir : {"app", "home/config", "home/dl", "bin"})
            QDir().mkpath(path(QString::fromLatin1(dir)));
        if (!CopyClient(path(QStringLiteral("app"))))
            return false;
        WriteFile(path(QStringLiteral("home/config/user-dirs.dirs")), "XDG_DOWNLOAD_DIR=\"$HOME/dl\"\n");
        const QString xdgOpen = path(QStringLiteral("bin/xdg-open"));
        WriteFile(xdgOpen, "#!/bin/sh\nprintf '%s' \"$1\" > '" + trace().toUtf8() + "'\n");
        QFile::setPermissions(xdgOpen, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        if (!xvfb.start(QStringLiteral("1024x768x24")))
            return false;
        env.insert(QStringLiteral("DISPLAY"), xvfb.display());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("PATH"), path(QStringLiteral("bin")) + QLatin1Char(':') + env.value("PATH"));
        env.insert(QStringLiteral("HOME"), path(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("home/config")));
        env.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
        env.insert(QStringLiteral("DALVENKO_SERVER_URL"), server.rpcUrl);
        env.insert(QStringLiteral("ILIVE_SERVER_URL"), server.relayUrl);
        return true;
    }

    void start(QProcess &client) const
    {
        client.setProcessEnvironment(env);
        client.setWorkingDirectory(path(QStringLiteral("app")));
        client.start(path(QStringLiteral("app/student-client")), QStringList());
    }
};

} // namespace

class TestUpdateProcess : public QObject
{
    Q_OBJECT
private slots:
    // A newer version on the server: the installer is fetched (continuing a part file left by an
    // interrupted run), opened with the default handler, and the client ends with exit code 0.
    void installsAndEnds_data()
    {
        QTest::addColumn<int>("leftOver");
        QTest::newRow("fresh") << 0;
        QTest::newRow("resumes an interrupted run") << 1000000;
    }
    void installsAndEnds()
    {
        QFETCH(int, leftOver);
        QTemporaryDir served;
        const QString name = QStringLiteral("DalvenkoSetup-2.0.exe");
        const QByteArray installer = Pattern(3 * 1000 * 1000);
        QVERIFY(WriteFile(served.filePath(name), installer));
        ClassroomServer server;
        QVERIFY(server.start({"--downloads", served.path(), "--newest-version", "2.0"}));
        ClientWorld world;
        QVERIFY(world.prepare(server));
        const QString finalPath = world.downloadFolder() + QLatin1Char('/') + name;
        if (leftOver > 0)
            QVERIFY(WriteFile(finalPath + QStringLiteral(".part"), installer.left(leftOver)));

        QProcess client;
        ProcessGuard clientGuard{client};
        world.start(client);
        QVERIFY(client.waitForStarted(10000));
        QVERIFY(client.waitForFinished(60000));
        QCOMPARE(client.exitStatus(), QProcess::NormalExit);
        QCOMPARE(client.exitCode(), 0);

        QVERIFY(ReadFile(finalPath) == installer);
        QVERIFY(!QFile::exists(finalPath + QStringLiteral(".part")));
        // xdg-open was started detached and may finish after the client.
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromUtf8(ReadFile(world.trace())), QUrl::fromLocalFile(finalPath).toString(),
                                  10000);

        const QString log = DayLog(world.path(QStringLiteral("app")));
        QVERIFY2(log.contains(QStringLiteral("completed at path:") + finalPath), qPrintable(log.left(2000)));
        const QRegularExpression firstProgress(QStringLiteral("Download Progress: Received=(\\d+): Total=(\\d+)"));
        const QRegularExpressionMatch match = firstProgress.match(log);
        QVERIFY(match.hasMatch());
        QVERIFY(match.captured(1).toLongLong() >= leftOver);
        QCOMPARE(match.captured(2).toLongLong(), qint64(installer.size()));
    }

    // The client is current: no download, and start-up goes on to its window.
    void currentClientGoesOn()
    {
        QTemporaryDir served;
        QVERIFY(WriteFile(served.filePath(QStringLiteral("DalvenkoSetup-1.0.exe")), "x"));
        ClassroomServer server;
        QVERIFY(server.start({"--downloads", served.path(), "--newest-version", "1.0"}));
        ClientWorld world;
        QVERIFY(world.prepare(server));

        QProcess client;
        ProcessGuard clientGuard{client};
        world.start(client);
        QVERIFY(client.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(DayLog(world.path(QStringLiteral("app"))).contains(QStringLiteral("\"type\"")), 15000);
        QVERIFY(!client.waitForFinished(300));
        const QString log = DayLog(world.path(QStringLiteral("app")));
        QVERIFY(!log.contains(QStringLiteral("download: URL=")));
        QVERIFY(QDir(world.downloadFolder()).isEmpty());
        QVERIFY(!QFile::exists(world.trace()));
    }
};

QTEST_GUILESS_MAIN(TestUpdateProcess)
#include "tst_updateprocess.moc"
