// The room window on the live SDK in a room of a relay run by the test, with the teacher as a peer,
// and a fixture application server. Video states enter at the SDK's member-event listener and
// decoded frames at its frame entry.
#include <QAbstractButton>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <QSlider>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <QWindow>
#include <mutex>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "BoxAnswerer.h"
#include "FixtureHttpServer.h"
#include "HoverButton.h"
#include "LiveDlg.h"
#include "LiveListDlg.h"
#include "LoginDlg.h"
#include "RelayFixtures.h"
#include "UserInfo.h"
#include "VideoRender.h"
#include "ilive_testing.h"

using namespace ilive::testing;

namespace
{

// SDK identifiers. Host is the teacher peer in room 4242, Student signs in, and Classmate is a
// further member whose camera fills the render named "local".
const QString Host = QStringLiteral("10001");
const QString Student = QStringLiteral("10002"); // the signed-in user
const QString Classmate = QStringLiteral("10003");
// Opaque black: what the hidden-window test expects from a render that drew no frame.
const QRgb Black = 0xff000000;

// The handler may be called from the SDK's and the test's own threads, so every access to g_log
// takes this lock.
std::mutex g_logMutex;
QStringList g_log;

// Installed for the whole run. Only the text is kept, so Logged and LoggedCount compare whole
// messages exactly.
void CaptureLog(QtMsgType, const QMessageLogContext &, const QString &text)
{
    std::unique_lock<std::mutex> lock(g_logMutex);
    g_log << text;
}

bool Logged(const QString &line)
{
    std::unique_lock<std::mutex> lock(g_logMutex);
    return g_log.contains(line);
}

int LoggedCount(const QString &line)
{
    std::unique_lock<std::mutex> lock(g_logMutex);
    return g_log.count(line);
}

ilive::Vector<ilive::String> SdkIds(const QStringList &ids)
{
    ilive::Vector<ilive::String> out;
    for (const QString &id : ids)
        out.push_back(ilive::String(id.toUtf8().constData()));
    return out;
}

// A plain-coloured 640x480 frame; the bytes live as long as the object.
struct Frame {
    // 640×480 pixels of 4 bytes each, so dataSize is 1,228,800. frame.data points into this
    // object's own vector, so the Frame must stay alive while any callback reads it.
    Frame(const QString &id, ilive::E_VideoSrc src, QRgb colour) : pixels(640 * 480, colour)
    {
        frame.identifier = ilive::String(id.toUtf8().constData());
        frame.srcType = src;
        frame.width = 640;
        frame.height = 480;
        frame.colorFormat = ilive::COLOR_FORMAT_RGB32;
        frame.data = reinterpret_cast<const uint8_t *>(pixels.data());
        frame.dataSize = uint32_t(pixels.size() * 4);
    }
    std::vector<QRgb> pixels;
    ilive::VideoFrame frame;
};

// The middle of what the render's video surface (a child of its native window) shows.
QRgb Centre(QWidget *w)
{
    // Only the first direct child window is grabbed. 0 (fully transparent) means no surface, and
    // never equals the opaque colours compared.
    QWindow *surface = w->windowHandle()->findChild<QWindow *>(QString(), Qt::FindDirectChildrenOnly);
    if (!surface)
        return 0;
    // Grabs what the screen shows for the surface, so frames drawn straight to the native window
    // are seen.
    const QImage image = surface->screen()->grabWindow(surface->winId()).toImage();
    const QPoint middle(w->width() / 2, w->height() / 2);
    // An off-image midpoint also gives 0 instead of reading outside the image.
    return image.valid(middle) ? image.pixel(middle) : 0;
}

// Runs on a thread of its own and waits for it, as the SDK's thread would call.
template <typename Work> void FromOtherThread(Work work)
{
    // Joined before returning, so the callback has returned before the test goes on. Anything the
    // window does in response must have been queued.
    std::thread(work).join();
}

QString MethodOf(const RecordedRequest &request)
{
    // The JSON-RPC method name of a request the fixture server recorded.
    return QJsonDocument::fromJson(request.body).object().value("method").toString();
}

} // namespace

class LiveDlgTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void formAndStartState();
    void arrangement_data();
    void arrangement();
    void otherEventsChangeNothing();
    void clockCountsFromTheLessonBegin();
    void staysMaximisedAndSizesTheSmallCamera();
    void leaving_data();
    void leaving();
    void disconnectShowsANoticeAndKeepsTheWindow();
    void deviceOutcomes_data();
    void deviceOutcomes();
    void cameraChoice_data();
    void cameraChoice();
    void buttons_data();
    void buttons();
    void slidersSetTheVolume();
    void openedMicTakesTheSdkVolume();
    void framesReachTheirRender();
    void mediaFramesReachTheScreen();
    void anotherClassmateTakesTheLocalRender();
    void hiddenWindowDrawsOnlyTheLocalCamera();
    void videoRunningBeforeTheWindowIsReplayed();
    void noFrameReachesAClosingWindow();

private:
    LiveDlg *openRoom();
    void closeRoom();
    void joinSdkRoom();
    void memberEvent(ilive::E_EndpointEventId event, const QStringList &ids);
    VideoRender *render(const QString &name) const;
    HoverButton *button(const QString &name) const;
    // Waits until everything the SDK delivered before this call has reached the window; returns
    // the texts of the boxes shown until then and forgets them.
    QStringList settle(BoxAnswerer &boxes);

    // Fixture application server. Its handler answers every request as JSON-RPC success unless one
    // of the flags below changes that.
    FixtureHttpServer m_server;
    TestRelay m_relay;
    std::unique_ptr<RelayPeer> m_teacher;
    // Makes live.quit.room answer HTTP 500.
    std::atomic<bool> m_failQuit{false};
    // Holds live.enter.room back in 10 ms steps for up to 2000 steps (20 s) while set. These are
    // atomics because the test clears them while a request may still be waiting.
    std::atomic<bool> m_holdEntry{false};
    // Kept alive for the whole run, since it sets up the SDK with the room window's callbacks.
    std::unique_ptr<LoginDlg> m_login;
    // Becomes null once the window is deleted, which closeRoom and leaving wait for.
    QPointer<LiveDlg> m_room;
};

