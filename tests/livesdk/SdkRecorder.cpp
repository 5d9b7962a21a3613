/*
 * Keeps a process-wide log of SDK callbacks, guarded by one mutex, for tests to poll. install()
 * registers the global callbacks and roomOption() supplies the per-room listeners; every callback
 * ends in record(), which also notes whether it ran on the thread that called install(). Video
 * frames are counted in full but recorded once per distinct layout. Readers get a copy made under
 * the lock, and has(), count() and anyOnCallerThread() scan such a copy.
 */
#include "SdkRecorder.h"

#include <QHash>
#include <QSet>

namespace
{

// Guards every global below; none is read or written without it.
std::mutex g_mutex;
std::vector<SdkEvent> g_events;
QSet<QByteArray> g_framesSeen;
QHash<QByteArray, int> g_frameCounts;
// Set by install(); until then no event can be marked as on the caller thread.
QThread *g_callerThread = nullptr;
std::function<void()> g_deviceHook;

QByteArray joinIds(const ilive::Vector<ilive::String> &ids)
{
    QByteArrayList list;
    for (std::size_t i = 0; i < ids.size(); ++i)
        list.append(ids[i].c_str());
    return list.join(',');
}

void onMessage(const ilive::Message &msg, void *)
{
    QByteArrayList parts;
    for (std::size_t i = 0; i < msg.elems.size(); ++i) {
        if (msg.elems[i]->type() == ilive::TEXT) {
            const auto *t = static_cast<const ilive::MessageTextElem *>(msg.elems[i]);
            parts.append(QByteArray(t->content.c_str(), int(t->content.size())));
        } else {
            const auto *c = static_cast<const ilive::MessageCustomElem *>(msg.elems[i]);
            parts.append(QByteArray(c->data.c_str(), int(c->data.size())) + '/' + c->ext.c_str());
        }
    }
    SdkRecorder::record("msg", 0, QByteArray(msg.sender.c_str()) + '|' + parts.join('|'));
}

// Every frame is counted under its kind, but only the first frame of each kind plus text is
// recorded; since the text holds size, colour format and data size, a change of layout records a
// new event.
void recordFrame(const char *kind, const ilive::VideoFrame *frame)
{
    // One event per sender, source and layout: frames come at 15 per second.
    const QByteArray text = QByteArray(frame->identifier.c_str()) + ' ' + QByteArray::number(int(frame->srcType)) +
                            ' ' + QByteArray::number(frame->width) + 'x' + QByteArray::number(frame->height) + ' ' +
                            QByteArray::number(int(frame->colorFormat)) + ' ' + QByteArray::number(frame->dataSize);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        ++g_frameCounts[kind];
        if (g_framesSeen.contains(kind + text))
            return;
        g_framesSeen.insert(kind + text);
    }
    SdkRecorder::record(kind, int(frame->srcType), text);
}

void onRemoteFrame(const ilive::VideoFrame *frame, void *)
{
    recordFrame("frame", frame);
}

void onLocalFrame(const ilive::VideoFrame *frame, void *)
{
    recordFrame("local", frame);
}

// The hook is copied under the lock and run outside it, so the hook may call setDeviceHook() or
// record() without deadlocking on the non-recursive mutex.
void onDevice(ilive::E_DeviceOperationType type, int code, void *)
{
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        hook = g_deviceHook;
    }
    if (hook)
        hook();
    SdkRecorder::record("device", int(type), QByteArray::number(code));
}

void onOffline()
{
    SdkRecorder::record("offline", 0, QByteArray());
}

void onMember(ilive::E_EndpointEventId event, const ilive::Vector<ilive::String> &ids, void *)
{
    SdkRecorder::record("member", int(event), joinIds(ids));
}

void onDisconnect(int reason, const char *desc, void *)
{
    SdkRecorder::record("disconnect", reason, desc);
}

void onQuality(uint32_t rttMs, void *)
{
    SdkRecorder::record("quality", int(rttMs), QByteArray());
}

void onRole(const char *userId, const char *role, void *)
{
    SdkRecorder::record("role-changed", 0, QByteArray(userId) + ' ' + role);
}

} // namespace

// Sets the caller thread and clears the hook before wiping earlier events; room listeners are not
// set here but come from roomOption().
void SdkRecorder::install()
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_callerThread = QThread::currentThread();
        g_deviceHook = nullptr;
    }
    clear();
    ilive::iLive *live = ilive::GetILive();
    live->setMessageCallback(onMessage, nullptr);
    live->setRemoteVideoCallback(onRemoteFrame, nullptr);
    live->setLocalVideoCallback(onLocalFrame, nullptr);
    live->setDeviceOperationCallback(onDevice, nullptr);
    live->setForceOfflineCallback(onOffline);
}

void SdkRecorder::clear()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_events.clear();
    g_framesSeen.clear();
    g_frameCounts.clear();
}

int SdkRecorder::framesDelivered(const QByteArray &kind)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_frameCounts.value(kind);
}

void SdkRecorder::record(const QByteArray &kind, int code, const QByteArray &text)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Copies the bytes so the stored event shares no implicitly shared buffer with the caller's
    // thread.
    g_events.push_back({QByteArray(kind.constData(), kind.size()), code, QByteArray(text.constData(), text.size()),
                        QThread::currentThread() == g_callerThread});
}

std::vector<SdkEvent> SdkRecorder::events()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<SdkEvent> copy;
    for (const SdkEvent &e : g_events)
        copy.push_back({QByteArray(e.kind.constData(), e.kind.size()), e.code,
                        QByteArray(e.text.constData(), e.text.size()), e.onCallerThread});
    return copy;
}

// A null text matches any text, while an empty non-null text matches only empty text; each call
// scans a fresh snapshot.
bool SdkRecorder::has(const QByteArray &kind, int code, const QByteArray &text)
{
    for (const SdkEvent &e : events())
        if (e.kind == kind && e.code == code && (text.isNull() || e.text == text))
            return true;
    return false;
}

int SdkRecorder::count(const QByteArray &kind)
{
    int n = 0;
    for (const SdkEvent &e : events())
        n += e.kind == kind;
    return n;
}

bool SdkRecorder::anyOnCallerThread()
{
    for (const SdkEvent &e : events())
        if (e.onCallerThread)
            return true;
    return false;
}

// The kind pointer is read when the SDK calls back, so it must outlive the request, as a string
// literal does.
void SdkRecorder::onSuccess(void *kind)
{
    record(static_cast<const char *>(kind), 0, QByteArray());
}

void SdkRecorder::onError(int code, const char *desc, void *kind)
{
    record(static_cast<const char *>(kind), code, desc);
}

void SdkRecorder::setDeviceHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_deviceHook = std::move(hook);
}

// Carries the member, disconnect, role and quality listeners, so those events are recorded only
// for rooms joined with this option.
ilive::RoomOption SdkRecorder::roomOption(uint32_t room, const char *role)
{
    ilive::RoomOption option;
    option.roomId = room;
    option.controlRole = role;
    option.memberStatusListener = onMember;
    option.roomDisconnectListener = onDisconnect;
    option.roleChangedListener = onRole;
    option.qualityListener = onQuality;
    return option;
}

ilive::Message SdkRecorder::textMessage(const char *text)
{
    ilive::Message msg;
    msg.elems.push_back(new ilive::MessageTextElem(ilive::String(text)));
    return msg;
}

ilive::Message SdkRecorder::customMessage(const char *data)
{
    ilive::Message msg;
    msg.elems.push_back(new ilive::MessageCustomElem(ilive::String(data), "LiveNotification"));
    return msg;
}
