/*
 * Implements the live SDK as one process-wide engine that talks JSON to the live relay over a
 * WebSocket and drives local capture, drawn test pictures and a media session. Public calls may
 * come from any thread: they check armed test failures and local preconditions, then queue their
 * work on a dedicated SDK thread that alone owns the socket, the pending-request table, the timers
 * and the media objects. State read by several threads (sign-in, room, role, devices, callbacks,
 * listeners) sits under m_mutex, and callbacks are always copied out under it and invoked after it
 * is released. Each relay request gets an id and waits in m_pending until onRelayText matches a
 * reply or housekeeping times it out. After any change of room, role or device, syncGenerators
 * recomputes what is captured, drawn, published and told to the relay. A lost link in a room goes
 * through loseLink and the Reconnector, which keeps calling attemptRejoin until it succeeds or
 * giveUpRejoin ends the room.
 */
#include "Engine.h"

#include "LiveProtocol.h"
#include "Reconnector.h"
#include "SdkThreadData.h"
#include "TestPattern.h"
#include "VideoConvert.h"
#include "ilive_sound.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <future>
#include <utility>

namespace ilive
{

using testing::E_DeviceKind;
using testing::E_Operation;

namespace
{

// housekeeping runs once a second, so a request actually fails between 10 and about 11 seconds
// after it was sent.
constexpr qint64 kRequestTimeoutMs = 10000;
// Used only when ILIVE_SERVER_URL is unset or empty.
const char kDefaultRelayUrl[] = "ws://127.0.0.1:8361/";
// The listening role, used both while the link is down and for the rejoin request, so nothing is
// published until the client changes role again.
const QString kGuest = QStringLiteral("Guest");

// How long a lost link is tried again before the room counts as lost.
int reconnectWindowMs()
{
    bool ok = false;
    // For example ILIVE_RECONNECT_SECONDS=30 gives 30000 ms; an unset, non-numeric, zero or
    // negative value falls back to the Reconnector's default.
    const int seconds = qEnvironmentVariableIntValue("ILIVE_RECONNECT_SECONDS", &ok);
    return ok && seconds > 0 ? seconds * 1000 : Reconnector::kDefaultWindowMs;
}

// Failures a later try cannot mend: the signature expired, the live ended or shut us out.
bool rejoinHopeless(int code)
{
    // These codes end reconnecting at once through giveUpRejoin; any other failure is retried.
    // signInAgain also uses this list to decide whether a later join may sign in again by itself.
    return code == ERR_BAD_SIGNATURE || code == ERR_NO_SUCH_ROOM || code == ERR_ROOM_FORBIDDEN ||
           code == ERR_LIVE_NOT_ON_AIR || code == ERR_FORCED_OFFLINE;
}

qint64 nowMs()
{
    // Wall-clock milliseconds, used for request age, heartbeat round trips and relay silence.
    return QDateTime::currentMSecsSinceEpoch();
}

QByteArray bytesOf(const String &s)
{
    // The explicit length keeps embedded zero bytes, which matters because element payloads are
    // arbitrary bytes.
    return QByteArray(s.c_str(), int(s.size()));
}

String stringOf(const QByteArray &b)
{
    return String(b.constData(), std::size_t(b.size()));
}

// Element payloads are bytes; base64 carries them through JSON unchanged.
int payloadBytes(const Message &msg)
{
    // Counts raw bytes, not their base64 form. The sum is kept in qint64 and clamped to INT_MAX so
    // huge messages still compare above the limit. Example: a 600 KiB text plus a custom element
    // of 300 KiB data and 200 KiB ext gives 1100 KiB, above the 1024 KiB limit, so the send is
    // refused.
    qint64 total = 0;
    for (std::size_t i = 0; i < msg.elems.size(); ++i) {
        const MessageElem *elem = msg.elems[i];
        // Elements of any other type count for nothing here and are also left out by encodeElems.
        if (elem->type() == TEXT)
            total += qint64(static_cast<const MessageTextElem *>(elem)->content.size());
        else if (elem->type() == CUSTOM)
            total += qint64(static_cast<const MessageCustomElem *>(elem)->data.size() +
                            static_cast<const MessageCustomElem *>(elem)->ext.size());
    }
    return int(qMin<qint64>(total, INT_MAX));
}

QJsonArray encodeElems(const Message &msg)
{
    QJsonArray elems;
    for (std::size_t i = 0; i < msg.elems.size(); ++i) {
        const MessageElem *elem = msg.elems[i];
        if (elem->type() == TEXT) {
            const auto *text = static_cast<const MessageTextElem *>(elem);
            // The wire numbers 0 and 1 are read back in decodeElems by comparison with TEXT and
            // CUSTOM.
            elems.append(QJsonObject{{"type", 0}, {"text", QString::fromLatin1(bytesOf(text->content).toBase64())}});
        } else if (elem->type() == CUSTOM) {
            const auto *custom = static_cast<const MessageCustomElem *>(elem);
            elems.append(QJsonObject{{"type", 1},
                                     {"data", QString::fromLatin1(bytesOf(custom->data).toBase64())},
                                     {"ext", QString::fromLatin1(bytesOf(custom->ext).toBase64())}});
        }
    }
    return elems;
}

QByteArray unbase64(const QJsonValue &v)
{
    // A missing or non-string field becomes an empty string and so empty bytes.
    return QByteArray::fromBase64(v.toString().toLatin1());
}

void decodeElems(const QJsonArray &elems, Message *msg)
{
    for (const QJsonValue &v : elems) {
        const QJsonObject o = v.toObject();
        // A missing or non-numeric type reads as -1 and, like any unknown type, the element is
        // skipped without error.
        const int type = o.value(QLatin1String("type")).toInt(-1);
        if (type == TEXT)
            msg->elems.push_back(new MessageTextElem(stringOf(unbase64(o.value(QLatin1String("text"))))));
        else if (type == CUSTOM)
            msg->elems.push_back(new MessageCustomElem(stringOf(unbase64(o.value(QLatin1String("data")))),
                                                       stringOf(unbase64(o.value(QLatin1String("ext"))))));
    }
}

uint32_t clampVolume(uint32_t v)
{
    // Volumes run 0 to 99; for example 150 is stored as 99.
    return v > 99 ? 99 : v;
}

} // namespace

QString describeError(int code)
{
    // Fallback texts for Outcome::report when the relay sent no description of its own.
    switch (code) {
    case NO_ERR:
        return QString();
    case ERR_ROLE_BUSY:
        return QStringLiteral("a role change is already under way");
    case ERR_NOT_IN_ROOM:
        return QStringLiteral("not in a room");
    case ERR_ROLE_FORBIDDEN:
        return QStringLiteral("the current role may not do this");
    case ERR_SCREEN_TAKEN:
        return QStringLiteral("another member already shares a screen");
    case ERR_DEVICE_NOT_FOUND:
        return QStringLiteral("no such device");
    case ERR_NOT_INITIALIZED:
        return QStringLiteral("the SDK is not initialised");
    case ERR_NOT_LOGGED_IN:
        return QStringLiteral("not signed in");
    case ERR_BAD_SIGNATURE:
        return QStringLiteral("the user signature was refused");
    case ERR_NETWORK:
        return QStringLiteral("the live relay cannot be reached");
    case ERR_TIMEOUT:
        return QStringLiteral("the live relay did not answer in time");
    case ERR_INVALID_PARAM:
        return QStringLiteral("invalid parameter");
    case ERR_USER_OFFLINE:
        return QStringLiteral("the addressee is not signed in");
    case ERR_CANCELED:
        return QStringLiteral("superseded by a newer request");
    case ERR_FORCED_OFFLINE:
        return QStringLiteral("signed in elsewhere");
    default:
        // Unlisted codes are shown by number, for example "error 42".
        return QStringLiteral("error %1").arg(code);
    }
}

void Outcome::report(int code, const QString &desc) const
{
    // At most one of the two callbacks runs; a missing callback for the outcome reached is simply
    // skipped.
    if (code == NO_ERR) {
        if (suc)
            suc(data);
    } else if (err) {
        // A description from the relay wins over the built-in text. The pointer handed to err is
        // valid only for the duration of that call.
        const QByteArray text = (desc.isEmpty() ? describeError(code) : desc).toUtf8();
        err(code, text.constData(), data);
    }
}

// ---- life cycle -----------------------------------------------------------------------

Engine *Engine::instance()
{
    // Never deleted: callbacks may still be running on the SDK thread while the process ends.
    static Engine *engine = [] {
        // The lambda runs once, so shutdown is registered with atexit exactly once and runs at
        // normal process exit.
        auto *e = new Engine;
        std::atexit(&Engine::shutdown);
        return e;
    }();
    return engine;
}

// The SDK thread runs its own loop: QThread::exec() refuses to run without a QCoreApplication,
// and the host may have none (or may destroy it before the process ends).
class SdkThread : public QThread
{
public:
    void stop()
    {
        // Setting the flag alone is not enough: the loop may be blocked waiting for events, so the
        // dispatcher is woken to re-check it.
        m_stop = true;
        if (QAbstractEventDispatcher *dispatcher = eventDispatcher())
            dispatcher->wakeUp();
    }

