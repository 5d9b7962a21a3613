/*
 * Serves one in-memory file over HTTP/1.1 on a loopback port that the system picks. Each
 * connection gets exactly one response and is then closed. onConnection gathers the request head
 * in a buffer kept per socket and records the method and Range into the public lists. It then
 * builds an Answer (status, headers, byte window) from the public switches, writes the head, and
 * streams the window on a timer through bytes(). The switches are read again on every request, so
 * a test sets them before the client connects.
 */
#include "RangeServer.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace
{

// The response to one request: its status, the extra header lines, and the window [from, from +
// length) of the served file that goes into the body.
struct Answer {
    int status = 200;
    QByteArray headers;
    qint64 from = 0;
    qint64 length = 0;
};

// Every status other than 200, 206 and 404 gets the 416 line; onConnection only ever produces
// these four.
QByteArray StatusLine(int status)
{
    switch (status) {
    case 200:
        return "HTTP/1.1 200 OK\r\n";
    case 206:
        return "HTTP/1.1 206 Partial Content\r\n";
    case 404:
        return "HTTP/1.1 404 Not Found\r\n";
    default:
        return "HTTP/1.1 416 Range Not Satisfiable\r\n";
    }
}

// Case-insensitive lookup over the head split at '\n'; trimmed() drops the '\r' left on each line.
// The first matching line wins, and a null QByteArray comes back when the header is absent, which
// callers read as "no header".
QByteArray HeaderValue(const QByteArray &head, const QByteArray &name)
{
    for (const QByteArray &line : head.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
            return line.mid(colon + 1).trimmed();
    }
    return QByteArray();
}

} // namespace

// Port 0 lets the system choose a free port; url() reads it back through serverPort().
RangeServer::RangeServer(QObject *parent) : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &RangeServer::onConnection);
    m_server.listen(QHostAddress::LocalHost, 0);
}

QUrl RangeServer::url(const QString &path) const
{
    // TolerantMode keeps paths with a query, such as "/files/Setup.exe?v=2", as given.
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path), QUrl::TolerantMode);
}

// A recorded "GET bytes=0-300000" gives "bytes=0-300000" and a plain GET gives "-"; HEAD requests
// are left out.
QStringList RangeServer::rangesOfGets() const
{
    QStringList out;
    for (const QString &r : requests)
        if (r.startsWith(QLatin1String("GET ")))
            out << r.mid(4);
    return out;
}

// Example: with zeroPrefix 10 and body "abc", bytes(8, 4) takes zeros = min(4, 2) = 2, moves to
// offset 10 with length 2, and appends body.mid(0, 2), giving "\0\0ab". An offset already past the
// prefix yields only the body slice.
QByteArray RangeServer::bytes(qint64 offset, qint64 length) const
{
    QByteArray out;
    if (offset < zeroPrefix) {
        const qint64 zeros = qMin(length, zeroPrefix - offset);
        out = QByteArray(int(zeros), '\0');
        offset += zeros;
        length -= zeros;
    }
    return out + body.mid(int(offset - zeroPrefix), int(length));
}

