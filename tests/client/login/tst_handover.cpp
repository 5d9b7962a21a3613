// Answers that arrive later (SDK callbacks, server replies) reach the object that asked on the GUI
// thread, and are dropped when it is gone by then.
#include <QApplication>
#include <QTest>
#include <QThread>

#include <atomic>
#include <thread>

#include "Answer.h"
#include "AppConfig.h"
#include "BoxAnswerer.h"
#include "LiveFixtures.h"
#include "LiveListDlg.h"
#include "Request.h"
#include "ilive.h"

namespace
{

std::atomic<int> g_callbacks{0}; // static callbacks entered, on whatever thread
int g_delivered = 0;             // answers that reached their receiver (GUI thread)
bool g_onGuiThread = true;

void Note(QObject *)
{
    ++g_delivered;
    g_onGuiThread = g_onGuiThread && QThread::currentThread() == qApp->thread();
}

void OnServerSuccess(const QVariantMap &, void *context)
{
    ++g_callbacks;
    Answer::Deliver<QObject>(context, &Note);
}

void OnServerError(int, const QVariantMap &, void *context)
{
    ++g_callbacks;
    Answer::Deliver<QObject>(context, &Note);
}

// The sign-in outcome: the SDK's thread waits until it is handled or dropped.
void OnSdkSuccess(void *data)
{
    Answer::DeliverAndWait<QObject>(data, &Note);
    ++g_callbacks;
}

void OnSdkError(int, const char *, void *data)
{
    Answer::DeliverAndWait<QObject>(data, &Note);
    ++g_callbacks;
}

void SdkLogin(void *context)
{
    ilive::GetILive()->login("10002", "not-a-signature", &OnSdkSuccess, &OnSdkError, context);
}

} // namespace

class TestAnswer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(server.start());
        server.exportUrls();
        QCOMPARE(ilive::GetILive()->init(AppConfig::SdkAppId, AppConfig::SdkAccountType, true), 0);
    }

    void init()
    {
        g_callbacks = 0;
        g_delivered = 0;
        g_onGuiThread = true;
    }

    void serverReplyReachesItsReceiver()
    {
        QObject receiver;
        Request::GetRoomMemberList("7001", 1, 10, &OnServerSuccess, &OnServerError, Answer::To(&receiver));
        QTRY_COMPARE_WITH_TIMEOUT(g_delivered, 1, 10000);
        QCOMPARE(g_callbacks.load(), 1);
    }

    void serverReplyForADestroyedReceiverIsDropped()
    {
        auto *receiver = new QObject;
        Request::GetRoomMemberList("7001", 1, 10, &OnServerSuccess, &OnServerError, Answer::To(receiver));
        delete receiver;
        QTRY_COMPARE_WITH_TIMEOUT(g_callbacks.load(), 1, 10000);
        QCOMPARE(g_delivered, 0);
    }

    // The relay refuses the made-up signature; its answer comes on the SDK's thread.
    void sdkAnswerReachesItsReceiverOnTheGuiThread()
    {
        QObject receiver;
        SdkLogin(Answer::To(&receiver));
        QTRY_COMPARE_WITH_TIMEOUT(g_callbacks.load(), 1, 10000);
        QCOMPARE(g_delivered, 1);
        QVERIFY(g_onGuiThread);
    }

    // Whether the SDK's answer is already waiting or still on its way, the destroyed receiver
    // gets nothing and the SDK's thread is let go.
    void sdkAnswerForADestroyedReceiverIsDroppedAndTheSdkGoesOn()
    {
        auto *receiver = new QObject;
        SdkLogin(Answer::To(receiver));
        delete receiver;
        QTRY_COMPARE_WITH_TIMEOUT(g_callbacks.load(), 1, 10000);
        QCOMPARE(g_delivered, 0);

        QObject next;
        SdkLogin(Answer::To(&next));
        QTRY_COMPARE_WITH_TIMEOUT(g_callbacks.load(), 2, 10000);
        QCOMPARE(g_delivered, 1);
    }

    // A closed window that still stands (its boxes are open) takes no answers either.
    void refusedReceiverGetsNothing()
    {
        QObject receiver;
        void *context = Answer::To(&receiver);
        Answer::Refuse(&receiver);
        std::thread sdk([context] { OnSdkError(1, "x", context); });
        QTRY_COMPARE(g_callbacks.load(), 1);
        sdk.join();
        QCOMPARE(g_delivered, 0);
    }

    // A callback pair that answers twice, or a pointer that never was a ticket, does nothing.
    void onlyTheFirstHandOverOfATicketCounts()
    {
        QObject receiver;
        void *context = Answer::To(&receiver);
        QVERIFY(Answer::Deliver<QObject>(context, &Note));
        QVERIFY(!Answer::Deliver<QObject>(context, &Note));
        QVERIFY(!Answer::Discard(context));
        int notATicket = 0;
        QVERIFY(!Answer::Deliver<QObject>(&notATicket, &Note));
        QCOMPARE(g_delivered, 1);
    }

    // The work may ask again (a new ticket) while the SDK's thread waits for it.
    void workMayAskAgainWhileTheSdkWaits()
    {
        QObject receiver;
        void *first = Answer::To(&receiver);
        void *second = nullptr;
        std::thread sdk([first, &second] {
            Answer::DeliverAndWait<QObject>(first, [&second](QObject *r) { second = Answer::To(r); });
        });
        QTRY_VERIFY_WITH_TIMEOUT(second != nullptr, 5000);
        sdk.join();
        QCOMPARE(Answer::Receiver(second), &receiver);
        QVERIFY(Answer::Discard(second));
    }

    void payloadTravelsWithTheAnswer()
    {
        QObject receiver;
        void *context = Answer::To(&receiver, QStringLiteral("LiveGuest"));
        QString role;
        std::thread([context, &role] {
            Answer::DeliverWith<QObject, QString>(context, [&role](QObject *, const QString &r) { role = r; });
        }).join();
        QTRY_COMPARE(role, QStringLiteral("LiveGuest"));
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

private:
    ClassroomServer server;
};

QTEST_MAIN(TestAnswer)
#include "tst_handover.moc"
