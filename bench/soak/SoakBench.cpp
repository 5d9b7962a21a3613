// A long lesson compressed in time, to see whether the student client holds its memory, threads
// and open files flat: the real classroom server with its media server, the teacher simulator
// streaming camera and screen, and the client's own windows in this process, entered as a student
// would. Meanwhile 5 chat lines a second (4 from the teacher, 1 typed by the student), another
// student entering or leaving the room every second, and every minute an invitation to the
// microphone that the student accepts and is taken off again 20 s later.
// After the warm-up it prints the growth of this process's private memory, threads and open
// files, with the goals beside. Figures are taken each minute at the same point of the
// invitation's cycle (not speaking), so the publishing pipelines do not count as growth.
// Usage: bench-soak [--minutes N] (default 20) [--warmup-seconds N] (default a quarter of the run,
// at most 120). Runs as root: the lesson's media needs a private network namespace; without one it
// runs without video and says so.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QInputMethodEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <memory>

#include "../common/ProcStats.h"
#include "BoxAnswerer.h"
#include "HashBase64.h"
#include "LiveDlg.h"
#include "LiveFixtures.h"
#include "LiveListDlg.h"
#include "LiveListItem.h"
#include "LoginDlg.h"
#include "MediaNamespace.h"
#include "MsgListModel.h"
#include "MsgListView.h"
#include "RpcEnvelope.h"
#include "UserInfo.h"

