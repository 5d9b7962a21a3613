// Reading the room commands other members send. Peers are not trusted: whatever does not have
// the expected shape reads as no command, code 0 or no member, never as an error.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

// A received command: its code and its parameter as text.
struct ReceivedCommand {
    int code = 0;
    QString param;
};

// False when the text is not a JSON object. A code that is not a whole number within int (as a
// JSON number or a text holding one) reads as 0; a numeric parameter reads as its decimal text.
bool ParseCommand(const QByteArray &json, ReceivedCommand *out);

// A command's member parameter: who the command is about.
struct ActionParem {
    QString nickname;
    QVariant userId; // the JSON value unchanged (string or number)
};

// Reads the member parameter of a command; true when it is an object that names a nickname.
bool ReadActionParam(const QString &param, ActionParem *out);
// The same, writing the room's log lines.
bool ParseActionParam(const QString &param, ActionParem *out);

// A user id held as a JSON string or number, as text, so "10002" and 10002 compare equal.
QString UserIdText(const QVariant &id);
