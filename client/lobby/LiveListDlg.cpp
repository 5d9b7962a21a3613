#include "LiveListDlg.h"

#include <QApplication>
#include <QDebug>
#include <QMessageBox>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QThread>
#include <QTimer>

#include <memory>

#include "AppHelpers.h"
#include "CmdMsgHelper.h"
#include "LiveDlg.h"
#include "LiveListItem.h"
#include "LiveListStateItem.h"
#include "Platform.h"
#include "Request.h"
#include "SdkString.h"
#include "SdkTargets.h"
#include "ilive.h"
#include "ui_LiveListDlg.h"

namespace
{

constexpr int kRefreshMs = 5000;

bool IsGuiThread()
{
    return QThread::currentThread() == qApp->thread();
}

} // namespace

void (*LiveListDlg::EndProcess)() = &TerminateCurrentProcess;

LiveListDlg *LiveListDlg::GetInstance()
{
    // Never destroyed: it must outlive every callback that names it, up to the process's end.
    static LiveListDlg *instance = new LiveListDlg;
    return instance;
}

LiveListDlg::LiveListDlg() : QMainWindow(nullptr), ui(new Ui::LiveListDlg)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    connect(ui->stateListWidget, &QListWidget::currentRowChanged, this, &LiveListDlg::OnStateRowChanged);
    ui->stateListContainer->setStyleSheet(QStringLiteral("background:#323337"));
    ui->itemListContainer->setStyleSheet(QStringLiteral("background:#5A5D65"));
    ui->itemsListWidget->setSelectionMode(QAbstractItemView::NoSelection);
    SdkTargets::Add(this);
    timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &LiveListDlg::timer_tick);
    timer->start(kRefreshMs);
    selectedClassId = QString();
}

LiveListDlg::~LiveListDlg()
{
    SdkTargets::Remove(this);
    delete ui;
}

void LiveListDlg::showEvent(QShowEvent *event)
{
    Request::GetClassInfoList(&LiveListDlg::OnAppServer_ClassInfoSuccess, &LiveListDlg::OnAppServer_Error, this);
    QMainWindow::showEvent(event);
}

void LiveListDlg::OnAppServer_Error(int, const QVariantMap &, void *) {}

void LiveListDlg::OnAppServer_ClassInfoSuccess(const QVariantMap &result, void *context)
{
    qDebug() << "get class info list success" << result;
    auto *dlg = static_cast<LiveListDlg *>(context);
    dlg->classList = result.value(QStringLiteral("list")).toList();
    dlg->BuildStateList();
}

void LiveListDlg::BuildStateList()
{
    ui->stateListWidget->clear();
    AddStateItem(QStringLiteral("全部直播"));
    for (const QVariant &cls : qAsConst(classList))
        AddStateItem(cls.toMap().value(QStringLiteral("teachingClassName")).toString());
    OnStateRowChanged(0);
}

void LiveListDlg::AddStateItem(const QString &text)
{
    auto *stateItem = new LiveListStateItem;
    stateItem->SetText(text);
    stateItem->setCursor(Qt::PointingHandCursor);
    auto *item = new QListWidgetItem;
    item->setSizeHint(stateItem->sizeHint());
    ui->stateListWidget->addItem(item);
    ui->stateListWidget->setItemWidget(item, stateItem);
}

LiveListStateItem *LiveListDlg::StateItem(int row) const
{
    return static_cast<LiveListStateItem *>(ui->stateListWidget->itemWidget(ui->stateListWidget->item(row)));
}

void LiveListDlg::OnStateRowChanged(int row)
{
    if (row < 0)
        return;
    for (int i = 0; i < ui->stateListWidget->count(); ++i)
        StateItem(i)->SetSelected(i == row);
    selectedClassId =
        row == 0 ? QString() : classList.value(row - 1).toMap().value(QStringLiteral("teachingClassId")).toString();
    RequestLives(this, true);
}

void LiveListDlg::RequestLives(QWidget *busyWidget, bool showError)
{
    Request::GetLiveList(selectedClassId, &LiveListDlg::OnAppServer_LiveListSuccess,
                         &LiveListDlg::OnAppServer_LiveListError, new QString(selectedClassId), busyWidget, showError);
}

void LiveListDlg::timer_tick()
{
    if (!isVisible())
        return;
    qDebug() << "live list time tick";
    RequestLives(nullptr, false);
}

