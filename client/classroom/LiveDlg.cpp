// The room window itself: layout, video arrangement, clock, size rules, leaving, devices and streams.
#include "LiveDlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QThread>
#include <QTimer>

#include <mutex>
#include <string>

#include "AppHelpers.h"
#include "CmdMsgHelper.h"
#include "GuiThread.h"
#include "HoverButton.h"
#include "LiveListDlg.h"
#include "Request.h"
#include "SdkString.h"
#include "VideoRender.h"
#include "ui_LiveDlg.h"

LiveDlg *g_liveDlg = nullptr;

namespace
{

// Frames arrive on the SDK's thread and go straight to the current room's renders. The window
// registers its renders here and unregisters them before it goes; a frame is drawn while the
// lock is held, so none can reach a render that is being destroyed.
struct RoomRenders {
    std::mutex mutex;
    const LiveDlg *owner = nullptr;
    VideoRender *local = nullptr;
    VideoRender *remote = nullptr;
    VideoRender *screen = nullptr;
    std::string hostUserId;
    bool visible = false;
};

RoomRenders &Renders()
{
    static RoomRenders renders;
    return renders;
}

void UnregisterRenders(const LiveDlg *owner)
{
    RoomRenders &r = Renders();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.owner != owner)
        return;
    r.owner = nullptr;
    r.local = r.remote = r.screen = nullptr;
    r.hostUserId.clear();
    r.visible = false;
}

// Camera and screen video already running when the student joins is announced right after
// joinRoom, before the server admits the student and the window exists. It is kept here and
// replayed into the window when it appears. GUI thread only.
struct EarlyStreams {
    QStringList cameraIds;
    QString screenId;
};

EarlyStreams &Early()
{
    static EarlyStreams streams;
    return streams;
}

void RecordEarlyStream(ilive::E_EndpointEventId event, const QStringList &ids)
{
    EarlyStreams &early = Early();
    switch (event) {
    case ilive::EVENT_CAMERA_VIDEO_ON:
        for (const QString &id : ids)
            if (!early.cameraIds.contains(id))
                early.cameraIds.append(id);
        break;
    case ilive::EVENT_CAMERA_VIDEO_OFF:
        for (const QString &id : ids)
            early.cameraIds.removeAll(id);
        break;
    case ilive::EVENT_SCREEN_VIDEO_ON:
        if (!ids.isEmpty())
            early.screenId = ids.first();
        break;
    case ilive::EVENT_SCREEN_VIDEO_OFF:
        early.screenId.clear();
        break;
    default:
        break;
    }
}

void SetRendersVisible(const LiveDlg *owner, bool visible)
{
    RoomRenders &r = Renders();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.owner != owner)
        return;
    r.visible = visible;
    if (visible)
        r.hostUserId = owner->m_hostUserId.toStdString();
}

// Remote frames are drawn only while the window is shown; the frame thread learns that here
// instead of asking the widget.
class VisibilityWatcher : public QObject
{
public:
    explicit VisibilityWatcher(LiveDlg *window) : QObject(window), m_window(window)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window && !event->spontaneous() &&
            (event->type() == QEvent::Show || event->type() == QEvent::Hide))
            SetRendersVisible(m_window, event->type() == QEvent::Show);
        return false;
    }

private:
    LiveDlg *m_window;
};

void ClearEarlyStreams()
{
    Early() = EarlyStreams();
}

// The SDK room is left only once the server has answered live.quit.room: the member-quit
// command that follows a successful answer must still reach the room group.
bool g_sdkQuitPending = false;

void QuitSdkRoom()
{
    g_sdkQuitPending = false;
    ilive::GetILive()->quitRoom(nullptr, nullptr, nullptr);
    ClearEarlyStreams();
}

void AnnounceQuitAndLeave()
{
    CmdMsgHelper::sendGroupUserCmdMessage(CUSTOMCMD_Member_Quit);
    QuitSdkRoom();
}

void OnQuitRoomSuccess(const QVariantMap &, void *)
{
    // A join since then has already left this room; the command would go to the new one.
    if (g_sdkQuitPending)
        AnnounceQuitAndLeave();
}

