// One client connection of the HTTP server: reads requests with a deadline and a bound on
// their size, answers JSON-RPC calls from a worker pool and streams downloads at the pace of
// the reader. Lives on the server's own thread.
#pragma once

#include "Downloads.h"
#include "HttpBody.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>

#include <memory>

class QFile;
class QTcpSocket;
class QThreadPool;
class QTimer;

namespace handover
{
class Queue;
}
class RpcService;

struct HttpRoutes {
    RpcService *rpc;
    const Downloads *downloads;
    QThreadPool *pool;
    handover::Queue *queue; // to the connections' thread
};

struct HttpRequest {
    QByteArray method;
    QByteArray path;     // percent-decoded, without the query
    HttpHeaders headers; // names in lower case
    QByteArray body;
    bool keepAlive = true;
    QByteArray header(const QByteArray &name) const;
};

class HttpConnection : public QObject
{
    Q_OBJECT
public:
    // Whole request (line, headers and body) within this time of its first byte.
    static constexpr qint64 kRequestMs = 10000;
    // A kept-alive connection with no new request is closed after this.
    static constexpr qint64 kIdleMs = 5000;
    // A reader that takes nothing of an answer for this long is gone.
    static constexpr qint64 kStallMs = 60000;
    static constexpr int kMaxHeadBytes = 16 * 1024;

    HttpConnection(QTcpSocket *socket, const HttpRoutes &routes, int maxBodyBytes, QObject *parent);
    ~HttpConnection() override;

    // The server stops: no further requests; deleted by the server once no worker holds it.
    void shutdown();

private:
    enum class State { Idle, Head, Body, Busy, Sending };

    void onReadyRead();
    void onBytesWritten();
    void onDisconnected();
    void onTimeout();
    qint64 deadline() const;
    void armTimer();

    void parse();
    bool readHead();
    bool startBody();
    bool readBody();
    bool decodeContent();
    void dispatch();
    void callRpc();
    void onRpcAnswer(const QByteArray &json);
    void serveDownload(const QString &name);
    void pumpFile();
    void finishAnswer();

    void writeHead(int status, const HttpHeaders &headers, qint64 length);
    void reply(int status, const HttpHeaders &headers, const QByteArray &body);
    // Answers with status and closes; returns false for the parser's convenience.
    bool refuse(int status);
    void setState(State state);

    QTcpSocket *m_socket;
    HttpRoutes m_routes;
    int m_maxBodyBytes;
    QTimer *m_timer;
    QElapsedTimer m_clock;
    qint64 m_stateSinceMs = 0;
    qint64 m_requestStartMs = 0;
    qint64 m_lastWriteMs = 0;
    State m_state = State::Idle;
    bool m_closing = false;

    QByteArray m_in;
    HttpRequest m_request;
    qint64 m_bodyLeft = 0;
    std::unique_ptr<httpbody::ChunkedDecoder> m_chunked;
    std::unique_ptr<QFile> m_file;
    QByteArray m_block;
    qint64 m_fileLeft = 0;
};