    // Set when the loop has ended; a standard future, so race checkers see the hand-over.
    std::future<void> ended() { return m_ended.get_future(); }

protected:
    void run() override
    {
        runWithoutCoreApplication(this);
        QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
        // The flag is checked after each batch of events; without a dispatcher the loop ends at
        // once.
        while (dispatcher && !m_stop)
            dispatcher->processEvents(QEventLoop::WaitForMoreEvents);
        // Lets shutdown's bounded wait see that the loop has finished.
        m_ended.set_value();
    }

private:
    std::atomic<bool> m_stop{false};
    std::promise<void> m_ended;
};

Engine::Engine()
    : m_thread(new SdkThread), m_monitor(new DeviceMonitor([this] {
          applyDeviceLists(true);
          runOnSdkThread([this] { syncGenerators(); });
      }))
{
    m_thread->setObjectName(QStringLiteral("ilive-sdk"));
    // Taken before the thread starts; a promise hands out its future only once.
    m_ended = static_cast<SdkThread *>(m_thread)->ended();
    // Device lists exist before the SDK thread runs, so list calls work immediately after
    // construction.
    loadDevicesFromEnvironment();
    // From here queued invocations on this object, including runTasks, run on the SDK thread.
    moveToThread(m_thread);
    m_thread->start();
    // Timers and the reconnector are created inside a queued task so they belong to the SDK
    // thread, where they are started and stopped; they are children of the engine.
    runOnSdkThread([this] {
        m_housekeeping = new QTimer(this);
        connect(m_housekeeping, &QTimer::timeout, this, &Engine::housekeeping);
        // Drives request timeouts and relay-silence detection once a second.
        m_housekeeping->start(1000);
        m_heartbeat = new QTimer(this);
        connect(m_heartbeat, &QTimer::timeout, this, &Engine::sendHeartbeat);
        m_cameraTimer = new QTimer(this);
        // Precise timers keep the drawn test pictures at a steady rate.
        m_cameraTimer->setTimerType(Qt::PreciseTimer);
        connect(m_cameraTimer, &QTimer::timeout, this, [this] { produceFrame(VIDEO_SRC_CAMERA); });
        m_screenTimer = new QTimer(this);
        m_screenTimer->setTimerType(Qt::PreciseTimer);
        connect(m_screenTimer, &QTimer::timeout, this, [this] { produceFrame(VIDEO_SRC_SCREEN); });
        m_monitor->start();
        // The first callback runs each reconnect attempt; the second ends the room with
        // ERR_NETWORK when the Reconnector gives up.
        m_reconnect =
            new Reconnector([this] { attemptRejoin(); },
                            [this] {
                                giveUpRejoin(ERR_NETWORK, QStringLiteral("connection to the live relay lost and not "
                                                                         "restored in time"));
                            },
                            this);
    });
}

void Engine::shutdown()
{
    Engine *e = instance();
    e->runOnSdkThread([e] {
        // Media first, then both captures stopped by asking for no camera path and no screen.
        e->stopMedia(); // no capture or GStreamer thread outlives the process's end
        e->syncCaptures(QByteArray(), false);
        // A socket closed by its deletion is no lost link: nothing may start reconnecting now.
        if (e->m_socket)
            QObject::disconnect(e->m_socket, nullptr, e, nullptr);
        // Deleted directly rather than later, because the loop stops right after this task.
        delete e->m_socket;
        e->m_socket = nullptr;
        delete e->m_reconnect;
        e->m_reconnect = nullptr;
        // Deleting the timers ensures none fires between this task and the end of the loop.
        qDeleteAll(e->findChildren<QTimer *>());
        // The loop leaves after this task returns.
        static_cast<SdkThread *>(e->m_thread)->stop();
    });
    // A callback that blocks the SDK thread must not hang the exit for ever.
    if (e->m_ended.wait_for(std::chrono::seconds(3)) == std::future_status::ready)
        e->m_thread->wait();
}

// Callable from any thread; tasks run in the order queued.
void Engine::runOnSdkThread(std::function<void()> fn)
{
    // Our own queue under a standard mutex: the hand-over is visible to race checkers, which
    // cannot see the locking inside Qt's event queue.
    bool wake;
    {
        std::lock_guard<std::mutex> lock(m_tasksMutex);
        // Only the push into an empty queue posts runTasks: one posted call drains everything
        // queued before it swaps, and the swap empties the queue so the next push posts again.
        wake = m_tasks.empty();
        m_tasks.push_back(std::move(fn));
    }
    if (wake)
        QMetaObject::invokeMethod(this, "runTasks", Qt::QueuedConnection);
}

void Engine::runTasks()
{
    // Tasks run outside the lock so a task may queue more work; such work lands in the fresh queue
    // and runs in the next runTasks.
    std::deque<std::function<void()>> tasks;
    {
        std::lock_guard<std::mutex> lock(m_tasksMutex);
        tasks.swap(m_tasks);
    }
    for (std::function<void()> &task : tasks)
        task();
}

// Never inside the caller's call: the caller may hold locks its callback takes.
void Engine::runCallback(std::function<void()> fn)
{
    // Uses the same queue as all SDK-thread work, so results keep their order relative to other
    // tasks.
    runOnSdkThread(std::move(fn));
}

int Engine::takeArmedFailure(E_Operation op)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The armed entry is removed, so an armed failure hits only the next call of that operation.
    return m_armed.take(op);
}

// Order of checks: an armed test failure, then initialisation, then the relay work on the SDK
// thread. Every result reaches the caller asynchronously through done.
void Engine::start(E_Operation op, const Outcome &done, std::function<void(const Outcome &)> viaRelay)
{
    const int armed = takeArmedFailure(op);
    bool initialized;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        initialized = m_initialized;
    }
    if (armed != NO_ERR)
        return runCallback([done, armed] { done.report(armed, QString()); });
    if (!initialized)
        return runCallback([done] { done.report(ERR_NOT_INITIALIZED, QString()); });
    runOnSdkThread([done, viaRelay] { viaRelay(done); });
}

// The parameters are ignored and the call always succeeds. Reloading devices from the environment
// also discards lists set by setDeviceList.
int Engine::init(int, int, bool)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_initialized = true;
    }
    loadDevicesFromEnvironment();
    return NO_ERR;
}

void Engine::setForceOfflineCallback(ForceOfflineCallback cb)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_callbacks.forceOffline = cb;
}

void Engine::setMessageCallback(MessageCallback cb, void *data)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_callbacks.message = cb;
    m_callbacks.messageData = data;
}

void Engine::setLocalVideoCallback(VideoFrameCallback cb, void *data)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_callbacks.local = cb;
    m_callbacks.localData = data;
}

void Engine::setRemoteVideoCallback(VideoFrameCallback cb, void *data)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_callbacks.remote = cb;
    m_callbacks.remoteData = data;
}

void Engine::setDeviceOperationCallback(DeviceOperationCallback cb, void *data)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_callbacks.device = cb;
    m_callbacks.deviceData = data;
}

void Engine::setVideoColorFormat(E_ColorFormat format)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Any format other than I420 is stored as RGB32.
    m_colorFormat = format == COLOR_FORMAT_I420 ? COLOR_FORMAT_I420 : COLOR_FORMAT_RGB32;
}

// ---- sign-in, rooms, roles, messages --------------------------------------------------

