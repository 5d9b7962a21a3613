#include "LiveRelay.h"

#include <QWebSocketServer>

LiveRelay::LiveRelay(const QByteArray &secret, QObject *parent)
    : QObject(parent), m_secret(secret),
      m_server(new QWebSocketServer(QStringLiteral("live-relay"), QWebSocketServer::NonSecureMode, this))
{
}

LiveRelay::~LiveRelay() = default;

bool LiveRelay::listen(const QHostAddress &address, quint16 port)
{
    return m_server->listen(address, port);
}

quint16 LiveRelay::port() const
{
    return m_server->serverPort();
}
