// The member tab: what is asked of the server, what the rows show, and replies that come late.
#include <QJsonArray>
#include <QLabel>
#include <QTabWidget>
#include <QTest>

#include <memory>

#include "MemberListItem.h"
#include "RoomFixture.h"

using namespace room;

namespace
{

QVariantList Students(int count)
{
    QVariantList list;
    for (int i = 0; i < count; ++i)
        list << Member(QString::number(20000 + i), QStringLiteral("学生%1").arg(i));
    return list;
}

} // namespace

class TestRoomMembers : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<Fixture> f;

    QListWidget *memberRows() { return f->dlg->findChild<QListWidget *>("memberListWidget"); }
    QStringList rowNames()
    {
        QStringList out;
        QListWidget *list = memberRows();
        for (int i = 0; i < list->count(); ++i)
            out << static_cast<MemberListItem *>(list->itemWidget(list->item(i)))
                       ->findChild<QLabel *>("nameLabel")
                       ->text();
        return out;
    }
    // Asks again and waits for the reply to be shown.
    void refresh()
    {
        ClearLog();
        f->dlg->RequestRoomMemberList();
        QTRY_VERIFY(LogHasPrefix("get room member list success:"));
    }

private slots:
    void initTestCase() { f.reset(new Fixture); }
    void cleanup()
    {
        f->setMemberReplyDelay(0);
        f->useDefaultHandler();
        f->closeRoom();
    }
    void cleanupTestCase() { f.reset(); }

    void requestOnShow()
    {
        f->setMembers({Member(HostId, "王老师", "t")});
        QVERIFY(f->openRoom());
        // openRoom waited for the request that the show sent; look at it again.
        f->http.clearRequests();
        f->dlg->hide();
        f->dlg->showMaximized();
        QVERIFY(f->waitForMemberListRequests(1));
        const QJsonObject body = QJsonDocument::fromJson(f->http.lastRequest().body).object();
        const QJsonObject params = body.value("params").toObject();
        QCOMPARE(body.value("method").toString(), QStringLiteral("live.room.member.list"));
        QCOMPARE(params.value("liveId").toVariant().toString(), LiveId);
        QCOMPARE(params.value("pageNum").toVariant().toInt(), 1);
        QCOMPARE(params.value("pageSize").toVariant().toInt(), 1000);
    }

    void rows_data()
    {
        QTest::addColumn<QVariantList>("members");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("names");

        QTest::newRow("teacher and students")
            << QVariantList{Member(HostId, "王老师", "t"), Member(MyId, "小明"), Member("10003", "小红")} << "成员(3人)"
            << QStringList{"王老师", "小明", "小红"};
        QTest::newRow("empty") << QVariantList() << "成员(0人)" << QStringList();
        QTest::newRow("record without nickname")
            << QVariantList{QVariantMap{{"userId", "10004"}}} << "成员(1人)" << QStringList{""};
        QTest::newRow("only the first 1000") << Students(1001) << "成员(1000人)" << QStringList();
    }
    void rows()
    {
        QFETCH(QVariantList, members);
        QFETCH(QString, title);
        QFETCH(QStringList, names);
        f->setMembers(members);
        QVERIFY(f->openRoom());
        QCOMPARE(f->tabText(), title);
        const int expected = qMin(members.size(), 1000);
        QCOMPARE(memberRows()->count(), expected);
        if (!names.isEmpty())
            QCOMPARE(rowNames(), names);
        // Asking again does not add rows to the old ones.
        refresh();
        QCOMPARE(memberRows()->count(), expected);
        QCOMPARE(f->tabText(), title);
    }

    // A reply without "list" empties the tab; a failed request keeps what was shown.
    void repliesThatCarryNoList()
    {
        f->setMembers({Member(HostId, "王老师", "t"), Member(MyId, "小明")});
        QVERIFY(f->openRoom());
        QCOMPARE(memberRows()->count(), 2);

        f->http.setHandler([](const RecordedRequest &) { return FixtureReply::Json("garbage", 500); });
        ClearLog();
        f->dlg->RequestRoomMemberList();
        QVERIFY(f->waitForMemberListRequests(1));
        QTest::qWait(200);
        QCOMPARE(memberRows()->count(), 2);
        QVERIFY(f->boxes.texts().isEmpty());

        f->http.setHandler(
            [](const RecordedRequest &) { return FixtureReply::Json("{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}"); });
        refresh();
        QCOMPARE(memberRows()->count(), 0);
        QCOMPARE(f->tabText(), QStringLiteral("成员(0人)"));
    }

    // Member rows name the senders of later chat texts.
    void rowsNameChatSenders()
    {
        f->setMembers({Member("10077", "小华")});
        QVERIFY(f->openRoom());
        f->send(TextMessage("10077", "在吗"));
        QTRY_COMPARE(f->chatLines(), QStringList{"小华|在吗|time"});
    }

    // The window closes while its request is out: the late reply finds no window and does nothing.
    void replyAfterTheWindowWent()
    {
        f->setMembers({Member(HostId, "王老师", "t")});
        QVERIFY(f->openRoom());
        f->setMemberReplyDelay(500);
        f->dlg->RequestRoomMemberList();
        QVERIFY(f->waitForMemberListRequests(1));
        f->closeRoom();
        QVERIFY(f->dlg.isNull());
        ClearLog();
        QTRY_VERIFY_WITH_TIMEOUT(LogHasPrefix("get room member list success:"), 5000);
        // Written before the window check, in the same call that would have filled the rows.
        QVERIFY(!LogHasPrefix("add member for userId:"));
    }

    // A reply meant for a room the student has left is not shown in the room entered next.
    void replyForThePreviousRoom()
    {
        f->setMembers({Member(HostId, "王老师", "t")});
        QVERIFY(f->openRoom());
        f->setMemberReplyDelay(800);
        f->setMembers(Students(5));
        f->dlg->RequestRoomMemberList();
        QVERIFY(f->waitForMemberListRequests(1));
        f->closeRoom();

        f->setMemberReplyDelay(0);
        f->setMembers({Member(HostId, "王老师", "t"), Member(MyId, "小明")});
        QVERIFY(f->openRoom());
        QCOMPARE(memberRows()->count(), 2);
        ClearLog();
        QTRY_VERIFY_WITH_TIMEOUT(LogHasPrefix("get room member list success:"), 5000);
        QTest::qWait(50);
        QCOMPARE(memberRows()->count(), 2);
        QCOMPARE(f->tabText(), QStringLiteral("成员(2人)"));
    }
};

QTEST_MAIN(TestRoomMembers)
#include "tst_roommembers.moc"
