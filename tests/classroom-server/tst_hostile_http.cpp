// The HTTP front played by hostile and unlucky clients: bodies that would not end or would
// unpack to far more than they are, framing tricks, clients that drip or sit idle, and readers
// that stall. Raw sockets, so no client library tidies what is sent.
#include "HttpConnection.h"
#include "ServerFixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QtTest>

#include <zlib.h>

namespace
{

// windowBits 16 + 15 makes a gzip stream, 15 a zlib ("deflate") one.
QByteArray compress(const QByteArray &data, int windowBits)
{
    // Zero-initialising the stream leaves the allocator fields null, so zlib uses its defaults.
    // The arguments set compression level 9 and memory level 9.
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY);
    // deflateBound gives a size that one Z_FINISH call always fits into, so the single deflate()
    // below finishes the stream.
    QByteArray out(int(deflateBound(&stream, uLong(data.size()))), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    // This trims the buffer from the bound down to the bytes actually written.
    out.resize(int(stream.total_out));
    deflateEnd(&stream);
    return out;
}

QByteArray signInBody()
{
    // The rows expecting 200 also require a JSON-RPC result (rpcCode 0) for this call. That shows
    // the body reached the handler intact, whatever framing or coding carried it.
    return R"({"jsonrpc":"2.0","id":1,"method":"client.version.check","params":{"clientVersion":"tessary_win_1.0"}})";
}

QByteArray post(const QByteArray &headers, const QByteArray &body)
{
    // Each header passed in must end in CRLF itself. The added CRLF closes the header block, so
    // the caller supplies any framing header.
    return "POST /app-server/jsonrpc/ HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n" + body;
}

struct Answer {
    // A status of 0 also results when the connection fails, because read() then finds no header
    // block.
    int status = 0; // 0: none came
    QByteArray head;
    QByteArray body;
};

// One raw connection; reads answers by their Content-Length.
class Raw
{
public:
    // The connection waits up to 2 s. If it fails, the next read() returns status 0.
    explicit Raw(quint16 port)
    {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        m_socket.waitForConnected(2000);
    }
    QTcpSocket &socket() { return m_socket; }
    void send(const QByteArray &bytes)
    {
        m_socket.write(bytes);
        m_socket.waitForBytesWritten(2000);
    }
    // This reads exactly one response and leaves any bytes after it in m_buffer. That lets
    // pipelined responses be read one call at a time.
    Answer read(int timeoutMs = 5000)
    {
        QElapsedTimer timer;
        timer.start();
        Answer answer;
        int end = -1;
        while ((end = m_buffer.indexOf("\r\n\r\n")) < 0 && more(timer, timeoutMs)) {
        }
        if (end < 0)
            return answer;
        answer.head = m_buffer.left(end);
        m_buffer.remove(0, end + 4);
        // The status is the three digits at offsets 9..11 of a line such as "HTTP/1.1 200 OK".
        answer.status = answer.head.mid(9, 3).toInt();
        // Lowercasing finds the header in any letter case. Without Content-Length the body is
        // taken as empty, which fits 100 Continue.
        const int at = answer.head.toLower().indexOf("content-length: ");
        // The offset 16 skips "content-length: ", and the value runs up to the next CR.
        const int length = at < 0 ? 0 : answer.head.mid(at + 16).split('\r').first().toInt();
        // If the deadline passes first, the body is returned short rather than blocking.
        while (m_buffer.size() < length && more(timer, timeoutMs)) {
        }
        answer.body = m_buffer.left(length);
        m_buffer.remove(0, length);
        return answer;
    }
    // This returns true once the server has closed the socket within the timeout. Any data read
    // meanwhile stays in m_buffer.
    bool closedByServer(int timeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
        while (m_socket.state() == QAbstractSocket::ConnectedState && more(timer, timeoutMs)) {
        }
        return m_socket.state() != QAbstractSocket::ConnectedState;
    }

private:
    // Each round waits at most 200 ms, so the caller's loop checks its own condition often. The
    // method returns false once the deadline has passed, which ends the caller's wait.
    bool more(const QElapsedTimer &timer, int timeoutMs)
    {
        const int left = timeoutMs - int(timer.elapsed());
        if (left <= 0)
            return false;
        m_socket.waitForReadyRead(qMin(left, 200));
        m_buffer += m_socket.readAll();
        return true;
    }

