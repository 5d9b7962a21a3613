// The sign-in dialog against the real classroom server and live relay.
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "BoxAnswerer.h"
#include "FixtureHttpServer.h"
#include "LiveFixtures.h"
#include "LiveListDlg.h"
#include "LoginDlg.h"
#include "UserInfo.h"
#include "UserSettings.h"
#include "ilive_testing.h"

namespace
{

// Counts calls to LiveListDlg::EndProcess, which initTestCase replaces with a counter. An ended
// process then shows up as a number instead of stopping the test run, and the last test expects it
// to stay at 0.
int g_processEnds = 0;

QLineEdit *UserEdit(LoginDlg *dlg)
{
    return dlg->findChild<QLineEdit *>("userTextEdit");
}

QLineEdit *PwdEdit(LoginDlg *dlg)
{
    return dlg->findChild<QLineEdit *>("pwdTextEdit");
}

// Clears both fields before typing, so the credentials that init fills in ("old" / "旧密码") are
// replaced rather than appended to. keyClicks sends real key events, so the dialog sees the text
// as typed input.
void Type(LoginDlg *dlg, const QString &user, const QString &password)
{
    UserEdit(dlg)->clear();
    PwdEdit(dlg)->clear();
    QTest::keyClicks(UserEdit(dlg), user);
    QTest::keyClicks(PwdEdit(dlg), password);
}

// Reads back what the settings singleton currently remembers, so a test can tell whether a sign-in
// saved new credentials or left the seeded pair alone.
QPair<QString, QString> Remembered()
{
    QString user;
    QString password;
    UserSettings::Instance().Load(user, password);
    return {user, password};
}

} // namespace

