// The HTTP side of the classroom server: JSON-RPC at /app-server/jsonrpc/ and the installer
// folder under /downloads/, served by a pool of threads of its own.
#pragma once

#include <QString>

#include <memory>
#include <thread>

namespace httplib
{
class Server;
}
class Downloads;
class RpcService;

class HttpServer
{
public:
    static constexpr size_t kMaxBodyBytes = 64 * 1024;

    HttpServer(RpcService &rpc, const Downloads &downloads, int threads);
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    // Port 0 picks a free one. Returns the bound port, or 0 on failure.
    quint16 bind(const QString &host, quint16 port);
    void start();
    void stop();

private:
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_socket = -1;
};
