// Posts JSON-RPC calls to the classroom server with the client's own envelope (which carries the
// "ak" of UserInfo) and reports each outcome once: the result map, or a readable error.
#pragma once

#include <QObject>
#include <QUrl>
#include <QVariantMap>

#include <functional>

class QNetworkAccessManager;

class JsonRpcClient : public QObject
{
    Q_OBJECT
public:
    using Done = std::function<void(const QVariantMap &result, const QString &error)>;

    explicit JsonRpcClient(const QUrl &url, QObject *parent = nullptr);

    void call(const QString &method, QVariantMap params, Done done);

    static constexpr int TimeoutMs = 10000;

private:
    QUrl m_url;
    QNetworkAccessManager *m_manager;
};

// The outcome of one response body, decoded as the client decodes it (every scalar a string):
// the result, or the error text.
QString decodeRpcResponse(const QByteArray &body, QVariantMap *result);
