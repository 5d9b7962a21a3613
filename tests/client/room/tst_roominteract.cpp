// Going on and off the microphone: the invitation box, the role changes and what the teacher hears.
#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

#include <functional>
#include <memory>

#include "MemberListItem.h"
#include "RoomFixture.h"
#include "RoomSession.h"

using namespace room;

namespace
{

QString Role()
{
    return FromSdk(ilive::testing::currentRole());
}

const QString Accept = HostId + " 2051 ";
const QString Off = HostId + " 2050 ";
QString Refuse(int reason)
{
    return HostId + " 2052 " + QString::number(reason);
}

int SentWithCode(const QList<Sent> &sent, int code)
{
    int n = 0;
    for (const Sent &s : sent)
        n += s.code == code ? 1 : 0;
    return n;
}

// Plays along with boxes that run their own event loops, which hold the test's stack: each step
// waits for the visible box with its text and then acts on it. Runs from a timer.
class BoxScript : public QObject
{
public:
    using Action = std::function<void(QMessageBox *)>;
    BoxScript()
    {
        connect(&m_timer, &QTimer::timeout, this, &BoxScript::poll);
        m_timer.start(10);
    }
    void add(const QString &text, Action action) { m_steps.append({text, action}); }
    bool done() const { return m_steps.isEmpty(); }

private:
    void poll()
    {
        QMessageBox *box = VisibleBox();
        if (!box || m_steps.isEmpty() || box->text() != m_steps.first().first)
            return;
        m_steps.takeFirst().second(box);
    }
    QTimer m_timer;
    QList<QPair<QString, Action>> m_steps;
};

void Press(QMessageBox *box, QMessageBox::StandardButton button)
{
    box->button(button)->click();
}

} // namespace

class TestRoomInteract : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<Fixture> f;

    void deliver(const ilive::Message &msg)
    {
        const QString seen = QStringLiteral("消息类型：") + QString::number(msg.elems[0]->type());
        const int before = LogCount(seen);
        f->send(msg);
        QTRY_VERIFY(LogCount(seen) > before);
    }
    void invite(const QString &nickname = QStringLiteral("王"))
    {
        deliver(CmdMessage(HostId, CUSTOMCMD_Mic_Invite, TeacherParam(nickname)));
    }
    void takeOff() { deliver(CmdMessage(HostId, CUSTOMCMD_Mic_Off)); }

    // Invited and answered Yes: on the microphone with camera and microphone open.
    void goOnMic()
    {
        f->boxes.setButton(QMessageBox::Yes);
        invite();
        QTRY_COMPARE(f->sentStrings(), QStringList{Accept});
        QTRY_VERIFY(ilive::GetILive()->isCameraOpen() && ilive::GetILive()->isMicOpen());
        f->clearSent();
    }

    QPushButton *ownMicButton()
    {
        auto *list = f->dlg->findChild<QListWidget *>("memberListWidget");
        for (int i = 0; i < list->count(); ++i) {
            auto *row = qobject_cast<MemberListItem *>(list->itemWidget(list->item(i)));
            auto *button = row->findChild<QPushButton *>("micButton");
            if (!button->isHidden())
                return button;
        }
        return nullptr;
    }

