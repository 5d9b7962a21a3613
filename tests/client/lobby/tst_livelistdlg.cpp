// The lobby against the real classroom server, live relay and teacher simulator.
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <thread>

#include "Answer.h"
#include "BoxAnswerer.h"
#include "LiveDlg.h"
#include "LiveFixtures.h"
#include "LiveListDlg.h"
#include "LiveListItem.h"
#include "LiveListStateItem.h"
#include "LoginDlg.h"
#include "RelayFixtures.h"
#include "Request.h"
#include "ilive_testing.h"

namespace
{

int g_processEnds = 0;
QVariantList g_members;

LiveListDlg *Lobby()
{
    return LiveListDlg::GetInstance();
}

QListWidget *Lives()
{
    return Lobby()->findChild<QListWidget *>("itemsListWidget");
}

QListWidget *States()
{
    return Lobby()->findChild<QListWidget *>("stateListWidget");
}

LiveListItem *Card(int row)
{
    return static_cast<LiveListItem *>(Lives()->itemWidget(Lives()->item(row)));
}

QList<LiveListItem *> Cards()
{
    QList<LiveListItem *> cards;
    for (int i = 0; i < Lives()->count(); ++i)
        cards << Card(i);
    return cards;
}

// The lives the rows hold, in order; a row's card may follow in a later event-loop turn.
QStringList LiveIds()
{
    QStringList ids;
    for (int i = 0; i < Lives()->count(); ++i)
        ids << Lives()->item(i)->data(LiveListDlg::LiveRole).toMap().value("liveId").toString();
    return ids;
}

LiveListItem *CardOf(const QString &liveId)
{
    for (LiveListItem *card : Cards())
        if (card && card->Data().value("liveId").toString() == liveId)
            return card;
    return nullptr;
}

// Every row has its card, showing the row's live, and is laid out at the card's size.
bool CardsShow(const QVariantList &lives)
{
    if (Lives()->count() != lives.size())
        return false;
    for (int row = 0; row < lives.size(); ++row) {
        const QVariantMap live = lives.at(row).toMap();
        LiveListItem *card = Card(row);
        if (!card || card->Data().value("liveId") != live.value("liveId") ||
            card->findChild<QLabel *>("titleLabel")->text() != live.value("title").toString() ||
            Lives()->item(row)->sizeHint() != card->sizeHint())
            return false;
    }
    return true;
}

QString ClassText(LiveListItem *card)
{
    return card->findChild<QLabel *>("classLabel")->text();
}

bool IsSelected(int row)
{
    return States()->itemWidget(States()->item(row))->styleSheet() == QStringLiteral("background:#335870");
}

QVariantMap Live(int n, const QString &state = "i")
{
    return {{"liveId", QString::number(n)},
            {"title", QStringLiteral("第%1讲").arg(n)},
            {"state", state},
            {"avRoomId", QString::number(900000 + n)},
            {"hostUserId", "10001"},
            {"teachingClassIds", QVariantList{"3001"}},
            {"startTime", "1714561200000"},
            {"endTime", "1714566600000"},
            {"createUserName", "王老师"}};
}

QVariantList Lives(int count)
{
    QVariantList lives;
    for (int i = 1; i <= count; ++i)
        lives << Live(i);
    return lives;
}

void OnMembers(const QVariantMap &result, void *)
{
    g_members = result.value("list").toList();
}

QString g_sig;

void OnSig(const QVariantMap &result, void *)
{
    g_sig = result.value("userSig").toString();
}

// Signs the SDK in as student1 again; the outcome's code.
int SdkSignIn(const QString &sig)
{
    static std::atomic<int> outcome;
    outcome = -1;
    auto ok = [](void *) { outcome = 0; };
    auto fail = [](int code, const char *, void *) { outcome = code; };
    ilive::GetILive()->login("10002", sig.toUtf8().constData(), ok, fail, nullptr);
    (void)QTest::qWaitFor([] { return outcome >= 0; }, 10000);
    return outcome;
}

// A card keeps its one-second debounce across refreshes, so wait it out first.
bool Press(LiveListItem *card)
{
    auto *button = card->findChild<QPushButton *>("startButton");
    if (!QTest::qWaitFor([button] { return !button->signalsBlocked(); }, 3000))
        return false;
    QTest::mouseClick(button, Qt::LeftButton);
    return true;
}

QTimer *RefreshTimer()
{
    for (QTimer *timer : Lobby()->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly))
        if (timer->isActive() && timer->interval() == 5000)
            return timer;
    return nullptr;
}

