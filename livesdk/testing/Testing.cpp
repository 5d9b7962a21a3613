#include "ilive_testing.h"

namespace ilive
{
namespace testing
{

void setScripted(bool on)
{
    hooks()->setScripted(on);
}
void setCallbackThread(E_CallbackThread thread)
{
    hooks()->setCallbackThread(thread);
}
void failNext(E_Operation op, int code)
{
    hooks()->failNext(op, code);
}
void setDeviceList(E_DeviceKind kind, const DeviceList &list)
{
    hooks()->setDeviceList(kind, list);
}
void injectMessage(const Message &msg)
{
    hooks()->injectMessage(msg);
}
void injectMemberEvent(E_EndpointEventId event, const Vector<String> &ids)
{
    hooks()->injectMemberEvent(event, ids);
}
void injectDisconnect(int reason, const char *desc)
{
    hooks()->injectDisconnect(reason, desc ? desc : "");
}
void injectForceOffline()
{
    hooks()->injectForceOffline();
}
void injectRemoteFrame(const VideoFrame &frame)
{
    hooks()->injectRemoteFrame(frame);
}
Vector<SentMessage> takeSentMessages()
{
    return hooks()->takeSentMessages();
}
String currentRole()
{
    return hooks()->currentRole();
}
HeardSound heard(const char *userId)
{
    return heardSound(userId);
}
void reset()
{
    hooks()->resetTesting();
}

} // namespace testing
} // namespace ilive
