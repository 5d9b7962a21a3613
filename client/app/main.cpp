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
    QApplication app(argc, argv);
    app.installEventFilter(new ActiveFilter);
    RemoveOldLogs();

    // The update dialog's constructor sends the version check; an answer that names a newer
    // version downloads and runs the installer.
    UpdateDlg updateDlg;

    // Messages before this point go to the default output, not to the file.
    qInstallMessageHandler(LogMessageHandler);
    qDebug("startup---------------------------------\n");
    LoadTranslator(&app);
    app.setStyleSheet(ReadStyleSheet(QString::fromLatin1(DefaultStyleSheetPath())));

    // Sign-in comes first; the lobby opens from it.
    LoginDlg login;
    login.show();

    app.exec();
    TerminateCurrentProcess();
}
