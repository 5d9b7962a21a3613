// The member tab of the room window.
#include "LiveDlg.h"
#include "ui_LiveDlg.h"

#include <QDebug>
#include <QListWidgetItem>

#include "Answer.h"
#include "MemberListItem.h"
#include "Request.h"
#include "RoomSession.h"

namespace
{

// Only the first page is ever asked for.
constexpr int MemberPageSize = 1000;

// The error is not shown: only the context is handed to Answer::Discard, and memberList stays as
// it was.
void OnMemberListError(int, const QVariantMap &, void *context)
{
    Answer::Discard(context);
}

} // namespace

void LiveDlg::RequestRoomMemberList()
{
    qDebug().noquote() << QStringLiteral("刷新用户列表");
    // Asks for page 1 of MemberPageSize rows, and the answer replaces memberList as a whole.
    Request::GetRoomMemberList(m_liveId, 1, MemberPageSize, &LiveDlg::OnAppServer_RoomMemberListSuccess,
                               &OnMemberListError, Answer::To(this));
}

void LiveDlg::OnAppServer_RoomMemberListSuccess(const QVariantMap &result, void *context)
{
    qDebug() << "get room member list success:" << result;
    // Trimmed before the lambda captures it by value, so an answer with more rows than asked keeps
    // only the first 1000.
    const QVariantList list = result.value(QStringLiteral("list")).toList().mid(0, MemberPageSize);
    Answer::Deliver<LiveDlg>(context, [list](LiveDlg *dlg) {
        dlg->memberList = list;
        dlg->refreshMemberList();
    });
}

void LiveDlg::refreshMemberList()
{
    // Rebuilt from scratch, and also called after a role change, because each row's buttons depend
    // on requestedRole.
    ui->memberListWidget->clear();
    ui->tabWidget->setTabText(1, QStringLiteral("成员(%1人)").arg(memberList.size()));
    for (const QVariant &record : qAsConst(memberList))
        AddMember(record.toMap());
}

void LiveDlg::AddMember(QVariantMap record)
{
    auto *row = new MemberListItem;
    // The flag is true only while LiveGuest is the requested role, which changeRole sets before
    // the SDK confirms and roleChangeFailed puts back.
    row->setMemberData(record, requestedRole == QLatin1String("LiveGuest"));
    connect(row, &MemberListItem::ButtonClicked, this, &LiveDlg::onMemberButtonClicked);
    auto *item = new QListWidgetItem;
    item->setSizeHint(row->sizeHint());
    ui->memberListWidget->addItem(item);
    ui->memberListWidget->setItemWidget(item, row);
    const QString userId = record.value(QStringLiteral("userId")).toString();
    // Feeds the session's cache so later messages from this userId show the nickname; an empty
    // nickname is not cached.
    session().cacheNickname(userId, record.value(QStringLiteral("nickname")).toString());
    qDebug().noquote() << QStringLiteral("add member for userId:") + userId;
}

void LiveDlg::onMemberButtonClicked(QVariantMap, bool)
{
    exitInteract();
}
