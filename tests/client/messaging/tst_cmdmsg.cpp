// The command text as it travels between the clients.
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include "CmdMsgHelper.h"
#include "RelayFixtures.h"
#include "UserInfo.h"
#include "ilive.h"

#include <atomic>
#include <memory>

class TestCmdMsg : public QObject
{
    Q_OBJECT
private slots:
    // The expected bytes are QJsonDocument's indented form: four-space indent, keys in sorted
    // order, trailing newline. The param always travels as a string, so a JSON param such as a
    // member ends up nested and escaped inside it.
    void cmdJson_data()
    {
        QTest::addColumn<int>("cmd");
        QTest::addColumn<QString>("param");
        QTest::addColumn<QByteArray>("expected");
        // An empty QString param is written as "" rather than null.
        QTest::newRow("no parameter") << int(CUSTOMCMD_Mic_Accept) << QString()
                                      << QByteArray("{\n    \"actionParam\": \"\",\n    \"userAction\": 2051\n}\n");
        QTest::newRow("refusal dismissed")
            << int(CUSTOMCMD_Mic_Refuse) << "0"
            << QByteArray("{\n    \"actionParam\": \"0\",\n    \"userAction\": 2052\n}\n");
        // userParam keeps only nickname and userId: the "ak" passed in is absent from the expected
        // text.
        QTest::newRow("member join")
            << int(CUSTOMCMD_Member_Join)
            << CmdMsgHelper::userParam({{"nickname", "张三"}, {"userId", "1001"}, {"ak", "secret"}})
            << QByteArray("{\n    \"actionParam\": \"{\\n    \\\"nickname\\\": \\\"张三\\\",\\n    \\\"userId\\\": "
                          "\\\"1001\\\"\\n}\\n\",\n    \"userAction\": 1\n}\n");
    }

    void cmdJson()
    {
        QFETCH(int, cmd);
        QFETCH(QString, param);
        QFETCH(QByteArray, expected);
        QCOMPARE(CmdMsgHelper::cmdJson(cmd, param), expected);
    }

    // What reaches the other side through the relay: one custom element with the tag receivers look
    // for, from the signed-in user.
    void sentCommandIsOneTaggedElement_data()
    {
        QTest::addColumn<QString>("receiver"); // empty: the room group
        QTest::newRow("to the group") << QString();
        QTest::newRow("to one user") << "10001";
    }

    void sentCommandIsOneTaggedElement()
    {
        QFETCH(QString, receiver);
        // Done once; later rows reuse the room and the teacher peer.
        QVERIFY(enterRoom());
        UserInfo() = QVariantMap{{"userId", "10002"}, {"nickname", "小明"}}; // signed in
        if (receiver.isEmpty())
            CmdMsgHelper::sendGroupCmdMessage(CUSTOMCMD_Mic_Refuse, "1");
        else
            CmdMsgHelper::sendC2CCmdMessage(receiver, CUSTOMCMD_Mic_Refuse, "1");

        // The teacher peer is 10001, so it receives both the group message and the one-to-one
        // message in the "to one user" row.
        QTRY_COMPARE(teacher->messages().size(), 1);
        const PeerMessage msg = teacher->takeMessages().first();
        QCOMPARE(msg.from, QStringLiteral("10002"));
        QCOMPARE(msg.group, receiver.isEmpty());
        QCOMPARE(msg.elems.size(), 1);
        // The relay carries the tag as the custom element's extension and the command text as its
        // data, which must equal cmdJson's output byte for byte.
        QCOMPARE(msg.customExt(), QByteArray("LiveNotification"));
        QCOMPARE(msg.customData(), CmdMsgHelper::cmdJson(CUSTOMCMD_Mic_Refuse, "1"));
    }

    void userParamOfMissingKeysIsNull()
    {
        // A key missing from the map is still written, with a JSON null value.
        const QString param = CmdMsgHelper::userParam({{"nickname", "李四"}});
        const QJsonObject inner = QJsonDocument::fromJson(param.toUtf8()).object();
        QCOMPARE(inner.value("nickname").toString(), QStringLiteral("李四"));
        QVERIFY(inner.contains("userId"));
        QVERIFY(inner.value("userId").isNull());
    }

private:
    // The student signed in and in a room of the test's relay, with the teacher there.
    bool enterRoom()
    {
        // A non-null teacher means the room was already entered by an earlier row.
        if (teacher)
            return true;
        if (!relay.start())
            return false;
        relay.exportUrl();
        // Static because the callbacks are capture-less lambdas passed as plain function pointers,
        // and atomic because they may run on the SDK's thread. -1 means pending, 0 success, and
        // anything else is the failure code.
        static std::atomic<int> outcome;
        outcome = -1;
        ilive::iLive *sdk = ilive::GetILive();
        sdk->init(1, 1, true);
        auto ok = [](void *) { outcome = 0; };
        auto fail = [](int code, const char *, void *) { outcome = code; };
        sdk->login("10002", relay.sign("10002").toUtf8().constData(), ok, fail, nullptr);
        if (!QTest::qWaitFor([] { return outcome >= 0; }, 10000) || outcome != 0)
            return false;
        outcome = -1;
        ilive::RoomOption option;
        // The teacher later enters this same room as LiveMaster.
        option.roomId = 1234;
        sdk->joinRoom(option, ok, fail, nullptr);
        if (!QTest::qWaitFor([] { return outcome >= 0; }, 10000) || outcome != 0)
            return false;
        teacher.reset(new RelayPeer(relay, "10001"));
        return teacher->enter(1234, "LiveMaster");
    }

    TestRelay relay;
    std::unique_ptr<RelayPeer> teacher;
};

QTEST_MAIN(TestCmdMsg)
#include "tst_cmdmsg.moc"
