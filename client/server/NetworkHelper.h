// One HTTP POST of a JSON text with a timeout, reported exactly once to a plain callback.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

// status 0: data is the reply body; 1: timed out; 2: network or HTTP error (data empty in both).
typedef void (*ReplyCallback)(int status, const QByteArray &data, void *context);

class NetworkHelper : public QObject
{
    Q_OBJECT
public:
    enum Status { Finished = 0, TimedOut = 1, Failed = 2 };

    // Sends the POST; the helper deletes itself after reporting. callback may be null.
    static void Post(const QString &url, const QString &body, ReplyCallback callback, void *context, int timeoutMs);

    NetworkHelper(const QString &url, const QString &body, ReplyCallback callback, void *context, int timeoutMs);
    ~NetworkHelper() override;

    // Posts the body and arms the timeout; Post() does this for you.
    void Start();

private slots:
    void OnReplyFinished(QNetworkReply *reply);
    void OnTimer();

private:
    void Report(int status, const QByteArray &data);

    std::unique_ptr<QNetworkAccessManager> manager;
    std::unique_ptr<QTimer> timer;
    QString url;
    QString body;
    ReplyCallback callback;
    void *context;
    int timeout;
    QPointer<QNetworkReply> reply;
    bool reported = false;
};
