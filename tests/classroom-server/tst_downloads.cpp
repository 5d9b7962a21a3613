// Installer downloads: byte ranges as resuming clients send them, and paths that must not escape.
#include "ServerFixture.h"

#include <QFile>
#include <QtTest>

#include <unistd.h>

namespace
{

// Every row of parseRange_data(), ranges_data() and ifRange() is written against this size, e.g. a
// suffix of 10 starts at 500 - 10 = 490.
constexpr int kFileSize = 500;

// The bytes depend on their position, so a slice served from the wrong offset cannot compare
// equal. For example, byte 3 is 21, and byte 300 is 2100 + 1 = 2101, which wraps in a char to 53.
// Each call gives the same content, so the tests call it again to build expected slices.
QByteArray fileContent()
{
    QByteArray data(kFileSize, '\0');
    for (int i = 0; i < kFileSize; ++i)
        data[i] = char(i * 7 + i / 256);
    return data;
}

} // namespace

class TestDownloads : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void parseRange_data();
    void parseRange();
    void headAnnouncesLengthAndRanges();
    void ifRange_data();
    void ifRange();
    void ranges_data();
    void ranges();
    void refusedPaths_data();
    void refusedPaths();
    void largeFileStreamsInFlatMemory();

private:
    std::unique_ptr<ServerFixture> m_server;
};

