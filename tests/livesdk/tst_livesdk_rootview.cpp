// Root views: drawing bound frames on a child surface of a widget, from any thread.
#include "ilive.h"

#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <QtTest>

#include <atomic>
#include <thread>

namespace
{

constexpr int kWaitMs = 10000;
// Colour the view clears to outside the picture; every band check compares against it with near.
constexpr QRgb kBackground = 0xff0000ff;

// Stands in for the application's widget and counts the presses that reach the widget itself, so
// mousePressesReachTheWidget can tell whether the view's surface swallowed them.
class Host : public QWidget
{
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent *) override { ++presses; }
};

// A frame of one colour in the given layout.
struct SolidFrame {
    // Builds a 640x480 buffer of one colour and fills frame to describe it. frame.data points into
    // bytes, so the frame is only usable while this SolidFrame lives. I420 gives a Y plane of
    // 307200 bytes followed by U and V planes of 76800 each (460800 in all); RGB32 gives 1228800
    // bytes, one QRgb per pixel.
    SolidFrame(const char *id, ilive::E_VideoSrc src, QRgb colour, ilive::E_ColorFormat format)
    {
        const int w = 640, h = 480;
        if (format == ilive::COLOR_FORMAT_I420) {
            // Studio-range YUV of the colour, enough for a test.
            const int r = qRed(colour), g = qGreen(colour), b = qBlue(colour);
            // For qRgb(220, 30, 30): y = (19268 >> 8) + 16 = 91 and v = (21408 >> 8) + 128 = 211.
            const int y = ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16;
            const int u = ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128;
            const int v = ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128;
            bytes = QByteArray(w * h, char(y)) + QByteArray(w * h / 4, char(u)) + QByteArray(w * h / 4, char(v));
        } else {
            bytes.resize(w * h * 4);
            auto *px = reinterpret_cast<QRgb *>(bytes.data());
            std::fill(px, px + w * h, colour);
        }
        frame.identifier = id;
        frame.srcType = src;
        frame.width = w;
        frame.height = h;
        frame.colorFormat = format;
        frame.data = reinterpret_cast<const uint8_t *>(bytes.constData());
        frame.dataSize = uint32_t(bytes.size());
    }
    QByteArray bytes;
    ilive::VideoFrame frame;
};

// A tolerance of under 24 per channel, with alpha ignored, absorbs rounding in the YUV conversion
// and in scaling. The 0 that pixelAt returns on failure is not near qRgb(220, 30, 30) or qRgb(30,
// 220, 30).
bool near(QRgb a, QRgb b)
{
    return qAbs(qRed(a) - qRed(b)) < 24 && qAbs(qGreen(a) - qGreen(b)) < 24 && qAbs(qBlue(a) - qBlue(b)) < 24;
}

// The view's own surface: a child window of the widget's native window.
QWindow *surfaceOf(QWidget *w)
{
    // Takes the first direct QWindow child of the widget's window, whatever its name; after uninit
    // there is none and this returns null.
    return w->windowHandle()->findChild<QWindow *>(QString(), Qt::FindDirectChildrenOnly);
}

// What the surface shows, as the window system has it.
QRgb pixelAt(QWidget *w, QPoint p)
{
    QWindow *surface = surfaceOf(w);
    if (!surface)
        return 0;
    // Grabs through the screen by window id, so the result is what the window system shows, not
    // what Qt painted into the widget; a missing surface or a point outside the grab gives 0.
    const QImage image = surface->screen()->grabWindow(surface->winId()).toImage();
    return image.valid(p) ? image.pixel(p) : 0;
}

// Hands a frame to the view on another thread, as the SDK does.
bool renderOnOtherThread(ilive::iLiveRootView *view, const ilive::VideoFrame &frame)
{
    bool drawn = false;
    // The join before returning keeps the captured references to drawn and frame valid for the
    // whole call; the result is doRender's own, false when the frame is not drawn.
    std::thread([&] { drawn = view->doRender(&frame); }).join();
    return drawn;
}

} // namespace

class LiveSdkRootViewTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void drawsTheBoundSourceScaledToFit_data();
    void drawsTheBoundSourceScaledToFit();
    void ignoresFramesOfOtherSources();
    void mousePressesReachTheWidget();
    void followsTheHostsSize();
    void removingViewsClearsToBackground();
    void uninitWhileFramesKeepComing();
    void initWithUnknownWindowFails();

