/*
 * Drives one HTTP/1.x connection through its states: Idle while waiting, Head while reading the
 * request line and headers, Body while reading a Content-Length or chunked body, Busy while a pool
 * thread answers an RPC, and Sending while a download file is pumped out. parse reads at most
 * kReadChunk ahead into m_in and hands that to readHead or readBody. dispatch routes each finished
 * request to the JSON-RPC worker or the download folder, and every answer ends in finishAnswer,
 * which either closes or goes back to Idle and parses again. One single-shot timer enforces
 * whichever deadline the current state implies.
 */
#include "HttpConnection.h"

#include "HandOver.h"
#include "RpcService.h"

#include <QFile>
#include <QTcpSocket>
#include <QThreadPool>
#include <QTimer>

namespace
{

// m_in is topped up to at most this much, and the socket's read buffer is capped at the same, so
// unread input stays near twice this.
constexpr qint64 kReadChunk = 64 * 1024;
// File bytes are handed to the socket a block at a time, once the previous block is out: the
// size of Qt's socket write block, so the socket and this connection reuse one buffer each
// instead of allocating per block.
constexpr qint64 kSendBlock = 32 * 1024;
constexpr int kMaxHeaders = 100;

// Reason phrases for the statuses this connection sends; any other status gets "Error".
QByteArray reason(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 413:
        return "Payload Too Large";
    case 415:
        return "Unsupported Media Type";
    case 416:
        return "Range Not Satisfiable";
    case 431:
        return "Request Header Fields Too Large";
    case 501:
        return "Not Implemented";
    case 505:
        return "HTTP Version Not Supported";
    }
    return "Error";
}

int parseHeaderLines(const QList<QByteArray> &lines, HttpRequest *request)
{
    // Index 0 is the request line, which parseHead handles.
    for (int i = 1; i < lines.size(); ++i) {
        QByteArray line = lines.at(i);
        if (line.endsWith('\r'))
            line.chop(1);
        // Folded continuation lines are obsolete and a known smuggling trick.
        if (line.isEmpty() || line.startsWith(' ') || line.startsWith('\t'))
            return 400;
        const int colon = line.indexOf(':');
        // Names are lowercased, so header() must be asked with lowercase names; values keep their
        // case and lose surrounding whitespace.
        const QByteArray name = line.left(colon).toLower();
        // colon <= 0 covers both a missing colon and an empty name; whitespace before the colon is
        // refused.
        if (colon <= 0 || name.contains(' ') || name.contains('\t'))
            return 400;
        if (request->headers.size() >= kMaxHeaders)
            return 431;
        request->headers.append({name, line.mid(colon + 1).trimmed()});
    }
    return 0;
}

// Fills request from the head (request line and headers); returns 0 or the status to refuse with.
int parseHead(const QByteArray &head, HttpRequest *request)
{
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> first = lines.first().trimmed().split(' ');
    // The request line needs exactly three space-separated parts, and a target that does not start
    // with '/' is refused.
    if (first.size() != 3 || !first.at(1).startsWith('/'))
        return 400;
    const QByteArray &version = first.at(2);
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return version.startsWith("HTTP/") ? 505 : 400;
    request->method = first.at(0);
    const QByteArray target = first.at(1);
    const int query = target.indexOf('?');
    // The query is dropped and the path percent-decoded before routing: "/downloads/a%20b" gives
    // the name "a b".
    request->path = QByteArray::fromPercentEncoding(query < 0 ? target : target.left(query));
    if (const int status = parseHeaderLines(lines, request))
        return status;
    const QByteArray connection = request->header("connection").toLower();
    const bool http11 = version == "HTTP/1.1";
    // HTTP/1.1 keeps the connection alive unless the client sends close; HTTP/1.0 closes unless
    // the client sends keep-alive.
    request->keepAlive = http11 ? !connection.contains("close") : connection.contains("keep-alive");
    if (!http11 && !request->header("transfer-encoding").isEmpty())
        return 400;
    return 0;
}

bool parseLength(const QByteArray &text, qint64 *length)
{
    // At most 18 digits, so the value fits qint64; signs and spaces are refused.
    if (text.isEmpty() || text.size() > 18)
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    *length = text.toLongLong();
    return true;
}

} // namespace

// Returns the first header with exactly this name, or empty when none matches.
QByteArray HttpRequest::header(const QByteArray &name) const
{
    for (const auto &entry : headers) {
        if (entry.first == name)
            return entry.second;
    }
    return QByteArray();
}

