// A classroom server running in the test process on a free loopback port, with its own
// temporary database and downloads folder; requests go over real HTTP.
#pragma once

#include "Downloads.h"
#include "HttpServer.h"
#include "RpcService.h"
#include "Store.h"

#include <QJsonObject>
#include <QTemporaryDir>

#include <httplib.h>

#include <memory>

class ServerFixture
{
public:
    explicit ServerFixture(const RpcConfig &config = RpcConfig(), bool demo = true, const QString &installer = {});
    ~ServerFixture();

    QString downloadsDir() const { return m_dir.filePath(QStringLiteral("downloads")); }
    QString dbPath() const { return m_dir.filePath(QStringLiteral("test.db")); }
    quint16 port() const { return m_port; }
    Store &store() { return m_store; }
    httplib::Client client() const;

    // The whole response object; an empty object when the HTTP exchange itself failed.
    QJsonObject call(const QString &method, QJsonObject params = {}, const QString &ak = {}) const;
    QJsonObject post(const QByteArray &body) const;
    // Signs in with the demo password and returns the ak (empty on failure).
    QString login(const QString &loginId) const;

private:
    QTemporaryDir m_dir;
    Store m_store;
    std::unique_ptr<Downloads> m_downloads;
    std::unique_ptr<RpcService> m_rpc;
    std::unique_ptr<HttpServer> m_http;
    quint16 m_port = 0;
};

// The error code of a response, 0 for a success.
int errorCode(const QJsonObject &response);

// JSON-RPC over HTTP to a classroom server on a loopback port, in-process or not.
QJsonObject rpcPost(quint16 port, const QByteArray &body);
QJsonObject rpcCall(quint16 port, const QString &method, QJsonObject params = {}, const QString &ak = {});
// Signs in with the demo password and returns the ak (empty on failure).
QString rpcLogin(quint16 port, const QString &loginId);
