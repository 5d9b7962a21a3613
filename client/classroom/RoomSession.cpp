/*
 * Holds the room state that outlives one room window: the renders the SDK's frame thread draws
 * into, the stream events heard before the window exists, the leaving of the SDK room, and a
 * nickname cache. RoomRenders is filled by attach and emptied by detach, and frames are drawn
 * under the same mutex. Leaving goes leave, then the server's answer, then forgetPreviousRoom or
 * quitSdkRoom, with m_sdkQuitPending marking an SDK room still to be quit. The lobby's JoinRoom
 * calls forgetPreviousRoom first, so a quit whose answer is still out completes before the next
 * join.
 */
#include "RoomSession.h"

#include <QDebug>

#include "Answer.h"
#include "CmdMsgHelper.h"
#include "GuiThread.h"
#include "LiveDlg.h"
#include "Request.h"
#include "VideoRender.h"

void RoomRenders::attach(const LiveDlg *owner, VideoRender *local, VideoRender *remote, VideoRender *screen)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_owner = owner;
    m_local = local;
    m_remote = remote;
    m_screen = screen;
    m_hostUserId.clear();
    m_visible = false;
}

void RoomRenders::detach(const LiveDlg *owner)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only the window that attached may detach or change visibility, so an old window going after
    // a new one has attached leaves the new renders alone.
    if (m_owner != owner)
        return;
    m_owner = nullptr;
    m_local = m_remote = m_screen = nullptr;
    m_hostUserId.clear();
    m_visible = false;
}

void RoomRenders::setVisible(const LiveDlg *owner, bool visible, const QString &hostUserId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_owner != owner)
        return;
    m_visible = visible;
    if (visible)
        m_hostUserId = hostUserId.toStdString();
}

void RoomRenders::drawLocal(const ilive::VideoFrame *frame)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Local frames need an owner but not visibility, and only camera frames are drawn.
    if (m_owner && frame->srcType == ilive::VIDEO_SRC_CAMERA)
        m_local->render(frame);
}

void RoomRenders::drawRemote(const ilive::VideoFrame *frame)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_owner || !m_visible)
        return;
    switch (frame->srcType) {
    case ilive::VIDEO_SRC_CAMERA: {
        // The SDK identifier is compared byte for byte with the host id: the host's camera goes to
        // the remote view, and any other user's camera goes to the local view.
        const bool fromHost = m_hostUserId == std::string(frame->identifier.c_str(), frame->identifier.size());
        (fromHost ? m_remote : m_local)->render(frame);
        break;
    }
    case ilive::VIDEO_SRC_SCREEN:
    case ilive::VIDEO_SRC_MEDIA:
        m_screen->render(frame);
        break;
    default:
        break;
    }
}

void EarlyStreams::record(ilive::E_EndpointEventId event, const QStringList &ids)
{
    switch (event) {
    case ilive::EVENT_CAMERA_VIDEO_ON:
        // Each id is kept once, and an off event removes every copy.
        for (const QString &id : ids)
            if (!cameraIds.contains(id))
                cameraIds.append(id);
        break;
    case ilive::EVENT_CAMERA_VIDEO_OFF:
        for (const QString &id : ids)
            cameraIds.removeAll(id);
        break;
    case ilive::EVENT_SCREEN_VIDEO_ON:
        // Only the first id of a screen-on event is kept, replacing any earlier one.
        if (!ids.isEmpty())
            screenId = ids.first();
        break;
    case ilive::EVENT_SCREEN_VIDEO_OFF:
        screenId.clear();
        break;
    default:
        break;
    }
}

void RoomSession::ToCurrentRoom(std::function<void(LiveDlg *room)> work)
{
    GuiThread::Post([work] {
        if (g_liveDlg)
            work(g_liveDlg);
    });
}

void RoomSession::memberStatus(ilive::E_EndpointEventId event, const QStringList &ids)
{
    if (!g_liveDlg) {
        qDebug() << "OnMemStatusChange:g_liveDlg not init";
        m_early.record(event, ids);
        return;
    }
    g_liveDlg->memberStatusChanged(event, ids);
}

EarlyStreams RoomSession::takeEarlyStreams()
{
    return std::exchange(m_early, EarlyStreams());
}

void RoomSession::forgetPreviousRoom()
{
    // The members of the room being left still learn that we went.
    if (m_sdkQuitPending) {
        // Sent while still a member of the room's group, before the SDK room is quit.
        CmdMsgHelper::sendGroupUserCmdMessage(CUSTOMCMD_Member_Quit);
        quitSdkRoom();
    }
    m_early = EarlyStreams();
}

void RoomSession::leave(int avRoomId)
{
    m_early = EarlyStreams();
    m_sdkQuitPending = true;
    Request::QuitRoom(avRoomId, &OnAppServer_QuitRoomSuccess, &OnAppServer_QuitRoomError, Answer::To(this));
}

void RoomSession::entryRefused()
{
    ilive::GetILive()->quitRoom(nullptr, nullptr, nullptr);
    forgetPreviousRoom();
}

void RoomSession::OnAppServer_QuitRoomSuccess(const QVariantMap &, void *context)
{
    Answer::Deliver<RoomSession>(context, [](RoomSession *session) {
        // A join since then has already left this room; the command would go to the new one.
        if (session->m_sdkQuitPending)
            session->forgetPreviousRoom();
    });
}

void RoomSession::OnAppServer_QuitRoomError(int, const QVariantMap &, void *context)
{
    Answer::Deliver<RoomSession>(context, [](RoomSession *session) {
        // On a server error no member-quit command goes out, but the SDK room is still quit.
        if (session->m_sdkQuitPending)
            session->quitSdkRoom();
    });
}

void RoomSession::quitSdkRoom()
{
    // Cleared first, so a late server answer for this room does nothing more.
    m_sdkQuitPending = false;
    ilive::GetILive()->quitRoom(nullptr, nullptr, nullptr);
    m_early = EarlyStreams();
}

QString RoomSession::nickname(const QString &sender) const
{
    const auto found = m_nicknames.constFind(sender);
    if (found == m_nicknames.constEnd() || found.value().isEmpty()) {
        qDebug().noquote() << QStringLiteral("缓存里没有此用户昵称，可能会显示错误");
        return sender;
    }
    return found.value();
}

void RoomSession::cacheNickname(const QString &userId, const QString &nickname)
{
    if (!nickname.isEmpty())
        m_nicknames.insert(userId, nickname);
}