class TestLoginDlg : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Set before anything can end the process, so no test can end the run for real.
        LiveListDlg::EndProcess = [] { ++g_processEnds; };
        QVERIFY(server.start());
        server.exportUrls();
    }

    void init()
    {
        // Exported again before each test, because missingSignatureStopsSilently points
        // DALVENKO_SERVER_URL at its own fixture server.
        server.exportUrls();
        // Seeds a known pair before each test. Any failed sign-in must leave exactly ("old",
        // "旧密码") behind.
        UserSettings::Instance().Save(QStringLiteral("old"), QStringLiteral("旧密码"));
        // A fresh dialog per test. It picks up the remembered pair when built, as
        // formAndRememberedCredentials checks.
        dlg.reset(new LoginDlg);
        dlg->show();
        // Waits until the window is exposed, so the key and mouse events the tests send reach a
        // mapped window.
        QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
    }

    void cleanup() { dlg.reset(); }

    void formAndRememberedCredentials()
    {
        QCOMPARE(dlg->windowTitle(), QStringLiteral("Dalvenko直播助手"));
        QCOMPARE(dlg->size(), QSize(800, 600));
        QCOMPARE(UserEdit(dlg.get())->text(), QStringLiteral("old"));
        QCOMPARE(PwdEdit(dlg.get())->text(), QStringLiteral("旧密码"));
        QCOMPARE(PwdEdit(dlg.get())->echoMode(), QLineEdit::Password);
        // Being the default button is what lets Return in either field start the sign-in, which
        // the later tests rely on.
        QVERIFY(dlg->findChild<QPushButton *>("loginButton")->isDefault());
    }

    // Each row gives the typed name, the typed password and the one box expected. A missing name
    // is reported ahead of a missing password, so the "nothing" row expects the name message.
    void emptyFields_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("box");
        QTest::newRow("no name") << ""
                                 << "x"
                                 << "请输入用户名";
        QTest::newRow("nothing") << ""
                                 << ""
                                 << "请输入用户名";
        QTest::newRow("no password") << "student1"
                                     << ""
                                     << "请输入密码";
    }

    void emptyFields()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, box);
        Type(dlg.get(), user, password);
        BoxAnswerer boxes;
        // Comparing the server's user.login count before and after the click shows that the
        // empty-field check stops before any request is sent.
        const int loginsBefore = server.calls("user.login");
        QTest::mouseClick(dlg->findChild<QPushButton *>("loginButton"), Qt::LeftButton);
        QVERIFY(boxes.waitForBoxes(1));
        QCOMPARE(boxes.texts(), QStringList{box});
        QCOMPARE(boxes.boxes().first().icon, QMessageBox::Information);
        QCOMPARE(boxes.boxes().first().title, QStringLiteral("提示"));
        QCOMPARE(server.calls("user.login"), loginsBefore);
    }

    void wrongPasswordShowsServerMessageAndSavesNothing()
    {
        Type(dlg.get(), "student1", "wrong");
        BoxAnswerer boxes;
        QTest::keyClick(PwdEdit(dlg.get()), Qt::Key_Return);
        QVERIFY(boxes.waitForBoxes(1));
        QCOMPARE(boxes.boxes().first().icon, QMessageBox::Critical);
        QCOMPARE(boxes.texts(), QStringList{QStringLiteral("用户名或密码错误")});
        // The dialog may be disabled while the request runs, so the test waits until it is enabled
        // again.
        QTRY_VERIFY(dlg->isEnabled());
        QCOMPARE(Remembered(), qMakePair(QStringLiteral("old"), QStringLiteral("旧密码")));
        QVERIFY(dlg->isVisible());
    }

    void missingSignatureStopsSilently()
    {
        FixtureHttpServer fixture;
        // The handler answers user.login with account data and every other request with a null
        // userSig. The sign-in must then stop after two requests with no box and nothing saved.
        fixture.setHandler([](const RecordedRequest &request) {
            if (request.body.contains("\"user.login\""))
                return FixtureReply::Json(R"({"result": {"ak": "k", "userId": "10002", "nickname": "李明"}})");
            return FixtureReply::Json(R"({"result": {"userSig": null}})");
        });
        qputenv("DALVENKO_SERVER_URL", fixture.url("/app-server/jsonrpc/").toUtf8());
        Type(dlg.get(), "student1", "demo123");
        BoxAnswerer boxes;
        QTest::keyClick(UserEdit(dlg.get()), Qt::Key_Return);
        QVERIFY(fixture.waitForRequests(2));
        QTRY_VERIFY(dlg->isEnabled());
        QVERIFY(boxes.boxes().isEmpty());
        QVERIFY(dlg->isVisible());
        QCOMPARE(Remembered().first, QStringLiteral("old"));
    }

    void sdkErrorOnItsOwnThreadShowsItsDescription()
    {
        // Makes the next SDK login fail with code 7777; the box text "error 7777" is built from
        // that code. hadParent shows the box is still parented, even though the failure comes in
        // on the SDK's thread.
        ilive::testing::failNext(ilive::testing::OP_LOGIN, 7777);
        Type(dlg.get(), "student1", "demo123");
        BoxAnswerer boxes;
        QTest::keyClick(PwdEdit(dlg.get()), Qt::Key_Return);
        QVERIFY(boxes.waitForBoxes(1, 10000));
        QCOMPARE(boxes.boxes().first().icon, QMessageBox::Critical);
        QCOMPARE(boxes.texts(), QStringList{QStringLiteral("error 7777")});
        QVERIFY(boxes.boxes().first().hadParent);
        QVERIFY(dlg->isVisible());
        QCOMPARE(Remembered().first, QStringLiteral("old"));
    }

    // Last: the SDK stays signed in afterwards.
    void returnSignsInSavesAndShowsTheLobby()
    {
        Type(dlg.get(), "student1", "demo123");
        QTest::keyClick(PwdEdit(dlg.get()), Qt::Key_Return);
        // The sign-in itself creates the lobby, while the SDK's thread waits for it.
        QTRY_VERIFY_WITH_TIMEOUT(!dlg->isVisible(), 10000);
        QVERIFY(LiveListDlg::GetInstance()->isVisible());
        QVERIFY(LiveListDlg::GetInstance()->isMaximized());
        QVERIFY(!dlg->isVisible());
        QCOMPARE(Remembered(), qMakePair(QStringLiteral("student1"), QStringLiteral("demo123")));
        // The user id comes from the classroom server's answer for student1.
        QCOMPARE(UserInfo().value("userId").toString(), QStringLiteral("10002"));
        QCOMPARE(g_processEnds, 0);
    }

private:
    ClassroomServer server;
    std::unique_ptr<LoginDlg> dlg;
};

QTEST_MAIN(TestLoginDlg)
#include "tst_logindlg.moc"
