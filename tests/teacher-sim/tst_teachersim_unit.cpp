// The simulator's decisions that scripts and tests rely on: reading command lines, reading what
// students send, choosing the live, keeping each event on one output line, and `expect`.
#include "CommandRunner.h"
#include "JsonRpcClient.h"
#include "SimOutput.h"
#include "SimText.h"
#include "TeacherSession.h"

#include <QSignalSpy>
#include <QtTest>

// Qt Test data-driven tests: each `_data` slot declares named columns and adds rows, and QtTest
// then runs the slot of the same name once per row, reading that row through QFETCH and QTEST.
class TeacherSimUnit : public QObject
{
    Q_OBJECT
private slots:
    void parseCommand_data();
    void parseCommand();
    void parseCmdJson_data();
    void parseCmdJson();
    void parseUserParam_data();
    void parseUserParam();
    void pickLive_data();
    void pickLive();
    void secondsSince_data();
    void secondsSince();
    void outputStaysOnOneLine_data();
    void outputStaysOnOneLine();
    void decodeRpcResponse_data();
    void decodeRpcResponse();
    void expect_data();
    void expect();
};

// Each row gives a raw line and the parts parseCommand must produce; `number` carries the sleep
// length or the expect timeout, and it stays 0 for commands that take no number.
void TeacherSimUnit::parseCommand_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("number");
    QTest::addColumn<QString>("error");

    // Rows for `expect` without a timeout compare against the same constant the parser uses, so
    // changing the default does not break them.
    const qint64 defaultWait = sim::DefaultExpectTimeoutMs;
    // Blank lines and `#` lines give an empty word and no error, so a script can hold spacing and
    // notes.
    QTest::newRow("blank") << "   "
                           << ""
                           << ""
                           << "" << qint64(0) << "";
    QTest::newRow("comment") << "# invite 1"
                             << ""
                             << ""
                             << "" << qint64(0) << "";
    QTest::newRow("invite") << "  invite 10001  "
                            << "invite"
                            << "10001"
                            << "" << qint64(0) << "";
    // `invite` needs exactly one user id: none and two both give the usage error.
    QTest::newRow("invite without user") << "invite"
                                         << "invite"
                                         << ""
                                         << "" << qint64(0) << "usage: invite <userId>";
    QTest::newRow("invite two users") << "invite 1 2"
                                      << "invite"
                                      << ""
                                      << "" << qint64(0) << "usage: invite <userId>";
    QTest::newRow("off") << "off 10002"
                         << "off"
                         << "10002"
                         << "" << qint64(0) << "";
    QTest::newRow("wait") << "wait"
                          << "wait"
                          << ""
                          << "" << qint64(0) << "";
    QTest::newRow("over with extra") << "over now"
                                     << "over"
                                     << ""
                                     << "" << qint64(0) << "usage: over";
    // Only the ends are trimmed for `say`: the two spaces between the words survive into `text`.
    QTest::newRow("say keeps inner spaces") << "say  大家  好 "
                                            << "say"
                                            << ""
                                            << "大家  好" << qint64(0) << "";
    QTest::newRow("say nothing") << "say"
                                 << "say"
                                 << ""
                                 << "" << qint64(0) << "usage: say <text>";
    QTest::newRow("sleep") << "sleep 250"
                           << "sleep"
                           << ""
                           << "" << qint64(250) << "";
    // A negative or non-numeric length is rejected rather than read as 0.
    QTest::newRow("sleep negative") << "sleep -5"
                                    << "sleep"
                                    << ""
                                    << "" << qint64(0) << "usage: sleep <ms>";
    QTest::newRow("sleep word") << "sleep soon"
                                << "sleep"
                                << ""
                                << "" << qint64(0) << "usage: sleep <ms>";
    QTest::newRow("expect default timeout") << "expect ^ready"
                                            << "expect"
                                            << ""
                                            << "^ready" << defaultWait << "";
    // The C++ literal holds a single backslash, so the pattern reaches the parser as `cmd\s2051`,
    // and the last word is taken as a 3000 ms timeout.
    QTest::newRow("expect with timeout") << "expect cmd\\s2051 3000"
                                         << "expect"
                                         << ""
                                         << "cmd\\s2051" << qint64(3000) << "";
    // Quotes let a pattern hold spaces: the text between them becomes the regex, without the
    // quotes, and 500 becomes the timeout.
    QTest::newRow("expect quoted pattern with spaces") << "expect \"cmd 2051 from=\" 500"
                                                       << "expect"
                                                       << ""
                                                       << "cmd 2051 from=" << qint64(500) << "";
    QTest::newRow("expect unclosed quote") << "expect \"cmd 2051"
                                           << "expect"
                                           << ""
                                           << "" << qint64(0) << "usage: expect <regex>|\"<regex>\" [timeout ms]";
    QTest::newRow("expect nothing") << "expect"
                                    << "expect"
                                    << ""
                                    << "" << qint64(0) << "usage: expect <regex>|\"<regex>\" [timeout ms]";
    QTest::newRow("unknown") << "dance now"
                             << "dance"
                             << ""
                             << "" << qint64(0) << "unknown command: dance";
    // Command words are matched exactly, so upper-case `QUIT` is unknown.
    QTest::newRow("words are case-sensitive") << "QUIT"
                                              << "QUIT"
                                              << ""
                                              << "" << qint64(0) << "unknown command: QUIT";
}

