/*
 * Runs a janus media server as a child process, with its config files written into a temporary
 * directory, and drives its WebSocket API. ApiCall turns each request into a blocking call by
 * spinning a local event loop until an answer, a disconnect or a 5-second timeout. startServer()
 * writes the configs, starts the process and polls with "info" requests until the server answers;
 * createRoom() opens a session, attaches the videoroom plugin and sends a create request.
 * killServer() is also run from the destructor.
 */
#include "MediaLab.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>
#include <QWebSocket>

namespace
{

// The same key goes into the videoroom config and into each room create request; the two must
// match.
const char kRoomKey[] = "lab-room-key";
// Used both in the websockets transport config and in url(), so changing it moves both.
constexpr int kApiPort = 18188;

// One request and its answer over a fresh connection; the server's answers are small.
class ApiCall
{
public:
    // Blocks until the socket connects, disconnects or 5 seconds pass; a failed connection leaves
    // the socket unconnected, which ask() checks.
    explicit ApiCall(const QUrl &url)
    {
        QNetworkRequest request(url);
        request.setRawHeader("Sec-WebSocket-Protocol", "janus-protocol");
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived, [this](const QString &text) {
            const QJsonObject msg = QJsonDocument::fromJson(text.toUtf8()).object();
            // Replies whose "janus" field is "ack" are skipped, so the loop keeps waiting for the
            // real answer.
            if (msg.value(QLatin1String("janus")).toString() != QLatin1String("ack")) {
                m_answer = msg;
                m_loop.quit();
            }
        });
        QObject::connect(&m_socket, &QWebSocket::connected, &m_loop, &QEventLoop::quit);
        QObject::connect(&m_socket, &QWebSocket::disconnected, &m_loop, &QEventLoop::quit);
        m_socket.open(request);
        wait();
    }

    // Each request gets a new transaction id, "t1", "t2" and so on; an empty object comes back
    // when the socket is not connected or no answer arrives, so callers read default values (0,
    // empty string).
    QJsonObject ask(QJsonObject body)
    {
        m_answer = QJsonObject();
        if (m_socket.state() != QAbstractSocket::ConnectedState)
            return m_answer;
        body.insert(QStringLiteral("transaction"), QStringLiteral("t%1").arg(++m_transaction));
        m_socket.sendTextMessage(QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact)));
        wait();
        return m_answer;
    }

private:
    void wait()
    {
        // Bounds each wait to 5 seconds whatever the server does.
        QTimer::singleShot(5000, &m_loop, &QEventLoop::quit);
        m_loop.exec();
    }

    QWebSocket m_socket;
    QEventLoop m_loop;
    QJsonObject m_answer;
    int m_transaction = 0;
};

} // namespace

MediaLab::~MediaLab()
{
    killServer();
}

// Kills the process and waits up to 3 seconds for it to end; does nothing when it is not running.
void MediaLab::killServer()
{
    if (m_server.state() != QProcess::NotRunning) {
        m_server.kill();
        m_server.waitForFinished(3000);
    }
}

bool MediaLab::enter(QString *error)
{
    return m_namespace.create(error);
}

