// teacher-sim: a command-line teacher for demos and end-to-end tests.
#include "AppConfig.h"
#include "CommandRunner.h"
#include "GuiThread.h"
#include "SimOutput.h"
#include "TeacherSession.h"

#include <QCommandLineParser>
#include <QFile>
#include <QGuiApplication>
#include <QPointer>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

namespace
{

// Exit code for a bad command line or an unreadable script; main returns it before any session
// exists or the event loop runs.
constexpr int BadUsageExit = 3;

// Fills options and script from the command line, or prints the problem to stderr and returns
// false. --help prints the usage and ends the process with 0 inside showHelp. camera and mic are
// never set here, so they keep their empty defaults: the first camera's test picture and the 440
// Hz tone.
bool parseOptions(const QCoreApplication &app, SimOptions *options, QString *script)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A command-line teacher: hosts a live and sends the lesson's "
                                                    "commands read from standard input or a script."));
    parser.addHelpOption();
    const QCommandLineOption server(QStringLiteral("server"), QStringLiteral("JSON-RPC URL of the classroom server."),
                                    QStringLiteral("url"), AppConfig::ServerUrl());
    const QCommandLineOption user(QStringLiteral("user"), QStringLiteral("Teacher's login name."),
                                  QStringLiteral("name"), QStringLiteral("teacher1"));
    const QCommandLineOption password(QStringLiteral("password"), QStringLiteral("Teacher's password."),
                                      QStringLiteral("password"), QStringLiteral("demo123"));
    const QCommandLineOption live(QStringLiteral("live"),
                                  QStringLiteral("Live to host (default: the first on air, else the first to come)."),
                                  QStringLiteral("liveId"));
    const QCommandLineOption scriptFile(QStringLiteral("script"),
                                        QStringLiteral("Read commands from this file instead of standard input."),
                                        QStringLiteral("file"));
    const QCommandLineOption noVideo(QStringLiteral("no-video"), QStringLiteral("Open neither camera nor screen."));
    parser.addOptions({server, user, password, live, scriptFile, noVideo});
    // parse(), not process(): a bad option must end with our usage code, not the parser's 1.
    if (!parser.parse(app.arguments())) {
        std::fprintf(stderr, "teacher-sim: %s\n", qPrintable(parser.errorText()));
        return false;
    }
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    // Positional arguments are not accepted; only the first one is named in the error.
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "teacher-sim: unexpected argument %s\n", qPrintable(parser.positionalArguments().first()));
        return false;
    }
    options->server = QUrl(parser.value(server));
    options->user = parser.value(user);
    options->password = parser.value(password);
    options->liveId = parser.value(live);
    // --no-video is a plain flag, so video stays on unless it is given.
    options->video = !parser.isSet(noVideo);
    *script = parser.value(scriptFile);
    return true;
}

// Queues every line of the file into the runner before the session has started; main connects
// ready to CommandRunner::start, so the queued lines wait for that. Returns false only when the
// file cannot be opened.
bool feedScript(const QString &path, CommandRunner *runner)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::fprintf(stderr, "teacher-sim: cannot read %s: %s\n", qPrintable(path), qPrintable(file.errorString()));
        return false;
    }
    QTextStream in(&file);
    // Reads the script as UTF-8 whatever the locale, matching the fromUtf8 decoding of lines from
    // standard input.
    in.setCodec("UTF-8");
    while (!in.atEnd())
        runner->addLine(in.readLine());
    return true;
}

// A blocking read of standard input, on a thread of its own that the process never waits for.
void feedStdin(CommandRunner *runner)
{
    // The thread keeps a QPointer rather than a raw pointer, and checks it inside the posted call,
    // so a line that arrives after the runner is gone is dropped.
    std::thread([runner = QPointer<CommandRunner>(runner)]() {
        std::string line;
        while (std::getline(std::cin, line)) {
            const QString text = QString::fromUtf8(line.data(), int(line.size()));
            // Each line goes through GuiThread::Post instead of reaching the runner from this
            // reader thread.
            GuiThread::Post([runner, text]() {
                if (runner)
                    runner->addLine(text);
            });
        }
    }).detach();
}

} // namespace

int main(int argc, char *argv[])
{
    // No window is ever shown; the virtual devices only need the painting machinery.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("teacher-sim"));

    SimOptions options;
    QString script;
    if (!parseOptions(app, &options, &script))
        return BadUsageExit;

    SimOutput out;
    TeacherSession session(options, &out);
    CommandRunner runner(&session, &out);
    // Commands start only once the session is ready. Both the session's finished code and the
    // runner's failed code become app.exec()'s return value through QCoreApplication::exit.
    QObject::connect(&session, &TeacherSession::ready, &runner, &CommandRunner::start);
    QObject::connect(&session, &TeacherSession::finished, &app, &QCoreApplication::exit);
    QObject::connect(&runner, &CommandRunner::failed, &app, &QCoreApplication::exit);

    // Without --script, commands come from standard input; an unreadable script ends the run with
    // BadUsageExit before the session starts.
    if (script.isEmpty())
        feedStdin(&runner);
    else if (!feedScript(script, &runner))
        return BadUsageExit;

    // Deferred to the event loop, so every connection and the input feed are in place before the
    // session takes its first step.
    QTimer::singleShot(0, &session, &TeacherSession::start);
    const int code = app.exec();
    // The SDK's thread and the stdin reader may still be running: end without tearing them down.
    std::fflush(stdout);
    // _Exit runs no destructors and no atexit handlers, which is why stdout is flushed by hand
    // first; buffered C++ streams are not flushed.
    std::_Exit(code);
}
