// The resumable downloader against a loopback server whose range support can be switched.
//
// The download folder is the first QStandardPaths::DownloadLocation. On Linux with Qt 5.15 that
// comes from XDG_DOWNLOAD_DIR in $XDG_CONFIG_HOME/user-dirs.dirs ("$HOME/..." is expanded), so
// the test points HOME and XDG_CONFIG_HOME into a temporary folder before any downloader exists.
// setTestModeEnabled does not move the download location, so it is of no use here.
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "FixtureHttpServer.h"
#include "LiveFixtures.h"
#include "RangeServer.h"
#include "downloadmanagerHTTP.h"

namespace
{

// The i * 7 term repeats every 256 bytes, but i / 251 grows by 1 or 2 across such a span, so bytes
// 256 apart differ. For example, i = 1 gives 7 and i = 251 gives 1758 & 0xff = 222. A chunk
// written at the wrong offset therefore changes the content.
QByteArray Pattern(int size)
{
    QByteArray out(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        out[i] = char((i * 7 + i / 251) & 0xff);
    return out;
}

// Everything a downloader tells, in order.
struct Recorder {
    // Every addLine text in order of emission; tests look for lines such as "Content-Length =
    // 300000".
    QStringList lines;
    QList<int> percents;
    QStringList completed;
    int errors = 0;

    // The connections have no context object, so they stay until the downloader is destroyed.
    explicit Recorder(DownloadManagerHTTP &d)
    {
        QObject::connect(&d, &DownloadManagerHTTP::addLine, [this](const QString &l) { lines << l; });
        QObject::connect(&d, &DownloadManagerHTTP::progress, [this](int p) { percents << p; });
        QObject::connect(&d, &DownloadManagerHTTP::downloadComplete, [this](const QString &p) { completed << p; });
        QObject::connect(&d, &DownloadManagerHTTP::downloadError, [this] { ++errors; });
    }
    bool waitCompleted() const
    {
        // True only when a completion arrives. An error ends the wait early with false, and so
        // does 20 s without either.
        return QTest::qWaitFor([this] { return !completed.isEmpty() || errors > 0; }, 20000) && !completed.isEmpty();
    }
};

// An empty result when the file cannot be opened, so a missing file never equals a non-empty body.
QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void Write(const QString &path, const QByteArray &data)
{
    QFile f(path);
    // In this void helper the macros record the failure and return from the helper only; the
    // calling test goes on.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(data), qint64(data.size()));
}

// A part file of an earlier run, of the file version `version` (none when empty).
void WriteLeftOver(const QString &partPath, const QByteArray &data, const QByteArray &version = "\"v1\"")
{
    // The version goes to the path VersionPath derives from the part path. With an empty version
    // no such file is written, as for a part file whose version was never known.
    Write(partPath, data);
    if (!version.isEmpty())
        Write(DownloadManagerHTTP::VersionPath(partPath), version);
}

} // namespace

// All tests share one download folder under m_home; cleanup removes it after each test function
// and data row.
class TestDownload : public QObject
{
    Q_OBJECT
private:
    // HOME points here for the whole run, so the directory must outlive every downloader.
    QTemporaryDir m_home;
    QString m_folder;
    // The name a URL ending in /Setup.exe gives, and the ".part" file that holds its bytes until
    // completion.
    QString finalPath() const { return m_folder + QStringLiteral("/Setup.exe"); }
    QString partPath() const { return finalPath() + QStringLiteral(".part"); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        const QString config = m_home.filePath(QStringLiteral("config"));
        QVERIFY(QDir().mkpath(config));
        // "$HOME" stays literal for the XDG parser to expand, so the folder becomes m_home/dl.
        Write(config + QStringLiteral("/user-dirs.dirs"), "XDG_DOWNLOAD_DIR=\"$HOME/dl\"\n");
        // Set before any DownloadManagerHTTP exists, since the folder comes from these variables.
        qputenv("HOME", m_home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", config.toUtf8());
        // The folder does not exist yet: the downloader must create it.
        m_folder = m_home.filePath(QStringLiteral("dl"));
        // A throwaway downloader shows that the environment took effect before any test relies on
        // it.
        QCOMPARE(DownloadManagerHTTP().downloadFolder(), m_folder);
    }

    // The folder itself goes too, so every download must create it again.
    void cleanup() { QDir(m_folder).removeRecursively(); }

    void rangeValue_data()
    {
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<QString>("value");
        // The second argument is written as the range end unchanged: (100, 500) gives
        // "bytes=100-500", and a length of 0 leaves the end open.
        QTest::newRow("end is the total length") << qint64(100) << qint64(500) << "bytes=100-500";
        QTest::newRow("unknown length") << qint64(100) << qint64(0) << "bytes=100-";
        QTest::newRow("from zero") << qint64(0) << qint64(4000) << "bytes=0-4000";
        // Offsets of 3 GiB and 5 GiB would come out wrong if RangeValue used 32-bit arithmetic.
        QTest::newRow("beyond 2 GiB") << qint64(3221225472) << qint64(5368709120) << "bytes=3221225472-5368709120";
    }
    void rangeValue()
    {
        QFETCH(qint64, offset);
        QFETCH(qint64, length);
        QFETCH(QString, value);
        QCOMPARE(DownloadManagerHTTP::RangeValue(offset, length), value);
    }

    void fileName_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("name");
        // The last path segment is kept with its query. Empty, "." and ".." segments fall back to
        // "update-installer", backslashes count as separators, control characters are dropped, and
        // a URL without a path uses the host.
        QTest::newRow("plain") << "http://h/dl/Setup.exe"
                               << "Setup.exe";
        QTest::newRow("query kept") << "http://h/dl/Setup.exe?v=2"
                                    << "Setup.exe?v=2";
        QTest::newRow("trailing slash") << "http://h/dl/"
                                        << "update-installer";
        QTest::newRow("nothing after host") << "http://h"
                                            << "h";
        QTest::newRow("dot dot") << "http://h/dl/.."
                                 << "update-installer";
        QTest::newRow("dot") << "http://h/dl/."
                             << "update-installer";
        QTest::newRow("backslashes") << "http://h/dl/..\\..\\evil.exe"
                                     << "evil.exe";
        QTest::newRow("trailing backslash") << "http://h/dl/..\\"
                                            << "update-installer";
        QTest::newRow("control characters") << QString("http://h/a\nb\tc.exe") << "abc.exe";
    }
    void fileName()
    {
        QFETCH(QString, url);
        QFETCH(QString, name);
        QCOMPARE(DownloadManagerHTTP::FileNameFromUrl(url), name);
    }

