// A whole lesson: the real classroom server and relay, the teacher simulator streaming video, and
// the client's own windows in this process, driven as a student would.
#include <QAbstractButton>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <memory>

#include "BoxAnswerer.h"
#include "LiveDlg.h"
#include "LiveFixtures.h"
#include "LiveListDlg.h"
#include "LiveListItem.h"
#include "LoginDlg.h"
#include "MemberListItem.h"
#include "MsgItemDelegate.h"
#include "MsgListModel.h"
#include "MsgListView.h"
#include "Request.h"
#include "TcpProxy.h"
#include "VideoRender.h"

namespace
{

const QString StudentId = QStringLiteral("10002");
#ifdef __SANITIZE_THREAD__
const int SlowFactor = 4; // every process of the lesson runs under the race checker
#else
const int SlowFactor = 1;
#endif
const int Slow = 20000 * SlowFactor; // generous: two cores shared with other builds

// Filled by OnMembers; g_membersIn tells MemberIds that an answer came.
QVariantList g_members;
bool g_membersIn = false;

void OnMembers(const QVariantMap &result, void *)
{
    g_members = result.value("list").toList();
    g_membersIn = true;
}

QStringList MemberIds()
{
    g_membersIn = false;
    // The answer arrives through OnMembers while qWaitFor runs the event loop.
    Request::GetRoomMemberList("7001", 1, 1000, &OnMembers, nullptr, nullptr);
    // On timeout a single "no answer" entry is returned.
    if (!QTest::qWaitFor([] { return g_membersIn; }, 10000 * SlowFactor))
        return {QStringLiteral("no answer")};
    QStringList ids;
    for (const QVariant &m : qAsConst(g_members))
        ids << m.toMap().value("userId").toString();
    return ids;
}

// Searches the live list's item widgets for the card of liveId; null until the list shows it.
LiveListItem *CardOf(const QString &liveId)
{
    auto *list = LiveListDlg::GetInstance()->findChild<QListWidget *>("itemsListWidget");
    for (int i = 0; i < list->count(); ++i) {
        auto *card = qobject_cast<LiveListItem *>(list->itemWidget(list->item(i)));
        if (card && card->Data().value("liveId").toString() == liveId)
            return card;
    }
    return nullptr;
}

QStringList ChatLines(LiveDlg *room)
{
    QStringList out;
    auto *view = room->findChild<MsgListView *>("msgListWidget");
    for (int i = 0; i < view->lines()->rowCount(); ++i) {
        const MsgListModel::Line &line = view->lines()->line(i);
        // Each line reads as the delegate's shown name, a bar and the text, such as "王老师|同学们好", so
        // checks compare the name as displayed.
        out << view->lineDelegate()->parts(line.name, line.time, line.content).name + "|" + line.content;
    }
    return out;
}

bool OwnMicButtonShown(LiveDlg *room)
{
    auto *list = room->findChild<QListWidget *>("memberListWidget");
    for (int i = 0; i < list->count(); ++i) {
        auto *row = qobject_cast<MemberListItem *>(list->itemWidget(list->item(i)));
        // True when any member row shows its micButton.
        if (row && !row->findChild<QPushButton *>("micButton")->isHidden())
            return true;
    }
    return false;
}

int VisibleRenders(LiveDlg *room)
{
    int n = 0;
    for (VideoRender *render : room->findChildren<VideoRender *>())
        n += render->isVisible() ? 1 : 0;
    return n;
}

} // namespace

class TestClassroom : public QObject
{
    Q_OBJECT
private:
    ClassroomServer server;
    LineProcess teacher;
    std::unique_ptr<TcpProxy> proxy; // between the student's SDK and the relay
    std::unique_ptr<LoginDlg> login;
    // QPointer turns null once the room window is deleted, which the last step waits for.
    QPointer<LiveDlg> room;

