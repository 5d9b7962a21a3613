// Test control for the live SDK: lets a test script the SDK without a relay. Not for
// production code; the client never includes this header.
#pragma once

#include "ilive.h"

namespace ilive
{
namespace testing
{

enum E_Operation {
    OP_LOGIN,
    OP_LOGOUT,
    OP_JOIN_ROOM,
    OP_QUIT_ROOM,
    OP_CHANGE_ROLE,
    OP_SEND_MESSAGE, // group and one-to-one
    OP_OPEN_CAMERA,
    OP_CLOSE_CAMERA,
    OP_OPEN_MIC,
    OP_CLOSE_MIC,
    OP_OPEN_PLAYER,
    OP_CLOSE_PLAYER,
    OP_OPEN_SCREEN_SHARE,
    OP_CLOSE_SCREEN_SHARE,
    OP_GET_CAMERA_LIST,
    OP_GET_MIC_LIST,
    OP_GET_PLAYER_LIST,
};

enum E_DeviceKind {
    DEVICE_CAMERA,
    DEVICE_MIC,
    DEVICE_PLAYER,
};

enum E_CallbackThread {
    CALLBACK_SDK_THREAD,    // default: every callback on the SDK's thread
    CALLBACK_CALLER_THREAD, // callbacks that need no relay run inside the call that causes them
};

// Scripted mode: no relay. login, logout, joinRoom, quitRoom, changeRole and the sends succeed
// at once (unless a failure is armed); sends are recorded for takeSentMessages().
ILIVE_API void setScripted(bool on);
ILIVE_API void setCallbackThread(E_CallbackThread thread);

// The next call of that operation fails with code (device operations report it through the
// device operation callback; the list getters return it).
ILIVE_API void failNext(E_Operation op, int code);

// Replaces a device list; an open device that is no longer listed is closed.
ILIVE_API void setDeviceList(E_DeviceKind kind, const DeviceList &list);

// Deliver as if they came from the relay. Member events and the disconnect go to the listeners
// of the last joinRoom call.
ILIVE_API void injectMessage(const Message &msg);
ILIVE_API void injectMemberEvent(E_EndpointEventId event, const Vector<String> &ids);
ILIVE_API void injectDisconnect(int reason, const char *desc);
ILIVE_API void injectForceOffline();
ILIVE_API void injectRemoteFrame(const VideoFrame &frame);

struct SentMessage {
    String receiver; // empty for the room group
    Message message; // as the caller passed it; the relay would stamp the true sender
};
// Messages sent in scripted mode since the last call, oldest first.
ILIVE_API Vector<SentMessage> takeSentMessages();

// The role in force ("" outside a room).
ILIVE_API String currentRole();

// What the speaker receives from userId ("" for the loudest member) over the last 170 ms, after
// the speaker's volume: RMS level in dBFS (-120 for silence) and dominant frequency (0 for silence).
// Virtual microphone N sends a sine of N x 440 Hz at -20 dBFS.
struct HeardSound {
    double levelDbfs;
    double frequencyHz;
};
ILIVE_API HeardSound heard(const char *userId);

// Back to defaults: relay mode, SDK thread, devices from the environment, nothing armed,
// nothing recorded. Does not touch a connection or open devices.
ILIVE_API void reset();

} // namespace testing
} // namespace ilive
