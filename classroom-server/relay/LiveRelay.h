// The live relay: the WebSocket server that live SDK clients connect to.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>

class QWebSocketServer;

class LiveRelay : public QObject {
    Q_OBJECT
public:
    // secret: the key the application server signs user signatures with.
    explicit LiveRelay(const QByteArray &secret, QObject *parent = nullptr);
    ~LiveRelay() override;

    bool listen(const QHostAddress &address, quint16 port);
    quint16 port() const;

private:
    QByteArray m_secret;
    QWebSocketServer *m_server = nullptr;
};
