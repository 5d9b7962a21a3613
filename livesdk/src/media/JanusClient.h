// A client of the media server's API over its WebSocket transport: one session, plugin
// handles, requests matched to their answers by transaction, and the keepalive. Lives on the
// SDK thread.
#pragma once

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

class QTimer;
class QWebSocket;

namespace ilive
{

class JanusClient : public QObject
{
    Q_OBJECT
public:
    // error is empty on success; msg is the whole answer.
    using Answer = std::function<void(const QString &error, const QJsonObject &msg)>;

    explicit JanusClient(QObject *parent = nullptr);
    ~JanusClient() override;

    // Connects and creates the session; ready() or failed() follows.
    void open(const QUrl &url);
    // The answer's "data.id" is the handle.
    void attach(const QString &plugin, Answer done);
    // A plugin request; done gets the plugin's result (the event or the synchronous success).
    void message(qint64 handle, const QJsonObject &body, const QJsonObject &jsep, Answer done);
    void trickle(qint64 handle, const QJsonObject &candidate);
    void detach(qint64 handle);
    bool isReady() const { return m_session != 0; }

    // A plugin error inside an answer, or an empty string.
    static QString pluginError(const QJsonObject &msg);

signals:
    void ready();
    void failed(const QString &desc);
    // Events nobody waits for: publishers coming and going, hang-ups.
    void handleEvent(qint64 handle, const QJsonObject &msg);

private:
    void send(QJsonObject body, Answer done);
    void onText(const QString &text);
    void fail(const QString &desc);

    QWebSocket *m_socket = nullptr;
    QTimer *m_keepalive = nullptr;
    qint64 m_session = 0;
    quint64 m_nextTransaction = 1;
    QHash<QString, Answer> m_pending;
};

} // namespace ilive