HttpConnection::HttpConnection(QTcpSocket *socket, const HttpRoutes &routes, int maxBodyBytes, QObject *parent)
    : QObject(parent), m_socket(socket), m_routes(routes), m_maxBodyBytes(maxBodyBytes), m_timer(new QTimer(this))
{
    // As the socket's parent, the connection deletes it when the connection itself is deleted.
    m_socket->setParent(this);
    // Otherwise Qt would buffer whatever a sender pushes while an answer is being prepared.
    m_socket->setReadBufferSize(kReadChunk);
    m_clock.start();
    m_timer->setSingleShot(true);
    connect(m_socket, &QTcpSocket::readyRead, this, &HttpConnection::parse);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &HttpConnection::onBytesWritten);
    connect(m_socket, &QTcpSocket::disconnected, this, &HttpConnection::onDisconnected);
    connect(m_timer, &QTimer::timeout, this, &HttpConnection::onTimeout);
    // Starting in Idle arms the idle deadline at once.
    setState(State::Idle);
}

HttpConnection::~HttpConnection() = default;

void HttpConnection::shutdown()
{
    // m_closing stops parse and onTimeout from doing more, and abort drops the socket without
    // sending pending data.
    m_closing = true;
    m_socket->abort();
}

void HttpConnection::setState(State state)
{
    m_state = state;
    // Every state change restarts the per-state clock, but only Head marks the start of a request,
    // so Head and Body share one deadline counted from the first byte.
    m_stateSinceMs = m_clock.elapsed();
    if (state == State::Head)
        m_requestStartMs = m_stateSinceMs;
    armTimer();
}

qint64 HttpConnection::deadline() const
{
    switch (m_state) {
    case State::Idle:
        // An answer the reader has not taken yet keeps the connection as long as it moves.
        return m_socket->bytesToWrite() > 0 ? m_lastWriteMs + kStallMs : m_stateSinceMs + kIdleMs;
    case State::Head:
    case State::Body:
        // Slow body bytes cannot extend this, because it counts from the start of the head.
        return m_requestStartMs + kRequestMs;
    case State::Sending:
        return m_lastWriteMs + kStallMs;
    case State::Busy:
        // Busy has no deadline; the worker's answer ends it.
        break;
    }
    return -1;
}

void HttpConnection::armTimer()
{
    const qint64 due = deadline();
    if (due < 0)
        m_timer->stop();
    else
        m_timer->start(int(qBound<qint64>(0, due - m_clock.elapsed(), kStallMs)));
}

void HttpConnection::onTimeout()
{
    if (m_closing)
        return m_socket->abort();
    const qint64 due = deadline();
    // Not yet due, for instance because writes moved m_lastWriteMs on: re-arm for the time that
    // remains.
    if (due < 0 || due > m_clock.elapsed())
        return armTimer();
    // A half-read request gets 408; an idle connection or a stalled reader is simply dropped.
    if (m_state == State::Head || m_state == State::Body)
        refuse(408);
    else
        m_socket->abort();
}

void HttpConnection::onBytesWritten()
{
    // Any write progress counts toward the stall deadline.
    m_lastWriteMs = m_clock.elapsed();
    if (m_state == State::Sending)
        pumpFile();
    else if (m_state == State::Idle && !m_closing && m_socket->bytesToWrite() == 0)
        armTimer(); // the answer is out: from now on the idle limit applies
}

void HttpConnection::onDisconnected()
{
    // Setting m_closing first lets a later onRpcAnswer see that the peer is gone.
    m_closing = true;
    // A worker still answering for this connection hands its answer back first.
    if (m_state != State::Busy)
        deleteLater();
}

void HttpConnection::parse()
{
    for (;;) {
        if (m_closing || m_state == State::Busy || m_state == State::Sending)
            return;
        // Reads only while m_in is below kReadChunk, so a fast sender waits in the socket's capped
        // buffer.
        if (m_in.size() < kReadChunk)
            m_in += m_socket->read(kReadChunk - m_in.size());
        if (m_in.isEmpty() && m_state == State::Idle)
            return;
        // Any byte, even a stray CRLF, starts the request deadline.
        if (m_state == State::Idle)
            setState(State::Head);
        const bool progressed = m_state == State::Head ? readHead() : readBody();
        // Stops when a step made no progress and the socket holds nothing more; otherwise it loops
        // to read what is left.
        if (!progressed && m_socket->bytesAvailable() == 0)
            return;
    }
}

