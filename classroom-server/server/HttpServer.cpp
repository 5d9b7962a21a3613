#include "HttpServer.h"

#include "HandOver.h"
#include "HttpConnection.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

class HttpListener : public QTcpServer
{
public:
    explicit HttpListener(const HttpRoutes &routes) : m_routes(routes)
    {
        connect(this, &QTcpServer::newConnection, this, &HttpListener::accept);
        // Qt stops accepting after a failed accept (out of descriptors); deadlines free some soon.
        connect(this, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError error) {
            qWarning("http: accepting failed (%d); trying again shortly", int(error));
            QTimer::singleShot(200, this, &QTcpServer::resumeAccepting);
        });
    }

    void shutdown()
    {
        close();
        for (HttpConnection *connection : findChildren<HttpConnection *>(QString(), Qt::FindDirectChildrenOnly))
            connection->shutdown();
    }

private:
    void accept()
    {
        while (QTcpSocket *socket = nextPendingConnection()) {
            // Each connection may hold a request's buffers; beyond the cap new ones are let go.
            if (m_connections >= HttpServer::kMaxConnections) {
                if (!m_full)
                    qWarning("http: %d connections open; refusing more", m_connections);
                m_full = true;
                socket->abort();
                socket->deleteLater();
                continue;
            }
            m_full = false;
            ++m_connections;
            auto *connection = new HttpConnection(socket, m_routes, HttpServer::kMaxBodyBytes, this);
            connect(connection, &QObject::destroyed, this, [this] { --m_connections; });
        }
    }

    HttpRoutes m_routes;
    int m_connections = 0;
    bool m_full = false;
};

HttpServer::HttpServer(RpcService &rpc, const Downloads &downloads, int threads) : m_rpc(rpc), m_downloads(downloads)
{
    m_pool.setMaxThreadCount(qMax(1, threads));
    m_thread.setObjectName(QStringLiteral("http"));
    m_queue = new handover::Queue;
    m_queue->moveToThread(&m_thread);
}

HttpServer::~HttpServer()
{
    stop();
    delete m_queue;
}

quint16 HttpServer::bind(const QString &host, quint16 port)
{
    if (m_listener)
        return 0;
    m_thread.start();
    m_listener = new HttpListener(HttpRoutes{&m_rpc, &m_downloads, &m_pool, m_queue});
    m_listener->setMaxPendingConnections(1000);
    m_listener->moveToThread(&m_thread);
    quint16 bound = 0;
    m_queue->run([&] {
        if (!m_listener->listen(QHostAddress(host), port))
            return;
        // Qt listens with a backlog of 50: a burst of clients would wait seconds for SYN retries.
        ::listen(int(m_listener->socketDescriptor()), SOMAXCONN);
        bound = m_listener->serverPort();
    });
    if (bound == 0)
        stop();
    return bound;
}

void HttpServer::stop()
{
    if (!m_listener)
        return;
    m_queue->run([this] { m_listener->shutdown(); });
    // Workers post their answers to connections; none may be deleted before they are done.
    m_pool.waitForDone();
    m_queue->run([this] { delete m_listener; });
    m_listener = nullptr;
    m_thread.quit();
    m_thread.wait();
}
