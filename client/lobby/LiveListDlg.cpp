/*
 * Runs the lobby: the classes, the lives of the selected class, and the entry into a live room.
 * Showing the window asks for the classes, and BuildStateList then selects row 0, which asks for
 * the lives; a timer asks again every five seconds while the window is visible. A live-list answer
 * is dropped unless its class is still the selected one. Entering goes from the button press to
 * the SDK's joinRoom, then the server's EnterRoom, then OpenRoom, which creates g_liveDlg and
 * hides the lobby. The entering flag and g_liveDlg refuse a second entry meanwhile.
 */
#include "LiveListDlg.h"

#include <QApplication>
#include <QDebug>
#include <QMessageBox>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>

#include <atomic>

#include "Answer.h"
#include "AppHelpers.h"
#include "CmdMsgHelper.h"
#include "GuiThread.h"
#include "LiveDlg.h"
#include "LiveListItem.h"
#include "LiveListStateItem.h"
#include "Platform.h"
#include "Request.h"
#include "SdkString.h"
#include "ilive.h"
#include "ui_LiveListDlg.h"

namespace
{

constexpr int kRefreshMs = 5000;
// Cards made at once for new rows: more than fit on any screen. The others follow in batches.
constexpr int CardsAtOnce = 20;
constexpr int CardsPerTurn = 20;

// Set once the instance exists, so Made() can tell from any thread whether the lobby was created
// without creating it.
std::atomic<LiveListDlg *> g_made{nullptr};

} // namespace

// Called by ShowOfflineMsg after the notice closes; being a pointer, it can be replaced.
void (*LiveListDlg::EndProcess)() = &TerminateCurrentProcess;

LiveListDlg *LiveListDlg::GetInstance()
{
    // Never destroyed: the rooms' life it holds lasts up to the process's end.
    static LiveListDlg *instance = [] {
        auto *lobby = new LiveListDlg;
        g_made.store(lobby);
        return lobby;
    }();
    return instance;
}

LiveListDlg *LiveListDlg::Made()
{
    return g_made.load();
}

LiveListDlg::LiveListDlg() : QMainWindow(nullptr), ui(new Ui::LiveListDlg)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    connect(ui->stateListWidget, &QListWidget::currentRowChanged, this, &LiveListDlg::OnStateRowChanged);
    ui->stateListContainer->setStyleSheet(QStringLiteral("background:#323337"));
    ui->itemListContainer->setStyleSheet(QStringLiteral("background:#5A5D65"));
    ui->itemsListWidget->setSelectionMode(QAbstractItemView::NoSelection);
    timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &LiveListDlg::timer_tick);
    // Runs from construction on; timer_tick itself skips while the window is hidden.
    timer->start(kRefreshMs);
    cardTimer = new QTimer(this);
    cardTimer->setSingleShot(true);
    // Single-shot with zero interval: each start() runs MakeMoreCards once on a later event-loop
    // turn.
    cardTimer->setInterval(0);
    connect(cardTimer, &QTimer::timeout, this, &LiveListDlg::MakeMoreCards);
    // A null id stands for all lives on row 0; the live-list answer compares nullness as well as
    // text.
    selectedClassId = QString();
}

LiveListDlg::~LiveListDlg()
{
    delete ui;
}

void LiveListDlg::showEvent(QShowEvent *event)
{
    // Asked on every show, so coming back from a room reloads the classes and, through
    // BuildStateList, the lives.
    Request::GetClassInfoList(&LiveListDlg::OnAppServer_ClassInfoSuccess, &LiveListDlg::OnAppServer_Error,
                              Answer::To(this));
    QMainWindow::showEvent(event);
}

void LiveListDlg::OnAppServer_Error(int, const QVariantMap &, void *context)
{
    Answer::Discard(context);
}

void LiveListDlg::OnAppServer_ClassInfoSuccess(const QVariantMap &result, void *context)
{
    qDebug() << "get class info list success" << result;
    const QVariantList list = result.value(QStringLiteral("list")).toList();
    Answer::Deliver<LiveListDlg>(context, [list](LiveListDlg *dlg) {
        dlg->classList = list;
        dlg->BuildStateList();
    });
}

