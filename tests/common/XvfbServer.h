// A private X server for tests that run the real client. Each test process takes display numbers
// from its own range: with the lowest free number, a server that is just ending could remove the
// socket of a new server that took over its number, and the client would find no display.
#pragma once

#include <QProcess>
#include <QString>

class XvfbServer
{
public:
    XvfbServer() = default;
    ~XvfbServer();
    XvfbServer(const XvfbServer &) = delete;
    XvfbServer &operator=(const XvfbServer &) = delete;

    // Starts the server with one screen of the given geometry; false when none could start.
    bool start(const QString &screen = QStringLiteral("1280x800x24"));
    // ":N", empty until started.
    QString display() const { return m_display; }

private:
    QProcess m_process;
    QString m_display;
};
