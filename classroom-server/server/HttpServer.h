// The HTTP side of the classroom server: JSON-RPC at /app-server/jsonrpc/ and the installer
// folder under /downloads/. Connections are served on a thread of their own, event-driven, so
// slow or idle clients hold no worker; JSON-RPC calls run on a pool of worker threads.
#pragma once

#include <QString>
#include <QThread>
#include <QThreadPool>

class Downloads;
class HttpListener;
class RpcService;

namespace handover
{
class Queue;
}

class HttpServer
{
public:
    static constexpr int kMaxBodyBytes = 64 * 1024;
    // Open connections at once; idle and slow ones are closed by their deadlines.
    static constexpr int kMaxConnections = 2000;

    HttpServer(RpcService &rpc, const Downloads &downloads, int threads);
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    // Port 0 picks a free one. Returns the bound port, or 0 on failure. Serves from then on.
    quint16 bind(const QString &host, quint16 port);
    void start() {}
    void stop();

private:
    RpcService &m_rpc;
    const Downloads &m_downloads;
    QThread m_thread;
    QThreadPool m_pool;
    HttpListener *m_listener = nullptr;
    handover::Queue *m_queue; // lives on m_thread
};
