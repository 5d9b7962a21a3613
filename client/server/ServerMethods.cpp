// The application-server methods the client calls, with their parameters.
#include "Answer.h"
#include "HashBase64.h"
#include "Request.h"

#include <QWidget>

namespace
{

// Windows ask with an Answer ticket for themselves and get the busy indicator over themselves. A
// caller that is no ticket passes the widget itself (or null).
QWidget *ContextWidget(void *context)
{
    // A ticket whose receiver is no widget gives null here, so no busy indicator is shown for it.
    if (Answer::IsTicket(context))
        return qobject_cast<QWidget *>(Answer::Receiver(context));
    // Any other pointer is taken to be a widget as it is, so a context that is not a ticket must
    // be a QWidget or null.
    return static_cast<QWidget *>(context);
}

} // namespace

void Request::UserLogin(const QString &loginId, const QString &password, SuccessCallback onSuccess,
                        ErrorCallback onError, void *context)
{
    // A new salt for each login, sent alongside the hash so the server can check the salted form.
    const QString salt = DrawSalt();
    QVariantMap params;
    params.insert(QStringLiteral("loginId"), loginId);
    // Only the salted hash enters the envelope; the password itself is never sent.
    params.insert(QStringLiteral("saltedPassword"), SaltedPassword(password, salt));
    params.insert(QStringLiteral("salt"), salt);
    // Login failures are always shown in message boxes, with the busy indicator over the asking
    // window.
    Send(QStringLiteral("user.login"), params, onSuccess, onError, context, ContextWidget(context), true);
}

void Request::CreateUserSig(SuccessCallback onSuccess, ErrorCallback onError, void *context)
{
    // Takes no parameters of its own; the envelope adds the session key and client identity.
    Send(QStringLiteral("live.usersig.create"), QVariantMap(), onSuccess, onError, context, ContextWidget(context),
         true);
}

void Request::GetClassInfoList(SuccessCallback onSuccess, ErrorCallback onError, void *context)
{
    Send(QStringLiteral("teaching.class.info.list.for.student"), QVariantMap(), onSuccess, onError, context,
         ContextWidget(context), true);
}

void Request::GetLiveList(const QString &teachingClassId, SuccessCallback onSuccess, ErrorCallback onError,
                          void *context, QWidget *busyWidget, bool showError)
{
    QVariantMap params;
    // isNull, not isEmpty: an empty id is still sent, and only a null one leaves the key out.
    if (!teachingClassId.isNull())
        params.insert(QStringLiteral("teachingClassId"), teachingClassId);
    // Asks for the first page with up to 1000 lives in a single call.
    params.insert(QStringLiteral("pageNum"), 1);
    params.insert(QStringLiteral("pageSize"), 1000);
    Send(QStringLiteral("live.list.by.teaching.class.id"), params, onSuccess, onError, context, busyWidget, showError);
}

void Request::EnterRoom(int avRoomId, SuccessCallback onSuccess, ErrorCallback onError, void *context)
{
    QVariantMap params;
    params.insert(QStringLiteral("liveRole"), 1);
    params.insert(QStringLiteral("avRoomId"), avRoomId);
    // Shows its boxes and indicator as login does.
    Send(QStringLiteral("live.enter.room"), params, onSuccess, onError, context, ContextWidget(context), true);
}

void Request::QuitRoom(int avRoomId, SuccessCallback onSuccess, ErrorCallback onError, void *context)
{
    QVariantMap params;
    // Same call shape as EnterRoom; only the method name and liveRole value differ.
    params.insert(QStringLiteral("liveRole"), 0);
    params.insert(QStringLiteral("avRoomId"), avRoomId);
    Send(QStringLiteral("live.quit.room"), params, onSuccess, onError, context, ContextWidget(context), true);
}

void Request::GetRoomMemberList(const QString &liveId, int pageNum, int pageSize, SuccessCallback onSuccess,
                                ErrorCallback onError, void *context)
{
    QVariantMap params;
    params.insert(QStringLiteral("liveId"), liveId);
    params.insert(QStringLiteral("pageNum"), pageNum);
    params.insert(QStringLiteral("pageSize"), pageSize);
    // No indicator and no message boxes: failures reach only onError.
    Send(QStringLiteral("live.room.member.list"), params, onSuccess, onError, context, nullptr, false);
}

void Request::CheckVersion(SuccessCallback onSuccess, ErrorCallback onError, void *context, QWidget *busyWidget,
                           bool showError)
{
    // The busy widget and error display are left to the caller; UpdateDlg passes null and false,
    // so a failed check is only logged.
    Send(QStringLiteral("client.version.check"), QVariantMap(), onSuccess, onError, context, busyWidget, showError);
}
