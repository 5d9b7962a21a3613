// The classroom-server command: serve, or run an operator command on the database.
#pragma once

#include <QString>

class QCoreApplication;

QString defaultDatabasePath();
int runServer(QCoreApplication &app);
// args[1] is the operator command's name. Returns the exit code.
int runAdmin(const QStringList &args);
bool isAdminCommand(const QString &name);
