#include <QApplication>
#include <QDebug>

#include "AppHelpers.h"
#include "LogHandler.h"
#include "LoginDlg.h"
#include "Platform.h"
#include "Startup.h"
#include "UpdateDlg.h"

int main(int argc, char *argv[])
{
    const bool glKeptOut = KeepGlIntegrationOut();
    QApplication app(argc, argv);
    RestoreGlIntegration(glKeptOut);
    app.installEventFilter(new ActiveFilter);
    RemoveOldLogs();

    // Step 4: the update dialog; its constructor sends the version check.
    UpdateDlg updateDlg;

    // Messages before this point go to the default output, not to the file.
    qInstallMessageHandler(LogMessageHandler);
    qDebug("startup---------------------------------\n");
    LoadTranslator(&app);
    app.setStyleSheet(ReadStyleSheet(QString::fromLatin1(DefaultStyleSheetPath())));

    // Steps 9-10: the login dialog.
    LoginDlg login;
    login.show();

    app.exec();
    TerminateCurrentProcess();
}
