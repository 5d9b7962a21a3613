#include "JsonRpcClient.h"

#include "Request.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

JsonRpcClient::JsonRpcClient(const QUrl &url, QObject *parent)
    : QObject(parent), m_url(url), m_manager(new QNetworkAccessManager(this))
{
}

void JsonRpcClient::call(const QString &method, QVariantMap params, Done done)
{
    QNetworkRequest request(m_url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setTransferTimeout(TimeoutMs);
    QNetworkReply *reply = m_manager->post(request, Request::BuildEnvelope(method, params));
    connect(reply, &QNetworkReply::finished, this, [reply, method, done]() {
        reply->deleteLater();
        QVariantMap result;
        QString error;
        if (reply->error() == QNetworkReply::OperationCanceledError)
            error = QStringLiteral("no answer within %1 ms").arg(TimeoutMs);
        else if (reply->error() != QNetworkReply::NoError)
            error = reply->errorString();
        else
            error = decodeRpcResponse(reply->readAll(), &result);
        done(result, error.isEmpty() ? error : method + QStringLiteral(": ") + error);
    });
}

QString decodeRpcResponse(const QByteArray &body, QVariantMap *result)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject())
        return QStringLiteral("invalid JSON");
    const QJsonObject obj = doc.object();
    const QJsonValue error = obj.value(QStringLiteral("error"));
    if (!error.isUndefined() && !error.isNull()) {
        const QJsonObject e = error.toObject();
        return QStringLiteral("%1 %2").arg(e.value(QStringLiteral("code")).toInt()).arg(e.value(QStringLiteral("message")).toString());
    }
    *result = obj.value(QStringLiteral("result")).toObject().toVariantMap();
    return QString();
}
