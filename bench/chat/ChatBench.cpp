// Cost of a chat line in a long lesson: lines go through the room window's own addMessage, with one
// event pass after each (layout and painting included), in a maximised room window. Prints the time
// per line around 100, 2000 and 10000 lines, the memory the window holds with all of them, and how
// long closing it takes. Usage: bench-chat [--lines N] (default 10000).
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <vector>

#include "../common/ProcStats.h"
#include "FixtureHttpServer.h"
#include "LiveDlg.h"
#include "LiveListDlg.h"
#include "LogHandler.h"
#include "Startup.h"

namespace
{

constexpr int kWindow = 50; // lines averaged at each checkpoint

const char *const kTexts[] = {
    "老师好",
    "这道题的第二问我没听懂，能再讲一遍吗？",
    "ok",
    "https://example.org/course/math/lesson-3/exercise?id=12345&from=classroom&page=2",
    "导数的几何意义就是切线的斜率，所以先求出 f'(x)，再代入 x=1 得到斜率 k=3，"
    "然后用点斜式写出切线方程 y-2=3(x-1)，整理得 y=3x-1。老师我这样做对吗？",
    "明白了，谢谢老师！",
};

// One line of a busy lesson: mostly chat, now and then a member coming in.
void AddLine(LiveDlg *room, int n)
{
    const QString name = QStringLiteral("学生%1").arg(n % 40 + 1, 2, 10, QLatin1Char('0'));
    if (n % 10 == 9) {
        room->addMessage(name, QStringLiteral("进入直播间"), false);
        return;
    }
    const int pick = n % int(sizeof(kTexts) / sizeof(kTexts[0]));
    room->addMessage(name, QString::fromUtf8(kTexts[pick]), true);
}

int LinesOption(int argc, char *argv[])
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--lines") == 0)
            return qMax(1, std::atoi(argv[i + 1]));
    return 10000;
}

double Mean(const std::vector<double> &values, int end, int count)
{
    double sum = 0;
    for (int i = end - count; i < end; ++i)
        sum += values[std::size_t(i)];
    return sum / count;
}

} // namespace

int main(int argc, char *argv[])
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app.setStyleSheet(ReadStyleSheet(QString::fromLatin1(DefaultStyleSheetPath())));
    const int lines = LinesOption(argc, argv);

    FixtureHttpServer server;
    server.setReply(FixtureReply::Json(R"({"jsonrpc":"2.0","id":1,"result":{"list":[]}})"));
    qputenv("DALVENKO_SERVER_URL", server.url("/app-server/jsonrpc/").toUtf8());
    QFile::remove(QDir(QCoreApplication::applicationDirPath()).filePath(LogFileName(QDate::currentDate())));
    qInstallMessageHandler(LogMessageHandler);

    LiveListDlg::GetInstance(); // exists before any room, as in the client
    const qint64 beforeKb = bench::PrivateKb();
    QPointer<LiveDlg> room = new LiveDlg;
    room->m_avRoomId = 1234;
    room->m_liveId = QStringLiteral("7001");
    room->m_hostUserId = QStringLiteral("10001");
    g_liveDlg = room;
    room->showMaximized();
    if (!QTest::qWaitForWindowExposed(room)) {
        std::fprintf(stderr, "bench-chat: the room window was not shown\n");
        return 1;
    }
    QTest::qWait(200);

    std::printf("chat lines through the room window's addMessage, one event pass after each\n");
    std::printf("%8s %14s %14s %14s\n", "lines", "addMessage ms", "events ms", "per line ms");
    std::vector<double> addMs, eventMs;
    QElapsedTimer total;
    total.start();
    for (int n = 0; n < lines; ++n) {
        QElapsedTimer timer;
        timer.start();
        AddLine(room, n);
        addMs.push_back(timer.nsecsElapsed() / 1e6);
        timer.restart();
        QCoreApplication::processEvents();
        eventMs.push_back(timer.nsecsElapsed() / 1e6);
        const int done = n + 1;
        if (done == 100 || done == 2000 || done == 10000 || done == lines) {
            const int count = qMin(kWindow, done);
            const double add = Mean(addMs, done, count), events = Mean(eventMs, done, count);
            std::printf("%8d %14.3f %14.3f %14.3f%s\n", done, add, events, add + events,
                        done >= 2000 ? "   goal <= 1 ms, flat" : "");
            std::fflush(stdout);
        }
    }
    std::printf("all %d lines in %.1f s\n", lines, total.nsecsElapsed() / 1e9);

    const qint64 afterKb = bench::PrivateKb();
    std::printf("private memory of the room window with %d lines: %.1f MB   goal <= 60 MB (process: %.1f MB)\n", lines,
                (afterKb - beforeKb) / 1024.0, afterKb / 1024.0);

    QElapsedTimer closing;
    closing.start();
    room->close();
    while (room) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    std::printf("closing the room window: %.1f ms   goal <= 100 ms\n", closing.nsecsElapsed() / 1e6);
    return 0;
}
