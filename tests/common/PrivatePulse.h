// A PulseAudio server of the test's own, with no sinks or sources until the test loads them.
// start() points PULSE_SERVER of this process (and of processes it starts later) at it; start
// it before anything in the process talks to a sound server. Runs as root, as on CI.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVector>

class PrivatePulse
{
public:
    PrivatePulse() = default;
    ~PrivatePulse();
    PrivatePulse(const PrivatePulse &) = delete;
    PrivatePulse &operator=(const PrivatePulse &) = delete;

    bool start(QString *error);
    // "unix:/…/native", for PULSE_SERVER.
    QString server() const;
    // Runs pactl against this server; false when it failed, else its trimmed output in *output.
    bool pactl(const QStringList &args, QString *output = nullptr) const;
    // load-module's index, or -1.
    int loadModule(const QString &module, const QStringList &args = {}) const;
    bool unloadModule(int index) const;
    // What a source (e.g. "SINK.monitor") carries for about ms: mono float samples at 48 kHz.
    QVector<float> record(const QString &source, int ms) const;

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
};
