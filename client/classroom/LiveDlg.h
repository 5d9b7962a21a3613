// The window of one live lesson: the teacher's video, the discussion and member tabs, and the
// tool bar with speaker, microphone and lesson clock. At most one exists; SDK callbacks find it
// through g_liveDlg.
//
// Threads: the SDK calls back on its own thread. Every static SDK callback below hands its work
// over to the GUI thread and only there looks up g_liveDlg, except the video frame callbacks,
// which pass frames straight to the renders under the render lock (see RoomRenders).
#pragma once

#include <QList>
#include <QMainWindow>
#include <QMessageBox>
#include <QMetaType>
#include <QPointer>
#include <QTime>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include "CmdParser.h"
#include "ilive.h"

namespace Ui
{
class LiveDlg;
}
class QDialog;
class QLabel;
class QTimer;
class VideoRender;

Q_DECLARE_METATYPE(ilive::Message)

class LiveDlg;
// The current room window; null when none is open. GUI thread only.
extern LiveDlg *g_liveDlg;

// Display name for an SDK sender id: the cached nickname, else the id itself.
QString getNicknameFromSender(const QString &sender);
void cacheNickname(const QString &userId, const QString &nickname);

class LiveDlg : public QMainWindow
{
    Q_OBJECT
public:
    LiveDlg();
    ~LiveDlg() override;

    // Set by the lobby right after construction.
    int m_avRoomId = 0;
    QString m_liveId;
    QString m_hostUserId;

    // ---- room window (LiveDlg.cpp) ----
    void arrangeVideoViews();
    // Application activation changes reach the room window here; nothing visible changes.
    void onApplicationActivation();
    static void OnRoomDisconnect(int reason, const char *desc, void *data);
    // Before joining a room, and when the server refuses entry: finishes leaving the previous
    // room in the SDK if its server answer is still out, and forgets the video seen before
    // the window existed.
    static void ForgetPreviousRoom();

    // Runs a box of this window modally. False when the room closed while it was open: the caller
    // must stop, since nothing of a closed room may act. The window is destroyed only once the
    // last of its boxes has returned, never inside one.
    bool execBox(QDialog *box);
    // A box with one OK button, shown through execBox; same result.
    bool showBox(QMessageBox::Icon icon, const QString &text, QWidget *parent = nullptr);
    bool isClosed() const { return m_left; }

    // ---- devices and streams (LiveDlg.cpp) ----
    // False when the room closed in one of their boxes.
    bool OpenCamera();
    bool OpenMicrophone();
    void OpenPlayer();
    void CloseCamera();
    void CloseMicrophone();
    static void OnDeviceOperation(ilive::E_DeviceOperationType oper, int retCode, void *data);
    static void OnLocalVideo(const ilive::VideoFrame *frame, void *data);
    static void OnRemoteVideo(const ilive::VideoFrame *frame, void *data);
    static void OnMemStatusChange(ilive::E_EndpointEventId event, const ilive::Vector<ilive::String> &ids, void *data);

    // ---- messages and chat (LiveDlg_Msg.cpp) ----
    // The SDK's message callback (registered at SDK set-up).
    static void OnMessage(const ilive::Message &msg, void *data);
    Q_INVOKABLE void dealMessage(ilive::Message &msg);
    void parseCustomMessage(const QString &sender, const QString &json);
    void addMessage(const QString &name, const QString &content, bool withTime);
    void addMsgItem(const QString &name, const QString &time, const QString &content);
    void sendMessage();

    // ---- the microphone interaction (LiveDlg_Msg.cpp) ----
    bool checkInteractDevices();
    void showInviteBox(const QString &text);
    void OnInviteFinished(int result);
    void acceptInteract();
    void exitInteract();
    void refuseInteract(int reason);
    // data is the RoleRequest that asked for the change.
    static void OnChangeRoleSuc(void *data);
    static void OnChangeRoleErr(int code, const char *desc, void *data);
    void OnAcceptInteract();
    void OnExitInteract();

    // ---- a lost link to the relay (LiveDlg_Link.cpp) ----
    // While the SDK reconnects: a line in the window, nothing of ours goes out, chat is held.
    bool isReconnecting() const { return m_reconnecting; }
    void linkLost();
    void linkRestored();
    // Sends a chat line now, or once the link is back.
    void sendChatLine(const QString &text);
    static void OnChatLineSent(void *data);
    static void OnChatLineFailed(int code, const char *desc, void *data);
    // The SDK gave up reconnecting: the held lines were never sent.
    void dropHeldLines();

    // ---- member list (LiveDlg_Member.cpp) ----
    void RequestRoomMemberList();
    static void OnAppServer_RoomMemberListSuccess(const QVariantMap &result, void *context);
    void refreshMemberList();
    void AddMember(QVariantMap record);

    // State read by the member list and by tests: the role the member list is drawn for, that is the
    // one last asked for, or after a failure the one the SDK really has.
    QString requestedRole;
    QVariantList memberList;
    int m_mainView = 0; // 0 screen, 1 local camera, 2 host camera
    QTime m_liveTime;

signals:
    void postMessage(ilive::Message msg);

public slots:
    void onMemberButtonClicked(QVariantMap data, bool checked);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void onTimeTick();
    void onRenderClicked(VideoRender *render);
    void onVolumeButtonChanged();
    void onMicButtonChanged();
    void onVolumeSliderChanged(int value);
    void onMicSliderChanged(int value);
    void refreshDeviceButtons();

    void OnOpenCameraCB(const int &code);
    void OnCloseCameraCB(const int &code);
    void OnOpenMicCB(const int &code);
    void OnCloseMicCB(const int &code);
    void OnOpenPlayerCB(const int &code);
    void OnClosePlayerCB(const int &code);
    void OnOpenScreenShareCB(const int &code);
    void OnCloseScreenShareCB(const int &code);

    void memberStatusChanged(ilive::E_EndpointEventId event, const QStringList &ids);
    void changeRole(const QString &role);
    void roleChanged(const QString &role);
    void roleChangeFailed(int code, const QString &description);
    QString senderNickname(const QString &sender, const QString &param);
    void stopPublishing();
    void closeBoxes();
    void createLinkLine();

    Ui::LiveDlg *ui;
    ilive::DeviceList m_cameraList;
    VideoRender *m_pLocalCameraRender = nullptr;
    VideoRender *m_pRemoteCameraRender = nullptr;
    VideoRender *m_pScreenRender = nullptr;
    bool m_localCameraBound = false;
    bool m_remoteCameraBound = false;
    bool m_screenBound = false;
    QTimer *m_clockTimer = nullptr;
    QMessageBox *m_inviteBox = nullptr;          // no parent; deleted with the window
    bool m_left = false;                         // the leaving steps ran; a second close does not repeat them
    QString m_sdkRole = QStringLiteral("Guest"); // the role of the last change the SDK confirmed
    VideoRender *m_largeView = nullptr;
    QList<QPointer<QDialog>> m_openBoxes; // modal boxes of this window, innermost last
    QLabel *m_linkLine = nullptr;         // shown while reconnecting
    bool m_reconnecting = false;
    QStringList m_heldLines; // chat typed, or lost in flight, while the link was down
};
