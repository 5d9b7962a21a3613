// The live SDK calls back on its own thread. The bridge copies what each callback carries into
// Qt values and hands it to the thread the bridge lives on, where the simulator reacts.
// The SDK may call back until the process ends, so a bridge is kept for the whole run.
#pragma once

#include <QObject>
#include <QStringList>

#include <functional>

#include "ilive.h"

struct ReceivedElem {
    int type = -1;   // ilive::TEXT or ilive::CUSTOM
    QString text;    // a text element's content
    QByteArray data; // a custom element's payload
    QString ext;
};

class SdkBridge : public QObject
{
    Q_OBJECT
public:
    explicit SdkBridge(QObject *parent = nullptr);
    ~SdkBridge() override;

    // Registers the process-wide callbacks; only one bridge may be installed at a time.
    void install();

    using Ok = std::function<void()>;
    using Fail = std::function<void(int code, const QString &desc)>;
    // A context for one asynchronous SDK call: exactly one of ok/fail runs, on the GUI thread,
    // unless the bridge is gone by then.
    void *pending(Ok ok, Fail fail);
    static void OnSuccess(void *data);
    static void OnError(int code, const char *desc, void *data);

    // Room listeners for a RoomOption whose data is this bridge.
    static void OnDisconnect(int reason, const char *desc, void *data);
    static void OnMemberStatus(ilive::E_EndpointEventId event, const ilive::Vector<ilive::String> &ids, void *data);
    static void OnRoleChanged(const char *userId, const char *role, void *data);

signals:
    void messageReceived(const QString &sender, const QList<ReceivedElem> &elems);
    void memberStatus(int event, const QStringList &ids);
    void roleChanged(const QString &userId, const QString &role);
    void disconnected(int reason, const QString &desc);
    void forcedOffline();
    void deviceOperation(int oper, int code);

private:
    static void OnMessage(const ilive::Message &msg, void *data);
    static void OnForceOffline();
    static void OnDeviceOperation(ilive::E_DeviceOperationType oper, int retCode, void *data);

    // Runs fn on the bridge's thread, unless the bridge is gone by then.
    void post(std::function<void()> fn);
};