void RangeServer::onConnection()
{
    // Each socket gets its own head buffer, deleted when the socket is destroyed; the deleteLater
    // on disconnect is what destroys it.
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        auto *buffer = new QByteArray;
        connect(socket, &QObject::destroyed, [buffer] { delete buffer; });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            // The head is complete only at the first blank line; until then readyRead just
            // accumulates bytes. Request bodies are never read.
            const int end = buffer->indexOf("\r\n\r\n");
            if (end < 0 || buffer->isEmpty())
                return;
            const QByteArray head = buffer->left(end);
            buffer->clear();
            const bool isHead = head.startsWith("HEAD ");
            const QByteArray range = HeaderValue(head, "Range");
            // Recorded as e.g. "HEAD -" or "GET bytes=1000-4000".
            requests << QString::fromLatin1((isHead ? "HEAD " : "GET ") + (range.isEmpty() ? "-" : range));
            const QByteArray ifRange = HeaderValue(head, "If-Range");
            // Only GETs are recorded here, with a null entry when the GET had no If-Range.
            if (!isHead)
                ifRanges << ifRange;
            // A range of another version of the file is not sent: the whole file comes instead.
            const bool sameVersion = ifRange.isEmpty() || (!etag.isEmpty() && ifRange == etag);

            // Starts as a 200 of the whole file; only the 404, 416 and 206 branches below change
            // it.
            Answer a;
            a.length = size();
            if (!acceptRanges.isEmpty())
                a.headers += "Accept-Ranges: " + acceptRanges + "\r\n";
            // headEtag lets the HEAD announce another version than the GET serves, so the file
            // appears to change between the two requests.
            const QByteArray version = isHead && !headEtag.isEmpty() ? headEtag : etag;
            if (!version.isEmpty())
                a.headers += "ETag: " + version + "\r\n";
            if (notFound) {
                a.status = 404;
                a.length = 0;
            } else if (!isHead && !range.isEmpty() && honourRanges && sameVersion && range.startsWith("bytes=")) {
                // "bytes=1000-4000" splits into "1000" and "4000"; a missing end, as in
                // "bytes=100-", means up to the last byte. Clamping on a 4000-byte file turns
                // 1000-4000 into 1000-3999, which gives a length of 3000.
                const QList<QByteArray> ends = range.mid(6).split('-');
                const qint64 first = ends.value(0).toLongLong();
                qint64 last = ends.value(1).isEmpty() ? size() - 1 : ends.value(1).toLongLong();
                last = qMin(last, size() - 1);
                if (first >= size()) {
                    a.status = 416;
                    a.headers += "Content-Range: bytes */" + QByteArray::number(size()) + "\r\n";
                    a.length = 0;
                } else {
                    a.status = 206;
                    a.from = first;
                    a.length = last - first + 1;
                    a.headers += "Content-Range: bytes " + QByteArray::number(first) + '-' + QByteArray::number(last) +
                                 '/' + QByteArray::number(size()) + "\r\n";
                }
            }
            // With sendLength false only a 200 goes without a length and ends at the close; 206,
            // 404 and 416 always carry one.
            if (sendLength || a.status != 200)
                a.headers += "Content-Length: " + QByteArray::number(a.length) + "\r\n";
            // A HEAD gets the same headers a GET would, including the Content-Length of the whole
            // file; its length is zeroed only afterwards, so no body follows.
            socket->write(StatusLine(a.status) + a.headers + "Connection: close\r\n\r\n");
            if (isHead)
                a.length = 0;

            // Send the body chunk by chunk, then close (which also ends a body without length).
            auto *timer = new QTimer(socket);
            // The count is shared so that it persists from one timer callback to the next.
            auto sent = std::make_shared<qint64>(0);
            // The timer is a child of the socket, and the QPointer stops a callback from writing
            // to a socket that is already gone.
            QPointer<QTcpSocket> guard(socket);
            connect(timer, &QTimer::timeout, socket, [this, a, sent, timer, guard] {
                if (!guard)
                    return;
                // With chunkDelayMs 0 the whole window goes out in one callback; otherwise one
                // chunk goes per tick. Example: 4000 bytes in 500-byte chunks every 150 ms takes
                // eight ticks, and after the eighth, sent is 4000 and the connection closes.
                do {
                    const qint64 n = qMin<qint64>(chunkBytes, a.length - *sent);
                    if (n > 0)
                        guard->write(bytes(a.from + *sent, n));
                    *sent += n;
                } while (chunkDelayMs == 0 && *sent < a.length);
                // An empty window (HEAD, 404, 416) closes on the first tick.
                if (*sent >= a.length) {
                    timer->stop();
                    guard->disconnectFromHost();
                }
            });
            // With an interval of 0, the first tick comes as soon as the event loop runs.
            timer->start(chunkDelayMs);
        });
    }
}
