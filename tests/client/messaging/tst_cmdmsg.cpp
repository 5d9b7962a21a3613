// The command text as it travels between the clients.
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include "CmdMsgHelper.h"
#include "UserInfo.h"
#include "ilive_testing.h"

class TestCmdMsg : public QObject
{
    Q_OBJECT
private slots:
    void cmdJson_data()
    {
        QTest::addColumn<int>("cmd");
        QTest::addColumn<QString>("param");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("no parameter") << int(CUSTOMCMD_Mic_Accept) << QString()
                                      << QByteArray("{\n    \"actionParam\": \"\",\n    \"userAction\": 2051\n}\n");
        QTest::newRow("refusal dismissed")
            << int(CUSTOMCMD_Mic_Refuse) << "0"
            << QByteArray("{\n    \"actionParam\": \"0\",\n    \"userAction\": 2052\n}\n");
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

    // What leaves through the SDK: one custom element with the tag receivers look for, and no sender
    // of our own (the relay stamps the true one).
    void sentCommandIsOneTaggedElement_data()
    {
        QTest::addColumn<QString>("receiver"); // empty: the room group
        QTest::newRow("to the group") << QString();
        QTest::newRow("to one user") << "10001";
    }

    void sentCommandIsOneTaggedElement()
    {
        QFETCH(QString, receiver);
        UserInfo() = QVariantMap{{"userId", "10002"}, {"nickname", "小明"}}; // signed in
        ilive::testing::setScripted(true);
        ilive::testing::takeSentMessages();
        if (receiver.isEmpty())
            CmdMsgHelper::sendGroupCmdMessage(CUSTOMCMD_Mic_Refuse, "1");
        else
            CmdMsgHelper::sendC2CCmdMessage(receiver, CUSTOMCMD_Mic_Refuse, "1");

        ilive::Vector<ilive::testing::SentMessage> sent;
        QVERIFY(QTest::qWaitFor([&] { return (sent = ilive::testing::takeSentMessages()).size() > 0; }, 5000));
        QCOMPARE(sent.size(), std::size_t(1));
        QCOMPARE(QString::fromUtf8(sent[0].receiver.c_str()), receiver);
        const ilive::Message &msg = sent[0].message;
        QVERIFY(msg.sender.empty());
        QCOMPARE(msg.elems.size(), std::size_t(1));
        QCOMPARE(msg.elems[0]->type(), ilive::CUSTOM);
        const auto *elem = static_cast<const ilive::MessageCustomElem *>(msg.elems[0]);
        QCOMPARE(QByteArray(elem->ext.c_str()), QByteArray("LiveNotification"));
        QCOMPARE(QByteArray(elem->data.c_str(), int(elem->data.size())),
                 CmdMsgHelper::cmdJson(CUSTOMCMD_Mic_Refuse, "1"));
    }

    void userParamOfMissingKeysIsNull()
    {
        const QString param = CmdMsgHelper::userParam({{"nickname", "李四"}});
        const QJsonObject inner = QJsonDocument::fromJson(param.toUtf8()).object();
        QCOMPARE(inner.value("nickname").toString(), QStringLiteral("李四"));
        QVERIFY(inner.contains("userId"));
        QVERIFY(inner.value("userId").isNull());
    }
};

QTEST_MAIN(TestCmdMsg)
#include "tst_cmdmsg.moc"
