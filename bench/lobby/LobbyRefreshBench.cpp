// Time of one lobby refresh with 1000 lives on the GUI thread, including the layout and painting
// it leaves for the event loop (cards made in later turns count as far as three turns reach), and
// of the lobby's first display. The lobby runs for real against a loopback server that serves the
// class list, with the client's log handler writing its file.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QTest>

#include <algorithm>
#include <cstdio>

#include "FixtureHttpServer.h"
#include "LiveListDlg.h"
#include "LogHandler.h"

namespace
{

constexpr int kLives = 1000;
constexpr int kRounds = 10;

// Scalars as strings, as the client decodes every server answer.
QVariantMap Live(int n, const QString &tag)
{
    const qint64 start = 1714561200000LL + qint64(n) * 3600000;
    return {{"liveId", QString::number(n)},
            {"avRoomId", QString::number(200000 + n)},
            {"title", QStringLiteral("%1 第%2讲").arg(tag).arg(n)},
            {"state", n % 3 == 0 ? "i" : (n % 3 == 1 ? "v" : "e")},
            {"hostUserId", "10001"},
            {"teachingClassIds", QVariantList{QString::number(3001 + n % 3)}},
            {"startTime", QString::number(start)},
            {"endTime", QString::number(start + 5400000)},
            {"createUserName", QStringLiteral("王老师")}};
}

QVariantList Lives(const QString &tag)
{
    QVariantList lives;
    for (int n = 1; n <= kLives; ++n)
        lives << Live(n, tag);
    return lives;
}

QByteArray Result(const QJsonValue &list)
{
    return QJsonDocument(QJsonObject{{"result", QJsonObject{{"list", list}}}}).toJson();
}

// What the event loop would do next: layouts, repaints, and deleting the cards of removed rows
// (deferred deletes run only when asked for outside an event loop).
void Settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

// Median and worst of kRounds refreshes from `from` to `to`.
void Measure(const char *name, const QVariantList &from, const QVariantList &to, int goalMs)
{
    QVector<double> ms;
    for (int round = 0; round < kRounds; ++round) {
        LiveListDlg::GetInstance()->SetupItems(from);
        Settle();
        QElapsedTimer timer;
        timer.start();
        LiveListDlg::GetInstance()->SetupItems(to);
        Settle();
        ms << timer.nsecsElapsed() / 1e6;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-28s median %8.1f ms   max %8.1f ms", name, ms.at(kRounds / 2), ms.last());
    if (goalMs > 0)
        std::printf("   goal <= %d ms", goalMs);
    std::printf("\n");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const QVariantList base = Lives("函数与导数");
    QJsonArray classes;
    for (int id = 3001; id <= 3003; ++id)
        classes.append(QJsonObject{{"teachingClassId", QString::number(id)},
                                   {"teachingClassName", QStringLiteral("高一(%1)班").arg(id - 3000)}});
    const QByteArray classReply = Result(classes);
    // The lobby's own refresh ticks get the list the benchmark starts from, so they change nothing.
    const QByteArray liveReply = Result(QJsonArray::fromVariantList(base));
    FixtureHttpServer server;
    server.setHandler([&](const RecordedRequest &request) {
        return FixtureReply::Json(request.body.contains("teaching.class.info") ? classReply : liveReply);
    });
    qputenv("DALVENKO_SERVER_URL", server.url("/app-server/jsonrpc/").toUtf8());

    // Each refresh logs its list; start from an empty log so runs do not pile up.
    QFile::remove(QDir(QCoreApplication::applicationDirPath()).filePath(LogFileName(QDate::currentDate())));
    qInstallMessageHandler(LogMessageHandler);
    LiveListDlg *lobby = LiveListDlg::GetInstance();
    QElapsedTimer firstDisplay;
    firstDisplay.start();
    lobby->showMaximized();
    auto *list = lobby->findChild<QListWidget *>("itemsListWidget");
    if (!QTest::qWaitFor([list] { return list->count() == kLives; }, 20000)) {
        std::fprintf(stderr, "bench-lobby: the lobby did not load its lives\n");
        return 1;
    }
    Settle();
    const double shownMs = firstDisplay.nsecsElapsed() / 1e6;
    // Cards beyond the first screen may follow in later event-loop turns.
    (void)QTest::qWaitFor([list] { return list->itemWidget(list->item(kLives - 1)) != nullptr; }, 20000);
    const double allCardsMs = firstDisplay.nsecsElapsed() / 1e6;
    QTest::qWait(100);

    QVariantList oneChanged = base;
    QVariantMap changed = base.at(kLives / 2).toMap();
    changed.insert("state", "e");
    changed.insert("title", QStringLiteral("已改"));
    oneChanged[kLives / 2] = changed;

    std::printf("first display of the lobby, %d lives: %.1f ms from show to painted lives (with the loopback\n"
                "requests and the logging); every card made after %.1f ms\n",
                kLives, shownMs, allCardsMs);
    std::printf("lobby refresh, %d lives, %d rounds each (GUI thread incl. layout and paint)\n", kLives, kRounds);
    Measure("unchanged", base, base, 16);
    Measure("one live changed", base, oneChanged, 50);
    Measure("every live replaced", base, Lives("力学综合复习"), 400);
    Measure("first fill (from empty)", QVariantList(), base, 200);

    QVector<double> logMs;
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        qDebug() << base;
        logMs << timer.nsecsElapsed() / 1e6;
    }
    std::sort(logMs.begin(), logMs.end());
    std::printf("of each refresh, logging the list of %d lives takes %.1f ms (median)\n", kLives,
                logMs.at(kRounds / 2));
    return 0;
}
