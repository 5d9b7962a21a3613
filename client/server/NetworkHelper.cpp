/*
 * Sends one POST and reports it once through a plain callback. Post creates a heap helper that
 * owns its access manager and timer. Start sends the request and arms the timer. Whichever of
 * OnReplyFinished or OnTimer runs first calls Report and schedules the helper's deletion; the
 * later one sees reported and only cleans up.
 */
#include "NetworkHelper.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

void NetworkHelper::Post(const QString &url, const QString &body, ReplyCallback callback, void *context, int timeoutMs)
{
    auto *helper = new NetworkHelper(url, body, callback, context, timeoutMs);
    helper->Start();
}

NetworkHelper::NetworkHelper(const QString &url, const QString &body, ReplyCallback callback, void *context,
                             int timeoutMs)
    : manager(new QNetworkAccessManager), timer(new QTimer), url(url), body(body), callback(callback), context(context),
      timeout(timeoutMs)
{
    connect(manager.get(), &QNetworkAccessManager::finished, this, &NetworkHelper::OnReplyFinished);
    connect(timer.get(), &QTimer::timeout, this, &NetworkHelper::OnTimer);
}

NetworkHelper::~NetworkHelper()
{
    // Destroying the manager aborts a reply still in flight; that must not reach us any more.
    manager->disconnect(this);
}

void NetworkHelper::Start()
{
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // The reply is held in a QPointer so that OnTimer aborts it only while it still exists.
    reply = manager->post(request, body.toUtf8());
    timer->start(timeout);
}

void NetworkHelper::OnReplyFinished(QNetworkReply *finished)
{
    timer->stop();
    // Each finished reply is released, even when its result is ignored because the timeout has
    // already been reported.
    finished->deleteLater();
    if (reported)
        return;
    if (finished->error() != QNetworkReply::NoError) {
        Report(Failed, QByteArray());
        qDebug("found error ....code: %d %d\n", finished->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
               int(finished->error()));
        qDebug("%s", finished->errorString().toLocal8Bit().constData());
    } else {
        Report(Finished, finished->readAll());
    }
    deleteLater();
}

void NetworkHelper::OnTimer()
{
    timer->stop();
    if (reported)
        return;
    // The callback may run a nested event loop (a message box); a reply finishing in it
    // must not be reported a second time.
    manager->disconnect(this);
    if (reply)
        reply->abort();
    Report(TimedOut, QByteArray());
    deleteLater();
}

void NetworkHelper::Report(int status, const QByteArray &data)
{
    // The flag is set before the callback, so a reply or timeout arriving in a nested event loop
    // inside the callback is ignored.
    reported = true;
    if (callback)
        callback(status, data, context);
}