void OnQuitRoomError(int, const QVariantMap &, void *)
{
    if (g_sdkQuitPending)
        QuitSdkRoom();
}

const int SmallViewWidth = 270;
const int SmallViewHeight = 202;
const int LargeViewMinWidth = 300;

} // namespace

LiveDlg::LiveDlg() : QMainWindow(nullptr), ui(new Ui::LiveDlg)
{
    ui->setupUi(this);
    setWindowFlags(Qt::WindowCloseButtonHint);

    m_localCameraBound = m_remoteCameraBound = m_screenBound = false;
    m_mainView = 0;

    connect(ui->sendButton, &QPushButton::clicked, this, &LiveDlg::sendMessage);
    connect(ui->volumeButton, &HoverButton::checkChanged, this, &LiveDlg::onVolumeButtonChanged);
    connect(ui->microPhoneButton, &HoverButton::checkChanged, this, &LiveDlg::onMicButtonChanged);
    connect(ui->volumeButton->slider, &QSlider::valueChanged, this, &LiveDlg::onVolumeSliderChanged);
    connect(ui->microPhoneButton->slider, &QSlider::valueChanged, this, &LiveDlg::onMicSliderChanged);

    ui->msgTextEdit->installEventFilter(this);
    ui->msgListWidget->setSelectionMode(QAbstractItemView::NoSelection);

    m_clockTimer = new QTimer(this);
    connect(m_clockTimer, &QTimer::timeout, this, &LiveDlg::onTimeTick);
    m_clockTimer->start(1000);

    ui->msgTextEdit->setFixedHeight(70);

    m_pScreenRender = new VideoRender(ui->previewContainer);
    m_pLocalCameraRender = new VideoRender(ui->previewContainer);
    m_pRemoteCameraRender = new VideoRender(ui->previewContainer);
    for (VideoRender *render : {m_pScreenRender, m_pLocalCameraRender, m_pRemoteCameraRender}) {
        ui->gridLayout->addWidget(render, 0, 0);
        connect(render, &VideoRender::clicked, this, &LiveDlg::onRenderClicked);
    }

    refreshDeviceButtons();
    ui->platformLabel->setText(QStringLiteral("Dalvenko"));
    createLinkLine();

    RoomRenders &r = Renders();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.owner = this;
    r.local = m_pLocalCameraRender;
    r.remote = m_pRemoteCameraRender;
    r.screen = m_pScreenRender;
    r.hostUserId.clear();
    r.visible = false;
    new VisibilityWatcher(this);
}

LiveDlg::~LiveDlg()
{
    UnregisterRenders(this);
    if (g_liveDlg == this)
        g_liveDlg = nullptr;
    delete m_inviteBox;
    delete ui;
}

void LiveDlg::ForgetPreviousRoom()
{
    // The members of the room being left still learn that we went.
    if (g_sdkQuitPending)
        AnnounceQuitAndLeave();
    ClearEarlyStreams();
}

bool LiveDlg::execBox(QDialog *box)
{
    if (m_left)
        return false;
    const QPointer<QDialog> guard(box);
    m_openBoxes.append(guard);
    box->exec();
    m_openBoxes.removeOne(guard);
    if (m_left && m_openBoxes.isEmpty())
        deleteLater();
    return !m_left;
}

bool LiveDlg::showBox(QMessageBox::Icon icon, const QString &text, QWidget *parent)
{
    const QPointer<QMessageBox> box = NewBox(icon, text, parent);
    const bool open = execBox(box);
    delete box;
    return open;
}

void LiveDlg::closeBoxes()
{
    for (const QPointer<QDialog> &box : qAsConst(m_openBoxes))
        if (box)
            box->done(0);
}

// ---- room window ----

