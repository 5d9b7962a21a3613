/*
 * Starts the classroom server, or runs an admin command instead when the first argument names one.
 */
#include "ServerApp.h"

#include <QCoreApplication>
#include <QStringList>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("classroom-server"));
    const QStringList args = QCoreApplication::arguments();
    if (args.size() > 1 && isAdminCommand(args.at(1)))
        return runAdmin(args);
    return runServer(app);
}
