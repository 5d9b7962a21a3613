// A private network namespace for a test with real media. Janus never offers loopback ICE
// candidates, so the lesson runs between the two private addresses of a veth pair that lives
// inside the namespace. create() moves this process into it: every socket, thread and child
// process made afterwards (classroom server, Janus, SDK peers) is inside, and nothing the test
// sends can leave the machine. Needs root; each object has its own namespace, removed at the end.
#pragma once

#include <QString>
#include <QStringList>

class MediaNamespace
{
public:
    MediaNamespace() = default;
    ~MediaNamespace();
    MediaNamespace(const MediaNamespace &) = delete;
    MediaNamespace &operator=(const MediaNamespace &) = delete;

    // Call before the test starts any thread. False (with *error) when no namespace could be made.
    bool create(QString *error = nullptr);
    // Moves this process back out and deletes the namespace (the destructor does it too).
    void remove();

    QString name() const { return m_name; }
    // The end of the veth pair to give Janus (--janus-interface) and its address.
    static QString interfaceName() { return QStringLiteral("dvm0"); }
    static QString address() { return QStringLiteral("10.77.0.1"); }
    // The other end and its address, for peers.
    static QString peerInterfaceName() { return QStringLiteral("dvm1"); }
    static QString peerAddress() { return QStringLiteral("10.77.0.2"); }
    // The command line that runs a program inside explicitly, for processes started elsewhere.
    QStringList wrap(const QString &program, const QStringList &args = {}) const;

private:
    QString m_name;
    int m_home = -1; // the namespace this process came from
};