void LiveDlg::arrangeVideoViews()
{
    for (VideoRender *render : {m_pScreenRender, m_pLocalCameraRender, m_pRemoteCameraRender})
        render->hide();
    m_largeView = nullptr;

    VideoRender *order[3];
    bool bound[3];
    if (m_mainView == 1) {
        order[0] = m_pLocalCameraRender, order[1] = m_pRemoteCameraRender, order[2] = m_pScreenRender;
        bound[0] = m_localCameraBound, bound[1] = m_remoteCameraBound, bound[2] = m_screenBound;
    } else if (m_mainView == 2) {
        order[0] = m_pRemoteCameraRender, order[1] = m_pScreenRender, order[2] = m_pLocalCameraRender;
        bound[0] = m_remoteCameraBound, bound[1] = m_screenBound, bound[2] = m_localCameraBound;
    } else {
        order[0] = m_pScreenRender, order[1] = m_pRemoteCameraRender, order[2] = m_pLocalCameraRender;
        bound[0] = m_screenBound, bound[1] = m_remoteCameraBound, bound[2] = m_localCameraBound;
    }
    QList<VideoRender *> present;
    for (int i = 0; i < 3; ++i)
        if (bound[i])
            present.append(order[i]);
    if (present.isEmpty())
        return;

    VideoRender *main = present.takeFirst();
    m_largeView = main;
    ui->gridLayout->setAlignment(main, Qt::Alignment());
    main->show();
    // Undo an earlier small size so the view fills the preview area.
    main->setMinimumSize(0, 0);
    main->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);

    const Qt::Alignment corners[2] = {Qt::AlignLeft | Qt::AlignBottom, Qt::AlignRight | Qt::AlignBottom};
    for (int i = 0; i < present.size(); ++i) {
        ui->gridLayout->setAlignment(present[i], corners[i]);
        present[i]->show();
        present[i]->setFixedSize(SmallViewWidth, SmallViewHeight);
        present[i]->raise();
    }
}

void LiveDlg::onApplicationActivation() {}

void LiveDlg::OnRoomDisconnect(int reason, const char *desc, void *)
{
    const QString text = FromSdkString(desc);
    GuiThread::Post([reason, text] {
        if (g_liveDlg)
            g_liveDlg->dropHeldLines();
        ShowInfoBox(QStringLiteral("已掉线。请检查网络并重新进入房间"));
        qDebug().noquote() << "已被强制退出房间.reason:" << reason << "errorinfo" << text;
    });
}

void LiveDlg::onRenderClicked(VideoRender *render)
{
    if (render->width() > LargeViewMinWidth)
        return;
    if (render == m_pLocalCameraRender)
        m_mainView = 1;
    else if (render == m_pRemoteCameraRender)
        m_mainView = 2;
    else
        m_mainView = 0;
    arrangeVideoViews();
}

void LiveDlg::onTimeTick()
{
    if (m_liveTime.isValid()) {
        m_liveTime = m_liveTime.addSecs(1);
        ui->timeDisplayLabel->setText(m_liveTime.toString(QStringLiteral("hh:mm:ss")));
    } else {
        ui->timeDisplayLabel->setText(QString());
    }
}

void LiveDlg::resizeEvent(QResizeEvent *event)
{
    // As the large view the local camera fills the preview area instead.
    if (m_largeView != m_pLocalCameraRender) {
        const int w = ui->tabWidget->width();
        const QSize size(w, 3 * w / 4);
        m_pLocalCameraRender->setFixedSize(size);
        qDebug() << "video widget size:" << size;
    }
    QMainWindow::resizeEvent(event);
}

void LiveDlg::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::WindowStateChange && !(windowState() & Qt::WindowMaximized))
        setWindowState(Qt::WindowMaximized);
    QMainWindow::changeEvent(event);
}

void LiveDlg::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (g_liveDlg == this) {
        // The renders have their root views now, so the early streams can be bound.
        const EarlyStreams early = Early();
        ClearEarlyStreams();
        if (!early.cameraIds.isEmpty())
            memberStatusChanged(ilive::EVENT_CAMERA_VIDEO_ON, early.cameraIds);
        if (!early.screenId.isEmpty())
            memberStatusChanged(ilive::EVENT_SCREEN_VIDEO_ON, QStringList{early.screenId});
    }
    RequestRoomMemberList();
}