    void percentage_data()
    {
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("percent");
        // Percentages round down (999 of 1000 gives 99), stop at 100 when more arrives than
        // announced, and are -1 when the total is unknown or 0.
        QTest::newRow("truncated") << qint64(999) << qint64(1000) << 99;
        QTest::newRow("complete") << qint64(1000) << qint64(1000) << 100;
        // 3 GiB of 4 GiB gives 75 only if 64-bit values are used throughout.
        QTest::newRow("beyond 2 GiB") << qint64(3221225472) << qint64(4294967296) << 75;
        QTest::newRow("no total") << qint64(10) << qint64(-1) << -1;
        QTest::newRow("zero total") << qint64(10) << qint64(0) << -1;
        QTest::newRow("more than announced") << qint64(2000) << qint64(1000) << 100;
    }
    void percentage()
    {
        QFETCH(qint64, received);
        QFETCH(qint64, total);
        QFETCH(int, percent);
        QCOMPARE(DownloadManagerHTTP::Percentage(received, total), percent);
    }

    // A whole download, with and without range support, and the names a URL may give.
    void wholeDownload_data()
    {
        QTest::addColumn<QByteArray>("acceptRanges");
        QTest::addColumn<bool>("sendLength");
        QTest::addColumn<QString>("urlPath");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("range");
        // "bytes" in either case counts as range support, so the single GET asks "bytes=0-300000":
        // offset 0 and the total length as end.
        QTest::newRow("bytes") << QByteArray("bytes") << true << "/files/Setup.exe"
                               << "Setup.exe"
                               << "bytes=0-300000";
        QTest::newRow("Bytes") << QByteArray("Bytes") << true << "/files/Setup.exe"
                               << "Setup.exe"
                               << "bytes=0-300000";
        // "none" or no Accept-Ranges header leads to a GET without Range, recorded as "-".
        QTest::newRow("none") << QByteArray("none") << true << "/files/Setup.exe"
                              << "Setup.exe"
                              << "-";
        QTest::newRow("no header") << QByteArray() << true << "/files/Setup.exe"
                                   << "Setup.exe"
                                   << "-";
        // Without a length the GET still uses a range, with an open end.
        QTest::newRow("no length") << QByteArray("bytes") << false << "/files/Setup.exe"
                                   << "Setup.exe"
                                   << "bytes=0-";
        QTest::newRow("query kept") << QByteArray("bytes") << true << "/files/Setup.exe?v=2"
                                    << "Setup.exe?v=2"
                                    << "bytes=0-300000";
        QTest::newRow("trailing slash") << QByteArray("bytes") << true << "/files/"
                                        << "update-installer"
                                        << "bytes=0-300000";
        // Still encoded in the URL's text, so the name is plain text inside the folder.
        QTest::newRow("encoded separators") << QByteArray("bytes") << true << "/files/..%5C..%2Fevil.exe"
                                            << "..%5C..%2Fevil.exe"
                                            << "bytes=0-300000";
    }
    void wholeDownload()
    {
        QFETCH(QByteArray, acceptRanges);
        QFETCH(bool, sendLength);
        QFETCH(QString, urlPath);
        QFETCH(QString, name);
        QFETCH(QString, range);
        RangeServer server;
        server.body = Pattern(300000);
        server.acceptRanges = acceptRanges;
        server.sendLength = sendLength;
        // Six 50000-byte chunks 10 ms apart, so several progress reports arrive.
        server.chunkBytes = 50000;
        server.chunkDelayMs = 10;

        DownloadManagerHTTP d;
        Recorder r(d);
        d.download(server.url(urlPath));
        QVERIFY(r.waitCompleted());

        const QString path = m_folder + QLatin1Char('/') + name;
        QCOMPARE(r.completed, QStringList{path});
        QCOMPARE(r.errors, 0);
        QCOMPARE(ReadAll(path), server.body);
        QVERIFY(!QFile::exists(path + QStringLiteral(".part")));
        // Hidden files are listed too, so a leftover part or version file would make the list
        // longer than the one name.
        QCOMPARE(QDir(m_folder).entryList(QDir::Files | QDir::Hidden), QStringList{name});
        // Exactly one GET; HEAD requests are not part of this list.
        QCOMPARE(server.rangesOfGets(), QStringList{range});
        if (sendLength)
            QVERIFY(r.lines.contains(QStringLiteral("Content-Length = 300000")));
        if (!acceptRanges.isEmpty())
            QVERIFY(r.lines.contains(QStringLiteral("Accept-Ranges = ") + QString::fromLatin1(acceptRanges)));

        // Every report lies in 0..100 and none goes backwards.
        for (int i = 0; i < r.percents.size(); ++i) {
            QVERIFY2(r.percents[i] >= 0 && r.percents[i] <= 100, qPrintable(QString::number(r.percents[i])));
            if (i > 0)
                QVERIFY(r.percents[i] >= r.percents[i - 1]);
        }
        // Only with a Content-Length are several reports and a final 100 required.
        if (sendLength) {
            QVERIFY(r.percents.size() > 1);
            QCOMPARE(r.percents.last(), 100);
        }
    }