void LiveDlgTest::initTestCase()
{
    // Installed before anything else logs, so every later message lands in g_log.
    qInstallMessageHandler(CaptureLog);
    QVERIFY(m_server.isListening());
    m_server.setHandler([this](const RecordedRequest &request) {
        const QString method = MethodOf(request);
        if (method == "live.quit.room" && m_failQuit)
            return FixtureReply::Json("{}", 500);
        if (method == "live.enter.room")
            for (int i = 0; i < 2000 && m_holdEntry; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return FixtureReply::Json(R"({"jsonrpc": "2.0", "result": {}})");
    });
    // Points the client at the fixture server before any dialog is created.
    qputenv("DALVENKO_SERVER_URL", m_server.url("/app-server/jsonrpc/").toUtf8());
    // The signed-in user the room window reads.
    UserInfo() = QVariantMap{{"userId", Student}, {"nickname", QStringLiteral("李明")}, {"ak", "ak1"}};
    // The sign-in dialog sets the SDK up with the room window's callbacks, as at start-up.
    m_login.reset(new LoginDlg);
    // The relay must run before any login or room join in init.
    QVERIFY(m_relay.start());
    m_relay.exportUrl();
}

void LiveDlgTest::init()
{
    reset();
    // Static, because the callbacks are captureless lambdas passed as plain function pointers and
    // can only reach globals. −1 means no answer yet, 0 means success, anything else is the error
    // code.
    static std::atomic<int> outcome;
    outcome = -1;
    auto ok = [](void *) { outcome = 0; };
    auto fail = [](int code, const char *, void *) { outcome = code; };
    ilive::GetILive()->login(Student.toUtf8().constData(), m_relay.sign(Student).toUtf8().constData(), ok, fail,
                             nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(outcome >= 0, 10000);
    QCOMPARE(outcome.load(), 0);
    // The teacher is recreated only when missing or out of the room, for example after the
    // disconnect test dropped it along with the relay.
    if (!m_teacher || !m_teacher->inRoom()) {
        m_teacher.reset(new RelayPeer(m_relay, Host));
        QVERIFY(m_teacher->enter(4242, "LiveMaster"));
    }
    m_failQuit = false;
    m_holdEntry = false;
    // Cleared so that Logged and LoggedCount see only the current test's messages.
    std::unique_lock<std::mutex> lock(g_logMutex);
    g_log.clear();
}

void LiveDlgTest::cleanup()
{
    // The window is closed first, then every device. qWait(0) runs queued outcomes, and the QTRY
    // waits until the SDK reports all three closed.
    closeRoom();
    ilive::iLive *sdk = ilive::GetILive();
    sdk->closeCamera();
    sdk->closeMic();
    sdk->closePlayer();
    LiveListDlg::GetInstance()->hide();
    // Outcomes of the closes above must not reach the next test's window.
    QTest::qWait(0);
    QTRY_VERIFY(!sdk->isCameraOpen() && !sdk->isMicOpen() && !sdk->isPlayerOpen());
    reset();
}

void LiveDlgTest::joinSdkRoom()
{
    // Room 4242 as Guest, with the room window's static listeners, as the lobby joins.
    ilive::RoomOption option;
    option.roomId = 4242;
    option.controlRole = ilive::String("Guest");
    option.roomDisconnectListener = &LiveDlg::OnRoomDisconnect;
    option.memberStatusListener = &LiveDlg::OnMemStatusChange;
    LiveDlg::session().forgetPreviousRoom(); // as the lobby does before joining
    ilive::GetILive()->joinRoom(option, nullptr, nullptr, nullptr);
    // The join is complete once the SDK reports the Guest role.
    QTRY_COMPARE(QString(currentRole().c_str()), QStringLiteral("Guest"));
}

LiveDlg *LiveDlgTest::openRoom()
{
    joinSdkRoom();
    // As the lobby opens it.
    g_liveDlg = new LiveDlg;
    g_liveDlg->m_avRoomId = 4242;
    g_liveDlg->m_liveId = "7001";
    g_liveDlg->m_hostUserId = Host;
    g_liveDlg->setWindowTitle(QStringLiteral("第一讲"));
    g_liveDlg->showMaximized();
    m_room = g_liveDlg;
    // Returns null when the window is not exposed, so QVERIFY(openRoom()) fails.
    if (!QTest::qWaitForWindowExposed(m_room))
        return nullptr;
    return m_room;
}

void LiveDlgTest::closeRoom()
{
    if (m_room) {
        // Answers any box the close brings up, then waits until the window is deleted. g_liveDlg
        // must be cleared by then.
        BoxAnswerer boxes;
        m_room->close();
        QTRY_VERIFY(!m_room);
    }
    QVERIFY(!g_liveDlg);
}

void LiveDlgTest::memberEvent(ilive::E_EndpointEventId event, const QStringList &ids)
{
    injectMemberEvent(event, SdkIds(ids));
}

VideoRender *LiveDlgTest::render(const QString &name) const
{
    // Laid out in the order screen, local camera, host camera (raising reorders the children,
    // not the layout).
    QLayout *grid = m_room->findChild<QWidget *>("previewContainer")->layout();
    // Any name other than "screen" or "local" selects the host camera.
    const int index = name == "screen" ? 0 : name == "local" ? 1 : 2;
    // Null unless the grid holds exactly three items.
    return grid->count() == 3 ? qobject_cast<VideoRender *>(grid->itemAt(index)->widget()) : nullptr;
}

HoverButton *LiveDlgTest::button(const QString &name) const
{
    // Any name other than "volume" gives the microphone button.
    return m_room->findChild<HoverButton *>(name == "volume" ? "volumeButton" : "microPhoneButton");
}

QStringList LiveDlgTest::settle(BoxAnswerer &boxes)
{
    // The SDK's thread delivers in order, so once this failure's box is seen every earlier
    // callback was handled.
    // (A box still open when the sentinel's shows up may be recorded after it.)
    const QString sentinel = QStringLiteral("关闭屏幕分享失败");
    failNext(OP_CLOSE_SCREEN_SHARE, 77);
    ilive::GetILive()->closeScreenShare();
    if (!QTest::qWaitFor([&] { return boxes.texts().contains(sentinel); }, 10000))
        return {"no sentinel"};
    QStringList texts = boxes.texts();
    // removeOne drops only the marker, so a real box with the same text would still show.
    texts.removeOne(sentinel);
    boxes.clear();
    return texts;
}

void LiveDlgTest::formAndStartState()
{
    QVERIFY(openRoom());
    QCOMPARE(m_room->objectName(), QStringLiteral("LiveDlg"));
    QCOMPARE(m_room->windowTitle(), QStringLiteral("第一讲"));
    QVERIFY(m_room->isMaximized());
    const Qt::WindowFlags flags = m_room->windowFlags();
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    // Only a close button: no minimise or maximise hint.
    QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    for (const char *name : {"msgListWidget", "msgTextEdit", "sendButton", "memberListWidget", "tabWidget",
                             "discussTab", "memberTab", "previewContainer", "studentInteractWidget", "tool",
                             "platformLabel", "triangle1", "triangle2", "timeDisplayIcon", "timeDisplayLabel"})
        QVERIFY2(m_room->findChild<QWidget *>(name), name);
    QCOMPARE(m_room->findChild<QLabel *>("platformLabel")->text(), QStringLiteral("Dalvenko"));
    // The clock label shows 00:00:59 as soon as the window opens.
    QCOMPARE(m_room->findChild<QLabel *>("timeDisplayLabel")->text(), QStringLiteral("00:00:59"));
    QCOMPARE(m_room->findChild<QTextEdit *>("msgTextEdit")->height(), 70);
    QCOMPARE(m_room->findChild<QWidget *>("studentInteractWidget")->width(), 300);
    auto *tabs = m_room->findChild<QTabWidget *>("tabWidget");
    QCOMPARE(tabs->tabText(0), QStringLiteral("讨论"));
    QCOMPARE(tabs->tabText(1), QStringLiteral("成员"));
    QCOMPARE(tabs->currentIndex(), 0);
    QCOMPARE(m_room->findChild<QWidget *>("tool")->styleSheet(),
             QStringLiteral("background-color:#323338;color:white;"));
    QCOMPARE(button("volume")->styleSheet(),
             QStringLiteral("QPushButton{border-image:url(:/Teacher/Resources/icons/volume1.png);}\n"
                            "QPushButton:checked{border-image:url(:/Teacher/Resources/icons/volume.png);}"));
    QVERIFY(!button("volume")->isChecked());
    QVERIFY(!button("mic")->isChecked());
    QVERIFY(render("screen") && render("host") && render("local"));
}

void LiveDlgTest::arrangement_data()
{
    // Each entry is split at ':' into an event id and a comma-separated id list. An empty list is
    // allowed.
    QTest::addColumn<QStringList>("events"); // "code:id,id"
    QTest::addColumn<QString>("click");      // a render to press afterwards, or none
    QTest::addColumn<QString>("large");
    QTest::addColumn<QString>("bottomLeft");
    QTest::addColumn<QString>("bottomRight");

    const QStringList all{"7:" + Host, "3:" + Host + "," + Classmate};
    QTest::newRow("nothing bound") << QStringList{"3:"} << ""
                                   << ""
                                   << ""
                                   << "";
    QTest::newRow("host camera only") << QStringList{"3:" + Host} << ""
                                      << "host"
                                      << ""
                                      << "";
    QTest::newRow("all three") << all << ""
                               << "screen"
                               << "host"
                               << "local";
    QTest::newRow("all three, local pressed") << all << "local"
                                              << "local"
                                              << "host"
                                              << "screen";
    QTest::newRow("all three, host pressed") << all << "host"
                                             << "host"
                                             << "screen"
                                             << "local";
    QTest::newRow("large view pressed") << all << "screen"
                                        << "screen"
                                        << "host"
                                        << "local";
    QTest::newRow("only view pressed") << QStringList{"3:" + Host} << "host"
                                       << "host"
                                       << ""
                                       << "";
    QTest::newRow("screen alone moves up") << QStringList{"7:" + Host} << ""
                                           << "screen"
                                           << ""
                                           << "";
    QTest::newRow("host camera gone") << QStringList{"7:" + Host, "3:" + Host, "4:" + Host} << ""
                                      << "screen"
                                      << ""
                                      << "";
    QTest::newRow("screen gone") << QStringList{"7:" + Host, "3:" + Classmate, "8:" + Host} << ""
                                 << "local"
                                 << ""
                                 << "";
    QTest::newRow("screen without id binds nothing") << QStringList{"7:"} << ""
                                                     << ""
                                                     << ""
                                                     << "";
}

void LiveDlgTest::arrangement()
{
    QFETCH(QStringList, events);
    QFETCH(QString, click);
    QFETCH(QString, large);
    QFETCH(QString, bottomLeft);
    QFETCH(QString, bottomRight);
    QVERIFY(openRoom());
    for (const QString &e : events) {
        const QStringList parts = e.split(':');
        // SkipEmptyParts turns "3:" into an event with no ids.
        memberEvent(ilive::E_EndpointEventId(parts[0].toInt()), parts[1].split(',', Qt::SkipEmptyParts));
    }
    QWidget *area = m_room->findChild<QWidget *>("previewContainer");
    BoxAnswerer boxes;
    // Every injected event has been handled, and none raised a box, before geometry is checked.
    QCOMPARE(settle(boxes), QStringList());
    if (!click.isEmpty())
        QTest::mouseClick(render(click), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    // Waits until the large view fills the container before the per-view checks.
    if (!large.isEmpty())
        QTRY_COMPARE(render(large)->geometry(), area->rect());
    for (const QString name : {"screen", "host", "local"}) {
        VideoRender *view = render(name);
        if (name == large) {
            QVERIFY(view->isVisible());
            QCOMPARE(view->geometry(), area->rect());
        } else if (name == bottomLeft || name == bottomRight) {
            QVERIFY2(view->isVisible(), qPrintable(name));
            const QRect cell = area->rect();
            const QSize small(270, 202);
            // Moves up by height − 1 (201) so the 202-high view's bottom row is the container's
            // bottom row. On the right it also moves left by 269.
            const QPoint corner = name == bottomLeft
                                      ? cell.bottomLeft() - QPoint(0, small.height() - 1)
                                      : cell.bottomRight() - QPoint(small.width() - 1, small.height() - 1);
            QTRY_COMPARE(view->geometry(), QRect(corner, small));
        } else {
            QVERIFY2(!view->isVisible(), qPrintable(name));
        }
    }
    // A resize sizes the local camera only while it is a small view; as the large one it still fills.
    QResizeEvent resize(m_room->size(), m_room->size());
    QApplication::sendEvent(m_room, &resize);
    if (!large.isEmpty())
        QTRY_COMPARE(render(large)->geometry(), area->rect());
    if (bottomLeft == QLatin1String("local") || bottomRight == QLatin1String("local"))
        QCOMPARE(render("local")->size(), QSize(270, 202));
}

void LiveDlgTest::otherEventsChangeNothing()
{
    QVERIFY(openRoom());
    memberEvent(ilive::EVENT_CAMERA_VIDEO_ON, {Host});
    QTRY_VERIFY(render("host")->isVisible() && !render("screen")->isVisible());
    // Endpoint enter/exit and audio on/off events must change no view.
    for (auto event :
         {ilive::EVENT_ENDPOINT_ENTER, ilive::EVENT_ENDPOINT_EXIT, ilive::EVENT_AUDIO_ON, ilive::EVENT_AUDIO_OFF})
        memberEvent(event, {Host});
    BoxAnswerer boxes;
    QCOMPARE(settle(boxes), QStringList());
    QVERIFY(render("host")->isVisible());
    QVERIFY(!render("local")->isVisible());
    QVERIFY(!render("screen")->isVisible());
    // The host camera render was prepared only once, for the camera event, and not again for the
    // other events.
    QCOMPARE(LoggedCount("prepare m_pRemoteCameraRender"), 1);
}

void LiveDlgTest::clockCountsFromTheLessonBegin()
{
    QVERIFY(openRoom());
    auto *label = m_room->findChild<QLabel *>("timeDisplayLabel");
    QCOMPARE(label->text(), QStringLiteral("00:00:59"));
    // The label is cleared after the opening value.
    QTRY_COMPARE(label->text(), QString());
    m_room->m_liveTime = QTime(0, 0, 0).addSecs(3661);
    // 3661 s is 01:01:01, and the label shows one second more, 01:01:02.
    QTRY_COMPARE(label->text(), QStringLiteral("01:01:02"));
    m_room->m_liveTime = QTime(23, 59, 59);
    // One second past 23:59:59 wraps to 00:00:00.
    QTRY_COMPARE(label->text(), QStringLiteral("00:00:00"));
}

void LiveDlgTest::staysMaximisedAndSizesTheSmallCamera()
{
    QVERIFY(openRoom());
    const int w = m_room->findChild<QTabWidget *>("tabWidget")->width();
    // The tab widget is 270 wide, and the local camera view gets 270×202, as the logged size
    // confirms.
    QCOMPARE(w, 270);
    QCOMPARE(render("local")->size(), QSize(270, 202));
    QVERIFY(Logged("video widget size: QSize(270, 202)"));
    m_room->showNormal();
    // Both showNormal and clearing the state fall back to maximised.
    QTRY_VERIFY(m_room->isMaximized());
    m_room->setWindowState(Qt::WindowNoState);
    QTRY_VERIFY(m_room->isMaximized());
}

void LiveDlgTest::leaving_data()
{
    QTest::addColumn<bool>("serverFails");
    QTest::newRow("server answers") << false;
    QTest::newRow("server fails") << true;
}

void LiveDlgTest::leaving()
{
    QFETCH(bool, serverFails);
    m_failQuit = serverFails;
    QVERIFY(openRoom());
    // Drops the teacher's earlier messages and the server's earlier requests, so only those caused
    // by leaving are checked.
    m_teacher->takeMessages();
    m_server.clearRequests();
    BoxAnswerer boxes;
    m_room->close();
    // Closing clears the global and shows the lobby at once, before the window itself is gone.
    QVERIFY(!g_liveDlg);
    QVERIFY(LiveListDlg::GetInstance()->isVisible());
    QTRY_VERIFY(!m_room);
    // Left once the server has answered, whatever it answered.
    QTRY_COMPARE(QString(currentRole().c_str()), QString());

    QStringList methods;
    // The lambda refreshes methods and returns false. The loop ends once the list from a previous
    // pass contains live.quit.room, waiting at most 10 s.
    QTRY_VERIFY_WITH_TIMEOUT(
        methods.contains("live.quit.room") ||
            [&] {
                methods.clear();
                for (const RecordedRequest &r : m_server.requests())
                    methods << MethodOf(r);
                return false;
            }(),
        10000);
    // The quit request names room 4242 in its params.
    QCOMPARE(QJsonDocument::fromJson(m_server.requests()[methods.indexOf("live.quit.room")].body)
                 .object()
                 .value("params")
                 .toObject()
                 .value("avRoomId")
                 .toInt(),
             4242);

    // The member-quit command reaches the room group once the server has answered.
    auto quitSent = [this] {
        // Looks for a group message from the student whose custom data has userAction 2.
        for (const PeerMessage &msg : m_teacher->takeMessages())
            if (msg.from == Student && msg.group &&
                QJsonDocument::fromJson(msg.customData()).object().value("userAction").toInt() == 2)
                return true;
        return false;
    };
    if (serverFails) {
        // With the server failing, a box appears and no member-quit command is sent.
        QVERIFY(boxes.waitForBoxes(1, 10000));
        QVERIFY(!quitSent());
    } else {
        QVERIFY(QTest::qWaitFor(quitSent, 10000));
    }
}

void LiveDlgTest::disconnectShowsANoticeAndKeepsTheWindow()
{
    QVERIFY(openRoom());
    BoxAnswerer boxes;
    // The relay goes away and does not come back within the SDK's window.
    qputenv("ILIVE_RECONNECT_SECONDS", "1");
    m_relay.stop();
    QVERIFY(boxes.waitForBoxes(1, 10000));
    qunsetenv("ILIVE_RECONNECT_SECONDS");
    QVERIFY(m_relay.start());
    // Dropped so init enters a fresh teacher through the restarted relay.
    m_teacher.reset(); // its link went with the relay
    const SeenBox box = boxes.boxes().first();
    QCOMPARE(box.text, QStringLiteral("已掉线。请检查网络并重新进入房间"));
    QCOMPARE(box.title, QStringLiteral("提示"));
    QCOMPARE(box.icon, QMessageBox::Information);
    QVERIFY(!box.hadParent);
    QTRY_VERIFY(Logged("已被强制退出房间.reason: 6003 errorinfo connection to the live relay lost and not restored in "
                       "time"));
    // The window stays open and stays the global.
    QCOMPARE(g_liveDlg, m_room.data());
    QVERIFY(m_room->isVisible());
}

void LiveDlgTest::deviceOutcomes_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("log");
    QTest::addColumn<QString>("box"); // empty: none
    QTest::addColumn<int>("icon");
    QTest::addColumn<bool>("hasParent");

    // type is passed on as an E_DeviceOperationType. The rows with type 1 and code 0, and with
    // type 3, show no box.
    const int info = QMessageBox::Information, critical = QMessageBox::Critical;
    QTest::newRow("camera opened") << 1 << 0 << ""
                                   << "" << info << false;
    QTest::newRow("camera not opened") << 1 << 1101 << "打开摄像头失败：错误码： 1101"
                                       << "打开摄像头失败" << info << false;
    QTest::newRow("camera not closed") << 2 << 5 << "关闭摄像头失败：错误码： 5"
                                       << "关闭摄像头失败" << info << false;
    QTest::newRow("mic not opened") << 5 << 8 << "打开麦克风失败：错误码： 8"
                                    << "打开麦克风失败" << info << false;
    QTest::newRow("mic not closed") << 6 << 5 << "关闭麦克风失败：错误码： 5"
                                    << "关闭麦克风失败" << info << false;
    QTest::newRow("speaker not opened") << 7 << 5 << "打开扬声器失败：错误码： 5"
                                        << "打开扬声器失败" << info << true;
    QTest::newRow("speaker not closed") << 8 << 5 << "关闭扬声器失败：错误码： 5"
                                        << "关闭扬声器失败" << info << false;
    QTest::newRow("screen share beside a file") << 9 << 1002 << "打开屏幕分享失败，错误码： 1002"
                                                << "屏幕分享和文件播放不能同时打开." << critical << true;
    QTest::newRow("screen share taken") << 9 << 1008 << "打开屏幕分享失败，错误码： 1008"
                                        << "房间内其他成员已经占用辅路视频." << critical << true;
    QTest::newRow("screen share refused") << 9 << 1005 << "打开屏幕分享失败，错误码： 1005"
                                          << "打开屏幕分享失败." << critical << true;
    QTest::newRow("screen share not closed") << 10 << 5 << "关闭屏幕分享失败：错误码： 5"
                                             << "关闭屏幕分享失败" << info << false;
    QTest::newRow("type without handler") << 3 << 5 << ""
                                          << "" << info << false;
}

void LiveDlgTest::deviceOutcomes()
{
    QFETCH(int, type);
    QFETCH(int, code);
    QFETCH(QString, log);
    QFETCH(QString, box);
    QFETCH(int, icon);
    QFETCH(bool, hasParent);
    QVERIFY(openRoom());
    BoxAnswerer boxes;
    // Called from another thread, as the SDK would call it.
    FromOtherThread([=] { LiveDlg::OnDeviceOperation(ilive::E_DeviceOperationType(type), code, nullptr); });
    // The outcome is handed over, never handled on the calling thread.
    QVERIFY(boxes.boxes().isEmpty());
    if (box.isEmpty()) {
        // For rows without a box, settle confirms no box came up after the outcome was handled.
        QCOMPARE(settle(boxes), QStringList());
        return;
    }
    QVERIFY(boxes.waitForBoxes(1, 10000));
    const QList<SeenBox> seen = boxes.boxes();
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].text, box);
    QCOMPARE(int(seen[0].icon), icon);
    QCOMPARE(seen[0].hadParent, hasParent);
    QCOMPARE(seen[0].title, QStringLiteral("提示"));
    // Every box shown is modal and titled 提示. Only some rows have a parent.
    QVERIFY(seen[0].modal);
    QVERIFY2(Logged(log), qPrintable(log));
}

