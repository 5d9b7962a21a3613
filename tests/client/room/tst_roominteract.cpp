// Going on and off the microphone: the invitation box, the role changes and what the teacher hears.
#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <memory>

#include "MemberListItem.h"
#include "RoomFixture.h"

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
        ilive::testing::injectMessage(msg);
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
        ilive::testing::takeSentMessages();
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
        second->button(QMessageBox::Yes)->click();
        QTRY_COMPARE(f->sentStrings(), (QStringList{Refuse(0), Accept}));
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

    // The role change is answered after the student left the room: nothing opens, nothing is sent.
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
