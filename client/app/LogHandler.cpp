#include "LogHandler.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <mutex>

namespace
{

std::mutex g_logMutex;
QString g_logFilePath; // fixed by the first message of the run
LogClock g_clock = nullptr;

QDateTime Now()
{
    return g_clock ? g_clock() : QDateTime::currentDateTime();
}

const char *Template(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "Debug %1 - %2\n";
    case QtWarningMsg:
        return "Warning %1 - %2\n";
    case QtCriticalMsg:
        return "Critical %1 - %2\n";
    case QtFatalMsg:
        return "Fatal %1 - %2\n";
    default:
        return nullptr;
    }
}

} // namespace

QString LogFileName(const QDate &day)
{
    return QStringLiteral("Teacher_") + day.toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".log");
}

QString FormatLogLine(QtMsgType type, const QDateTime &when, const QString &message)
{
    const char *tmpl = Template(type);
    if (!tmpl)
        return QString();
    return QString::fromLatin1(tmpl).arg(when.toString(QStringLiteral("yyyy/MM/dd hh:mm:ss")), message);
}

void SetLogClock(LogClock clock)
{
    std::unique_lock<std::mutex> lock(g_logMutex);
    g_clock = clock;
}

void LogMessageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Anything logged while writing a line (a Qt warning from inside the file code) would
    // come back here on the same thread and deadlock; drop it instead.
    thread_local bool inHandler = false;
    if (inHandler)
        return;
    inHandler = true;

    {
        std::unique_lock<std::mutex> lock(g_logMutex);
        const QDateTime now = Now();
        if (g_logFilePath.isEmpty())
            g_logFilePath = QDir(QCoreApplication::applicationDirPath()).filePath(LogFileName(now.date()));
        const QString line = FormatLogLine(type, now, message);
        if (!line.isEmpty()) {
            QFile file(g_logFilePath);
            // UTF-8 whatever the locale, so the Chinese texts stay readable.
            if (file.open(QIODevice::WriteOnly | QIODevice::Append))
                file.write(line.toUtf8());
        }
    }

    inHandler = false;
}

void RemoveOldLogs()
{
    RemoveOldLogs(QCoreApplication::applicationDirPath());
}

void RemoveOldLogs(const QString &dir)
{
    const QDir logDir(dir);
    const QStringList names = logDir.entryList({QStringLiteral("Teacher*.log")}, QDir::Files, QDir::Name);
    const int surplus = names.size() - KeptLogFiles;
    for (int i = 0; i < surplus; ++i)
        QFile::remove(logDir.filePath(names.at(i)));
}
