// A scripted lesson: the real classroom server and teacher-sim run as processes; this test is a
// student in the same room, speaking through the live SDK with the client's own command sender.
#include "AppConfig.h"
#include "CmdMsgHelper.h"
#include "HashBase64.h"
#include "Request.h"
#include "SdkBridge.h"
#include "UserInfo.h"

#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

namespace
{

// The limit for every wait on a process, an RPC reply or an inbound message.
constexpr int WaitMs = 15000;
const QString TeacherId = QStringLiteral("10001");
const QString StudentId = QStringLiteral("10002");

// One element of a received message, together with its sender. messageReceived delivers a list of
// elements, and each element is stored as its own Inbound.
struct Inbound {
    QString sender;
    ReceivedElem elem;
};

// Filled by callOk or callError through the void* context given to Request::Send. done turns true
// in either case, and errorType stays 0 on success.
struct CallOutcome {
    bool done = false;
    QVariantMap result;
    int errorType = 0;
};

// These are plain functions so they can be passed as callbacks; context is the CallOutcome on
// call()'s stack.
void callOk(const QVariantMap &result, void *context)
{
    auto *o = static_cast<CallOutcome *>(context);
    o->result = result;
    o->done = true;
}

void callError(int errorType, const QVariantMap &, void *context)
{
    auto *o = static_cast<CallOutcome *>(context);
    o->errorType = errorType;
    o->done = true;
}

QString binary(const char *name)
{
    // The directory comes from DALVENKO_BIN_DIR; if the variable is unset, the path becomes /name.
    return qEnvironmentVariable("DALVENKO_BIN_DIR") + QLatin1Char('/') + QLatin1String(name);
}

} // namespace

// The slots share one server, one teacher process and one student session, and QtTest runs them in
// declaration order. Each step starts from the state the one before left: the join, then commands,
// answers, the held script, the end of the lesson, and last the separate runs in startAndStop.
class TeacherSimSession : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void memberIsToldTheLessonTime();
    void commandsReachTheStudent_data();
    void commandsReachTheStudent();
    void answersReachTheTeacher_data();
    void answersReachTheTeacher();
    void scriptWaitsForTheAnswer();
    void endAndQuit();
    void startAndStop_data();
    void startAndStop();

private:
    void startServer();
    void startTeacher();
    void joinAsStudent();
    QVariantMap call(const QString &method, const QVariantMap &params);
    bool sdkCall(const std::function<void(void *ctx)> &start);
    QVariantMap studentLive();

    void teacherDoes(const QString &line);
    // Waits for a teacher output line after the last one found; returns its index or -1.
    int waitForTeacher(const QString &pattern, int timeoutMs = WaitMs);
    void readTeacher();
    // Waits for and removes the first inbound message that matches.
    bool takeInbound(const std::function<bool(const Inbound &)> &match, Inbound *out);

    QTemporaryDir m_dir;
    QProcess m_server;
    QProcess m_teacher;
    QString m_rpcUrl;
    QString m_relayUrl;
    // Every complete line the teacher has printed, in order; m_teacherPartial holds the bytes
    // after the last newline.
    QStringList m_teacherLines;
    QByteArray m_teacherPartial;
    // The index just past the last line waitForTeacher found, so that a line is matched at most
    // once and every wait only looks forward.
    int m_teacherCursor = 0;
    SdkBridge *m_bridge = nullptr;
    // Filled by messageReceived and drained by takeInbound; messages that no step takes stay here.
    QList<Inbound> m_inbox;
    QString m_liveId;
    int m_room = 0;
};

// ---- fixture -----------------------------------------------------------------------------

void TeacherSimSession::initTestCase()
{
    // The client's request log would bury the test's own lines.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    QVERIFY(m_dir.isValid());
    startServer();
    // A QVERIFY inside a helper returns only from that helper, so the failure is checked here to
    // stop the chain.
    if (QTest::currentTestFailed())
        return;
    startTeacher();
    if (QTest::currentTestFailed())
        return;
    joinAsStudent();
}

