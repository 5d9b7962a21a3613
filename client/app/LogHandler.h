// The client's log: one file per start-up day next to the executable, one line per message.
#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

// The process-wide message handler. Safe to call from any thread; lines never interleave.
void LogMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);

// "Teacher_yyyyMMdd.log" for the given day.
QString LogFileName(const QDate &day);

// The line written for one message ("Debug yyyy/MM/dd hh:mm:ss - text\n"); empty for unknown types.
QString FormatLogLine(QtMsgType type, const QDateTime &when, const QString &message);

// Keeps the ten log files with the greatest names in the application directory (or in `dir`).
void RemoveOldLogs();
void RemoveOldLogs(const QString &dir);

constexpr int KeptLogFiles = 10;

// Lets tests move the handler's clock; null restores the real one.
using LogClock = QDateTime (*)();
void SetLogClock(LogClock clock);
