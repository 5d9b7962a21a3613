// Messages, chat and the microphone interaction of the room window.
#include "LiveDlg.h"
#include "ui_LiveDlg.h"

#include <QApplication>
#include <QDebug>
#include <QEvent>
#include <QHash>
#include <QKeyEvent>
#include <QMessageBox>

#include <memory>

#include "AppHelpers.h"
#include "ChatText.h"
#include "CmdMsgHelper.h"
#include "GuiThread.h"
#include "SdkString.h"

namespace
{

QHash<QString, QString> &NicknameCache()
{
    static QHash<QString, QString> cache;
    return cache;
}

// Leaves the room through the window's normal closing path, then tells the user why.
void CloseWithNotice(LiveDlg *dlg, const QString &notice)
{
    dlg->close();
    ShowInfoBox(notice);
}

// Non-modal, so the room keeps running behind it. Setting the modality resets the window flags,
// so the stay-on-top flag comes after it.
void ShowOnTop(QMessageBox *box)
{
    box->setWindowModality(Qt::NonModal);
    box->setWindowFlags(box->windowFlags() | Qt::WindowStaysOnTopHint);
    box->show();
}

// Commands that steer the room; only the room's host may give them.
bool IsHostCommand(int code)
{
    switch (code) {
    case CUSTOMCMD_Live_Wait:
    case CUSTOMCMD_Live_Over:
    case CUSTOMCMD_Mic_Invite:
    case CUSTOMCMD_Mic_Off:
    case CUSTOMCMD_Live_Begin_Time:
        return true;
    default:
        return false;
    }
}

// One role change on its way; the SDK hands it back to exactly one of the two callbacks.
struct RoleRequest {
    QPointer<LiveDlg> dlg;
    QString role;
};

bool IsEnterKey(QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const int key = static_cast<QKeyEvent *>(event)->key();
    return key == Qt::Key_Enter || key == Qt::Key_Return;
}

} // namespace

QString getNicknameFromSender(const QString &sender)
{
    const auto found = NicknameCache().constFind(sender);
    if (found == NicknameCache().constEnd() || found.value().isEmpty()) {
        qDebug().noquote() << QStringLiteral("缓存里没有此用户昵称，可能会显示错误");
        return sender;
    }
    return found.value();
}

void cacheNickname(const QString &userId, const QString &nickname)
{
    if (!nickname.isEmpty())
        NicknameCache().insert(userId, nickname);
}

void LiveDlg::OnMessage(const ilive::Message &msg, void *)
{
    // Called on the SDK's thread: the copy travels to the GUI thread, which alone knows the window.
    auto copy = std::make_shared<ilive::Message>(msg);
    GuiThread::Post([copy] {
        if (g_liveDlg)
            g_liveDlg->dealMessage(*copy);
    });
}

void LiveDlg::dealMessage(ilive::Message &msg)
{
    const bool wasCurrent = g_liveDlg == this;
    const QString sender = FromSdkString(msg.sender);
    for (std::size_t i = 0; i < msg.elems.size(); ++i) {
        // A command earlier in this message may have closed the room; the rest is not for us.
        if (wasCurrent && g_liveDlg != this)
            break;
        const ilive::MessageElem *elem = msg.elems[i];
        qDebug().noquote() << QStringLiteral("消息类型：") + QString::number(elem->type());
        if (elem->type() == ilive::TEXT) {
            const auto *text = static_cast<const ilive::MessageTextElem *>(elem);
            addMessage(getNicknameFromSender(sender), FromSdkString(text->content), true);
        } else if (elem->type() == ilive::CUSTOM) {
            const QString data = FromSdkString(static_cast<const ilive::MessageCustomElem *>(elem)->data);
            qDebug().noquote() << QStringLiteral("receive custom message:") + data;
            parseCustomMessage(sender, data);
        }
    }
}

