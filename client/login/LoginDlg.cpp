/*
 * Signs the user in through three steps, each started by the previous one's success. The server
 * login stores the user record in UserInfo, the server then issues a user signature, and the SDK
 * login uses the user id and that signature. Each step carries an Answer ticket for the dialog,
 * which its callbacks either deliver or discard. The SDK is initialised and its callbacks
 * registered in the constructor, before any login can start. On SDK success the credentials are
 * saved, the lobby is shown maximised and the dialog closes.
 */
#include "LoginDlg.h"

#include <QDebug>

#include <cstdlib>

#include "Answer.h"
#include "AppConfig.h"
#include "AppHelpers.h"
#include "LiveDlg.h"
#include "LiveListDlg.h"
#include "Request.h"
#include "SdkString.h"
#include "UserInfo.h"
#include "UserSettings.h"
#include "ilive.h"
#include "ui_LoginDlg.h"

LoginDlg::LoginDlg(QWidget *parent) : QDialog(parent), ui(new Ui::LoginDlg)
{
    ui->setupUi(this);
    setWindowFlags(Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    InitSDK();
    connect(ui->loginButton, &QPushButton::clicked, this, &LoginDlg::OnLoginButtonClick);
    QString user;
    QString pwd;
    // Prefills the fields from UserSettings, which this dialog writes only after a successful SDK
    // login.
    UserSettings::Instance().Load(user, pwd);
    ui->userTextEdit->setText(user);
    ui->pwdTextEdit->setText(pwd);
    setWindowTitle(QStringLiteral("Dalvenko直播助手"));
}

LoginDlg::~LoginDlg()
{
    delete ui;
}

void LoginDlg::InitSDK()
{
    sdkAppId = AppConfig::SdkAppId;
    sdkAccountType = AppConfig::SdkAccountType;
    ilive::iLive *sdk = ilive::GetILive();

    sdk->setMessageCallback(&LiveDlg::OnMessage, nullptr);
    sdk->setForceOfflineCallback(&LiveListDlg::OnForceOffline);
    sdk->setRemoteVideoCallback(&LiveDlg::OnRemoteVideo, nullptr);
    sdk->setLocalVideoCallback(&LiveDlg::OnLocalVideo, nullptr);
    sdk->setDeviceOperationCallback(&LiveDlg::OnDeviceOperation, nullptr);

    // A throwaway root view tells which renderer is in use; render kind 1 gets RGB32 frames, any
    // other kind gets I420.
    ilive::iLiveRootView *probe = ilive::iLiveCreateRootView();
    sdk->setVideoColorFormat(probe->getRenderKind() == 1 ? ilive::COLOR_FORMAT_RGB32 : ilive::COLOR_FORMAT_I420);
    probe->destroy();

    // A failed init ends the process right after the box, so nothing after it runs without an
    // initialised SDK.
    if (sdk->init(sdkAppId, sdkAccountType, true) != 0) {
        ShowCriticalBox(QStringLiteral("init sdk failed."), this);
        std::exit(0);
    }
}

void LoginDlg::OnLoginButtonClick()
{
    userName = ui->userTextEdit->text();
    password = ui->pwdTextEdit->text();
    if (userName.isEmpty()) {
        ShowInfoBox(QStringLiteral("请输入用户名"));
        return;
    }
    if (password.isEmpty()) {
        ShowInfoBox(QStringLiteral("请输入密码"));
        return;
    }
    Request::UserLogin(userName, password, &LoginDlg::OnAppServerLoginSuccess, &LoginDlg::OnAppServerError,
                       Answer::To(this));
}

void LoginDlg::OnAppServerLoginSuccess(const QVariantMap &result, void *context)
{
    qDebug() << "login success\n" << result;
    // The user record is replaced here, before the signature request is sent, so iLiveLogin can
    // later read the user id from it.
    UserInfo() = result;
    Answer::Deliver<LoginDlg>(context, [](LoginDlg *dlg) {
        Request::CreateUserSig(&LoginDlg::OnAppServerCreateSigSuccess, &LoginDlg::OnAppServerError, Answer::To(dlg));
    });
}

void LoginDlg::OnAppServerCreateSigSuccess(const QVariantMap &result, void *context)
{
    qDebug() << "create sig success\n" << result;
    const QVariant sig = result.value(QStringLiteral("userSig"));
    // Without a userSig the ticket is released and the chain stops; the dialog stays for another
    // try.
    if (sig.isNull()) {
        Answer::Discard(context);
        return;
    }
    Answer::Deliver<LoginDlg>(context, [sig](LoginDlg *dlg) {
        dlg->userSig = sig.toString();
        dlg->iLiveLogin();
    });
}

void LoginDlg::OnAppServerError(int, const QVariantMap &, void *context)
{
    Answer::Discard(context);
}

void LoginDlg::iLiveLogin()
{
    // These byte arrays keep the UTF-8 buffers alive until the function returns, since the SDK
    // receives only raw pointers.
    const QByteArray userId = UserInfo().value(QStringLiteral("userId")).toString().toUtf8();
    const QByteArray sig = userSig.toUtf8();
    ilive::GetILive()->login(userId.constData(), sig.constData(), &LoginDlg::OnLoginSuc, &LoginDlg::OnLoginErr,
                             Answer::To(this));
}

void LoginDlg::OnLoginSuc(void *data)
{
    DeliverLoginOutcome(data, 0, std::string());
}

void LoginDlg::OnLoginErr(int code, const char *desc, void *data)
{
    // A null desc becomes an empty string, so iLiveLoginCompleted always gets a valid message to
    // show.
    DeliverLoginOutcome(data, code, std::string(desc ? desc : ""));
}

void LoginDlg::DeliverLoginOutcome(void *data, int code, const std::string &desc)
{
    // The SDK waits until the outcome is handled.
    Answer::DeliverAndWait<LoginDlg>(data, [code, desc](LoginDlg *dlg) { dlg->iLiveLoginCompleted(code, desc); });
}

void LoginDlg::iLiveLoginCompleted(int code, const std::string &desc)
{
    if (code != 0) {
        qDebug() << "iLive Login Error:" << code;
        ShowCriticalBox(QString::fromStdString(desc), this);
        return;
    }
    // Reached only with code 0, so the credentials are saved only after the SDK accepted them.
    UserSettings::Instance().Save(userName, password);
    LiveListDlg::GetInstance()->showMaximized();
    close();
}