void TeacherSimSession::startServer()
{
    m_server.setProgram(binary("classroom-server"));
    // Port 0 lets the server pick free ports, which it reports on its listening line.
    m_server.setArguments({"--demo", "--db", m_dir.filePath("school.db"), "--http-port", "0", "--live-port", "0"});
    // Only standard error is passed through; standard output stays readable for the listening
    // line.
    m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_server.start();
    QVERIFY2(m_server.waitForStarted(), qPrintable(m_server.errorString()));
    const QRegularExpression listening(QStringLiteral("listening: (http://\\S+) live relay (ws://\\S+)"));
    QRegularExpressionMatch match;
    QVERIFY(QTest::qWaitFor(
        [&]() {
            // peek leaves the output unread and looks only at the first 4096 bytes, so the
            // listening line must appear within them.
            match = listening.match(QString::fromUtf8(m_server.peek(4096)));
            return match.hasMatch();
        },
        WaitMs));
    m_rpcUrl = match.captured(1);
    m_relayUrl = match.captured(2);
    // The client's request code and the SDK read these.
    qputenv("DALVENKO_SERVER_URL", m_rpcUrl.toUtf8());
    qputenv("ILIVE_SERVER_URL", m_relayUrl.toUtf8());
}

void TeacherSimSession::startTeacher()
{
    // Connected before start so that no early output is lost.
    connect(&m_teacher, &QProcess::readyReadStandardOutput, this, &TeacherSimSession::readTeacher);
    m_teacher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_teacher.start(binary("teacher-sim"), {"--server", m_rpcUrl});
    QVERIFY2(m_teacher.waitForStarted(), qPrintable(m_teacher.errorString()));
    // Both the live id and the room come from this line; the room is the one the student joins.
    const int ready = waitForTeacher(QStringLiteral("^ready live=(\\S+) room=(\\d+)$"));
    QVERIFY2(ready >= 0, qPrintable(m_teacherLines.join('\n')));
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("live=(\\S+) room=(\\d+)")).match(m_teacherLines[ready]);
    m_liveId = m.captured(1);
    m_room = m.captured(2).toInt();
    QCOMPARE(m_liveId, QStringLiteral("7001")); // the demo's live on air
}

void TeacherSimSession::joinAsStudent()
{
    // The password is salted with a freshly drawn salt, and the salt is sent along with it.
    const QString salt = DrawSalt();
    // The login reply is stored through UserInfo(), and its userId must be the student's.
    UserInfo() = call(QStringLiteral("user.login"),
                      {{"loginId", "student1"}, {"saltedPassword", SaltedPassword("demo123", salt)}, {"salt", salt}});
    QCOMPARE(UserInfo().value("userId").toString(), StudentId);
    const QString sig = call(QStringLiteral("live.usersig.create"), {}).value("userSig").toString();
    QVERIFY(!sig.isEmpty());

    ilive::iLive *sdk = ilive::GetILive();
    // SDK init comes after the relay URL is in the environment and before the bridge is installed.
    QCOMPARE(sdk->init(AppConfig::SdkAppId, AppConfig::SdkAccountType, true), 0);
    m_bridge = new SdkBridge(this);
    m_bridge->install();
    // Connected before login and joinRoom, so no message sent once the student is in the room is
    // missed.
    connect(m_bridge, &SdkBridge::messageReceived, this,
            [this](const QString &sender, const QList<ReceivedElem> &elems) {
                for (const ReceivedElem &elem : elems)
                    m_inbox.append({sender, elem});
            });
    // Login must succeed before joinRoom; sdkCall blocks on each until the SDK answers.
    QVERIFY(sdkCall([&](void *ctx) {
        sdk->login(StudentId.toUtf8().constData(), sig.toUtf8().constData(), &SdkBridge::OnSuccess, &SdkBridge::OnError,
                   ctx);
    }));
    ilive::RoomOption option;
    option.roomId = uint32_t(m_room);
    option.controlRole = "Guest";
    QVERIFY(sdkCall([&](void *ctx) { sdk->joinRoom(option, &SdkBridge::OnSuccess, &SdkBridge::OnError, ctx); }));
    // Tells the classroom server that the student entered; its reply is not checked.
    call(QStringLiteral("live.enter.room"), {{"avRoomId", m_room}, {"liveRole", 1}});
    // The teacher-sim reports this join as the member-join line that memberIsToldTheLessonTime
    // waits for.
    CmdMsgHelper::sendGroupUserCmdMessage(CUSTOMCMD_Member_Join);
}

