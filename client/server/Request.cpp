/*
 * Carries one server call from envelope to callback. Send builds the JSON-RPC body and a heap
 * Request, and doRequest optionally shows the busy indicator and hands the body to NetworkHelper
 * with the request as context. OnNetworkReply hides the indicator, routes the outcome to
 * HandleResponse or HandleError and deletes the request. HandleError shows the standard message
 * boxes before calling onError, and a kicked-off code also quits the application.
 */
#include "Request.h"

#include "AppConfig.h"
#include "AppHelpers.h"
#include "JsonToVariant.h"
#include "NetworkHelper.h"
#include "RpcEnvelope.h"
#include "waitingspinnerwidget.h"

#include <QCoreApplication>
#include <QDebug>
#include <QWidget>

namespace
{

// Server error codes with their own reaction: the first one quits the application, and the second
// one gets a fixed text instead of the server's message.
const int KickedOffCode = 9;
const int NoLivePermissionCode = 109007;

// Transport and parse failures get fixed texts; a server error uses its "message", which is empty
// when the error object has none.
QString ErrorText(int errorType, const QVariantMap &error)
{
    switch (errorType) {
    case ErrTimeout:
        return QStringLiteral("网络超时");
    case ErrNetwork:
        return QStringLiteral("网络错误");
    case ErrJson:
        return QStringLiteral("无效的Json");
    case ErrServer:
        if (error.value(QStringLiteral("code")).toInt() == NoLivePermissionCode)
            return QStringLiteral("没有权限进入该直播");
        return error.value(QStringLiteral("message")).toString();
    default:
        return QString();
    }
}

} // namespace

void Request::Send(const QString &method, QVariantMap params, SuccessCallback onSuccess, ErrorCallback onError,
                   void *context, QWidget *busyWidget, bool showError)
{
    const QString body = QString::fromUtf8(BuildRpcEnvelope(method, params));
    auto *request = new Request(body, onSuccess, onError, context, busyWidget, showError);
    request->doRequest();
}

Request::Request(const QString &body, SuccessCallback onSuccess, ErrorCallback onError, void *context,
                 QWidget *busyWidget, bool showError)
    : body(body), onSuccess(onSuccess), onError(onError), context(context), busyWidget(busyWidget), showError(showError)
{
}

void Request::doRequest()
{
    const QString url = AppConfig::ServerUrl();
    qDebug().noquote() << QStringLiteral("Request:\n====\n") + url + QStringLiteral("?\n") + body;
    if (busyWidget)
        shownIndicator = ShowBusyIndicator(busyWidget);
    // The request is its own context and lives until OnNetworkReply deletes it; NetworkHelper
    // reports once, so it is freed once.
    NetworkHelper::Post(url, body, &Request::OnNetworkReply, this, TimeoutMs);
}

void Request::OnNetworkReply(int status, const QByteArray &data, void *context)
{
    auto *request = static_cast<Request *>(context);
    // Only the request that showed the indicator hides it; a newer one may have replaced it.
    if (request->shownIndicator && request->shownIndicator == BusyIndicator())
        HideBusyIndicator();
    qDebug().noquote() << QStringLiteral("Response:\n====\n") + QString::fromUtf8(data);
    if (status == NetworkHelper::TimedOut || status == NetworkHelper::Failed) {
        qDebug("network error");
        // NetworkHelper's statuses 1 and 2 equal ErrTimeout and ErrNetwork, so they pass straight
        // through as error types.
        request->HandleError(status, QVariantMap());
    } else {
        request->HandleResponse(data);
    }
    // Both callbacks have already returned by this point, so nothing still uses the request.
    delete request;
}

void Request::HandleResponse(const QByteArray &data)
{
    QVariantMap response;
    if (!ParseJsonObject(data, &response)) {
        qDebug("json parse error");
        HandleError(ErrJson, QVariantMap());
        return;
    }
    const QVariant error = response.value(QStringLiteral("error"));
    // A reply without "error" counts as success even when "result" is missing or is no object;
    // onSuccess then gets an empty map.
    if (!error.isValid()) {
        const QVariant result = response.value(QStringLiteral("result"));
        if (onSuccess)
            onSuccess(result.type() == QVariant::Map ? result.toMap() : QVariantMap(), context);
        return;
    }
    // A non-object error, for example a plain string, becomes an empty map, so ErrorText yields an
    // empty message for it.
    HandleError(ErrServer, error.type() == QVariant::Map ? error.toMap() : QVariantMap());
}

void Request::HandleError(int errorType, const QMap<QString, QVariant> &error)
{
    if (showError) {
        // Only a server error with this code ends the session; the same code at any other error
        // type is ignored.
        if (errorType == ErrServer && error.value(QStringLiteral("code")).toInt() == KickedOffCode) {
            qDebug("被踢下线");
            ShowInfoBox(QStringLiteral("您的账号已在其他设备登录"));
            // The box below then returns at once: the event loops are already ending.
            QCoreApplication::quit();
        }
        ShowCriticalBox(ErrorText(errorType, error));
    }
    // onError runs whether or not a box was shown, after any box.
    if (onError)
        onError(errorType, error, context);
}