void LiveDlg::closeEvent(QCloseEvent *event)
{
    event->accept();
    if (m_left)
        return;
    m_left = true;
    if (g_liveDlg == this)
        g_liveDlg = nullptr;
    UnregisterRenders(this);
    ClearEarlyStreams();
    stopPublishing();

    g_sdkQuitPending = true;
    Request::QuitRoom(m_avRoomId, &OnQuitRoomSuccess, &OnQuitRoomError, nullptr);
    // Inside one of our boxes the window goes when the last of them has returned (execBox).
    if (m_openBoxes.isEmpty())
        deleteLater();
    else
        closeBoxes();
    LiveListDlg::GetInstance()->show();
}

// The SDK room is left only after the server's answer; until then nothing of ours goes out.
void LiveDlg::stopPublishing()
{
    CloseCamera();
    CloseMicrophone();
    if (ilive::GetILive()->isScreenShareOpen())
        ilive::GetILive()->closeScreenShare();
}

// ---- devices and streams ----

bool LiveDlg::OpenCamera()
{
    ilive::GetILive()->getCameraList(m_cameraList);
    const int count = static_cast<int>(m_cameraList.size());
    if (count == 0)
        return showBox(QMessageBox::Information, QStringLiteral("找不到摄像头"));
    int chosen = 0;
    if (count > 1) {
        QMessageBox chooser;
        chooser.setText(QStringLiteral("检测到多个摄像头，请选择摄像头"));
        QList<QAbstractButton *> buttons;
        for (int i = 0; i < count; ++i) {
            // There are only nine roles; later cameras must still get a button.
            const auto role = i < QMessageBox::NRoles ? QMessageBox::ButtonRole(i) : QMessageBox::ActionRole;
            buttons.append(chooser.addButton(FromSdkString(m_cameraList[i].name), role));
        }
        chooser.setTextFormat(Qt::PlainText);
        if (!execBox(&chooser))
            return false;
        chosen = buttons.indexOf(chooser.clickedButton());
        if (chosen < 0)
            return true;
    }
    ilive::GetILive()->openCamera(m_cameraList[chosen].id.c_str());
    return true;
}

bool LiveDlg::OpenMicrophone()
{
    ilive::DeviceList mics;
    const int r = ilive::GetILive()->getMicList(mics);
    if (r != 0) {
        qDebug() << "open mic error:" << r;
        if (!showBox(QMessageBox::Critical, QStringLiteral("获取麦克风失败"), this))
            return false;
        refreshDeviceButtons();
        return true;
    }
    if (mics.empty())
        refreshDeviceButtons();
    else
        ilive::GetILive()->openMic(mics[0].id.c_str());
    return true;
}

void LiveDlg::OpenPlayer()
{
    ilive::DeviceList players;
    const int r = ilive::GetILive()->getPlayerList(players);
    if (r != 0) {
        qDebug() << "open player error:" << r;
        if (showBox(QMessageBox::Critical, QStringLiteral("获取扬声器失败"), this))
            refreshDeviceButtons();
        return;
    }
    if (players.empty()) {
        qDebug() << "not player";
        refreshDeviceButtons();
        return;
    }
    ilive::GetILive()->openPlayer(players[0].id.c_str());
}

void LiveDlg::CloseCamera()
{
    if (ilive::GetILive()->isCameraOpen())
        ilive::GetILive()->closeCamera();
}

void LiveDlg::CloseMicrophone()
{
    if (ilive::GetILive()->isMicOpen())
        ilive::GetILive()->closeMic();
}

void LiveDlg::onVolumeButtonChanged()
{
    const QSignalBlocker blocker(ui->volumeButton);
    if (ui->volumeButton->isChecked())
        OpenPlayer();
    else
        ilive::GetILive()->closePlayer();
}

void LiveDlg::onMicButtonChanged()
{
    const QSignalBlocker blocker(ui->microPhoneButton);
    if (ui->microPhoneButton->isChecked())
        OpenMicrophone();
    else if (ilive::GetILive()->isMicOpen())
        ilive::GetILive()->closeMic();
}

void LiveDlg::onVolumeSliderChanged(int value)
{
    const QSignalBlocker blocker(ui->volumeButton->slider);
    ilive::GetILive()->setPlayerVolume(static_cast<uint32_t>(value));
}

void LiveDlg::onMicSliderChanged(int value)
{
    const QSignalBlocker blocker(ui->microPhoneButton->slider);
    ilive::GetILive()->setMicVolume(static_cast<uint32_t>(value));
}

