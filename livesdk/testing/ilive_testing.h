// Test control for the live SDK. Only tests link it (livesdk_testing); the client and the
// teacher simulator never do.
#pragma once

#include "TestHooks.h"
#include "ilive.h"

namespace ilive
{
namespace testing
{

// The next call of that operation fails with code (device operations report it through the
// device operation callback; the list getters return it).
void failNext(E_Operation op, int code);

// Replaces a device list; an open device that is no longer listed is closed.
void setDeviceList(E_DeviceKind kind, const DeviceList &list);

// Delivers a member event as if it came from the relay, to the listener of the last joinRoom.
void injectMemberEvent(E_EndpointEventId event, const Vector<String> &ids);
// A decoded frame, handed to the remote video callback as if it came from the media server.
void injectRemoteFrame(const VideoFrame &frame);

// The role in force ("" outside a room).
String currentRole();

// Back to defaults: devices from the environment, nothing armed. Does not touch a connection
// or open devices.
void reset();

} // namespace testing
} // namespace ilive
