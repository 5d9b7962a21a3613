// The update dialog against a fixture application server and a loopback file server.
// The dialog runs modally inside the version check's callback, so what it shows is watched
// from a timer that keeps firing inside that nested event loop.
//
// The download folder is redirected through HOME and XDG_CONFIG_HOME/user-dirs.dirs (read by
// QStandardPaths on Linux) so that nothing lands in the real one.
#include <QLabel>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QtTest>

#include "BoxAnswerer.h"
#include "FixtureHttpServer.h"
#include "RangeServer.h"
#include "UpdateDlg.h"

namespace
{

QStringList g_log;

void CaptureLog(QtMsgType, const QMessageLogContext &, const QString &text)
{
    g_log << text;
}

bool Logged(const QString &start)
{
    for (const QString &line : g_log)
        if (line.startsWith(start))
            return true;
    return false;
}

// `type` is the member's JSON value as the server writes it; empty leaves the member out.
QByteArray VersionAnswer(const QByteArray &type, const QString &url)
{
    const QByteArray member = type.isEmpty() ? QByteArray() : "\"type\":" + type + ",";
    return "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{" + member + "\"updateUrl\":\"" + url.toUtf8() +
           "\",\"newestVersion\":\"2.0\"}}";
}

UpdateDlg *VisibleUpdateDlg()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *dlg = qobject_cast<UpdateDlg *>(w); dlg && dlg->isVisible())
            return dlg;
    return nullptr;
}

// Records the modal window as it is shown and, when asked, presses Escape once the bar moved.
struct DialogWatcher : QObject {
    bool seen = false;
    bool modal = false;
    bool frameless = false;
    QSize size;
    QString title;
    QString label;
    int barAtShow = -1;
    QList<int> bar;
    bool escapeAfterProgress = false;
    bool escaped = false;
    QTimer timer;

    DialogWatcher()
    {
        connect(&timer, &QTimer::timeout, this, [this] { poll(); });
        timer.start(10);
    }
    void poll()
    {
        UpdateDlg *dlg = VisibleUpdateDlg();
        if (!dlg)
            return;
        auto *progressBar = dlg->findChild<QProgressBar *>(QStringLiteral("progressBar"));
        if (!seen) {
            seen = true;
            modal = dlg->isModal();
            frameless = dlg->windowFlags().testFlag(Qt::FramelessWindowHint) && dlg->isWindow();
            size = dlg->size();
            title = dlg->windowTitle();
            label = dlg->findChild<QLabel *>(QStringLiteral("label"))->text();
            barAtShow = progressBar->value();
            connect(progressBar, &QProgressBar::valueChanged, this, [this](int v) { bar << v; });
        }
        if (escapeAfterProgress && !escaped && bar.size() >= 2) {
            escaped = true;
            QTest::keyClick(dlg, Qt::Key_Escape);
        }
    }
};

} // namespace

