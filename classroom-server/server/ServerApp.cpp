/*
 * Starts the classroom server from the command line: it reads the ports and options, opens the
 * SQLite store, seeds demo data if asked, and reads the relay secret. It then builds the RPC
 * service, the live relay, an optional media server and the HTTP server, in that order. The relay
 * and the RPC service share the store. relayLookup and tieRelayToSessions give the relay closures
 * that ask the store about membership and sessions. Sign-in notices reach the relay through a
 * handover queue, because they arrive on HTTP worker threads. Once both listeners are bound,
 * runServer prints one status line and blocks in the Qt event loop until SIGINT or SIGTERM quits
 * it, then tears the pieces down in a fixed order.
 */
#include "ServerApp.h"

#include "DemoData.h"
#include "Downloads.h"
#include "HandOver.h"
#include "HttpServer.h"
#include "LiveRelay.h"
#include "MediaRooms.h"
#include "RpcService.h"
#include "Store.h"

#include "Clock.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>

#include <cstdio>
#include <memory>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace
{

// Appended to the application description in runServer, so --help also lists the operator
// commands.
const char *const kSubcommandHelp =
    "\nOperator commands (each takes --db FILE; see \"classroom-server COMMAND --help\"):\n"
    "  add-user      add a student or teacher account\n"
    "  set-password  change an account's password\n"
    "  add-class     add a teaching class\n"
    "  enrol         put students into a class\n"
    "  add-live      add a live to one or more classes\n"
    "  list          print accounts, classes and lives\n";

#ifdef Q_OS_UNIX
// Both ends of a socket pair: the signal handler writes to [1], and a QSocketNotifier in the event
// loop watches [0]. It stays {-1, -1} when socketpair fails.
int g_signalPipe[2] = {-1, -1};

// Runs inside the signal handler, so it does nothing but write one byte; the notifier then wakes
// the event loop, and quit() runs there instead.
void onSignal(int)
{
    // The byte's value does not matter; any readable data activates the notifier.
    const char byte = 1;
    // Only async-signal-safe work here; the event loop does the rest.
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

// SIGINT and SIGTERM end the event loop, so main can stop the listeners in order.
void quitOnSignals(QCoreApplication &app)
{
    // Without the pair no handler is installed, so SIGINT and SIGTERM keep their default action
    // and end the process at once, skipping the ordered shutdown.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return;
    // Parented to app, so it lives as long as the event loop; the byte is never read, because the
    // only effect wanted is quit().
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls interrupted by the signal resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}
// Every client connection takes a descriptor; the usual soft limit of 1024 is below the
// HTTP side's own connection cap.
void raiseDescriptorLimit()
{
    struct rlimit limit = {};
    // Only the soft limit is raised, up to the hard limit; a failing setrlimit is ignored, and the
    // server then runs with the old limit.
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}
#else
// On other platforms there is no signal pipe or descriptor limit to set, so both helpers do
// nothing.
void quitOnSignals(QCoreApplication &) {}
void raiseDescriptorLimit() {}
#endif

// Accepts 0..65535 and writes *port only on success; 0 later lets the listener choose a free port.
// For example "70000" or "abc" prints the message, leaves *port unchanged and returns false.
bool readPort(const QCommandLineParser &parser, const QString &name, quint16 *port)
{
    bool ok = false;
    const uint value = parser.value(name).toUInt(&ok);
    if (!ok || value > 65535) {
        std::fprintf(stderr, "classroom-server: --%s needs a port number (0 picks a free one)\n", qPrintable(name));
        return false;
    }
    *port = quint16(value);
    return true;
}

// How long runServer waits for the media server to report ready before printing the status line.
constexpr int kMediaStartMs = 3000;

// A secret comes in a file: any local user can read a process's command line.
bool readSecretFile(const QString &path, QString *secret)
{
    QFile file(path);
    // Only the first line, up to 4096 bytes, is read and trimmed. If the file cannot be opened,
    // *secret keeps what was passed in; startMedia passes an empty string, so that case and an
    // empty line both print the error and return false.
    if (file.open(QIODevice::ReadOnly))
        *secret = QString::fromUtf8(file.readLine(4096)).trimmed();
    if (secret->isEmpty())
        std::fprintf(stderr, "classroom-server: no secret in %s\n", qPrintable(path));
    return !secret->isEmpty();
}

// With --janus-url an external Janus is used with the given admin key and optional API secret.
// Otherwise the program named by --janus is started by this process. Returns null only when a
// secret file was named but yielded no secret; runServer then exits with code 1.
std::unique_ptr<MediaRooms> startMedia(const QCommandLineParser &parser, const QByteArray &roomKey)
{
    auto media = std::make_unique<MediaRooms>(roomKey);
    if (parser.isSet(QStringLiteral("janus-url"))) {
        QString apiSecret;
        if (parser.isSet(QStringLiteral("janus-api-secret-file")) &&
            !readSecretFile(parser.value(QStringLiteral("janus-api-secret-file")), &apiSecret))
            return nullptr;
        media->useExternalJanus(parser.value(QStringLiteral("janus-url")),
                                parser.value(QStringLiteral("janus-admin-key")), apiSecret);
    } else {
        JanusOptions options;
        options.program = parser.value(QStringLiteral("janus"));
        options.iceInterface = parser.value(QStringLiteral("janus-interface"));
        media->runOwnJanus(options);
    }
    return media;
}

// Once any account exists, demo data is skipped but still counted as success, so the server
// starts. Only a store error or a failed demo::load returns false. When the account check itself
// fails, its error becomes the reported failure and nothing is loaded.
bool loadDemo(Store &store)
{
    const auto hasUsers = store.hasUsers();
    if (hasUsers.ok() && *hasUsers) {
        std::fprintf(stderr, "classroom-server: database already has accounts; demo data not loaded\n");
        return true;
    }
    const StoreStatus loaded = hasUsers.ok() ? demo::load(store, nowMs()) : StoreStatus::failure(hasUsers);
    if (!loaded.ok())
        std::fprintf(stderr, "classroom-server: demo data failed: %s\n", qPrintable(loaded.error()));
    return loaded.ok();
}

// A relay signature works only while the session it was issued to is its user's current one;
// a newer sign-in takes the older relay connection offline.
void tieRelayToSessions(LiveRelay &relay, RpcService &rpc, Store &store, handover::Queue &toRelay)
{
    // A session tag is current only when it equals the user's active tag; an empty tag or a store
    // error counts as not current.
    relay.setSessionCheck([&store](const QString &userId, const QString &session) {
        const auto current = store.activeSessionTag(userId);
        return current.ok() && !current->isEmpty() && *current == session;
    });
    // Runs on the HTTP worker that handled the new sign-in. Posting through toRelay makes
    // recheckSession run on the relay's thread. userId is copied into the task because it runs
    // later.
    rpc.setSessionReplaced([&relay, &toRelay](const QString &userId) {
        toRelay.post(&relay, [&relay, userId] { relay.recheckSession(userId); });
    });
}

} // namespace

LiveRelay::LiveLookup relayLookup(Store &store)
{
    // The store is captured by reference, so it must outlive the returned function. An unknown
    // room or a store error gives nullopt. A failing mayEnter gives facts with entry refused, not
    // nullopt.
    return [&store](quint32 room, const QString &userId) -> std::optional<LiveRelay::LiveFacts> {
        const auto live = store.liveByRoom(room);
        if (!live.ok() || !*live)
            return std::nullopt;
        // A store that cannot answer keeps the user out.
        const auto member = store.mayEnter(userId, **live);
        return LiveRelay::LiveFacts{(*live)->hostId, (*live)->state, member.ok() && *member};
    };
}

QString defaultDatabasePath()
{
    // Resolved against the executable's folder, not the working directory; it is --db's default.
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("classroom.db"));
}