    // The classroom server's own downloads: a fresh download and one resumed from 1000 bytes.
    void classroomServer_data()
    {
        QTest::addColumn<int>("leftOver");
        QTest::newRow("whole") << 0;
        QTest::newRow("1000 bytes left over") << 1000;
    }
    void classroomServer()
    {
        QFETCH(int, leftOver);
        QTemporaryDir served;
        // 3 MiB + 17 bytes, so the size is not a multiple of a round chunk size.
        const QByteArray body = Pattern(3 * 1024 * 1024 + 17);
        Write(served.filePath(QStringLiteral("Setup.exe")), body);
        ClassroomServer server;
        QVERIFY(server.start({"--downloads", served.path(), "--newest-version", "2.0"}));
        if (leftOver > 0) {
            QVERIFY(QDir().mkpath(m_folder));
            // Only the part file is written, with no version file beside it.
            Write(partPath(), body.left(leftOver));
        }

        DownloadManagerHTTP d;
        Recorder r(d);
        d.download(server.downloadUrl(QStringLiteral("Setup.exe")));
        QVERIFY(r.waitCompleted());
        QCOMPARE(ReadAll(finalPath()), body);
        QVERIFY(!QFile::exists(partPath()));
        QCOMPARE(r.errors, 0);
        // Even with 1000 bytes left over, the line reports the whole body's size.
        QVERIFY(r.lines.contains(QStringLiteral("Content-Length = ") + QString::number(body.size())));
        QVERIFY(r.lines.contains(QStringLiteral("Accept-Ranges = bytes")));
        QCOMPARE(r.percents.last(), 100);
    }