// Each test function gets a new server with setup.exe in its downloads folder. The QFile closes at
// the end of the scope, which flushes the 500 bytes before any request is made.
void TestDownloads::init()
{
    m_server = std::make_unique<ServerFixture>(RpcConfig(), false);
    QFile file(m_server->downloadsDir() + QStringLiteral("/setup.exe"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(fileContent());
}

void TestDownloads::cleanup()
{
    // Destroying the fixture after each function means the next init() builds its own server, so
    // nothing one test adds to the folder is served to the next.
    m_server.reset();
}

void TestDownloads::parseRange_data()
{
    QTest::addColumn<QString>("header");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("kind");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("length");

    // The kinds are stored as plain ints because the data column is an int and is compared with
    // int(range.kind).
    const int whole = ByteRange::Whole;
    const int part = ByteRange::Partial;
    const int none = ByteRange::Unsatisfiable;
    QTest::newRow("no header") << "" << 500LL << whole << 0LL << 500LL;
    QTest::newRow("closed range") << "bytes=0-99" << 500LL << part << 0LL << 100LL;
    QTest::newRow("open range") << "bytes=100-" << 500LL << part << 100LL << 400LL;
    // An inclusive end equal to the size is clamped to the last byte, so 100..499 gives 400 bytes.
    QTest::newRow("end is the length, as the client sends it") << "bytes=100-500" << 500LL << part << 100LL << 400LL;
    // The end is clamped to byte 499, so only one byte remains from 499.
    QTest::newRow("end far past the file") << "bytes=499-99999" << 500LL << part << 499LL << 1LL;
    QTest::newRow("single byte") << "bytes=7-7" << 500LL << part << 7LL << 1LL;
    // The suffix form counts from the end: 500 - 10 = 490, with length 10.
    QTest::newRow("suffix") << "bytes=-10" << 500LL << part << 490LL << 10LL;
    // A suffix longer than the file is cut to the whole file, which is still a Partial answer
    // starting at 0.
    QTest::newRow("suffix longer than the file") << "bytes=-900" << 500LL << part << 0LL << 500LL;
    // A start at or past the size cannot be served. The zero start and length in these rows are
    // not checked by parseRange().
    QTest::newRow("start at the end") << "bytes=500-" << 500LL << none << 0LL << 0LL;
    QTest::newRow("start at the end, client form") << "bytes=500-500" << 500LL << none << 0LL << 0LL;
    QTest::newRow("start past the end") << "bytes=600-700" << 500LL << none << 0LL << 0LL;
    // With size 0, even start 0 lies past the end.
    QTest::newRow("empty file") << "bytes=0-" << 0LL << none << 0LL << 0LL;
    // Malformed, foreign-unit and multi-range headers do not fail. They fall back to Whole, 0,
    // 500, as if no header had been sent.
    QTest::newRow("end before start is ignored") << "bytes=9-3" << 500LL << whole << 0LL << 500LL;
    QTest::newRow("other unit is ignored") << "items=0-3" << 500LL << whole << 0LL << 500LL;
    QTest::newRow("several ranges are served whole") << "bytes=0-1,5-6" << 500LL << whole << 0LL << 500LL;
    QTest::newRow("garbage is ignored") << "bytes=a-b" << 500LL << whole << 0LL << 500LL;
}

void TestDownloads::parseRange()
{
    QFETCH(QString, header);
    QFETCH(qint64, size);
    QFETCH(int, kind);
    QFETCH(qint64, start);
    QFETCH(qint64, length);
    // The scope qualifier is needed because the slot named parseRange would otherwise hide the
    // free function.
    const ByteRange range = ::parseRange(header, size);
    QCOMPARE(int(range.kind), kind);
    // Unsatisfiable results carry no meaningful offsets, so only their kind is compared.
    if (range.kind != ByteRange::Unsatisfiable) {
        QCOMPARE(range.start, start);
        QCOMPARE(range.length, length);
    }
}

// A resuming client reads the size and the range support from HEAD, so both headers must be there
// while the body stays empty.
void TestDownloads::headAnnouncesLengthAndRanges()
{
    auto result = m_server->client().Head("/downloads/setup.exe");
    QVERIFY(result);
    QCOMPARE(result->status, 200);
    QCOMPARE(result->get_header_value("Accept-Ranges"), std::string("bytes"));
    QCOMPARE(result->get_header_value("Content-Length"), std::to_string(kFileSize));
    QVERIFY(result->body.empty());
}

void TestDownloads::ifRange_data()
{
    QTest::addColumn<QString>("ifRange"); // "etag" and "date" stand for the file's current ones
    QTest::addColumn<int>("status");
    QTest::newRow("current tag") << "etag" << 206;
    QTest::newRow("current date") << "date" << 206;
    // This is a well-formed tag that is not the current one, so the range is dropped and the whole
    // file is sent.
    QTest::newRow("tag of an older file") << "\"1f4-0\"" << 200;
    QTest::newRow("older date") << "Mon, 01 Jan 2001 00:00:00 GMT" << 200;
    // Prefixing W/ to the current tag must not count as a match for If-Range, so the whole file
    // comes back.
    QTest::newRow("weak form of the tag") << "weak" << 200;
}

void TestDownloads::ifRange()
{
    QFETCH(QString, ifRange);
    QFETCH(int, status);
    auto head = m_server->client().Head("/downloads/setup.exe");
    QVERIFY(head);
    const std::string tag = head->get_header_value("ETag");
    const std::string date = head->get_header_value("Last-Modified");
    // This checks that the validators look like a quoted tag and an HTTP date, so a missing header
    // fails here instead of as a wrong status below.
    QVERIFY(tag.size() > 2 && tag.front() == '"');
    QVERIFY(date.size() > 20 && date.substr(date.size() - 4) == " GMT");

    // The placeholder words are mapped to the real header values, and every other row is sent as
    // written.
    const std::string validator = ifRange == "etag"   ? tag
                                  : ifRange == "date" ? date
                                  : ifRange == "weak" ? "W/" + tag
                                                      : ifRange.toStdString();
    auto result = m_server->client().Get("/downloads/setup.exe", {{"Range", "bytes=100-"}, {"If-Range", validator}});
    QVERIFY(result);
    QCOMPARE(result->status, status);
    // The ETag must be present whether or not the range was honoured.
    QCOMPARE(result->get_header_value("ETag"), tag);
    // A 206 answer serves from byte 100, which is 500 - 100 = 400 bytes. A 200 answer sends all
    // 500.
    QCOMPARE(result->body.size(), size_t(status == 206 ? kFileSize - 100 : kFileSize));
}

void TestDownloads::ranges_data()
{
    QTest::addColumn<QString>("range");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to"); // last byte, inclusive
    QTest::addColumn<QString>("contentRange");

    // An empty contentRange means no Content-Range header is expected, since get_header_value
    // returns an empty string for an absent header.
    QTest::newRow("whole file") << "" << 200 << 0 << 499 << "";
    QTest::newRow("closed range") << "bytes=10-19" << 206 << 10 << 19 << "bytes 10-19/500";
    QTest::newRow("open range") << "bytes=100-" << 206 << 100 << 499 << "bytes 100-499/500";
    QTest::newRow("resume with the length as end") << "bytes=100-500" << 206 << 100 << 499 << "bytes 100-499/500";
    QTest::newRow("last byte") << "bytes=499-" << 206 << 499 << 499 << "bytes 499-499/500";
    QTest::newRow("suffix") << "bytes=-5" << 206 << 495 << 499 << "bytes 495-499/500";
    // With from 0 and to -1, mid() takes 0 bytes, so a 416 must have an empty body and
    // Content-Length 0. Its Content-Range carries only the size.
    QTest::newRow("complete part file") << "bytes=500-500" << 416 << 0 << -1 << "bytes */500";
    QTest::newRow("start at the end") << "bytes=500-" << 416 << 0 << -1 << "bytes */500";
    QTest::newRow("start past the end") << "bytes=800-900" << 416 << 0 << -1 << "bytes */500";
    // Not valid byte ranges: ignored, the whole file.
    QTest::newRow("end before start") << "bytes=9-3" << 200 << 0 << 499 << "";
    QTest::newRow("other unit") << "items=0-1" << 200 << 0 << 499 << "";
    // Numbers too large for a 64-bit offset must be treated as invalid rather than wrap into some
    // range.
    QTest::newRow("number too large") << "bytes=99999999999999999999-" << 200 << 0 << 499 << "";
    QTest::newRow("suffix too large") << "bytes=-99999999999999999999" << 200 << 0 << 499 << "";
    QTest::newRow("not a number") << "bytes=a-b" << 200 << 0 << 499 << "";
}

void TestDownloads::ranges()
{
    QFETCH(QString, range);
    QFETCH(int, status);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QString, contentRange);
    httplib::Headers headers;
    if (!range.isEmpty())
        headers.emplace("Range", range.toStdString());
    auto result = m_server->client().Get("/downloads/setup.exe", headers);
    QVERIFY(result);
    QCOMPARE(result->status, status);
    QCOMPARE(result->get_header_value("Content-Range"), contentRange.toStdString());
    // The bounds are inclusive, so for bytes=10-19 this is mid(10, 10).
    const QByteArray expected = fileContent().mid(from, to - from + 1);
    QCOMPARE(QByteArray::fromStdString(result->body), expected);
    // Content-Length must match the slice that was served, not the file.
    QCOMPARE(result->get_header_value("Content-Length"), std::to_string(expected.size()));
}

void TestDownloads::refusedPaths_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("missing file") << "/downloads/nothing.exe";
    QTest::newRow("parent folder") << "/downloads/../test.db";
    QTest::newRow("encoded parent folder") << "/downloads/..%2ftest.db";
    QTest::newRow("encoded dots") << "/downloads/%2e%2e%2ftest.db";
    QTest::newRow("subfolder") << "/downloads/sub/inner.exe";
    QTest::newRow("backslash") << "/downloads/..%5ctest.db";
    QTest::newRow("link out of the folder") << "/downloads/link.db";
    QTest::newRow("the folder itself") << "/downloads/.";
    QTest::newRow("hidden file") << "/downloads/.hidden";
}