void TeacherSimSession::cleanupTestCase()
{
    // The teacher goes first, then the server; a process that has already quit, as teacher-sim
    // does in endAndQuit, is skipped. Each process gets terminate, then kill if it has not exited
    // within 5 seconds.
    for (QProcess *p : {&m_teacher, &m_server}) {
        if (p->state() == QProcess::NotRunning)
            continue;
        p->terminate();
        if (!p->waitForFinished(5000))
            p->kill();
        p->waitForFinished(5000);
    }
}

QVariantMap TeacherSimSession::call(const QString &method, const QVariantMap &params)
{
    CallOutcome outcome;
    Request::Send(method, params, &callOk, &callError, &outcome, nullptr, false);
    // qWaitFor keeps the event loop running so the reply can arrive. On a timeout or an error this
    // only warns; result is then empty, and callers fail on the missing values.
    if (!QTest::qWaitFor([&]() { return outcome.done; }, WaitMs) || outcome.errorType != 0)
        qWarning("%s failed (error type %d)", qPrintable(method), outcome.errorType);
    return outcome.result;
}

bool TeacherSimSession::sdkCall(const std::function<void(void *ctx)> &start)
{
    int result = -1;
    // pending wraps the two handlers into the context handed to the SDK call. result stays -1
    // until one of them runs, then becomes 0 on success or 1 on failure.
    start(m_bridge->pending([&]() { result = 0; },
                            [&](int code, const QString &desc) {
                                qWarning("SDK call failed: %d %s", code, qPrintable(desc));
                                result = 1;
                            }));
    return QTest::qWaitFor([&]() { return result >= 0; }, WaitMs) && result == 0;
}

// The on-air live as the student's lobby sees it.
QVariantMap TeacherSimSession::studentLive()
{
    // A page size of 1000 fetches the whole list in one page. A live that is not found gives an
    // empty map, whose values read as empty or 0.
    const QVariantList lives =
        call(QStringLiteral("live.list.by.teaching.class.id"), {{"pageNum", 1}, {"pageSize", 1000}})
            .value("list")
            .toList();
    for (const QVariant &live : lives) {
        if (live.toMap().value("liveId").toString() == m_liveId)
            return live.toMap();
    }
    return {};
}

void TeacherSimSession::teacherDoes(const QString &line)
{
    // The teacher-sim is given one command per line on its standard input.
    m_teacher.write(line.toUtf8() + '\n');
}

void TeacherSimSession::readTeacher()
{
    // Output may arrive in pieces: complete lines move to m_teacherLines and the tail waits for
    // more. For chunks "ab\ncd" then "e\n", the lines become "ab" and "cde".
    m_teacherPartial += m_teacher.readAllStandardOutput();
    int end;
    while ((end = m_teacherPartial.indexOf('\n')) >= 0) {
        m_teacherLines.append(QString::fromUtf8(m_teacherPartial.left(end)));
        m_teacherPartial.remove(0, end + 1);
    }
}