bool HttpConnection::readHead()
{
    int blank = 0;
    // Empty lines before a request line are skipped.
    while (blank + 1 < m_in.size() && m_in.at(blank) == '\r' && m_in.at(blank + 1) == '\n')
        blank += 2;
    m_in.remove(0, blank);
    const int end = m_in.indexOf("\r\n\r\n");
    // end > kMaxHeadBytes catches a head that is complete but longer than allowed.
    if (end < 0 || end > kMaxHeadBytes) {
        return m_in.size() > kMaxHeadBytes ? refuse(431) : false;
    }
    // Reset so that nothing from an earlier request on this connection carries over.
    m_request = HttpRequest();
    const int status = parseHead(m_in.left(end), &m_request);
    // The head and its blank line are consumed; whatever follows is body or the next request.
    m_in.remove(0, end + 4);
    return status == 0 ? startBody() : refuse(status);
}

bool HttpConnection::startBody()
{
    const QByteArray coding = m_request.header("transfer-encoding").toLower();
    const QByteArray length = m_request.header("content-length");
    int lengthHeaders = 0;
    for (const auto &entry : m_request.headers)
        lengthHeaders += entry.first == "content-length" ? 1 : 0;
    m_bodyLeft = 0;
    // With no framing header, m_bodyLeft stays 0 and the request dispatches without a body.
    m_chunked.reset();
    if (!coding.isEmpty()) {
        // Both framings at once is how requests are smuggled past a proxy.
        if (lengthHeaders > 0)
            return refuse(400);
        if (coding != "chunked")
            return refuse(501);
        // The limit applies to the decoded size and is checked against each announced chunk size.
        m_chunked = std::make_unique<httpbody::ChunkedDecoder>(m_maxBodyBytes);
    } else if (lengthHeaders > 0) {
        if (lengthHeaders > 1 || !parseLength(length, &m_bodyLeft))
            return refuse(400);
        // Refused on the declared length, before any body byte is read.
        if (m_bodyLeft > m_maxBodyBytes)
            return refuse(413);
    }
    if ((m_chunked || m_bodyLeft > 0) && m_request.header("expect").toLower() == "100-continue")
        m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    setState(State::Body);
    return true;
}

bool HttpConnection::readBody()
{
    if (m_chunked) {
        // feed removes only what it consumed, so bytes after the body stay in m_in for the next
        // request.
        switch (m_chunked->feed(m_in, m_request.body)) {
        case httpbody::Result::NeedMore:
            return false;
        case httpbody::Result::TooLarge:
            return refuse(413);
        case httpbody::Result::Malformed:
            return refuse(400);
        case httpbody::Result::Done:
            break;
        }
        m_chunked.reset();
    } else {
        // m_in may already hold the start of the next request, so only m_bodyLeft bytes are taken.
        const int n = int(qMin<qint64>(m_bodyLeft, m_in.size()));
        m_request.body.append(m_in.constData(), n);
        m_in.remove(0, n);
        m_bodyLeft -= n;
        if (m_bodyLeft > 0)
            return false;
    }
    // dispatch moves to Busy or answers at once, and parse's loop then checks the state again.
    dispatch();
    return true;
}

bool HttpConnection::decodeContent()
{
    const QByteArray coding = m_request.header("content-encoding").toLower();
    if (coding.isEmpty() || coding == "identity")
        return true;
    if (coding != "gzip" && coding != "x-gzip" && coding != "deflate")
        return refuse(415);
    QByteArray plain;
    // The decoded body is held to the same bound as the raw body.
    switch (httpbody::inflate(m_request.body, m_maxBodyBytes, &plain)) {
    case httpbody::Result::Done:
        m_request.body = plain;
        return true;
    case httpbody::Result::TooLarge:
        return refuse(413);
    default:
        return refuse(400);
    }
}

void HttpConnection::dispatch()
{
    // Busy comes first; a refusal from decodeContent then replies and leaves Busy through
    // finishAnswer.
    setState(State::Busy);
    if (!decodeContent())
        return;
    const QByteArray &path = m_request.path;
    const QByteArray &method = m_request.method;
    // A trailing slash is tolerated, and other methods get 405 with an Allow header.
    if (path == "/app-server/jsonrpc" || path == "/app-server/jsonrpc/") {
        if (method != "POST")
            return reply(405, {{"Allow", "POST"}}, QByteArray());
        return callRpc();
    }
    if (path.startsWith("/downloads/")) {
        if (method != "GET" && method != "HEAD")
            return reply(405, {{"Allow", "GET, HEAD"}}, QByteArray());
        // The rest of the decoded path is the file name, and resolve refuses any name that
        // contains a slash.
        return serveDownload(QString::fromUtf8(path.mid(int(qstrlen("/downloads/")))));
    }
    reply(404, {}, QByteArray());
}

