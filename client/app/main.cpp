#include <QApplication>
#include <QDebug>
#include <QDialog>

#include "AppHelpers.h"
#include "LogHandler.h"
#include "Platform.h"
#include "Startup.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    app.installEventFilter(new ActiveFilter);
    RemoveOldLogs();

    // Step 4: the update dialog.

    // Messages before this point go to the default output, not to the file.
    qInstallMessageHandler(LogMessageHandler);
    qDebug("startup---------------------------------\n");
    LoadTranslator(&app);
    app.setStyleSheet(ReadStyleSheet(QString::fromLatin1(DefaultStyleSheetPath())));

    // Steps 9-10: the login dialog. Until it exists an empty dialog stands in for it, so that
    // closing it ends the event loop the same way.
    QDialog loginStandIn;
    loginStandIn.show();

    app.exec();
    TerminateCurrentProcess();
}