    // 1000 bytes left by an earlier run, and what the server does with the range.
    void resumeLeftOver_data()
    {
        QTest::addColumn<QByteArray>("acceptRanges");
        QTest::addColumn<bool>("honourRanges");
        QTest::addColumn<bool>("leftOverIsPrefix");
        QTest::addColumn<QString>("range");
        QTest::addColumn<int>("firstPercentAtLeast");
        // With ranges the GET continues at 1000 and runs to 4000. The first report is at least 25%
        // because 1000 of 4000 bytes are already held.
        QTest::newRow("ranges continue") << QByteArray("bytes") << true << true << "bytes=1000-4000" << 25;
        // Without range support the left-over is dropped and a plain GET follows. The left-over is
        // all 'X', so any kept byte would spoil the result.
        QTest::newRow("no ranges: part file deleted") << QByteArray("none") << true << false << "-" << 0;
        // The server ignores the range and answers 200 with the whole file, so the downloader must
        // discard the 1000 bytes, and its first report can start at 0.
        QTest::newRow("range answered with 200") << QByteArray("bytes") << false << false << "bytes=1000-4000" << 0;
    }
    void resumeLeftOver()
    {
        QFETCH(QByteArray, acceptRanges);
        QFETCH(bool, honourRanges);
        QFETCH(bool, leftOverIsPrefix);
        QFETCH(QString, range);
        QFETCH(int, firstPercentAtLeast);
        RangeServer server;
        server.body = Pattern(4000);
        server.acceptRanges = acceptRanges;
        server.honourRanges = honourRanges;
        server.chunkBytes = 500;
        server.chunkDelayMs = 150; // slower than the toolkit's progress throttle: one report per chunk
        QVERIFY(QDir().mkpath(m_folder));
        // Only the "ranges continue" row keeps a true prefix; the 'X' bytes of the other rows
        // differ from every pattern byte they replace.
        WriteLeftOver(partPath(), leftOverIsPrefix ? server.body.left(1000) : QByteArray(1000, 'X'));

        DownloadManagerHTTP d;
        Recorder r(d);
        d.download(server.url());
        QVERIFY(r.waitCompleted());

        QCOMPARE(ReadAll(finalPath()), server.body);
        QVERIFY(!QFile::exists(partPath()));
        QCOMPARE(server.rangesOfGets(), QStringList{range});
        QVERIFY(!r.percents.isEmpty());
        QVERIFY2(r.percents.first() >= firstPercentAtLeast, qPrintable(QString::number(r.percents.first())));
        // At 500 bytes per 150 ms, the first report comes while bytes are still to come.
        QVERIFY(r.percents.first() < 100);
        QCOMPARE(r.percents.last(), 100);
    }

    void pauseAndResume_data()
    {
        QTest::addColumn<QByteArray>("acceptRanges");
        QTest::newRow("ranges") << QByteArray("bytes");
        QTest::newRow("no ranges: starts again from zero") << QByteArray();
    }
    void pauseAndResume()
    {
        QFETCH(QByteArray, acceptRanges);
        RangeServer server;
        // 2000000 bytes at 32 KiB per 5 ms is about 62 chunks over roughly 300 ms, which leaves
        // time to pause mid-transfer.
        server.body = Pattern(2000000);
        server.acceptRanges = acceptRanges;
        server.chunkBytes = 32 * 1024;
        server.chunkDelayMs = 5;

        DownloadManagerHTTP d;
        Recorder r(d);
        d.download(server.url());
        // The pause comes only after the first report, so some bytes are already in the part file.
        QTRY_VERIFY_WITH_TIMEOUT(!r.percents.isEmpty(), 10000);
        d.pause();
        const qint64 kept = QFileInfo(partPath()).size();
        QVERIFY(kept > 0 && kept < server.size());
        // The part file holds exactly the served prefix, with no stray bytes.
        QCOMPARE(ReadAll(partPath()), server.body.left(int(kept)));
        d.resume();
        QVERIFY(r.waitCompleted());

        QCOMPARE(ReadAll(finalPath()), server.body);
        QCOMPARE(r.errors, 0);
        const QStringList gets = server.rangesOfGets();
        // One GET before the pause and one after the resume.
        QCOMPARE(gets.size(), 2);
        if (acceptRanges.isEmpty())
            QCOMPARE(gets.last(), QStringLiteral("-"));
        else
            QCOMPARE(gets.last(), DownloadManagerHTTP::RangeValue(kept, server.size()));
    }

