// Virtual devices, synchronous calls and the test-control interface, without a relay.
#include "SdkRecorder.h"
#include "ilive.h"
#include "ilive_testing.h"

#include <QSemaphore>
#include <QtTest>

#include <atomic>
#include <mutex>

namespace
{

// Upper bound in milliseconds for each QTRY wait in this file; the waits return as soon as their
// condition holds, so this only limits how long a failing check takes.
constexpr int kWaitMs = 10000;

// Guards g_frameHashes and g_lastFrameShape, which onLocalFrame writes on the thread that delivers
// frames while the test thread reads them.
std::mutex g_frameMutex;
std::vector<uint> g_frameHashes;
QByteArray g_lastFrameShape;

// Keeps one hash per frame, so frames can be compared without keeping their bytes, and the last
// frame's source type, size and byte count as one string, e.g. "1 640x480 1228800".
void onLocalFrame(const ilive::VideoFrame *frame, void *)
{
    std::lock_guard<std::mutex> lock(g_frameMutex);
    // fromRawData wraps the frame's bytes without copying; qHash reads them here, inside the
    // callback.
    g_frameHashes.push_back(
        qHash(QByteArray::fromRawData(reinterpret_cast<const char *>(frame->data), int(frame->dataSize))));
    g_lastFrameShape = QByteArray::number(int(frame->srcType)) + ' ' + QByteArray::number(frame->width) + 'x' +
                       QByteArray::number(frame->height) + ' ' + QByteArray::number(frame->dataSize);
}

// Sets or clears the three count variables, then calls init again; the device lists fetched after
// this call show the new counts, as the tests check.
void setDeviceCounts(const QByteArray &cameras, const QByteArray &mics, const QByteArray &speakers)
{
    auto set = [](const char *name, const QByteArray &value) {
        // A null QByteArray unsets the variable, which the "unset" row relies on; an empty but
        // non-null value would instead be set as empty.
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    };
    set("ILIVE_CAMERAS", cameras);
    set("ILIVE_MICS", mics);
    set("ILIVE_SPEAKERS", speakers);
    ilive::GetILive()->init(1, 1, true);
}

// Decodes names as UTF-8 so they compare equal to the QStringLiteral names built in
// countsAndNamesFromEnvironment.
QStringList names(const ilive::DeviceList &list)
{
    QStringList out;
    for (std::size_t i = 0; i < list.size(); ++i)
        out.append(QString::fromUtf8(list[i].name.c_str()));
    return out;
}

// Builds the same "type code" shape that deviceOperations builds from each recorded event, e.g.
// deviceEvent(5, 8) gives "5 8".
QByteArray deviceEvent(int type, int code)
{
    return QByteArray::number(type) + ' ' + QByteArray::number(code);
}

} // namespace

class LiveSdkDevicesTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void countsAndNamesFromEnvironment_data();
    void countsAndNamesFromEnvironment();
    void deviceOperations_data();
    void deviceOperations();
    void volumesAreKeptPerDeviceWithinRange();
    void synchronousCallsDoNotWaitForTheSdkThread();
    void openCameraProducesMovingFrames_data();
    void openCameraProducesMovingFrames();

private:
    ilive::iLive *m_live = nullptr;
};

// Runs before each test: all counts unset, which gives one device of each kind as the "unset" row
// shows, a fresh recorder, and the colour format reset after openCameraProducesMovingFrames
// changes it.
void LiveSdkDevicesTest::init()
{
    m_live = ilive::GetILive();
    setDeviceCounts(QByteArray(), QByteArray(), QByteArray());
    SdkRecorder::install();
    m_live->setVideoColorFormat(ilive::COLOR_FORMAT_RGB32);
}

void LiveSdkDevicesTest::cleanup()
{
    // Cleared first, so the close outcomes below cannot block on a semaphore left by
    // synchronousCallsDoNotWaitForTheSdkThread.
    SdkRecorder::setDeviceHook(nullptr);
    ilive::testing::reset();
    // Wait for these outcomes here, so they do not land in the next test's record.
    const int before = SdkRecorder::count("device");
    m_live->closeCamera();
    m_live->closeMic();
    m_live->closePlayer();
    // Each close reports an outcome even for a device that is already closed, as the
    // ClosePlayerTwice row shows, so exactly three are awaited.
    QTRY_COMPARE_WITH_TIMEOUT(SdkRecorder::count("device"), before + 3, kWaitMs);
    m_live->quitRoom(nullptr, nullptr, nullptr);
    m_live->setLocalVideoCallback(nullptr, nullptr);
}

