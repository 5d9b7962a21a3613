#include "HttpServer.h"

#include "Downloads.h"
#include "RpcService.h"

#include <QFile>
#include <QFileInfo>

#include <httplib.h>

namespace
{

constexpr qint64 kChunkBytes = 64 * 1024;

void serveFile(const Downloads &downloads, const httplib::Request &req, httplib::Response &res)
{
    const QString path = downloads.resolve(QString::fromStdString(req.matches[1].str()));
    auto file = std::make_shared<QFile>(path);
    if (path.isEmpty() || !file->open(QIODevice::ReadOnly)) {
        res.status = 404;
        return;
    }
    const qint64 size = file->size();
    const ByteRange range = parseRange(QString::fromStdString(req.get_header_value("Range")), size);
    // The library would cut our already cut body again by the request's ranges, and answers
    // some ranges wrongly; the range is ours to apply.
    const_cast<httplib::Request &>(req).ranges.clear();

    res.set_header("Accept-Ranges", "bytes");
    if (range.kind == ByteRange::Unsatisfiable) {
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        return;
    }
    if (range.kind == ByteRange::Partial) {
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(range.start) + "-" +
                                            std::to_string(range.start + range.length - 1) + "/" +
                                            std::to_string(size));
    } else {
        res.status = 200;
    }
    if (range.length == 0) {
        res.set_content(std::string(), "application/octet-stream");
        return;
    }
    // Stream in bounded chunks: installers can be hundreds of MB.
    const qint64 start = range.start;
    auto buffer = std::make_shared<QByteArray>(int(qMin(range.length, kChunkBytes)), Qt::Uninitialized);
    res.set_content_provider(size_t(range.length), "application/octet-stream",
                             [file, buffer, start](size_t offset, size_t length, httplib::DataSink &sink) {
                                 const qint64 want = qMin<qint64>(qint64(length), buffer->size());
                                 if (!file->seek(start + qint64(offset)))
                                     return false;
                                 const qint64 n = file->read(buffer->data(), want);
                                 return n > 0 && sink.write(buffer->constData(), size_t(n));
                             });
}

} // namespace

HttpServer::HttpServer(RpcService &rpc, const Downloads &downloads, int threads)
    : m_server(std::make_unique<httplib::Server>())
{
    const size_t poolSize = size_t(qMax(1, threads));
    // The library's default also sets SO_REUSEPORT, which would let a second server bind the
    // same port and silently take a share of the requests.
    m_server->set_socket_options([this](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char *>(&yes), sizeof(yes));
        m_socket = int(sock);
    });
    m_server->new_task_queue = [poolSize] { return new httplib::ThreadPool(poolSize); };
    m_server->set_payload_max_length(kMaxBodyBytes);

    m_server->Post("/app-server/jsonrpc/?", [&rpc](const httplib::Request &req, httplib::Response &res) {
        const QByteArray reply = rpc.handle(QByteArray::fromStdString(req.body));
        res.set_content(reply.constData(), size_t(reply.size()), "application/json; charset=utf-8");
    });
    m_server->Get("/downloads/(.+)", [&downloads](const httplib::Request &req, httplib::Response &res) {
        serveFile(downloads, req, res);
    });
}

HttpServer::~HttpServer()
{
    stop();
}

quint16 HttpServer::bind(const QString &host, quint16 port)
{
    const std::string address = host.toStdString();
    quint16 bound = 0;
    if (port == 0) {
        const int any = m_server->bind_to_any_port(address);
        bound = any > 0 ? quint16(any) : 0;
    } else {
        bound = m_server->bind_to_port(address, port) ? port : 0;
    }
    // The library listens with a backlog of 5: a burst of clients then waits a whole second
    // for the SYN retry. Listening again on the bound socket raises it.
    if (bound != 0 && m_socket >= 0)
        ::listen(m_socket, SOMAXCONN);
    return bound;
}

void HttpServer::start()
{
    auto finished = std::make_shared<std::atomic<bool>>(false);
    m_thread = std::thread([this, finished] {
        m_server->listen_after_bind();
        *finished = true;
    });
    // stop() is a no-op until the loop runs; wait for it so an early stop cannot be lost.
    while (!m_server->is_running() && !*finished)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void HttpServer::stop()
{
    if (m_thread.joinable()) {
        m_server->stop();
        m_thread.join();
    }
}
