// The classroom-server command: serve, or run an operator command on the database.
#pragma once

#include "LiveRelay.h"

#include <QString>

class QCoreApplication;
class Store;

QString defaultDatabasePath();
// The live relay asks the store whether a user may enter the live behind a room.
LiveRelay::LiveLookup relayLookup(Store &store);
int runServer(QCoreApplication &app);
// args[1] is the operator command's name. Returns the exit code.
int runAdmin(const QStringList &args);
bool isAdminCommand(const QString &name);