// Returns 2 for a bad port, 1 for any other start-up failure, and otherwise the event loop's exit
// code. Store, services, relay and HTTP server all live on this stack frame, so the whole server
// is gone when it returns.
int runServer(QCoreApplication &app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Classroom server: JSON-RPC application server, installer downloads and live relay, "
                       "on loopback.") +
        QLatin1String(kSubcommandHelp));
    parser.addHelpOption();
    parser.addOptions({
        {"http-port", "HTTP port for JSON-RPC and downloads (0: any free port).", "N", "8360"},
        {"live-port", "WebSocket port of the live relay (0: any free port).", "N", "8361"},
        {"db", "SQLite database file (default: classroom.db beside the executable).", "FILE", defaultDatabasePath()},
        {"demo", "Load the demo school into an empty database."},
        {"downloads", "Folder whose files are served under /downloads/.", "DIR"},
        {"installer", "File in the downloads folder offered to outdated clients (default: the newest file).", "NAME"},
        {"newest-version", "Newest client version; older clients are told to update.", "V", "1.0"},
        {"threads", "HTTP worker threads.", "N", "32"},
        {"verbose", "Log every JSON-RPC call."},
        {"janus", "Janus program this server runs as its media server.", "FILE", "janus"},
        {"janus-interface", "Network interface our Janus offers media on (default: all).", "NAME"},
        {"janus-url", "Use the Janus at this WebSocket URL instead of running one.", "URL"},
        {"janus-admin-key", "The VideoRoom admin key of the Janus given by --janus-url.", "KEY"},
        {"janus-api-secret-file", "File holding the API secret (api_secret) of the Janus given by --janus-url.",
         "FILE"},
        {"no-media", "Run without a media server."},
    });
    // For --help, or for options it cannot parse, process() prints and ends the program itself.
    parser.process(app);

    quint16 httpPort = 0;
    quint16 livePort = 0;
    // Both ports are checked before anything is opened, so a bad port exits with code 2 and leaves
    // the database untouched.
    if (!readPort(parser, QStringLiteral("http-port"), &httpPort) ||
        !readPort(parser, QStringLiteral("live-port"), &livePort))
        return 2;

    raiseDescriptorLimit();
    Store store;
    if (const auto opened = store.open(parser.value(QStringLiteral("db"))); !opened.ok()) {
        std::fprintf(stderr, "classroom-server: cannot open database %s: %s\n", qPrintable(parser.value("db")),
                     qPrintable(opened.error()));
        return 1;
    }
    // With --demo on a database that already has accounts, only a note is printed and start-up
    // continues.
    if (parser.isSet(QStringLiteral("demo")) && !loadDemo(store))
        return 1;
    // The secret is read from the database on every start. The same bytes sign relay access and
    // key the media rooms below.
    const auto secret = store.relaySecret();
    if (!secret.ok()) {
        std::fprintf(stderr, "classroom-server: cannot read the relay secret: %s\n", qPrintable(secret.error()));
        return 1;
    }

    Downloads downloads(parser.value(QStringLiteral("downloads")), parser.value(QStringLiteral("installer")));
    // A missing folder or installer only warns and the server still starts; the installer is
    // checked only when the folder exists.
    if (parser.isSet(QStringLiteral("downloads")) && !downloads.enabled())
        std::fprintf(stderr, "classroom-server: downloads folder %s does not exist; nothing is served\n",
                     qPrintable(parser.value("downloads")));
    else if (parser.isSet(QStringLiteral("installer")) && downloads.installerName().isEmpty())
        std::fprintf(stderr, "classroom-server: installer %s is not in the downloads folder\n",
                     qPrintable(parser.value("installer")));
    RpcConfig config;
    config.newestVersion = parser.value(QStringLiteral("newest-version"));
    config.verbose = parser.isSet(QStringLiteral("verbose"));
    RpcService rpc(store, downloads, config);

    LiveRelay relay(*secret, relayLookup(store));
    handover::Queue toRelay; // sign-ins run on HTTP workers; the relay lives on this thread
    tieRelayToSessions(relay, rpc, store, toRelay);
    std::unique_ptr<MediaRooms> media;
    if (!parser.isSet(QStringLiteral("no-media"))) {
        // A media server that cannot be configured stops start-up; only --no-media runs without
        // one.
        media = startMedia(parser, *secret);
        if (!media)
            return 1;
        relay.setMediaHooks(media.get());
    }
    // Loopback only. With --live-port 0 the system chooses the port, and relay.port() in the
    // status line reports it.
    if (!relay.listen(QHostAddress::LocalHost, livePort)) {
        std::fprintf(stderr, "classroom-server: cannot listen on live port %u\n", livePort);
        return 1;
    }
    HttpServer http(rpc, downloads, parser.value(QStringLiteral("threads")).toInt());
    // bind returns the port actually bound, or 0 on failure, so after --http-port 0 httpPort holds
    // the chosen port.
    httpPort = http.bind(QStringLiteral("127.0.0.1"), httpPort);
    if (httpPort == 0) {
        std::fprintf(stderr, "classroom-server: cannot listen on HTTP port %s\n",
                     qPrintable(parser.value("http-port")));
        return 1;
    }
    // The RPC service learns the real HTTP port only after binding.
    rpc.setHttpPort(httpPort);
    http.start();
    // Installed only once both listeners are up; a signal before this point still ends the process
    // with the default action.
    quitOnSignals(app);

    // Janus answers within a moment; the line then tells whether media works.
    if (media)
        media->waitReady(kMediaStartMs);
    const QString mediaState = media ? media->describe() : QStringLiteral("off");
    std::printf("classroom-server listening: http://127.0.0.1:%u/app-server/jsonrpc/ live relay ws://127.0.0.1:%u/ "
                "media %s\n",
                httpPort, relay.port(), qPrintable(mediaState));
    std::fflush(stdout);

    const int code = app.exec();
    // HTTP stops first. The relay then drops its media hooks before the media rooms are destroyed,
    // so it keeps no pointer to them.
    http.stop();
    relay.setMediaHooks(nullptr);
    media.reset();
    std::printf("classroom-server stopped\n");
    std::fflush(stdout);
    return code;
}
