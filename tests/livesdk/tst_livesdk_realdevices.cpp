// Real sound devices from a private PulseAudio server: listed after the virtual ones, following
// devices that come and go while the SDK runs.
#include "PrivatePulse.h"
#include "SdkRecorder.h"
#include "ilive.h"
#include "ilive_testing.h"

#include <QtTest>

namespace
{

// The PulseAudio server reports device changes on its own schedule, so each QTRY wait allows up to
// 10 s.
constexpr int kWaitMs = 10000;

using Entry = QPair<QByteArray, QByteArray>; // id, name

// Chooses the SDK list call from kind: mic, player, or otherwise camera. Returns (id, name) pairs
// in the SDK's order. A nonzero result code gives an empty list, which then fails any comparison
// that expects devices.
QList<Entry> listed(ilive::testing::E_DeviceKind kind)
{
    ilive::DeviceList list;
    ilive::iLive *live = ilive::GetILive();
    const int code = kind == ilive::testing::DEVICE_MIC      ? live->getMicList(list)
                     : kind == ilive::testing::DEVICE_PLAYER ? live->getPlayerList(list)
                                                             : live->getCameraList(list);
    QList<Entry> out;
    if (code != 0)
        return out;
    for (std::size_t i = 0; i < list.size(); ++i)
        out.append({QByteArray(list[i].id.c_str()), QByteArray(list[i].name.c_str())});
    return out;
}

} // namespace

// Drives a private PulseAudio server by loading and unloading modules, then checks how the SDK's
// device lists and open devices follow. Each module a test loads is recorded, and cleanup()
// unloads it so the next test starts with only the virtual devices.
class LiveSdkRealDevicesTest : public QObject
{
    Q_OBJECT
public:
    // The server is owned by main() and outlives this object.
    explicit LiveSdkRealDevicesTest(PrivatePulse *pulse) : m_pulse(pulse) {}

private slots:
    void initTestCase();
    void cleanup();
    void devicesComeAndGoAfterTheVirtualOnes_data();
    void devicesComeAndGoAfterTheVirtualOnes();
    void anOpenDeviceThatGoesIsClosed();
    void aListSetByATestIsLeftAloneUntilReset();

private:
    PrivatePulse *m_pulse;
    // Indexes returned by loadModule; cleanup() unloads each one and clears the list.
    QList<int> m_modules;
};

void LiveSdkRealDevicesTest::initTestCase()
{
    // Set before init so that the SDK offers two virtual microphones, the count that virtualMics
    // and the size checks below assume.
    qputenv("ILIVE_MICS", "2");
    ilive::GetILive()->init(1, 1, true);
    SdkRecorder::install();
}

void LiveSdkRealDevicesTest::cleanup()
{
    for (int module : qAsConst(m_modules))
        m_pulse->unloadModule(module);
    m_modules.clear();
    // Closing both devices keeps a device opened in one test from still being open in the next.
    ilive::GetILive()->closePlayer();
    ilive::GetILive()->closeMic();
    // One speaker means only the virtual one is left, so the sinks unloaded above are gone before
    // the next test lists devices.
    QTRY_VERIFY_WITH_TIMEOUT(listed(ilive::testing::DEVICE_PLAYER).size() == 1, kWaitMs);
}

void LiveSdkRealDevicesTest::devicesComeAndGoAfterTheVirtualOnes_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("module");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QList<Entry>>("expected");
    // Each row gives the module to load, its arguments and the full list expected while it is
    // loaded: the virtual entries first, the real one after them.
    const Entry virtualSpeaker{"virtual-speaker-1", "虚拟扬声器 1"};
    const QList<Entry> virtualMics{{"virtual-mic-1", "虚拟麦克风 1"}, {"virtual-mic-2", "虚拟麦克风 2"}};
    // A sink's monitor is no microphone: only the speaker appears.
    QTest::newRow("speaker") << int(ilive::testing::DEVICE_PLAYER) << "module-null-sink"
                             << QStringList{"sink_name=desk", "sink_properties=device.description=Desk"}
                             << QList<Entry>{virtualSpeaker, {"desk", "Desk"}};
    // Loads the same sink as the first row but reads the mic list, which must stay at the two
    // virtual microphones.
    QTest::newRow("speaker's monitor is no microphone")
        << int(ilive::testing::DEVICE_MIC) << "module-null-sink"
        << QStringList{"sink_name=desk", "sink_properties=device.description=Desk"} << virtualMics;
    QTest::newRow("microphone") << int(ilive::testing::DEVICE_MIC) << "module-null-source"
                                << QStringList{"source_name=headset", "description=Headset"}
                                << (virtualMics + QList<Entry>{{"headset", "Headset"}});
}

