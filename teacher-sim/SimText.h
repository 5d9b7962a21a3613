// The simulator's small decisions, kept free of network and SDK so they can be tested alone.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

namespace sim
{

// One line of input, split and checked. `error` is non-empty when the line is unusable.
struct Command {
    QString word;      // empty for blank lines and comments
    QString target;    // invite, off: the user id
    QString text;      // say: the text; expect: the pattern
    qint64 number = 0; // sleep: ms; expect: timeout in ms
    QString error;
};

constexpr qint64 DefaultExpectTimeoutMs = 10000;

Command parseCommand(const QString &line);

// A custom element's command: false when the data is not a JSON object.
struct ReceivedCmd {
    int code = 0;
    QString param;
};
bool parseCmdJson(const QByteArray &data, ReceivedCmd *out);

// The member announced by a user parameter; false when it is not an object with a nickname.
struct Member {
    QString userId;
    QString nickname;
};
bool parseUserParam(const QString &param, Member *out);

// Output helpers: one event per line, so nothing in a value may break the line.
QString jsonQuoted(const QString &s);
QString escapedText(const QString &s);

// The live to open: the one named, else the first on air, else the first not yet ended.
// Lives of other hosts are skipped unless named. Returns an empty map when none fits.
QVariantMap pickLive(const QVariantList &lives, const QString &wantedLiveId, const QString &hostUserId);

// Whole seconds from startMs to nowMs (ms since the epoch), never negative.
qint64 secondsSince(qint64 startMs, qint64 nowMs);

} // namespace sim
