// Real sound and video through a media server in a private network namespace: the SDK in this
// process is the student, a livesdk-peer process is the teacher. A small relay in the test tells
// both where the media server is, as the real relay does at join. A private sound server stands
// for the student's loudspeakers and microphone.
#include "MediaLab.h"
#include "PrivatePulse.h"
#include "SdkRecorder.h"
#include "XvfbServer.h"
#include "ilive_sound.h"

#include "LiveProtocol.h"

#include <QHostAddress>
#include <QProcess>
#include <QSignalSpy>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtTest>

#include <algorithm>
#include <cmath>

namespace
{

constexpr double kRoom = 4711;
constexpr double kToneDbfs = -20.0;
const char kTeacher[] = "9001";
const char kStudent[] = "9002";

// Answers every request with success; a join's answer carries the media server.
class MediaRelay : public QObject
{
public:
    explicit MediaRelay(const QUrl &media) : m_media(media), m_server(QString(), QWebSocketServer::NonSecureMode)
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QWebSocketServer::newConnection, this, [this] {
            QWebSocket *socket = m_server.nextPendingConnection();
            socket->setParent(this); // goes with the relay
            connect(socket, &QWebSocket::textMessageReceived, this,
                    [this, socket](const QString &text) { answer(socket, text.toUtf8()); });
        });
    }
    QString url() const { return QStringLiteral("ws://127.0.0.1:%1/").arg(m_server.serverPort()); }
    // The user's link drops, as on a Wi-Fi blip.
    void drop(const QString &userId)
    {
        for (auto it = m_users.cbegin(); it != m_users.cend(); ++it)
            if (it.value() == userId)
                it.key()->abort();
    }

private:
    void answer(QWebSocket *socket, const QByteArray &text)
    {
        QJsonObject request;
        liveproto::fromText(text, &request);
        const QString op = request.value(QLatin1String("op")).toString();
        if (op == QLatin1String("login"))
            m_users.insert(socket, request.value(QLatin1String("userId")).toString());
        QJsonObject reply{{"op", op == QLatin1String("ping") ? "pong" : "reply"},
                          {"id", request.value(QLatin1String("id"))},
                          {"code", 0}};
        if (op == QLatin1String("join"))
            reply.insert(QStringLiteral("media"), QJsonObject{{"url", m_media.toString()},
                                                              {"room", kRoom},
                                                              {"token", QStringLiteral("t-") + m_users.value(socket)}});
        socket->sendTextMessage(QString::fromUtf8(liveproto::toText(reply)));
    }

    QUrl m_media;
    QWebSocketServer m_server;
    QHash<QWebSocket *, QString> m_users;
};

// The teacher, in its own process.
class Teacher
{
public:
    explicit Teacher(const QString &relayUrl)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ILIVE_SERVER_URL"), relayUrl);
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(LIVE_PEER_PATH), QStringList());
        waitFor("ready");
    }
    ~Teacher()
    {
        send("exit");
        if (!m_process.waitForFinished(3000))
            m_process.kill();
    }
    void send(const QByteArray &line) { m_process.write(line + '\n'); }
    // The first line that starts with prefix, within the time.
    QByteArray waitFor(const QByteArray &prefix, int ms = 10000)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            while (m_process.canReadLine()) {
                const QByteArray line = m_process.readLine().trimmed();
                if (line.startsWith(prefix))
                    return line;
            }
            QTest::qWait(20); // the relay answers from this thread
        }
        return QByteArray();
    }
    // What the teacher hears from the user: {Hz, dBFS}.
    QPair<int, int> heard(const char *userId)
    {
        send(QByteArray("heard ") + userId);
        const QList<QByteArray> words = waitFor("heard").split(' ');
        return {words.value(2).toInt(), words.value(3).toInt()};
    }

private:
    QProcess m_process;
};

ilive::HeardSound studentHears()
{
    return ilive::heardSound(kTeacher);
}

struct Tone {
    double levelDbfs = -120;
    double hz = 0;
};