private:
    Host *m_host = nullptr;
    ilive::iLiveRootView *m_view = nullptr;
    // With the host at 400x200, fitting scales by min(400/640, 200/480) ≈ 0.417, giving a picture
    // about 267 wide from x ≈ 67 to 333. The centre lies inside it and x = 10 lies in the left
    // band.
    const QPoint m_centre{200, 100};
    const QPoint m_band{10, 100}; // a 640x480 picture in 400x200 leaves bands left and right
};

void LiveSdkRootViewTest::init()
{
    // The host must be shown and exposed before init, since init is given its native window id.
    m_host = new Host;
    m_host->resize(400, 200);
    m_host->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_host));
    m_view = ilive::iLiveCreateRootView();
    QCOMPARE(m_view->getRenderKind(), 1);
    QVERIFY(m_view->init(uintptr_t(m_host->winId())));
    m_view->setBackgroundColor(kBackground);
    // Binds identifier t1 to the camera source; each test's frames are matched against this
    // binding.
    QVERIFY(m_view->addView("t1", ilive::VIDEO_SRC_CAMERA, ilive::ViewParams(), 0));
}

void LiveSdkRootViewTest::cleanup()
{
    // Skipped when a test has already destroyed the view and cleared m_view, as
    // uninitWhileFramesKeepComing does.
    if (m_view) {
        m_view->uninit();
        m_view->destroy();
        m_view = nullptr;
    }
    delete m_host;
}

void LiveSdkRootViewTest::drawsTheBoundSourceScaledToFit_data()
{
    // Each row runs the same check on a frame built in that layout, so both the RGB32 path and the
    // I420 path must scale to fit.
    QTest::addColumn<int>("format");
    QTest::newRow("RGB32") << int(ilive::COLOR_FORMAT_RGB32);
    QTest::newRow("I420") << int(ilive::COLOR_FORMAT_I420);
}

void LiveSdkRootViewTest::drawsTheBoundSourceScaledToFit()
{
    QFETCH(int, format);
    const SolidFrame red("t1", ilive::VIDEO_SRC_CAMERA, qRgb(220, 30, 30), ilive::E_ColorFormat(format));
    QVERIFY(renderOnOtherThread(m_view, red.frame));
    // The centre must turn red; the band check after it shows the picture was fitted rather than
    // stretched over the whole surface.
    QTRY_VERIFY_WITH_TIMEOUT(near(pixelAt(m_host, m_centre), qRgb(220, 30, 30)), kWaitMs);
    QVERIFY(near(pixelAt(m_host, m_band), kBackground));
}

void LiveSdkRootViewTest::ignoresFramesOfOtherSources()
{
    const SolidFrame red("t1", ilive::VIDEO_SRC_CAMERA, qRgb(220, 30, 30), ilive::COLOR_FORMAT_RGB32);
    QVERIFY(renderOnOtherThread(m_view, red.frame));
    QTRY_VERIFY_WITH_TIMEOUT(near(pixelAt(m_host, m_centre), qRgb(220, 30, 30)), kWaitMs);

    const SolidFrame otherUser("t2", ilive::VIDEO_SRC_CAMERA, qRgb(30, 220, 30), ilive::COLOR_FORMAT_RGB32);
    const SolidFrame otherSource("t1", ilive::VIDEO_SRC_SCREEN, qRgb(30, 220, 30), ilive::COLOR_FORMAT_RGB32);
    // A different identifier with the bound source, and the bound identifier with a different
    // source, must both be refused by doRender.
    QVERIFY(!renderOnOtherThread(m_view, otherUser.frame));
    QVERIFY(!renderOnOtherThread(m_view, otherSource.frame));

    // A newer binding replaces the old one: the screen of t1 now shows, its camera no longer.
    QVERIFY(m_view->addView("t1", ilive::VIDEO_SRC_MEDIA, ilive::ViewParams(), 0));
    QVERIFY(renderOnOtherThread(m_view, otherSource.frame));
    QVERIFY(!renderOnOtherThread(m_view, red.frame));
    QTRY_VERIFY_WITH_TIMEOUT(near(pixelAt(m_host, m_centre), qRgb(30, 220, 30)), kWaitMs);
}