    // Paused while the HEAD is out: nothing is known about the server, so resuming asks again.
    void pauseBeforeHeadAnswered()
    {
        RangeServer server;
        server.body = Pattern(100000);
        DownloadManagerHTTP d;
        Recorder r(d);
        d.download(server.url());
        // The pause comes before the event loop has run, so the HEAD has no answer yet.
        d.pause();
        d.resume();
        QVERIFY(r.waitCompleted());
        QCOMPARE(ReadAll(finalPath()), server.body);
        // A single GET from 0 shows that the paused attempt sent no GET.
        QCOMPARE(server.rangesOfGets(), QStringList{QStringLiteral("bytes=0-100000")});
    }

    // Ending the program mid-transfer keeps the bytes; the next run picks them up.
    void resumeAcrossRuns()
    {
        RangeServer server;
        server.body = Pattern(2000000);
        server.chunkBytes = 32 * 1024;
        server.chunkDelayMs = 5;
        {
            // Destroyed at the end of the block while bytes are still arriving, as when the
            // program ends.
            auto first = std::make_unique<DownloadManagerHTTP>();
            Recorder r(*first);
            first->download(server.url());
            QTRY_VERIFY_WITH_TIMEOUT(!r.percents.isEmpty(), 10000);
        }
        // The part file outlives the downloader that wrote it.
        const qint64 kept = QFileInfo(partPath()).size();
        QVERIFY(kept > 0 && kept < server.size());

        DownloadManagerHTTP second;
        Recorder r(second);
        second.download(server.url());
        QVERIFY(r.waitCompleted());
        QCOMPARE(ReadAll(finalPath()), server.body);
        // The second run's GET continues from what the first one kept.
        QCOMPARE(server.rangesOfGets().last(), DownloadManagerHTTP::RangeValue(kept, server.size()));
    }

    // A failed GET leaves neither file behind and reports once.
    void failure_data()
    {
        QTest::addColumn<bool>("notFound");
        QTest::addColumn<int>("errors");
        QTest::newRow("404") << true << 1; // the HEAD fails too, which is no error of its own
        // A part file that already holds all 4000 bytes with version v1 makes the downloader ask
        // "bytes=4000-4000", which the server answers with 416.
        QTest::newRow("part file already whole: 416") << false << 1;
    }
    void failure()
    {
        QFETCH(bool, notFound);
        QFETCH(int, errors);
        RangeServer server;
        server.body = Pattern(4000);
        server.notFound = notFound;
        QVERIFY(QDir().mkpath(m_folder));
        WriteLeftOver(partPath(), server.body);
        // An old final file must be removed as well, not left as if it were the download.
        Write(finalPath(), "old");

        DownloadManagerHTTP d;
        Recorder r(d);
        d.download(server.url());
        QTRY_COMPARE_WITH_TIMEOUT(r.errors, errors, 10000);
        // The extra 100 ms would catch a second error report arriving late.
        QTest::qWait(100);
        QCOMPARE(r.errors, errors);
        // QTRY, since the part file may be removed only after the error signal.
        QTRY_VERIFY(!QFile::exists(partPath()));
        QVERIFY(!QFile::exists(DownloadManagerHTTP::VersionPath(partPath())));
        QVERIFY(!QFile::exists(finalPath()));
        QVERIFY(r.completed.isEmpty());
        if (!notFound)
            QCOMPARE(server.rangesOfGets(), QStringList{QStringLiteral("bytes=4000-4000")});
    }

