/*
 * Keeps a mutex-guarded list of usable cameras, microphones and speakers taken from a GStreamer
 * device monitor. The constructor limits the monitor to three device classes and installs a
 * synchronous bus handler. That handler turns added, removed and changed messages into deviceAdded
 * and deviceRemoved calls on the thread that posted them. start() then fills the list with the
 * devices present now. describeDevice decides whether a device is kept and what its kind, id and
 * name are; put and deviceRemoved match entries by kind and id, and the changed callback runs only
 * after a real change, with the lock released.
 */
#include "DeviceMonitor.h"

#include "WebRtcPeer.h"

#include <gst/gst.h>

#include <algorithm>

namespace ilive
{

namespace
{

// Returns an empty array when the device's class lacks the property, so asking a non-V4L2 camera
// for device-path is harmless; otherwise it copies the string and frees GLib's copy.
QByteArray stringProperty(GstDevice *device, const char *name)
{
    if (!g_object_class_find_property(G_OBJECT_GET_CLASS(device), name))
        return QByteArray();
    gchar *value = nullptr;
    g_object_get(device, name, &value, nullptr);
    const QByteArray text(value);
    g_free(value);
    return text;
}

// Runs on whichever thread posts the message; returning GST_BUS_DROP keeps these messages from
// piling up on a bus nobody polls. The parse calls hand out references, which are released at the
// end for every message type. A changed device is handled as removing its old description and
// adding the new one.
GstBusSyncReply onMonitorBus(GstBus *, GstMessage *msg, gpointer data)
{
    auto *monitor = static_cast<DeviceMonitor *>(data);
    GstDevice *device = nullptr;
    GstDevice *old = nullptr;
    switch (GST_MESSAGE_TYPE(msg)) {
    case GST_MESSAGE_DEVICE_ADDED:
        gst_message_parse_device_added(msg, &device);
        monitor->deviceAdded(device);
        break;
    case GST_MESSAGE_DEVICE_REMOVED:
        gst_message_parse_device_removed(msg, &device);
        monitor->deviceRemoved(device);
        break;
    case GST_MESSAGE_DEVICE_CHANGED:
        gst_message_parse_device_changed(msg, &device, &old);
        monitor->deviceRemoved(old);
        monitor->deviceAdded(device);
        break;
    default:
        break;
    }
    if (device)
        gst_object_unref(device);
    if (old)
        gst_object_unref(old);
    return GST_BUS_DROP;
}

} // namespace

// A device matching none of the three classes keeps an empty id and is refused. So is a source
// whose device.class is "monitor", because its id is cleared. A missing display name falls back to
// the id.
bool describeDevice(GstDevice *device, RealDevice *out)
{
    if (!device)
        return false;
    GstStructure *props = gst_device_get_properties(device);
    const gchar *soundClass = props ? gst_structure_get_string(props, "device.class") : nullptr;
    gboolean isDefault = FALSE;
    if (props)
        gst_structure_get_boolean(props, "is-default", &isDefault);
    const bool monitorOfSink = g_strcmp0(soundClass, "monitor") == 0;
    if (props)
        gst_structure_free(props);

    RealDevice d;
    d.isDefault = isDefault;
    gchar *name = gst_device_get_display_name(device);
    d.name = QByteArray(name);
    g_free(name);
    if (gst_device_has_classes(device, "Video/Source")) {
        d.kind = testing::DEVICE_CAMERA;
        d.id = stringProperty(device, "device-path"); // only V4L2 devices have one
    } else if (gst_device_has_classes(device, "Audio/Source")) {
        d.kind = testing::DEVICE_MIC;
        d.id = monitorOfSink ? QByteArray() : stringProperty(device, "internal-name");
    } else if (gst_device_has_classes(device, "Audio/Sink")) {
        d.kind = testing::DEVICE_PLAYER;
        d.id = stringProperty(device, "internal-name");
    }
    // Virtual devices own their prefix.
    if (d.id.isEmpty() || d.id.startsWith("virtual-"))
        return false;
    if (d.name.isEmpty())
        d.name = d.id;
    *out = d;
    return true;
}

DeviceMonitor::DeviceMonitor(std::function<void()> changed) : m_changed(std::move(changed))
{
    initGStreamer();
    m_monitor = gst_device_monitor_new();
    for (const char *kind : {"Video/Source", "Audio/Source", "Audio/Sink"})
        gst_device_monitor_add_filter(m_monitor, kind, nullptr);
    GstBus *bus = gst_device_monitor_get_bus(m_monitor);
    // The handler gets this with no destroy notify, so it must be removed before the object goes
    // away, as the destructor does.
    gst_bus_set_sync_handler(bus, onMonitorBus, this, nullptr);
    gst_object_unref(bus);
}

DeviceMonitor::~DeviceMonitor()
{
    // Stopped before the handler is cleared, so no provider thread calls into this object while it
    // is torn down.
    gst_device_monitor_stop(m_monitor);
    GstBus *bus = gst_device_monitor_get_bus(m_monitor);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_object_unref(m_monitor);
}

void DeviceMonitor::start()
{
    if (!gst_device_monitor_start(m_monitor))
        return; // no provider could start: only virtual devices
    bool changed = false;
    GList *found = gst_device_monitor_get_devices(m_monitor);
    for (GList *it = found; it; it = it->next) {
        RealDevice d;
        // put is evaluated before ||, so every device is stored even after the first change is
        // found.
        if (describeDevice(GST_DEVICE(it->data), &d))
            changed = put(d) || changed;
    }
    g_list_free_full(found, gst_object_unref);
    if (changed && m_changed)
        m_changed();
}

QVector<RealDevice> DeviceMonitor::devices() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_devices;
}

void DeviceMonitor::deviceAdded(GstDevice *device)
{
    RealDevice d;
    if (describeDevice(device, &d) && put(d) && m_changed)
        m_changed();
}

void DeviceMonitor::deviceRemoved(GstDevice *device)
{
    RealDevice d;
    // The removed device is described again only for its kind and id; its name is not compared.
    if (!describeDevice(device, &d))
        return;
    bool removed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const int before = m_devices.size();
        m_devices.erase(std::remove_if(m_devices.begin(), m_devices.end(),
                                       [&d](const RealDevice &e) { return e.kind == d.kind && e.id == d.id; }),
                        m_devices.end());
        // Comparing sizes tells whether anything matched; there is at most one entry per kind and
        // id, because put replaces matches.
        removed = m_devices.size() != before;
    }
    if (removed && m_changed)
        m_changed();
}

// Adds or replaces a device; true when the list changed.
bool DeviceMonitor::put(const RealDevice &device)
{
    // A match by kind and id is replaced in place, and false comes back only when name and
    // isDefault are both unchanged.
    std::lock_guard<std::mutex> lock(m_mutex);
    auto same = [&device](const RealDevice &e) { return e.kind == device.kind && e.id == device.id; };
    auto it = std::find_if(m_devices.begin(), m_devices.end(), same);
    if (it != m_devices.end()) {
        const bool differs = it->name != device.name || it->isDefault != device.isDefault;
        *it = device;
        if (!differs)
            return false;
    } else {
        m_devices.append(device);
    }
    // stable_sort moves every default ahead of the rest and keeps the order among equals: [camera
    // A, default mic B] becomes [mic B, camera A].
    std::stable_sort(m_devices.begin(), m_devices.end(),
                     [](const RealDevice &a, const RealDevice &b) { return a.isDefault && !b.isDefault; });
    return true;
}

} // namespace ilive