void HttpConnection::callRpc()
{
    HttpConnection *self = this;
    RpcService *rpc = m_routes.rpc;
    // The worker lambda gets copies of the body and plain pointers, and touches no member of the
    // connection.
    const QByteArray body = m_request.body;
    // The connection stays alive while Busy, so the worker may post back to it.
    handover::Queue *queue = m_routes.queue;
    handover::start(m_routes.pool, [self, rpc, body, queue] {
        const QByteArray json = rpc->handle(body);
        // The answer goes back through the queue with self as context, so it is dropped if the
        // connection no longer exists.
        queue->post(self, [self, json] { self->onRpcAnswer(json); });
    });
}

void HttpConnection::onRpcAnswer(const QByteArray &json)
{
    // The peer left while the worker ran; onDisconnected did not delete the connection during
    // Busy, so the deletion happens here.
    if (m_closing) {
        deleteLater();
        return;
    }
    reply(200, {{"Content-Type", "application/json; charset=utf-8"}}, json);
}

void HttpConnection::serveDownload(const QString &name)
{
    const DownloadAnswer found =
        m_routes.downloads->answer(name, m_request.header("range"), m_request.header("if-range"));
    HttpHeaders headers = found.headers;
    headers.prepend({"Content-Type", "application/octet-stream"});
    auto file = std::make_unique<QFile>(found.path);
    // A file that has vanished since resolve, or cannot be opened or positioned, is answered with
    // 404.
    if (found.status == 404 || !file->open(QIODevice::ReadOnly | QIODevice::Unbuffered) || !file->seek(found.start))
        return reply(404, {}, QByteArray());
    if (found.status == 416)
        return reply(416, headers, QByteArray());
    // Content-Length is the span length; HEAD gets the same head and no body.
    writeHead(found.status, headers, found.length);
    if (m_request.method == "HEAD" || found.length == 0)
        return finishAnswer();
    // The file stays open and positioned at start, so pumpFile can read it block by block.
    m_file = std::move(file);
    m_fileLeft = found.length;
    setState(State::Sending);
    pumpFile();
}

void HttpConnection::pumpFile()
{
    // A block is written only when the socket buffer is empty, so at most one block waits in
    // memory; bytesWritten calls this again.
    if (m_fileLeft > 0 && m_socket->bytesToWrite() == 0) {
        m_block.resize(int(kSendBlock));
        const qint64 n = m_file->read(m_block.data(), qMin(m_fileLeft, kSendBlock));
        // A file cut short under us cannot give the length already announced.
        if (n <= 0)
            return m_socket->abort();
        m_socket->write(m_block.constData(), n);
        m_fileLeft -= n;
    }
    // Also reached as soon as the last block is queued; finishAnswer does not wait for it to
    // leave, and Idle's stall deadline covers the rest.
    if (m_fileLeft == 0) {
        m_file.reset();
        finishAnswer();
    }
}

void HttpConnection::writeHead(int status, const HttpHeaders &headers, qint64 length)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) + "\r\n";
    for (const auto &entry : headers)
        head += entry.first + ": " + entry.second + "\r\n";
    head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    // Every answer states whether the connection stays open, as decided from the request.
    head += m_request.keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    m_socket->write(head);
    // The head counts as progress, so the stall deadline runs from here.
    m_lastWriteMs = m_clock.elapsed();
}

void HttpConnection::reply(int status, const HttpHeaders &headers, const QByteArray &body)
{
    writeHead(status, headers, body.size());
    // HEAD gets the body's Content-Length but no body.
    if (m_request.method != "HEAD")
        m_socket->write(body);
    finishAnswer();
}

bool HttpConnection::refuse(int status)
{
    // The framing may be lost: answer and close rather than read on.
    m_request.keepAlive = false;
    m_request.method.clear();
    reply(status, {}, QByteArray());
    // false tells parse that no progress was made, and m_closing, set by finishAnswer, stops the
    // loop.
    return false;
}

void HttpConnection::finishAnswer()
{
    if (!m_request.keepAlive) {
        m_closing = true;
        // The state is set directly, not through setState, so armTimer does not replace the close
        // timer started next.
        m_state = State::Idle;
        // Closes once the answer is out; the timer ends it for a reader that never takes it.
        m_timer->start(int(kStallMs));
        // disconnectFromHost closes only after pending writes have gone out.
        m_socket->disconnectFromHost();
        return;
    }
    setState(State::Idle);
    // Queued, so a pipelined request already in m_in is parsed without waiting for another
    // readyRead and without recursing into the current parse.
    QMetaObject::invokeMethod(this, &HttpConnection::parse, Qt::QueuedConnection);
}
