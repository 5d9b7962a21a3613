// Handing SDK callbacks from the SDK's thread to a window on the GUI thread.
#include <QApplication>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>

#include "BoxAnswerer.h"
#include "LiveListDlg.h"
#include "SdkTargets.h"

namespace
{

std::atomic<int> g_runs{0};

class Target : public QObject
{
    Q_OBJECT
public:
    Target() { SdkTargets::Add(this); }
    ~Target() override { SdkTargets::Remove(this); }

    Q_INVOKABLE void Handle()
    {
        ++g_runs;
        if (onHandle)
            onHandle();
    }

    std::function<void()> onHandle;
};

void BlockingHandOver(void *data, bool *delivered)
{
    *delivered = SdkTargets::With(
        data, [](QObject *target) { QMetaObject::invokeMethod(target, "Handle", Qt::BlockingQueuedConnection); });
}

} // namespace

class TestHandOver : public QObject
{
    Q_OBJECT
private slots:
    void init() { g_runs = 0; }

    void lateCallbackForADestroyedWindowIsDropped()
    {
        auto *target = new Target;
        // All the SDK keeps is the address.
        volatile quintptr data = reinterpret_cast<quintptr>(target);
        delete target;
        bool delivered = true;
        std::thread(BlockingHandOver, reinterpret_cast<void *>(data), &delivered).join();
        QVERIFY(!delivered);
        QCOMPARE(g_runs.load(), 0);
    }

    void queuedCallIsDroppedWhenTheWindowGoesFirst()
    {
        auto *target = new Target;
        std::thread([target] {
            SdkTargets::Post(target, [](QObject *t) { static_cast<Target *>(t)->Handle(); });
        }).join();
        delete target;
        QCoreApplication::processEvents();
        QCOMPARE(g_runs.load(), 0);
    }

    void destroyingTheWindowReleasesAWaitingSdkThread()
    {
        auto *target = new Target;
        bool delivered = false;
        std::thread sdk(BlockingHandOver, target, &delivered);
        // The SDK thread may not have posted yet; the destructor waits for it and drops the call.
        delete target;
        sdk.join();
        QCOMPARE(g_runs.load(), 0);
    }

    // The delivered call may create windows that register themselves while the SDK thread waits.
    void handlerMayRegisterAnotherWindow()
    {
        Target target;
        std::unique_ptr<Target> created;
        target.onHandle = [&created] { created.reset(new Target); };
        bool delivered = false;
        std::thread sdk(BlockingHandOver, &target, &delivered);
        QTRY_VERIFY_WITH_TIMEOUT(created != nullptr, 5000);
        sdk.join();
        QVERIFY(delivered);
        QCOMPARE(g_runs.load(), 1);
    }

    // The SDK may take the account offline before the lobby exists; the lobby must still be
    // made on the GUI thread.
    void forcedOfflineFromTheSdkThreadMakesTheLobbyOnTheGuiThread()
    {
        static int ends = 0;
        LiveListDlg::EndProcess = [] { ++ends; };
        BoxAnswerer boxes;
        std::thread(&LiveListDlg::OnForceOffline).join();
        QTRY_COMPARE(ends, 1);
        QCOMPARE(boxes.texts(), QStringList{"账号在其他地方登录"});
        QCOMPARE(LiveListDlg::GetInstance()->thread(), qApp->thread());
    }
};

QTEST_MAIN(TestHandOver)
#include "tst_handover.moc"