void LiveDlgTest::cameraChoice_data()
{
    QTest::addColumn<int>("cameras");
    QTest::addColumn<QString>("answer"); // a button text, "escape", or none
    QTest::addColumn<QString>("box");
    QTest::addColumn<int>("chosen"); // -1: none opened

    QTest::newRow("no camera") << 0 << ""
                               << "找不到摄像头" << -1;
    QTest::newRow("one camera, no question") << 1 << ""
                                             << "" << 0;
    QTest::newRow("three cameras, third chosen") << 3 << "相机3"
                                                 << "检测到多个摄像头，请选择摄像头" << 2;
    QTest::newRow("three cameras, Escape") << 3 << "escape"
                                           << "检测到多个摄像头，请选择摄像头" << 1;
    QTest::newRow("eleven cameras, last chosen") << 11 << "相机11"
                                                 << "检测到多个摄像头，请选择摄像头" << 10;
}

void LiveDlgTest::cameraChoice()
{
    QFETCH(int, cameras);
    QFETCH(QString, answer);
    QFETCH(QString, box);
    QFETCH(int, chosen);
    ilive::DeviceList list;
    QStringList names;
    for (int i = 1; i <= cameras; ++i) {
        names << QStringLiteral("相机%1").arg(i);
        // Device ids "1" to "n", named 相机1 to 相机n.
        list.push_back({ilive::String(QByteArray::number(i).constData()), ilive::String(names.last().toUtf8())});
    }
    // Set before the window opens, so OpenCamera sees this list.
    setDeviceList(DEVICE_CAMERA, list);
    QVERIFY(openRoom());
    BoxAnswerer boxes;
    // The answerer presses Escape or the button with the given text. With no answer set, no box is
    // expected to need one.
    if (answer == "escape")
        boxes.setEscape(true);
    else if (!answer.isEmpty())
        boxes.setButtonText(answer);
    // Called directly, without a click.
    m_room->OpenCamera();

    QCOMPARE(boxes.texts(), box.isEmpty() ? QStringList() : QStringList{box});
    if (cameras > 1) {
        // Sorted on both sides, because the order of buttons on the box is not checked.
        QStringList buttons = boxes.boxes().first().buttons;
        buttons.sort();
        names.sort();
        QCOMPARE(buttons, names);
        QVERIFY(boxes.boxes().first().title.isEmpty());
        // The choice box has no title and no parent.
        QVERIFY(!boxes.boxes().first().hadParent);
    }
    boxes.clear();
    if (chosen < 0) {
        QCOMPARE(settle(boxes), QStringList());
        QVERIFY(!ilive::GetILive()->isCameraOpen());
        return;
    }
    QTRY_VERIFY(ilive::GetILive()->isCameraOpen());
    // The camera that was opened is the one whose removal closes it.
    ilive::DeviceList others;
    for (int i = 0; i < cameras; ++i)
        if (i != chosen)
            others.push_back(list[i]);
    setDeviceList(DEVICE_CAMERA, others);
    QVERIFY(!ilive::GetILive()->isCameraOpen());
}