void LiveListDlg::BuildStateList()
{
    ui->stateListWidget->clear();
    AddStateItem(QStringLiteral("全部直播"));
    for (const QVariant &cls : qAsConst(classList))
        AddStateItem(cls.toMap().value(QStringLiteral("teachingClassName")).toString());
    // Row 0 is the all-lives entry, so class i of classList sits at row i + 1, as
    // OnStateRowChanged assumes.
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
    // A negative row means there is no current row.
    if (row < 0)
        return;
    for (int i = 0; i < ui->stateListWidget->count(); ++i)
        StateItem(i)->SetSelected(i == row);
    // Example: row 3 reads the teachingClassId of classList[2].
    selectedClassId =
        row == 0 ? QString() : classList.value(row - 1).toMap().value(QStringLiteral("teachingClassId")).toString();
    // The student's own choice shows a busy widget and errors, while the timer's refresh shows
    // neither.
    RequestLives(this, true);
}

void LiveListDlg::RequestLives(QWidget *busyWidget, bool showError)
{
    // The class id travels with the request, so the answer can be checked against the selection
    // when it arrives.
    Request::GetLiveList(selectedClassId, &LiveListDlg::OnAppServer_LiveListSuccess,
                         &LiveListDlg::OnAppServer_LiveListError, Answer::To(this, selectedClassId), busyWidget,
                         showError);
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
    const QVariantList list = result.value(QStringLiteral("list")).toList();
    // Nullness is compared as well, since QString's == treats null and empty as equal; this keeps
    // all lives apart from an empty class id.
    Answer::DeliverWith<LiveListDlg, QString>(context, [list](LiveListDlg *dlg, const QString &classId) {
        // The student picked another class while this answer was on its way.
        if (classId.isNull() != dlg->selectedClassId.isNull() || classId != dlg->selectedClassId) {
            qDebug() << "live list of a class no longer selected, dropped";
            return;
        }
        dlg->liveList = list;
        qDebug() << dlg->liveList;
        dlg->SetupItems(dlg->liveList);
    });
}

void LiveListDlg::OnAppServer_LiveListError(int, const QVariantMap &, void *context)
{
    Answer::Discard(context);
}

QVariantMap LiveListDlg::Record(const QVariant &live) const
{
    QVariantMap record = live.toMap();
    // The class names, joined by commas, become part of the record that RefillRow compares, so a
    // renamed class also refills its rows.
    record.insert(QStringLiteral("teachingClassName"),
                  ClassNames(record.value(QStringLiteral("teachingClassIds")).toList()));
    return record;
}