    QTcpSocket m_socket;
    QByteArray m_buffer;
};

// The result is 0 for a result reply and the error code for an error reply. It is -1 when the body
// has neither, e.g. when it is empty or not JSON.
int rpcCode(const Answer &answer)
{
    const QJsonObject reply = QJsonDocument::fromJson(answer.body).object();
    return reply.contains(QStringLiteral("result")) ? 0 : reply["error"]["code"].toInt(-1);
}

} // namespace

class TestHostileHttp : public QObject
{
    Q_OBJECT
private slots:
    void init() { m_server = std::make_unique<ServerFixture>(); }
    void cleanup() { m_server.reset(); }
    void requests_data();
    void requests();
    void pipelinedRequestsAnsweredInOrder();
    void endlessChunkedBodyStopsEarly();
    void compressionBombRefused();
    void dripAndIdleConnectionsDoNotDelayOthers();
    void pausedDownloadFinishes();

private:
    std::unique_ptr<ServerFixture> m_server;
};

void TestHostileHttp::requests_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("kept"); // the connection stays open for the next request

    const QByteArray call = signInBody();
    const QByteArray length = "Content-Length: " + QByteArray::number(call.size()) + "\r\n";
    // A single chunk is its size in hex, CRLF, the data and CRLF, followed by the zero-size last
    // chunk and an empty trailer.
    const QByteArray chunked = QByteArray::number(call.size(), 16) + "\r\n" + call + "\r\n0\r\n\r\n";
    const QByteArray gzip = compress(call, 16 + MAX_WBITS);
    const QByteArray zlib = compress(call, MAX_WBITS);
    // This chunk is 0x10000 = 64 KiB, and its size line is written as hex 10000. The row below
    // expects two of them to go past the body limit.
    const QByteArray chunk64k = "10000\r\n" + QByteArray(0x10000, ' ') + "\r\n";

    QTest::newRow("plain") << post(length, call) << 200 << true;
    QTest::newRow("chunked") << post("Transfer-Encoding: chunked\r\n", chunked) << 200 << true;
    QTest::newRow("chunk extension and trailer")
        << post("Transfer-Encoding: chunked\r\n",
                QByteArray::number(call.size(), 16) + ";x=y\r\n" + call + "\r\n0\r\nX-Trailer: 1\r\n\r\n")
        << 200 << true;
    QTest::newRow("gzip") << post("Content-Encoding: gzip\r\nContent-Length: " + QByteArray::number(gzip.size()) +
                                      "\r\n",
                                  gzip)
                          << 200 << true;
    QTest::newRow("deflate") << post("Content-Encoding: deflate\r\nContent-Length: " + QByteArray::number(zlib.size()) +
                                         "\r\n",
                                     zlib)
                             << 200 << true;
    // The interim 100 is checked here. requests() then reads the final answer on the same
    // connection.
    QTest::newRow("expect continue") << post(length + "Expect: 100-continue\r\n", call) << 100 << true;
    QTest::newRow("chunked past the limit")
        << post("Transfer-Encoding: chunked\r\n", chunk64k + chunk64k + "0\r\n\r\n") << 413 << false;
    // The size line alone is past any limit, so the server must refuse it before any data arrives.
    QTest::newRow("one huge chunk") << post("Transfer-Encoding: chunked\r\n", "fffffffffff\r\n") << 413 << false;
    QTest::newRow("length past the limit") << post("Content-Length: 99999999999\r\n", "") << 413 << false;
    // A body framed two ways at once cannot be delimited reliably. It is refused and the
    // connection is closed, since the next request's start is unknown.
    QTest::newRow("length and chunked") << post(length + "Transfer-Encoding: chunked\r\n", chunked) << 400 << false;
    QTest::newRow("two lengths") << post(length + length, call) << 400 << false;
    QTest::newRow("negative length") << post("Content-Length: -5\r\n", call) << 400 << false;
    QTest::newRow("unknown transfer coding") << post("Transfer-Encoding: gzip, chunked\r\n", chunked) << 501 << false;
    QTest::newRow("bad chunk size") << post("Transfer-Encoding: chunked\r\n", "zz\r\n") << 400 << false;
    // The chunk announces 2 bytes, but 4 arrive before the CRLF.
    QTest::newRow("chunk without its line end")
        << post("Transfer-Encoding: chunked\r\n", "2\r\nabcd\r\n0\r\n\r\n") << 400 << false;
    QTest::newRow("unknown content coding") << post("Content-Encoding: br\r\n" + length, call) << 415 << false;
    // The body is plain JSON labelled as gzip, so inflating it fails.
    QTest::newRow("corrupt gzip") << post("Content-Encoding: gzip\r\n" + length, call) << 400 << false;
    QTest::newRow("folded header") << post(length + "X-A: 1\r\n  folded\r\n", call) << 400 << false;
    QTest::newRow("huge header") << post("X-A: " + QByteArray(20000, 'a') + "\r\n", "") << 431 << false;
    QTest::newRow("garbage request line") << QByteArray("HELLO\r\n\r\n") << 400 << false;
    QTest::newRow("unknown HTTP version") << QByteArray("GET / HTTP/2.0\r\n\r\n") << 505 << false;
    // HTTP/1.0 has no chunked coding, so the request is refused even though the body is well
    // formed.
    QTest::newRow("chunked HTTP/1.0")
        << QByteArray("POST /app-server/jsonrpc/ HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked) << 400
        << false;
    // These rows leave the framing intact, so the connection stays open after the error.
    QTest::newRow("JSON-RPC by GET") << QByteArray("GET /app-server/jsonrpc/ HTTP/1.1\r\n\r\n") << 405 << true;
    QTest::newRow("unknown path") << QByteArray("GET /etc/passwd HTTP/1.1\r\n\r\n") << 404 << true;
}