void LiveDlg::parseCustomMessage(const QString &sender, const QString &json)
{
    ReceivedCommand command;
    if (!ParseCommand(json.toUtf8(), &command))
        return;
    const int code = command.code;
    const QString &param = command.param;
    // The relay stamps the true sender; anyone may send us a one-to-one command.
    if (IsHostCommand(code) && sender != m_hostUserId) {
        qDebug().noquote() << QStringLiteral("ignored command %1 from %2, who is not the host").arg(code).arg(sender);
        return;
    }
    const QString nickname = senderNickname(sender, param);
    qDebug().noquote() << QStringLiteral("userId:") + sender + QStringLiteral("nickname:") + nickname;

    switch (code) {
    case CUSTOMCMD_Member_Join:
        qDebug().noquote() << QStringLiteral("进入房间");
        addMessage(nickname, QStringLiteral("进入直播间"), false);
        RequestRoomMemberList();
        break;
    case CUSTOMCMD_Member_Quit:
        qDebug().noquote() << QStringLiteral("离开房间");
        addMessage(nickname, QStringLiteral("离开直播间"), false);
        RequestRoomMemberList();
        if (sender == m_hostUserId)
            CloseWithNotice(this, QStringLiteral("老师正在准备课件，请耐心等候"));
        break;
    case CUSTOMCMD_Live_Wait:
        CloseWithNotice(this, QStringLiteral("老师正在准备课件，请耐心等候"));
        break;
    case CUSTOMCMD_Live_Over:
        CloseWithNotice(this, QStringLiteral("本课时直播结束，请退出当前直播间"));
        break;
    case CUSTOMCMD_Mic_Invite:
        qDebug().noquote() << QStringLiteral("收到上麦邀请");
        if (checkInteractDevices()) {
            const QString teacher = QStringLiteral("老师");
            showInviteBox(
                QStringLiteral("%1邀请你上麦").arg(nickname.endsWith(teacher) ? nickname : nickname + teacher));
        }
        break;
    case CUSTOMCMD_Mic_Off:
        qDebug().noquote() << QStringLiteral("收到下麦");
        if (m_inviteBox && m_inviteBox->isVisible()) {
            // Still pending: the teacher withdrew it. The box's closing is no refusal.
            disconnect(m_inviteBox, nullptr, this, nullptr);
            m_inviteBox->close();
            m_inviteBox->setIcon(QMessageBox::Information);
            m_inviteBox->setWindowTitle(QStringLiteral("提示"));
            m_inviteBox->setText(QStringLiteral("老师已取消上麦邀请"));
            m_inviteBox->setStandardButtons(QMessageBox::Ok);
            ShowOnTop(m_inviteBox);
        } else {
            exitInteract();
        }
        break;
    case CUSTOMCMD_Live_Begin_Time:
        m_liveTime = QTime(0, 0, 0, 0).addSecs(param.toInt());
        qDebug().noquote() << QStringLiteral("CUSTOMCMD_Live_Begin_Time:") + m_liveTime.toString();
        break;
    default:
        break;
    }
}

// A command names a member by its parameter, but only the sender can speak for itself.
QString LiveDlg::senderNickname(const QString &sender, const QString &param)
{
    ActionParem member;
    if (ParseActionParam(param, &member) && UserIdText(member.userId) == sender) {
        cacheNickname(sender, member.nickname);
        return member.nickname;
    }
    return getNicknameFromSender(sender);
}

void LiveDlg::addMessage(const QString &name, const QString &content, bool withTime)
{
    const QString time = withTime ? QTime::currentTime().toString(QStringLiteral("hh:mm:ss")) : QString();
    addMsgItem(name, time, ShownChatText(content));
}

void LiveDlg::addMsgItem(const QString &name, const QString &time, const QString &content)
{
    ui->msgListWidget->addLine(name, time, content);
}

void LiveDlg::sendMessage()
{
    const QString text = ui->msgTextEdit->toPlainText();
    if (text.size() > MaxChatTextLength) {
        // The text stays in the box to be shortened.
        showBox(QMessageBox::Information, QStringLiteral("消息太长，最多%1个字").arg(MaxChatTextLength), this);
        return;
    }
    ui->msgTextEdit->setPlainText(QString());
    if (text.isEmpty())
        return;
    addMessage(QStringLiteral("我"), text, true);
    sendChatLine(text);
}