void LiveSdkRealDevicesTest::devicesComeAndGoAfterTheVirtualOnes()
{
    QFETCH(int, kind);
    QFETCH(QString, module);
    QFETCH(QStringList, args);
    QFETCH(QList<Entry>, expected);
    const auto k = ilive::testing::E_DeviceKind(kind);
    // Compares only the prefix of the same length. In the speaker row, before holds one entry and
    // is compared with {virtualSpeaker}, so a real device already present, or the wrong order,
    // fails here.
    const QList<Entry> before = listed(k);
    QCOMPARE(before, expected.mid(0, before.size())); // virtual ones only

    // loadModule returns a negative index on failure.
    const int index = m_pulse->loadModule(module, args);
    QVERIFY(index >= 0);
    // Any sink makes the speaker list grow; wait for it so a monitor would have shown up too.
    QTRY_VERIFY_WITH_TIMEOUT(
        listed(ilive::testing::DEVICE_PLAYER).size() + listed(ilive::testing::DEVICE_MIC).size() > 3, kWaitMs);
    // QTRY retries until the whole list, order included, matches the row's expectation.
    QTRY_COMPARE_WITH_TIMEOUT(listed(k), expected, kWaitMs);

    QVERIFY(m_pulse->unloadModule(index));
    // After unloading, the list must return to exactly what it was before loading.
    QTRY_COMPARE_WITH_TIMEOUT(listed(k), before, kWaitMs);
}

void LiveSdkRealDevicesTest::anOpenDeviceThatGoesIsClosed()
{
    ilive::iLive *live = ilive::GetILive();
    // Loaded without descriptions, so only the sizes are checked: 2 players (virtual plus desk)
    // and 3 mics (two virtual plus headset).
    m_modules << m_pulse->loadModule("module-null-sink", {"sink_name=desk"})
              << m_pulse->loadModule("module-null-source", {"source_name=headset"});
    QTRY_COMPARE_WITH_TIMEOUT(listed(ilive::testing::DEVICE_PLAYER).size(), 2, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(listed(ilive::testing::DEVICE_MIC).size(), 3, kWaitMs);
    live->openPlayer("desk");
    live->openMic("headset");
    // Opening completes asynchronously, so the open state is polled.
    QTRY_VERIFY_WITH_TIMEOUT(live->isPlayerOpen() && live->isMicOpen(), kWaitMs);
    // Set now so the checks after the next arrival can show that the volume survived it.
    live->setPlayerVolume(20);

    // Another device arriving changes nothing for the open one, its volume included.
    m_modules << m_pulse->loadModule("module-null-sink", {"sink_name=phones"});
    QTRY_COMPARE_WITH_TIMEOUT(listed(ilive::testing::DEVICE_PLAYER).size(), 3, kWaitMs);
    QVERIFY(live->isPlayerOpen());
    QCOMPARE(live->getPlayerVolume(), 20u);

    // The open speaker is unplugged: closed, and the microphone stays open.
    QVERIFY(m_pulse->unloadModule(m_modules.takeFirst()));
    // Desk was the first module loaded, so the takeFirst above unloaded it and also removed it
    // from m_modules, which keeps cleanup() from unloading it a second time.
    QTRY_VERIFY_WITH_TIMEOUT(!live->isPlayerOpen(), kWaitMs);
    QVERIFY(live->isMicOpen());
    // Plugged in again, it is a closed device like any other.
    m_modules << m_pulse->loadModule("module-null-sink", {"sink_name=desk"});
    // Three speakers again: the virtual one, phones and the newly loaded desk.
    QTRY_COMPARE_WITH_TIMEOUT(listed(ilive::testing::DEVICE_PLAYER).size(), 3, kWaitMs);
    QVERIFY(!live->isPlayerOpen());
}

void LiveSdkRealDevicesTest::aListSetByATestIsLeftAloneUntilReset()
{
    ilive::DeviceList fixed;
    fixed.push_back({"phones", "Phones"});
    // Pins the player list to the single "phones" entry, whatever the server reports.
    ilive::testing::setDeviceList(ilive::testing::DEVICE_PLAYER, fixed);
    m_modules << m_pulse->loadModule("module-null-sink", {"sink_name=desk"});
    QTRY_COMPARE_WITH_TIMEOUT(listed(ilive::testing::DEVICE_MIC).size(), 2, kWaitMs); // the monitor is no microphone
    QTest::qWait(500);                                                                // time for the sink to be noticed
    // The desk sink was loaded and had time to be seen, yet the pinned list is unchanged.
    QCOMPARE(listed(ilive::testing::DEVICE_PLAYER), (QList<Entry>{{"phones", "Phones"}}));

    // After reset the list follows the server again. Desk shows the server's own description,
    // because this load passed no sink_properties.
    ilive::testing::reset();
    QCOMPARE(listed(ilive::testing::DEVICE_PLAYER),
             (QList<Entry>{{"virtual-speaker-1", "虚拟扬声器 1"}, {"desk", "Null Output"}}));
}

int main(int argc, char **argv)
{
    // Before the SDK first looks for devices.
    PrivatePulse pulse;
    QString error;
    // Without the private server nothing here can run, so the error is printed and the process
    // exits 1.
    if (!pulse.start(&error)) {
        qWarning("%s", qPrintable(error));
        return 1;
    }
    // Created only after the server is up, per the comment above.
    QCoreApplication app(argc, argv);
    LiveSdkRealDevicesTest test(&pulse);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_livesdk_realdevices.moc"