void LiveDlgTest::buttons_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<bool>("checkedBefore");
    // −1 arms no failure for the click.
    QTest::addColumn<int>("failOp"); // -1: nothing armed
    QTest::addColumn<int>("failCode");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<bool>("checkedAfter");

    QTest::newRow("speaker on") << "volume" << false << -1 << 0 << QStringList() << true;
    QTest::newRow("speaker fails to open")
        << "volume" << false << int(OP_OPEN_PLAYER) << 5 << QStringList{"打开扬声器失败"} << false;
    QTest::newRow("speaker off while closed still closes")
        << "volume" << true << int(OP_CLOSE_PLAYER) << 5 << QStringList{"关闭扬声器失败"} << false;
    QTest::newRow("speaker list fails") << "volume" << false << int(OP_GET_PLAYER_LIST) << 9
                                        << QStringList{"获取扬声器失败"} << false;
    QTest::newRow("mic on") << "mic" << false << -1 << 0 << QStringList() << true;
    QTest::newRow("mic fails to open with 8")
        << "mic" << false << int(OP_OPEN_MIC) << 8 << QStringList{"打开麦克风失败"} << false;
    QTest::newRow("mic off while closed makes no call")
        << "mic" << true << int(OP_CLOSE_MIC) << 5 << QStringList() << false;
    QTest::newRow("mic list fails") << "mic" << false << int(OP_GET_MIC_LIST) << 9 << QStringList{"获取麦克风失败"}
                                    << false;
}