void LiveSdkRootViewTest::mousePressesReachTheWidget()
{
    // No child widget sits under the point, so a press there is delivered to Host itself.
    QCOMPARE(m_host->childAt(m_centre), nullptr);
    QTest::mouseClick(m_host->windowHandle(), Qt::LeftButton, Qt::NoModifier, m_centre);
    QCOMPARE(m_host->presses, 1);
    // Where the window system does not let them through, the surface hands them on.
    QTest::mouseClick(surfaceOf(m_host), Qt::LeftButton, Qt::NoModifier, m_centre);
    QCOMPARE(m_host->presses, 2);
}

void LiveSdkRootViewTest::followsTheHostsSize()
{
    // At 800x200 the scale is still about 0.417, so the picture stays about 267 wide but is
    // centred at x = 400, spanning about 267 to 533; x = 790 falls in the right band.
    m_host->resize(800, 200);
    const SolidFrame red("t1", ilive::VIDEO_SRC_CAMERA, qRgb(220, 30, 30), ilive::COLOR_FORMAT_RGB32);
    QVERIFY(renderOnOtherThread(m_view, red.frame));
    QTRY_VERIFY_WITH_TIMEOUT(near(pixelAt(m_host, QPoint(400, 100)), qRgb(220, 30, 30)), kWaitMs);
    QVERIFY(near(pixelAt(m_host, QPoint(790, 100)), kBackground));
}

void LiveSdkRootViewTest::removingViewsClearsToBackground()
{
    const SolidFrame red("t1", ilive::VIDEO_SRC_CAMERA, qRgb(220, 30, 30), ilive::COLOR_FORMAT_RGB32);
    QVERIFY(renderOnOtherThread(m_view, red.frame));
    QTRY_VERIFY_WITH_TIMEOUT(near(pixelAt(m_host, m_centre), qRgb(220, 30, 30)), kWaitMs);
    // Once every binding is gone the surface clears to the background, and the same frame is
    // refused afterwards.
    m_view->removeAllViews(true);
    QTRY_VERIFY_WITH_TIMEOUT(near(pixelAt(m_host, m_centre), kBackground), kWaitMs);
    QVERIFY(!renderOnOtherThread(m_view, red.frame));
}

void LiveSdkRootViewTest::uninitWhileFramesKeepComing()
{
    const SolidFrame red("t1", ilive::VIDEO_SRC_CAMERA, qRgb(220, 30, 30), ilive::COLOR_FORMAT_RGB32);
    std::atomic<bool> stop{false};
    std::atomic<int> rendered{0};
    // Calls doRender in a loop on its own thread, before and after uninit, and counts the calls,
    // not the successful draws.
    std::thread producer([&] {
        while (!stop) {
            m_view->doRender(&red.frame);
            ++rendered;
        }
    });
    // The 20 calls before uninit make sure frames are arriving when uninit runs.
    QTRY_VERIFY_WITH_TIMEOUT(rendered > 20, kWaitMs);
    m_view->uninit();
    // uninit removes the surface at once, while the producer keeps going.
    QVERIFY(!surfaceOf(m_host));
    const int atUninit = rendered;
    // Another 20 calls after uninit show that doRender keeps returning on a view without a
    // surface.
    QTRY_VERIFY_WITH_TIMEOUT(rendered > atUninit + 20, kWaitMs);
    QCoreApplication::processEvents(); // repaints queued for the gone surface find nothing
    stop = true;
    // The producer is joined before destroy, so no doRender call overlaps destroy; m_view is
    // cleared so cleanup skips the view.
    producer.join();
    m_view->destroy();
    m_view = nullptr;
}

void LiveSdkRootViewTest::initWithUnknownWindowFails()
{
    ilive::iLiveRootView *view = ilive::iLiveCreateRootView();
    // An arbitrary value that names no window: init must fail, and the view is still destroyed.
    QVERIFY(!view->init(uintptr_t(0xdead)));
    view->destroy();
}

QTEST_MAIN(LiveSdkRootViewTest)
#include "tst_livesdk_rootview.moc"