void TestHostileHttp::requests()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(bool, kept);
    Raw raw(m_server->port());
    raw.send(request);
    Answer answer = raw.read();
    QCOMPARE(answer.status, status);
    // For the Expect row, the final answer follows the interim one. That final answer then goes
    // through the same checks as the other rows.
    if (status == 100)
        answer = raw.read();
    if (answer.status == 200)
        QCOMPARE(rpcCode(answer), 0);
    // Kept means the socket is still connected 300 ms after the answer.
    QCOMPARE(!raw.closedByServer(300), kept);
    // Whatever came before, the server goes on serving.
    QVERIFY(!m_server->login(QStringLiteral("student1")).isEmpty());
}

void TestHostileHttp::pipelinedRequestsAnsweredInOrder()
{
    Raw raw(m_server->port());
    const QByteArray call = signInBody();
    const QByteArray one = post("Content-Length: " + QByteArray::number(call.size()) + "\r\n", call);
    const QByteArray unknown = "GET /nothing HTTP/1.1\r\n\r\n";
    // The three requests go out in one write. The answers must come back in the order sent, with
    // the 404 between the two 200s.
    raw.send(one + unknown + one);
    QCOMPARE(raw.read().status, 200);
    QCOMPARE(raw.read().status, 404);
    QCOMPARE(raw.read().status, 200);
}

void TestHostileHttp::endlessChunkedBodyStopsEarly()
{
    const qint64 before = residentKiB();
    Raw raw(m_server->port());
    // This opens a chunked body with no chunk yet. The loop then feeds 64 KiB chunks until the
    // server closes the socket or stops reading.
    raw.send(post("Transfer-Encoding: chunked\r\n", QByteArray()));
    const QByteArray chunk = "10000\r\n" + QByteArray(0x10000, 'a') + "\r\n";
    qint64 sent = 0;
    // 200 MB offered; the server must stop taking them after its limit.
    while (sent < 200LL * 1024 * 1024 && raw.socket().state() == QAbstractSocket::ConnectedState) {
        raw.socket().write(chunk);
        // Once the server stops reading, the socket buffers fill and this write times out after 2
        // s, which ends the loop.
        if (!raw.socket().waitForBytesWritten(2000))
            break;
        sent += chunk.size();
    }
    const qint64 grown = residentKiB() - before;
    // Both bounds are 32 MiB: the amount the server took, and the memory it grew by while taking
    // it.
    QVERIFY2(sent < 32LL * 1024 * 1024, qPrintable(QStringLiteral("%1 bytes taken").arg(sent)));
    QVERIFY2(grown < 32 * 1024, qPrintable(QStringLiteral("RSS grew by %1 KiB").arg(grown)));
    QVERIFY(!m_server->login(QStringLiteral("student1")).isEmpty());
}