// Writes the three config files, starts janus and returns true once an "info" request gets
// "server_info" back.
bool MediaLab::startServer(QString *error)
{
    const QString dir = m_dir.path();
    const QString lib = QStringLiteral("/usr/lib/x86_64-linux-gnu/janus/");
    auto write = [&dir](const QString &name, const QString &text) {
        QFile f(dir + QLatin1Char('/') + name);
        return f.open(QIODevice::WriteOnly) && f.write(text.toUtf8()) == text.toUtf8().size();
    };
    // %1 is the config directory, %2 the library directory and %3 the namespace interface used for
    // ICE; the listed plugins and transports are disabled, and neither videoroom nor websockets is
    // in those lists.
    const QString core =
        QStringLiteral("general: { configs_folder = \"%1\" plugins_folder = \"%2plugins\" "
                       "transports_folder = \"%2transports\" events_folder = \"%2events\" "
                       "loggers_folder = \"%2loggers\" debug_level = 3 admin_secret = \"lab-admin\" }\n"
                       "certificates: {}\nmedia: {}\nnat: { ice_enforce_list = \"%3\" }\n"
                       "plugins: { disable = \"libjanus_audiobridge.so,libjanus_echotest.so,libjanus_nosip.so,"
                       "libjanus_recordplay.so,libjanus_sip.so,libjanus_streaming.so,libjanus_textroom.so,"
                       "libjanus_videocall.so,libjanus_voicemail.so,libjanus_lua.so,libjanus_duktape.so\" }\n"
                       "transports: { disable = \"libjanus_http.so,libjanus_mqtt.so,libjanus_nanomsg.so,"
                       "libjanus_pfunix.so,libjanus_rabbitmq.so\" }\n"
                       "events: { broadcast = false }\nloggers: { disable = \"libjanus_jsonlog.so\" }\n")
            .arg(dir, lib, MediaNamespace::interfaceName());
    // The && chain stops at the first file that fails to write.
    const bool written =
        write(QStringLiteral("janus.jcfg"), core) &&
        write(QStringLiteral("janus.plugin.videoroom.jcfg"),
              QStringLiteral("general: { admin_key = \"%1\" }\n").arg(QLatin1String(kRoomKey))) &&
        write(QStringLiteral("janus.transport.websockets.jcfg"),
              QStringLiteral("general: { json = \"plain\" ws = true ws_port = %1 ws_interface = \"lo\" wss = false }\n"
                             "admin: { admin_ws = false }\n")
                  .arg(kApiPort));
    if (!written) {
        *error = QStringLiteral("cannot write the media server's configuration");
        return false;
    }
    // The server's stderr is forwarded to ours and its stdout goes to janus.log, whose tail makes
    // up the startup error.
    m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_server.setStandardOutputFile(dir + QStringLiteral("/janus.log"));
    m_server.start(QStringLiteral("janus"),
                   {QStringLiteral("-C"), dir + QStringLiteral("/janus.jcfg"), QStringLiteral("-F"), dir});
    QElapsedTimer clock;
    clock.start();
    // Polls for up to 10 seconds with a fresh connection each try, and stops early if the process
    // exits.
    while (clock.elapsed() < 10000 && m_server.state() != QProcess::NotRunning) {
        ApiCall call(url());
        if (call.ask({{"janus", "info"}}).value(QLatin1String("janus")).toString() == QLatin1String("server_info"))
            return true;
        QThread::msleep(50);
    }
    QFile log(dir + QStringLiteral("/janus.log"));
    log.open(QIODevice::ReadOnly);
    *error = QStringLiteral("the media server did not start: ") + QString::fromUtf8(log.readAll().right(2000));
    return false;
}

QUrl MediaLab::url() const
{
    return QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(kApiPort));
}

// No step is checked on its own: a failed create or attach leaves an id of 0, and only the final
// answer decides success, with that answer quoted in the error.
bool MediaLab::createRoom(double room, const QStringList &tokens, QString *error)
{
    ApiCall call(url());
    const double session =
        call.ask({{"janus", "create"}}).value(QLatin1String("data")).toObject().value(QLatin1String("id")).toDouble();
    const double handle = call.ask({{"janus", "attach"}, {"session_id", session}, {"plugin", "janus.plugin.videoroom"}})
                              .value(QLatin1String("data"))
                              .toObject()
                              .value(QLatin1String("id"))
                              .toDouble();
    // Only holders of the listed tokens may join; room and ids travel as doubles since JSON
    // numbers are doubles.
    const QJsonObject body{{"request", "create"},   {"room", room},
                           {"admin_key", kRoomKey}, {"secret", "lab-secret"},
                           {"publishers", 20},      {"audiocodec", "opus"},
                           {"videocodec", "vp8"},   {"allowed", QJsonArray::fromStringList(tokens)}};
    const QJsonObject answer =
        call.ask({{"janus", "message"}, {"session_id", session}, {"handle_id", handle}, {"body", body}});
    const QJsonObject data =
        answer.value(QLatin1String("plugindata")).toObject().value(QLatin1String("data")).toObject();
    if (data.value(QLatin1String("videoroom")).toString() == QLatin1String("created"))
        return true;
    *error =
        QStringLiteral("room not created: ") + QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact));
    return false;
}
