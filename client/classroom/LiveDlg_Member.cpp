// The member tab of the room window.
#include "LiveDlg.h"
#include "ui_LiveDlg.h"

#include <QDebug>
#include <QListWidgetItem>

#include <memory>

#include "MemberListItem.h"
#include "Request.h"

namespace
{

// Only the first page is ever asked for.
constexpr int MemberPageSize = 1000;

// A reply names its window through this, so one that arrives after the window has gone (or
// after it stopped being the current room) is recognised and dropped.
struct MemberListTicket {
    QPointer<LiveDlg> dlg;
};

void OnMemberListError(int, const QVariantMap &, void *context)
{
    delete static_cast<MemberListTicket *>(context);
}

} // namespace

void LiveDlg::RequestRoomMemberList()
{
    qDebug().noquote() << QStringLiteral("刷新用户列表");
    Request::GetRoomMemberList(m_liveId, 1, MemberPageSize, &LiveDlg::OnAppServer_RoomMemberListSuccess,
                               &OnMemberListError, new MemberListTicket{this});
}

void LiveDlg::OnAppServer_RoomMemberListSuccess(const QVariantMap &result, void *context)
{
    const std::unique_ptr<MemberListTicket> ticket(static_cast<MemberListTicket *>(context));
    qDebug() << "get room member list success:" << result;
    LiveDlg *dlg = ticket->dlg;
    if (!dlg || dlg != g_liveDlg)
        return;
    dlg->memberList = result.value(QStringLiteral("list")).toList().mid(0, MemberPageSize);
    dlg->refreshMemberList();
}

void LiveDlg::refreshMemberList()
{
    ui->memberListWidget->clear();
    ui->tabWidget->setTabText(1, QStringLiteral("成员(%1人)").arg(memberList.size()));
    for (const QVariant &record : qAsConst(memberList))
        AddMember(record.toMap());
}

void LiveDlg::AddMember(QVariantMap record)
{
    auto *row = new MemberListItem;
    row->setMemberData(record, requestedRole == QLatin1String("LiveGuest"));
    connect(row, &MemberListItem::ButtonClicked, this, &LiveDlg::onMemberButtonClicked);
    auto *item = new QListWidgetItem;
    item->setSizeHint(row->sizeHint());
    ui->memberListWidget->addItem(item);
    ui->memberListWidget->setItemWidget(item, row);
    const QString userId = record.value(QStringLiteral("userId")).toString();
    cacheNickname(userId, record.value(QStringLiteral("nickname")).toString());
    qDebug().noquote() << QStringLiteral("add member for userId:") + userId;
}

void LiveDlg::onMemberButtonClicked(QVariantMap, bool)
{
    exitInteract();
}
