// Messages, chat and the microphone interaction of the room window.
#include "LiveDlg.h"

#include <QEvent>
#include <QKeyEvent>

bool ParseActionParam(const QString &, ActionParem *)
{
    return false;
}

QString getNicknameFromSender(const QString &sender)
{
    return sender;
}

void cacheNickname(const QString &, const QString &) {}

void LiveDlg::OnMessage(const ilive::Message &, void *) {}
void LiveDlg::dealMessage(ilive::Message &) {}
void LiveDlg::parseCustomMessage(const QString &, const QString &) {}
void LiveDlg::addMessage(const QString &, const QString &, bool) {}
void LiveDlg::addMsgItem(const QString &, const QString &, const QString &) {}
void LiveDlg::sendMessage() {}

bool LiveDlg::checkInteractDevices()
{
    return false;
}
void LiveDlg::showInviteBox(const QString &) {}
void LiveDlg::OnInviteFinished(int) {}
void LiveDlg::acceptInteract() {}
void LiveDlg::exitInteract() {}
void LiveDlg::refuseInteract(int) {}
void LiveDlg::OnChangeRoleSuc(void *) {}
void LiveDlg::OnChangeRoleErr(int, const char *, void *) {}
void LiveDlg::OnAcceptInteract() {}
void LiveDlg::OnExitInteract() {}

bool LiveDlg::eventFilter(QObject *watched, QEvent *event)
{
    return QMainWindow::eventFilter(watched, event);
}

void LiveDlg::keyPressEvent(QKeyEvent *event)
{
    QMainWindow::keyPressEvent(event);
}
