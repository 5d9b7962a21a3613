// Test control for the live SDK. Only tests link it (livesdk_testing); the client and the
// teacher simulator never do.
#pragma once

#include "TestHooks.h"
#include "ilive.h"
#include "ilive_sound.h"

namespace ilive
{
namespace testing
{

// Scripted mode: no relay. login, logout, joinRoom, quitRoom, changeRole and the sends succeed
// at once (unless a failure is armed); sends are recorded for takeSentMessages().
void setScripted(bool on);
void setCallbackThread(E_CallbackThread thread);

// The next call of that operation fails with code (device operations report it through the
// device operation callback; the list getters return it).
void failNext(E_Operation op, int code);

// Replaces a device list; an open device that is no longer listed is closed.
void setDeviceList(E_DeviceKind kind, const DeviceList &list);

// Deliver as if they came from the relay. Member events and the disconnect go to the listeners
// of the last joinRoom call.
void injectMessage(const Message &msg);
void injectMemberEvent(E_EndpointEventId event, const Vector<String> &ids);
void injectDisconnect(int reason, const char *desc);
void injectForceOffline();
// A decoded frame, handed to the remote video callback as if it came from the media server.
void injectRemoteFrame(const VideoFrame &frame);

// Messages sent in scripted mode since the last call, oldest first.
Vector<SentMessage> takeSentMessages();

// The role in force ("" outside a room).
String currentRole();

// What the speaker receives from userId ("" for the loudest member).
HeardSound heard(const char *userId);

// Back to defaults: relay mode, SDK thread, devices from the environment, nothing armed,
// nothing recorded. Does not touch a connection or open devices.
void reset();

} // namespace testing
} // namespace ilive
