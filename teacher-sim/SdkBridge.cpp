/*
 * Static SDK callbacks copy their arguments into Qt values on the SDK's thread, then post a lambda
 * through GuiThread::Post that emits the matching signal on the bridge's thread. A context made by
 * pending carries the bridge plus an ok/fail pair; OnSuccess or OnError posts the one that applies
 * and frees the context after it runs. The force-offline callback has no user data, so it finds
 * the bridge through s_installed. The destructor clears the process-wide callbacks only if this
 * bridge is still the installed one.
 */
#include "SdkBridge.h"

#include "GuiThread.h"
#include "SdkString.h"

#include <QAtomicPointer>
#include <QPointer>

namespace
{

// The force-offline callback carries no context.
QAtomicPointer<SdkBridge> s_installed;

struct Pending {
    SdkBridge *bridge;
    SdkBridge::Ok ok;
    SdkBridge::Fail fail;
};

} // namespace

SdkBridge::SdkBridge(QObject *parent) : QObject(parent) {}

SdkBridge::~SdkBridge()
{
    // Compare-and-swap: a bridge that a later install replaced leaves the newer bridge's callbacks
    // registered.
    if (s_installed.testAndSetOrdered(this, nullptr)) {
        ilive::iLive *sdk = ilive::GetILive();
        sdk->setForceOfflineCallback(nullptr);
        sdk->setMessageCallback(nullptr, nullptr);
        sdk->setDeviceOperationCallback(nullptr, nullptr);
    }
}

void SdkBridge::install()
{
    // Stored before the callbacks are registered, so a force-offline arriving right after
    // registration already finds this bridge.
    s_installed.storeRelease(this);
    ilive::iLive *sdk = ilive::GetILive();
    sdk->setForceOfflineCallback(&SdkBridge::OnForceOffline);
    sdk->setMessageCallback(&SdkBridge::OnMessage, this);
    sdk->setDeviceOperationCallback(&SdkBridge::OnDeviceOperation, this);
}

void SdkBridge::post(std::function<void()> fn)
{
    // Through our own queue, which race checkers see; dropped when the bridge has gone meanwhile.
    QPointer<SdkBridge> self(this);
    GuiThread::Post([self, fn = std::move(fn)] {
        if (self)
            fn();
    });
}

void *SdkBridge::pending(Ok ok, Fail fail)
{
    return new Pending{this, std::move(ok), std::move(fail)};
}

void SdkBridge::OnSuccess(void *data)
{
    auto *p = static_cast<Pending *>(data);
    // The context is freed on the bridge's thread, after ok has run.
    p->bridge->post([p]() {
        if (p->ok)
            p->ok();
        delete p;
    });
}

void SdkBridge::OnError(int code, const char *desc, void *data)
{
    auto *p = static_cast<Pending *>(data);
    // Converted before posting, so the lambda holds its own QString instead of the SDK's char
    // pointer.
    const QString text = FromSdkString(desc);
    p->bridge->post([p, code, text]() {
        if (p->fail)
            p->fail(code, text);
        delete p;
    });
}

void SdkBridge::OnMessage(const ilive::Message &msg, void *data)
{
    QList<ReceivedElem> elems;
    // Each element's type decides which fields are copied; an element of any other type keeps only
    // its type, so the receiver can still report it.
    for (std::size_t i = 0; i < msg.elems.size(); ++i) {
        const ilive::MessageElem *elem = msg.elems[i];
        ReceivedElem e;
        e.type = elem->type();
        if (e.type == ilive::TEXT) {
            e.text = FromSdkString(static_cast<const ilive::MessageTextElem *>(elem)->content);
        } else if (e.type == ilive::CUSTOM) {
            const auto *custom = static_cast<const ilive::MessageCustomElem *>(elem);
            // A sized copy, so zero bytes inside the payload are kept.
            e.data = QByteArray(custom->data.c_str(), int(custom->data.size()));
            e.ext = FromSdkString(custom->ext);
        }
        elems.append(e);
    }
    const QString sender = FromSdkString(msg.sender);
    auto *bridge = static_cast<SdkBridge *>(data);
    // sender and elems are captured by value, so the posted emit does not depend on the SDK's
    // message.
    bridge->post([bridge, sender, elems]() { emit bridge->messageReceived(sender, elems); });
}

void SdkBridge::OnForceOffline()
{
    // The acquire load pairs with the release store in install().
    if (SdkBridge *bridge = s_installed.loadAcquire())
        bridge->post([bridge]() { emit bridge->forcedOffline(); });
}

void SdkBridge::OnDeviceOperation(ilive::E_DeviceOperationType oper, int retCode, void *data)
{
    auto *bridge = static_cast<SdkBridge *>(data);
    bridge->post([bridge, oper, retCode]() { emit bridge->deviceOperation(int(oper), retCode); });
}

void SdkBridge::OnDisconnect(int reason, const char *desc, void *data)
{
    auto *bridge = static_cast<SdkBridge *>(data);
    const QString text = FromSdkString(desc);
    bridge->post([bridge, reason, text]() { emit bridge->disconnected(reason, text); });
}

void SdkBridge::OnMemberStatus(ilive::E_EndpointEventId event, const ilive::Vector<ilive::String> &ids, void *data)
{
    QStringList list;
    for (std::size_t i = 0; i < ids.size(); ++i)
        list.append(FromSdkString(ids[i]));
    auto *bridge = static_cast<SdkBridge *>(data);
    bridge->post([bridge, event, list]() { emit bridge->memberStatus(int(event), list); });
}

void SdkBridge::OnRoleChanged(const char *userId, const char *role, void *data)
{
    const QString user = FromSdkString(userId);
    const QString name = FromSdkString(role);
    auto *bridge = static_cast<SdkBridge *>(data);
    bridge->post([bridge, user, name]() { emit bridge->roleChanged(user, name); });
}
