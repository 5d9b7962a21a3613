/*
 * Holds the simulator's pure helpers. parseCommand splits a script line into its word and checked
 * arguments, and expect goes to parseExpect for a quoted pattern and an optional timeout. The JSON
 * and user-parameter readers wrap the shared CmdParser functions. The escapers keep values on one
 * output line, while pickLive and secondsSince choose the live and measure the elapsed time.
 */
#include "SimText.h"

#include "CmdParser.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace sim
{

namespace
{

Command usage(const QString &word, const QString &how)
{
    Command c;
    c.word = word;
    c.error = QStringLiteral("usage: %1").arg(how);
    return c;
}

bool isSingleToken(const QString &s)
{
    // Any whitespace, tabs included, rejects the token; an empty string fails too.
    return !s.isEmpty() && !s.contains(QRegularExpression(QStringLiteral("\\s")));
}

// expect "<pattern with spaces>" [ms]  or  expect <pattern> [ms]
Command parseExpect(const QString &rest)
{
    // Built once, so every malformed form returns the same usage error.
    const Command bad = usage(QStringLiteral("expect"), QStringLiteral("expect <regex>|\"<regex>\" [timeout ms]"));
    QString pattern;
    QString tail;
    if (rest.startsWith(QLatin1Char('"'))) {
        // There are no escapes inside the quotes: the next quote closes the pattern. Example: "a
        // b" 500 gives the pattern a b and the tail 500, while "a b with no closing quote fails.
        const int close = rest.indexOf(QLatin1Char('"'), 1);
        if (close < 0)
            return bad;
        pattern = rest.mid(1, close - 1);
        tail = rest.mid(close + 1).trimmed();
    } else {
        const int space = rest.indexOf(QRegularExpression(QStringLiteral("\\s")));
        pattern = space < 0 ? rest : rest.left(space);
        tail = space < 0 ? QString() : rest.mid(space).trimmed();
    }
    // A pair of empty quotes gives an empty pattern, which is rejected.
    if (pattern.isEmpty())
        return bad;
    Command c;
    c.word = QStringLiteral("expect");
    c.text = pattern;
    c.number = DefaultExpectTimeoutMs;
    if (!tail.isEmpty()) {
        bool ok = false;
        // A tail that is not a whole number or is negative fails; for example, expect ready 2s is
        // a usage error.
        c.number = tail.toLongLong(&ok);
        if (!ok || c.number < 0)
            return bad;
    }
    return c;
}

} // namespace

Command parseCommand(const QString &line)
{
    const QString trimmed = line.trimmed();
    Command c;
    // Blank lines and # comments return an empty word and no error, and the runner skips them.
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
        return c;
    const int space = trimmed.indexOf(QRegularExpression(QStringLiteral("\\s")));
    c.word = space < 0 ? trimmed : trimmed.left(space);
    const QString rest = space < 0 ? QString() : trimmed.mid(space).trimmed();

    if (c.word == QLatin1String("invite") || c.word == QLatin1String("off")) {
        if (!isSingleToken(rest))
            return usage(c.word, c.word + QStringLiteral(" <userId>"));
        c.target = rest;
    } else if (c.word == QLatin1String("wait") || c.word == QLatin1String("over") || c.word == QLatin1String("end") ||
               c.word == QLatin1String("quit")) {
        if (!rest.isEmpty())
            return usage(c.word, c.word);
    } else if (c.word == QLatin1String("say")) {
        if (rest.isEmpty())
            return usage(c.word, QStringLiteral("say <text>"));
        c.text = rest;
    } else if (c.word == QLatin1String("sleep")) {
        bool ok = false;
        // A missing number fails as well, because an empty string does not convert.
        c.number = rest.toLongLong(&ok);
        if (!ok || c.number < 0)
            return usage(c.word, QStringLiteral("sleep <ms>"));
    } else if (c.word == QLatin1String("expect")) {
        return parseExpect(rest);
    } else {
        // An unknown word keeps its word but carries an error, so the runner prints it and runs
        // nothing.
        c.error = QStringLiteral("unknown command: %1").arg(c.word);
    }
    return c;
}

bool parseCmdJson(const QByteArray &data, ReceivedCmd *out)
{
    ReceivedCommand command;
    if (!ParseCommand(data, &command))
        return false;
    out->code = command.code;
    out->param = command.param;
    return true;
}

bool parseUserParam(const QString &param, Member *out)
{
    ActionParem member;
    // The fields are copied even when ReadActionParam returns false; the caller uses the nickname
    // only on true.
    const bool named = ReadActionParam(param, &member);
    out->nickname = member.nickname;
    out->userId = UserIdText(member.userId);
    return named;
}

QString jsonQuoted(const QString &s)
{
    // Encodes s as a one-element JSON array and strips the brackets, leaving a quoted, escaped
    // string; for example, ab"c becomes "ab\"c" and a newline becomes \n.
    const QByteArray array = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

QString escapedText(const QString &s)
{
    QString out;
    out.reserve(s.size());
    // Only backslash, LF and CR are escaped, and backslash is doubled, so an escaped newline never
    // reads the same as a literal backslash followed by n.
    for (const QChar ch : s) {
        if (ch == QLatin1Char('\\'))
            out += QLatin1String("\\\\");
        else if (ch == QLatin1Char('\n'))
            out += QLatin1String("\\n");
        else if (ch == QLatin1Char('\r'))
            out += QLatin1String("\\r");
        else
            out += ch;
    }
    return out;
}

QVariantMap pickLive(const QVariantList &lives, const QString &wantedLiveId, const QString &hostUserId)
{
    QVariantMap notEnded;
    for (const QVariant &entry : lives) {
        const QVariantMap live = entry.toMap();
        // A named live is matched by liveId alone, whatever its host or state; with no match the
        // result is empty.
        if (!wantedLiveId.isEmpty()) {
            if (live.value(QStringLiteral("liveId")).toString() == wantedLiveId)
                return live;
            continue;
        }
        const QVariant host = live.value(QStringLiteral("hostUserId"));
        // An entry without hostUserId reads as a null QVariant and is kept.
        if (!host.isNull() && host.toString() != hostUserId)
            continue;
        const QString state = live.value(QStringLiteral("state")).toString();
        // The first entry in state "i" wins at once; otherwise the first one in "v" or "s" is
        // remembered. Example: states v then i return the i entry.
        if (state == QLatin1String("i"))
            return live;
        if (notEnded.isEmpty() && (state == QLatin1String("v") || state == QLatin1String("s")))
            notEnded = live;
    }
    return notEnded;
}

qint64 secondsSince(qint64 startMs, qint64 nowMs)
{
    // Example: start 1000 and now 3500 give 2; a now before start gives 0.
    return nowMs > startMs ? (nowMs - startMs) / 1000 : 0;
}

} // namespace sim