QString LiveListDlg::ClassNames(const QVariantList &classIds) const
{
    QStringList names;
    for (const QVariant &id : classIds) {
        const QString wanted = id.toString();
        // The first class with the id wins, and unknown ids are skipped. Example: ids 7 and 9 with
        // only 7 known give just 7's name.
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

void LiveListDlg::PutCard(int row)
{
    QListWidgetItem *item = ui->itemsListWidget->item(row);
    // Built from the record held in the row, so a card made late still shows the latest refill.
    LiveListItem *card = NewCard(item->data(LiveRole).toMap());
    item->setSizeHint(card->sizeHint());
    ui->itemsListWidget->setItemWidget(item, card);
}

// Runs every five seconds with up to 1000 lives, so it touches only the rows whose live changed:
// row i keeps its card and is refilled only when the server's record i differs. Each row holds its
// record; new rows get their cards at once up to a screenful, the rest a batch per event-loop turn,
// so a long list shows at once and the lobby answers while the rest is made.
void LiveListDlg::SetupItems(QList<QVariant> lives)
{
    qDebug() << lives;
    QListWidget *list = ui->itemsListWidget;
    // Restored at the end, so a refresh does not move the student's view.
    const int scroll = list->verticalScrollBar()->value();

    while (list->count() > lives.size())
        delete list->takeItem(list->count() - 1);
    // pendingFrom, the first row that may still lack a card, must stay inside the shortened list.
    pendingFrom = qMin(pendingFrom, list->count());

    const int kept = list->count();
    // Example: with 30 rows and 25 lives, rows 25 to 29 were deleted above, and rows 0 to 24 are
    // refilled only where their record changed.
    for (int row = 0; row < kept; ++row)
        RefillRow(row, Record(lives.at(row)));
    if (lives.size() > kept) {
        // One insertion for all new rows: added one by one, each would lay out the whole list again.
        list->insertItems(kept, QVector<QString>(lives.size() - kept).toList());
        // Example: with 10 rows kept and 50 lives, rows 10 to 29 get cards now, and rows 30 to 49
        // get only a record and a borrowed size.
        for (int row = kept; row < lives.size(); ++row) {
            QListWidgetItem *item = list->item(row);
            item->setData(LiveRole, Record(lives.at(row)));
            if (row < kept + CardsAtOnce)
                PutCard(row);
            else // until its card is made, as big as the row above
                item->setSizeHint(list->item(row - 1)->sizeHint());
        }
    }
    // MakeCards(0) makes no card; it moves pendingFrom to the first row without one and counts the
    // rows from there. Any rows left start the batch timer.
    if (MakeCards(0) > 0)
        cardTimer->start();

    list->setVisible(!lives.isEmpty());
    list->verticalScrollBar()->setValue(scroll);
}

void LiveListDlg::RefillRow(int row, const QVariantMap &live)
{
    QListWidgetItem *item = ui->itemsListWidget->item(row);
    // Records are compared as whole maps, so an unchanged live costs no widget work.
    if (item->data(LiveRole).toMap() == live)
        return;
    item->setData(LiveRole, live);
    LiveListItem *card = Card(row);
    if (!card)
        return; // made later from the record
    card->SetData(live);
    if (item->sizeHint() != card->sizeHint())
        item->setSizeHint(card->sizeHint());
}

int LiveListDlg::MakeCards(int count)
{
    QListWidget *list = ui->itemsListWidget;
    // Skips rows that have a card and makes at most count cards. pendingFrom stops at the next
    // cardless row, so the result is how many rows are still to check.
    for (; pendingFrom < list->count(); ++pendingFrom) {
        if (Card(pendingFrom))
            continue;
        if (count-- <= 0)
            break;
        PutCard(pendingFrom);
    }
    return list->count() - pendingFrom;
}

void LiveListDlg::MakeMoreCards()
{
    // Another turn is queued only while rows remain, so the chain stops by itself.
    if (MakeCards(CardsPerTurn) > 0)
        cardTimer->start();
}

void LiveListDlg::OnItemButtonClick(QVariantMap item)
{
    qDebug() << item;
    // One entry at a time: a second window would orphan the first one's SDK room.
    if (entering || g_liveDlg) {
        qDebug() << "entry under way, press ignored";
        return;
    }
    // State 2 and state 0 end with a notice; any other state goes on to the entry.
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
    // A null room id or host, as when the key is missing, ends here before entering is set.
    if (roomId.isNull() || hostUserId.isNull()) {
        ShowCriticalBox(QStringLiteral("直播不存在"));
        return;
    }
    avRoomId = roomId.toInt();
    // Cleared by EntryEnded on a failed join and on either answer from the server.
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
    // Finishes leaving a previous room whose server answer is still out before the SDK joins the
    // new one.
    m_room.forgetPreviousRoom();
    ilive::GetILive()->joinRoom(option, &LiveListDlg::OniLiveJoinRoomSuc, &LiveListDlg::OniLiveJoinRoomErr,
                                Answer::To(this));
}

void LiveListDlg::OniLiveJoinRoomSuc(void *data)
{
    Answer::Deliver<LiveListDlg>(data, [](LiveListDlg *lobby) { lobby->JoinRoomSucceeded(); });
}

void LiveListDlg::OniLiveJoinRoomErr(const int code, const char *desc, void *data)
{
    // The description is the SDK's only for the duration of this call.
    const QString text = FromSdkString(desc);
    Answer::Deliver<LiveListDlg>(data, [code, text](LiveListDlg *lobby) { lobby->JoinRoomFailed(code, text); });
}

void LiveListDlg::JoinRoomFailed(int code, const QString &desc)
{
    qDebug() << "sdk join room fail,desc:" << desc << "error code:" << code;
    // The entry ends before the error box, so a later press is accepted.
    EntryEnded();
    ShowCriticalBox(QStringLiteral("进入房间失败"));
}

void LiveListDlg::JoinRoomSucceeded()
{
    qDebug() << "sdk join room success";
    Request::EnterRoom(avRoomId, &LiveListDlg::OnAppServer_EnterRoomSuccess, &LiveListDlg::OnAppServer_EnterRoomError,
                       Answer::To(this));
}

void LiveListDlg::OnAppServer_EnterRoomSuccess(const QVariantMap &, void *context)
{
    qDebug() << "enter room success";
    Answer::Deliver<LiveListDlg>(context, [](LiveListDlg *lobby) { lobby->OpenRoom(); });
}

void LiveListDlg::OpenRoom()
{
    // Announced to the room group only after the server admitted the student.
    CmdMsgHelper::sendGroupUserCmdMessage(CUSTOMCMD_Member_Join);
    EntryEnded();
    // Once entering is cleared, g_liveDlg being set is what refuses further entries.
    g_liveDlg = new LiveDlg();
    g_liveDlg->m_avRoomId = avRoomId;
    g_liveDlg->m_liveId = liveId;
    g_liveDlg->m_hostUserId = hostUserId;
    g_liveDlg->setWindowTitle(title);
    g_liveDlg->showMaximized();
    hide();
}

void LiveListDlg::OnAppServer_EnterRoomError(int, const QVariantMap &, void *context)
{
    // Otherwise a student the server turned away would go on receiving the lesson.
    qDebug() << "enter room refused, leaving the sdk room";
    Answer::Deliver<LiveListDlg>(context, [](LiveListDlg *lobby) {
        lobby->EntryEnded();
        // The SDK room was already joined, so it is left at once, without leave()'s server step.
        lobby->m_room.entryRefused();
    });
}

void LiveListDlg::EntryEnded()
{
    entering = false;
}

void LiveListDlg::OnForceOffline()
{
    // On the GUI thread the notice is shown directly, and GetInstance() creates the lobby if
    // needed.
    if (GuiThread::IsCurrent()) {
        GetInstance()->ShowOfflineMsg();
        return;
    }
    // The lobby may not exist yet, and a window must be created on the GUI thread.
    GuiThread::Post([] { QMetaObject::invokeMethod(GetInstance(), "ShowOfflineMsg"); });
}

void LiveListDlg::ShowOfflineMsg()
{
    // There is one box for the whole process, so a second offline notice while it is shown is
    // ignored.
    static QMessageBox *box =
        new QMessageBox(QMessageBox::Information, QStringLiteral("提示"), QStringLiteral("账号在其他地方登录"),
                        QMessageBox::NoButton, nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    if (box->isVisible())
        return;
    box->setWindowFlags(box->windowFlags() | Qt::WindowStaysOnTopHint);
    // exec() blocks until the box is dismissed, and the process then ends through EndProcess.
    box->exec();
    EndProcess();
}

void LiveListDlg::changeEvent(QEvent *event)
{
    // Any state change that leaves the lobby unmaximized is turned back to maximized.
    if (event->type() == QEvent::WindowStateChange && !(windowState() & Qt::WindowMaximized))
        setWindowState(Qt::WindowMaximized);
    QMainWindow::changeEvent(event);
}

void LiveListDlg::resizeEvent(QResizeEvent *)
{
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // Fills the primary screen's work area, taking the frame's extra size off so that the outer
    // frame fits.
    const QSize frameExtra = frameGeometry().size() - geometry().size();
    move(available.topLeft());
    resize(available.size() - frameExtra);
}
