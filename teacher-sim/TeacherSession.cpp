/*
 * Drives the simulated teacher through a chain of asynchronous steps, each started from the
 * previous step's callback: server sign-in, choosing a live, getting a user signature, SDK login,
 * joining the room, live.start, entering the room, reading the start time, then opening sound and
 * video until ready is emitted. SdkBridge signals arrive on this object's thread and become output
 * lines, and members who join are sent the elapsed live time. The send methods that CommandRunner
 * uses wrap messages in bridge contexts and print the outcome. A failure, disconnect or
 * force-offline prints a line and emits finished(1), and quit leaves step by step and finishes
 * with 0.
 */
#include "TeacherSession.h"

#include "ilive_sound.h"

#include "AppConfig.h"
#include "CmdMsgHelper.h"
#include "HashBase64.h"
#include "JsonRpcClient.h"
#include "SdkString.h"
#include "SimOutput.h"
#include "SimText.h"
#include "UserInfo.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QTimer>

namespace
{

// The wait for camera and screen-share answers before ready is announced anyway, and the longest
// quit may take before the run finishes.
constexpr int VideoAnswerTimeoutMs = 10000;
constexpr int LeaveTimeoutMs = 5000;

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

TeacherSession::TeacherSession(const SimOptions &options, SimOutput *out, QObject *parent)
    : QObject(parent), m_options(options), m_out(out), m_rpc(new JsonRpcClient(options.server, this)),
      m_sdk(new SdkBridge(this))
{
    connect(m_sdk, &SdkBridge::messageReceived, this, &TeacherSession::onMessage);
    connect(m_sdk, &SdkBridge::deviceOperation, this, &TeacherSession::onDeviceOperation);
    // Each listed id is removed first and re-added only on enter, so m_members has no duplicates
    // and those who leave drop out.
    connect(m_sdk, &SdkBridge::memberStatus, this, [this](int event, const QStringList &ids) {
        m_out->line(QStringLiteral("member-status %1 %2").arg(event).arg(ids.join(QLatin1Char(','))));
        for (const QString &id : ids) {
            m_members.removeAll(id);
            if (event == ilive::EVENT_ENDPOINT_ENTER)
                m_members.append(id);
        }
        // After a reconnect the host role has to be claimed again.
        if (event == ilive::EVENT_RECONNECTED)
            resumeAfterReconnect();
    });
    connect(m_sdk, &SdkBridge::roleChanged, this, [this](const QString &userId, const QString &role) {
        m_out->line(QStringLiteral("role %1 %2").arg(userId, role));
    });
    connect(m_sdk, &SdkBridge::disconnected, this, [this](int reason, const QString &desc) {
        m_out->line(QStringLiteral("disconnected %1 %2").arg(reason).arg(sim::escapedText(desc)));
        // finish ignores every call after the first, so a disconnect during quit does not change
        // an exit code already sent.
        finish(1);
    });
    connect(m_sdk, &SdkBridge::forcedOffline, this, [this]() {
        m_out->line(QStringLiteral("force-offline"));
        finish(1);
    });
}

void TeacherSession::start()
{
    m_sdk->install();
    signIn();
}

void TeacherSession::fail(const QString &what)
{
    m_out->line(QStringLiteral("error %1").arg(sim::escapedText(what)));
    finish(1);
}

// ---- sign-in to ready --------------------------------------------------------------------

void TeacherSession::signIn()
{
    // A random salt from 1000 to 10998; the password goes out only salted with it.
    const QString salt = QString::number(QRandomGenerator::global()->bounded(1000, 10999));
    QVariantMap params;
    params.insert(QStringLiteral("loginId"), m_options.user);
    params.insert(QStringLiteral("saltedPassword"), SaltedPassword(m_options.password, salt));
    params.insert(QStringLiteral("salt"), salt);
    m_rpc->call(QStringLiteral("user.login"), params, [this](const QVariantMap &result, const QString &error) {
        if (!error.isEmpty())
            return fail(error);
        UserInfo() = result; // later calls carry its "ak"; commands name the teacher from it
        m_userId = result.value(QStringLiteral("userId")).toString();
        m_out->line(QStringLiteral("signed-in %1 %2")
                        .arg(m_userId, sim::escapedText(result.value(QStringLiteral("nickname")).toString())));
        chooseLive();
    });
}

// The teacher's lives as the server lists them; `picked` gets the one sim::pickLive chooses.
void TeacherSession::pickFromLives(const QString &wantedLiveId, std::function<void(const QVariantMap &)> picked)
{
    QVariantMap params;
    // Only the first page of up to 1000 lives is read, so any live beyond it is never picked.
    params.insert(QStringLiteral("pageNum"), 1);
    params.insert(QStringLiteral("pageSize"), 1000);
    m_rpc->call(QStringLiteral("live.list.by.teaching.class.id"), params,
                [this, wantedLiveId, picked](const QVariantMap &result, const QString &error) {
                    if (!error.isEmpty())
                        return fail(error);
                    // On an error, fail runs and picked is never called, so the chain stops here.
                    picked(sim::pickLive(result.value(QStringLiteral("list")).toList(), wantedLiveId, m_userId));
                });
}

void TeacherSession::chooseLive()
{
    pickFromLives(m_options.liveId, [this](const QVariantMap &live) {
        // An empty map means pickLive found nothing that fits.
        if (live.isEmpty())
            return fail(m_options.liveId.isEmpty()
                            ? QStringLiteral("no live of this teacher is on air or still to come")
                            : QStringLiteral("no live %1 in the teacher's list").arg(m_options.liveId));
        m_liveId = live.value(QStringLiteral("liveId")).toString();
        // A missing avRoomId reads as 0.
        m_avRoomId = live.value(QStringLiteral("avRoomId")).toInt();
        createUserSig();
    });
}

void TeacherSession::createUserSig()
{
    m_rpc->call(QStringLiteral("live.usersig.create"), {}, [this](const QVariantMap &result, const QString &error) {
        if (!error.isEmpty())
            return fail(error);
        const QString sig = result.value(QStringLiteral("userSig")).toString();
        if (sig.isEmpty())
            return fail(QStringLiteral("live.usersig.create: no userSig in the answer"));
        sdkLogin(sig);
    });
}

void TeacherSession::sdkLogin(const QString &userSig)
{
    ilive::iLive *sdk = ilive::GetILive();
    // Initialised right before login, using the app ids from AppConfig.
    const int initCode = sdk->init(AppConfig::SdkAppId, AppConfig::SdkAccountType, true);
    if (initCode != 0)
        return fail(QStringLiteral("sdk init: %1").arg(initCode));
    // The context is consumed by whichever of OnSuccess or OnError the SDK calls.
    void *ctx = m_sdk->pending(
        [this]() { joinRoom(); },
        [this](int code, const QString &desc) { fail(QStringLiteral("sdk login: %1 %2").arg(code).arg(desc)); });
    // The toUtf8 temporaries live until the end of this full expression, so both pointers stay
    // valid for the whole login call.
    sdk->login(m_userId.toUtf8().constData(), userSig.toUtf8().constData(), &SdkBridge::OnSuccess, &SdkBridge::OnError,
               ctx);
}

void TeacherSession::joinRoom()
{
    ilive::RoomOption option;
    option.roomId = uint32_t(m_avRoomId);
    option.authBits = ~uint64_t(0); // the host may create the room
    option.controlRole = "LiveMaster";
    option.roomDisconnectListener = &SdkBridge::OnDisconnect;
    option.memberStatusListener = &SdkBridge::OnMemberStatus;
    option.roleChangedListener = &SdkBridge::OnRoleChanged;
    // The room listeners get the bridge as their data, which they need to find where to post.
    option.data = m_sdk;
    void *ctx = m_sdk->pending([this]() { startLive(); },
                               [this](int code, const QString &desc) {
                                   fail(QStringLiteral("sdk joinRoom %1: %2 %3").arg(m_avRoomId).arg(code).arg(desc));
                               });
    ilive::GetILive()->joinRoom(option, &SdkBridge::OnSuccess, &SdkBridge::OnError, ctx);
}

// On air only once the teacher is in the room, so students never enter an empty one.
void TeacherSession::startLive()
{
    m_rpc->call(QStringLiteral("live.start"), {{QStringLiteral("liveId"), m_liveId}},
                [this](const QVariantMap &, const QString &error) {
                    if (!error.isEmpty())
                        return fail(error);
                    // The local time stands in as the start until readStartTime reads the server's
                    // value.
                    m_startMs = nowMs();
                    enterRoom();
                });
}

void TeacherSession::enterRoom()
{
    QVariantMap params;
    params.insert(QStringLiteral("avRoomId"), m_avRoomId);
    params.insert(QStringLiteral("liveRole"), 1);
    m_rpc->call(QStringLiteral("live.enter.room"), params, [this](const QVariantMap &, const QString &error) {
        if (!error.isEmpty())
            return fail(error);
        readStartTime();
    });
}

// A live that was already on air began earlier than our live.start; the server knows when.
void TeacherSession::readStartTime()
{
    pickFromLives(m_liveId, [this](const QVariantMap &live) {
        const qint64 startMs = live.value(QStringLiteral("startTime")).toLongLong();
        // A missing or zero startTime keeps the local time of live.start.
        if (startMs > 0)
            m_startMs = startMs;
        // Members who joined before this point were queued and are welcomed now, so their elapsed
        // time is measured from the right start.
        m_startKnown = true;
        for (const QString &member : qAsConst(m_unwelcomed))
            welcome(member);
        m_unwelcomed.clear();
        openVideo();
    });
}

namespace
{

// The entry the user asked for: empty picks the first, "default" the first real device (real
// ones follow the virtual ones), anything else the device with that id. -1 when there is none.
int pickDevice(const ilive::DeviceList &list, const QString &wish)
{
    for (std::size_t i = 0; i < list.size(); ++i) {
        const QByteArray id(list[i].id.c_str());
        // Example: with the list virtual-a, cam1, an empty wish picks 0, "default" picks 1, "cam1"
        // picks 1 and "x" gives -1.
        if (wish.isEmpty() || (wish == QLatin1String("default") ? !id.startsWith("virtual-") : id == wish.toUtf8()))
            return int(i);
    }
    return -1;
}

} // namespace

void TeacherSession::openVideo()
{
    // Sound is opened even when video is off.
    openSound();
    if (!m_options.video)
        return announceReady();
    ilive::iLive *sdk = ilive::GetILive();
    ilive::DeviceList cameras;
    // A failing list call counts as having no camera.
    const int camera = sdk->getCameraList(cameras) == 0 ? pickDevice(cameras, m_options.camera) : -1;
    if (camera < 0) {
        // trimmed drops the trailing space when no camera was named.
        m_out->line(QStringLiteral("error no camera %1").arg(m_options.camera).trimmed());
    } else {
        // Counts the device answers still owed; onDeviceOperation counts down and announces ready
        // at zero.
        ++m_videoPending;
        sdk->openCamera(cameras[std::size_t(camera)].id.c_str());
    }
    ++m_videoPending;
    sdk->openScreenShare();
    // If a device never answers, ready still comes once the timeout expires; m_ready keeps it from
    // being announced twice.
    QTimer::singleShot(VideoAnswerTimeoutMs, this, [this]() {
        if (m_ready)
            return;
        m_out->line(QStringLiteral("error video: no answer from the devices"));
        announceReady();
    });
}

// The SDK rejoins as a listener; the host takes its role and its screen back. The camera stayed
// open and is published again with the role.
void TeacherSession::resumeAfterReconnect()
{
    void *ctx = m_sdk->pending(
        [this]() {
            m_out->line(QStringLiteral("resumed"));
            if (m_options.video)
                ilive::GetILive()->openScreenShare();
        },
        [this](int code, const QString &desc) { fail(QStringLiteral("sdk changeRole: %1 %2").arg(code).arg(desc)); });
    // A failure to take the role back ends the run through fail.
    ilive::GetILive()->changeRole("LiveMaster", &SdkBridge::OnSuccess, &SdkBridge::OnError, ctx);
}

// The chosen microphone (by default the first, a 440 Hz tone) and the first speaker, at full volume.
void TeacherSession::openSound()
{
    ilive::iLive *sdk = ilive::GetILive();
    ilive::DeviceList mics, speakers;
    const int mic = sdk->getMicList(mics) == 0 ? pickDevice(mics, m_options.mic) : -1;
    if (mic >= 0)
        sdk->openMic(mics[std::size_t(mic)].id.c_str());
    else
        m_out->line(QStringLiteral("error no microphone %1").arg(m_options.mic).trimmed());
    if (sdk->getPlayerList(speakers) == 0 && !speakers.empty()) {
        sdk->openPlayer(speakers[0].id.c_str());
        // 99 is the level used here as full volume, for both player and microphone.
        sdk->setPlayerVolume(99);
    }
    sdk->setMicVolume(99);
    m_hearing = new QTimer(this);
    connect(m_hearing, &QTimer::timeout, this, &TeacherSession::reportHearing);
    // Hearing is reported every second from here on.
    m_hearing->start(1000);
}

// Once a second, what each member sounds like; a member gone quiet is reported once.
void TeacherSession::reportHearing()
{
    for (const QString &id : qAsConst(m_members)) {
        const ilive::HeardSound sound = ilive::heardSound(id.toUtf8().constData());
        const bool audible = sound.frequencyHz > 0;
        // A member is reported once when it goes quiet, then skipped. Example: 440, 440, then 0 Hz
        // print three lines, and further silence prints none.
        if (!audible && !m_heard.contains(id))
            continue;
        m_out->line(QStringLiteral("heard %1 %2 Hz %3 dBFS")
                        .arg(id)
                        .arg(qRound(sound.frequencyHz))
                        .arg(qRound(sound.levelDbfs)));
        if (audible)
            m_heard.insert(id);
        else
            m_heard.remove(id);
    }
}

void TeacherSession::onDeviceOperation(int oper, int code)
{
    m_out->line(QStringLiteral("device %1 %2").arg(oper).arg(code));
    const bool opening = oper == ilive::OPERATION_OPEN_CAMERA || oper == ilive::OPERATION_OPEN_SCREEN_SHARE;
    // Only camera and screen-share opens count, whatever their code, and the guard keeps the
    // counter from dropping below zero; with two pending, the second answer announces ready.
    if (opening && m_videoPending > 0 && --m_videoPending == 0)
        announceReady();
}

void TeacherSession::announceReady()
{
    // Both the device answers and the timeout lead here, so only the first call counts.
    if (m_ready)
        return;
    m_ready = true;
    m_out->line(QStringLiteral("ready live=%1 room=%2").arg(m_liveId).arg(m_avRoomId));
    emit ready();
}

// ---- what arrives ------------------------------------------------------------------------

void TeacherSession::onMessage(const QString &sender, const QList<ReceivedElem> &elems)
{
    for (const ReceivedElem &elem : elems) {
        if (elem.type == ilive::TEXT) {
            m_out->line(QStringLiteral("text from=%1 %2").arg(sender, sim::escapedText(elem.text)));
            continue;
        }
        sim::ReceivedCmd cmd;
        // Custom data that parses as a command is printed and acted on; any other custom data is
        // printed raw.
        if (elem.type == ilive::CUSTOM && sim::parseCmdJson(elem.data, &cmd)) {
            m_out->line(
                QStringLiteral("cmd %1 from=%2 param=%3").arg(cmd.code).arg(sender, sim::jsonQuoted(cmd.param)));
            onCommand(sender, cmd.code, cmd.param);
        } else if (elem.type == ilive::CUSTOM) {
            m_out->line(QStringLiteral("custom from=%1 ext=%2 data=%3")
                            .arg(sender, sim::escapedText(elem.ext), sim::jsonQuoted(QString::fromUtf8(elem.data))));
        } else {
            m_out->line(QStringLiteral("elem %1 from=%2").arg(elem.type).arg(sender));
        }
    }
}

void TeacherSession::onCommand(const QString &sender, int code, const QString &param)
{
    if (code != CUSTOMCMD_Member_Join && code != CUSTOMCMD_Member_Quit)
        return;
    sim::Member member;
    // When the parameter names no one, the sender id serves as the nickname.
    const QString nickname = sim::parseUserParam(param, &member) ? member.nickname : sender;
    const bool join = code == CUSTOMCMD_Member_Join;
    // The relay stamps the true sender; the parameter is only what the member says of itself.
    m_out->line(
        QStringLiteral("%1 %2 %3").arg(join ? "member-join" : "member-quit", sender, sim::escapedText(nickname)));
    // The teacher's own echo and quits get no welcome.
    if (!join || sender == m_userId)
        return;
    // The start time is not final until readStartTime, so members who join earlier wait in
    // m_unwelcomed.
    if (m_startKnown)
        welcome(sender);
    else
        m_unwelcomed.append(sender);
}

void TeacherSession::welcome(const QString &userId)
{
    // The elapsed whole seconds are sent as decimal text.
    sendCmd(userId, CUSTOMCMD_Live_Begin_Time, QString::number(sim::secondsSince(m_startMs, nowMs())));
}

// ---- what the teacher sends --------------------------------------------------------------

void TeacherSession::invite(const QString &userId)
{
    // The invite carries the teacher's own user parameter, built from UserInfo.
    sendCmd(userId, CUSTOMCMD_Mic_Invite, CmdMsgHelper::userParam(UserInfo()));
}

void TeacherSession::takeOff(const QString &userId)
{
    sendCmd(userId, CUSTOMCMD_Mic_Off, QString());
}

void TeacherSession::sendGroupCmd(int cmd)
{
    sendCmd(QString(), cmd, QString());
}

void TeacherSession::say(const QString &text)
{
    ilive::Message msg;
    msg.elems.push_back(new ilive::MessageTextElem(ToSdkString(text)));
    send(QString(), msg, QStringLiteral("text to=group %1").arg(sim::escapedText(text)));
}

void TeacherSession::sendCmd(const QString &to, int cmd, const QString &param, std::function<void()> then)
{
    const QByteArray json = CmdMsgHelper::cmdJson(cmd, param);
    ilive::Message msg;
    msg.elems.push_back(
        new ilive::MessageCustomElem(ilive::String(json.constData(), std::size_t(json.size())), "LiveNotification"));
    // Used only in the printed line, where an empty target means the group.
    const QString target = to.isEmpty() ? QStringLiteral("group") : to;
    send(to, msg, QStringLiteral("%1 to=%2 param=%3").arg(cmd).arg(target, sim::jsonQuoted(param)), std::move(then));
}

// Prints "sent <what>" once delivered, "error send <what>: <code> <desc>" if not; then runs `then`.
void TeacherSession::send(const QString &to, const ilive::Message &msg, const QString &what, std::function<void()> then)
{
    // Both outcomes run then, so a chain such as quit goes on even when a send fails.
    void *ctx = m_sdk->pending(
        [this, what, then]() {
            m_out->line(QStringLiteral("sent ") + what);
            if (then)
                then();
        },
        [this, what, then](int code, const QString &desc) {
            m_out->line(QStringLiteral("error send %1: %2 %3").arg(what).arg(code).arg(sim::escapedText(desc)));
            if (then)
                then();
        });
    ilive::iLive *sdk = ilive::GetILive();
    // An empty recipient sends to the group.
    if (to.isEmpty())
        sdk->sendGroupMessage(msg, &SdkBridge::OnSuccess, &SdkBridge::OnError, ctx);
    else
        sdk->sendC2CMessage(to.toUtf8().constData(), msg, &SdkBridge::OnSuccess, &SdkBridge::OnError, ctx);
}

void TeacherSession::endLive(std::function<void()> done)
{
    m_rpc->call(QStringLiteral("live.end"), {{QStringLiteral("liveId"), m_liveId}},
                [this, done](const QVariantMap &, const QString &error) {
                    if (error.isEmpty()) {
                        m_out->line(QStringLiteral("live-ended %1").arg(m_liveId));
                        // Live_Over is only started here; done runs without waiting for its
                        // delivery.
                        sendGroupCmd(CUSTOMCMD_Live_Over);
                    } else {
                        m_out->line(QStringLiteral("error %1").arg(sim::escapedText(error)));
                    }
                    // done runs in both cases, so the command runner always resumes.
                    done();
                });
}

// Leaves like a member does: the server's member list, the member-quit command, the room.
void TeacherSession::quit()
{
    // A second quit while one is already underway does nothing.
    if (m_leaving)
        return;
    m_leaving = true;
    // Finishes with 0 after LeaveTimeoutMs even if a leaving step never answers.
    QTimer::singleShot(LeaveTimeoutMs, this, [this]() { finish(0); });
    QVariantMap params;
    params.insert(QStringLiteral("avRoomId"), m_avRoomId);
    params.insert(QStringLiteral("liveRole"), 0);
    m_rpc->call(QStringLiteral("live.quit.room"), params, [this](const QVariantMap &, const QString &error) {
        // A server error is printed but does not stop the remaining leave steps.
        if (!error.isEmpty())
            m_out->line(QStringLiteral("error %1").arg(sim::escapedText(error)));
        sendCmd(QString(), CUSTOMCMD_Member_Quit, CmdMsgHelper::userParam(UserInfo()), [this]() {
            // Either outcome of quitRoom ends the run with 0.
            void *ctx = m_sdk->pending([this]() { finish(0); }, [this](int, const QString &) { finish(0); });
            ilive::GetILive()->quitRoom(&SdkBridge::OnSuccess, &SdkBridge::OnError, ctx);
        });
    });
}

void TeacherSession::finish(int exitCode)
{
    // The first exit code wins and finished is emitted only once.
    if (m_finished)
        return;
    m_finished = true;
    if (exitCode == 0)
        m_out->line(QStringLiteral("bye"));
    emit finished(exitCode);
}
