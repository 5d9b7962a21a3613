/*
 * Builds the JSON-RPC 2.0 request body: the caller's params plus the session key and client
 * identity, wrapped with the method name and serialized as indented JSON.
 */
#include "RpcEnvelope.h"

#include "AppConfig.h"
#include "UserInfo.h"

#include <QJsonDocument>
#include <QJsonObject>

QByteArray BuildRpcEnvelope(const QString &method, QVariantMap params)
{
    // For example, app type "pc" and version "1.2" give "pc_1.2".
    const QString clientVersion = QStringLiteral("%1_%2").arg(AppConfig::AppType(), AppConfig::Version());
    // Before the first sign-in UserInfo is empty, so "ak" goes out as an empty string.
    params.insert(QStringLiteral("ak"), UserInfo().value(QStringLiteral("ak"), QString()).toString());
    params.insert(QStringLiteral("channel"), QString::fromLatin1(AppConfig::Channel()));
    params.insert(QStringLiteral("clientVersion"), clientVersion);
    params.insert(QStringLiteral("appType"), QString::fromLatin1(AppConfig::AppType()));

    QVariantMap envelope;
    envelope.insert(QStringLiteral("method"), method);
    envelope.insert(QStringLiteral("params"), params);
    envelope.insert(QStringLiteral("jsonrpc"), QStringLiteral("2.0"));
    return QJsonDocument(QJsonObject::fromVariantMap(envelope)).toJson(QJsonDocument::Indented);
}