int TeacherSimSession::waitForTeacher(const QString &pattern, int timeoutMs)
{
    const QRegularExpression re(pattern);
    int found = -1;
    const bool seen = QTest::qWaitFor(
        [&]() {
            // Looks only from the cursor on, so a line from an earlier step cannot satisfy a later
            // wait.
            for (int i = m_teacherCursor; i < m_teacherLines.size(); ++i) {
                if (re.match(m_teacherLines[i]).hasMatch()) {
                    found = i;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    if (seen)
        m_teacherCursor = found + 1;
    else
        qWarning().noquote() << "teacher said:\n" << m_teacherLines.join('\n');
    return found;
}

bool TeacherSimSession::takeInbound(const std::function<bool(const Inbound &)> &match, Inbound *out)
{
    return QTest::qWaitFor(
        [&]() {
            // Scans from the oldest entry and takes out the first match, so other messages stay
            // for later steps and no message is taken twice.
            for (int i = 0; i < m_inbox.size(); ++i) {
                if (match(m_inbox[i])) {
                    *out = m_inbox.takeAt(i);
                    return true;
                }
            }
            return false;
        },
        WaitMs);
}

namespace
{

std::function<bool(const Inbound &)> commandFromTeacher(int code)
{
    // Matches a custom element from the teacher whose JSON data has this userAction; text elements
    // never match.
    return [code](const Inbound &in) {
        return in.sender == TeacherId && in.elem.type == ilive::CUSTOM &&
               QJsonDocument::fromJson(in.elem.data).object().value("userAction").toInt() == code;
    };
}

QString paramOf(const Inbound &in)
{
    // Empty when the data is not JSON or has no actionParam.
    return QJsonDocument::fromJson(in.elem.data).object().value("actionParam").toString();
}

QString exactLine(const QString &line)
{
    // Escapes every character that has a meaning in a pattern and anchors both ends, so the whole
    // line must equal the text.
    return QLatin1Char('^') + QRegularExpression::escape(line) + QLatin1Char('$');
}

} // namespace

// ---- the lesson --------------------------------------------------------------------------

void TeacherSimSession::memberIsToldTheLessonTime()
{
    // The teacher-sim must first see the join sent at the end of joinAsStudent.
    QVERIFY(waitForTeacher(exactLine(QStringLiteral("member-join 10002 李明"))) >= 0);
    Inbound in;
    QVERIFY(takeInbound(commandFromTeacher(CUSTOMCMD_Live_Begin_Time), &in));
    QCOMPARE(in.elem.ext, QStringLiteral("LiveNotification"));
    // The data must equal what the client's own helper writes for this code and parameter.
    QCOMPARE(in.elem.data, CmdMsgHelper::cmdJson(CUSTOMCMD_Live_Begin_Time, paramOf(in)));

    // The demo live went on air minutes before the teacher came: the time counts from its start.
    const qint64 startMs = studentLive().value("startTime").toLongLong();
    QVERIFY(startMs > 0);
    // The seconds since the live's start, as the test sees them. A start 90000 ms ago gives 90,
    // and the teacher's figure may differ from it by at most 5.
    const qint64 expected = (QDateTime::currentMSecsSinceEpoch() - startMs) / 1000;
    bool isNumber = false;
    const qint64 seconds = paramOf(in).toLongLong(&isNumber);
    QVERIFY2(isNumber, qPrintable(paramOf(in)));
    QVERIFY2(qAbs(seconds - expected) <= 5, qPrintable(QStringLiteral("%1 vs %2").arg(seconds).arg(expected)));
    QVERIFY(seconds >= 60);
}

void TeacherSimSession::commandsReachTheStudent_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("code"); // 0: a chat text
    // param is what the student must receive; sent is a pattern for the line teacher-sim prints
    // once it has sent.
    QTest::addColumn<QString>("param");
    QTest::addColumn<QString>("sent");

    // The invite carries the teacher's details in the form CmdMsgHelper::userParam builds.
    const QString teacherParam =
        CmdMsgHelper::userParam({{"nickname", QStringLiteral("王老师")}, {"userId", TeacherId}});
    // Its sent pattern stops at the opening brace, since the rest of the line is the JSON
    // parameter.
    QTest::newRow("invite") << "invite 10002" << int(CUSTOMCMD_Mic_Invite) << teacherParam
                            << "^sent 2049 to=10002 param=\"\\{";
    QTest::newRow("off") << "off 10002" << int(CUSTOMCMD_Mic_Off) << ""
                         << "^sent 2050 to=10002 param=\"\"$";
    QTest::newRow("wait") << "wait" << int(CUSTOMCMD_Live_Wait) << ""
                          << "^sent 4 to=group param=\"\"$";
    QTest::newRow("over") << "over" << int(CUSTOMCMD_Live_Over) << ""
                          << "^sent 6 to=group param=\"\"$";
    // The double space must survive both in the teacher's line and in the received text.
    QTest::newRow("say") << "say 同学们  好" << 0 << "同学们  好"
                         << "^sent text to=group 同学们  好$";
}

void TeacherSimSession::commandsReachTheStudent()
{
    QFETCH(QString, line);
    QFETCH(int, code);
    QFETCH(QString, param);
    QFETCH(QString, sent);

    teacherDoes(line);
    QVERIFY(waitForTeacher(sent) >= 0);
    Inbound in;
    // Rows with code 0 are chat: the student must receive a text element from the teacher holding
    // the same text.
    if (code == 0) {
        QVERIFY(takeInbound([](const Inbound &m) { return m.sender == TeacherId && m.elem.type == ilive::TEXT; }, &in));
        QCOMPARE(in.elem.text, param);
        return;
    }
    QVERIFY(takeInbound(commandFromTeacher(code), &in));
    QCOMPARE(in.elem.ext, QStringLiteral("LiveNotification"));
    QCOMPARE(in.elem.data, CmdMsgHelper::cmdJson(code, param)); // byte for byte what the client writes
}

void TeacherSimSession::answersReachTheTeacher_data()
{
    QTest::addColumn<int>("code"); // 0: a chat text
    QTest::addColumn<QString>("param");
    // printed is compared literally through exactLine.
    QTest::addColumn<QString>("printed");

    QTest::newRow("accept") << int(CUSTOMCMD_Mic_Accept) << ""
                            << "cmd 2051 from=10002 param=\"\"";
    QTest::newRow("declined") << int(CUSTOMCMD_Mic_Refuse) << "0"
                              << "cmd 2052 from=10002 param=\"0\"";
    QTest::newRow("no camera") << int(CUSTOMCMD_Mic_Refuse) << "1"
                               << "cmd 2052 from=10002 param=\"1\"";
    QTest::newRow("left the microphone") << int(CUSTOMCMD_Mic_Off) << ""
                                         << "cmd 2050 from=10002 param=\"\"";
    // The sim prints the newline as a backslash followed by n, so each message stays on one output
    // line; the \\n here is that pair, matched literally.
    QTest::newRow("chat on two lines") << 0 << "老师好\n我到了"
                                       << "text from=10002 老师好\\n我到了";
}

void TeacherSimSession::answersReachTheTeacher()
{
    QFETCH(int, code);
    QFETCH(QString, param);
    QFETCH(QString, printed);

    // Chat goes to the group, and commands go straight to the teacher.
    if (code == 0)
        CmdMsgHelper::sendGroupTextMessage(param);
    else
        CmdMsgHelper::sendC2CCmdMessage(TeacherId, E_CustomCmd(code), param);
    QVERIFY(waitForTeacher(exactLine(printed)) >= 0);
}

// `expect` holds the script back until the student's answer is in: an answer of another kind
// does not release it.
void TeacherSimSession::scriptWaitsForTheAnswer()
{
    teacherDoes(QStringLiteral("invite 10002"));
    // The dots match the quote marks around 0, so the quoted pattern needs no inner quotes.
    teacherDoes(QStringLiteral("expect \"^cmd 2052 from=10002 param=.0.$\" 20000"));
    // Written right away, but the text must only be sent once expect is satisfied.
    teacherDoes(QStringLiteral("say 好的"));
    Inbound in;
    QVERIFY(takeInbound(commandFromTeacher(CUSTOMCMD_Mic_Invite), &in));

    // An acceptance arrives first and is printed, but it must not release the script.
    CmdMsgHelper::sendC2CCmdMessage(TeacherId, CUSTOMCMD_Mic_Accept, QString());
    QVERIFY(waitForTeacher(QStringLiteral("^cmd 2051 from=10002")) >= 0);
    CmdMsgHelper::sendC2CCmdMessage(TeacherId, CUSTOMCMD_Mic_Refuse, QStringLiteral("0"));
    const int refusal = waitForTeacher(QStringLiteral("^cmd 2052 from=10002"));
    QVERIFY(refusal >= 0);
    const int said = waitForTeacher(exactLine(QStringLiteral("sent text to=group 好的")));
    // The search for the text starts after the refusal line, so this fails when the text never
    // comes.
    QVERIFY(said > refusal);
    // Matches on the text alone, whatever the sender.
    QVERIFY(takeInbound([](const Inbound &m) { return m.elem.text == QStringLiteral("好的"); }, &in));
}

void TeacherSimSession::endAndQuit()
{
    // After end, the sim prints that the live ended, the student gets the over command, and the
    // server's live state must read "e".
    teacherDoes(QStringLiteral("end"));
    QVERIFY(waitForTeacher(exactLine(QStringLiteral("live-ended 7001"))) >= 0);
    Inbound in;
    QVERIFY(takeInbound(commandFromTeacher(CUSTOMCMD_Live_Over), &in));
    QCOMPARE(studentLive().value("state").toString(), QStringLiteral("e"));

    // After quit, the student gets the quit command naming the teacher, and the sim says bye and
    // exits normally with code 0, so cleanupTestCase skips it.
    teacherDoes(QStringLiteral("quit"));
    QVERIFY(takeInbound(commandFromTeacher(CUSTOMCMD_Member_Quit), &in));
    QVERIFY(paramOf(in).contains(QStringLiteral("王老师")));
    QVERIFY(waitForTeacher(QStringLiteral("^bye$")) >= 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_teacher.state(), QProcess::NotRunning, WaitMs);
    QCOMPARE(m_teacher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_teacher.exitCode(), 0);
}

// Runs after the lesson, so a second sign-in of teacher1 takes nobody offline.
void TeacherSimSession::startAndStop_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("script"); // non-empty: given with --script
    QTest::addColumn<int>("exitCode");
    // line must appear in the output and absent must not; an empty string skips that check, and
    // both are matched line by line.
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("absent");

    QTest::newRow("script, no video, next live")
        << QStringList{"--no-video"} << QByteArray("expect ^ready\nquit\n") << 0 << "^ready live=700[23] room=\\d+$"
        << "^device (1|9) "; // neither camera nor screen; sound still opens
    // Without a sound server or cameras on the test machine, real devices asked for are missing:
    // said so, and the lesson goes on with the rest.
    QTest::newRow("camera not there") << QStringList{"--camera", "/dev/video99"} << QByteArray("expect ^ready\nquit\n")
                                      << 0 << "^error no camera /dev/video99$"
                                      << "^device 1 ";
    QTest::newRow("no real microphone") << QStringList{"--no-video", "--mic", "default"}
                                        << QByteArray("expect ^ready\nquit\n") << 0 << "^error no microphone default$"
                                        << "^device 5 ";
    // Rows that expect code 3 and no signed-in line must stop before signing in.
    QTest::newRow("screen other than the display") << QStringList{"--screen", "hdmi"} << QByteArray() << 3 << ""
                                                   << "^signed-in";
    // Rows that expect code 1 fail at a step after starting and print an error line naming it.
    QTest::newRow("wrong password") << QStringList{"--password", "nope"} << QByteArray() << 1 << "^error user.login: "
                                    << "^ready";
    QTest::newRow("unknown live") << QStringList{"--live", "9999"} << QByteArray() << 1 << "^error no live 9999 "
                                  << "^ready";
    QTest::newRow("no server") << QStringList{"--server", "http://127.0.0.1:1/app-server/jsonrpc/"} << QByteArray() << 1
                               << "^error user.login: "
                               << "";
    QTest::newRow("unreadable script") << QStringList{"--script", m_dir.filePath("missing.txt")} << QByteArray() << 3
                                       << ""
                                       << "^signed-in";
    QTest::newRow("stray argument") << QStringList{"now"} << QByteArray() << 3 << ""
                                    << "^signed-in";
    QTest::newRow("unknown option") << QStringList{"--fast"} << QByteArray() << 3 << ""
                                    << "^signed-in";
}

void TeacherSimSession::startAndStop()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, script);
    QFETCH(int, exitCode);
    QFETCH(QString, line);
    QFETCH(QString, absent);

    if (!script.isEmpty()) {
        // The script goes to a file in the temporary directory and is passed with --script after
        // the row's own arguments.
        QFile file(m_dir.filePath(QStringLiteral("script.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(script) == script.size());
        args << "--script" << file.fileName();
    }
    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Every run is pointed at the test's own server first.
    sim.start(binary("teacher-sim"), QStringList{"--server", m_rpcUrl} + args);
    // Closing standard input gives the sim end of input, so no run waits for commands from the
    // test.
    sim.closeWriteChannel();
    // The sim runs to completion before its output is read, and all of that output is printed when
    // a check fails.
    QVERIFY(sim.waitForFinished(WaitMs));
    const QString out = QString::fromUtf8(sim.readAllStandardOutput());
    QVERIFY2(sim.exitCode() == exitCode, qPrintable(out));
    const auto has = [&out](const QString &pattern) {
        // MultilineOption makes ^ and $ match at each line break, so each pattern tests single
        // output lines.
        return QRegularExpression(pattern, QRegularExpression::MultilineOption).match(out).hasMatch();
    };
    if (!line.isEmpty())
        QVERIFY2(has(line), qPrintable(out));
    if (!absent.isEmpty())
        QVERIFY2(!has(absent), qPrintable(out));
}

QTEST_MAIN(TeacherSimSession)
#include "tst_teachersim_session.moc"