    // A part file of an earlier run is continued only when it holds the server's version of the file.
    void partFileVersion_data()
    {
        QTest::addColumn<QByteArray>("kept");     // version kept beside the part file; empty: none
        QTest::addColumn<QByteArray>("headSays"); // the version the HEAD names; empty: none
        QTest::addColumn<QByteArray>("served");   // the version the GET finds
        QTest::addColumn<QString>("range");
        const QByteArray v1("\"v1\""), v2("\"v2\""), none;
        // The kept v1 matches the HEAD's v1, so the GET continues at 1000 and sends If-Range v1.
        QTest::newRow("same version continues") << v1 << v1 << v1 << "bytes=1000-4000";
        // The HEAD names v2, unlike the kept v1, so the download starts again from 0.
        QTest::newRow("changed ETag starts again") << v1 << v2 << v2 << "bytes=0-4000";
        QTest::newRow("no version kept") << none << v2 << v2 << "bytes=0-4000";
        QTest::newRow("server names no version") << v1 << none << none << "bytes=0-4000";
        // The GET's If-Range no longer matches: the server sends all of the new version.
        QTest::newRow("changed after the HEAD") << v1 << v1 << v2 << "bytes=1000-4000";
    }
    void partFileVersion()
    {
        QFETCH(QByteArray, kept);
        QFETCH(QByteArray, headSays);
        QFETCH(QByteArray, served);
        QFETCH(QString, range);
        RangeServer server;
        server.body = Pattern(4000);
        server.etag = served;
        server.headEtag = headSays;
        QVERIFY(QDir().mkpath(m_folder));
        // The first 1000 bytes of another version differ from this one.
        const bool sameVersion = !kept.isEmpty() && kept == served;
        WriteLeftOver(partPath(), sameVersion ? server.body.left(1000) : QByteArray(1000, 'X'), kept);

        DownloadManagerHTTP d;
        Recorder r(d);
        d.download(server.url());
        QVERIFY(r.waitCompleted());
        QCOMPARE(ReadAll(finalPath()), server.body);
        QCOMPARE(server.rangesOfGets(), QStringList{range});
        // One GET, whose If-Range is the version the HEAD named, and null when the HEAD named
        // none.
        QCOMPARE(server.ifRanges, QList<QByteArray>{headSays});
        // No version file is left beside the finished file.
        QCOMPARE(QDir(m_folder).entryList(QDir::Files | QDir::Hidden), QStringList{"Setup.exe"});
    }

    // Redirects are followed a few times; only 200 and 206 are the file. A failed HEAD only means
    // that nothing is known about ranges.
    void answers_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("ok");
        QTest::newRow("file") << "/file" << true;
        QTest::newRow("302") << "/moved" << true;
        QTest::newRow("301 then 302") << "/moved-twice" << true;
        // The HEAD gets 405 while the GET gets the file.
        QTest::newRow("HEAD fails, GET works") << "/head-fails" << true;
        // "/loop" redirects to itself and never reaches the file.
        QTest::newRow("redirect loop") << "/loop" << false;
        QTest::newRow("302 without Location") << "/nowhere" << false;
        QTest::newRow("204") << "/empty" << false;
        QTest::newRow("500") << "/error" << false;
    }
    void answers()
    {
        QFETCH(QString, path);
        QFETCH(bool, ok);
        const QByteArray file = Pattern(50000);
        FixtureHttpServer server;
        server.setHandler([&file](const RecordedRequest &req) {
            FixtureReply reply;
            reply.contentType = "application/octet-stream";
            auto redirect = [&reply](int status, const QByteArray &to) {
                reply.status = status;
                reply.body = "<html>moved</html>";
                if (!to.isEmpty())
                    reply.headers.append({"Location", to});
            };
            // A 204 for "/empty" and a 500 for any other path; redirect bodies are small HTML,
            // never the file.
            if (req.path == "/file" || (req.path == "/head-fails" && req.method == "GET"))
                reply.body = file;
            else if (req.path == "/head-fails")
                reply.status = 405;
            else if (req.path == "/moved")
                redirect(302, "/file");
            else if (req.path == "/moved-twice")
                redirect(301, "/moved");
            else if (req.path == "/loop")
                redirect(302, "/loop");
            else if (req.path == "/nowhere")
                redirect(302, QByteArray());
            else
                reply.status = req.path == "/empty" ? 204 : 500;
            return reply;
        });

        DownloadManagerHTTP d;
        Recorder r(d);
        // The explicit name makes every row save to finalPath, whatever the last URL segment is.
        d.download(QUrl(server.url(path)), QStringLiteral("Setup.exe"));
        QTRY_VERIFY_WITH_TIMEOUT(!r.completed.isEmpty() || r.errors > 0, 10000);
        QTest::qWait(100);
        if (ok) {
            QCOMPARE(r.errors, 0);
            QCOMPARE(r.completed, QStringList{finalPath()});
            QCOMPARE(ReadAll(finalPath()), file);
        } else {
            QCOMPARE(r.errors, 1);
            QVERIFY(r.completed.isEmpty());
            // A failure leaves the folder empty or absent; entryList is empty in both cases.
            QVERIFY(QDir(m_folder).entryList(QDir::Files | QDir::Hidden).isEmpty());
        }
        // The loop is cut after a few hops.
        QVERIFY(server.requestCount() <= 2 * (DownloadManagerHTTP::MaxRedirects + 1));
    }