void LiveListDlg::OnAppServer_LiveListSuccess(const QVariantMap &result, void *context)
{
    qDebug() << "get live list success" << result;
    const std::unique_ptr<QString> classId(static_cast<QString *>(context));
    LiveListDlg *dlg = GetInstance();
    // The student picked another class while this answer was on its way.
    if (classId->isNull() != dlg->selectedClassId.isNull() || *classId != dlg->selectedClassId) {
        qDebug() << "live list of a class no longer selected, dropped";
        return;
    }
    dlg->liveList = result.value(QStringLiteral("list")).toList();
    qDebug() << dlg->liveList;
    dlg->SetupItems(dlg->liveList);
}

void LiveListDlg::OnAppServer_LiveListError(int, const QVariantMap &, void *context)
{
    delete static_cast<QString *>(context);
}

QString LiveListDlg::ClassNames(const QVariantList &classIds) const
{
    QStringList names;
    for (const QVariant &id : classIds) {
        const QString wanted = id.toString();
        for (const QVariant &cls : classList) {
            const QVariantMap map = cls.toMap();
            if (map.value(QStringLiteral("teachingClassId")).toString() == wanted) {
                names << map.value(QStringLiteral("teachingClassName")).toString();
                break;
            }
        }
    }
    return names.join(QLatin1Char(','));
}

LiveListItem *LiveListDlg::Card(int row) const
{
    return static_cast<LiveListItem *>(ui->itemsListWidget->itemWidget(ui->itemsListWidget->item(row)));
}

LiveListItem *LiveListDlg::NewCard(const QVariantMap &live)
{
    // Made inside the list, so its style is worked out once for the place it is shown in, not
    // again after moving there.
    auto *card = new LiveListItem(ui->itemsListWidget->viewport());
    card->SetData(live);
    connect(card, &LiveListItem::ButtonClicked, this, &LiveListDlg::OnItemButtonClick);
    return card;
}

// Runs every five seconds with up to 1000 lives, so it touches only the cards whose live changed:
// row i keeps its card and is refilled only when the server's record i differs.
void LiveListDlg::SetupItems(QList<QVariant> lives)
{
    qDebug() << lives;
    QListWidget *list = ui->itemsListWidget;
    const int scroll = list->verticalScrollBar()->value();

    while (list->count() > lives.size())
        delete list->takeItem(list->count() - 1);

    for (int row = 0; row < lives.size(); ++row) {
        QVariantMap live = lives.at(row).toMap();
        live.insert(QStringLiteral("teachingClassName"),
                    ClassNames(live.value(QStringLiteral("teachingClassIds")).toList()));
        if (row < list->count()) {
            LiveListItem *card = Card(row);
            if (card->Data() == live)
                continue;
            card->SetData(live);
            if (list->item(row)->sizeHint() != card->sizeHint())
                list->item(row)->setSizeHint(card->sizeHint());
            continue;
        }
        LiveListItem *card = NewCard(live);
        auto *item = new QListWidgetItem;
        item->setSizeHint(card->sizeHint());
        list->addItem(item);
        list->setItemWidget(item, card);
    }

    list->setVisible(!lives.isEmpty());
    list->verticalScrollBar()->setValue(scroll);
}

void LiveListDlg::OnItemButtonClick(QVariantMap item)
{
    qDebug() << item;
    // One entry at a time: a second window would orphan the first one's SDK room.
    if (entering || g_liveDlg) {
        qDebug() << "entry under way, press ignored";
        return;
    }
    const int state = LiveListItem::GetLiveState(item);
    if (state == 2) {
        ShowInfoBox(QStringLiteral("暂不提供回放"), this);
        return;
    }
    if (state == 0) {
        ShowInfoBox(QStringLiteral("直播未开始"), this);
        return;
    }
    liveId = item.value(QStringLiteral("liveId")).toString();
    title = item.value(QStringLiteral("title")).toString();
    hostUserId = item.value(QStringLiteral("hostUserId")).toString();
    const QVariant roomId = item.value(QStringLiteral("avRoomId"));
    if (roomId.isNull() || hostUserId.isNull()) {
        ShowCriticalBox(QStringLiteral("直播不存在"));
        return;
    }
    avRoomId = roomId.toInt();
    entering = true;
    JoinRoom();
}

