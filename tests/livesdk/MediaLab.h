// A private network namespace with its own media server, for tests that send real media: the
// media server never offers loopback candidates, so the lesson runs over a veth pair that exists
// only inside the namespace. enter() moves the calling thread there; call it first in main(),
// before any thread starts, so every thread and child process of the test lives inside.
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

class MediaLab
{
public:
    MediaLab();
    ~MediaLab();

    bool enter(QString *error);
    bool startServer(QString *error);
    QUrl url() const;
    // A room that only holders of the tokens may join.
    bool createRoom(double room, const QStringList &tokens, QString *error);

private:
    bool run(const QStringList &args, QString *error);

    QString m_name;
    QTemporaryDir m_dir;
    QProcess m_server;
    bool m_created = false;
};