void TestHostileHttp::compressionBombRefused()
{
    // About 60 KB that unpacks to 60 MB.
    const QByteArray bomb = compress(QByteArray(60 * 1024 * 1024, ' '), 16 + MAX_WBITS);
    // The compressed size passes the body limit check, so only the unpacked size can cause the
    // 413.
    QVERIFY(bomb.size() < HttpServer::kMaxBodyBytes);
    const qint64 before = residentKiB();
    QList<std::shared_ptr<Raw>> clients;
    // Four bombs are sent at once. If each were unpacked in full, 4 × 60 MB would far exceed the
    // 16 MiB growth allowed below.
    for (int i = 0; i < 4; ++i) {
        clients.append(std::make_shared<Raw>(m_server->port()));
        clients.last()->send(
            post("Content-Encoding: gzip\r\nContent-Length: " + QByteArray::number(bomb.size()) + "\r\n", bomb));
    }
    for (const auto &client : clients)
        QCOMPARE(client->read().status, 413);
    const qint64 grown = residentKiB() - before;
    QVERIFY2(grown < 16 * 1024, qPrintable(QStringLiteral("RSS grew by %1 KiB").arg(grown)));
}

void TestHostileHttp::dripAndIdleConnectionsDoNotDelayOthers()
{
    std::vector<std::unique_ptr<QTcpSocket>> drips;
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    // These 300 connections never send a byte.
    for (int i = 0; i < 300; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QHostAddress::LocalHost, m_server->port());
    }
    // The body is 100 bytes. Every timer tick sends the next single byte of the whole request to
    // each drip socket.
    const QByteArray request = post("Content-Length: 100\r\n", QByteArray(100, ' '));
    int dripped = 0;
    for (int i = 0; i < 40; ++i) {
        drips.push_back(std::make_unique<QTcpSocket>());
        drips.back()->connectToHost(QHostAddress::LocalHost, m_server->port());
    }
    QTimer drip;
    QObject::connect(&drip, &QTimer::timeout, [&] {
        for (auto &socket : drips)
            socket->write(request.mid(dripped, 1));
        ++dripped;
    });
    // At one byte per second, the full request would take minutes, far longer than the request
    // deadline allows.
    drip.start(1000);

    // While the drip runs, a normal sign-in is answered at once, more than once.
    for (int round = 0; round < 3; ++round) {
        QTest::qWait(1500);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!m_server->login(QStringLiteral("student1")).isEmpty());
        // Each round's sign-in must finish within 1000 ms, even with the 340 other connections
        // open.
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QStringLiteral("sign-in took %1 ms").arg(timer.elapsed())));
    }
    // The request deadline ends the drips, the idle limit the silent ones.
    auto allClosed = [](const std::vector<std::unique_ptr<QTcpSocket>> &sockets) {
        return std::all_of(sockets.begin(), sockets.end(),
                           [](const auto &s) { return s->state() == QAbstractSocket::UnconnectedState; });
    };
    // The wait is each limit plus 3 s of slack for the server to notice and close.
    QTRY_VERIFY_WITH_TIMEOUT(allClosed(idle), int(HttpConnection::kIdleMs) + 3000);
    QTRY_VERIFY_WITH_TIMEOUT(allClosed(drips), int(HttpConnection::kRequestMs) + 3000);
    // The server closed every drip before its request was fully sent.
    QVERIFY(dripped < request.size());
}

void TestHostileHttp::pausedDownloadFinishes()
{
    // Far more than the socket buffers hold, so the server waits on the reader.
    const qint64 size = 64LL * 1024 * 1024;
    QFile big(m_server->downloadsDir() + QStringLiteral("/setup.exe"));
    QVERIFY(big.open(QIODevice::WriteOnly));
    QVERIFY(big.resize(size));
    big.close();

    Raw raw(m_server->port());
    // A 64 KiB read buffer stops QTcpSocket from taking more from the kernel, so the server's
    // writes back up. Setting it to 0 later removes the limit.
    raw.socket().setReadBufferSize(64 * 1024);
    raw.send("GET /downloads/setup.exe HTTP/1.1\r\n\r\n");
    // A reader that takes nothing for longer than a write timeout would allow, then goes on.
    QTest::qWait(12000);
    // The server must still be connected after 12 s of no reading.
    QVERIFY(raw.socket().state() == QAbstractSocket::ConnectedState);
    raw.socket().setReadBufferSize(0);
    // Up to 30 s are allowed to read the 64 MiB body by its Content-Length.
    const Answer answer = raw.read(30000);
    QCOMPARE(answer.status, 200);
    QCOMPARE(qint64(answer.body.size()), size);
}

QTEST_GUILESS_MAIN(TestHostileHttp)
#include "tst_hostile_http.moc"
