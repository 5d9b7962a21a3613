// One call of an application-server method: envelope, transport, decoding, and the standard reaction
// to failures. Exactly one of the two callbacks runs per call, on the GUI thread.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

class QWidget;

enum RequestErrorType { ErrTimeout = 1, ErrNetwork = 2, ErrJson = 3, ErrServer = 4 };

// The maps are valid only during the call.
typedef void (*SuccessCallback)(const QVariantMap &result, void *context);
typedef void (*ErrorCallback)(int errorType, const QVariantMap &error, void *context);

class Request : public QObject
{
public:
    static constexpr int TimeoutMs = 5000;

    // busyWidget (may be null) shows the busy indicator while the call is out; showError shows
    // failures in message boxes. context must stay valid until a callback has run.
    static void Send(const QString &method, QVariantMap params, SuccessCallback onSuccess, ErrorCallback onError,
                     void *context, QWidget *busyWidget, bool showError);

    // The server methods. Where the busy widget is "context", context must be an Answer ticket, a
    // QWidget or null.
    static void UserLogin(const QString &loginId, const QString &password, SuccessCallback onSuccess,
                          ErrorCallback onError, void *context);
    static void CreateUserSig(SuccessCallback onSuccess, ErrorCallback onError, void *context);
    static void GetClassInfoList(SuccessCallback onSuccess, ErrorCallback onError, void *context);
    // A null teachingClassId sends no "teachingClassId" at all; an empty one sends "".
    static void GetLiveList(const QString &teachingClassId, SuccessCallback onSuccess, ErrorCallback onError,
                            void *context, QWidget *busyWidget, bool showError);
    static void EnterRoom(int avRoomId, SuccessCallback onSuccess, ErrorCallback onError, void *context);
    static void QuitRoom(int avRoomId, SuccessCallback onSuccess, ErrorCallback onError, void *context);
    static void GetRoomMemberList(const QString &liveId, int pageNum, int pageSize, SuccessCallback onSuccess,
                                  ErrorCallback onError, void *context);
    static void CheckVersion(SuccessCallback onSuccess, ErrorCallback onError, void *context, QWidget *busyWidget,
                             bool showError);

    void doRequest();
    static void OnNetworkReply(int status, const QByteArray &data, void *context);
    void HandleError(int errorType, const QMap<QString, QVariant> &error);

private:
    Request(const QString &body, SuccessCallback onSuccess, ErrorCallback onError, void *context, QWidget *busyWidget,
            bool showError);
    void HandleResponse(const QByteArray &data);

    QString body;
    SuccessCallback onSuccess;
    ErrorCallback onError;
    void *context;
    QPointer<QWidget> busyWidget;
    QPointer<QWidget> shownIndicator; // the busy indicator this request showed, while it runs
    bool showError;
};