// The error is checked on every row, but the other fields only when no error is expected, so a
// failing row's other columns are not compared.
void TeacherSimUnit::parseCommand()
{
    QFETCH(QString, line);
    QFETCH(QString, error);
    const sim::Command c = sim::parseCommand(line);
    QCOMPARE(c.error, error);
    if (!error.isEmpty())
        return;
    QTEST(c.word, "word");
    QTEST(c.target, "target");
    QTEST(c.text, "text");
    QTEST(c.number, "number");
}

// Here `userAction` may be a number or a numeric string, and a numeric `actionParam` comes back as
// its decimal text, e.g. 3725 gives "3725".
void TeacherSimUnit::parseCmdJson_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("isCmd");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("param");

    QTest::newRow("indented accept") << QByteArray("{\n    \"actionParam\": \"\",\n    \"userAction\": 2051\n}\n")
                                     << true << 2051 << "";
    QTest::newRow("refuse reason") << QByteArray("{\"userAction\":2052,\"actionParam\":\"0\"}") << true << 2052 << "0";
    QTest::newRow("code as text") << QByteArray("{\"userAction\":\"2050\",\"actionParam\":\"\"}") << true << 2050 << "";
    // A missing code still counts as a command, with code 0, and the param is still read.
    QTest::newRow("code missing") << QByteArray("{\"actionParam\":\"x\"}") << true << 0 << "x";
    QTest::newRow("numeric param") << QByteArray("{\"userAction\":2053,\"actionParam\":3725}") << true << 2053
                                   << "3725";
    QTest::newRow("extra keys ignored") << QByteArray("{\"userAction\":4,\"actionParam\":\"\",\"x\":[1]}") << true << 4
                                        << "";
    // Input that is not a JSON object (an array or plain text) is refused.
    QTest::newRow("array") << QByteArray("[2051]") << false << 0 << "";
    QTest::newRow("not json") << QByteArray("hello") << false << 0 << "";
}

// The output struct is checked even when parsing fails, so on a failure it must still hold code 0
// and an empty param.
void TeacherSimUnit::parseCmdJson()
{
    QFETCH(QByteArray, data);
    sim::ReceivedCmd cmd;
    QTEST(sim::parseCmdJson(data, &cmd), "isCmd");
    QTEST(cmd.code, "code");
    QTEST(cmd.param, "param");
}

// `userId` may be a string or a number; either way it is compared as text.
void TeacherSimUnit::parseUserParam_data()
{
    QTest::addColumn<QString>("param");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("userId");
    QTest::addColumn<QString>("nickname");

    QTest::newRow("strings") << "{\n    \"nickname\": \"小明\",\n    \"userId\": \"10002\"\n}\n"
                             << true << "10002"
                             << "小明";
    QTest::newRow("numeric id") << "{\"nickname\":\"小红\",\"userId\":10003}" << true << "10003"
                                << "小红";
    // Without a nickname the parse fails, yet the userId already read stays in the member.
    QTest::newRow("no nickname") << "{\"userId\":\"10002\"}" << false << "10002"
                                 << "";
    QTest::newRow("empty") << "" << false << ""
                           << "";
}

void TeacherSimUnit::parseUserParam()
{
    QFETCH(QString, param);
    sim::Member member;
    QTEST(sim::parseUserParam(param, &member), "ok");
    QTEST(member.userId, "userId");
    QTEST(member.nickname, "nickname");
}

namespace
{

// Builds one live record. The host defaults to the id pickLive is given below, and avRoomId is
// 200000 plus the numeric id, e.g. "3" gives 200003. Passing an invalid QVariant keeps the
// `hostUserId` key but leaves it with no value.
QVariantMap live(const QString &id, const QString &state, const QVariant &host = QStringLiteral("9001"))
{
    return {{"liveId", id}, {"state", state}, {"hostUserId", host}, {"avRoomId", 200000 + id.toInt()}};
}

} // namespace