private slots:
    void initTestCase() { f.reset(new Fixture); }
    void init()
    {
        f->setMembers({Member(HostId, "王老师", "t"), Member(MyId, "小明"), Member("10003", "小红")});
        f->boxes.setAnswering(true);
        f->boxes.setButton(QMessageBox::Ok);
        QVERIFY(f->openRoom());
        QCOMPARE(f->dlg->requestedRole, QString());
    }
    void cleanup()
    {
        f->boxes.setAnswering(true);
        f->closeRoom();
        ilive::GetILive()->closeCamera();
        ilive::GetILive()->closeMic();
        QTRY_VERIFY(!ilive::GetILive()->isCameraOpen() && !ilive::GetILive()->isMicOpen());
        f->clearSent();
        qunsetenv("ILIVE_RECONNECT_SECONDS");
    }
    void cleanupTestCase() { f.reset(); }

    void invitation_data()
    {
        QTest::addColumn<QString>("nickname");
        QTest::addColumn<int>("mics");
        QTest::addColumn<int>("cameras");
        QTest::addColumn<QString>("answer"); // Yes, No, close, or "" when no box may appear
        QTest::addColumn<QString>("question");
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<QString>("role");

        QTest::newRow("yes") << "王" << 1 << 1 << "Yes"
                             << "王老师邀请你上麦" << QStringList{Accept} << "LiveGuest";
        // A peer's nickname is text, never markup with live links.
        QTest::newRow("markup nickname shown as typed")
            << "<a href='http://example.invalid/'>王</a>" << 1 << 1 << "No"
            << "<a href='http://example.invalid/'>王</a>老师邀请你上麦" << QStringList{Refuse(0)} << "Guest";
        QTest::newRow("name already ends in 老师") << "李老师" << 1 << 1 << "Yes"
                                                   << "李老师邀请你上麦" << QStringList{Accept} << "LiveGuest";
        QTest::newRow("no") << "王" << 1 << 1 << "No"
                            << "王老师邀请你上麦" << QStringList{Refuse(0)} << "Guest";
        QTest::newRow("closed without a choice") << "王" << 1 << 1 << "close"
                                                 << "王老师邀请你上麦" << QStringList{Refuse(0)} << "Guest";
        QTest::newRow("no microphone, no camera") << "王" << 0 << 0 << ""
                                                  << "" << QStringList{Refuse(2)} << "Guest";
        QTest::newRow("no microphone") << "王" << 0 << 1 << ""
                                       << "" << QStringList{Refuse(2)} << "Guest";
        QTest::newRow("no camera") << "王" << 1 << 0 << ""
                                   << "" << QStringList{Refuse(1)} << "Guest";
    }
    void invitation()
    {
        QFETCH(QString, nickname);
        QFETCH(int, mics);
        QFETCH(int, cameras);
        QFETCH(QString, answer);
        QFETCH(QString, question);
        QFETCH(QStringList, sent);
        QFETCH(QString, role);

        ilive::testing::setDeviceList(ilive::testing::DEVICE_MIC, Devices(mics, "mic"));
        ilive::testing::setDeviceList(ilive::testing::DEVICE_CAMERA, Devices(cameras, "cam"));
        f->boxes.setAnswering(false);
        invite(nickname);

        if (answer.isEmpty()) {
            QTRY_COMPARE(f->sentStrings(), sent);
            QVERIFY(!VisibleBox());
            return;
        }
        QTRY_VERIFY(VisibleBox());
        QMessageBox *box = VisibleBox();
        QCOMPARE(box->text(), question);
        QCOMPARE(box->textFormat(), Qt::PlainText);
        QCOMPARE(box->windowTitle(), QStringLiteral("提示"));
        QCOMPARE(box->icon(), QMessageBox::Question);
        QCOMPARE(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
        QVERIFY(!box->parentWidget());
        QVERIFY(!box->isModal());
        QVERIFY(box->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        // The room keeps running behind the question.
        deliver(TextMessage(HostId, "还在上课"));
        QCOMPARE(f->chatLines().size(), 1);

        if (answer == QLatin1String("close"))
            box->close();
        else
            box->button(answer == QLatin1String("Yes") ? QMessageBox::Yes : QMessageBox::No)->click();
        QTRY_COMPARE(f->sentStrings(), sent);
        QTRY_COMPARE(Role(), role);
        const bool onMic = role == QLatin1String("LiveGuest");
        QTRY_COMPARE(ilive::GetILive()->isCameraOpen(), onMic);
        QCOMPARE(ilive::GetILive()->isMicOpen(), onMic);
        // Only the own row offers the way back, and only while on the microphone.
        QTRY_COMPARE(ownMicButton() != nullptr, onMic);
    }

    // A second invitation replaces an open question, which counts as dismissed.
    void secondInvitationReplacesTheFirst()
    {
        f->boxes.setAnswering(false);
        invite();
        QTRY_VERIFY(VisibleBox());
        QMessageBox *first = VisibleBox();
        invite("李老师");
        QTRY_COMPARE(f->sentStrings(), QStringList{Refuse(0)});
        QMessageBox *second = VisibleBox();
        QCOMPARE(second, first);
        QCOMPARE(second->text(), QStringLiteral("李老师邀请你上麦"));
        f->boxes.setAnswering(true);
        second->button(QMessageBox::Yes)->click();
        QTRY_COMPARE_WITH_TIMEOUT(f->sentStrings(), (QStringList{Refuse(0), Accept}), 3000);
        QTRY_COMPARE(Role(), QStringLiteral("LiveGuest"));
    }

    // The teacher withdraws a pending invitation: a notice, and nothing goes back.
    void cancelWhilePending()
    {
        f->boxes.setAnswering(false);
        invite();
        QTRY_VERIFY(VisibleBox());
        takeOff();
        QMessageBox *box = VisibleBox();
        QVERIFY(box);
        QCOMPARE(box->text(), QStringLiteral("老师已取消上麦邀请"));
        QCOMPARE(box->icon(), QMessageBox::Information);
        QCOMPARE(box->standardButtons(), QMessageBox::Ok);
        QVERIFY(!box->isModal());
        QVERIFY(box->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        box->button(QMessageBox::Ok)->click();
        QTest::qWait(100);
        QVERIFY(f->takeSent().isEmpty());
        QCOMPARE(f->dlg->requestedRole, QString());

        // The box is reused for the next invitation, which is answered again.
        invite();
        QTRY_VERIFY(VisibleBox());
        QCOMPARE(VisibleBox()->text(), QStringLiteral("王老师邀请你上麦"));
        VisibleBox()->button(QMessageBox::No)->click();
        QTRY_COMPARE(f->sentStrings(), QStringList{Refuse(0)});
    }

    // Taken off by the teacher, or leaving by the own member-list button: devices close, the teacher
    // hears 2050 once the role is back to listening, and the button goes away.
    void leavingTheMicrophone_data()
    {
        QTest::addColumn<bool>("byButton");
        QTest::newRow("teacher takes the student off") << false;
        QTest::newRow("own microphone button") << true;
    }
    void leavingTheMicrophone()
    {
        QFETCH(bool, byButton);
        goOnMic();
        QTRY_VERIFY(ownMicButton());
        if (byButton)
            QTest::mouseClick(ownMicButton(), Qt::LeftButton);
        else
            takeOff();
        QTRY_COMPARE(f->sentStrings(), QStringList{Off});
        QCOMPARE(Role(), QStringLiteral("Guest"));
        QTRY_VERIFY(!ilive::GetILive()->isCameraOpen() && !ilive::GetILive()->isMicOpen());
        QTRY_VERIFY(!ownMicButton());
    }

    // Told to leave while only listening, the client still goes through the change and answers.
    void offWhileListeningStillAnswers()
    {
        takeOff();
        QTRY_COMPARE(f->sentStrings(), QStringList{Off});
        QCOMPARE(f->dlg->requestedRole, QStringLiteral("Guest"));
    }

    void roleChangeFails_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("box");
        QTest::newRow("busy is silent") << int(ilive::ERR_ROLE_BUSY) << false;
        QTest::newRow("other code shows a box") << int(ilive::ERR_NOT_IN_ROOM) << true;
    }
    void roleChangeFails()
    {
        QFETCH(int, code);
        QFETCH(bool, box);
        ilive::testing::failNext(ilive::testing::OP_CHANGE_ROLE, code);
        f->boxes.setButton(QMessageBox::Yes);
        invite();
        QTRY_VERIFY(LogHasPrefix("change role fail "));
        QTest::qWait(100);
        // The question was the only box unless the failure is shown.
        QCOMPARE(f->boxes.boxes().size(), box ? 2 : 1);
        if (box) {
            QCOMPARE(f->boxes.boxes().at(1).icon, QMessageBox::Critical);
            // The box shows the SDK's description, the one the log line carries before the code.
            const QString expectedLine =
                "change role fail " + f->boxes.boxes().at(1).text + QStringLiteral("code:%1").arg(code);
            QCOMPARE(LogCount(expectedLine), 1);
            QCOMPARE(f->boxes.boxes().at(1).hadParent, false);
        }
        QVERIFY(f->takeSent().isEmpty());
        // The window shows the role the SDK kept.
        QCOMPARE(f->dlg->requestedRole, QStringLiteral("Guest"));
        QCOMPARE(Role(), QStringLiteral("Guest"));
        QVERIFY(!ilive::GetILive()->isCameraOpen());
    }

    // Two changes cross and the second is refused as busy: each outcome acts on its own request,
    // and the window ends with the role the SDK has.
    void crossingRoleChanges_data()
    {
        QTest::addColumn<bool>("onMic");
        QTest::addColumn<QString>("role");
        QTest::addColumn<QStringList>("sent");
        QTest::newRow("leave in flight, accept busy") << true << "Guest" << QStringList{Off};
        QTest::newRow("accept in flight, leave busy") << false << "LiveGuest" << QStringList{Accept};
    }
    void crossingRoleChanges()
    {
        QFETCH(bool, onMic);
        QFETCH(QString, role);
        QFETCH(QStringList, sent);
        if (onMic) {
            goOnMic();
        } else {
            // Invited, the question still open: the relay lets the student speak.
            f->boxes.setAnswering(false);
            invite();
            QTRY_VERIFY(VisibleBox());
        }
        {
            // The second change starts before the relay has answered the first.
            const std::shared_ptr<void> held = f->relay.hold();
            if (onMic)
                f->dlg->exitInteract();
            else
                f->dlg->acceptInteract();
            if (onMic)
                f->dlg->acceptInteract();
            else
                f->dlg->exitInteract();
            QTRY_VERIFY(LogHasPrefix("change role fail "));
        }
        QTRY_COMPARE(f->sentStrings(), sent);
        QTest::qWait(200);
        QCOMPARE(f->sentStrings(), sent);
        QCOMPARE(Role(), role);
        QCOMPARE(f->dlg->requestedRole, role);
        const bool speaking = role == QLatin1String("LiveGuest");
        QTRY_COMPARE(ilive::GetILive()->isCameraOpen(), speaking);
        QCOMPARE(ilive::GetILive()->isMicOpen(), speaking);
        QTRY_COMPARE(ownMicButton() != nullptr, speaking);
    }

    // Leaving while on the microphone: nothing is published from the moment the window closes,
    // although the SDK room is left only after the server's answer. Entering another live before
    // that answer still tells this room that we left, once.
    void leavingOnMicStopsPublishingAtOnce()
    {
        goOnMic();
        struct DefaultHandlerAgain {
            Fixture *f;
            ~DefaultHandlerAgain() { f->useDefaultHandler(); }
        } restore{f.get()};
        f->http.setHandler([](const RecordedRequest &req) {
            FixtureReply reply = FixtureReply::Json("{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}");
            if (req.body.contains("live.quit.room"))
                reply.delayMs = 1500;
            return reply;
        });
        f->dlg->close();
        QTRY_VERIFY_WITH_TIMEOUT(!ilive::GetILive()->isCameraOpen() && !ilive::GetILive()->isMicOpen(), 1000);
        QTRY_COMPARE(f->requestsOf("live.quit.room"), 1);
        QVERIFY(!Role().isEmpty());
        QCOMPARE(SentWithCode(f->takeSent(), CUSTOMCMD_Member_Quit), 0);

        LiveDlg::session().forgetPreviousRoom();
        QTRY_COMPARE(SentWithCode(f->takeSent(), CUSTOMCMD_Member_Quit), 1);
        QTRY_VERIFY(Role().isEmpty());
        QTest::qWait(1700);
        QCOMPARE(SentWithCode(f->takeSent(), CUSTOMCMD_Member_Quit), 1);
    }

    // The host closes the room while one of its boxes is open: the box ends with the room, the
    // window goes once the box has returned, and nothing of the closed room acts afterwards.
    void closedInsideABox_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("roomBox");
        QTest::addColumn<int>("code"); // the host's closing command
        QTest::addColumn<QString>("notice");
        QTest::addColumn<bool>("accepted"); // 2051 went out before the box

        QTest::newRow("microphone list fails, box on the window")
            << "mic list"
            << "获取麦克风失败" << int(CUSTOMCMD_Live_Over) << "本课时直播结束，请退出当前直播间" << false;
        QTest::newRow("camera does not open")
            << "camera fails"
            << "打开摄像头失败" << int(CUSTOMCMD_Live_Wait) << "老师正在准备课件，请耐心等候" << true;
        QTest::newRow("no camera after the invitation")
            << "no camera"
            << "找不到摄像头" << int(CUSTOMCMD_Live_Over) << "本课时直播结束，请退出当前直播间" << false;
        QTest::newRow("camera chooser, host leaves") << "two cameras"
                                                     << "检测到多个摄像头，请选择摄像头" << int(CUSTOMCMD_Member_Quit)
                                                     << "老师正在准备课件，请耐心等候" << false;
    }
    void closedInsideABox()
    {
        QFETCH(QString, cause);
        QFETCH(QString, roomBox);
        QFETCH(int, code);
        QFETCH(QString, notice);
        QFETCH(bool, accepted);
        f->boxes.setAnswering(false);
        QPointer<LiveDlg> dlg = f->dlg;
        BoxScript script;
        const bool invited = cause != QLatin1String("mic list");
        if (invited)
            script.add(QStringLiteral("王老师邀请你上麦"), [cause](QMessageBox *box) {
                if (cause == QLatin1String("no camera"))
                    ilive::testing::setDeviceList(ilive::testing::DEVICE_CAMERA, ilive::DeviceList());
                Press(box, QMessageBox::Yes);
            });
        const QString param = code == CUSTOMCMD_Member_Quit ? TeacherParam() : QString();
        script.add(roomBox, [this, code, param](QMessageBox *) { f->post(CmdMessage(HostId, code, param)); });
        script.add(notice, [](QMessageBox *box) { Press(box, QMessageBox::Ok); });

        if (cause == QLatin1String("camera fails"))
            ilive::testing::failNext(ilive::testing::OP_OPEN_CAMERA, 1);
        if (cause == QLatin1String("two cameras"))
            ilive::testing::setDeviceList(ilive::testing::DEVICE_CAMERA, Devices(2, "cam"));
        if (invited) {
            invite();
        } else {
            ilive::testing::failNext(ilive::testing::OP_GET_MIC_LIST, 1);
            QMetaObject::invokeMethod(
                dlg, [dlg] { dlg->OpenMicrophone(); }, Qt::QueuedConnection);
        }
        QTRY_VERIFY_WITH_TIMEOUT(script.done(), 10000);
        QTRY_VERIFY(dlg.isNull());
        QVERIFY(!g_liveDlg);
        QTest::qWait(300);
        QVERIFY(!ilive::GetILive()->isCameraOpen());
        QVERIFY(!ilive::GetILive()->isMicOpen());
        const QList<Sent> sent = f->takeSent();
        QCOMPARE(SentWithCode(sent, CUSTOMCMD_Mic_Accept), accepted ? 1 : 0);
        // The member-quit is the room's last word.
        QVERIFY(!sent.isEmpty());
        QCOMPARE(sent.last().code, int(CUSTOMCMD_Member_Quit));
        QCOMPARE(SentWithCode(sent, CUSTOMCMD_Member_Quit), 1);
    }

    // The role change is answered after the student left the room: nothing opens, nothing is sent.
    // The SDK lost the relay and reconnects: a line says so, nothing of ours goes out, chat typed
    // meanwhile goes once the room is back, and the member list is asked again. No box.
    void lostLinkStopsPublishingAndHoldsChat()
    {
        goOnMic();
        f->boxes.clear();
        auto *line = f->dlg->findChild<QLabel *>("linkLine");
        QVERIFY(line && line->isHidden());
        const int memberRequests = f->memberListRequests();
        f->stopRelay();
        QTRY_VERIFY(!line->isHidden());
        QCOMPARE(line->text(), QStringLiteral("网络中断，正在重新连接…"));
        QTRY_VERIFY(!ilive::GetILive()->isCameraOpen() && !ilive::GetILive()->isMicOpen());
        QCOMPARE(f->dlg->requestedRole, QStringLiteral("Guest"));
        QVERIFY(!ownMicButton());

        f->dlg->findChild<QTextEdit *>("msgTextEdit")->setPlainText(QStringLiteral("还在吗"));
        f->dlg->sendMessage();
        QVERIFY(f->chatLines().last().startsWith(QStringLiteral("我|还在吗")));
        QTest::qWait(200);
        QCOMPARE(f->sentStrings(), QStringList());

        QVERIFY(f->restartRelay());
        QTRY_VERIFY_WITH_TIMEOUT(line->isHidden(), 10000);
        QTRY_COMPARE(f->sentStrings(), QStringList{QStringLiteral(" text 还在吗")});
        QVERIFY(f->waitForMemberListRequests(memberRequests + 1));
        QVERIFY(f->boxes.boxes().isEmpty());
    }

    // A pending invitation ends with the link: its box goes without an answer.
    void lostLinkEndsAPendingInvitation()
    {
        f->boxes.setAnswering(false);
        invite();
        QTRY_VERIFY(VisibleBox());
        f->stopRelay();
        QTRY_VERIFY(!VisibleBox());
        QTest::qWait(200);
        QCOMPARE(f->sentStrings(), QStringList());
        QCOMPARE(Role(), QStringLiteral("Guest"));
    }

    // Not back within the SDK's window: the disconnect notice, and the held chat marked unsent.
    void linkNotBackMarksHeldChatUnsent()
    {
        qputenv("ILIVE_RECONNECT_SECONDS", "1");
        f->stopRelay();
        auto *line = f->dlg->findChild<QLabel *>("linkLine");
        QTRY_VERIFY(!line->isHidden());
        f->dlg->findChild<QTextEdit *>("msgTextEdit")->setPlainText(QStringLiteral("老师？"));
        f->dlg->sendMessage();
        QTRY_COMPARE_WITH_TIMEOUT(f->boxes.boxes().size(), 1, 5000);
        QCOMPARE(f->boxes.boxes().first().text, QStringLiteral("已掉线。请检查网络并重新进入房间"));
        QVERIFY(line->isHidden());
        QVERIFY(f->chatLines().last().startsWith(QStringLiteral("系统|网络中断，1条消息未发送")));
        QCOMPARE(f->sentStrings(), QStringList());
    }

    void roleAnsweredAfterTheWindowClosed()
    {
        QPointer<LiveDlg> dlg = f->dlg;
        dlg->acceptInteract();
        dlg->close();
        QTRY_VERIFY(dlg.isNull());
        // Depending on when the SDK saw the room being left, the change succeeded or failed.
        QTRY_VERIFY(LogHasPrefix("change role success") || LogHasPrefix("change role fail"));
        QTest::qWait(100);
        QVERIFY(!ilive::GetILive()->isCameraOpen());
        QVERIFY(f->boxes.texts().isEmpty());
        for (const Sent &s : f->takeSent())
            QVERIFY2(s.code != CUSTOMCMD_Mic_Accept, qPrintable(s.str()));
    }
};

QTEST_MAIN(TestRoomInteract)
#include "tst_roominteract.moc"