// Each row sets all three counts to one value; a value that is not a number gives one device, the
// same as an unset variable.
void LiveSdkDevicesTest::countsAndNamesFromEnvironment_data()
{
    QTest::addColumn<QByteArray>("count");
    QTest::addColumn<int>("expected");
    QTest::newRow("unset") << QByteArray() << 1;
    QTest::newRow("none") << QByteArray("0") << 0;
    QTest::newRow("three") << QByteArray("3") << 3;
    QTest::newRow("not a number") << QByteArray("many") << 1;
}

void LiveSdkDevicesTest::countsAndNamesFromEnvironment()
{
    QFETCH(QByteArray, count);
    QFETCH(int, expected);
    setDeviceCounts(count, count, count);
    ilive::DeviceList cameras, mics, speakers;
    QCOMPARE(m_live->getCameraList(cameras), 0);
    QCOMPARE(m_live->getMicList(mics), 0);
    QCOMPARE(m_live->getPlayerList(speakers), 0);
    QStringList camNames, micNames, speakerNames;
    // Names are numbered from 1, so with count 3 the expected lists have entries 1 to 3.
    for (int i = 1; i <= expected; ++i) {
        camNames << QStringLiteral("虚拟摄像头 %1").arg(i);
        micNames << QStringLiteral("虚拟麦克风 %1").arg(i);
        speakerNames << QStringLiteral("虚拟扬声器 %1").arg(i);
    }
    QCOMPARE(names(cameras), camNames);
    QCOMPARE(names(mics), micNames);
    QCOMPARE(names(speakers), speakerNames);

    // Ids stay the same from one listing to the next, so a chosen device can be found again.
    ilive::DeviceList again;
    m_live->getCameraList(again);
    // Compares by position, so the order of the listing must also stay the same.
    for (std::size_t i = 0; i < cameras.size(); ++i)
        QCOMPARE(QByteArray(again[i].id.c_str()), QByteArray(cameras[i].id.c_str()));
}

// Stored in the data table as an int and cast back in deviceOperations.
enum DeviceAction {
    OpenListedCamera,
    OpenUnknownCamera,
    OpenMic,
    OpenThenCloseMic,
    ClosePlayerTwice,
    OpenMicArmedFailure,
    OpenScreenSignedOut,
    ListCamerasArmedFailure
};

// Each row's events are "type code" pairs; the rows show camera opens as type 1, mic opens 5, mic
// closes 6, speaker closes 8 and screen share 9. The list-failure row expects no event because
// getCameraList answers through its return value.
void LiveSdkDevicesTest::deviceOperations_data()
{
    QTest::addColumn<QByteArray>("cameras");
    QTest::addColumn<int>("action");
    QTest::addColumn<QByteArrayList>("events");
    QTest::newRow("open a listed camera")
        << QByteArray("1") << int(OpenListedCamera) << QByteArrayList{deviceEvent(1, 0)};
    QTest::newRow("open an unknown camera")
        << QByteArray("1") << int(OpenUnknownCamera) << QByteArrayList{deviceEvent(1, ilive::ERR_DEVICE_NOT_FOUND)};
    QTest::newRow("open a camera when there is none")
        << QByteArray("0") << int(OpenUnknownCamera) << QByteArrayList{deviceEvent(1, ilive::ERR_DEVICE_NOT_FOUND)};
    QTest::newRow("open the microphone") << QByteArray("1") << int(OpenMic) << QByteArrayList{deviceEvent(5, 0)};
    QTest::newRow("open and close the microphone")
        << QByteArray("1") << int(OpenThenCloseMic) << QByteArrayList{deviceEvent(5, 0), deviceEvent(6, 0)};
    QTest::newRow("close a closed speaker")
        << QByteArray("1") << int(ClosePlayerTwice) << QByteArrayList{deviceEvent(8, 0), deviceEvent(8, 0)};
    // failNext arms code 8 for the next mic open, so that open reports 8 instead of 0.
    QTest::newRow("armed microphone failure")
        << QByteArray("1") << int(OpenMicArmedFailure) << QByteArrayList{deviceEvent(5, 8)};
    QTest::newRow("screen share before signing in")
        << QByteArray("1") << int(OpenScreenSignedOut) << QByteArrayList{deviceEvent(9, ilive::ERR_NOT_LOGGED_IN)};
    QTest::newRow("armed camera list failure") << QByteArray("1") << int(ListCamerasArmedFailure) << QByteArrayList{};
}

