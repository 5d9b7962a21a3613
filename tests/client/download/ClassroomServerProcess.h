// The real classroom server as a child process on free loopback ports, with a fresh database,
// serving the files of a downloads folder. Stopped when this object goes.
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

class ClassroomServerProcess {
public:
    ClassroomServerProcess() = default;
    ~ClassroomServerProcess();
    ClassroomServerProcess(const ClassroomServerProcess &) = delete;
    ClassroomServerProcess &operator=(const ClassroomServerProcess &) = delete;

    // The binary is looked for in DALVENKO_BIN_DIR, else beside the running program.
    bool start(const QString &downloadsDir, const QString &newestVersion, QString *why = nullptr);

    QString rpcUrl() const { return m_rpcUrl; }
    QString relayUrl() const { return m_relayUrl; }
    QUrl downloadUrl(const QString &name) const;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_rpcUrl;
    QString m_relayUrl;
};
