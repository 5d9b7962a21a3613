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
#include <QTimer>

#include "Answer.h"
#include "AppHelpers.h"
#include "GuiThread.h"
#include "HoverButton.h"
#include "LiveListDlg.h"
#include "RoomSession.h"
#include "SdkString.h"
#include "VideoRender.h"
#include "ui_LiveDlg.h"

// Cleared by a window's destructor or closeEvent only while it still points at that window, so a
// pointer to a newer room window is left alone.
LiveDlg *g_liveDlg = nullptr;

namespace
{

// Remote frames are drawn only while the window is shown; the frame thread learns that here
// instead of asking the widget.
class VisibilityWatcher : public QObject
{
public:
    // Parented to the window, so the watcher is destroyed with it and needs no separate cleanup.
    VisibilityWatcher(LiveDlg *window, RoomRenders *renders) : QObject(window), m_window(window), m_renders(renders)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Spontaneous show and hide events come from the window system rather than from show() or
        // hide() calls, and are ignored here.
        if (watched == m_window && !event->spontaneous() &&
            (event->type() == QEvent::Show || event->type() == QEvent::Hide))
            m_renders->setVisible(m_window, event->type() == QEvent::Show, m_window->m_hostUserId);
        // Returns false, so the window still receives every event it watches.
        return false;
    }

private:
    LiveDlg *m_window;
    RoomRenders *m_renders;
};

const int SmallViewWidth = 270;
const int SmallViewHeight = 202;
// Views at or below this width count as small; the small size of 270 px is under it, so only small
// views react to clicks.
const int LargeViewMinWidth = 300;

} // namespace

LiveDlg::LiveDlg() : QMainWindow(nullptr), ui(new Ui::LiveDlg)
{
    ui->setupUi(this);
    // Replaces the whole set of window flags with the close-button hint alone.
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
    // Ticks once a second; onTimeTick moves the lesson clock on by one second for each tick.
    m_clockTimer->start(1000);

    ui->msgTextEdit->setFixedHeight(70);

    m_pScreenRender = new VideoRender(ui->previewContainer);
    m_pLocalCameraRender = new VideoRender(ui->previewContainer);
    m_pRemoteCameraRender = new VideoRender(ui->previewContainer);
    // All three renders share grid cell (0, 0); arrangeVideoViews tells them apart only by
    // alignment, size and stacking order.
    for (VideoRender *render : {m_pScreenRender, m_pLocalCameraRender, m_pRemoteCameraRender}) {
        ui->gridLayout->addWidget(render, 0, 0);
        connect(render, &VideoRender::clicked, this, &LiveDlg::onRenderClicked);
    }

    // The speaker and microphone buttons start from what the SDK reports as open, not from their
    // designer state.
    refreshDeviceButtons();
    ui->platformLabel->setText(QStringLiteral("Dalvenko"));
    createLinkLine();

    // Lets frame callbacks draw into these renders; both the destructor and closeEvent detach them
    // again.
    session().renders().attach(this, m_pLocalCameraRender, m_pRemoteCameraRender, m_pScreenRender);
    new VisibilityWatcher(this, &session().renders());
}

LiveDlg::~LiveDlg()
{
    // Detaching here too covers a window destroyed without having gone through closeEvent.
    session().renders().detach(this);
    if (g_liveDlg == this)
        g_liveDlg = nullptr;
    // The invite box has no parent, so nothing else deletes it.
    delete m_inviteBox;
    delete ui;
}

RoomSession &LiveDlg::session()
{
    return LiveListDlg::GetInstance()->room();
}

bool LiveDlg::execBox(QDialog *box)
{
    // A closed room shows no further boxes, and the caller is told to stop.
    if (m_left)
        return false;
    // The guard turns null if the box is destroyed while its loop runs, so removeOne still matches
    // the entry that was appended.
    const QPointer<QDialog> guard(box);
    m_openBoxes.append(guard);
    box->exec();
    m_openBoxes.removeOne(guard);
    // closeEvent leaves deletion to this point while boxes are open, so the window is never
    // destroyed under a running exec.
    if (m_left && m_openBoxes.isEmpty())
        deleteLater();
    return !m_left;
}

bool LiveDlg::showBox(QMessageBox::Icon icon, const QString &text, QWidget *parent)
{
    // If the box was destroyed while it ran, the pointer is null and the delete below does
    // nothing.
    const QPointer<QMessageBox> box = NewBox(icon, text, parent);
    const bool open = execBox(box);
    delete box;
    return open;
}

