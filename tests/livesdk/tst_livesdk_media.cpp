// Real sound and video through a media server in a private network namespace: the SDK in this
// process is the student, a livesdk-peer process is the teacher. A small relay in the test tells
// both where the media server is, as the real relay does at join.
#include "MediaLab.h"
#include "SdkRecorder.h"
#include "ilive_sound.h"

#include "LiveProtocol.h"

#include <QHostAddress>
#include <QProcess>
#include <QSignalSpy>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtTest>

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

} // namespace

class TestLivesdkMedia : public QObject
{
    Q_OBJECT
public:
    explicit TestLivesdkMedia(MediaLab *lab) : m_lab(lab) {}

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
    void mediaComesBackAfterTheMediaServerRestarts();

private:
    MediaLab *m_lab;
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
    QCoreApplication app(argc, argv);
    TestLivesdkMedia test(&lab);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_livesdk_media.moc"
