// Records what the SDK calls back, from whichever thread, so tests can wait for it.
#pragma once

#include "ilive.h"

#include <QByteArray>
#include <QThread>

#include <functional>
#include <mutex>
#include <vector>

struct SdkEvent {
    QByteArray kind; // "login", "join", ..., "msg", "member", "device", "frame", "local", "offline", "disconnect"
    int code = 0;    // result code, event id or operation type
    QByteArray text;
    bool onCallerThread = false;
};

// Context for the outcome callbacks: the kind under which the outcome is recorded.
inline void *tag(const char *kind)
{
    return const_cast<char *>(kind);
}

class SdkRecorder
{
public:
    // Registers the recording callbacks with the SDK and forgets earlier events.
    static void install();
    static void clear();
    // A deep copy: nothing in it is shared with the recording threads.
    static std::vector<SdkEvent> events();
    static bool has(const QByteArray &kind, int code, const QByteArray &text = QByteArray());
    static int count(const QByteArray &kind);
    // Every frame delivered to the local ("local") or remote ("frame") video callback.
    static int framesDelivered(const QByteArray &kind);
    // Any callback that ran on the thread that installed the recorder.
    static bool anyOnCallerThread();

    // Outcome callbacks: pass a kind string literal as the context.
    static void onSuccess(void *kind);
    static void onError(int code, const char *desc, void *kind);

    static ilive::RoomOption roomOption(uint32_t room, const char *role);
    static ilive::Message textMessage(const char *text);
    // A room command as the client sends it: a custom element tagged "LiveNotification".
    static ilive::Message customMessage(const char *data);

    // Runs inside the device callback on the SDK's thread, before the event is recorded.
    static void setDeviceHook(std::function<void()> hook);

    static void record(const QByteArray &kind, int code, const QByteArray &text);
};