void LiveDlg::closeBoxes()
{
    // done(0) ends each box's loop; each execBox call then returns false, and the last one to
    // return deletes the window.
    for (const QPointer<QDialog> &box : qAsConst(m_openBoxes))
        if (box)
            box->done(0);
}

// ---- room window ----

void LiveDlg::arrangeVideoViews()
{
    for (VideoRender *render : {m_pScreenRender, m_pLocalCameraRender, m_pRemoteCameraRender})
        render->hide();
    // Stays null when no stream is bound, and then every view remains hidden.
    m_largeView = nullptr;

    VideoRender *order[3];
    bool bound[3];
    // m_mainView puts its render first; if that render is not bound, the next bound render in the
    // order becomes the large view. Example: with m_mainView 1 and the local camera unbound, the
    // host camera is large and the screen goes bottom-left.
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

    // With three renders and one of them large, at most two small views are left, so two corners
    // are enough.
    const Qt::Alignment corners[2] = {Qt::AlignLeft | Qt::AlignBottom, Qt::AlignRight | Qt::AlignBottom};
    for (int i = 0; i < present.size(); ++i) {
        ui->gridLayout->setAlignment(present[i], corners[i]);
        present[i]->show();
        present[i]->setFixedSize(SmallViewWidth, SmallViewHeight);
        // Raised so the small views draw over the large one in the shared cell.
        present[i]->raise();
    }
}

void LiveDlg::onApplicationActivation() {}

void LiveDlg::OnRoomDisconnect(int reason, const char *desc, void *)
{
    // Converted on the SDK thread, so the posted lambda holds its own copy of the text.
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
    // A click on the large view changes nothing; only a small view is promoted.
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
    // An invalid time blanks the label. Otherwise addSecs moves the clock on, e.g. 00:59:59
    // becomes 01:00:00, and it wraps after 23:59:59.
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
        // The local camera keeps a 4:3 size at the width of the tab widget, e.g. 320 px wide gives
        // 320×240, even while it is placed as a small view.
        const QSize size(w, 3 * w / 4);
        m_pLocalCameraRender->setFixedSize(size);
        qDebug() << "video widget size:" << size;
    }
    QMainWindow::resizeEvent(event);
}

void LiveDlg::changeEvent(QEvent *event)
{
    // Any state change that leaves the window unmaximized is turned back into maximized.
    if (event->type() == QEvent::WindowStateChange && !(windowState() & Qt::WindowMaximized))
        setWindowState(Qt::WindowMaximized);
    QMainWindow::changeEvent(event);
}

void LiveDlg::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Only the current room window takes the early streams; a window that is no longer current
    // leaves them for the session.
    if (g_liveDlg == this) {
        // The renders have their root views now, so the early streams can be bound.
        const EarlyStreams early = session().takeEarlyStreams();
        if (!early.cameraIds.isEmpty())
            memberStatusChanged(ilive::EVENT_CAMERA_VIDEO_ON, early.cameraIds);
        if (!early.screenId.isEmpty())
            memberStatusChanged(ilive::EVENT_SCREEN_VIDEO_ON, QStringList{early.screenId});
    }
    // The member list is asked for again on every show, not only the first.
    RequestRoomMemberList();
}

void LiveDlg::closeEvent(QCloseEvent *event)
{
    event->accept();
    if (m_left)
        return;
    // Set before anything else, so execBox refuses new boxes and returns false to the boxes still
    // open.
    m_left = true;
    // SDK callbacks posted after this point no longer find this window.
    if (g_liveDlg == this)
        g_liveDlg = nullptr;
    session().renders().detach(this);
    // Nothing of ours goes out until the SDK room is left.
    stopPublishing();
    // A closed room takes no more answers, though it stands until its boxes return.
    Answer::Refuse(this);
    session().leave(m_avRoomId);
    // Inside one of our boxes the window goes when the last of them has returned (execBox).
    if (m_openBoxes.isEmpty())
        deleteLater();
    else
        closeBoxes();
    // The lobby is shown again whether the window is deleted now or once its boxes have returned.
    LiveListDlg::GetInstance()->show();
}

// The SDK room is left only after the server's answer; until then nothing of ours goes out.
void LiveDlg::stopPublishing()
{
    // Each close is guarded by the SDK's open state, so calling this with nothing open does
    // nothing.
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
    // No camera is not a failure: the result only says whether the window survived the box.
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
        // Closing the chooser without one of the camera buttons gives -1; the camera is then left
        // closed, but the window is still open.
        chosen = buttons.indexOf(chooser.clickedButton());
        if (chosen < 0)
            return true;
    }
    // Index 0 when there is exactly one camera.
    ilive::GetILive()->openCamera(m_cameraList[chosen].id.c_str());
    return true;
}

