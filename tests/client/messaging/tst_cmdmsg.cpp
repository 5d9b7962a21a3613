// The command text as it travels between the clients.
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include "CmdMsgHelper.h"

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
