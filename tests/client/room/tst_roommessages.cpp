// What the room window does with incoming messages and commands, and how the student chats.
#include <QInputMethodEvent>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "ChatText.h"
#include "MsgItemDelegate.h"
#include "MsgListView.h"
#include "Request.h"
#include "RoomFixture.h"
#include "Startup.h"

using namespace room;

namespace
{

std::atomic<int> g_arrived{0};

// The window's own callback, counting what the SDK handed over.
void CountArrival(const ilive::Message &msg, void *data)
{
    LiveDlg::OnMessage(msg, data);
    ++g_arrived;
}

} // namespace

class TestRoomMessages : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<Fixture> f;

    QWidget *textBox() { return f->dlg->findChild<QWidget *>("msgTextEdit"); }
    QString boxText() { return textBox()->property("plainText").toString(); }
    MsgListView *chatList() { return f->dlg->findChild<MsgListView *>("msgListWidget"); }

    void type(const QString &text)
    {
        QInputMethodEvent commit;
        commit.setCommitString(text);
        QApplication::sendEvent(textBox(), &commit);
    }

    // True once the fixture server has a request sent now, and so every request sent before it.
    bool requestsSettled()
    {
        Request::Send("test.marker", {}, nullptr, nullptr, nullptr, nullptr, false);
        return QTest::qWaitFor([this] { return f->requestsOf("test.marker") == 1; }, 5000);
    }

    // Sent by its sender's peer; returns once the GUI thread has handled it.
    void deliver(const ilive::Message &msg)
    {
        const int before = LogCount(QStringLiteral("消息类型：") + QString::number(msg.elems[0]->type()));
        f->send(msg);
        QTRY_VERIFY(LogCount(QStringLiteral("消息类型：") + QString::number(msg.elems[0]->type())) > before);
    }

