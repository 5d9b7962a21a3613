// The machine's real cameras, microphones and speakers, as GStreamer's device monitor sees
// them: V4L2 cameras (id: the device path) and PulseAudio (or PipeWire's PulseAudio service)
// sources and sinks (id: the sound server's name for them). Monitors of sinks are not
// microphones and are left out. The list follows hot-plug; changed() runs on whichever thread
// noticed the change, without any lock of ours held.
#pragma once

#include "TestHooks.h"

#include <QByteArray>
#include <QVector>

#include <functional>
#include <mutex>

typedef struct _GstDevice GstDevice;
typedef struct _GstDeviceMonitor GstDeviceMonitor;

namespace ilive
{

struct RealDevice {
    testing::E_DeviceKind kind = testing::DEVICE_CAMERA;
    QByteArray id;
    QByteArray name;
    bool isDefault = false;
};

class DeviceMonitor
{
public:
    explicit DeviceMonitor(std::function<void()> changed);
    ~DeviceMonitor();
    DeviceMonitor(const DeviceMonitor &) = delete;
    DeviceMonitor &operator=(const DeviceMonitor &) = delete;

    // Probes the devices present now; may take a moment while the sound server answers.
    void start();
    // Per kind, the system's default device first.
    QVector<RealDevice> devices() const;

    // Called by the monitor's bus on a GStreamer thread.
    void deviceAdded(GstDevice *device);
    void deviceRemoved(GstDevice *device);

private:
    bool put(const RealDevice &device);

    GstDeviceMonitor *m_monitor = nullptr;
    std::function<void()> m_changed;
    mutable std::mutex m_mutex;
    QVector<RealDevice> m_devices;
};

// What a real device is to us, or false when we cannot use it.
bool describeDevice(GstDevice *device, RealDevice *out);

} // namespace ilive
