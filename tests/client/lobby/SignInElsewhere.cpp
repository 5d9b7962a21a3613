// A second client that signs the given account in (server, then live SDK) and exits:
// signin-elsewhere <login> <password>. Prints "signed-in" once the SDK accepted it.
#include <QApplication>
#include <QTimer>

#include <cstdio>

#include "Request.h"
#include "UserInfo.h"
#include "ilive.h"

namespace
{

// Prints the failure reason and ends the event loop with exit code 1. Exit codes are 0 for signed
// in, 1 for any failure and 2 for wrong arguments.
void Fail(const char *what)
{
    std::printf("failed %s\n", what);
    std::fflush(stdout);
    qApp->exit(1);
}

void OnSdkLogin(void *)
{
    std::printf("signed-in\n");
    std::fflush(stdout);
    // The exit is queued so it runs on the application's thread in a later turn of its loop,
    // whichever thread the SDK calls back on.
    QMetaObject::invokeMethod(
        qApp, [] { qApp->exit(0); }, Qt::QueuedConnection);
}

void OnSdkError(int, const char *, void *)
{
    QMetaObject::invokeMethod(
        qApp, [] { Fail("sdk"); }, Qt::QueuedConnection);
}

void OnServerError(int, const QVariantMap &, void *)
{
    Fail("server");
}

void OnSig(const QVariantMap &result, void *)
{
    // The user id is read from UserInfo, which OnLogin filled just before asking for the
    // signature.
    const QByteArray id = UserInfo().value("userId").toString().toUtf8();
    const QByteArray sig = result.value("userSig").toString().toUtf8();
    ilive::GetILive()->login(id.constData(), sig.constData(), &OnSdkLogin, &OnSdkError, nullptr);
}

void OnLogin(const QVariantMap &result, void *)
{
    UserInfo() = result;
    Request::CreateUserSig(&OnSig, &OnServerError, nullptr);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc != 3)
        return 2;
    // The SDK must be initialised before its login is called; if init fails, main returns 1 before
    // the loop starts.
    if (ilive::GetILive()->init(1, 1, true) != 0)
        return 1;
    const QString user = QString::fromUtf8(argv[1]);
    const QString password = QString::fromUtf8(argv[2]);
    // A zero timer defers the server login until app.exec is running. Capturing user and password
    // by reference holds because both outlive the loop.
    QTimer::singleShot(0, [&] { Request::UserLogin(user, password, &OnLogin, &OnServerError, nullptr); });
    // Guard: if no callback ends the loop within 20 seconds, the process fails with "timeout".
    QTimer::singleShot(20000, [] { Fail("timeout"); });
    return app.exec();
}