void Engine::login(const char *userId, const char *userSig, SuccessCallback suc, ErrorCallback err, void *data)
{
    // A null user id counts as empty and is refused; a null signature is sent as an empty one.
    const QByteArray id(userId ? userId : "");
    const QByteArray sig(userSig ? userSig : "");
    const Outcome done{suc, err, data};
    if (id.isEmpty())
        return runCallback([done] { done.report(ERR_INVALID_PARAM, QStringLiteral("empty user id")); });
    start(testing::OP_LOGIN, done, [this, id, sig](const Outcome &done) { connectToRelay(id, sig, done); });
}

void Engine::logout(SuccessCallback suc, ErrorCallback err, void *data)
{
    // Shared by both paths below so local sign-in and room state are cleared however the logout
    // ends.
    auto clear = [this] {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_loggedIn = m_inRoom = false;
        m_role.clear();
    };
    start(testing::OP_LOGOUT, Outcome{suc, err, data}, [this, clear](const Outcome &done) {
        // After an explicit logout a later joinRoom must not sign in again by itself.
        m_signInLost = false;
        // While reconnecting there is no signed-in socket to send logout on, so the session is
        // ended locally at once.
        if (m_reconnect->active()) {
            clear();
            dropConnection(ERR_CANCELED, QStringLiteral("signed out"));
            return done.report(NO_ERR, QString());
        }
        if (!m_socket)
            return done.report(ERR_NOT_LOGGED_IN, QString());
        // The reply code is ignored: relay error, timeout or ERR_NOT_LOGGED_IN (for example a
        // login still pending) all end in a local logout reported as success.
        request({{"op", "logout"}}, [this, clear, done](int, const QString &) {
            clear();
            dropConnection(ERR_CANCELED, QStringLiteral("signed out"));
            done.report(NO_ERR, QString());
        });
    });
}

void Engine::joinRoom(const RoomOption &option, SuccessCallback suc, ErrorCallback err, void *data)
{
    // Listeners are stored before the join is confirmed, so they are in place even if the join
    // fails.
    const Listeners listeners{option.roomDisconnectListener, option.memberStatusListener, option.roleChangedListener,
                              option.qualityListener, option.data};
    QString role = QString::fromUtf8(option.controlRole.c_str());
    if (role.isEmpty())
        role = QStringLiteral("Guest");
    const quint32 room = option.roomId;
    // A period of 0 means one second.
    const int heartbeatMs = option.heartbeatMs ? int(option.heartbeatMs) : 1000;
    const Outcome done{suc, err, data};
    // Room 0 is refused, as is any role the protocol does not know.
    if (!room || !liveproto::isKnownRole(role))
        return runCallback([done] { done.report(ERR_INVALID_PARAM, QStringLiteral("bad room number or role")); });
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_listeners = listeners;
    }
    auto enter = [this, role] {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_inRoom = true;
        m_role = role;
    };
    start(testing::OP_JOIN_ROOM, done, [this, enter, room, role, heartbeatMs](const Outcome &done) {
        // Built once so it can run at once or after an automatic new sign-in.
        auto join = [this, enter, done, room, role, heartbeatMs] {
            request({{"op", "join"}, {"room", double(room)}, {"role", role}},
                    [this, enter, done, room, heartbeatMs](int code, const QString &desc) {
                        if (code == NO_ERR) {
                            // Room state is set before startMedia and syncGenerators, which both
                            // read it. startMedia reads m_reply, which onRelayText set to this
                            // join reply just before calling the handler.
                            enter();
                            m_room = room;
                            m_roomHeartbeatMs = heartbeatMs;
                            m_heartbeatMs = heartbeatMs;
                            m_heartbeat->start(m_heartbeatMs);
                            startMedia(m_reply);
                            syncGenerators();
                        }
                        done.report(code, desc);
                    });
        };
        // Signs in again only when there is no socket and an earlier signed-in session was lost;
        // with no socket and no lost sign-in, request answers ERR_NOT_LOGGED_IN.
        if (m_socket || !m_signInLost)
            return join();
        signInAgain([join, done](int code, const QString &desc) {
            if (code != NO_ERR)
                return done.report(code, desc);
            join();
        });
    });
}

void Engine::quitRoom(SuccessCallback suc, ErrorCallback err, void *data)
{
    // Leaving takes effect at once: no room event reaches the listeners after this call.
    bool wasInRoom;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        wasInRoom = m_inRoom;
        m_inRoom = false;
        m_role.clear();
    }
    start(testing::OP_QUIT_ROOM, Outcome{suc, err, data}, [this, wasInRoom](const Outcome &done) {
        // Media and capture stop before the relay is told, whatever it answers.
        stopMedia();
        syncGenerators();
        // Reconnecting goes on to sign in again, without the room.
        if (m_reconnect->active())
            return done.report(NO_ERR, QString());
        // In a room but without a socket, leaving is purely local and succeeds; not in a room
        // gives ERR_NOT_IN_ROOM.
        if (!wasInRoom || !m_socket)
            return done.report(wasInRoom ? NO_ERR : ERR_NOT_IN_ROOM, QString());
        request({{"op", "quit"}}, [done](int code, const QString &desc) {
            // The relay may already have dropped us from the room; either way we are out.
            done.report(code == ERR_NOT_IN_ROOM ? NO_ERR : code, desc);
        });
    });
}

void Engine::changeRole(const char *role, SuccessCallback suc, ErrorCallback err, void *data)
{
    // A null role counts as empty and is refused as unknown.
    const QString wanted = QString::fromUtf8(role ? role : "");
    const Outcome done{suc, err, data};
    if (!liveproto::isKnownRole(wanted))
        return runCallback([done] { done.report(ERR_INVALID_PARAM, QStringLiteral("unknown role")); });
    // Runs after the relay's reply and re-checks the room, since a quit may have happened
    // meanwhile. Moving to a listening role also closes screen sharing.
    auto apply = [this, wanted] {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_inRoom)
            return int(ERR_NOT_IN_ROOM);
        m_role = wanted;
        if (!liveproto::isSpeakingRole(wanted))
            m_screenOpen = false;
        return int(NO_ERR);
    };
    start(testing::OP_CHANGE_ROLE, done, [this, wanted, apply](const Outcome &done) {
        // Only one role change at a time; a second one is refused without reaching the relay.
        if (m_roleChangeInFlight)
            return done.report(ERR_ROLE_BUSY, QString());
        m_roleChangeInFlight = true;
        m_pendingRole = wanted;
        // syncGenerators sees the pending role: a move to listening stops publishing now, while a
        // move to speaking waits for the reply.
        syncGenerators(); // a listener's role stops capture before the relay answers
        request({{"op", "role"}, {"role", wanted}}, [this, apply, done](int code, const QString &desc) {
            // Cleared on any answer, including a timeout or a failure from a closed socket.
            m_roleChangeInFlight = false;
            if (code == NO_ERR)
                code = apply();
            syncGenerators();
            done.report(code, desc);
        });
    });
}

void Engine::sendGroupMessage(const Message &msg, SuccessCallback suc, ErrorCallback err, void *data)
{
    // A null receiver is what marks a message as group-wide.
    sendC2CMessage(nullptr, msg, suc, err, data);
}

void Engine::sendC2CMessage(const char *dstUser, const Message &msg, SuccessCallback suc, ErrorCallback err, void *data)
{
    const Outcome done{suc, err, data};
    // The relay would drop a connection that sends an oversized message; refuse it here instead.
    if (payloadBytes(msg) > liveproto::kMaxInstantMessageBytes)
        return runCallback([done] { done.report(ERR_INVALID_PARAM, QStringLiteral("message too large")); });
    // The caller releases msg when this returns, so everything is copied here.
    const QString to = QString::fromUtf8(dstUser ? dstUser : "");
    const QJsonArray elems = encodeElems(msg);
    const bool group = dstUser == nullptr;
    // An empty receiver string is refused, unlike a null one, which means the group.
    if (!group && to.isEmpty())
        return runCallback([done] { done.report(ERR_INVALID_PARAM, QStringLiteral("empty receiver")); });
    start(testing::OP_SEND_MESSAGE, done, [this, to, elems, group](const Outcome &done) {
        QJsonObject body{{"op", "msg"}, {"elems", elems}};
        if (!group)
            body.insert(QStringLiteral("to"), to);
        request(body, [done](int code, const QString &desc) { done.report(code, desc); });
    });
}