    void existingFileReplaced()
    {
        RangeServer server;
        server.body = Pattern(5000);
        QVERIFY(QDir().mkpath(m_folder));
        // The old 9000-byte file is larger than the new 5000 bytes, so any leftover tail would
        // fail the comparison.
        Write(finalPath(), QByteArray(9000, 'o'));

        DownloadManagerHTTP d;
        Recorder r(d);
        d.download(server.url());
        QVERIFY(r.waitCompleted());
        QCOMPARE(ReadAll(finalPath()), server.body);
    }

    // Byte counts past 2 GiB: a sparse part file of 3 GiB (zeros, as the server's file begins)
    // and only the tail comes over the wire.
    void beyondTwoGiB()
    {
        RangeServer server;
        // 3 GiB of zeros come from bytes() and are never held in memory.
        server.zeroPrefix = qint64(3) << 30;
        server.body = Pattern(1000);
        QVERIFY(QDir().mkpath(m_folder));
        {
            QFile part(partPath());
            QVERIFY(part.open(QIODevice::WriteOnly));
            // resize sets the part file to 3 GiB without writing its bytes, matching the server's
            // zero prefix.
            QVERIFY(part.resize(server.zeroPrefix));
        }
        // The server's ETag is kept beside the part file, so the part counts as the current
        // version.
        Write(DownloadManagerHTTP::VersionPath(partPath()), server.etag);

        DownloadManagerHTTP d;
        Recorder r(d);
        d.download(server.url());
        QVERIFY(r.waitCompleted());
        // One GET from 3 GiB to the total length.
        QCOMPARE(server.rangesOfGets(), QStringList{DownloadManagerHTTP::RangeValue(server.zeroPrefix, server.size())});
        QVERIFY(r.lines.contains(QStringLiteral("Content-Length = ") + QString::number(server.size())));
        QCOMPARE(r.percents.last(), 100);
        QFile result(finalPath());
        QCOMPARE(result.size(), server.size());
        QVERIFY(result.open(QIODevice::ReadOnly));
        // The last 10 zeros of the prefix followed by the body show that the tail landed at the
        // right offset.
        QVERIFY(result.seek(server.zeroPrefix - 10));
        QCOMPARE(result.readAll(), QByteArray(10, '\0') + server.body);
    }

    // A download folder that cannot be created is a failure, not a silent stall.
    void unusableFolder()
    {
        RangeServer server;
        server.body = Pattern(100);
        const QString blocker = m_home.filePath(QStringLiteral("blocker"));
        // A regular file where a parent folder would be, so the download folder cannot be made.
        Write(blocker, "a file where a folder should be");
        const QString config = m_home.filePath(QStringLiteral("config2"));
        QVERIFY(QDir().mkpath(config));
        Write(config + QStringLiteral("/user-dirs.dirs"), "XDG_DOWNLOAD_DIR=\"$HOME/blocker/dl\"\n");
        const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
        // The folder is read when a downloader is made, so the variable is switched only around
        // the constructor and then restored for later tests.
        qputenv("XDG_CONFIG_HOME", config.toUtf8());
        DownloadManagerHTTP d;
        qputenv("XDG_CONFIG_HOME", oldConfig);
        QCOMPARE(d.downloadFolder(), blocker + QStringLiteral("/dl"));

        Recorder r(d);
        d.download(server.url());
        QTRY_COMPARE(r.errors, 1);
        QVERIFY(r.completed.isEmpty());
        // No GET was sent, since the failure comes before any transfer.
        QCOMPARE(server.rangesOfGets(), QStringList());
    }
};

// Runs with a QCoreApplication; no GUI is needed.
QTEST_GUILESS_MAIN(TestDownload)
#include "tst_download.moc"