// Also after an opening that could not start: no outcome will come to uncheck the button.
void LiveDlg::refreshDeviceButtons()
{
    // setChecked emits no clicked(), so no checkChanged and no new device operation.
    ui->volumeButton->setChecked(ilive::GetILive()->isPlayerOpen());
    ui->microPhoneButton->setChecked(ilive::GetILive()->isMicOpen());
}

void LiveDlg::OnDeviceOperation(ilive::E_DeviceOperationType oper, int retCode, void *)
{
    GuiThread::Post([oper, retCode] {
        LiveDlg *dlg = g_liveDlg;
        if (!dlg)
            return;
        switch (oper) {
        case ilive::OPERATION_OPEN_CAMERA:
            dlg->OnOpenCameraCB(retCode);
            break;
        case ilive::OPERATION_CLOSE_CAMERA:
            dlg->OnCloseCameraCB(retCode);
            break;
        case ilive::OPERATION_OPEN_MIC:
            dlg->OnOpenMicCB(retCode);
            break;
        case ilive::OPERATION_CLOSE_MIC:
            dlg->OnCloseMicCB(retCode);
            break;
        case ilive::OPERATION_OPEN_PLAYER:
            dlg->OnOpenPlayerCB(retCode);
            break;
        case ilive::OPERATION_CLOSE_PLAYER:
            dlg->OnClosePlayerCB(retCode);
            break;
        case ilive::OPERATION_OPEN_SCREEN_SHARE:
            dlg->OnOpenScreenShareCB(retCode);
            break;
        case ilive::OPERATION_CLOSE_SCREEN_SHARE:
            dlg->OnCloseScreenShareCB(retCode);
            break;
        default:
            break;
        }
        // A box shown above may have outlived the window.
        if (g_liveDlg == dlg)
            dlg->refreshDeviceButtons();
    });
}

void LiveDlg::OnOpenCameraCB(const int &code)
{
    if (code == 0)
        return;
    qDebug() << "打开摄像头失败：错误码：" << code;
    showBox(QMessageBox::Information, QStringLiteral("打开摄像头失败"));
}

void LiveDlg::OnCloseCameraCB(const int &code)
{
    if (code == 0) {
        m_pLocalCameraRender->repaint();
        return;
    }
    qDebug() << "关闭摄像头失败：错误码：" << code;
    showBox(QMessageBox::Information, QStringLiteral("关闭摄像头失败"));
}

void LiveDlg::OnOpenMicCB(const int &code)
{
    if (code == 0) {
        ui->microPhoneButton->slider->setValue(static_cast<int>(ilive::GetILive()->getMicVolume()));
        return;
    }
    qDebug() << "打开麦克风失败：错误码：" << code;
    showBox(QMessageBox::Information, QStringLiteral("打开麦克风失败"));
}

void LiveDlg::OnCloseMicCB(const int &code)
{
    if (code == 0)
        return;
    qDebug() << "关闭麦克风失败：错误码：" << code;
    showBox(QMessageBox::Information, QStringLiteral("关闭麦克风失败"));
}

void LiveDlg::OnOpenPlayerCB(const int &code)
{
    if (code == 0) {
        ui->volumeButton->slider->setValue(static_cast<int>(ilive::GetILive()->getPlayerVolume()));
        return;
    }
    qDebug() << "打开扬声器失败：错误码：" << code;
    showBox(QMessageBox::Information, QStringLiteral("打开扬声器失败"), this);
}

void LiveDlg::OnClosePlayerCB(const int &code)
{
    if (code == 0)
        return;
    qDebug() << "关闭扬声器失败：错误码：" << code;
    showBox(QMessageBox::Information, QStringLiteral("关闭扬声器失败"));
}

void LiveDlg::OnOpenScreenShareCB(const int &code)
{
    if (code == 0)
        return;
    qDebug() << "打开屏幕分享失败，错误码：" << code;
    if (code == 1002)
        showBox(QMessageBox::Critical, QStringLiteral("屏幕分享和文件播放不能同时打开."), this);
    else if (code == ilive::ERR_SCREEN_TAKEN)
        showBox(QMessageBox::Critical, QStringLiteral("房间内其他成员已经占用辅路视频."), this);
    else
        showBox(QMessageBox::Critical, QStringLiteral("打开屏幕分享失败."), this);
}

