// A media server of our own inside a private network namespace, for SDK tests that send real
// media without the classroom server. enter() moves the process into the namespace; call it
// first in main(), before any thread starts.
#pragma once

#include "MediaNamespace.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

class MediaLab
{
public:
    ~MediaLab();

    bool enter(QString *error);
    bool startServer(QString *error);
    // Kills the media server outright, as a crash would; startServer() brings it back, empty.
    void killServer();
    QUrl url() const;
    // A room that only holders of the tokens may join.
    bool createRoom(double room, const QStringList &tokens, QString *error);

private:
    MediaNamespace m_namespace;
    QTemporaryDir m_dir;
    QProcess m_server;
};