// ---- devices ------------------------------------------------------------------------------

Engine::DeviceSet &Engine::devices(E_DeviceKind kind)
{
    // Any kind other than camera or microphone selects the speakers.
    return kind == testing::DEVICE_CAMERA ? m_cameras : kind == testing::DEVICE_MIC ? m_mics : m_players;
}

void Engine::loadDevicesFromEnvironment()
{
    struct Kind {
        E_DeviceKind kind;
        const char *env;
        const char *idPrefix;
        const char *name;
    };
    static const Kind kinds[] = {
        {testing::DEVICE_CAMERA, "ILIVE_CAMERAS", "virtual-camera-", "虚拟摄像头 "},
        {testing::DEVICE_MIC, "ILIVE_MICS", "virtual-mic-", "虚拟麦克风 "},
        {testing::DEVICE_PLAYER, "ILIVE_SPEAKERS", "virtual-speaker-", "虚拟扬声器 "},
    };
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const Kind &k : kinds) {
            bool ok = false;
            // An unset, invalid or negative count means one device; 0 means none, and at most 16
            // are made. For example ILIVE_CAMERAS=3 gives ids virtual-camera-1 to
            // virtual-camera-3.
            int count = qEnvironmentVariableIntValue(k.env, &ok);
            if (!ok || count < 0)
                count = 1;
            QVector<DeviceEntry> &entries = m_virtualDevices[k.kind];
            entries.clear();
            for (int i = 1; i <= qMin(count, 16); ++i) {
                const QByteArray n = QByteArray::number(i);
                // Virtual devices start at volume 50 and are marked not real.
                entries.append({k.idPrefix + n, k.name + n, 50, false});
            }
            // Undoes setDeviceList, so real devices are merged in again.
            devices(k.kind).fixed = false;
        }
    }
    // Called after the lock is released because applyDeviceLists takes the same non-recursive
    // mutex.
    applyDeviceLists(false);
}

void Engine::applyDeviceLists(bool keepVolumes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Read under our lock, so that of two threads applying changes the later one wins. The
    // monitor never calls us while holding its own lock.
    const QVector<RealDevice> real = m_monitor->devices();
    for (E_DeviceKind kind : {testing::DEVICE_CAMERA, testing::DEVICE_MIC, testing::DEVICE_PLAYER}) {
        DeviceSet &set = devices(kind);
        // A list set for testing ignores both the environment and device changes.
        if (set.fixed)
            continue;
        // Virtual devices come first, then real ones of the same kind, each starting at volume 50
        // unless an entry with the same id keeps its volume.
        QVector<DeviceEntry> entries = m_virtualDevices[kind];
        for (const RealDevice &d : real)
            if (d.kind == kind)
                entries.append({d.id, d.name, 50, true});
        replaceEntries(set, entries, keepVolumes);
    }
}

// The open and the selected device stay so by id; an open device that is gone is closed.
void Engine::replaceEntries(DeviceSet &set, const QVector<DeviceEntry> &entries, bool keepVolumes)
{
    // open is -1 when closed; a null id then means nothing to keep open.
    const QByteArray openId = set.open >= 0 ? set.entries[set.open].id : QByteArray();
    const QByteArray selectedId = set.selected < set.entries.size() ? set.entries[set.selected].id : QByteArray();
    const QVector<DeviceEntry> before = set.entries;
    set.entries = entries;
    // Defaults: closed, first entry selected; selection 0 on an empty list just makes volume calls
    // do nothing.
    set.open = -1;
    set.selected = 0;
    for (int i = 0; i < entries.size(); ++i) {
        DeviceEntry &e = set.entries[i];
        if (keepVolumes)
            for (const DeviceEntry &old : before)
                if (old.id == e.id)
                    e.volume = old.volume;
        // The open device keeps its open state at its new index; one that vanished stays closed.
        // Selection follows the open device if there was one, else the old selection. Example:
        // [a,b,c] with c selected and nothing open becomes [c,a] with c at index 0. With b open
        // and a new list [a,c], b is gone, so open stays -1 and selection falls to 0.
        if (!openId.isNull() && e.id == openId)
            set.open = i;
        if (e.id == (openId.isNull() ? selectedId : openId))
            set.selected = i;
    }
}

QByteArray Engine::openRealDevice(E_DeviceKind kind)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const DeviceSet &set = devices(kind);
    // Empty for a closed or virtual device, which the media session treats as no real device.
    return set.open >= 0 && set.entries[set.open].real ? set.entries[set.open].id : QByteArray();
}

int Engine::listDevices(E_DeviceKind kind, E_Operation op, DeviceList &list)
{
    // On an armed failure the caller's list is left untouched.
    const int armed = takeArmedFailure(op);
    if (armed != NO_ERR)
        return armed;
    std::lock_guard<std::mutex> lock(m_mutex);
    list.clear();
    for (const DeviceEntry &e : devices(kind).entries)
        list.push_back(Device{stringOf(e.id), stringOf(e.name)});
    return NO_ERR;
}

int Engine::getCameraList(DeviceList &list)
{
    return listDevices(testing::DEVICE_CAMERA, testing::OP_GET_CAMERA_LIST, list);
}

int Engine::getMicList(DeviceList &list)
{
    return listDevices(testing::DEVICE_MIC, testing::OP_GET_MIC_LIST, list);
}

int Engine::getPlayerList(DeviceList &list)
{
    return listDevices(testing::DEVICE_PLAYER, testing::OP_GET_PLAYER_LIST, list);
}

namespace
{

struct DeviceOps {
    E_Operation openOp, closeOp;
    E_DeviceOperationType openType, closeType;
};

DeviceOps opsOf(E_DeviceKind kind)
{
    switch (kind) {
    case testing::DEVICE_CAMERA:
        return {testing::OP_OPEN_CAMERA, testing::OP_CLOSE_CAMERA, OPERATION_OPEN_CAMERA, OPERATION_CLOSE_CAMERA};
    case testing::DEVICE_MIC:
        return {testing::OP_OPEN_MIC, testing::OP_CLOSE_MIC, OPERATION_OPEN_MIC, OPERATION_CLOSE_MIC};
    default:
        return {testing::OP_OPEN_PLAYER, testing::OP_CLOSE_PLAYER, OPERATION_OPEN_PLAYER, OPERATION_CLOSE_PLAYER};
    }
}

} // namespace

void Engine::reportDevice(E_DeviceOperationType type, int code)
{
    // Copied under the lock and called outside it, so the callback may call back into the engine.
    DeviceOperationCallback cb;
    void *data;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        cb = m_callbacks.device;
        data = m_callbacks.deviceData;
    }
    if (cb)
        cb(type, code, data);
}

void Engine::openDevice(E_DeviceKind kind, const QByteArray &id)
{
    const DeviceOps ops = opsOf(kind);
    const int armed = takeArmedFailure(ops.openOp);
    // The result reaches the caller only through the device-operation callback, on the SDK thread.
    runCallback([this, kind, id, ops, armed] {
        int code = armed;
        if (code == NO_ERR) {
            std::lock_guard<std::mutex> lock(m_mutex);
            DeviceSet &set = devices(kind);
            auto it = std::find_if(set.entries.begin(), set.entries.end(),
                                   [&id](const DeviceEntry &e) { return e.id == id; });
            if (it == set.entries.end()) {
                code = ERR_DEVICE_NOT_FOUND;
            } else {
                // Opening also selects, so volume calls afterwards address this device.
                set.open = set.selected = int(it - set.entries.begin());
            }
        }
        reportDevice(ops.openType, code);
        // Queued rather than called, so captures change after the report and after tasks already
        // waiting.
        runOnSdkThread([this] { syncGenerators(); });
    });
}

void Engine::closeDevice(E_DeviceKind kind)
{
    // Closing a closed device succeeds: the caller's wish already holds.
    const DeviceOps ops = opsOf(kind);
    const int armed = takeArmedFailure(ops.closeOp);
    // An armed failure leaves the device open.
    runCallback([this, kind, ops, armed] {
        if (armed == NO_ERR) {
            std::lock_guard<std::mutex> lock(m_mutex);
            devices(kind).open = -1;
        }
        reportDevice(ops.closeType, armed);
        runOnSdkThread([this] { syncGenerators(); });
    });
}