void LiveDlg::OnCloseScreenShareCB(const int &code)
{
    if (code == 0)
        return;
    qDebug() << "关闭屏幕分享失败：错误码：" << code;
    showBox(QMessageBox::Information, QStringLiteral("关闭屏幕分享失败"));
}

void LiveDlg::OnMemStatusChange(ilive::E_EndpointEventId event, const ilive::Vector<ilive::String> &ids, void *)
{
    QStringList copied;
    for (std::size_t i = 0; i < ids.size(); ++i)
        copied.append(FromSdkString(ids[i]));
    GuiThread::Post([event, copied] {
        if (!g_liveDlg) {
            qDebug() << "OnMemStatusChange:g_liveDlg not init";
            RecordEarlyStream(event, copied);
            return;
        }
        g_liveDlg->memberStatusChanged(event, copied);
    });
}

void LiveDlg::memberStatusChanged(ilive::E_EndpointEventId event, const QStringList &ids)
{
    switch (event) {
    case ilive::EVENT_CAMERA_VIDEO_ON:
        for (const QString &id : ids) {
            if (id == m_hostUserId) {
                qDebug() << "prepare m_pRemoteCameraRender";
                m_pRemoteCameraRender->bindView(ToSdkString(id), ilive::VIDEO_SRC_CAMERA);
                m_remoteCameraBound = true;
            } else {
                qDebug() << "prepare m_pLocalCameraRender";
                m_pLocalCameraRender->bindView(ToSdkString(id), ilive::VIDEO_SRC_CAMERA);
                m_localCameraBound = true;
            }
        }
        break;
    case ilive::EVENT_CAMERA_VIDEO_OFF:
        for (const QString &id : ids) {
            if (id == m_hostUserId) {
                qDebug() << "remove m_pRemoteCameraRender";
                m_pRemoteCameraRender->unbindView();
                m_remoteCameraBound = false;
            } else {
                qDebug() << "remove m_pLocalCameraRender";
                m_pLocalCameraRender->unbindView();
                m_localCameraBound = false;
            }
        }
        break;
    case ilive::EVENT_SCREEN_VIDEO_ON:
        if (ids.isEmpty())
            break;
        m_pScreenRender->bindView(ToSdkString(ids.first()), ilive::VIDEO_SRC_SCREEN);
        m_screenBound = true;
        break;
    case ilive::EVENT_SCREEN_VIDEO_OFF:
        m_pScreenRender->unbindView();
        m_screenBound = false;
        break;
    case ilive::EVENT_RECONNECTING:
        return linkLost();
    case ilive::EVENT_RECONNECTED:
        // The room's video is announced again right after this; what stopped meanwhile is not.
        for (VideoRender *render : {m_pScreenRender, m_pLocalCameraRender, m_pRemoteCameraRender})
            render->unbindView();
        m_localCameraBound = m_remoteCameraBound = m_screenBound = false;
        linkRestored();
        break;
    default:
        return;
    }
    arrangeVideoViews();
}

void LiveDlg::OnLocalVideo(const ilive::VideoFrame *frame, void *)
{
    RoomRenders &r = Renders();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.owner && frame->srcType == ilive::VIDEO_SRC_CAMERA)
        r.local->render(frame);
}

void LiveDlg::OnRemoteVideo(const ilive::VideoFrame *frame, void *)
{
    RoomRenders &r = Renders();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!r.owner || !r.visible)
        return;
    switch (frame->srcType) {
    case ilive::VIDEO_SRC_CAMERA: {
        const bool fromHost = r.hostUserId == std::string(frame->identifier.c_str(), frame->identifier.size());
        (fromHost ? r.remote : r.local)->render(frame);
        break;
    }
    case ilive::VIDEO_SRC_SCREEN:
    case ilive::VIDEO_SRC_MEDIA:
        r.screen->render(frame);
        break;
    default:
        break;
    }
}
