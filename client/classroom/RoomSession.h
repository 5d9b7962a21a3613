// The life of the live rooms the student goes through: leaving the SDK room only after the server
// has answered, the video seen before the window exists, the renders the frame thread draws into,
// and the nicknames of the people met. The lobby owns the one session; the room window in it is
// g_liveDlg.
#pragma once

#include <QHash>
#include <QObject>
#include <QStringList>

#include <functional>
#include <mutex>
#include <string>

#include "ilive.h"

class LiveDlg;
class VideoRender;

// Frames arrive on the SDK's thread and go straight to the current room's renders. The window
// registers its renders here and unregisters them before it goes; a frame is drawn while the
// lock is held, so none can reach a render that is being destroyed.
class RoomRenders
{
public:
    void attach(const LiveDlg *owner, VideoRender *local, VideoRender *remote, VideoRender *screen);
    void detach(const LiveDlg *owner);
    // Remote frames are drawn only while the window is shown.
    void setVisible(const LiveDlg *owner, bool visible, const QString &hostUserId);

    // Any thread.
    void drawLocal(const ilive::VideoFrame *frame);
    void drawRemote(const ilive::VideoFrame *frame);

private:
    std::mutex m_mutex;
    const LiveDlg *m_owner = nullptr;
    VideoRender *m_local = nullptr;
    VideoRender *m_remote = nullptr;
    VideoRender *m_screen = nullptr;
    std::string m_hostUserId;
    bool m_visible = false;
};

// Camera and screen video already running when the student joins is announced right after
// joinRoom, before the server admits the student and the window exists.
struct EarlyStreams {
    QStringList cameraIds;
    QString screenId;

    void record(ilive::E_EndpointEventId event, const QStringList &ids);
};

class RoomSession : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Any thread: work runs on the GUI thread with the current room window, if one is open then.
    // For the SDK's room events, which no window asked for.
    static void ToCurrentRoom(std::function<void(LiveDlg *room)> work);
    // GUI thread: a member-status event reaches the window, or is kept until it appears.
    void memberStatus(ilive::E_EndpointEventId event, const QStringList &ids);
    EarlyStreams takeEarlyStreams();

    // Before joining a room, and after leaving the server's side of one: finishes leaving the
    // previous SDK room if its server answer is still out, and forgets the video seen before the
    // window existed.
    void forgetPreviousRoom();
    // The window closed: live.quit.room, and the SDK room is left once the server has answered,
    // so the member-quit command that follows a successful answer still reaches the room group.
    void leave(int avRoomId);
    // The server refused the entry: leave the SDK room at once.
    void entryRefused();

    RoomRenders &renders() { return m_renders; }

    // Display name for an SDK sender id: the cached nickname, else the id itself.
    QString nickname(const QString &sender) const;
    void cacheNickname(const QString &userId, const QString &nickname);

private:
    static void OnAppServer_QuitRoomSuccess(const QVariantMap &result, void *context);
    static void OnAppServer_QuitRoomError(int errorType, const QVariantMap &error, void *context);
    void quitSdkRoom();

    bool m_sdkQuitPending = false;
    EarlyStreams m_early;
    RoomRenders m_renders;
    QHash<QString, QString> m_nicknames;
};