void Engine::openCamera(const char *deviceId)
{
    openDevice(testing::DEVICE_CAMERA, QByteArray(deviceId ? deviceId : ""));
}

void Engine::closeCamera()
{
    closeDevice(testing::DEVICE_CAMERA);
}

void Engine::openMic(const char *deviceId)
{
    openDevice(testing::DEVICE_MIC, QByteArray(deviceId ? deviceId : ""));
}

void Engine::closeMic()
{
    closeDevice(testing::DEVICE_MIC);
}

void Engine::openPlayer(const char *deviceId)
{
    openDevice(testing::DEVICE_PLAYER, QByteArray(deviceId ? deviceId : ""));
}

void Engine::closePlayer()
{
    closeDevice(testing::DEVICE_PLAYER);
}

void Engine::openScreenShare()
{
    const int armed = takeArmedFailure(testing::OP_OPEN_SCREEN_SHARE);
    // Applied only after the relay agrees, and re-checks room and role since either may have
    // changed while waiting.
    auto localRule = [this] {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_inRoom)
            return int(ERR_NOT_IN_ROOM);
        if (!liveproto::isSpeakingRole(m_role))
            return int(ERR_ROLE_FORBIDDEN);
        m_screenOpen = true;
        return int(NO_ERR);
    };
    if (armed != NO_ERR)
        return runCallback([this, armed] { reportDevice(OPERATION_OPEN_SCREEN_SHARE, armed); });
    runOnSdkThread([this, localRule] {
        // Without a socket this fails at once; with a socket still signing in, request reports
        // ERR_NOT_LOGGED_IN instead.
        if (!m_socket)
            return reportDevice(OPERATION_OPEN_SCREEN_SHARE, ERR_NOT_LOGGED_IN);
        // The relay rules first (for example another member already sharing), then the local rule;
        // the relay's description is not passed on.
        request({{"op", "screen"}, {"on", true}}, [this, localRule](int code, const QString &) {
            if (code == NO_ERR)
                code = localRule();
            syncGenerators();
            reportDevice(OPERATION_OPEN_SCREEN_SHARE, code);
        });
    });
}

void Engine::closeScreenShare()
{
    const int armed = takeArmedFailure(testing::OP_CLOSE_SCREEN_SHARE);
    // Closing is local and immediate; the relay is told without waiting for an answer.
    runCallback([this, armed] {
        if (armed == NO_ERR) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_screenOpen = false;
        }
        reportDevice(OPERATION_CLOSE_SCREEN_SHARE, armed);
        runOnSdkThread([this] {
            if (m_socket)
                request({{"op", "screen"}, {"on", false}}, nullptr);
            syncGenerators();
        });
    });
}

bool Engine::isCameraOpen()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cameras.open >= 0;
}

bool Engine::isMicOpen()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mics.open >= 0;
}

bool Engine::isPlayerOpen()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_players.open >= 0;
}

bool Engine::isScreenShareOpen()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_screenOpen;
}

uint32_t Engine::volumeOf(E_DeviceKind kind)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const DeviceSet &set = devices(kind);
    // Reads the selected entry, which need not be open; an empty list gives 0.
    return set.selected < set.entries.size() ? set.entries[set.selected].volume : 0;
}

void Engine::setVolumeOf(E_DeviceKind kind, uint32_t volume)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    DeviceSet &set = devices(kind);
    if (set.selected < set.entries.size())
        set.entries[set.selected].volume = clampVolume(volume);
}

uint32_t Engine::getMicVolume()
{
    return volumeOf(testing::DEVICE_MIC);
}

void Engine::setMicVolume(uint32_t volume)
{
    setVolumeOf(testing::DEVICE_MIC, volume);
    runOnSdkThread([this] {
        // A running media session picks the new volume up at once; otherwise startMedia applies it
        // later.
        if (m_media)
            m_media->setMicVolume(getMicVolume());
    });
}

uint32_t Engine::getPlayerVolume()
{
    return volumeOf(testing::DEVICE_PLAYER);
}

void Engine::setPlayerVolume(uint32_t volume)
{
    setVolumeOf(testing::DEVICE_PLAYER, volume);
    // Re-applied through syncPlayer so a closed speaker stays at 0.
    runOnSdkThread([this] { syncPlayer(); });
}

// A closed speaker plays nothing.
void Engine::syncPlayer()
{
    if (!m_media)
        return;
    // A closed player is muted; the speaker id is empty for a virtual or closed player.
    m_media->setPlayerVolume(isPlayerOpen() ? getPlayerVolume() : 0);
    m_media->setSpeaker(openRealDevice(testing::DEVICE_PLAYER));
}

// ---- the connection to the relay (SDK thread) -------------------------------------------

void Engine::connectToRelay(const QByteArray &userId, const QByteArray &sig, const Outcome &done)
{
    // Any older connection goes first with ERR_CANCELED, so its pending requests, an earlier login
    // included, fail.
    dropConnection(ERR_CANCELED, QStringLiteral("superseded by a newer login"));
    m_sig = sig;
    m_signInLost = false;
    // current is false when another socket replaced this one meanwhile; the newer connection is
    // then left alone.
    openRelaySocket(userId, sig, [this, done](int code, const QString &desc, bool current) {
        if (code != NO_ERR && current)
            dropConnection(ERR_CANCELED, desc);
        done.report(code, desc);
    });
}

void Engine::openRelaySocket(const QByteArray &userId, const QByteArray &sig,
                             std::function<void(int, const QString &, bool)> onLogin)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_userId = userId;
    }
    QString url = qEnvironmentVariable("ILIVE_SERVER_URL");
    if (url.isEmpty())
        url = QString::fromLatin1(kDefaultRelayUrl);

    // Parented to the engine, so it lives on the SDK thread.
    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    socket->setMaxAllowedIncomingMessageSize(liveproto::kMaxMessageBytes);
    m_socket = socket;
    // Per-connection state: m_toldCamera false makes syncGenerators resend the camera state after
    // login, and the silence clock starts at the open.
    m_forcedOffline = false;
    m_toldCamera = false;
    m_heartbeatMs = 1000; // until a room asks for its own period
    m_lastHeardMs = nowMs();
    // Each handler captures its own socket, and onSocketGone and the text handler ignore any
    // socket that is no longer m_socket.
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { onSocketGone(socket); });
    // A refused or failed connection reports an error without ever being "disconnected".
    connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            [this, socket](QAbstractSocket::SocketError) {
                if (socket->state() != QAbstractSocket::ConnectedState)
                    onSocketGone(socket);
            });
    connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString &text) {
        if (socket == m_socket)
            onRelayText(text.toUtf8());
    });
    // The login request waits in the pending table until the socket is open.
    const int id = m_nextRequestId++;
    m_pending.insert(id, {[this, onLogin, socket](int code, const QString &desc) {
                              // A stale socket's login does not mark us signed in.
                              const bool current = socket == m_socket;
                              if (code == NO_ERR && current) {
                                  {
                                      std::lock_guard<std::mutex> lock(m_mutex);
                                      m_loggedIn = true;
                                  }
                                  // Runs at the connection's one-second period until a room sets
                                  // its own.
                                  m_heartbeat->start(m_heartbeatMs);
                                  syncGenerators();
                              }
                              onLogin(code, desc, current);
                          },
                          nowMs()});
    const QJsonObject hello{
        {"op", "login"}, {"id", id}, {"userId", QString::fromUtf8(userId)}, {"sig", QString::fromUtf8(sig)}};
    // The hello is sent only once the socket is connected.
    connect(socket, &QWebSocket::connected, this,
            [socket, hello] { socket->sendTextMessage(QString::fromUtf8(liveproto::toText(hello))); });
    socket->open(QUrl(url));
}

void Engine::request(const QJsonObject &body, std::function<void(int, const QString &)> onReply)
{
    bool loggedIn;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        loggedIn = m_loggedIn;
    }
    // In this case onReply runs inside this call, before request returns.
    if (!m_socket || !loggedIn) {
        if (onReply)
            onReply(ERR_NOT_LOGGED_IN, describeError(ERR_NOT_LOGGED_IN));
        return;
    }
    QJsonObject withId = body;
    const int id = m_nextRequestId++;
    withId.insert(QStringLiteral("id"), id);
    // Without a handler nothing is kept: no matching reply and no timeout.
    if (onReply)
        m_pending.insert(id, {std::move(onReply), nowMs()});
    sendText(withId);
}

