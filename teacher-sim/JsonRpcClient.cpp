#include "JsonRpcClient.h"

#include "JsonToVariant.h"
#include "RpcEnvelope.h"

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
    // A stalled transfer is aborted after TimeoutMs and reports OperationCanceledError, which is
    // mapped to the "no answer" text below.
    request.setTransferTimeout(TimeoutMs);
    QNetworkReply *reply = m_manager->post(request, BuildRpcEnvelope(method, params));
    connect(reply, &QNetworkReply::finished, this, [reply, method, done]() {
        // Deferred deletion, because the reply is still emitting finished while this handler runs.
        reply->deleteLater();
        QVariantMap result;
        QString error;
        if (reply->error() == QNetworkReply::OperationCanceledError)
            error = QStringLiteral("no answer within %1 ms").arg(TimeoutMs);
        else if (reply->error() != QNetworkReply::NoError)
            error = reply->errorString();
        else
            error = decodeRpcResponse(reply->readAll(), &result);
        // An empty error passes through as is; otherwise it gets the method as a prefix, for
        // example "user.login: invalid JSON".
        done(result, error.isEmpty() ? error : method + QStringLiteral(": ") + error);
    });
}

QString decodeRpcResponse(const QByteArray &body, QVariantMap *result)
{
    QVariantMap response;
    if (!ParseJsonObject(body, &response))
        return QStringLiteral("invalid JSON");
    const QVariant error = response.value(QStringLiteral("error"));
    // A present error member decides the outcome even when a result is also there; a missing code
    // or message reads as 0 or empty text.
    if (error.isValid()) {
        const QVariantMap e = error.toMap();
        return QStringLiteral("%1 %2")
            .arg(e.value(QStringLiteral("code")).toInt())
            .arg(e.value(QStringLiteral("message")).toString());
    }
    *result = response.value(QStringLiteral("result")).toMap();
    return QString();
}