// Level of a recording's second half (a stream starts with some silence) and its strongest
// frequency between 100 and 1000 Hz, in 2 Hz steps.
Tone measureTone(const QVector<float> &samples)
{
    const int from = samples.size() / 2;
    const int count = samples.size() - from;
    double sum = 0;
    for (int i = from; i < samples.size(); ++i)
        sum += double(samples[i]) * samples[i];
    Tone tone;
    if (count <= 0 || sum <= 0)
        return tone;
    tone.levelDbfs = 10 * std::log10(sum / count);
    double strongest = 0;
    for (int hz = 100; hz <= 1000; hz += 2) {
        // Goertzel: the power of one frequency.
        const double k = 2 * std::cos(2 * M_PI * hz / 48000.0);
        double s1 = 0, s2 = 0;
        for (int i = from; i < samples.size(); ++i) {
            const double s0 = samples[i] + k * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
        if (power > strongest) {
            strongest = power;
            tone.hz = hz;
        }
    }
    return tone;
}

bool listed(int (ilive::iLive::*getList)(ilive::DeviceList &), const char *id)
{
    ilive::DeviceList list;
    (ilive::GetILive()->*getList)(list);
    for (std::size_t i = 0; i < list.size(); ++i)
        if (QByteArray(list[i].id.c_str()) == id)
            return true;
    return false;
}

double median(QVector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? -120 : values[values.size() / 2];
}

} // namespace

class TestLivesdkMedia : public QObject
{
    Q_OBJECT
public:
    TestLivesdkMedia(MediaLab *lab, PrivatePulse *pulse) : m_lab(lab), m_pulse(pulse) {}

private slots:
    void initTestCase();
    void cleanupTestCase();
    void studentHearsTheTeachersTone();
    void speakerVolumeScalesWhatIsHeard();
    void teacherHearsTheStudentOnlyWhileSpeaking();
    void anEndedPublicationLeavesNothingBehind();
    void teachersPicturesArriveAtTheirSizes_data();
    void teachersPicturesArriveAtTheirSizes();
    void picturesComeBackAfterALostLink();
    void realSpeakerPlaysAtTheChosenVolume_data();
    void realSpeakerPlaysAtTheChosenVolume();
    void echoOfWhatTheSpeakerPlaysIsCancelled();
    void realMicrophoneStopsAtOnceWhenTakenOff();
    void screenShareSendsTheDisplay();
    void mediaComesBackAfterTheMediaServerRestarts();

private:
    // What the teacher hears from the student, settled: the median of a few readings.
    double teacherHearsStudentDbfs();
    void addRoomSpeaker();

    MediaLab *m_lab;
    PrivatePulse *m_pulse;
    QList<int> m_modules;
    MediaRelay *m_relay = nullptr;
    Teacher *m_teacher = nullptr;
};

void TestLivesdkMedia::initTestCase()
{
    QString error;
    QVERIFY2(m_lab->startServer(&error), qPrintable(error));
    QVERIFY2(m_lab->createRoom(kRoom, {QStringLiteral("t-9001"), QStringLiteral("t-9002")}, &error), qPrintable(error));
    m_relay = new MediaRelay(m_lab->url());
    qputenv("ILIVE_SERVER_URL", m_relay->url().toUtf8());
    qputenv("ILIVE_MICS", "2");

    m_teacher = new Teacher(m_relay->url());
    m_teacher->send(QByteArray("login ") + kTeacher + " sig");
    QCOMPARE(m_teacher->waitFor("login"), QByteArray("login 0"));
    m_teacher->send("join 4711 LiveMaster");
    QCOMPARE(m_teacher->waitFor("join"), QByteArray("join 0"));
    m_teacher->send("mic on virtual-mic-1");
    m_teacher->send("camera on");
    m_teacher->send("screen on");
    m_teacher->send("speaker on");

    SdkRecorder::install();
    ilive::iLive *live = ilive::GetILive();
    live->init(1, 1, true);
    live->login(kStudent, "sig", SdkRecorder::onSuccess, SdkRecorder::onError, tag("login"));
    QTRY_VERIFY(SdkRecorder::has("login", 0));
    live->joinRoom(SdkRecorder::roomOption(uint32_t(kRoom), "LiveGuest"), SdkRecorder::onSuccess, SdkRecorder::onError,
                   tag("join"));
    QTRY_VERIFY(SdkRecorder::has("join", 0));
    live->openPlayer("virtual-speaker-1");
    live->setPlayerVolume(99);
}