void LiveDlgTest::buttons()
{
    QFETCH(QString, which);
    QFETCH(bool, checkedBefore);
    QFETCH(int, failOp);
    QFETCH(int, failCode);
    QFETCH(QStringList, boxes);
    QFETCH(bool, checkedAfter);
    QVERIFY(openRoom());
    HoverButton *b = button(which);
    b->setChecked(checkedBefore);
    // Arms the next call of that operation to fail with failCode.
    if (failOp >= 0)
        failNext(E_Operation(failOp), failCode);
    BoxAnswerer answerer;
    QTest::mouseClick(b, Qt::LeftButton);
    // The click's outcome is handled before the checked state is compared.
    QCOMPARE(settle(answerer), boxes);
    QCOMPARE(b->isChecked(), checkedAfter);
    // An opened speaker's slider shows the SDK's player volume.
    if (checkedAfter && which == "volume")
        QCOMPARE(uint32_t(b->slider->value()), ilive::GetILive()->getPlayerVolume());
    // On this row the microphone was never opened, so unchecking made no close call. Calling
    // closeMic now uses up the armed failure and shows its box.
    if (failOp == OP_CLOSE_MIC) {
        // The armed failure is still waiting: the click made no call.
        ilive::GetILive()->closeMic();
        QCOMPARE(settle(answerer), QStringList{"关闭麦克风失败"});
    }
}