// Shows this one live and presses its card at once, before a refresh can replace it.
bool PressOnly(const QVariantMap &live)
{
    auto *button = Lives()->count() > 0 ? Card(0)->findChild<QPushButton *>("startButton") : nullptr;
    if (button && !QTest::qWaitFor([button] { return !button->signalsBlocked(); }, 3000))
        return false;
    // A request that names the lobby disables it until its answer; a click then goes nowhere.
    if (!QTest::qWaitFor([] { return Lobby()->isEnabled(); }, 10000))
        return false;
    Lobby()->SetupItems({live});
    QTest::mouseClick(Card(0)->findChild<QPushButton *>("startButton"), Qt::LeftButton);
    return true;
}

} // namespace

class TestLiveListDlg : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        LiveListDlg::EndProcess = [] { ++g_processEnds; };
        QVERIFY(server.start());
        server.exportUrls();
        teacher.start("teacher-sim", {"--server", server.rpcUrl, "--live", "7001", "--no-video"}, server.environment());
        QVERIFY(!teacher.waitForLine("ready live=7001", 20000).isEmpty());

        login.reset(new LoginDlg);
        login->findChild<QLineEdit *>("userTextEdit")->setText("student1");
        login->findChild<QLineEdit *>("pwdTextEdit")->setText("demo123");
        login->show();
        QTest::mouseClick(login->findChild<QPushButton *>("loginButton"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!login->isVisible(), 10000);
        QVERIFY(Lobby()->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(Lives()->count(), 4, 10000);
    }

    void classesAndLivesFromTheServer()
    {
        QCOMPARE(States()->count(), 3);
        QStringList texts;
        for (int i = 0; i < States()->count(); ++i)
            texts << States()->itemWidget(States()->item(i))->findChild<QLabel *>("titleLabel")->text();
        QCOMPARE(texts, (QStringList{"全部直播", "高一(1)班 数学", "高一(2)班 物理"}));
        QVERIFY(IsSelected(0) && !IsSelected(1) && !IsSelected(2));
        QCOMPARE(ClassText(CardOf("7005")), QStringLiteral("班课：高一(1)班 数学,高一(2)班 物理"));
        QCOMPARE(Lobby()->windowTitle(), QStringLiteral("直播列表"));
    }

    void choosingAClassAndReshowingSelectsAllAgain()
    {
        const int before = server.calls("live.list.by.teaching.class.id");
        const int classLoads = server.calls("teaching.class.info.list.for.student");
        States()->setCurrentRow(2);
        QTRY_COMPARE(LiveIds(), (QStringList{"7002", "7005"}));
        QVERIFY(IsSelected(2) && !IsSelected(0));
        QCOMPARE(server.calls("live.list.by.teaching.class.id"), before + 1);

        // Clicking the current entry again sends nothing.
        QTest::mouseClick(States()->viewport(), Qt::LeftButton, {},
                          States()->visualItemRect(States()->item(2)).center());
        Request::GetClassInfoList(&LiveListDlg::OnAppServer_ClassInfoSuccess, &LiveListDlg::OnAppServer_Error,
                                  Answer::To(Lobby())); // a marker
        QTRY_COMPARE(server.calls("teaching.class.info.list.for.student"), classLoads + 1);
        QTRY_COMPARE(Lives()->count(), 4); // the marker's reload selects all again
        QCOMPARE(server.calls("live.list.by.teaching.class.id"), before + 2);

        States()->setCurrentRow(1);
        QTRY_COMPARE(Lives()->count(), 3);
        Lobby()->hide();
        Lobby()->showMaximized();
        QTRY_COMPARE(Lives()->count(), 4);
        QVERIFY(IsSelected(0) && !IsSelected(1));
    }

    // An answer for a class that is no longer selected is dropped; it would replace the list
    // until the next refresh.
    void lateReplyForAnotherClassIsDropped()
    {
        States()->setCurrentRow(1);
        QTRY_COMPARE(Lives()->count(), 3);
        const QStringList shown = LiveIds();
        const QVariantMap other{{"list", QVariantList{Live(9)}}};
        LiveListDlg::OnAppServer_LiveListSuccess(other, Answer::To(Lobby(), QString("3002")));
        LiveListDlg::OnAppServer_LiveListSuccess(other, Answer::To(Lobby(), QString())); // all lives
        QCOMPARE(LiveIds(), shown);
        LiveListDlg::OnAppServer_LiveListSuccess(other, Answer::To(Lobby(), QString("3001")));
        QCOMPARE(LiveIds(), QStringList{"9"});
        States()->setCurrentRow(0);
        QTRY_COMPARE(Lives()->count(), 4);
    }

    void refreshTicksOnlyWhileVisible()
    {
        // Only the ticks the test sends, so every request can be counted.
        QTimer *refresh = RefreshTimer();
        QVERIFY(refresh);
        refresh->stop();
        SettleRequests();
        const int before = server.calls("live.list.by.teaching.class.id");
        const int classLoads = server.calls("teaching.class.info.list.for.student");
        Lobby()->hide();
        QMetaObject::invokeMethod(Lobby(), "timer_tick");
        Lobby()->show();
        QTRY_COMPARE(server.calls("teaching.class.info.list.for.student"), classLoads + 1);
        QTRY_COMPARE(server.calls("live.list.by.teaching.class.id"), before + 1); // the show's own reload
        QMetaObject::invokeMethod(Lobby(), "timer_tick");
        QTRY_COMPARE(server.calls("live.list.by.teaching.class.id"), before + 2);
        SettleRequests();
        QCOMPARE(server.calls("live.list.by.teaching.class.id"), before + 2);
        refresh->start();
    }

    void classNames_data()
    {
        QTest::addColumn<QVariantList>("ids");
        QTest::addColumn<QString>("expected");
        QTest::newRow("two, in the live's order")
            << QVariantList{"3002", "3001"} << "班课：高一(2)班 物理,高一(1)班 数学";
        QTest::newRow("numbers match too") << QVariantList{3001} << "班课：高一(1)班 数学";
        QTest::newRow("unknown id") << QVariantList{"9999"} << "班课：";
        QTest::newRow("unknown among known") << QVariantList{"9999", "3002"} << "班课：高一(2)班 物理";
        QTest::newRow("none") << QVariantList{} << "班课：";
    }

    void classNames()
    {
        QFETCH(QVariantList, ids);
        QFETCH(QString, expected);
        QVariantMap live = Live(1);
        live.insert("teachingClassIds", ids);
        Lobby()->SetupItems({live});
        QCOMPARE(ClassText(Card(0)), expected);
    }

    void emptyListShowsTheLabelUntilLivesReturn()
    {
        auto *label = Lobby()->findChild<QLabel *>("label");
        Lobby()->SetupItems({});
        QVERIFY(!Lives()->isVisible());
        QVERIFY(label->isVisible());
        QCOMPARE(label->text(), QStringLiteral("直播列表暂时为空"));
        Lobby()->SetupItems(Lives(2));
        QVERIFY(Lives()->isVisible());
        QCOMPARE(Lives()->count(), 2);
    }

    // The refresh reuses cards: an unchanged live keeps its card, a changed one is refilled in place.
    void refreshKeepsCardsOrderAndScrollPosition()
    {
        QVariantList lives = Lives(40);
        Lobby()->SetupItems(lives);
        QTRY_VERIFY(Lives()->verticalScrollBar()->maximum() > 0);
        const int scroll = Lives()->verticalScrollBar()->maximum() / 2;
        Lives()->verticalScrollBar()->setValue(scroll);
        const QList<LiveListItem *> cards = Cards();

        Lobby()->SetupItems(lives);
        QCOMPARE(Cards(), cards);
        QCOMPARE(Lives()->verticalScrollBar()->value(), scroll);

        QVariantMap changed = Live(7, "e");
        changed.insert("title", "改了");
        lives[6] = changed;
        Lobby()->SetupItems(lives);
        QCOMPARE(Cards(), cards);
        QCOMPARE(Card(6)->findChild<QLabel *>("titleLabel")->text(), QStringLiteral("改了"));
        QCOMPARE(Card(6)->findChild<QPushButton *>("startButton")->text(), QStringLiteral("已结束"));
        QCOMPARE(Lives()->verticalScrollBar()->value(), scroll);

        // A new live first: the server's order wins.
        lives.prepend(Live(99));
        lives.removeLast();
        Lobby()->SetupItems(lives);
        QCOMPARE(LiveIds().mid(0, 3), (QStringList{"99", "1", "2"}));
        QCOMPARE(Lives()->count(), 40);
        QCOMPARE(Lives()->verticalScrollBar()->value(), scroll);

        Lobby()->SetupItems(Lives(3));
        QCOMPARE(LiveIds(), (QStringList{"1", "2", "3"}));
    }

    // A long list shows at once; the cards of rows beyond the first screens follow in the next
    // event-loop turns, each from its row's latest record, also when refreshes come in between.
    void longListFillsInAcrossRefreshes()
    {
        Lobby()->SetupItems({});
        QVariantList lives = Lives(150);
        Lobby()->SetupItems(lives);
        QCOMPARE(Lives()->count(), 150);
        QVERIFY(Card(0));

        QVariantMap changed = Live(100, "e");
        changed.insert("title", "改了");
        lives[99] = changed;
        lives = lives.mid(0, 120);
        Lobby()->SetupItems(lives);
        QTRY_VERIFY(CardsShow(lives));
        QCOMPARE(Card(99)->findChild<QPushButton *>("startButton")->text(), QStringLiteral("已结束"));

        // Rows added, cut back and added again before their cards were made.
        Lobby()->SetupItems(Lives(150));
        Lobby()->SetupItems(Lives(10));
        lives = Lives(60);
        lives[45] = changed;
        Lobby()->SetupItems(lives);
        QTRY_VERIFY(CardsShow(lives));
        QCOMPARE(LiveIds().at(45), QStringLiteral("100"));
    }

    void pressingACard_data()
    {
        QTest::addColumn<QVariantMap>("live");
        QTest::addColumn<QString>("box");
        QTest::addColumn<bool>("lobbyParent");
        QVariantMap noRoom = Live(1);
        noRoom.remove("avRoomId");
        QVariantMap noHost = Live(1);
        noHost.remove("hostUserId");
        QTest::newRow("ended") << Live(1, "e") << "暂不提供回放" << true;
        QTest::newRow("not started") << Live(1, "v") << "直播未开始" << true;
        QTest::newRow("scheduled") << Live(1, "s") << "直播未开始" << true;
        QTest::newRow("no room number") << noRoom << "直播不存在" << false;
        QTest::newRow("no host") << noHost << "直播不存在" << false;
    }

    void pressingACard()
    {
        QFETCH(QVariantMap, live);
        QFETCH(QString, box);
        QFETCH(bool, lobbyParent);
        const int enters = server.calls("live.enter.room");
        BoxAnswerer boxes;
        QVERIFY(PressOnly(live));
        QVERIFY(boxes.waitForBoxes(1, 10000));
        QCOMPARE(boxes.texts(), QStringList{box});
        QCOMPARE(boxes.boxes().first().hadParent, lobbyParent);
        QCOMPARE(boxes.boxes().first().title, QStringLiteral("提示"));
        // A wrong join would reach the SDK first, and the server only after the SDK's answer: its
        // room, or its refusal's box, would show within this wait.
        QVERIFY(
            !QTest::qWaitFor([&] { return !ilive::testing::currentRole().empty() || boxes.boxes().size() > 1; }, 1500));
        SettleRequests();
        QCOMPARE(server.calls("live.enter.room"), enters);
    }

    void sdkRefusingTheJoinShowsABox()
    {
        Lobby()->SetupItems({});
        QMetaObject::invokeMethod(Lobby(), "timer_tick");
        QTRY_VERIFY(CardOf("7001"));
        ilive::testing::failNext(ilive::testing::OP_JOIN_ROOM, 1234);
        const int enters = server.calls("live.enter.room"); // the teacher's own entry among them
        BoxAnswerer boxes;
        QVERIFY(Press(CardOf("7001")));
        QVERIFY(boxes.waitForBoxes(1, 10000));
        QCOMPARE(boxes.texts(), QStringList{"进入房间失败"});
        QCOMPARE(boxes.boxes().first().icon, QMessageBox::Critical);
        QCOMPARE(server.calls("live.enter.room"), enters);
    }

    void aLiveTheServerRefusesIsLeftInTheSdkToo()
    {
        // The room of a live of a class student1 is not in, on a relay that lets everyone in: the
        // SDK enters, the server refuses, so the client's own leaving shows.
        TestRelay open;
        QVERIFY(open.start());
        open.exportUrl();
        QCOMPARE(SdkSignIn(open.sign("10002")), 0);
        QVariantMap foreign = Live(7003);
        foreign.insert("avRoomId", "200003");
        const int enters = server.calls("live.enter.room");
        BoxAnswerer boxes;
        QVERIFY(PressOnly(foreign));
        QVERIFY(boxes.waitForBoxes(1, 10000));
        QCOMPARE(boxes.texts(), QStringList{"没有权限进入该直播"});
        // The server is asked only once the SDK is in the room.
        QTRY_COMPARE(server.calls("live.enter.room"), enters + 1);
        QTRY_COMPARE(QString::fromUtf8(ilive::testing::currentRole().c_str()), QString());

        // Back on the server's relay, with a signature of the current session.
        server.exportUrls();
        g_sig.clear();
        Request::CreateUserSig(&OnSig, nullptr, nullptr);
        QTRY_VERIFY(!g_sig.isEmpty());
        QCOMPARE(SdkSignIn(g_sig), 0);
        QMetaObject::invokeMethod(Lobby(), "timer_tick");
    }

    void aLiveTheRelayRefusesNeverReachesTheServer()
    {
        QVariantMap foreign = Live(7003);
        foreign.insert("avRoomId", "200003");
        const int enters = server.calls("live.enter.room");
        BoxAnswerer boxes;
        QVERIFY(PressOnly(foreign));
        QVERIFY(boxes.waitForBoxes(1, 10000));
        QCOMPARE(boxes.texts(), QStringList{"进入房间失败"});
        QCOMPARE(QString::fromUtf8(ilive::testing::currentRole().c_str()), QString());
        SettleRequests();
        QCOMPARE(server.calls("live.enter.room"), enters);
        QMetaObject::invokeMethod(Lobby(), "timer_tick");
    }

    void enteringTheLiveOnAirReachesServerAndTeacher()
    {
        QTRY_VERIFY(CardOf("7001"));
        const int enters = server.calls("live.enter.room");
        BoxAnswerer boxes;
        QVERIFY(Press(CardOf("7001")));
        QTRY_COMPARE_WITH_TIMEOUT(server.calls("live.enter.room"), enters + 1, 10000);

        const QString join = teacher.waitForLine("cmd 1 from=10002 ");
        QVERIFY2(!join.isEmpty(), qPrintable(teacher.lines().join('\n')));
        QVERIFY2(join.contains(QStringLiteral("李明")), qPrintable(join));
        QVERIFY(!teacher.waitForLine(QStringLiteral("member-join 10002 李明")).isEmpty());

        g_members.clear();
        Request::GetRoomMemberList("7001", 1, 1000, &OnMembers, nullptr, nullptr);
        QTRY_VERIFY(!g_members.isEmpty());
        QStringList ids;
        for (const QVariant &m : qAsConst(g_members))
            ids << m.toMap().value("userId").toString();
        QVERIFY2(ids.contains("10002"), qPrintable(ids.join(',')));

        // The room window took the lobby's place; closing it leaves and brings the lobby back.
        QTRY_VERIFY(g_liveDlg);
        QPointer<LiveDlg> room = g_liveDlg;
        QTRY_VERIFY(room->isVisible());
        QVERIFY(room->isMaximized());
        QVERIFY(!Lobby()->isVisible());
        QCOMPARE(room->windowTitle(), CardOf("7001") ? CardOf("7001")->Data().value("title").toString()
                                                     : QStringLiteral("函数与导数 第三讲"));
        QCOMPARE(room->m_avRoomId, 200001);
        QCOMPARE(room->m_liveId, QStringLiteral("7001"));
        QCOMPARE(room->m_hostUserId, QStringLiteral("10001"));
        room->close();
        QVERIFY(!g_liveDlg);
        QVERIFY(Lobby()->isVisible());
        QTRY_VERIFY(!room);
        QVERIFY(!teacher.waitForLine("cmd 2 from=10002 ").isEmpty());
        QVERIFY(boxes.boxes().isEmpty());
    }

    // Presses before the join has answered, and while the room window is open, open no second room.
    void overlappingPressesOpenOneRoom()
    {
        QTRY_VERIFY(CardOf("7001"));
        const QVariantMap live = CardOf("7001")->Data();
        const int enters = server.calls("live.enter.room");
        BoxAnswerer boxes;
        for (int i = 0; i < 3; ++i)
            QVERIFY(QMetaObject::invokeMethod(Lobby(), "OnItemButtonClick", Q_ARG(QVariantMap, live)));
        QTRY_VERIFY_WITH_TIMEOUT(g_liveDlg, 10000);
        QPointer<LiveDlg> room = g_liveDlg;
        QVERIFY(QMetaObject::invokeMethod(Lobby(), "OnItemButtonClick", Q_ARG(QVariantMap, live)));
        QTest::qWait(500);
        SettleRequests();
        QCOMPARE(server.calls("live.enter.room"), enters + 1);
        QCOMPARE(g_liveDlg, room.data());
        int windows = 0;
        for (QWidget *w : QApplication::topLevelWidgets())
            windows += qobject_cast<LiveDlg *>(w) ? 1 : 0;
        QCOMPARE(windows, 1);
        QVERIFY(boxes.boxes().isEmpty());
        room->close();
        QTRY_VERIFY(!room);
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromUtf8(ilive::testing::currentRole().c_str()), QString(), 10000);
        // The lobby's reload on showing again is answered before the next test signs in elsewhere.
        QTRY_COMPARE(Lives()->count(), 4);
        SettleRequests();
    }

    void geometryStaysMaximisedAndFillsTheScreen()
    {
        Lobby()->showNormal();
        QTRY_VERIFY(Lobby()->isMaximized());
        Lobby()->resize(300, 200);
        QTRY_COMPARE(Lobby()->frameGeometry(), QGuiApplication::primaryScreen()->availableGeometry());
    }

    // Last: afterwards this process is signed out everywhere.
    void signingInElsewhereShowsTheNoticeOnce()
    {
        BoxAnswerer boxes;
        boxes.setAnswering(false);
        // The notice is modal: the test continues inside its event loop, where this timer fires.
        bool repeated = false;
        QTimer driver;
        connect(&driver, &QTimer::timeout, this, [&] {
            if (repeated || boxes.boxes().isEmpty())
                return;
            repeated = true;
            std::thread([] { LiveListDlg::OnForceOffline(); }).join();
            // Queued behind the repeated notice, so it is answered only after that one was ignored.
            QMetaObject::invokeMethod(
                qApp, [&] { boxes.setAnswering(true); }, Qt::QueuedConnection);
        });
        driver.start(20);

        LineProcess elsewhere;
        elsewhere.start("signin-elsewhere", {"student1", "demo123"}, server.environment());
        QTRY_COMPARE_WITH_TIMEOUT(g_processEnds, 1, 20000);
        QVERIFY(repeated);
        QCOMPARE(boxes.texts(), QStringList{"账号在其他地方登录"});
        const SeenBox &box = boxes.boxes().first();
        QCOMPARE(box.icon, QMessageBox::Information);
        QCOMPARE(box.title, QStringLiteral("提示"));
        QVERIFY(box.stayOnTop);
        QVERIFY(!box.hadParent);
    }

private:
    // Returns once the server has logged a request sent now, and with it those sent before.
    void SettleRequests()
    {
        const int marks = server.calls("live.room.member.list");
        Request::GetRoomMemberList("7001", 1, 1, &OnMembers, nullptr, nullptr);
        QTRY_COMPARE(server.calls("live.room.member.list"), marks + 1);
    }

    ClassroomServer server;
    LineProcess teacher;
    std::unique_ptr<LoginDlg> login;
};

QTEST_MAIN(TestLiveListDlg)
#include "tst_livelistdlg.moc"