void TestLivesdkMedia::cleanupTestCase()
{
    for (int module : qAsConst(m_modules))
        m_pulse->unloadModule(module);
    ilive::GetILive()->quitRoom(nullptr, nullptr, nullptr);
    delete m_teacher;
    delete m_relay;
}

void TestLivesdkMedia::studentHearsTheTeachersTone()
{
    QTRY_VERIFY_WITH_TIMEOUT(qAbs(studentHears().frequencyHz - 440.0) <= 5.0, 8000);
    QTRY_VERIFY(qAbs(studentHears().levelDbfs - kToneDbfs) <= 6.0);
}

void TestLivesdkMedia::speakerVolumeScalesWhatIsHeard()
{
    ilive::iLive *live = ilive::GetILive();
    live->setPlayerVolume(0);
    QTRY_COMPARE_WITH_TIMEOUT(studentHears().levelDbfs, -120.0, 3000);
    live->setPlayerVolume(99);
    QTRY_VERIFY_WITH_TIMEOUT(qAbs(studentHears().levelDbfs - kToneDbfs) <= 6.0, 3000);
    // A closed speaker plays nothing either.
    live->closePlayer();
    QTRY_COMPARE_WITH_TIMEOUT(studentHears().levelDbfs, -120.0, 3000);
    live->openPlayer("virtual-speaker-1");
    QTRY_VERIFY_WITH_TIMEOUT(qAbs(studentHears().levelDbfs - kToneDbfs) <= 6.0, 3000);
}

void TestLivesdkMedia::teacherHearsTheStudentOnlyWhileSpeaking()
{
    ilive::iLive *live = ilive::GetILive();
    QCOMPARE(m_teacher->heard(kStudent).second, -120); // nothing is captured before the mic opens
    live->setMicVolume(99);
    live->openMic("virtual-mic-2");
    QTRY_VERIFY_WITH_TIMEOUT(qAbs(m_teacher->heard(kStudent).first - 880) <= 5, 8000);
    QVERIFY(qAbs(m_teacher->heard(kStudent).second - kToneDbfs) <= 6);

    // Taken off the microphone: silence within half a second, with the device still open.
    live->changeRole("Guest", SdkRecorder::onSuccess, SdkRecorder::onError, tag("role"));
    QTRY_COMPARE_WITH_TIMEOUT(m_teacher->heard(kStudent).second, -120, 500);
    QVERIFY(live->isMicOpen());
    QTRY_VERIFY(SdkRecorder::has("role", 0));

    // Invited again: the open microphone is heard again.
    live->changeRole("LiveGuest", SdkRecorder::onSuccess, SdkRecorder::onError, tag("role2"));
    QTRY_VERIFY_WITH_TIMEOUT(qAbs(m_teacher->heard(kStudent).first - 880) <= 5, 8000);
    live->closeMic();
    QTRY_COMPARE_WITH_TIMEOUT(m_teacher->heard(kStudent).second, -120, 1000);
}

int entriesOf(const char *dir)
{
    return QDir(QStringLiteral("/proc/self/") + QLatin1String(dir))
        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)
        .size();
}

// Each time the student speaks a pipeline is built and torn down again; none of its sockets and
// threads may outlive it, or a long lesson runs out of them.
void TestLivesdkMedia::anEndedPublicationLeavesNothingBehind()
{
    ilive::iLive *live = ilive::GetILive();
    const int files = entriesOf("fd");
    const int threads = entriesOf("task");
    for (int round = 0; round < 2; ++round) {
        live->openMic("virtual-mic-2");
        QTRY_VERIFY_WITH_TIMEOUT(qAbs(m_teacher->heard(kStudent).first - 880) <= 5, 8000);
        live->closeMic();
        QTRY_COMPARE_WITH_TIMEOUT(m_teacher->heard(kStudent).second, -120, 1000);
    }
    QTRY_VERIFY_WITH_TIMEOUT(entriesOf("fd") <= files && entriesOf("task") <= threads, 5000);
}

void TestLivesdkMedia::teachersPicturesArriveAtTheirSizes_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("bytesPerPixelTimesTwo");
    QTest::newRow("RGB32") << int(ilive::COLOR_FORMAT_RGB32) << 8;
    QTest::newRow("I420") << int(ilive::COLOR_FORMAT_I420) << 3;
}

