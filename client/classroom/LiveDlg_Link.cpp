// The room window while the SDK reconnects a lost link to the relay.
#include "LiveDlg.h"
#include "ui_LiveDlg.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>

#include <utility>

#include "Answer.h"
#include "CmdMsgHelper.h"

void LiveDlg::createLinkLine()
{
    m_linkLine = new QLabel(QStringLiteral("网络中断，正在重新连接…"), this);
    m_linkLine->setObjectName(QStringLiteral("linkLine"));
    m_linkLine->setAlignment(Qt::AlignCenter);
    m_linkLine->setStyleSheet(QStringLiteral("background-color: #fff3cd; color: #664d03; padding: 4px;"));
    m_linkLine->hide();
    ui->verticalLayout->insertWidget(0, m_linkLine);
}

// Nothing of ours may go out while the role is unknown; the teacher invites again afterwards.
void LiveDlg::linkLost()
{
    m_reconnecting = true;
    m_linkLine->show();
    // An invitation does not outlive the link; hidden, the box gives no answer.
    if (m_inviteBox && m_inviteBox->isVisible())
        m_inviteBox->hide();
    stopPublishing();
    m_sdkRole = requestedRole = QStringLiteral("Guest");
    refreshMemberList();
    refreshDeviceButtons();
}

void LiveDlg::linkRestored()
{
    m_reconnecting = false;
    m_linkLine->hide();
    RequestRoomMemberList();
    const QStringList held = std::exchange(m_heldLines, {});
    for (const QString &text : held)
        sendChatLine(text);
}

void LiveDlg::dropHeldLines()
{
    m_reconnecting = false;
    m_linkLine->hide();
    if (m_heldLines.isEmpty())
        return;
    addMessage(QStringLiteral("系统"), QStringLiteral("网络中断，%1条消息未发送").arg(m_heldLines.size()), true);
    m_heldLines.clear();
}

void LiveDlg::sendChatLine(const QString &text)
{
    if (m_reconnecting) {
        m_heldLines.append(text);
        return;
    }
    CmdMsgHelper::sendGroupTextMessage(text, &LiveDlg::OnChatLineSent, &LiveDlg::OnChatLineFailed,
                                       Answer::To(this, text));
}

void LiveDlg::OnChatLineSent(void *data)
{
    CmdMsgHelper::OnSendMsgSuc(nullptr);
    Answer::Discard(data);
}

// A line in flight when the link dropped fails; it goes again once the link is back.
void LiveDlg::OnChatLineFailed(int code, const char *desc, void *data)
{
    CmdMsgHelper::OnSendMsgErr(code, desc, nullptr);
    if (code != ilive::ERR_NETWORK) {
        Answer::Discard(data);
        return;
    }
    Answer::DeliverWith<LiveDlg, QString>(data, [](LiveDlg *dlg, const QString &text) {
        if (dlg->m_reconnecting)
            dlg->m_heldLines.append(text);
    });
}
