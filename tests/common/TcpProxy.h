// A TCP proxy on a free loopback port for tests of lost links.
#pragma once

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>

// Sits between the SDK and the relay. It can stall (hold everything in both directions) and
// then drop every connection, as a Wi-Fi blip does; new connections pass again afterwards.
class TcpProxy : public QObject
{
public:
    explicit TcpProxy(quint16 target) : m_target(target)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, &TcpProxy::accept);
    }
    QByteArray url() const { return "ws://127.0.0.1:" + QByteArray::number(m_server.serverPort()) + '/'; }
    int accepted() const { return m_accepted; }
    void stall() { m_stalled = true; }
    void dropAll()
    {
        m_stalled = false;
        for (QTcpSocket *socket : findChildren<QTcpSocket *>())
            socket->abort();
    }

private:
    void accept()
    {
        while (QTcpSocket *client = m_server.nextPendingConnection()) {
            ++m_accepted;
            client->setParent(this);
            auto *relay = new QTcpSocket(this);
            relay->connectToHost(QHostAddress::LocalHost, m_target);
            pipe(client, relay);
            pipe(relay, client);
        }
    }
    void pipe(QTcpSocket *from, QTcpSocket *to)
    {
        connect(from, &QTcpSocket::readyRead, this, [this, from, to] {
            if (!m_stalled && to->state() == QAbstractSocket::ConnectedState)
                to->write(from->readAll());
        });
        connect(to, &QTcpSocket::connected, from, [from] { emit from->readyRead(); });
        connect(from, &QTcpSocket::disconnected, to, &QTcpSocket::disconnectFromHost);
        connect(from, &QTcpSocket::errorOccurred, to, &QTcpSocket::abort);
    }

    QTcpServer m_server;
    quint16 m_target;
    int m_accepted = 0;
    bool m_stalled = false;
};
