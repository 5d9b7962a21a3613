// The first window: initialises the live SDK and signs the user in through the server and the SDK.
#pragma once

#include <QDialog>
#include <QVariantMap>

#include <string>

namespace Ui
{
class LoginDlg;
}

class LoginDlg : public QDialog
{
    Q_OBJECT
public:
    explicit LoginDlg(QWidget *parent = nullptr);
    ~LoginDlg() override;

    static void OnAppServerLoginSuccess(const QVariantMap &result, void *context);
    static void OnAppServerCreateSigSuccess(const QVariantMap &result, void *context);
    // Either request failed: the request showed why; the dialog stays for another try.
    static void OnAppServerError(int errorType, const QVariantMap &error, void *context);

    void iLiveLogin();
    // SDK login outcome; may run on the SDK's thread.
    static void OnLoginSuc(void *data);
    static void OnLoginErr(int code, const char *desc, void *data);

private slots:
    void OnLoginButtonClick();

private:
    void InitSDK();
    // GUI thread; the SDK's thread waits until it has run.
    void iLiveLoginCompleted(int code, const std::string &desc);
    static void DeliverLoginOutcome(void *data, int code, const std::string &desc);

    Ui::LoginDlg *ui;
    int sdkAppId = 0;
    int sdkAccountType = 0;
    QString userName;
    QString password;
    QString userSig;
};
