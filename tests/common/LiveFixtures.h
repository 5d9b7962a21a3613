// The real classroom server and teacher simulator as child processes on free loopback ports.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

// A child process whose standard output is read line by line.
class LineProcess
{
public:
    ~LineProcess() { stop(); }

    void start(const QString &program, const QStringList &args, const QProcessEnvironment &env)
    {
        proc.setProcessEnvironment(env);
        proc.setProcessChannelMode(QProcess::MergedChannels);
        // CTest names the build's bin folder; programs run by hand (benchmarks) live in it.
        QString binDir = qEnvironmentVariable("DALVENKO_BIN_DIR");
        if (binDir.isEmpty())
            binDir = QCoreApplication::applicationDirPath();
        proc.start(QDir(binDir).filePath(program), args);
    }
    void stop()
    {
        if (proc.state() == QProcess::NotRunning)
            return;
        proc.terminate();
        if (!proc.waitForFinished(5000)) {
            proc.kill();
            proc.waitForFinished(2000);
        }
    }
    QStringList lines()
    {
        buffer += proc.readAllStandardOutput();
        return QString::fromUtf8(buffer).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // The first line so far that starts with `prefix`, waiting up to timeoutMs for it.
    QString waitForLine(const QString &prefix, int timeoutMs = 10000)
    {
        QString found;
        const bool seen = QTest::qWaitFor(
            [&] {
                for (const QString &line : lines())
                    if (line.startsWith(prefix)) {
                        found = line;
                        return true;
                    }
                return false;
            },
            timeoutMs);
        return seen ? found : QString();
    }
    int countLines(const QString &prefix)
    {
        int n = 0;
        for (const QString &line : lines())
            n += line.startsWith(prefix) ? 1 : 0;
        return n;
    }
    void write(const QByteArray &data) { proc.write(data); }
    // Drops the lines read so far, e.g. before the process is started again.
    void forget()
    {
        proc.readAllStandardOutput();
        buffer.clear();
    }

    QProcess proc;

private:
    QByteArray buffer;
};

// classroom-server on free ports with its own database; --verbose prints one line per call.
// By default it carries the demo school; other options (downloads, newest version) may be given.
class ClassroomServer
{
public:
    bool start(const QStringList &options = {QStringLiteral("--demo")}, int httpPort = 0, int livePort = 0)
    {
        server.start(QStringLiteral("classroom-server"),
                     QStringList{"--verbose", "--db", dir.filePath("classroom.db"), "--http-port",
                                 QString::number(httpPort), "--live-port", QString::number(livePort)} +
                         options,
                     QProcessEnvironment::systemEnvironment());
        const QString ready = server.waitForLine(QStringLiteral("classroom-server listening:"));
        const QStringList words = ready.split(QLatin1Char(' '));
        if (words.size() < 6)
            return false;
        rpcUrl = words.at(2);
        relayUrl = words.at(5);
        return true;
    }
    // Stops the server and starts it again on the same ports with the same database.
    bool restart()
    {
        server.stop();
        server.forget();
        return start({}, QUrl(rpcUrl).port(), QUrl(relayUrl).port());
    }
    // Makes this process's client and SDK talk to this server.
    void exportUrls() const
    {
        qputenv("DALVENKO_SERVER_URL", rpcUrl.toUtf8());
        qputenv("ILIVE_SERVER_URL", relayUrl.toUtf8());
    }
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DALVENKO_SERVER_URL", rpcUrl);
        env.insert("ILIVE_SERVER_URL", relayUrl);
        return env;
    }
    int calls(const QString &method) { return server.countLines(method + QStringLiteral(" ->")); }
    // The server's database, for the command-line tools (add-live and the like).
    QString databasePath() const { return dir.filePath(QStringLiteral("classroom.db")); }
    QUrl downloadUrl(const QString &name) const
    {
        QUrl url(rpcUrl);
        url.setPath(QStringLiteral("/downloads/") + name);
        return url;
    }

    QString rpcUrl;
    QString relayUrl;
    LineProcess server;

private:
    QTemporaryDir dir;
};
