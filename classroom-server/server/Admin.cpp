// Operator commands: accounts, classes and lives without writing SQL.
#include "Passwords.h"
#include "ServerApp.h"
#include "Store.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QRegularExpression>
#include <QTextStream>

#include <cstdio>
#include <functional>
#include <iostream>

namespace
{

// One operator subcommand: runAdmin matches `name` against the second argument, adds `options` and
// the positional help to a fresh parser, opens the store and hands both to `run`, whose result
// becomes the exit code.
struct Command {
    const char *name;
    const char *description;
    QList<QCommandLineOption> options;
    const char *positional; // help text for positional arguments, or nullptr
    std::function<int(const QCommandLineParser &, Store &)> run;
};

// Returns 1 so each command can end with `return failWith(...)` and turn a printed error straight
// into a failing exit code.
int failWith(const QString &message)
{
    std::fprintf(stderr, "classroom-server: %s\n", qPrintable(message));
    return 1;
}

// Without --password the password is read from standard input, so it stays out of the process list.
QString passwordFrom(const QCommandLineParser &parser)
{
    if (parser.isSet(QStringLiteral("password")))
        return parser.value(QStringLiteral("password"));
    // Only the first line is read, and trimming drops surrounding spaces, so empty or blank input
    // gives an empty password, which both callers reject.
    std::string line;
    std::getline(std::cin, line);
    return QString::fromStdString(line).trimmed();
}

// Gives no value when the lookup fails, when no account has that login, or when `role` is set and
// the account's role differs; a null `role` accepts any account, and the three failures can't be
// told apart.
std::optional<UserRow> requireUser(Store &store, const QString &loginId, const char *role)
{
    const auto user = store.userByLogin(loginId);
    if (!user.ok() || !*user || (role && (*user)->role != QLatin1String(role)))
        return std::nullopt;
    return *user;
}

int addUser(const QCommandLineParser &p, Store &store)
{
    UserRow user;
    user.loginId = p.value(QStringLiteral("login"));
    user.nickname = p.value(QStringLiteral("nickname"));
    // Roles are stored as single letters: "t" with --teacher, otherwise "s".
    user.role = p.isSet(QStringLiteral("teacher")) ? QStringLiteral("t") : QStringLiteral("s");
    user.userId = p.value(QStringLiteral("user-id"));
    if (user.loginId.isEmpty() || user.nickname.isEmpty())
        return failWith(QStringLiteral("add-user needs --login and --nickname"));
    // Accepts 1 to 18 digits with no leading zero, e.g. "42" passes while "042" and "0" fail; an
    // empty --user-id skips this check and reaches the store empty.
    static const QRegularExpression digits(QStringLiteral("^[1-9][0-9]{0,17}$"));
    if (!user.userId.isEmpty() && !digits.match(user.userId).hasMatch())
        return failWith(QStringLiteral("--user-id must be a number"));
    // The password is read only after the other options pass, so a bad option fails before
    // anything is taken from standard input.
    const QString password = passwordFrom(p);
    if (password.isEmpty())
        return failWith(QStringLiteral("add-user needs a password (--password or one line on standard input)"));
    // Only the hash reaches the store, never the password itself.
    user.passwordHash = passwords::hashBase64(password);
    const auto id = store.addUser(user);
    if (!id.ok())
        return failWith(QStringLiteral("cannot add user: %1").arg(id.error()));
    // Prints the id the store returns, which is how the caller learns the id when none was given.
    std::printf("userId %s\n", qPrintable(*id));
    return 0;
}

int setPassword(const QCommandLineParser &p, Store &store)
{
    const QString password = passwordFrom(p);
    if (password.isEmpty())
        return failWith(QStringLiteral("set-password needs a password"));
    // The store answers whether a row changed; a successful call that changed nothing means no
    // account has this login.
    const auto changed = store.setPasswordHash(p.value(QStringLiteral("login")), passwords::hashBase64(password));
    if (!changed.ok())
        return failWith(QStringLiteral("cannot change the password: %1").arg(changed.error()));
    if (!*changed)
        return failWith(QStringLiteral("no account %1").arg(p.value(QStringLiteral("login"))));
    return 0;
}

int addClass(const QCommandLineParser &p, Store &store)
{
    // A student's login fails here like an unknown one, since requireUser demands the "t" role.
    const auto teacher = requireUser(store, p.value(QStringLiteral("teacher")), "t");
    if (!teacher || p.value(QStringLiteral("name")).isEmpty())
        return failWith(QStringLiteral("add-class needs --name and --teacher with a teacher's login name"));
    const auto id = store.addClass(
        {p.value(QStringLiteral("class-id")), p.value(QStringLiteral("name")), teacher->userId, QString()});
    if (!id.ok())
        return failWith(QStringLiteral("cannot add class: %1").arg(id.error()));
    std::printf("teachingClassId %s\n", qPrintable(*id));
    return 0;
}

int enrol(const QCommandLineParser &p, Store &store)
{
    const QString classId = p.value(QStringLiteral("class"));
    if (classId.isEmpty() || p.positionalArguments().isEmpty())
        return failWith(QStringLiteral("enrol needs --class ID and one or more student login names"));
    // Logins are handled one by one and the first failure stops the run, so students listed before
    // the failing one stay enrolled.
    for (const QString &login : p.positionalArguments()) {
        const auto student = requireUser(store, login, "s");
        if (!student)
            return failWith(QStringLiteral("no student %1").arg(login));
        if (const auto enrolled = store.enrol(classId, student->userId); !enrolled.ok())
            return failWith(QStringLiteral("cannot enrol %1: %2").arg(login, enrolled.error()));
    }
    return 0;
}

int addLive(const QCommandLineParser &p, Store &store)
{
    // The host must be a teacher account, and at least one --class is required; the class ids
    // themselves are not checked here.
    const auto host = requireUser(store, p.value(QStringLiteral("host")), "t");
    if (!host || p.value(QStringLiteral("title")).isEmpty() || p.values(QStringLiteral("class")).isEmpty())
        return failWith(QStringLiteral("add-live needs --title, --host (a teacher's login name) and --class"));
    LiveRow live;
    live.liveId = p.value(QStringLiteral("live-id"));
    // A missing or non-numeric --av-room-id converts to 0.
    live.avRoomId = p.value(QStringLiteral("av-room-id")).toLongLong();
    live.title = p.value(QStringLiteral("title"));
    live.hostId = host->userId;
    live.state = p.value(QStringLiteral("state"));
    live.classIds = p.values(QStringLiteral("class"));
    // --state defaults to "v" through its option default, so this rejects only a value given
    // explicitly.
    if (!QStringList{"v", "s", "i", "e"}.contains(live.state))
        return failWith(QStringLiteral("--state must be v, s, i or e"));
    const QString start = p.value(QStringLiteral("start"));
    // Without --start the current time is used; otherwise the text must match "yyyy-MM-dd hh:mm"
    // in local time, and any other shape gives an invalid time.
    const QDateTime startTime = start.isEmpty() ? QDateTime::currentDateTime()
                                                : QDateTime::fromString(start, QStringLiteral("yyyy-MM-dd hh:mm"));
    if (!startTime.isValid())
        return failWith(QStringLiteral("--start must look like 2024-05-01 19:00"));
    live.startTime = startTime.toMSecsSinceEpoch();
    // The end is the start plus the length in milliseconds: the default 45 minutes adds 45 × 60 ×
    // 1000 = 2,700,000 ms, and a non-numeric --minutes adds 0, so the live ends when it starts.
    live.endTime = live.startTime + p.value(QStringLiteral("minutes")).toLongLong() * 60 * 1000;
    const auto id = store.addLive(live);
    if (!id.ok())
        return failWith(QStringLiteral("cannot add live: %1").arg(id.error()));
    // The live is read back only to print the room number the store ended up with; if that read
    // fails, 0 is printed while the command still succeeds.
    const auto added = store.liveById(*id);
    std::printf("liveId %s avRoomId %lld\n", qPrintable(*id), added.ok() && *added ? (*added)->avRoomId : 0LL);
    return 0;
}

int list(const QCommandLineParser &, Store &store)
{
    // Writes through a QTextStream on stdout, which flushes when it goes out of scope at return.
    QTextStream out(stdout);
    const auto found = store.users();
    if (!found.ok())
        return failWith(QStringLiteral("cannot read accounts: %1").arg(found.error()));
    const QList<UserRow> &users = *found;
    out << "users:\n";
    for (const UserRow &user : users)
        out << "  " << user.userId << "  " << user.loginId << "  " << user.nickname << "  "
            << (user.isTeacher() ? "teacher" : "student") << "\n";
    // Every class and live belongs to a teacher, so listing per teacher covers them all.
    for (const UserRow &teacher : users) {
        if (!teacher.isTeacher())
            continue;
        out << "classes of " << teacher.loginId << ":\n";
        const auto classes = store.classesOf(teacher);
        // Each teacher's lives are read as a single page; Page{0, 1000} is what bounds that read.
        const auto lives = store.livesOf(teacher, std::nullopt, Page{0, 1000});
        if (!classes.ok() || !lives.ok())
            return failWith(QStringLiteral("cannot read classes and lives: %1").arg(classes.error() + lives.error()));
        for (const ClassRow &row : *classes)
            out << "  " << row.classId << "  " << row.name << "\n";
        out << "lives hosted by " << teacher.loginId << ":\n";
        for (const LiveRow &live : lives->rows)
            out << "  " << live.liveId << "  avRoomId " << live.avRoomId << "  " << live.state << "  " << live.title
                << "  classes " << live.classIds.join(',') << "\n";
    }
    return 0;
}

QList<Command> commands()
{
    // One option object is shared by add-user and set-password so both read the password the same
    // way.
    const QCommandLineOption password("password", "Password (default: read one line from standard input).", "PW");
    // A fourth string in an option is its default value, as with --minutes "45" and --state "v".
    return {
        {"add-user",
         "Add an account and print its user id.",
         {{"login", "Login name.", "NAME"},
          {"nickname", "Name shown to others.", "NICK"},
          {"teacher", "The account is a teacher's (default: a student's)."},
          {"user-id", "User id (digits; default: the next free one).", "ID"},
          password},
         nullptr,
         addUser},
        {"set-password",
         "Change an account's password.",
         {{"login", "Login name.", "NAME"}, password},
         nullptr,
         setPassword},
        {"add-class",
         "Add a teaching class and print its id.",
         {{"name", "Class name.", "NAME"},
          {"teacher", "Login name of the class's teacher.", "LOGIN"},
          {"class-id", "Class id (default: the next free one).", "ID"}},
         nullptr,
         addClass},
        {"enrol", "Put students into a class.", {{"class", "Class id.", "ID"}}, "Student login names.", enrol},
        {"add-live",
         "Add a live and print its liveId and avRoomId.",
         {{"title", "Title.", "TEXT"},
          {"host", "Login name of the teacher who hosts it.", "LOGIN"},
          {"class", "Class id; repeat for a live of several classes.", "ID"},
          {"start", "Planned start, local time \"yyyy-MM-dd hh:mm\" (default: now).", "TIME"},
          {"minutes", "Planned length in minutes.", "N", "45"},
          {"state", "v or s not started, i on air, e ended.", "STATE", "v"},
          {"live-id", "Live id (default: the next free one).", "ID"},
          {"av-room-id", "Room number (default: the next free one).", "N"}},
         nullptr,
         addLive},
        {"list", "Print accounts, classes and lives.", {}, nullptr, list},
    };
}

} // namespace

