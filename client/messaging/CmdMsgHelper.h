// Sends room commands and chat texts through the live SDK's messaging.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include "E_CustomCmd.h"

#include "ilive.h"

class CmdMsgHelper
{
public:
    static void sendGroupCmdMessage(E_CustomCmd cmd, const QString &param);
    static void sendC2CCmdMessage(const QString &userId, E_CustomCmd cmd, const QString &param);
    // Announces the signed-in user (nickname and user id) to the room group.
    static void sendGroupUserCmdMessage(E_CustomCmd cmd);
    static void sendGroupTextMessage(const QString &text);
    // The same with the caller's outcome callbacks.
    static void sendGroupTextMessage(const QString &text, ilive::SuccessCallback suc, ilive::ErrorCallback err,
                                     void *data);

    static void OnSendMsgSuc(void *data);
    static void OnSendMsgErr(int code, const char *desc, void *data);

    // The command text exactly as it travels: indented JSON with "actionParam" and "userAction".
    // The teacher simulator builds its commands with it too.
    static QByteArray cmdJson(int cmd, const QString &param);
    // The parameter that names a member: the indented JSON of its "nickname" and "userId".
    static QString userParam(const QVariantMap &user);

private:
    static void makeCmdMessage(ilive::Message &msg, E_CustomCmd cmd, const QString &param);
    static void makeTextMessage(ilive::Message &msg, const QString &text);
};