void Engine::sendText(const QJsonObject &body)
{
    // Does nothing without a socket.
    if (m_socket)
        m_socket->sendTextMessage(QString::fromUtf8(liveproto::toText(body)));
}

void Engine::failPending(int code, const QString &desc)
{
    // Handlers may start new requests; take the table first.
    const QHash<int, PendingRequest> pending = std::exchange(m_pending, {});
    QList<int> ids = pending.keys();
    // Sorted so handlers run in the order the requests were sent.
    std::sort(ids.begin(), ids.end());
    for (int id : ids)
        pending.value(id).onReply(code, desc);
}

void Engine::dropConnection(int code, const QString &desc)
{
    // Reconnecting stops first so nothing retries on a connection being torn down on purpose.
    m_reconnect->stop();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_inRoom = false;
        m_role.clear();
        m_screenOpen = false;
    }
    closeSocket(code, desc);
}

// The socket goes; whether we are still in a room is the caller's business.
void Engine::closeSocket(int code, const QString &desc)
{
    QWebSocket *socket = std::exchange(m_socket, nullptr);
    if (socket) {
        // Signals are cut before abort, so the abort's own disconnected and error signals never
        // reach onSocketGone.
        socket->disconnect(this);
        socket->abort();
        // Deleted later because this may run inside one of the socket's own signal handlers.
        socket->deleteLater();
    }
    m_heartbeat->stop();
    m_roleChangeInFlight = false;
    stopMedia();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Cleared before failing the pending requests, so handlers that issue new requests get
        // ERR_NOT_LOGGED_IN at once instead of using the dead socket.
        m_loggedIn = false;
    }
    failPending(code, desc);
    // Last, so timers and captures follow the cleared state.
    syncGenerators();
}

void Engine::onSocketGone(QWebSocket *socket)
{
    // Ignores signals from sockets already replaced or closed on purpose.
    if (socket != m_socket)
        return;
    const QString reason = m_socket->closeReason();
    bool wasInRoom, loggedIn;
    Listeners listeners;
    ForceOfflineCallback forceOffline;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        wasInRoom = m_inRoom;
        loggedIn = m_loggedIn;
        listeners = m_listeners;
        forceOffline = m_callbacks.forceOffline;
    }
    // Set by the relay's "offline" message just before it closed the link.
    const bool forced = m_forcedOffline;
    QString desc = forced ? describeError(ERR_FORCED_OFFLINE) : QStringLiteral("connection to the live relay lost");
    // A socket that never connected and never signed in gets a message naming the URL and the
    // socket's error text.
    if (!forced && m_socket->state() != QAbstractSocket::ConnectedState && !loggedIn)
        desc = QStringLiteral("the live relay at %1 cannot be reached: %2")
                   .arg(m_socket->requestUrl().toString(), m_socket->errorString());
    else if (!forced && !reason.isEmpty())
        desc += QStringLiteral(": ") + reason;
    // Not forced, and in a room or already reconnecting: keep trying instead of ending the
    // session.
    if (!forced && (wasInRoom || m_reconnect->active()))
        return loseLink(desc);
    dropConnection(forced ? ERR_FORCED_OFFLINE : ERR_NETWORK, desc);
    // A signed-in session lost to the network lets the next joinRoom sign in again with the stored
    // id and signature.
    m_signInLost = loggedIn && !forced;
    // Callbacks run after the state is cleared, so they see a signed-out engine.
    if (forced) {
        if (forceOffline)
            forceOffline();
    } else if (wasInRoom && listeners.disconnect) {
        listeners.disconnect(ERR_NETWORK, desc.toUtf8().constData(), listeners.data);
    }
}

// Until the room is back we listen only: nothing is published while the role is unknown.
void Engine::loseLink(const QString &desc)
{
    // A socket lost during a reconnect attempt is closed and the next attempt scheduled.
    if (m_reconnect->active()) {
        closeSocket(ERR_NETWORK, desc);
        return m_reconnect->retry();
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Guest role makes publishes() false and, through closeSocket's syncGenerators,
        // unpublishes camera and microphone.
        m_role = kGuest;
        m_screenOpen = false;
    }
    // Told before the requests in flight fail, so the client knows those failures are a blip.
    tellOwnStatus(EVENT_RECONNECTING);
    closeSocket(ERR_NETWORK, desc);
    // Room state stays set, so a later successful attempt rejoins the same room.
    m_reconnect->begin(reconnectWindowMs());
}

void Engine::tellOwnStatus(int event)
{
    // A one-element list holding our own user id.
    Vector<String> ids;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ids.push_back(stringOf(m_userId));
    }
    deliverMemberEvent(event, ids);
}

void Engine::attemptRejoin()
{
    QByteArray userId;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        userId = m_userId;
    }
    openRelaySocket(userId, m_sig, [this](int code, const QString &desc, bool current) {
        if (code != NO_ERR)
            return rejoinFailed(code, desc, current);
        // A quitRoom during reconnecting cleared m_inRoom: signing in is enough, so reconnecting
        // ends here.
        if (!isInRoom())
            return m_reconnect->stop();
        // Rejoins as Guest whatever the former role, so the client must change role again to
        // speak.
        request({{"op", "join"}, {"room", double(m_room)}, {"role", kGuest}}, [this](int code, const QString &desc) {
            if (code != NO_ERR)
                return rejoinFailed(code, desc, true);
            m_reconnect->stop();
            // Left meanwhile: the relay learns it too.
            if (!isInRoom())
                return request({{"op", "quit"}}, nullptr);
            // Restores the room's heartbeat period, since openRelaySocket reset it to one second.
            m_heartbeatMs = m_roomHeartbeatMs;
            m_heartbeat->start(m_heartbeatMs);
            // m_reply is this join reply, which carries the media server details.
            startMedia(m_reply);
            syncGenerators();
            rejoined();
        });
    });
}

void Engine::rejoinFailed(int code, const QString &desc, bool current)
{
    // A logout, a quit or a newer login ended the reconnecting meanwhile.
    if (!m_reconnect->active())
        return;
    if (rejoinHopeless(code))
        return giveUpRejoin(code, desc);
    // A stale socket is not closed, so a newer connection is left intact.
    if (current)
        closeSocket(ERR_NETWORK, desc);
    m_reconnect->retry();
}

// Back in the room. A media session belongs here too: it starts again as after a join.
void Engine::rejoined()
{
    tellOwnStatus(EVENT_RECONNECTED);
}

bool Engine::isInRoom()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_inRoom;
}

// As before reconnecting existed: the room is lost and the disconnect listener hears of it.
void Engine::giveUpRejoin(int code, const QString &desc)
{
    Listeners listeners;
    bool wasInRoom;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        listeners = m_listeners;
        wasInRoom = m_inRoom;
    }
    // Clears room, role and screen before the listener hears of it.
    dropConnection(code, desc);
    // Back in the lobby the student may enter a live again without signing in anew.
    m_signInLost = code != ERR_FORCED_OFFLINE;
    if (wasInRoom && listeners.disconnect)
        listeners.disconnect(code, desc.toUtf8().constData(), listeners.data);
}

void Engine::signInAgain(std::function<void(int, const QString &)> then)
{
    QByteArray userId;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        userId = m_userId;
    }
    // Cleared before trying, so a second join arriving meanwhile does not start another sign-in.
    m_signInLost = false;
    openRelaySocket(userId, m_sig, [this, then](int code, const QString &desc, bool current) {
        if (code != NO_ERR && current) {
            dropConnection(ERR_CANCELED, desc);
            // Only the current socket's failure counts; a hopeless code leaves sign-in to an
            // explicit login.
            m_signInLost = !rejoinHopeless(code); // the relay may be back for the next try
        }
        then(code, desc);
    });
}

