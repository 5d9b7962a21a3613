// Downloads a large installer from the classroom server on loopback, in turns with our
// downloader and with curl, and prints the times, their ratio and our peak memory.
// Usage: bench_download [size in MB, default 500] [rounds, default 3]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>

#include "LiveFixtures.h"
#include "downloadmanagerHTTP.h"

namespace
{

// Installed once the server has started, so Qt's messages do not print during the timed rounds.
void Quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

// Reads a kB field of /proc/self/status: for a line "VmHWM:   20480 kB", the text after the key is
// trimmed and its first word, 20480, is returned; -1 when the file or the key is missing.
qint64 StatusKb(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').first().toLongLong();
    return -1;
}

bool WriteInstaller(const QString &path, qint64 bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // A 1 MiB block filled with a repeating pattern; it is written again and again, and the last
    // write is cut to what is left, so 500 MB is exactly 500 full blocks.
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (int i = 0; i < block.size(); ++i)
        block[i] = char(i * 31);
    for (qint64 left = bytes; left > 0; left -= block.size())
        if (f.write(block.constData(), qMin<qint64>(left, block.size())) < 0)
            return false;
    return true;
}

// Seconds for one download with our downloader; -1 on failure.
double OurDownload(const QUrl &url, const QString &expectedPath)
{
    DownloadManagerHTTP downloader;
    QEventLoop loop;
    bool ok = false;
    // Either signal ends the wait, but only downloadComplete marks success.
    QObject::connect(&downloader, &DownloadManagerHTTP::downloadComplete, &loop, [&] {
        ok = true;
        loop.quit();
    });
    QObject::connect(&downloader, &DownloadManagerHTTP::downloadError, &loop, [&] { loop.quit(); });
    QElapsedTimer timer;
    timer.start();
    downloader.download(url);
    loop.exec();
    const double seconds = timer.nsecsElapsed() / 1e9;
    // The file must also exist at the expected path; it is then removed so each round starts
    // without it.
    const bool there = QFile::exists(expectedPath);
    QFile::remove(expectedPath);
    return ok && there ? seconds : -1;
}

double CurlDownload(const QUrl &url, const QString &path)
{
    QProcess curl;
    QElapsedTimer timer;
    timer.start();
    // -f makes curl exit non-zero on an HTTP error status, and the wait allows ten minutes.
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-o"), path, url.toString()});
    const bool ok = curl.waitForFinished(600000) && curl.exitCode() == 0;
    const double seconds = timer.nsecsElapsed() / 1e9;
    QFile::remove(path);
    return ok ? seconds : -1;
}

// With an even count this takes the upper of the two middle values: for 4 rounds, index 2 of the
// sorted list.
double Median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 500;
    const int rounds = argc > 2 ? QByteArray(argv[2]).toInt() : 3;

    QTemporaryDir work;
    const QString served = work.filePath(QStringLiteral("served"));
    const QString home = work.filePath(QStringLiteral("home"));
    QDir().mkpath(served);
    // A private HOME whose user-dirs.dirs sets the download directory to $HOME/dl, the same
    // directory the expected path below is built from.
    QDir().mkpath(home + QStringLiteral("/config"));
    QFile dirs(home + QStringLiteral("/config/user-dirs.dirs"));
    if (!dirs.open(QIODevice::WriteOnly))
        return 1;
    dirs.write("XDG_DOWNLOAD_DIR=\"$HOME/dl\"\n");
    dirs.close();
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/config")).toUtf8());

    const QString name = QStringLiteral("Setup.exe");
    // megabytes << 20 turns megabytes into bytes: 500 gives 524288000.
    if (!WriteInstaller(served + QLatin1Char('/') + name, megabytes << 20)) {
        std::fprintf(stderr, "cannot write the test installer\n");
        return 1;
    }
    ClassroomServer server;
    if (!server.start({"--downloads", served, "--newest-version", "2.0"})) {
        std::fprintf(stderr, "classroom-server did not start\n");
        return 1;
    }
    const QUrl url = server.downloadUrl(name);
    qInstallMessageHandler(Quiet);

    // VmHWM is the peak resident size so far; reading it here and after all rounds separates setup
    // from the downloads.
    const qint64 hwmBefore = StatusKb("VmHWM:");
    const QString ourPath = home + QStringLiteral("/dl/") + name;
    const QString curlPath = work.filePath(QStringLiteral("curl.out"));
    QList<double> ours, curls;
    for (int round = 0; round < rounds; ++round) {
        ours << OurDownload(url, ourPath);
        curls << CurlDownload(url, curlPath);
        std::printf("round %d: downloader %.3f s, curl %.3f s\n", round + 1, ours.last(), curls.last());
        std::fflush(stdout);
        // A failed download stops the run before any median is taken.
        if (ours.last() < 0 || curls.last() < 0) {
            std::fprintf(stderr, "a download failed\n");
            return 1;
        }
    }
    const double ourMedian = Median(ours);
    const double curlMedian = Median(curls);
    std::printf("file %lld MB, %d rounds\n", megabytes, rounds);
    // Throughput is the size over the median time: 500 MB in 2.0 s prints 250 MB/s.
    std::printf("median downloader %.3f s (%.0f MB/s), curl %.3f s (%.0f MB/s)\n", ourMedian, megabytes / ourMedian,
                curlMedian, megabytes / curlMedian);
    // Above 1 means our downloader took longer than curl.
    std::printf("time ratio downloader/curl: %.2f\n", ourMedian / curlMedian);
    std::printf("peak memory (VmHWM): %.1f MB (%.1f MB before the first download)\n", StatusKb("VmHWM:") / 1024.0,
                hwmBefore / 1024.0);
    return 0;
}