void LiveDlgTest::slidersSetTheVolume()
{
    QVERIFY(openRoom());
    for (const QString which : {"volume", "mic"}) {
        HoverButton *b = button(which);
        QTest::mouseClick(b, Qt::LeftButton);
        QTRY_VERIFY(b->isChecked());
        // Setting the slider passes the value straight to the SDK, so 30 reads back as 30.
        b->slider->setValue(30);
        const uint32_t volume =
            which == "volume" ? ilive::GetILive()->getPlayerVolume() : ilive::GetILive()->getMicVolume();
        QCOMPARE(volume, 30u);
    }
}

void LiveDlgTest::openedMicTakesTheSdkVolume()
{
    QVERIFY(openRoom());
    ilive::GetILive()->setMicVolume(73); // the device's own level, not the slider's 50
    HoverButton *mic = button("mic");
    QTest::mouseClick(mic, Qt::LeftButton);
    // Opening the microphone moves the slider from 50 to the SDK's 73.
    QTRY_COMPARE(mic->slider->value(), 73);
    QVERIFY(mic->isChecked());
}

void LiveDlgTest::framesReachTheirRender()
{
    QVERIFY(openRoom());
    memberEvent(ilive::EVENT_SCREEN_VIDEO_ON, {Host});
    memberEvent(ilive::EVENT_CAMERA_VIDEO_ON, {Host, Classmate});
    BoxAnswerer boxes;
    QCOMPARE(settle(boxes), QStringList());
    // Red for the host camera, green for the classmate and blue for the screen. Each render's
    // centre must end up in its own colour.
    const Frame host(Host, ilive::VIDEO_SRC_CAMERA, 0xffff0000);
    const Frame classmate(Classmate, ilive::VIDEO_SRC_CAMERA, 0xff00ff00);
    const Frame screen(Host, ilive::VIDEO_SRC_SCREEN, 0xff0000ff);
    for (const Frame *f : {&host, &classmate, &screen})
        injectRemoteFrame(f->frame);
    QTRY_COMPARE(Centre(render("host")), QRgb(0xffff0000));
    QTRY_COMPARE(Centre(render("local")), QRgb(0xff00ff00));
    QTRY_COMPARE(Centre(render("screen")), QRgb(0xff0000ff));

    // A local frame of another source is dropped; a camera frame is drawn.
    const Frame ownScreen(Classmate, ilive::VIDEO_SRC_SCREEN, 0xffffff00);
    const Frame ownCamera(Classmate, ilive::VIDEO_SRC_CAMERA, 0xff00ffff);
    FromOtherThread([&] { LiveDlg::OnLocalVideo(&ownScreen.frame, nullptr); });
    FromOtherThread([&] { LiveDlg::OnLocalVideo(&ownCamera.frame, nullptr); });
    QTRY_COMPARE(Centre(render("local")), QRgb(0xff00ffff));
    QCOMPARE(Centre(render("screen")), QRgb(0xff0000ff));
}