void LiveSdkDevicesTest::deviceOperations()
{
    QFETCH(QByteArray, cameras);
    QFETCH(int, action);
    QFETCH(QByteArrayList, events);
    // Only the camera count varies; the one row with "0" cameras is OpenUnknownCamera, so cams[0]
    // is never read from an empty list.
    setDeviceCounts(cameras, "1", "1");
    ilive::DeviceList cams, mics;
    m_live->getCameraList(cams);
    m_live->getMicList(mics);
    switch (DeviceAction(action)) {
    case OpenListedCamera:
        m_live->openCamera(cams[0].id.c_str());
        break;
    case OpenUnknownCamera:
        m_live->openCamera("no-such-camera");
        break;
    case OpenMic:
        m_live->openMic(mics[0].id.c_str());
        break;
    case OpenThenCloseMic:
        m_live->openMic(mics[0].id.c_str());
        m_live->closeMic();
        break;
    case ClosePlayerTwice:
        m_live->closePlayer();
        // Closing a speaker that is already closed still reports code 0.
        m_live->closePlayer();
        break;
    case OpenMicArmedFailure:
        ilive::testing::failNext(ilive::testing::OP_OPEN_MIC, 8);
        m_live->openMic(mics[0].id.c_str());
        break;
    case OpenScreenSignedOut:
        m_live->openScreenShare();
        break;
    case ListCamerasArmedFailure: {
        // The armed failure applies once: the first listing returns 1101, the next returns 0, and
        // neither records a device event.
        ilive::testing::failNext(ilive::testing::OP_GET_CAMERA_LIST, 1101);
        ilive::DeviceList list;
        QCOMPARE(m_live->getCameraList(list), 1101);
        QCOMPARE(m_live->getCameraList(list), 0);
        break;
    }
    }
    // Waits for the count, then compares the whole record in order, so a wrong or reordered event
    // also fails.
    QTRY_COMPARE_WITH_TIMEOUT(SdkRecorder::count("device"), events.size(), kWaitMs);
    QByteArrayList seen;
    for (const SdkEvent &e : SdkRecorder::events())
        seen.append(QByteArray::number(e.code) + ' ' + e.text);
    QCOMPARE(seen, events);

    // The open state follows the last outcome: open only after a successful open.
    const QByteArray last = events.value(events.size() - 1);
    // For the list-failure row events is empty, value(-1) gives an empty array that matches no
    // event, and both devices must read closed.
    QCOMPARE(m_live->isCameraOpen(), last == deviceEvent(1, 0));
    QCOMPARE(m_live->isMicOpen(), last == deviceEvent(5, 0));
    // No row opens the speaker or screen share successfully.
    QVERIFY(!m_live->isPlayerOpen());
    QVERIFY(!m_live->isScreenShareOpen());
}

// Two microphones show that each one keeps its own volume.
void LiveSdkDevicesTest::volumesAreKeptPerDeviceWithinRange()
{
    setDeviceCounts("1", "2", "1");
    ilive::DeviceList mics;
    m_live->getMicList(mics);
    // Before any open the volume reads 50, and a request of 120 is clamped to 99.
    QCOMPARE(m_live->getMicVolume(), 50u);
    m_live->setMicVolume(120);
    QCOMPARE(m_live->getMicVolume(), 99u);

    // The 99 set before any open belongs to mics[0]: mics[1] opens at its default 50, mics[0]
    // reopens at 99, and mics[1] comes back at 30.
    m_live->openMic(mics[1].id.c_str());
    QTRY_VERIFY_WITH_TIMEOUT(m_live->isMicOpen(), kWaitMs);
    QCOMPARE(m_live->getMicVolume(), 50u);
    m_live->setMicVolume(30);
    m_live->openMic(mics[0].id.c_str());
    // Waits for each open's outcome, since the volume read afterwards follows the device that is
    // actually open.
    QTRY_COMPARE_WITH_TIMEOUT(SdkRecorder::count("device"), 2, kWaitMs);
    QCOMPARE(m_live->getMicVolume(), 99u);
    m_live->openMic(mics[1].id.c_str());
    QTRY_COMPARE_WITH_TIMEOUT(SdkRecorder::count("device"), 3, kWaitMs);
    QCOMPARE(m_live->getMicVolume(), 30u);

    // Zero is kept as a volume, not replaced by a default.
    m_live->setPlayerVolume(0);
    QCOMPARE(m_live->getPlayerVolume(), 0u);
}