class TestUpdateDlg : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_home;
    FixtureHttpServer m_rpc;

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        QVERIFY(QDir().mkpath(m_home.filePath(QStringLiteral("config"))));
        QFile dirs(m_home.filePath(QStringLiteral("config/user-dirs.dirs")));
        QVERIFY(dirs.open(QIODevice::WriteOnly));
        dirs.write("XDG_DOWNLOAD_DIR=\"$HOME/dl\"\n");
        dirs.close();
        qputenv("HOME", m_home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", m_home.filePath(QStringLiteral("config")).toUtf8());
        qputenv("DALVENKO_SERVER_URL", m_rpc.url(QStringLiteral("/app-server/jsonrpc/")).toUtf8());
        qInstallMessageHandler(CaptureLog);
    }

    void init()
    {
        g_log.clear();
        m_rpc.clearRequests();
    }

    void cleanup() { QDir(m_home.filePath(QStringLiteral("dl"))).removeRecursively(); }

    // No update needed, or no usable answer: nothing is shown, nothing is fetched.
    void noUpdate_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("errorLogged");
        QTest::newRow("type 1") << 200 << VersionAnswer("1", QStringLiteral("http://127.0.0.1:9/x")) << false;
        QTest::newRow("server error") << 200
                                      << QByteArray(R"({"jsonrpc":"2.0","id":1,"error":{"code":5,"message":"x"}})")
                                      << true;
        QTest::newRow("garbage") << 200 << QByteArray("<html>") << true;
        QTest::newRow("http 500") << 500 << QByteArray() << true;
    }
    void noUpdate()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        QFETCH(bool, errorLogged);
        m_rpc.setReply(FixtureReply::Json(answer, status));
        BoxAnswerer boxes;
        DialogWatcher watcher;

        UpdateDlg dlg;
        QTRY_VERIFY(Logged(QStringLiteral("Response:")) || Logged(QStringLiteral("network error")));
        QCOMPARE(m_rpc.lastRequest().body.contains("\"client.version.check\""), true);
        QCOMPARE(Logged(QStringLiteral("check version error,errorType:")), errorLogged);
        QVERIFY(!watcher.seen);
        QVERIFY(boxes.boxes().isEmpty());
        QVERIFY(!Logged(QStringLiteral("download: URL=")));
    }

    // Every "type" but 1 updates, also none and one that is not an integer: the modal window
    // follows the download; Escape hides it and the download goes on behind it.
    void updateShowsProgress_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::newRow("type 2") << QByteArray("2");
        QTest::newRow("type 0") << QByteArray("0");
        QTest::newRow("no type") << QByteArray();
        QTest::newRow("type 1.0 is no integer") << QByteArray("1.0");
    }
    void updateShowsProgress()
    {
        QFETCH(QByteArray, type);
        RangeServer files;
        files.body = QByteArray(4 * 1024 * 1024, 'i');
        files.chunkBytes = 32 * 1024;
        files.chunkDelayMs = 30;
        m_rpc.setReply(FixtureReply::Json(VersionAnswer(type, files.url().toString())));
        DialogWatcher watcher;
        watcher.escapeAfterProgress = true;

        auto dlg = std::make_unique<UpdateDlg>();
        // Returns once Escape ended the modal run inside the callback.
        QTRY_VERIFY_WITH_TIMEOUT(watcher.escaped && !dlg->isVisible(), 20000);
        QVERIFY(watcher.modal);
        QVERIFY(watcher.frameless);
        QCOMPARE(watcher.size, QSize(292, 56));
        QCOMPARE(watcher.title, QStringLiteral("更新"));
        QCOMPARE(watcher.label, QStringLiteral("正在下载更新..."));
        QCOMPARE(watcher.barAtShow, 0);
        for (int i = 1; i < watcher.bar.size(); ++i)
            QVERIFY(watcher.bar[i] >= watcher.bar[i - 1]);
        QVERIFY(Logged(QStringLiteral("progress:")));

        const int atEscape = watcher.bar.last();
        QTRY_VERIFY_WITH_TIMEOUT(watcher.bar.last() > atEscape, 10000);
        QVERIFY(watcher.bar.last() < 100);
        // Gone before the download ends: its completion would end this test process.
        dlg.reset();
    }

    // A failed download: the box, then the window closes and start-up goes on.
    void downloadFails()
    {
        RangeServer files;
        files.notFound = true;
        m_rpc.setReply(FixtureReply::Json(VersionAnswer("2", files.url().toString())));
        BoxAnswerer boxes;
        DialogWatcher watcher;

        UpdateDlg dlg;
        // The HEAD fails silently (no range information), the GET still goes out and fails once.
        QTRY_COMPARE_WITH_TIMEOUT(boxes.boxes().size(), 1, 10000);
        QTest::qWait(200);
        QCOMPARE(boxes.boxes().size(), 1);
        QVERIFY(watcher.seen);
        QVERIFY(!dlg.isVisible());
        for (const SeenBox &box : boxes.boxes()) {
            QCOMPARE(box.text, QStringLiteral("下载更新失败"));
            QCOMPARE(box.title, QString());
            QCOMPARE(box.icon, QMessageBox::Critical);
            QVERIFY(!box.hadParent);
        }
        QVERIFY(Logged(QStringLiteral("download install package fail")));
        QCOMPARE(files.requests.size(), 2);
    }

    // The answer arrives after the dialog is gone.
    void lateAnswer()
    {
        RangeServer files;
        FixtureReply reply = FixtureReply::Json(VersionAnswer("2", files.url().toString()));
        reply.delayMs = 300;
        m_rpc.setReply(reply);
        DialogWatcher watcher;

        delete new UpdateDlg;
        QTRY_VERIFY(Logged(QStringLiteral("Response:")));
        QVERIFY(!watcher.seen);
        QVERIFY(files.requests.isEmpty());
    }
};

QTEST_MAIN(TestUpdateDlg)
#include "tst_updatedlg.moc"