void LiveDlgTest::mediaFramesReachTheScreen()
{
    QVERIFY(openRoom());
    memberEvent(ilive::EVENT_SCREEN_VIDEO_ON, {Host});
    BoxAnswerer boxes;
    QCOMPARE(settle(boxes), QStringList());
    // A media-file frame is drawn in the screen render.
    const Frame media(Host, ilive::VIDEO_SRC_MEDIA, 0xffff00ff);
    injectRemoteFrame(media.frame);
    QTRY_COMPARE(Centre(render("screen")), QRgb(0xffff00ff));
}

void LiveDlgTest::anotherClassmateTakesTheLocalRender()
{
    const QString other = QStringLiteral("10004");
    QVERIFY(openRoom());
    memberEvent(ilive::EVENT_CAMERA_VIDEO_ON, {Classmate});
    // A camera-on for a different classmate moves the local render to that classmate.
    memberEvent(ilive::EVENT_CAMERA_VIDEO_ON, {other});
    BoxAnswerer boxes;
    QCOMPARE(settle(boxes), QStringList());
    // Still bound to the first classmate, the render would keep the first colour.
    const Frame first(Classmate, ilive::VIDEO_SRC_CAMERA, 0xff00ff00);
    const Frame second(other, ilive::VIDEO_SRC_CAMERA, 0xff00ffff);
    injectRemoteFrame(first.frame);
    injectRemoteFrame(second.frame);
    QTRY_COMPARE(Centre(render("local")), QRgb(0xff00ffff));
}