// With no wanted id, the rows require a live in state "i" to be taken before one in "v" or "s"
// whatever the list order, and lives in other states never to be picked. A wanted id is picked
// whatever its state, and only if it is present.
void TeacherSimUnit::pickLive_data()
{
    QTest::addColumn<QVariantList>("lives");
    QTest::addColumn<QString>("wanted");
    QTest::addColumn<QString>("picked");

    // The expected pick is 3: the first "i" in the list, not the later "i" and not the earlier
    // "v".
    const QVariantList mixed{live("1", "e"), live("2", "v"), live("3", "i"), live("4", "i")};
    QTest::newRow("first on air") << mixed << ""
                                  << "3";
    QTest::newRow("first still to come") << QVariantList{live("1", "e"), live("2", "s"), live("3", "v")} << ""
                                         << "2";
    QTest::newRow("only ended") << QVariantList{live("1", "e"), live("2", "x")} << ""
                                << "";
    QTest::newRow("empty list") << QVariantList{} << ""
                                << "";
    QTest::newRow("named, even ended") << mixed << "1"
                                       << "1";
    QTest::newRow("named but missing") << mixed << "7"
                                       << "";
    QTest::newRow("state is case-sensitive") << QVariantList{live("1", "I"), live("2", "V")} << ""
                                             << "";
    // A live hosted by another id is passed over even in state "i"; a missing host value and a
    // numeric host id both count as matching.
    QTest::newRow("another host's live on air is skipped")
        << QVariantList{live("1", "i", QStringLiteral("9002")), live("2", "v")} << ""
        << "2";
    QTest::newRow("live without host field counts") << QVariantList{live("1", "i", QVariant())} << ""
                                                    << "1";
    QTest::newRow("numeric host id") << QVariantList{live("1", "i", 9001)} << ""
                                     << "1";
}

void TeacherSimUnit::pickLive()
{
    QFETCH(QVariantList, lives);
    QFETCH(QString, wanted);
    // When nothing is picked the returned map is empty, so `liveId` reads as an empty string.
    QTEST(sim::pickLive(lives, wanted, QStringLiteral("9001")).value("liveId").toString(), "picked");
}

void TeacherSimUnit::secondsSince_data()
{
    QTest::addColumn<qint64>("startMs");
    QTest::addColumn<qint64>("nowMs");
    QTest::addColumn<qint64>("seconds");

    // Results are whole seconds, rounded down, and never negative: 3725999 ms gives 3725 s (1 h 2
    // min 5 s), 999 ms gives 0, and a start in the future gives 0.
    const qint64 start = 1765500000000;
    QTest::newRow("one hour, two minutes, five seconds") << start << start + 3725999 << qint64(3725);
    QTest::newRow("just started") << start << start + 999 << qint64(0);
    QTest::newRow("start in the future") << start << start - 60000 << qint64(0);
}

void TeacherSimUnit::secondsSince()
{
    QFETCH(qint64, startMs);
    QFETCH(qint64, nowMs);
    QTEST(sim::secondsSince(startMs, nowMs), "seconds");
}

// Both helpers must turn a value into text with no raw line breaks. jsonQuoted adds surrounding
// quotes and escapes quotes, backslashes and control characters. escapedText escapes backslashes
// and control characters but leaves quotes as they are.
void TeacherSimUnit::outputStaysOnOneLine_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("quoted");
    QTest::addColumn<QString>("escaped");

    QTest::newRow("plain") << "0"
                           << "\"0\""
                           << "0";
    QTest::newRow("empty") << ""
                           << "\"\""
                           << "";
    QTest::newRow("user parameter") << "{\n    \"nickname\": \"王老师\"\n}\n"
                                    << "\"{\\n    \\\"nickname\\\": \\\"王老师\\\"\\n}\\n\""
                                    << "{\\n    \"nickname\": \"王老师\"\\n}\\n";
    // The input is a, backslash, b, carriage return; quoted, it becomes "a\\b\r" with the
    // backslash doubled and the return spelt out.
    QTest::newRow("backslash and return") << "a\\b\r"
                                          << "\"a\\\\b\\r\""
                                          << "a\\\\b\\r";
}

void TeacherSimUnit::outputStaysOnOneLine()
{
    QFETCH(QString, value);
    QTEST(sim::jsonQuoted(value), "quoted");
    QTEST(sim::escapedText(value), "escaped");
}

