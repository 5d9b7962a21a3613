/*
 * Each free function in ilive::testing passes its arguments unchanged to the matching method of
 * the object hooks() returns, with reset mapped to resetTesting, so tests call plain functions
 * instead of the interface.
 */
#include "ilive_testing.h"

namespace ilive
{
namespace testing
{

void failNext(E_Operation op, int code)
{
    hooks()->failNext(op, code);
}
void setDeviceList(E_DeviceKind kind, const DeviceList &list)
{
    hooks()->setDeviceList(kind, list);
}
void injectMemberEvent(E_EndpointEventId event, const Vector<String> &ids)
{
    hooks()->injectMemberEvent(event, ids);
}
void injectRemoteFrame(const VideoFrame &frame)
{
    hooks()->injectRemoteFrame(frame);
}
String currentRole()
{
    return hooks()->currentRole();
}
void reset()
{
    hooks()->resetTesting();
}

} // namespace testing
} // namespace ilive