void LiveListDlg::JoinRoom()
{
    ilive::RoomOption option;
    option.scenario = 1;
    option.roomId = static_cast<uint32_t>(avRoomId);
    option.authBuffer = ilive::String("");
    option.autoRequestVideo = true;
    option.authBits = ~uint64_t(1);
    option.controlRole = ilive::String("Guest");
    option.privateMapKey = ilive::String("");
    option.enableHwDecode = true;
    option.enableHwEncode = true;
    option.enableHwScreenEncode = true;
    option.heartbeatMs = 1000;
    option.roomDisconnectListener = &LiveDlg::OnRoomDisconnect;
    option.memberStatusListener = &LiveDlg::OnMemStatusChange;
    option.roleChangedListener = nullptr;
    option.qualityListener = nullptr;
    option.data = nullptr;
    LiveDlg::ForgetPreviousRoom();
    ilive::GetILive()->joinRoom(option, &LiveListDlg::OniLiveJoinRoomSuc, &LiveListDlg::OniLiveJoinRoomErr, this);
}

void LiveListDlg::OniLiveJoinRoomSuc(void *data)
{
    SdkTargets::Post(data, [](QObject *target) { static_cast<LiveListDlg *>(target)->JoinRoomSucceeded(); });
}

void LiveListDlg::OniLiveJoinRoomErr(const int code, const char *desc, void *data)
{
    // The description is the SDK's only for the duration of this call.
    const QString text = FromSdkString(desc);
    SdkTargets::Post(data,
                     [code, text](QObject *target) { static_cast<LiveListDlg *>(target)->JoinRoomFailed(code, text); });
}

void LiveListDlg::JoinRoomFailed(int code, const QString &desc)
{
    qDebug() << "sdk join room fail,desc:" << desc << "error code:" << code;
    EntryEnded();
    ShowCriticalBox(QStringLiteral("进入房间失败"));
}

void LiveListDlg::JoinRoomSucceeded()
{
    qDebug() << "sdk join room success";
    Request::EnterRoom(avRoomId, &LiveListDlg::OnAppServer_EnterRoomSuccess, &LiveListDlg::OnAppServer_EnterRoomError,
                       this);
}

void LiveListDlg::OnAppServer_EnterRoomSuccess(const QVariantMap &, void *)
{
    qDebug() << "enter room success";
    CmdMsgHelper::sendGroupUserCmdMessage(CUSTOMCMD_Member_Join);
    LiveListDlg *lobby = GetInstance();
    lobby->EntryEnded();
    g_liveDlg = new LiveDlg();
    g_liveDlg->m_avRoomId = lobby->avRoomId;
    g_liveDlg->m_liveId = lobby->liveId;
    g_liveDlg->m_hostUserId = lobby->hostUserId;
    g_liveDlg->setWindowTitle(lobby->title);
    g_liveDlg->showMaximized();
    lobby->hide();
}

void LiveListDlg::OnAppServer_EnterRoomError(int, const QVariantMap &, void *)
{
    // Otherwise a student the server turned away would go on receiving the lesson.
    qDebug() << "enter room refused, leaving the sdk room";
    GetInstance()->EntryEnded();
    ilive::GetILive()->quitRoom(nullptr, nullptr, nullptr);
    LiveDlg::ForgetPreviousRoom();
}

void LiveListDlg::EntryEnded()
{
    entering = false;
}

void LiveListDlg::OnForceOffline()
{
    if (IsGuiThread()) {
        GetInstance()->ShowOfflineMsg();
        return;
    }
    // The lobby may not exist yet, and a window must be created on the GUI thread.
    QMetaObject::invokeMethod(
        qApp, [] { QMetaObject::invokeMethod(GetInstance(), "ShowOfflineMsg"); }, Qt::QueuedConnection);
}

void LiveListDlg::ShowOfflineMsg()
{
    static QMessageBox *box =
        new QMessageBox(QMessageBox::Information, QStringLiteral("提示"), QStringLiteral("账号在其他地方登录"),
                        QMessageBox::NoButton, nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    if (box->isVisible())
        return;
    box->setWindowFlags(box->windowFlags() | Qt::WindowStaysOnTopHint);
    box->exec();
    EndProcess();
}

void LiveListDlg::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::WindowStateChange && !(windowState() & Qt::WindowMaximized))
        setWindowState(Qt::WindowMaximized);
    QMainWindow::changeEvent(event);
}

void LiveListDlg::resizeEvent(QResizeEvent *)
{
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const QSize frameExtra = frameGeometry().size() - geometry().size();
    move(available.topLeft());
    resize(available.size() - frameExtra);
}