    // Commands go to the teacher simulator one per line on its input.
    void say(const QByteArray &line) { teacher.write(line + "\n"); }
    // Empty when no line with the prefix arrives within Slow.
    QString teacherSaw(const QString &prefix) { return teacher.waitForLine(prefix, Slow); }
    void type(const QString &text)
    {
        // Commits the text as an input method would, then presses Return to send it.
        QWidget *box = room->findChild<QWidget *>("msgTextEdit");
        QInputMethodEvent commit;
        commit.setCommitString(text);
        QApplication::sendEvent(box, &commit);
        QTest::keyClick(box, Qt::Key_Return);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(server.start());
        server.exportUrls();
        // The simulator gets the rpc URL and live 7001 and runs with the server's environment.
        teacher.start("teacher-sim", {"--server", server.rpcUrl, "--live", "7001"}, server.environment());
        // On timeout everything the simulator printed becomes the failure message.
        QVERIFY2(!teacher.waitForLine("ready live=7001", 30000 * SlowFactor).isEmpty(),
                 qPrintable(teacher.lines().join('\n')));
        // The SDK is pointed at the proxy, which forwards to the relay's port, so the student's
        // link alone can be stalled and cut.
        proxy.reset(new TcpProxy(quint16(QUrl(server.relayUrl).port())));
        qputenv("ILIVE_SERVER_URL", proxy->url());
    }
    void cleanupTestCase()
    {
        // room may already be gone after the last step; the QPointer makes the check hold either
        // way.
        if (room)
            room->close();
        teacher.stop();
        server.server.stop();
    }