// Only compares names; the command list is rebuilt on each call, which is cheap since it holds
// only descriptions and function pointers.
bool isAdminCommand(const QString &name)
{
    for (const Command &command : commands()) {
        if (name == QLatin1String(command.name))
            return true;
    }
    return false;
}

// Expects args to hold at least the program name and the command name, because at(1) is read
// without a check; isAdminCommand can confirm the name beforehand.
int runAdmin(const QStringList &args)
{
    for (const Command &command : commands()) {
        if (args.at(1) != QLatin1String(command.name))
            continue;
        QCommandLineParser parser;
        parser.setApplicationDescription(QLatin1String(command.description));
        parser.addHelpOption();
        parser.addOption({"db", "SQLite database file (default: classroom.db beside the executable).", "FILE",
                          defaultDatabasePath()});
        parser.addOptions(command.options);
        if (command.positional)
            parser.addPositionalArgument(QStringLiteral("names"), QLatin1String(command.positional), "NAME...");
        // Removes the command name and appends it to the program name, so usage and help text read
        // as "program command" and the parser sees only that command's options.
        QStringList rest = args;
        rest.removeAt(1);
        rest[0] += QLatin1Char(' ') + QLatin1String(command.name);
        // process() ends the program itself on --help or on an unknown or malformed option, so the
        // lines below run only on a valid command line.
        parser.process(rest);
        // The database opens only after parsing succeeds, at --db or the default path beside the
        // executable.
        Store store;
        if (const auto opened = store.open(parser.value(QStringLiteral("db"))); !opened.ok())
            return failWith(QStringLiteral("cannot open database: %1").arg(opened.error()));
        return command.run(parser, store);
    }
    // Exit code 2 marks a name that matches no command, unlike the 1 that failWith returns.
    return 2;
}