void Engine::onRelayText(const QByteArray &text)
{
    // Any text, even one that does not parse, counts as a sign of life for housekeeping.
    m_lastHeardMs = nowMs();
    QJsonObject msg;
    if (!liveproto::fromText(text, &msg))
        return;
    const QString op = msg.value(QLatin1String("op")).toString();
    // Replies and pongs are matched by id; an unknown or already timed-out id is ignored.
    if (op == QLatin1String("reply") || op == QLatin1String("pong")) {
        const int id = msg.value(QLatin1String("id")).toInt(-1);
        auto it = m_pending.find(id);
        if (it == m_pending.end())
            return;
        // Copied and removed before the handler runs, so the handler may issue requests or fail
        // the table without touching this entry.
        const PendingRequest pending = *it;
        m_pending.erase(it);
        // Kept for the handler: join handlers read the media details from it.
        m_reply = msg;
        // A reply without a code reads as 0.
        pending.onReply(msg.value(QLatin1String("code")).toInt(), msg.value(QLatin1String("desc")).toString());
        return;
    }
    if (op == QLatin1String("offline")) {
        // close rather than abort, so the disconnected signal reaches onSocketGone, which reads
        // this flag.
        m_forcedOffline = true;
        if (m_socket)
            m_socket->close();
        return;
    }

    MessageCallback messageCb;
    void *messageData;
    Listeners listeners;
    bool inRoom;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        messageCb = m_callbacks.message;
        messageData = m_callbacks.messageData;
        listeners = m_listeners;
        inRoom = m_inRoom;
    }
    if (op == QLatin1String("msg")) {
        const bool group = msg.value(QLatin1String("group")).toBool();
        // Group messages are dropped outside a room; private messages are delivered in or out of
        // one.
        if (!messageCb || (group && !inRoom))
            return;
        Message message;
        message.sender = stringOf(msg.value(QLatin1String("from")).toString().toUtf8());
        decodeElems(msg.value(QLatin1String("elems")).toArray(), &message);
        messageCb(message, messageData);
    } else if (op == QLatin1String("member") && inRoom) {
        Vector<String> ids;
        for (const QJsonValue &v : msg.value(QLatin1String("ids")).toArray())
            ids.push_back(stringOf(v.toString().toUtf8()));
        const int event = msg.value(QLatin1String("event")).toInt();
        if (listeners.member)
            listeners.member(E_EndpointEventId(event), ids, listeners.data);
    } else if (op == QLatin1String("role") && inRoom) {
        const QByteArray who = msg.value(QLatin1String("userId")).toString().toUtf8();
        const QByteArray role = msg.value(QLatin1String("role")).toString().toUtf8();
        if (takeRoleFromRelay(who, role))
            syncGenerators(); // the host took us off: capture stops now, not when the client asks
        if (listeners.role)
            listeners.role(who.constData(), role.constData(), listeners.data);
    }
}

// The relay drops a speaker to listening on its own (the host took the student off); what it
// says of us is the role in force.
bool Engine::takeRoleFromRelay(const QByteArray &who, const QByteArray &role)
{
    const QString listening = QString::fromUtf8(role);
    std::lock_guard<std::mutex> lock(m_mutex);
    // True only for a message about us that moves us to a listening role we do not yet hold; a
    // speaking role is taken only through changeRole.
    if (who != m_userId || liveproto::isSpeakingRole(listening) || m_role == listening)
        return false;
    m_role = listening;
    return true;
}

// The media server refuses a publication the moment the relay takes our right, and the relay's
// word of the new role may still be on its way. A ping answered after that word tells which came
// first: only a refusal while we still speak is a failed opening.
void Engine::reportMediaFailure(E_DeviceOperationType type, int code)
{
    if (code != ERR_ROLE_FORBIDDEN)
        return reportDevice(type, code);
    // The pong is answered after any role message the relay sent first, so by then onRelayText has
    // applied that role. A failed ping reports nothing.
    request({{"op", "ping"}}, [this, type, code](int answer, const QString &) {
        bool speaking;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            speaking = m_inRoom && liveproto::isSpeakingRole(m_role);
        }
        // A refusal while still speaking is reported; a refused screen share is reported whatever
        // the role.
        if (answer == NO_ERR && (speaking || type == OPERATION_OPEN_SCREEN_SHARE))
            reportDevice(type, code);
    });
}

void Engine::housekeeping()
{
    const qint64 now = nowMs();
    QList<int> expired;
    // Expired ids are collected first because handlers may change the table.
    for (auto it = m_pending.cbegin(); it != m_pending.cend(); ++it)
        if (now - it->sentAtMs > kRequestTimeoutMs)
            expired.append(it.key());
    // Oldest requests fail first.
    std::sort(expired.begin(), expired.end());
    for (int id : expired) {
        const PendingRequest pending = m_pending.take(id);
        pending.onReply(ERR_TIMEOUT, describeError(ERR_TIMEOUT));
    }
    // A relay that went silent (a dead peer keeps TCP quiet) counts as lost.
    if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState &&
        now - m_lastHeardMs > qMax<qint64>(10000, 5 * m_heartbeatMs))
        m_socket->abort();
}

void Engine::sendHeartbeat()
{
    const qint64 sentAt = nowMs();
    request({{"op", "ping"}}, [this, sentAt](int code, const QString &) {
        if (code != NO_ERR)
            return;
        Listeners listeners;
        bool inRoom;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            listeners = m_listeners;
            inRoom = m_inRoom;
        }
        // The quality value is the ping's round trip in milliseconds, reported only in a room.
        if (inRoom && listeners.quality)
            listeners.quality(uint32_t(nowMs() - sentAt), listeners.data);
    });
}

// ---- video (SDK thread) -----------------------------------------------------------------

void Engine::syncGenerators()
{
    bool camera, screen, loggedIn;
    QByteArray cameraPath;
    MediaWish wish;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        camera = m_cameras.open >= 0;
        screen = m_screenOpen;
        loggedIn = m_loggedIn;
        // Speaking needs a room, a speaking role and no role change under way towards listening;
        // screen sharing needs only the room and the open flag.
        const bool speaking = m_inRoom && liveproto::isSpeakingRole(m_role) &&
                              !(m_roleChangeInFlight && !liveproto::isSpeakingRole(m_pendingRole));
        wish.camera = speaking && camera;
        wish.mic = speaking && m_mics.open >= 0;
        wish.screen = m_inRoom && screen;
        // The microphone's id is passed on even when it is not to be published.
        if (m_mics.open >= 0) {
            wish.micId = m_mics.entries[m_mics.open].id;
            wish.micReal = m_mics.entries[m_mics.open].real;
        }
        // Only a real camera has a capture path; a virtual one is drawn instead.
        if (camera && m_cameras.entries[m_cameras.open].real)
            cameraPath = m_cameras.entries[m_cameras.open].id;
    }
    // ILIVE_SCREEN=x captures the display for screen sharing instead of drawing a test picture.
    const bool screenFromDisplay = qgetenv("ILIVE_SCREEN") == "x";
    // A real camera or the display is captured only while it is sent; drawn pictures always.
    syncCaptures(wish.camera ? cameraPath : QByteArray(), wish.screen && screenFromDisplay);
    if (m_media)
        m_media->update(wish);
    syncPlayer();
    // A drawn camera runs whenever a virtual camera is open, even outside a room, to feed the
    // local preview.
    const bool drawCamera = camera && cameraPath.isEmpty();
    const bool drawScreen = screen && !screenFromDisplay;
    // Started only if idle, so repeated calls do not reset the frame rhythm.
    if (drawCamera && !m_cameraTimer->isActive())
        m_cameraTimer->start(cameraIntervalMs());
    else if (!drawCamera)
        m_cameraTimer->stop();
    if (drawScreen && !m_screenTimer->isActive())
        m_screenTimer->start(screenIntervalMs());
    else if (!drawScreen)
        m_screenTimer->stop();
    // The relay decides from this and the role whether our camera counts as published.
    if (loggedIn && m_socket && camera != m_toldCamera) {
        m_toldCamera = camera;
        request({{"op", "camera"}, {"on", camera}}, nullptr);
    }
}

