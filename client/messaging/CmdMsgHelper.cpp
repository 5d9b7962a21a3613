/*
 * Builds SDK messages and sends them to the room group or to one user. A command becomes indented
 * JSON, with its code under "userAction" and its text under "actionParam", wrapped in a custom
 * element tagged "LiveNotification". A chat text becomes a text element. Sends made without caller
 * callbacks report their outcome only to the debug log, through OnSendMsgSuc and OnSendMsgErr.
 */
#include "CmdMsgHelper.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>

#include "SdkString.h"
#include "UserInfo.h"
#include "ilive.h"

namespace
{

QByteArray IndentedJson(const QVariantMap &map)
{
    return QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Indented);
}

} // namespace

QByteArray CmdMsgHelper::cmdJson(int cmd, const QString &param)
{
    QVariantMap map;
    // QJsonObject keeps its keys sorted, so the text lists "actionParam" before "userAction"
    // whatever the insert order.
    map.insert(QStringLiteral("userAction"), cmd);
    map.insert(QStringLiteral("actionParam"), param);
    return IndentedJson(map);
}

QString CmdMsgHelper::userParam(const QVariantMap &user)
{
    // An absent key stays an invalid variant, which the writer turns into JSON null.
    QVariantMap map;
    map.insert(QStringLiteral("nickname"), user.value(QStringLiteral("nickname")));
    map.insert(QStringLiteral("userId"), user.value(QStringLiteral("userId")));
    return QString::fromUtf8(IndentedJson(map));
}

void CmdMsgHelper::makeCmdMessage(ilive::Message &msg, E_CustomCmd cmd, const QString &param)
{
    const QByteArray json = cmdJson(cmd, param);
    msg.elems.push_back(
        new ilive::MessageCustomElem(ilive::String(json.constData(), json.size()), ilive::String("LiveNotification")));
}

void CmdMsgHelper::makeTextMessage(ilive::Message &msg, const QString &text)
{
    msg.elems.push_back(new ilive::MessageTextElem(ToSdkString(text)));
}

void CmdMsgHelper::sendGroupCmdMessage(E_CustomCmd cmd, const QString &param)
{
    qDebug().noquote() << QStringLiteral("发送群发指令,cmd:%1 param:%2").arg(cmd).arg(param);
    ilive::Message msg;
    makeCmdMessage(msg, cmd, param);
    ilive::GetILive()->sendGroupMessage(msg, &CmdMsgHelper::OnSendMsgSuc, &CmdMsgHelper::OnSendMsgErr, nullptr);
}

void CmdMsgHelper::sendC2CCmdMessage(const QString &userId, E_CustomCmd cmd, const QString &param)
{
    qDebug().noquote() << QStringLiteral("发送指令,userId:%1 cmd:%2 param:%3").arg(userId).arg(cmd).arg(param);
    ilive::Message msg;
    makeCmdMessage(msg, cmd, param);
    // The UTF-8 temporary lives until the end of the full expression, so its pointer stays valid
    // while sendC2CMessage runs.
    ilive::GetILive()->sendC2CMessage(userId.toUtf8().constData(), msg, &CmdMsgHelper::OnSendMsgSuc,
                                      &CmdMsgHelper::OnSendMsgErr, nullptr);
}

void CmdMsgHelper::sendGroupUserCmdMessage(E_CustomCmd cmd)
{
    // Whatever UserInfo holds at the call is sent; missing keys go out as JSON null.
    sendGroupCmdMessage(cmd, userParam(UserInfo()));
}

void CmdMsgHelper::sendGroupTextMessage(const QString &text)
{
    // Passes null data, which the logging callbacks ignore.
    sendGroupTextMessage(text, &CmdMsgHelper::OnSendMsgSuc, &CmdMsgHelper::OnSendMsgErr, nullptr);
}

void CmdMsgHelper::sendGroupTextMessage(const QString &text, ilive::SuccessCallback suc, ilive::ErrorCallback err,
                                        void *data)
{
    ilive::Message msg;
    makeTextMessage(msg, text);
    ilive::GetILive()->sendGroupMessage(msg, suc, err, data);
}

void CmdMsgHelper::OnSendMsgSuc(void *)
{
    qDebug().noquote() << QStringLiteral("发送消息成功");
}

void CmdMsgHelper::OnSendMsgErr(int code, const char *desc, void *)
{
    qDebug().noquote() << QStringLiteral("发送消息失败,code：%1 desc:%2").arg(code).arg(FromSdkString(desc));
}