// Each row gives a response body, the error text expected from decodeRpcResponse (empty means
// success) and the `ak` that must then appear in the result map.
void TeacherSimUnit::decodeRpcResponse_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("ak");

    QTest::newRow("result") << QByteArray(R"({"jsonrpc":"2.0","result":{"ak":"k1"}})") << ""
                            << "k1";
    // A null `error` counts as success, and a reply without `result` succeeds with an empty map.
    QTest::newRow("null error is success") << QByteArray(R"({"error":null,"result":{"ak":"k2"}})") << ""
                                           << "k2";
    QTest::newRow("no result") << QByteArray(R"({"jsonrpc":"2.0"})") << ""
                               << "";
    // An error object is formatted as code, a space, then message. A non-object error gives "0 ":
    // code 0 and an empty message.
    QTest::newRow("server error") << QByteArray(R"({"error":{"code":109007,"message":"没有权限"}})")
                                  << "109007 没有权限"
                                  << "";
    QTest::newRow("error as text") << QByteArray(R"({"error":"bad"})") << "0 "
                                   << "";
    // A body that is not a JSON object, including an empty one, gives "invalid JSON" and leaves
    // the map empty.
    QTest::newRow("array") << QByteArray("[1]") << "invalid JSON"
                           << "";
    QTest::newRow("empty body") << QByteArray() << "invalid JSON"
                                << "";
}

void TeacherSimUnit::decodeRpcResponse()
{
    QFETCH(QByteArray, body);
    QVariantMap result;
    // The leading `::` calls the global function, not one in the `sim` namespace.
    QTEST(::decodeRpcResponse(body, &result), "error");
    QTEST(result.value("ak").toString(), "ak");
}

// `expect` waits for an output line that came after its own line was read and after the
// previous match. The marker (an unknown command's error line) shows the runner got past them.
void TeacherSimUnit::expect_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<bool>("passes");

    // `before` lines are printed before the script is queued, `script` is queued and run, and
    // `after` lines are printed right after start() returns. `passes` tells whether the runner
    // reaches the marker or reports a failure.
    QTest::newRow("line out while an earlier command runs")
        << QStringList{} << QStringList{"sleep 20", "expect ^ready"} << QStringList{"ready live=1 room=2"} << true;
    QTest::newRow("line still to come") << QStringList{} << QStringList{"expect ^cmd\\s2051 5000"}
                                        << QStringList{"cmd 2051 from=10002 param=\"\""} << true;
    QTest::newRow("line out before the expect was read")
        << QStringList{"cmd 2052 from=1 param=\"0\""} << QStringList{"expect ^cmd\\s2052 200"} << QStringList{}
        << false;
    // One output line can satisfy only one expect, so the second expect times out after 200 ms.
    QTest::newRow("one line matches once")
        << QStringList{} << QStringList{"sleep 20", "expect ^cmd\\s2052", "expect ^cmd\\s2052 200"}
        << QStringList{"cmd 2052 from=1 param=\"0\""} << false;
    // The first expect consumes "a"; "b" came earlier, so the second expect finds nothing after
    // "a" and fails.
    QTest::newRow("in order") << QStringList{} << QStringList{"sleep 20", "expect ^a$", "expect ^b$ 200"}
                              << QStringList{"b", "a"} << false;
    QTest::newRow("times out") << QStringList{} << QStringList{"expect ^never 100"} << QStringList{"other"} << false;
    // A pattern that is not a valid regex fails the run instead of waiting.
    QTest::newRow("bad pattern") << QStringList{} << QStringList{"expect (unclosed"} << QStringList{} << false;
}

void TeacherSimUnit::expect()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, script);
    QFETCH(QStringList, after);
    QFETCH(bool, passes);

    SimOutput out;
    TeacherSession session(SimOptions{}, &out); // never started: expect and sleep do not touch it
    CommandRunner runner(&session, &out);
    // Records each `failed` emission with its arguments, so the test can count them and read the
    // first argument.
    QSignalSpy failed(&runner, &CommandRunner::failed);
    for (const QString &line : before)
        out.line(line);
    for (const QString &line : script)
        runner.addLine(line);
    // The marker is an unknown command: the runner only prints its error line once every command
    // before it has finished, and that line does not raise `failed`.
    runner.addLine(QStringLiteral("marker"));
    runner.start();
    // These lines are printed after start() returns but before the event loop runs, so they
    // already count as output that follows the queued expects.
    for (const QString &line : after)
        out.line(line);

    const QString marker = QStringLiteral("error unknown command: marker");
    if (passes) {
        // QTRY_VERIFY runs the event loop until the condition holds or its timeout ends.
        QTRY_VERIFY(out.lines().contains(marker));
        QCOMPARE(failed.count(), 0);
    } else {
        // A failing script emits `failed` exactly once, with 2 as its first argument. It stops
        // before the marker, and the last output line is the expect error.
        QTRY_COMPARE(failed.count(), 1);
        QCOMPARE(failed.at(0).at(0).toInt(), 2);
        QVERIFY(!out.lines().contains(marker));
        QVERIFY(out.lines().last().startsWith(QLatin1String("error expect")));
    }
}

// QTEST_MAIN supplies main() and runs every private slot. The .moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TeacherSimUnit)
#include "tst_teachersim_unit.moc"