namespace
{

const QString kLive = QStringLiteral("7001");
const QString kStudent = QStringLiteral("10002");
const QString kOtherStudent = QStringLiteral("student2");
constexpr int kSlowMs = 30000;
constexpr int kInviteAtS = 5; // within each minute
constexpr int kOffAtS = 25;
constexpr int kSampleAtS = 50;
constexpr double kMemoryGoalMb = 5.0;

struct Options {
    int minutes = 20;
    int warmupSeconds = -1;
};

Options ParseOptions(int argc, char *argv[])
{
    Options options;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--minutes") == 0)
            options.minutes = qMax(2, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--warmup-seconds") == 0)
            options.warmupSeconds = qMax(0, std::atoi(argv[i + 1]));
    }
    if (options.warmupSeconds < 0)
        options.warmupSeconds = qMin(120, options.minutes * 60 / 4);
    return options;
}

int Fail(const QString &what)
{
    std::fprintf(stderr, "bench-soak: %s\n", qPrintable(what));
    return 1;
}

int CountEntries(const char *dir)
{
    return QDir(bench::ProcPath(0, dir)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size();
}

struct Sample {
    int second = 0;
    qint64 privateKb = 0;
    qint64 heapKb = 0; // what the program holds of it through malloc, as against what the allocator keeps
    int threads = 0;
    int files = 0;
};

Sample TakeSample(int second)
{
    const struct mallinfo2 heap = mallinfo2();
    return {second, bench::PrivateKb(), qint64((heap.uordblks + heap.hblkhd) / 1024), CountEntries("task"),
            CountEntries("fd")};
}

// One JSON-RPC call in the client's envelope, answered within the time or not at all.
QJsonObject Call(const QString &url, const QString &method, const QVariantMap &params)
{
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply *reply = manager.post(request, BuildRpcEnvelope(method, params));
    const bool answered = QTest::qWaitFor([reply] { return reply->isFinished(); }, 10000);
    const QJsonObject answer = answered ? QJsonDocument::fromJson(reply->readAll()).object() : QJsonObject();
    delete reply;
    return answer.value(QStringLiteral("result")).toObject();
}

// The other student's user signature, fetched before our own student signs in (the envelope
// carries the signed-in user's session).
QString SignatureOf(const QString &rpcUrl, const QString &loginId, QString *userId)
{
    const QString salt = QString::number(QRandomGenerator::global()->bounded(1000, 10999));
    const QJsonObject signedIn =
        Call(rpcUrl, QStringLiteral("user.login"),
             {{"loginId", loginId}, {"saltedPassword", SaltedPassword("demo123", salt)}, {"salt", salt}});
    *userId = signedIn.value(QStringLiteral("userId")).toVariant().toString();
    UserInfo().insert(QStringLiteral("ak"), signedIn.value(QStringLiteral("ak")).toVariant());
    const QString sig =
        Call(rpcUrl, QStringLiteral("live.usersig.create"), {}).value(QStringLiteral("userSig")).toString();
    UserInfo().clear();
    return sig;
}

LiveListItem *CardOf(const QString &liveId)
{
    auto *list = LiveListDlg::GetInstance()->findChild<QListWidget *>("itemsListWidget");
    for (int i = 0; list && i < list->count(); ++i) {
        auto *card = qobject_cast<LiveListItem *>(list->itemWidget(list->item(i)));
        if (card && card->Data().value("liveId").toString() == liveId)
            return card;
    }
    return nullptr;
}

// Through the sign-in window and the lobby into the live on air, as the student clicks.
LiveDlg *EnterTheLive(LoginDlg *login)
{
    login->findChild<QLineEdit *>("userTextEdit")->setText("student1");
    login->findChild<QLineEdit *>("pwdTextEdit")->setText("demo123");
    login->show();
    QTest::mouseClick(login->findChild<QPushButton *>("loginButton"), Qt::LeftButton);
    if (!QTest::qWaitFor([] { return LiveListDlg::GetInstance()->isVisible() && CardOf(kLive); }, kSlowMs))
        return nullptr;
    auto *start = CardOf(kLive)->findChild<QPushButton *>("startButton");
    if (!QTest::qWaitFor([start] { return LiveListDlg::GetInstance()->isEnabled() && !start->signalsBlocked(); },
                         kSlowMs))
        return nullptr;
    QTest::mouseClick(start, Qt::LeftButton);
    return QTest::qWaitFor([] { return g_liveDlg && g_liveDlg->isVisible(); }, kSlowMs) ? g_liveDlg : nullptr;
}

void Type(LiveDlg *room, const QString &text)
{
    QWidget *box = room->findChild<QWidget *>("msgTextEdit");
    QInputMethodEvent commit;
    commit.setCommitString(text);
    QApplication::sendEvent(box, &commit);
    QTest::keyClick(box, Qt::Key_Return);
}

// What the lesson does each second and each fifth of a second.
class Lesson : public QObject
{
public:
    Lesson(LiveDlg *room, LineProcess *teacher, LineProcess *peer, const QByteArray &peerParam)
        : m_room(room), m_teacher(teacher), m_peer(peer), m_peerParam(peerParam)
    {
        connect(&m_chat, &QTimer::timeout, this, &Lesson::chat);
        connect(&m_second, &QTimer::timeout, this, &Lesson::second);
        m_chat.start(200);
        m_second.start(1000);
    }
    void stop()
    {
        m_chat.stop();
        m_second.stop();
    }
    int seconds() const { return m_seconds; }
    int invitations() const { return m_invitations; }
    int memberChanges() const { return m_memberChanges; }
    int linesSent() const { return m_lines; }

private:
    void chat()
    {
        ++m_lines;
        if (m_lines % 5 == 0 && m_room)
            Type(m_room, QStringLiteral("学生第%1句").arg(m_lines));
        else
            m_teacher->write(QStringLiteral("say 老师第%1句：请看黑板上的例题\n").arg(m_lines).toUtf8());
    }
    void second()
    {
        ++m_seconds;
        ++m_memberChanges;
        const int room = m_room ? m_room->m_avRoomId : 0;
        if (m_memberChanges % 2)
            m_peer->write("join " + QByteArray::number(room) + " Guest\ngcmd 1 " + m_peerParam + '\n');
        else
            m_peer->write("gcmd 2 " + m_peerParam + "\nquit\n");
        if (m_seconds % 60 == kInviteAtS) {
            ++m_invitations;
            m_teacher->write("invite " + kStudent.toUtf8() + '\n');
        } else if (m_seconds % 60 == kOffAtS) {
            m_teacher->write("off " + kStudent.toUtf8() + '\n');
        }
    }

    QPointer<LiveDlg> m_room;
    LineProcess *m_teacher;
    LineProcess *m_peer;
    QByteArray m_peerParam;
    QTimer m_chat, m_second;
    int m_seconds = 0;
    int m_lines = 0;
    int m_invitations = 0;
    int m_memberChanges = 0;
};

void PrintSample(const char *label, const Sample &s)
{
    std::printf("%-14s t=%5d s  private %8.1f MB  threads %3d  open files %3d\n", label, s.second, s.privateKb / 1024.0,
                s.threads, s.files);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    const Options options = ParseOptions(argc, argv);
    // Before any thread starts: every thread and child process then lives in the namespace.
    MediaNamespace lab;
    QString labError;
    const bool media = lab.create(&labError);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!qEnvironmentVariableIsSet("DALVENKO_BIN_DIR"))
        qputenv("DALVENKO_BIN_DIR", DALVENKO_BIN_DIR);
    QTemporaryDir runtimeDir;
    qputenv("XDG_RUNTIME_DIR", runtimeDir.path().toUtf8());
    QApplication app(argc, argv);
    if (!media)
        std::printf("no private network namespace (%s): the lesson runs without video\n", qPrintable(labError));

    ClassroomServer server;
    QStringList serverOptions{QStringLiteral("--demo")};
    if (media)
        serverOptions << QStringLiteral("--janus-interface") << MediaNamespace::interfaceName();
    if (!server.start(serverOptions))
        return Fail("the classroom server did not start");
    server.exportUrls();

    QString otherId;
    const QString otherSig = SignatureOf(server.rpcUrl, kOtherStudent, &otherId);
    if (otherSig.isEmpty())
        return Fail("no signature for the other student");
    LineProcess peer;
    peer.start(QStringLiteral("livesdk-peer"), {}, server.environment());
    peer.write(("login " + otherId + ' ' + otherSig + '\n').toUtf8());
    if (peer.waitForLine(QStringLiteral("login "), kSlowMs) != QStringLiteral("login 0"))
        return Fail("the other student could not sign in: " + peer.lines().join('\n'));

    LineProcess teacher;
    teacher.start(QStringLiteral("teacher-sim"), {"--server", server.rpcUrl, "--live", kLive}, server.environment());
    if (teacher.waitForLine(QStringLiteral("ready live="), kSlowMs).isEmpty())
        return Fail("the teacher simulator is not ready: " + teacher.lines().join('\n'));

    BoxAnswerer boxes(QMessageBox::Yes); // accepts each invitation
    auto login = std::make_unique<LoginDlg>();
    QPointer<LiveDlg> room = EnterTheLive(login.get());
    if (!room)
        return Fail("the student did not get into the live");

    const QByteArray peerParam = QJsonDocument(QJsonObject{{"nickname", QStringLiteral("张晓华")}, {"userId", otherId}})
                                     .toJson(QJsonDocument::Compact);
    Lesson lesson(room, &teacher, &peer, peerParam);
    std::printf("soak: %d min, warm-up %d s, chat 5 lines/s, a member in or out every second, an invitation "
                "every minute, %s\n",
                options.minutes, options.warmupSeconds, media ? "video flowing" : "no video");
    std::fflush(stdout);

    QList<Sample> samples;
    QElapsedTimer clock;
    clock.start();
    const int endS = options.minutes * 60;
    while (clock.elapsed() < endS * 1000LL && room) {
        QTest::qWait(1000);
        // Children's output piles up in this process until read.
        teacher.forget();
        peer.forget();
        server.server.forget();
        // A busy machine may skip a second here; the sample is then taken a little late.
        const int second = lesson.seconds();
        if (second % 60 >= kSampleAtS && (samples.isEmpty() || samples.last().second / 60 != second / 60)) {
            samples << TakeSample(second);
            PrintSample(second < options.warmupSeconds ? "warming up" : "sample", samples.last());
        }
    }
    if (!room)
        return Fail("the room window closed during the lesson");

    QList<Sample> measured;
    for (const Sample &s : qAsConst(samples))
        if (s.second >= options.warmupSeconds)
            measured << s;
    if (measured.size() < 2)
        return Fail("the run is too short for two samples after the warm-up");
    const Sample &first = measured.first();
    const Sample &last = measured.last();
    qint64 peakKb = 0;
    for (const Sample &s : qAsConst(measured))
        peakKb = qMax(peakKb, s.privateKb);
    const double growthMb = (last.privateKb - first.privateKb) / 1024.0;
    std::printf("\nafter the warm-up (%d s to %d s):\n", first.second, last.second);
    std::printf("  private memory  %.1f -> %.1f MB (peak %.1f): growth %+.1f MB   goal <= %.0f MB  %s\n",
                first.privateKb / 1024.0, last.privateKb / 1024.0, peakKb / 1024.0, growthMb, kMemoryGoalMb,
                growthMb <= kMemoryGoalMb ? "met" : "MISSED");
    std::printf("  in use through malloc %.1f -> %.1f MB: growth %+.1f MB (the rest is what the allocator keeps)\n",
                first.heapKb / 1024.0, last.heapKb / 1024.0, (last.heapKb - first.heapKb) / 1024.0);
    std::printf("  threads         %d -> %d   goal: no growth  %s\n", first.threads, last.threads,
                last.threads <= first.threads ? "met" : "MISSED");
    std::printf("  open files      %d -> %d   goal: no growth  %s\n", first.files, last.files,
                last.files <= first.files ? "met" : "MISSED");
    auto *view = room->findChild<MsgListView *>("msgListWidget");
    std::printf("  the lesson: %d chat lines sent, %d lines in the chat, %d member changes, %d invitations "
                "(%d boxes answered)\n",
                lesson.linesSent(), view ? view->lines()->rowCount() : -1, lesson.memberChanges(), lesson.invitations(),
                int(boxes.boxes().size()));
    std::fflush(stdout);

    lesson.stop();
    BoxAnswerer closing(QMessageBox::Ok);
    room->close();
    if (!QTest::qWaitFor([&room] { return room.isNull(); }, 5000))
        std::fprintf(stderr, "bench-soak: the room window did not close\n");
    peer.write("exit\n");
    teacher.stop();
    peer.stop();
    server.server.stop();
    return 0;
}