bool LiveDlg::OpenMicrophone()
{
    ilive::DeviceList mics;
    const int r = ilive::GetILive()->getMicList(mics);
    if (r != 0) {
        qDebug() << "open mic error:" << r;
        // A room closed in the box stops here, before the buttons of a leaving window are touched.
        if (!showBox(QMessageBox::Critical, QStringLiteral("获取麦克风失败"), this))
            return false;
        // No device outcome will follow, so the microphone button is set back to the SDK's real
        // state.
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
        // The buttons are refreshed only if the window is still open after the box.
        if (showBox(QMessageBox::Critical, QStringLiteral("获取扬声器失败"), this))
            refreshDeviceButtons();
        return;
    }
    if (players.empty()) {
        qDebug() << "not player";
        refreshDeviceButtons();
        return;
    }
    // With several speakers the first one listed is used.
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
    // The button's signals are blocked while the SDK call runs, so it cannot set off another
    // device operation meanwhile.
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
    // The slider's range is never negative, so the cast keeps the value unchanged.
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
    // An empty microphone list therefore leaves the button unchecked.
    ui->microPhoneButton->setChecked(ilive::GetILive()->isMicOpen());
}

void LiveDlg::OnDeviceOperation(ilive::E_DeviceOperationType oper, int retCode, void *)
{
    // Runs on the GUI thread. The result code is passed to the handler for its operation type, and
    // unknown types are ignored.
    RoomSession::ToCurrentRoom([oper, retCode](LiveDlg *dlg) {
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
        // After a successful close the local camera render is repainted.
        m_pLocalCameraRender->repaint();
        return;
    }
    qDebug() << "关闭摄像头失败：错误码：" << code;
    showBox(QMessageBox::Information, QStringLiteral("关闭摄像头失败"));
}

void LiveDlg::OnOpenMicCB(const int &code)
{
    if (code == 0) {
        // Setting the slider emits valueChanged, which sends this same volume back to the SDK
        // through onMicSliderChanged.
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
        // As with the microphone, this sends the speaker volume back to the SDK unchanged.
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
    // Two codes get their own message; any other failure gets the general one.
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
    // The ids are copied into Qt strings on the SDK thread before the work is posted, and the
    // lambda owns that copy.
    QStringList copied;
    for (std::size_t i = 0; i < ids.size(); ++i)
        copied.append(FromSdkString(ids[i]));
    GuiThread::Post([event, copied] { LiveListDlg::GetInstance()->room().memberStatus(event, copied); });
}

void LiveDlg::memberStatusChanged(ilive::E_EndpointEventId event, const QStringList &ids)
{
    switch (event) {
    case ilive::EVENT_CAMERA_VIDEO_ON:
        for (const QString &id : ids) {
            // The host's camera goes to the remote render; any other id goes to the local render,
            // so with several such ids the last one stays bound.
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
        // Only the first id is bound; the screen render shows one stream.
        m_pScreenRender->bindView(ToSdkString(ids.first()), ilive::VIDEO_SRC_SCREEN);
        m_screenBound = true;
        break;
    case ilive::EVENT_SCREEN_VIDEO_OFF:
        // Unbinds whatever screen is shown, whichever ids came with the event.
        m_pScreenRender->unbindView();
        m_screenBound = false;
        break;
    case ilive::EVENT_RECONNECTING:
        // Returns before rearranging, so the views stay as they were while the link is down.
        return linkLost();
    case ilive::EVENT_RECONNECTED:
        // The room's video is announced again right after this; what stopped meanwhile is not.
        for (VideoRender *render : {m_pScreenRender, m_pLocalCameraRender, m_pRemoteCameraRender})
            render->unbindView();
        // All views now hide until the streams are announced again, and each new announcement
        // rearranges them.
        m_localCameraBound = m_remoteCameraBound = m_screenBound = false;
        linkRestored();
        break;
    default:
        // Other events leave the views untouched.
        return;
    }
    arrangeVideoViews();
}

void LiveDlg::OnLocalVideo(const ilive::VideoFrame *frame, void *)
{
    // Frames come before the lobby exists only when there is no room to draw them in.
    if (LiveListDlg *lobby = LiveListDlg::Made())
        lobby->room().renders().drawLocal(frame);
}

void LiveDlg::OnRemoteVideo(const ilive::VideoFrame *frame, void *)
{
    // Without a lobby the frame is dropped.
    if (LiveListDlg *lobby = LiveListDlg::Made())
        lobby->room().renders().drawRemote(frame);
}