// Stopping returns only once the device is released: privacy does not wait for a round trip.
void Engine::syncCaptures(const QByteArray &cameraPath, bool screen)
{
    // Capture callbacks may come from other threads; each frame is moved to the SDK thread before
    // delivery.
    auto deliverFrom = [this](E_VideoSrc src) {
        return
            [this, src](const QImage &image) { runOnSdkThread([this, src, image] { deliverCaptured(src, image); }); };
    };
    if (cameraPath != m_capturedCamera) {
        // The old capture is released before a new one starts; an unchanged path keeps the capture
        // running.
        m_cameraCapture.reset();
        m_capturedCamera = cameraPath;
        if (!cameraPath.isEmpty()) {
            m_cameraCapture = CaptureSource::camera(cameraPath, deliverFrom(VIDEO_SRC_CAMERA));
            // A failed start is reported as ERR_NETWORK; the path stays recorded, so it is not
            // retried until the camera changes.
            if (!m_cameraCapture->start())
                reportDevice(OPERATION_OPEN_CAMERA, ERR_NETWORK);
        }
    }
    if (screen && !m_screenCapture) {
        m_screenCapture = CaptureSource::screen(deliverFrom(VIDEO_SRC_SCREEN));
        if (!m_screenCapture->start())
            reportDevice(OPERATION_OPEN_SCREEN_SHARE, ERR_NETWORK);
    } else if (!screen) {
        m_screenCapture.reset();
    }
}

void Engine::deliverCaptured(E_VideoSrc src, const QImage &image)
{
    // A picture still on its way when the capture stopped is dropped.
    if (src == VIDEO_SRC_CAMERA ? !m_cameraCapture : !m_screenCapture)
        return;
    deliverLocal(src, image);
}

bool Engine::publishes(E_VideoSrc src)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_loggedIn || !m_inRoom)
        return false;
    // Camera frames need a speaking role; screen frames need screen sharing open.
    return src == VIDEO_SRC_SCREEN ? m_screenOpen : liveproto::isSpeakingRole(m_role);
}

void Engine::produceFrame(E_VideoSrc src)
{
    // The pictures are painted with Qt's raster engine, which the application's end takes away.
    if (QCoreApplication::closingDown())
        return;
    QString userId;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        userId = QString::fromUtf8(m_userId);
    }
    // One counter for both drawn sources.
    const quint64 frameNo = m_frameNo++;
    const QImage image = src == VIDEO_SRC_SCREEN ? screenPattern(userId, frameNo) : cameraPattern(userId, frameNo);
    deliverLocal(src, image);
}

void Engine::deliverLocal(E_VideoSrc src, const QImage &image)
{
    VideoFrameCallback cb;
    void *data;
    QByteArray userId;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        cb = m_callbacks.local;
        data = m_callbacks.localData;
        userId = m_userId;
    }
    // The local preview gets every frame, published or not.
    if (cb)
        deliverFrame(cb, data, userId, src, image);
    if (m_media && publishes(src))
        m_media->pushFrame(src, image);
}

void Engine::startMedia(const QJsonObject &reply)
{
    // Any earlier session ends first, so there is at most one.
    stopMedia();
    const QJsonObject media = reply.value(QLatin1String("media")).toObject();
    MediaInfo info;
    info.url = QUrl(media.value(QLatin1String("url")).toString());
    info.room = media.value(QLatin1String("room")).toDouble();
    info.token = media.value(QLatin1String("token")).toString();
    // A missing or invalid URL or a non-positive room leaves m_media null, and pushes and volume
    // calls skip it.
    if (!info.url.isValid() || info.url.isEmpty() || info.room <= 0)
        return; // no media server for this room: the lesson goes on without sound and video
    QByteArray userId;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        userId = m_userId;
    }
    m_media = new MediaSession(
        info, userId, m_meters,
        [this](const QByteArray &from, E_VideoSrc src, const QImage &image) {
            // A delivery task is queued only when put returns true; the task delivers whatever
            // take yields when it runs, and nothing for a null image.
            if (m_remoteFrames.put(from, src, image))
                runOnSdkThread([this, from, src] {
                    const QImage newest = m_remoteFrames.take(from, src);
                    if (!newest.isNull())
                        deliverRemoteFrame(from, src, newest);
                });
        },
        [this](E_DeviceOperationType type, int code) { reportMediaFailure(type, code); }, this);
    m_media->setMicVolume(getMicVolume());
}

void Engine::stopMedia()
{
    delete m_media; // its pipelines stop capturing before this returns
    m_media = nullptr;
    // Meters and buffered remote frames belong to the ended session.
    m_meters.clear();
    m_remoteFrames.clear();
}

void Engine::deliverRemoteFrame(const QByteArray &userId, E_VideoSrc src, const QImage &image)
{
    VideoFrameCallback cb;
    void *data;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Remote frames are dropped outside a room.
        cb = m_inRoom ? m_callbacks.remote : nullptr;
        data = m_callbacks.remoteData;
    }
    if (cb)
        deliverFrame(cb, data, userId, src, image);
}

void Engine::deliverFrame(VideoFrameCallback cb, void *data, const QByteArray &identifier, E_VideoSrc src,
                          const QImage &image)
{
    E_ColorFormat format;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        format = m_colorFormat;
    }
    const QByteArray pixels = framePixels(image, format);
    VideoFrame frame;
    frame.identifier = stringOf(identifier);
    frame.srcType = src;
    // I420 rounds odd sizes down to even, for example 641 by 481 becomes 640 by 480.
    frame.width = uint32_t(format == COLOR_FORMAT_I420 ? image.width() & ~1 : image.width());
    frame.height = uint32_t(format == COLOR_FORMAT_I420 ? image.height() & ~1 : image.height());
    frame.colorFormat = format;
    // The pixel buffer lives only until this function returns, so the callback must copy what it
    // keeps.
    frame.data = reinterpret_cast<const uint8_t *>(pixels.constData());
    frame.dataSize = uint32_t(pixels.size());
    cb(&frame, data);
}

// ---- test control -------------------------------------------------------------------------

void Engine::failNext(E_Operation op, int code)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_armed.insert(op, code);
}

void Engine::setDeviceList(E_DeviceKind kind, const DeviceList &list)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        QVector<DeviceEntry> entries;
        for (std::size_t i = 0; i < list.size(); ++i)
            entries.append({bytesOf(list[i].id), bytesOf(list[i].name), 50, false});
        DeviceSet &set = devices(kind);
        replaceEntries(set, entries, false);
        // Marked fixed so environment reloads and device changes leave it alone until
        // loadDevicesFromEnvironment.
        set.fixed = true;
    }
    runOnSdkThread([this] { syncGenerators(); });
}

void Engine::injectMemberEvent(E_EndpointEventId event, const Vector<String> &ids)
{
    runCallback([this, event, ids] { deliverMemberEvent(event, ids); });
}

void Engine::deliverMemberEvent(int event, const Vector<String> &ids)
{
    Listeners listeners;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        listeners = m_listeners;
    }
    if (listeners.member)
        listeners.member(E_EndpointEventId(event), ids, listeners.data);
}

void Engine::injectRemoteFrame(const VideoFrame &frame)
{
    const QImage image = frameToImage(frame);
    const QByteArray identifier = bytesOf(frame.identifier);
    const E_VideoSrc src = frame.srcType;
    // An image that cannot be built from the frame is dropped without a callback.
    if (image.isNull())
        return;
    runCallback([this, image, identifier, src] {
        VideoFrameCallback cb;
        void *data;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Unlike deliverRemoteFrame, injected frames are delivered in or out of a room.
            cb = m_callbacks.remote;
            data = m_callbacks.remoteData;
        }
        if (cb)
            deliverFrame(cb, data, identifier, src, image);
    });
}

String Engine::currentRole()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Outside a room the role reads as empty.
    return stringOf(m_inRoom ? m_role.toUtf8() : QByteArray());
}

void Engine::resetTesting()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_armed.clear();
    }
    // Also undoes any test device lists, since reloading clears their fixed flag.
    loadDevicesFromEnvironment();
    runOnSdkThread([this] { syncGenerators(); });
}

// ---- exported entry points ---------------------------------------------------------------

iLive *GetILive()
{
    return Engine::instance();
}

HeardSound heardSound(const char *userId)
{
    const SoundReading r = Engine::instance()->heard(QByteArray(userId ? userId : ""));
    return HeardSound{r.levelDbfs, r.frequencyHz};
}

namespace testing
{

Hooks *hooks()
{
    return Engine::instance();
}

} // namespace testing
} // namespace ilive