// Decoded pictures reach the remote video callback at the size sent, in the layout asked for.
void TestLivesdkMedia::teachersPicturesArriveAtTheirSizes()
{
    QFETCH(int, format);
    QFETCH(int, bytesPerPixelTimesTwo);
    ilive::GetILive()->setVideoColorFormat(ilive::E_ColorFormat(format));
    auto expected = [&](int src, int w, int h) {
        return QByteArray(kTeacher) + ' ' + QByteArray::number(src) + ' ' + QByteArray::number(w) + 'x' +
               QByteArray::number(h) + ' ' + QByteArray::number(format) + ' ' +
               QByteArray::number(w * h * bytesPerPixelTimesTwo / 2);
    };
    QTRY_VERIFY_WITH_TIMEOUT(SdkRecorder::has("frame", ilive::VIDEO_SRC_CAMERA, expected(1, 640, 480)), 8000);
    QTRY_VERIFY_WITH_TIMEOUT(SdkRecorder::has("frame", ilive::VIDEO_SRC_SCREEN, expected(2, 960, 540)), 8000);
}

// The media session ends with the relay link and starts again with the rejoin.
void TestLivesdkMedia::picturesComeBackAfterALostLink()
{
    ilive::GetILive()->setVideoColorFormat(ilive::COLOR_FORMAT_RGB32);
    m_relay->drop(QString::fromLatin1(kStudent));
    QTRY_VERIFY_WITH_TIMEOUT(SdkRecorder::has("member", ilive::EVENT_RECONNECTING, kStudent), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(SdkRecorder::has("member", ilive::EVENT_RECONNECTED, kStudent), 10000);
    SdkRecorder::clear();
    QTRY_VERIFY_WITH_TIMEOUT(SdkRecorder::framesDelivered("frame") > 0, 8000);
    QTRY_VERIFY_WITH_TIMEOUT(qAbs(studentHears().frequencyHz - 440.0) <= 5.0, 8000);
}

void TestLivesdkMedia::realSpeakerPlaysAtTheChosenVolume_data()
{
    QTest::addColumn<int>("volume");
    QTest::newRow("full") << 99;
    QTest::newRow("half") << 50;
    QTest::newRow("silent") << 0;
}

// The speaker is a sound server's sink: what it plays is on the sink's monitor, at the level the
// SDK measures for what it receives after the volume.
void TestLivesdkMedia::realSpeakerPlaysAtTheChosenVolume()
{
    QFETCH(int, volume);
    ilive::iLive *live = ilive::GetILive();
    addRoomSpeaker();
    live->closePlayer(); // so that the open state below is the new speaker's
    QTRY_VERIFY(!live->isPlayerOpen());
    live->openPlayer("room");
    QTRY_VERIFY(live->isPlayerOpen());
    live->setPlayerVolume(uint32_t(volume));
    auto playsAsExpected = [&] {
        const Tone played = measureTone(m_pulse->record(QStringLiteral("room.monitor"), 600));
        const ilive::HeardSound received = studentHears();
        if (volume == 0)
            return played.levelDbfs < -80 && received.levelDbfs < -80;
        return qAbs(played.hz - 440.0) <= 5.0 && received.levelDbfs > -60 &&
               qAbs(played.levelDbfs - received.levelDbfs) <= 1.5;
    };
    QTRY_VERIFY_WITH_TIMEOUT(playsAsExpected(), 15000);
}

// The student's loudspeakers: a sink named "room".
void TestLivesdkMedia::addRoomSpeaker()
{
    if (listed(&ilive::iLive::getPlayerList, "room"))
        return;
    m_modules << m_pulse->loadModule(QStringLiteral("module-null-sink"), {QStringLiteral("sink_name=room")});
    QTRY_VERIFY_WITH_TIMEOUT(listed(&ilive::iLive::getPlayerList, "room"), 5000);
}

double TestLivesdkMedia::teacherHearsStudentDbfs()
{
    QVector<double> levels;
    for (int i = 0; i < 7; ++i) {
        levels << m_teacher->heard(kStudent).second;
        QTest::qWait(150);
    }
    return median(levels);
}

// The student's loudspeakers play into the room and its microphone hears the room. A tone the
// speaker plays reaches the teacher far weaker than a tone from elsewhere at the same level in
// the room, which the canceller has no reference for and which meets the same noise suppression
// and gain control.
void TestLivesdkMedia::echoOfWhatTheSpeakerPlaysIsCancelled()
{
    ilive::iLive *live = ilive::GetILive();
    const QString roomMonitor = QStringLiteral("room.monitor");
    auto roomLevel = [&] { return measureTone(m_pulse->record(roomMonitor, 600)).levelDbfs; };
    addRoomSpeaker();
    live->closePlayer(); // so that the open state below is the new speaker's
    QTRY_VERIFY(!live->isPlayerOpen());
    m_modules << m_pulse->loadModule(QStringLiteral("module-remap-source"),
                                     {QStringLiteral("master=room.monitor"), QStringLiteral("source_name=roommic")});
    QTRY_VERIFY_WITH_TIMEOUT(listed(&ilive::iLive::getMicList, "roommic"), 5000);
    live->openPlayer("room");
    QTRY_VERIFY(live->isPlayerOpen());
    live->setPlayerVolume(99);
    QTRY_VERIFY_WITH_TIMEOUT(qAbs(measureTone(m_pulse->record(roomMonitor, 600)).hz - 440.0) <= 5.0, 5000);
    const double echoRoom = roomLevel();

    // A tone from elsewhere in the room at the level of the echo, with nothing played by us.
    live->setPlayerVolume(0);
    const int sine = m_pulse->loadModule(QStringLiteral("module-sine"),
                                         {QStringLiteral("sink=room"), QStringLiteral("frequency=660")});
    QVERIFY(sine >= 0);
    QTest::qWait(500);
    QString inputs;
    QVERIFY(m_pulse->pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")}, &inputs));
    QString sineInput;
    for (const QString &line : inputs.split(QLatin1Char('\n')))
        if (line.section(QLatin1Char('\t'), 3, 3) == QLatin1String("module-sine.c"))
            sineInput = line.section(QLatin1Char('\t'), 0, 0);
    const double factor = std::pow(10.0, (echoRoom - roomLevel()) / 20.0);
    QVERIFY(m_pulse->pactl({QStringLiteral("set-sink-input-volume"), sineInput, QString::number(factor, 'f', 4)}));

    live->changeRole("LiveGuest", SdkRecorder::onSuccess, SdkRecorder::onError, tag("echo role"));
    QTRY_VERIFY(SdkRecorder::has("echo role", 0));
    live->setMicVolume(99);
    live->openMic("roommic");
    QTRY_VERIFY_WITH_TIMEOUT(qAbs(m_teacher->heard(kStudent).first - 660) <= 5, 10000);
    QTest::qWait(2000); // gain control settles
    const double outsideRoom = roomLevel();
    const double outsideHeard = teacherHearsStudentDbfs();
    QVERIFY(m_pulse->unloadModule(sine));

    // The teacher's own tone, played by our speaker.
    live->setPlayerVolume(99);
    QTest::qWait(3000); // the canceller converges
    const double echoHeard = teacherHearsStudentDbfs();
    qInfo("room -> teacher: outside tone %.1f -> %.1f dBFS, echo %.1f -> %.1f dBFS", outsideRoom, outsideHeard,
          echoRoom, echoHeard);
    QVERIFY2(qAbs(outsideRoom - echoRoom) <= 3, "both tones are equally loud in the room");
    // Measured here: 16 to 21 dB weaker than the outside tone.
    QVERIFY2(echoHeard <= outsideHeard - 12, "the echo is cancelled");
}

// The real microphone of the test before, still open and sent: taken off, the teacher hears
// silence within half a second, as with a virtual one.
void TestLivesdkMedia::realMicrophoneStopsAtOnceWhenTakenOff()
{
    ilive::iLive *live = ilive::GetILive();
    QVERIFY(live->isMicOpen());
    QTRY_VERIFY_WITH_TIMEOUT(m_teacher->heard(kStudent).second > -60, 5000);
    live->changeRole("Guest", SdkRecorder::onSuccess, SdkRecorder::onError, tag("real mic off"));
    QTRY_COMPARE_WITH_TIMEOUT(m_teacher->heard(kStudent).second, -120, 500);
    QVERIFY(live->isMicOpen());
    live->closeMic();
    live->closePlayer();
    QTRY_VERIFY(!live->isMicOpen() && !live->isPlayerOpen());
    live->openPlayer("virtual-speaker-1"); // as the tests after expect
    QTRY_VERIFY(live->isPlayerOpen());
    live->setPlayerVolume(99);
}

// With ILIVE_SCREEN=x the share is the X display, at its size, and ends with the share.
void TestLivesdkMedia::screenShareSendsTheDisplay()
{
    XvfbServer display;
    QVERIFY(display.start(QStringLiteral("320x240x24")));
    qputenv("DISPLAY", display.display().toUtf8());
    qputenv("ILIVE_SCREEN", "x");
    ilive::iLive *live = ilive::GetILive();
    live->setVideoColorFormat(ilive::COLOR_FORMAT_RGB32);
    live->changeRole("LiveGuest", SdkRecorder::onSuccess, SdkRecorder::onError, tag("screen role"));
    QTRY_VERIFY(SdkRecorder::has("screen role", 0));
    live->openScreenShare();
    const QByteArray picture = QByteArray(kStudent) + " 2 320x240 " +
                               QByteArray::number(int(ilive::COLOR_FORMAT_RGB32)) + ' ' +
                               QByteArray::number(320 * 240 * 4);
    QTRY_VERIFY_WITH_TIMEOUT(SdkRecorder::has("local", ilive::VIDEO_SRC_SCREEN, picture), 8000);

    live->closeScreenShare();
    QTRY_VERIFY(!live->isScreenShareOpen());
    QTest::qWait(300);
    const int afterClose = SdkRecorder::framesDelivered("local");
    QTest::qWait(500);
    QCOMPARE(SdkRecorder::framesDelivered("local"), afterClose);
    qunsetenv("ILIVE_SCREEN");
}

// The media server dies mid-lesson while the relay link stays, and comes back with the room (as
// the classroom server restores it): pictures and sound come back both ways, and the client
// hears of no failed device, since nothing it did failed.
void TestLivesdkMedia::mediaComesBackAfterTheMediaServerRestarts()
{
    ilive::iLive *live = ilive::GetILive();
    live->changeRole("LiveGuest", SdkRecorder::onSuccess, SdkRecorder::onError, tag("role3"));
    QTRY_VERIFY(SdkRecorder::has("role3", 0));
    live->openMic("virtual-mic-2");
    QTRY_VERIFY_WITH_TIMEOUT(qAbs(m_teacher->heard(kStudent).first - 880) <= 5, 8000);
    QTRY_VERIFY_WITH_TIMEOUT(qAbs(studentHears().frequencyHz - 440.0) <= 5.0, 8000);

    SdkRecorder::clear();
    m_lab->killServer();
    QTRY_COMPARE_WITH_TIMEOUT(studentHears().levelDbfs, -120.0, 3000);
    QTest::qWait(2000); // tries meanwhile find nobody there
    QString error;
    QVERIFY2(m_lab->startServer(&error), qPrintable(error));
    QTest::qWait(4000); // tries meanwhile find the server without the room
    QVERIFY2(m_lab->createRoom(kRoom, {QStringLiteral("t-9001"), QStringLiteral("t-9002")}, &error), qPrintable(error));

    QTRY_VERIFY_WITH_TIMEOUT(SdkRecorder::framesDelivered("frame") > 0, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(qAbs(studentHears().frequencyHz - 440.0) <= 5.0, 8000);
    QTRY_VERIFY_WITH_TIMEOUT(qAbs(m_teacher->heard(kStudent).first - 880) <= 5, 15000);
    QVERIFY(live->isMicOpen());
    QVERIFY(!SdkRecorder::count("device"));
    QVERIFY(!SdkRecorder::has("member", ilive::EVENT_RECONNECTING, kStudent));
    live->closeMic();
}

int main(int argc, char **argv)
{
    // Before any thread starts: every thread and process of the test then lives in the lab.
    MediaLab lab;
    QString error;
    if (!lab.enter(&error)) {
        qWarning("cannot set up the media lab: %s", qPrintable(error));
        return 1;
    }
    PrivatePulse pulse; // reached through its socket, which works across the namespace
    if (!pulse.start(&error)) {
        qWarning("%s", qPrintable(error));
        return 1;
    }
    QCoreApplication app(argc, argv);
    TestLivesdkMedia test(&lab, &pulse);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_livesdk_media.moc"