void TestDownloads::refusedPaths()
{
    QFETCH(QString, path);
    // Every row builds the same decoys: a file in a subfolder, a symlink to the server's database,
    // and a dot file. Each must be refused along with the encoded escapes.
    QDir(m_server->downloadsDir()).mkpath(QStringLiteral("sub"));
    QFile inner(m_server->downloadsDir() + QStringLiteral("/sub/inner.exe"));
    QVERIFY(inner.open(QIODevice::WriteOnly));
    // The link points at the database file. The body check below looks for the text that SQLite
    // files begin with, so leaked database bytes would show.
    QFile::link(m_server->dbPath(), m_server->downloadsDir() + QStringLiteral("/link.db"));
    QFile hidden(m_server->downloadsDir() + QStringLiteral("/.hidden"));
    QVERIFY(hidden.open(QIODevice::WriteOnly));

    // A raw request line, so no client library tidies the path first.
    httplib::Client cli = m_server->client();
    httplib::Request req;
    req.method = "GET";
    req.path = path.toStdString();
    // send() with a hand-filled Request keeps the percent-encoded and dot segments exactly as
    // written.
    auto result = cli.send(req);
    QVERIFY(result);
    QCOMPARE(result->status, 404);
    // Even the 404 body must carry none of the database's bytes.
    QVERIFY(result->body.find("SQLite") == std::string::npos);
}

void TestDownloads::largeFileStreamsInFlatMemory()
{
    // A sparse 512 MB installer: no disk space used, but every byte is served.
    const qint64 size = 512LL * 1024 * 1024;
    const QString path = m_server->downloadsDir() + QStringLiteral("/big.exe");
    QFile big(path);
    QVERIFY(big.open(QIODevice::WriteOnly));
    // Resizing the new empty file extends it without writing data, which is what makes it sparse.
    QVERIFY(big.resize(size));
    big.close();

    // Resident memory is sampled around the download. The 64 MiB bound is far under the 512 MB
    // served, so the server cannot have held the file in memory.
    const qint64 before = residentKiB();
    qint64 received = 0;
    httplib::Headers headers{{"Range", "bytes=1000-"}};
    // The receiver only counts the bytes and drops them, so the test holds no copy. Returning true
    // lets the transfer go on.
    auto result = m_server->client().Get("/downloads/big.exe", headers, [&](const char *, size_t n) {
        received += qint64(n);
        return true;
    });
    const qint64 after = residentKiB();
    QVERIFY(result);
    QCOMPARE(result->status, 206);
    // From offset 1000, the body is size - 1000 bytes.
    QCOMPARE(received, size - 1000);
    QVERIFY2(after - before < 64 * 1024, qPrintable(QStringLiteral("RSS grew by %1 KiB").arg(after - before)));
}

QTEST_GUILESS_MAIN(TestDownloads)
#include "tst_downloads.moc"