    // The steps depend on each other; each one is a function so a failure names its step.
    void signInAndEnterTheLiveOnAir()
    {
        login.reset(new LoginDlg);
        login->findChild<QLineEdit *>("userTextEdit")->setText("student1");
        login->findChild<QLineEdit *>("pwdTextEdit")->setText("demo123");
        login->show();
        QTest::mouseClick(login->findChild<QPushButton *>("loginButton"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(LiveListDlg::GetInstance()->isVisible(), Slow);
        QTRY_VERIFY_WITH_TIMEOUT(CardOf("7001"), Slow);

        auto *start = CardOf("7001")->findChild<QPushButton *>("startButton");
        // Waits until the list window is enabled and the button's signals are unblocked, so the
        // click is not lost.
        QTRY_VERIFY(LiveListDlg::GetInstance()->isEnabled() && !start->signalsBlocked());
        QTest::mouseClick(start, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(g_liveDlg && g_liveDlg->isVisible(), Slow);
        // g_liveDlg is kept in a QPointer so later steps see when the window is deleted.
        room = g_liveDlg;
        QVERIFY(room->isMaximized());
        QVERIFY(!LiveListDlg::GetInstance()->isVisible());
        QVERIFY(!teacherSaw("member-join 10002 李明").isEmpty());
    }

    void theTeachersVideoAndBeginTimeArrive()
    {
        QVERIFY(room);
        // Screen large, the teacher's camera small.
        QTRY_COMPARE_WITH_TIMEOUT(VisibleRenders(room), 2, Slow);
        QTRY_VERIFY_WITH_TIMEOUT(room->m_liveTime.isValid(), Slow);
        auto *clock = room->findChild<QLabel *>("timeDisplayLabel");
        // The elapsed time must read as hh:mm:ss, such as 00:01:07.
        QTRY_VERIFY_WITH_TIMEOUT(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d$").match(clock->text()).hasMatch(), 5000);
        // Both are on the server's member list, so the tab counts them.
        QTRY_COMPARE_WITH_TIMEOUT(room->findChild<QTabWidget *>("tabWidget")->tabText(1), QStringLiteral("成员(2人)"),
                                  Slow);
    }

    void chatBothWays()
    {
        QVERIFY(room);
        say("say 同学们好");
        QTRY_VERIFY_WITH_TIMEOUT(ChatLines(room).contains(QStringLiteral("王老师|同学们好")), Slow);

        QWidget *box = room->findChild<QWidget *>("msgTextEdit");
        QInputMethodEvent commit;
        commit.setCommitString(QStringLiteral("老师好"));
        QApplication::sendEvent(box, &commit);
        QTest::keyClick(box, Qt::Key_Return);
        // Checked without waiting: the student's own line must be in the list as soon as Return is
        // handled.
        QVERIFY(ChatLines(room).contains(QStringLiteral("我|老师好")));
        QVERIFY(!teacherSaw("text from=10002 老师好").isEmpty());
    }

    void invitedOnTheMicrophoneAndTakenOff()
    {
        QVERIFY(room);
        BoxAnswerer boxes;
        boxes.setAnswering(false);
        say("invite 10002");
        QTRY_VERIFY_WITH_TIMEOUT(VisibleBox(), Slow);
        QCOMPARE(VisibleBox()->text(), QStringLiteral("王老师邀请你上麦"));
        VisibleBox()->button(QMessageBox::Yes)->click();

        QVERIFY(!teacherSaw("cmd 2051 from=10002").isEmpty());
        // The student's camera reaches the teacher's room.
        QVERIFY(!teacherSaw("member-status 3 10002").isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(OwnMicButtonShown(room), Slow);

        say("off 10002");
        QVERIFY(!teacherSaw("cmd 2050 from=10002").isEmpty());
        QVERIFY(!teacherSaw("member-status 4 10002").isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!OwnMicButtonShown(room), Slow);
        // After leaving the microphone the requested role is Guest again.
        QCOMPARE(room->requestedRole, QStringLiteral("Guest"));
        // Only the invitation box was shown during this step.
        QVERIFY(boxes.boxes().size() == 1);
    }

    // Wi-Fi stalls and drops: the room window says it is reconnecting, then goes on. A line typed
    // meanwhile arrives, and the teacher sees the student neither leave nor come again.
    void aStalledAndDroppedLinkIsBridged()
    {
        QVERIFY(room);
        auto *line = room->findChild<QLabel *>("linkLine");
        proxy->stall();
        // A silent stall of 1.5 seconds comes before the drop, so the SDK first sees a link that
        // says nothing and then one that is gone.
        QTest::qWait(1500);
        proxy->dropAll();
        // linkLine shows while the client reconnects and hides once the link is back.
        QTRY_VERIFY_WITH_TIMEOUT(!line->isHidden(), Slow);
        // Typed while the link is down; it must still reach the teacher.
        type(QStringLiteral("刚才断线了"));
        QTRY_VERIFY_WITH_TIMEOUT(line->isHidden(), Slow);
        QVERIFY(!teacherSaw("text from=10002 刚才断线了").isEmpty());
        // countLines counts over all of the simulator's output, so both checks hold for the whole
        // lesson so far.
        QCOMPARE(teacher.countLines("member-status 2 10002"), 0);
        QCOMPARE(teacher.countLines("member-status 1 10002"), 1);
        say("say 继续上课");
        QTRY_VERIFY_WITH_TIMEOUT(ChatLines(room).contains(QStringLiteral("王老师|继续上课")), Slow);
        QVERIFY(!VisibleBox());
    }

    // The classroom server with its relay goes down and comes back on the same ports: both sides
    // reconnect, the teacher takes its role back, and its video and commands reach the student.
    void relayRestartedMidLesson()
    {
        QVERIFY(room);
        auto *line = room->findChild<QLabel *>("linkLine");
        // Counted before the restart so that a new "resumed" line can be told from earlier ones.
        const int resumed = teacher.countLines("resumed");
        QVERIFY(server.restart());
        // The link line must first show and then hide again: the student noticed the outage and
        // got over it.
        QTRY_VERIFY_WITH_TIMEOUT(!line->isHidden(), Slow);
        QTRY_VERIFY_WITH_TIMEOUT(line->isHidden(), Slow);
        QTRY_VERIFY_WITH_TIMEOUT(teacher.countLines("resumed") > resumed, Slow);
        QTRY_COMPARE_WITH_TIMEOUT(VisibleRenders(room), 2, Slow);

        say("say 我们回来了");
        QTRY_VERIFY_WITH_TIMEOUT(ChatLines(room).contains(QStringLiteral("王老师|我们回来了")), Slow);
        BoxAnswerer boxes;
        boxes.setAnswering(false);
        say("invite 10002");
        QTRY_VERIFY_WITH_TIMEOUT(VisibleBox(), Slow);
        QCOMPARE(VisibleBox()->text(), QStringLiteral("王老师邀请你上麦"));
        VisibleBox()->button(QMessageBox::No)->click();
        QVERIFY(!teacherSaw("cmd 2052 from=10002").isEmpty());
        // Counted over the whole lesson: the teacher's side never reported a disconnect.
        QCOMPARE(teacher.countLines("disconnected"), 0);
    }

    void leavingTellsTheTeacherAndShrinksTheList()
    {
        QVERIFY(room);
        // Checked first, so the later absence from the list comes from leaving.
        QVERIFY(MemberIds().contains(StudentId));
        BoxAnswerer boxes;
        room->close();
        // Waits, with the default timeout, until the room window has been deleted.
        QTRY_VERIFY(room.isNull());
        QVERIFY(!g_liveDlg);
        QVERIFY(LiveListDlg::GetInstance()->isVisible());
        QVERIFY2(!teacherSaw("cmd 2 from=10002").isEmpty(), qPrintable(teacher.lines().join('\n')));
        QVERIFY(!teacherSaw("member-quit 10002").isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!MemberIds().contains(StudentId), Slow);
        // Leaving shows no message box.
        QVERIFY(boxes.boxes().isEmpty());
    }
};

QTEST_MAIN(TestClassroom)
#include "tst_classroom.moc"
