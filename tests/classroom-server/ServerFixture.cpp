/*
 * Runs a classroom server inside the test process and wraps JSON-RPC calls to it. The constructor
 * builds, in order, the store, the downloads folder, the RPC service and the HTTP server, each
 * later one holding the earlier ones by reference. It then binds a free loopback port, gives the
 * service that port and starts serving. The free functions rpcPost, rpcCall and rpcLogin need only
 * a port, so they work with any server on loopback. The member functions forward to them with the
 * fixture's port.
 */
#include "ServerFixture.h"

#include "DemoData.h"
#include "Passwords.h"

#include <QDateTime>
#include <QDir>
#include <QJsonDocument>

ServerFixture::ServerFixture(const RpcConfig &config, bool demo, const QString &installer)
{
    QDir(m_dir.path()).mkpath(QStringLiteral("downloads"));
    QString error;
    // Any setup failure aborts the whole test process with qFatal, so no test ever runs on a
    // half-built fixture.
    if (!m_store.open(dbPath(), &error))
        qFatal("cannot open test database: %s", qPrintable(error));
    // Demo data is loaded relative to the current time.
    if (demo && !demo::load(m_store, QDateTime::currentMSecsSinceEpoch(), &error))
        qFatal("cannot load demo data: %s", qPrintable(error));
    m_downloads = std::make_unique<Downloads>(downloadsDir(), installer);
    m_rpc = std::make_unique<RpcService>(m_store, *m_downloads, config);
    m_http = std::make_unique<HttpServer>(*m_rpc, *m_downloads, 8);
    // Port 0 asks the system for a free port; bind returns the port chosen, and 0 means the bind
    // failed.
    m_port = m_http->bind(QStringLiteral("127.0.0.1"), 0);
    if (m_port == 0)
        qFatal("cannot bind a loopback port");
    // The port is known only after bind, so the service is told it here, before start begins
    // serving requests.
    m_rpc->setHttpPort(m_port);
    m_http->start();
}

ServerFixture::~ServerFixture()
{
    // Only the HTTP server is stopped by hand. Members then go in reverse declaration order: the
    // server, the service, downloads, the store, and last the temporary directory.
    m_http->stop();
}

httplib::Client ServerFixture::client() const
{
    httplib::Client cli("127.0.0.1", m_port);
    cli.set_read_timeout(30, 0);
    return cli;
}

QJsonObject ServerFixture::post(const QByteArray &body) const
{
    return rpcPost(m_port, body);
}

QJsonObject ServerFixture::call(const QString &method, QJsonObject params, const QString &ak) const
{
    return rpcCall(m_port, method, params, ak);
}

QString ServerFixture::login(const QString &loginId) const
{
    return rpcLogin(m_port, loginId);
}

QJsonObject rpcPost(quint16 port, const QByteArray &body)
{
    httplib::Client cli("127.0.0.1", port);
    cli.set_read_timeout(30, 0);
    auto result = cli.Post("/app-server/jsonrpc/", body.toStdString(), "application/json");
    // A transport failure or any non-200 status gives an empty object, which errorCode reports as
    // -1.
    if (!result || result->status != 200)
        return {};
    return QJsonDocument::fromJson(QByteArray::fromStdString(result->body)).object();
}

QJsonObject rpcCall(quint16 port, const QString &method, QJsonObject params, const QString &ak)
{
    // The common parameters every client call carries.
    params.insert(QStringLiteral("ak"), ak);
    // clientVersion is added only when the caller has not set it, so a test can send its own. ak
    // is inserted even when it is empty.
    params.insert(QStringLiteral("appType"), QStringLiteral("tessary_win"));
    params.insert(QStringLiteral("channel"), QStringLiteral("PC"));
    if (!params.contains(QStringLiteral("clientVersion")))
        params.insert(QStringLiteral("clientVersion"), QStringLiteral("tessary_win_1.0"));
    const QJsonObject envelope{{"jsonrpc", "2.0"}, {"method", method}, {"params", params}};
    return rpcPost(port, QJsonDocument(envelope).toJson());
}

QString rpcLogin(quint16 port, const QString &loginId)
{
    const QString salt = QStringLiteral("1041");
    // The demo password is hashed, the salt is appended to that hash, and the result is hashed
    // again; the salt is also sent, so the server can repeat the second step.
    const QString salted = passwords::hashBase64(passwords::hashBase64(QLatin1String(demo::kPassword)) + salt);
    const QJsonObject reply =
        rpcCall(port, QStringLiteral("user.login"), {{"loginId", loginId}, {"saltedPassword", salted}, {"salt", salt}});
    // Returns an empty string when the reply has no result.ak, including after a transport
    // failure.
    return reply.value(QStringLiteral("result")).toObject().value(QStringLiteral("ak")).toString();
}

int errorCode(const QJsonObject &response)
{
    if (response.isEmpty())
        return -1;
    const QJsonValue error = response.value(QStringLiteral("error"));
    // A response without an error object counts as success (0). An error object that has no code
    // also reads as 0.
    return error.isObject() ? error.toObject().value(QStringLiteral("code")).toInt() : 0;
}