void LiveSdkDevicesTest::synchronousCallsDoNotWaitForTheSdkThread()
{
    // The client blocks the SDK thread inside a callback while its GUI thread keeps calling
    // the SDK; a synchronous call that waited for the SDK thread would hang here.
    QSemaphore entered, release;
    // Runs when a device outcome is delivered: signals entered, then holds the SDK thread inside
    // the callback until release is signalled.
    SdkRecorder::setDeviceHook([&] {
        entered.release();
        release.acquire();
    });
    ilive::DeviceList mics;
    m_live->getMicList(mics);
    m_live->openMic(mics[0].id.c_str());
    // From here the SDK thread is held, so each call until the release must answer without it.
    QVERIFY(entered.tryAcquire(1, kWaitMs));

    ilive::DeviceList cameras;
    QCOMPARE(m_live->getCameraList(cameras), 0);
    // Reads open although the open outcome's callback has not returned.
    QVERIFY(m_live->isMicOpen());
    QVERIFY(!m_live->isCameraOpen());
    m_live->setPlayerVolume(12);
    QCOMPARE(m_live->getPlayerVolume(), 12u);
    m_live->closeMic(); // queued behind the blocked callback
    release.release();
    SdkRecorder::setDeviceHook(nullptr);
    // Covers a hook call by the close outcome; if there is none, the extra permit goes unused.
    release.release(); // the close outcome may have fetched the hook before it was cleared
    // Two outcomes: the open and the close.
    QTRY_COMPARE_WITH_TIMEOUT(SdkRecorder::count("device"), 2, kWaitMs);
    QVERIFY(!m_live->isMicOpen());
}

void LiveSdkDevicesTest::openCameraProducesMovingFrames_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QByteArray>("shape");
    // Bytes are width times height times bytes per pixel: 640*480*4 = 1228800 for RGB32, and
    // 640*480*3/2 = 460800 for I420.
    QTest::newRow("RGB32") << int(ilive::COLOR_FORMAT_RGB32) << QByteArray("1 640x480 1228800");
    QTest::newRow("I420") << int(ilive::COLOR_FORMAT_I420) << QByteArray("1 640x480 460800");
}

void LiveSdkDevicesTest::openCameraProducesMovingFrames()
{
    QFETCH(int, format);
    QFETCH(QByteArray, shape);
    {
        std::lock_guard<std::mutex> lock(g_frameMutex);
        g_frameHashes.clear();
    }
    m_live->setVideoColorFormat(ilive::E_ColorFormat(format));
    m_live->setLocalVideoCallback(onLocalFrame, nullptr);
    ilive::DeviceList cameras;
    m_live->getCameraList(cameras);
    m_live->openCamera(cameras[0].id.c_str());
    // Returns a copy taken under the lock, so the size checks and indexing below do not race the
    // callback.
    auto frames = [] {
        std::lock_guard<std::mutex> lock(g_frameMutex);
        return g_frameHashes;
    };
    QTRY_VERIFY_WITH_TIMEOUT(frames().size() >= 3u, kWaitMs);
    const std::vector<uint> seen = frames();
    QVERIFY2(seen[0] != seen[2], "the pattern moves from frame to frame");
    {
        std::lock_guard<std::mutex> lock(g_frameMutex);
        QCOMPARE(g_lastFrameShape, shape);
    }

    m_live->closeCamera();
    QTRY_VERIFY_WITH_TIMEOUT(!m_live->isCameraOpen(), kWaitMs);
    // Taken once the camera reads closed; the check at the end allows at most one more frame.
    const std::size_t afterClose = frames().size();
    // Two device events: the open and the close.
    QTRY_COMPARE_WITH_TIMEOUT(SdkRecorder::count("device"), 2, kWaitMs);
    // One frame may already be on its way when the camera closes, not a stream of them.
    QTest::qWait(300);
    // A stream still running would add several frames in 300 ms, so more than one extra shows that
    // frames kept flowing.
    QVERIFY(frames().size() <= afterClose + 1);
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication.
QTEST_GUILESS_MAIN(LiveSdkDevicesTest)
#include "tst_livesdk_devices.moc"