private slots:
    void initTestCase() { f.reset(new Fixture); }
    void init()
    {
        f->setMembers({Member(HostId, "王老师", "t"), Member(MyId, "小明")});
        f->boxes.setAnswering(true);
        QVERIFY(f->openRoom());
    }
    void cleanup() { f->closeRoom(); }
    void cleanupTestCase() { f.reset(); }

    void commands_data()
    {
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<bool>("refresh");
        QTest::addColumn<QString>("notice"); // the box after the window closed; empty: stays open
        QTest::addColumn<QString>("clock");  // m_liveTime afterwards; empty: still invalid

        const QString student = CmdMsgHelper::userParam({{"nickname", "小红"}, {"userId", "10003"}});
        const QString noRefresh;
        QTest::newRow("member joins") << "10003" << CmdMsgHelper::cmdJson(1, student) << QStringList{"小红|进入直播间"}
                                      << true << QString() << QString();
        QTest::newRow("member leaves") << "10003" << CmdMsgHelper::cmdJson(2, student) << QStringList{"小红|离开直播间"}
                                       << true << QString() << QString();
        // The teacher's client may write its id as a JSON number.
        QTest::newRow("host leaves, id as number")
            << HostId
            << QByteArray(
                   "{\"userAction\":2,\"actionParam\":\"{\\\"nickname\\\":\\\"王老师\\\",\\\"userId\\\":10001}\"}")
            << QStringList{"王老师|离开直播间"} << true << "老师正在准备课件，请耐心等候" << QString();
        QTest::newRow("teacher preparing") << HostId << CmdMsgHelper::cmdJson(4, "") << QStringList() << false
                                           << "老师正在准备课件，请耐心等候" << QString();
        QTest::newRow("live over") << HostId << CmdMsgHelper::cmdJson(6, "") << QStringList() << false
                                   << "本课时直播结束，请退出当前直播间" << QString();
        QTest::newRow("begin time") << HostId << CmdMsgHelper::cmdJson(2053, "3725") << QStringList() << false
                                    << QString() << "01:02:05";
        QTest::newRow("begin time not a number")
            << HostId << CmdMsgHelper::cmdJson(2053, "soon") << QStringList() << false << QString() << "00:00:00";
        QTest::newRow("code as text, seconds as number")
            << HostId << QByteArray("{\"userAction\":\"2053\",\"actionParam\":61}") << QStringList() << false
            << QString() << "00:01:01";
        for (int code : {3, 5, 2051, 2052, 9999, 0})
            QTest::newRow(qPrintable(QStringLiteral("ignored code %1").arg(code)))
                << HostId << CmdMsgHelper::cmdJson(code, "") << QStringList() << false << QString() << QString();
        QTest::newRow("numbers out of range") << HostId << QByteArray("{\"userAction\":1e300,\"actionParam\":-1e300}")
                                              << QStringList() << false << QString() << QString();
        QTest::newRow("not json") << HostId << QByteArray("hello {") << QStringList() << false << QString()
                                  << QString();
        QTest::newRow("json array") << HostId << QByteArray("[1,2]") << QStringList() << false << QString()
                                    << QString();
        QTest::newRow("no userAction") << HostId << QByteArray("{\"actionParam\":\"\"}") << QStringList() << false
                                       << QString() << QString();
    }
    void commands()
    {
        QFETCH(QString, sender);
        QFETCH(QByteArray, json);
        QFETCH(QStringList, lines);
        QFETCH(bool, refresh);
        QFETCH(QString, notice);
        QFETCH(QString, clock);

        ilive::Message msg;
        msg.sender = Sdk(sender);
        AddCustom(msg, json);
        deliver(msg);
        QTest::qWait(0);

        if (!notice.isEmpty()) {
            QTRY_VERIFY(f->dlg.isNull());
            QVERIFY(!g_liveDlg);
            QCOMPARE(f->boxes.texts(), QStringList{notice});
            QCOMPARE(f->boxes.boxes().first().hadParent, false);
            QTRY_COMPARE(f->requestsOf("live.quit.room"), 1);
            return;
        }
        QCOMPARE(g_liveDlg, f->dlg.data());
        QCOMPARE(f->chatLines(), lines);
        // Each request has its own connection, so the marker may overtake the refresh.
        if (refresh)
            QTRY_COMPARE(f->memberListRequests(), 1);
        QVERIFY(requestsSettled());
        QCOMPARE(f->memberListRequests(), refresh ? 1 : 0);
        QCOMPARE(f->dlg->m_liveTime.isValid() ? f->dlg->m_liveTime.toString("hh:mm:ss") : QString(), clock);
        QVERIFY(f->boxes.texts().isEmpty());
        QVERIFY(f->takeSent().isEmpty());
    }

    // A command names its member: later chat texts from that member carry the nickname, also for a
    // command whose parameter names nobody.
    void nicknamesFollowTheCache()
    {
        deliver(TextMessage("10009", "早"));
        QCOMPARE(LogCount("缓存里没有此用户昵称，可能会显示错误"), 1);
        deliver(CmdMessage("10009", 1, CmdMsgHelper::userParam({{"nickname", "小刚"}, {"userId", "10009"}})));
        deliver(TextMessage("10009", "大家好"));
        deliver(CmdMessage("10009", 2, ""));
        QCOMPARE(f->chatLines(),
                 (QStringList{"10009|早|time", "小刚|进入直播间", "小刚|大家好|time", "小刚|离开直播间"}));
    }

    // Room-control commands count only from the host, whoever else sends them: a student on the
    // member list or someone the list does not know.
    void commandsFromOthers_data()
    {
        QTest::addColumn<QString>("sender");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("param");
        QTest::addColumn<QStringList>("lines");

        const QString host = TeacherParam(QStringLiteral("王老师"));
        for (const QString &sender : {QStringLiteral("10003"), QStringLiteral("20001")}) {
            const QString who = sender == QLatin1String("10003") ? "student " : "stranger ";
            QTest::newRow(qPrintable(who + "live over")) << sender << 6 << "" << QStringList();
            QTest::newRow(qPrintable(who + "please wait")) << sender << 4 << "" << QStringList();
            QTest::newRow(qPrintable(who + "invitation")) << sender << 2049 << host << QStringList();
            QTest::newRow(qPrintable(who + "taken off")) << sender << 2050 << "" << QStringList();
            QTest::newRow(qPrintable(who + "begin time")) << sender << 2053 << "60" << QStringList();
        }
        // Code 2 describes its sender: naming the host in it does not make the host leave.
        QTest::newRow("student leaves naming the host")
            << "10003" << 2 << host << QStringList{QStringLiteral("小红|离开直播间")};
    }
    void commandsFromOthers()
    {
        QFETCH(QString, sender);
        QFETCH(int, code);
        QFETCH(QString, param);
        QFETCH(QStringList, lines);
        f->boxes.setAnswering(false);
        cacheNickname("10003", QStringLiteral("小红"));

        deliver(CmdMessage(sender, code, param));
        QTest::qWait(200);
        QVERIFY(f->dlg);
        QCOMPARE(g_liveDlg, f->dlg.data());
        QVERIFY(!VisibleBox());
        QVERIFY(f->boxes.boxes().isEmpty());
        QVERIFY(f->sentStrings().isEmpty());
        QVERIFY(!f->dlg->m_liveTime.isValid());
        QCOMPARE(f->chatLines(), lines);
        QCOMPARE(f->requestsOf("live.quit.room"), 0);
        if (lines.isEmpty())
            QVERIFY(LogHasPrefix(QStringLiteral("ignored command %1 from %2").arg(code).arg(sender)));
    }

    // A member can name only itself: a parameter that names someone else renames nobody.
    void nicknamesComeOnlyFromTheirOwner()
    {
        deliver(CmdMessage("10003", 1, TeacherParam(QStringLiteral("假老师"))));
        deliver(TextMessage(HostId, "上课"));
        QCOMPARE(f->chatLines(), (QStringList{"小红|进入直播间", "王老师|上课|time"}));
    }

    // A member record without a nickname: the chat shows the sender's id, not a blank name.
    void memberWithoutNickname()
    {
        f->setMembers({Member(HostId, "王老师", "t"), Member(MyId, "小明"), Member("10021", "")});
        deliver(CmdMessage("10021", 1, ""));
        QTRY_COMPARE(f->tabText(), QStringLiteral("成员(3人)"));
        deliver(TextMessage("10021", "在吗"));
        QCOMPARE(f->chatLines(), (QStringList{"10021|进入直播间", "10021|在吗|time"}));
    }

    // A huge line from a peer is shown cut, ending in "…".
    void oversizedLineIsCut()
    {
        deliver(TextMessage(HostId, QString(1000000, QLatin1Char('x'))));
        const QStringList lines = f->chatLines();
        QCOMPARE(lines.size(), 1);
        const QString content = lines.first().section(QLatin1Char('|'), 1, 1);
        QCOMPARE(content, QString(MaxChatTextLength, QLatin1Char('x')) + QChar(0x2026));
    }

    // The longest text goes out as typed; a longer one stays in the box and the student is told.
    void typedLengthLimit_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("sends");
        QTest::newRow("at the limit") << MaxChatTextLength << true;
        QTest::newRow("one over") << MaxChatTextLength + 1 << false;
    }
    void typedLengthLimit()
    {
        QFETCH(int, length);
        QFETCH(bool, sends);
        const QString typed(length, QChar(0x5b57));
        type(typed);
        QTest::keyClick(textBox(), Qt::Key_Return);
        if (sends) {
            QTRY_COMPARE(f->sentStrings(), QStringList{" text " + typed});
            QVERIFY(f->boxes.texts().isEmpty());
            return;
        }
        QCOMPARE(f->boxes.texts(), QStringList{QStringLiteral("消息太长，最多2000个字")});
        QCOMPARE(boxText(), typed);
        QVERIFY(f->chatLines().isEmpty());
        QTest::qWait(50);
        QVERIFY(f->sentStrings().isEmpty());
    }

    void twoElementsRunInOrder()
    {
        ilive::Message msg = TextMessage("10013", "先说话");
        AddCustom(msg, CmdMsgHelper::cmdJson(1, CmdMsgHelper::userParam({{"nickname", "小兰"}, {"userId", "10013"}})));
        deliver(msg);
        QTRY_COMPARE(f->chatLines().size(), 2);
        QCOMPARE(f->chatLines(), (QStringList{"10013|先说话|time", "小兰|进入直播间"}));
    }

    // Two closing commands in one message leave the room once and tell the user once.
    void closingTwiceInOneMessageLeavesOnce()
    {
        ilive::Message msg = CmdMessage(HostId, 6);
        AddCustom(msg, CmdMsgHelper::cmdJson(4, ""));
        deliver(msg);
        QTRY_VERIFY(f->dlg.isNull());
        QCOMPARE(f->boxes.texts(), QStringList{"本课时直播结束，请退出当前直播间"});
        QTRY_COMPARE(f->requestsOf("live.quit.room"), 1);
        QTest::qWait(100);
        QCOMPARE(f->requestsOf("live.quit.room"), 1);
    }

    // Messages handled once no room window is current are dropped without harm, also those that
    // were on their way when the window closed.
    void messageAfterTheWindowClosedIsDropped()
    {
        QPointer<LiveDlg> old = f->dlg;
        f->peer("10003");
        ilive::GetILive()->setMessageCallback(&CountArrival, nullptr);
        // Handed over by the SDK without this thread turning its loop: they wait for the window's
        // thread while the window closes.
        g_arrived = 0;
        f->post(TextMessage("10003", "晚到的"));
        f->post(CmdMessage(HostId, 6));
        for (int i = 0; i < 1000 && g_arrived < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ilive::GetILive()->setMessageCallback(&LiveDlg::OnMessage, nullptr);
        QCOMPARE(g_arrived.load(), 2);
        old->close();
        // Handed-over work runs in order: once this has run, both messages were handled.
        bool handled = false;
        QMetaObject::invokeMethod(
            qApp, [&handled] { handled = true; }, Qt::QueuedConnection);
        QTRY_VERIFY(handled);
        QTRY_VERIFY(old.isNull());
        QCOMPARE(LogCount("消息类型：0"), 0);
        QCOMPARE(LogCount("消息类型：1"), 0);
        QVERIFY(f->boxes.texts().isEmpty());
    }

    void sending_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("key"); // 0: the send button
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("target"); // "box" or "window"
        QTest::addColumn<bool>("sends");

        QTest::newRow("return") << "你好" << int(Qt::Key_Return) << 0 << "box" << true;
        QTest::newRow("keypad enter") << "hello" << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << "box" << true;
        QTest::newRow("shift+return") << "第二行" << int(Qt::Key_Return) << int(Qt::ShiftModifier) << "box" << true;
        QTest::newRow("button") << "点按钮" << 0 << 0 << "box" << true;
        QTest::newRow("spaces are sent as typed") << "   " << int(Qt::Key_Return) << 0 << "box" << true;
        QTest::newRow("empty box") << "" << int(Qt::Key_Return) << 0 << "box" << false;
        QTest::newRow("empty box, button") << "" << 0 << 0 << "box" << false;
        QTest::newRow("return on the window") << "窗口" << int(Qt::Key_Return) << 0 << "window" << true;
    }
    void sending()
    {
        QFETCH(QString, typed);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, target);
        QFETCH(bool, sends);

        type(typed);
        QCOMPARE(boxText(), typed);
        if (key == 0)
            QTest::mouseClick(f->dlg->findChild<QPushButton *>("sendButton"), Qt::LeftButton);
        else if (target == QLatin1String("window"))
            QTest::keyClick(f->dlg, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        else
            QTest::keyClick(textBox(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));

        if (target == QLatin1String("box"))
            QCOMPARE(boxText(), QString());
        if (sends) {
            QCOMPARE(f->chatLines(), QStringList{"我|" + typed + "|time"});
            QTRY_COMPARE(f->sentStrings(), QStringList{" text " + typed});
        } else {
            QVERIFY(f->chatLines().isEmpty());
            QTest::qWait(50);
            QVERIFY(f->sentStrings().isEmpty());
        }
    }

    void otherKeysReachTheBox()
    {
        QTest::keyClicks(textBox(), "ab");
        QCOMPARE(boxText(), QStringLiteral("ab"));
        QVERIFY(f->chatLines().isEmpty());
    }

    // Lines wrap at the list's width less 10 (under the client's style sheet, with its narrow scroll
    // bar); the newest line is current and in view.
    void rowsFitTheListAndTheNewestIsCurrent()
    {
        f->dlg->setStyleSheet(ReadStyleSheet(QString::fromLatin1(DefaultStyleSheetPath())));
        for (int i = 0; i < 30; ++i)
            f->dlg->addMessage("小红", QStringLiteral("第%1条").arg(i), true);
        MsgListView *list = chatList();
        QCOMPARE(list->lines()->rowCount(), 30);
        QCOMPARE(list->currentIndex().row(), 29);
        QTRY_VERIFY(list->viewport()->rect().contains(list->visualRect(list->currentIndex())));
        QTRY_COMPARE(list->lineDelegate()->contentWidth(), list->width() - 10);
    }
};

QTEST_MAIN(TestRoomMessages)
#include "tst_roommessages.moc"
