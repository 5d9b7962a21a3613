// The one entry the SDK leaves open for its test library (livesdk_testing): fault injection,
// device lists, decoded frames and a look at the role in force. Nothing else includes this.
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

class Hooks
{
public:
    virtual void failNext(E_Operation op, int code) = 0;
    virtual void setDeviceList(E_DeviceKind kind, const DeviceList &list) = 0;
    virtual void injectMemberEvent(E_EndpointEventId event, const Vector<String> &ids) = 0;
    virtual void injectRemoteFrame(const VideoFrame &frame) = 0;
    virtual String currentRole() = 0;
    virtual void resetTesting() = 0;

protected:
    ~Hooks() = default;
};

ILIVE_API Hooks *hooks();

} // namespace testing
} // namespace ilive