bool LiveDlg::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->msgTextEdit && IsEnterKey(event)) {
        sendMessage();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void LiveDlg::keyPressEvent(QKeyEvent *event)
{
    qDebug() << "keyPressEvent key:" << event->key();
    if (IsEnterKey(event)) {
        sendMessage();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

bool LiveDlg::checkInteractDevices()
{
    ilive::DeviceList mics;
    if (ilive::GetILive()->getMicList(mics) != 0 || mics.empty()) {
        refuseInteract(2);
        return false;
    }
    if (ilive::GetILive()->getCameraList(m_cameraList) != 0)
        m_cameraList.clear();
    if (m_cameraList.empty()) {
        refuseInteract(1);
        return false;
    }
    return true;
}

void LiveDlg::showInviteBox(const QString &text)
{
    if (!m_inviteBox)
        m_inviteBox = new QMessageBox;
    // A box still connected counts as dismissed when a new invitation replaces it.
    if (m_inviteBox->isVisible())
        m_inviteBox->close();
    m_inviteBox->setTextFormat(Qt::PlainText);
    m_inviteBox->setIcon(QMessageBox::Question);
    m_inviteBox->setWindowTitle(QStringLiteral("提示"));
    m_inviteBox->setText(text);
    m_inviteBox->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    connect(m_inviteBox, &QMessageBox::finished, this, &LiveDlg::OnInviteFinished, Qt::UniqueConnection);
    ShowOnTop(m_inviteBox);
}

void LiveDlg::OnInviteFinished(int result)
{
    switch (result) {
    case QMessageBox::Yes:
        acceptInteract();
        qDebug().noquote() << QStringLiteral("select yes");
        break;
    case QMessageBox::No:
        qDebug().noquote() << QStringLiteral("select No");
        refuseInteract(0);
        break;
    case 0:
        qDebug().noquote() << QStringLiteral("no select");
        refuseInteract(0);
        break;
    default:
        break;
    }
}

void LiveDlg::refuseInteract(int reason)
{
    qDebug().noquote() << QStringLiteral("refuse interact");
    CmdMsgHelper::sendC2CCmdMessage(m_hostUserId, CUSTOMCMD_Mic_Refuse, QString::number(reason));
}

void LiveDlg::acceptInteract()
{
    qDebug().noquote() << QStringLiteral("accept interact,start change role");
    changeRole(QStringLiteral("LiveGuest"));
}

void LiveDlg::exitInteract()
{
    qDebug().noquote() << QStringLiteral("exit interact,start change role");
    changeRole(QStringLiteral("Guest"));
}

// Requests may cross: each outcome acts on the role its own request asked for.
void LiveDlg::changeRole(const QString &role)
{
    requestedRole = role;
    ilive::GetILive()->changeRole(role.toUtf8().constData(), &LiveDlg::OnChangeRoleSuc, &LiveDlg::OnChangeRoleErr,
                                  new RoleRequest{this, role});
}

void LiveDlg::OnChangeRoleSuc(void *data)
{
    // The answer may come on the SDK's thread and after its window has gone: only the window that
    // asked, and only while it is the current room, acts on it.
    std::shared_ptr<RoleRequest> request(static_cast<RoleRequest *>(data));
    GuiThread::Post([request] {
        qDebug().noquote() << QStringLiteral("change role success");
        LiveDlg *dlg = request->dlg;
        if (dlg && dlg == g_liveDlg)
            dlg->roleChanged(request->role);
    });
}

void LiveDlg::OnChangeRoleErr(int code, const char *desc, void *data)
{
    std::shared_ptr<RoleRequest> request(static_cast<RoleRequest *>(data));
    const QString description = QString::fromUtf8(desc ? desc : "");
    GuiThread::Post([code, description, request] {
        qDebug().noquote() << QStringLiteral("change role fail ") + description + QStringLiteral("code:") +
                                  QString::number(code);
        LiveDlg *dlg = request->dlg;
        if (dlg && dlg == g_liveDlg)
            dlg->roleChangeFailed(code, description);
    });
}

void LiveDlg::roleChanged(const QString &role)
{
    m_sdkRole = role;
    requestedRole = role;
    if (role == QLatin1String("Guest"))
        OnExitInteract();
    else
        OnAcceptInteract();
    if (!m_left)
        refreshMemberList();
}

void LiveDlg::roleChangeFailed(int code, const QString &description)
{
    requestedRole = m_sdkRole;
    refreshMemberList();
    // Busy: another change is under way and will be answered itself.
    if (code != ilive::ERR_ROLE_BUSY)
        showBox(QMessageBox::Critical, description);
}

void LiveDlg::OnAcceptInteract()
{
    qDebug().noquote() << QStringLiteral("OnAcceptInteract");
    if (!OpenCamera() || !OpenMicrophone())
        return;
    CmdMsgHelper::sendC2CCmdMessage(m_hostUserId, CUSTOMCMD_Mic_Accept, QString());
}

void LiveDlg::OnExitInteract()
{
    qDebug().noquote() << QStringLiteral("OnExitInteract");
    CloseCamera();
    CloseMicrophone();
    CmdMsgHelper::sendC2CCmdMessage(m_hostUserId, CUSTOMCMD_Mic_Off, QString());
}