void LiveDlgTest::hiddenWindowDrawsOnlyTheLocalCamera()
{
    QVERIFY(openRoom());
    memberEvent(ilive::EVENT_CAMERA_VIDEO_ON, {Host, Classmate});
    BoxAnswerer boxes;
    QCOMPARE(settle(boxes), QStringList());
    // While hidden, the host frame is dropped and the local frame is kept. After showing, local is
    // green and host is still black.
    m_room->hide();
    const Frame host(Host, ilive::VIDEO_SRC_CAMERA, 0xffff0000);
    const Frame local(Classmate, ilive::VIDEO_SRC_CAMERA, 0xff00ff00);
    FromOtherThread([&] {
        LiveDlg::OnRemoteVideo(&host.frame, nullptr);
        LiveDlg::OnLocalVideo(&local.frame, nullptr);
    });
    m_room->showMaximized();
    QTRY_COMPARE(Centre(render("local")), QRgb(0xff00ff00));
    QCOMPARE(Centre(render("host")), Black);
}

void LiveDlgTest::videoRunningBeforeTheWindowIsReplayed()
{
    // The relay announces the teacher's running camera and screen right after the join, while
    // the server's admission (and so the window) is still outstanding.
    QCOMPARE(m_teacher->request({{"op", "camera"}, {"on", true}}), 0);
    QCOMPARE(m_teacher->request({{"op", "screen"}, {"on", true}}), 0);
    // Holds the server's admission, so the announcements arrive before any window exists.
    m_holdEntry = true;
    const QVariantMap live{{"liveId", "7001"},
                           {"title", QStringLiteral("第一讲")},
                           {"state", "i"},
                           {"avRoomId", "4242"},
                           {"hostUserId", Host},
                           {"teachingClassIds", QVariantList{"3001"}},
                           {"startTime", "1714561200000"},
                           {"endTime", "1714566600000"}};
    // Started through the lobby's slot, as a click on the lesson would.
    QVERIFY(QMetaObject::invokeMethod(LiveListDlg::GetInstance(), "OnItemButtonClick", Q_ARG(QVariantMap, live)));
    QTRY_COMPARE(QString(currentRole().c_str()), QStringLiteral("Guest"));
    // The teacher's presence, camera and screen.
    QTRY_COMPARE(LoggedCount("OnMemStatusChange:g_liveDlg not init"), 3);
    m_holdEntry = false;

    // Releasing the hold lets admission finish, and the window appears within 10 s.
    QTRY_VERIFY_WITH_TIMEOUT(g_liveDlg, 10000);
    m_room = g_liveDlg;
    QVERIFY(QTest::qWaitForWindowExposed(m_room));
    // The remembered states are replayed: the screen fills the container, the host camera is small
    // and the local render stays hidden.
    QTRY_VERIFY(render("screen")->isVisible());
    QCOMPARE(render("screen")->size(), m_room->findChild<QWidget *>("previewContainer")->size());
    QVERIFY(render("host")->isVisible());
    QCOMPARE(render("host")->size(), QSize(270, 202));
    QVERIFY(!render("local")->isVisible());
    const Frame host(Host, ilive::VIDEO_SRC_CAMERA, 0xffff0000);
    injectRemoteFrame(host.frame);
    QTRY_COMPARE(Centre(render("host")), QRgb(0xffff0000));

    // Leaving forgets them: the next room binds nothing of its own accord.
    QCOMPARE(m_teacher->request({{"op", "camera"}, {"on", false}}), 0);
    QCOMPARE(m_teacher->request({{"op", "screen"}, {"on", false}}), 0);
    closeRoom();
    QVERIFY(openRoom());
    // Still one, from the first room. The reopened room prepared no host camera render from
    // remembered states.
    QCOMPARE(LoggedCount("prepare m_pRemoteCameraRender"), 1);
}

void LiveDlgTest::noFrameReachesAClosingWindow()
{
    const Frame host(Host, ilive::VIDEO_SRC_CAMERA, 0xffff0000);
    const Frame classmate(Classmate, ilive::VIDEO_SRC_CAMERA, 0xff00ff00);
    const Frame screen(Host, ilive::VIDEO_SRC_SCREEN, 0xff0000ff);
    // Five rounds, each closing the window while a second thread keeps calling the frame entries.
    for (int round = 0; round < 5; ++round) {
        QVERIFY(openRoom());
        memberEvent(ilive::EVENT_SCREEN_VIDEO_ON, {Host});
        memberEvent(ilive::EVENT_CAMERA_VIDEO_ON, {Host, Classmate});
        BoxAnswerer boxes;
        QCOMPARE(settle(boxes), QStringList());
        // Shared with the frame thread: stop ends its loop, and sent counts finished rounds.
        std::atomic<bool> stop{false};
        std::atomic<int> sent{0};
        std::thread sdk([&] {
            while (!stop) {
                LiveDlg::OnRemoteVideo(&host.frame, nullptr);
                LiveDlg::OnRemoteVideo(&screen.frame, nullptr);
                LiveDlg::OnLocalVideo(&classmate.frame, nullptr);
                ++sent;
            }
        });
        // Frames are already flowing before the close.
        QTRY_VERIFY(sent > 10);
        closeRoom();
        const int atClose = sent;
        // The thread is still delivering after the close, so the window's teardown happens under
        // load.
        QTRY_VERIFY(sent > atClose + 10); // frames went on arriving after the window was gone
        stop = true;
        sdk.join();
    }
}

QTEST_MAIN(LiveDlgTest)
#include "tst_livedlg.moc"
