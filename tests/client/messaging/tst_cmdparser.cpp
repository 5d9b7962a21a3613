// Reading commands that other members send: whatever arrives, a command, a code 0 or a refusal.
#include <QTest>

#include "CmdMsgHelper.h"
#include "CmdParser.h"

namespace
{

// JSON text nested `depth` arrays deep.
QByteArray nested(int depth)
{
    // For example, nested(2) gives "[[]]", two levels of empty arrays.
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

// JSON written with single quotes, for readability.
QByteArray json(const char *text)
{
    // Every single quote becomes a double quote, so these strings cannot hold a literal
    // apostrophe.
    return QByteArray(text).replace('\'', '"');
}

} // namespace

class TestCmdParser : public QObject
{
    Q_OBJECT
private slots:
    // Columns are the input, the expected return value, and the expected code and param. Rows that
    // must fail also expect code 0 and an empty param.
    void command_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("param");

        const QString member = CmdMsgHelper::userParam({{"nickname", "张三"}, {"userId", "1001"}});
        QTest::newRow("as sent, with a member") << CmdMsgHelper::cmdJson(1, member) << true << 1 << member;
        QTest::newRow("compact, extra keys") << json("{'x':[1],'userAction':6,'actionParam':''}") << true << 6 << "";
        // A code given as text is read as a number when it is a whole number. Non-numeric text,
        // fractions, values outside int range (3000000000 exceeds 2147483647) and other types all
        // yield 0, while parsing still succeeds.
        QTest::newRow("code as text") << json("{'userAction':'2053','actionParam':'61'}") << true << 2053 << "61";
        QTest::newRow("code text not a number") << json("{'userAction':'soon'}") << true << 0 << "";
        QTest::newRow("code not whole") << json("{'userAction':2.5}") << true << 0 << "";
        QTest::newRow("code above int") << json("{'userAction':3000000000}") << true << 0 << "";
        QTest::newRow("code below int") << json("{'userAction':-3000000000}") << true << 0 << "";
        QTest::newRow("code huge") << json("{'userAction':1e300}") << true << 0 << "";
        QTest::newRow("code text above int") << json("{'userAction':'99999999999'}") << true << 0 << "";
        QTest::newRow("code of other types") << json("{'userAction':[1],'actionParam':{'a':1}}") << true << 0 << "";
        QTest::newRow("code true, param null") << json("{'userAction':true,'actionParam':null}") << true << 0 << "";
        // A numeric param comes back as text: 3725 as "3725", -0.5 as "-0.5", and 1e300 as
        // "1.0000000000000001e+300".
        QTest::newRow("param whole number") << json("{'userAction':2053,'actionParam':3725}") << true << 2053 << "3725";
        QTest::newRow("param fraction") << json("{'actionParam':-0.5}") << true << 0 << "-0.5";
        QTest::newRow("param huge") << json("{'actionParam':1e300}") << true << 0 << "1.0000000000000001e+300";
        QTest::newRow("empty object") << QByteArray("{}") << true << 0 << "";
        // 500 levels of nesting still parse, and the code 4 beside them is read. At 100000 levels
        // Qt refuses the whole text, so the result is false.
        QTest::newRow("nesting Qt accepts")
            << "{\"actionParam\":" + nested(500) + ",\"userAction\":4}" << true << 4 << "";
        QTest::newRow("nesting too deep")
            << "{\"actionParam\":" + nested(100000) + ",\"userAction\":4}" << false << 0 << "";
        // Only a well-formed JSON object is accepted. Empty input, cut-short text, trailing
        // characters, a top-level array, string or null, and invalid UTF-8 all fail.
        QTest::newRow("empty text") << QByteArray() << false << 0 << "";
        QTest::newRow("not json") << QByteArray("hello {") << false << 0 << "";
        QTest::newRow("cut short") << json("{'userAction':4") << false << 0 << "";
        QTest::newRow("trailing garbage") << json("{'userAction':4} x") << false << 0 << "";
        QTest::newRow("array") << QByteArray("[4]") << false << 0 << "";
        QTest::newRow("string") << json("'userAction'") << false << 0 << "";
        QTest::newRow("null") << QByteArray("null") << false << 0 << "";
        QTest::newRow("broken UTF-8") << QByteArray("{\"actionParam\":\"\xff\xfe\",\"userAction\":4}") << false << 0
                                      << "";
    }
    void command()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, ok);
        QFETCH(int, code);
        QFETCH(QString, param);
        // Default-constructed, so the checks below also cover what is left in the output after a
        // failed parse.
        ReceivedCommand parsed;
        QCOMPARE(ParseCommand(json, &parsed), ok);
        QCOMPARE(parsed.code, code);
        QCOMPARE(parsed.param, param);
    }

    // userId is compared as text through UserIdText, so numeric ids can be checked by their
    // spelling.
    void member_data()
    {
        QTest::addColumn<QByteArray>("param");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("nickname");
        QTest::addColumn<QString>("userId");

        QTest::newRow("as sent") << CmdMsgHelper::userParam({{"nickname", "小明"}, {"userId", "10002"}}).toUtf8()
                                 << true << "小明"
                                 << "10002";
        // Ids given as numbers become text by the same rules as numeric params: 10003 gives
        // "10003", and 10002.5 gives "10002.5".
        QTest::newRow("id as number") << json("{'nickname':'小红','userId':10003}") << true << "小红"
                                      << "10003";
        QTest::newRow("id not whole") << json("{'nickname':'a','userId':10002.5}") << true << "a"
                                      << "10002.5";
        QTest::newRow("id huge") << json("{'nickname':'a','userId':-1e300}") << true << "a"
                                 << "-1.0000000000000001e+300";
        // A missing id or an id of another type gives "" and still succeeds. A nickname given as a
        // number, 7, becomes "7".
        QTest::newRow("id missing") << json("{'nickname':'a'}") << true << "a"
                                    << "";
        QTest::newRow("id of another type") << json("{'nickname':'a','userId':{'id':1}}") << true << "a"
                                            << "";
        QTest::newRow("nickname as number") << json("{'nickname':7,'userId':'1'}") << true << "7"
                                            << "1";
        // The nickname is required: missing, empty or an object means failure. The userId read
        // before that point is still filled in, as "10002" here shows.
        QTest::newRow("nickname missing") << json("{'userId':'10002'}") << false << ""
                                          << "10002";
        QTest::newRow("nickname empty") << json("{'nickname':'','userId':'1'}") << false << ""
                                        << "1";
        QTest::newRow("nickname an object") << json("{'nickname':{'a':'b'}}") << false << ""
                                            << "";
        QTest::newRow("empty") << QByteArray() << false << ""
                               << "";
        QTest::newRow("plain text") << QByteArray("10002") << false << ""
                                    << "";
        QTest::newRow("array") << json("[{'nickname':'a'}]") << false << ""
                               << "";
        QTest::newRow("nesting too deep") << "{\"nickname\":\"a\",\"x\":" + nested(100000) + "}" << false << ""
                                          << "";
    }
    void member()
    {
        QFETCH(QByteArray, param);
        QFETCH(bool, ok);
        QFETCH(QString, nickname);
        QFETCH(QString, userId);
        // The room's reader (with its log lines) and the quiet one read alike.
        ActionParem logged, quiet;
        QCOMPARE(ParseActionParam(QString::fromUtf8(param), &logged), ok);
        QCOMPARE(ReadActionParam(QString::fromUtf8(param), &quiet), ok);
        QCOMPARE(logged.nickname, nickname);
        QCOMPARE(UserIdText(logged.userId), userId);
        QCOMPARE(quiet.nickname, logged.nickname);
        QCOMPARE(quiet.userId, logged.userId);
    }
};

// No widgets are needed here, so the test runs without a GUI.
QTEST_GUILESS_MAIN(TestCmdParser)
#include "tst_cmdparser.moc"
