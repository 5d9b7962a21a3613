// Video frame delivery through the live relay: the SDK publishes its camera and screen as a host,
// a plain protocol client in the same process receives them. Prints frames per second, frame
// sizes and decoding time. Usage: bench-video [seconds]
#include "LiveProtocol.h"
#include "LiveRelay.h"
#include "UserSig.h"
#include "ilive.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QTimer>
#include <QWebSocket>

#include <atomic>
#include <cstdio>

namespace
{

// The relay and sig() share this secret, so the relay accepts the signatures that sig() makes.
const QByteArray kSecret = "bench-secret";
// Atomics, because the SDK callbacks set these while the main thread resets and reads them.
std::atomic<int> g_localFrames{0};
std::atomic<bool> g_joined{false};

// Totals for each source, indexed by the frame's source byte; index 1 is the camera and 2 the
// screen, and index 0 is never printed.
struct SourceStats {
    int frames = 0;
    qint64 bytes = 0;
    qint64 decodeNs = 0;
};

void onLocalFrame(const ilive::VideoFrame *, void *)
{
    ++g_localFrames;
}

void onJoined(void *)
{
    g_joined = true;
}

// Any SDK failure ends the benchmark at once with status 1.
void onFailed(int code, const char *desc, void *)
{
    std::fprintf(stderr, "SDK failure %d: %s\n", code, desc);
    std::exit(1);
}

// A successful login leads straight to joining room 1 as LiveMaster, which is the room the relay
// treats as on air.
void onLoggedIn(void *)
{
    ilive::RoomOption option;
    option.roomId = 1;
    option.controlRole = "LiveMaster";
    ilive::GetILive()->joinRoom(option, onJoined, onFailed, nullptr);
}

// Signatures are valid for an hour from now, longer than any run.
QString sig(const QString &user)
{
    return usersig::make(kSecret, user, QDateTime::currentSecsSinceEpoch() + 3600);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Defaults to 5 s; zero, a negative value or a non-number becomes 1.
    const int seconds = argc > 1 ? qMax(1, atoi(argv[1])) : 5;
    // One live on air in room 1, hosted by "host", open to everyone.
    LiveRelay relay(kSecret, [](quint32, const QString &) {
        // Every room id gets the same answer: host "host", state "i", open to everyone.
        return std::make_optional(LiveRelay::LiveFacts{QStringLiteral("host"), QStringLiteral("i"), true});
    });
    if (!relay.listen(QHostAddress::LocalHost, 0))
        return 1;
    qputenv("ILIVE_SERVER_URL", QStringLiteral("ws://127.0.0.1:%1/").arg(relay.port()).toUtf8());

    ilive::iLive *live = ilive::GetILive();
    live->init(1, 1, true);
    live->setLocalVideoCallback(onLocalFrame, nullptr);
    live->login("host", sig("host").toUtf8().constData(), onLoggedIn, onFailed, nullptr);

    SourceStats stats[3];
    QWebSocket viewer;
    // Once connected, the viewer sends login and join back to back, with request ids 1 and 2,
    // joining room 1 as a Guest.
    QObject::connect(&viewer, &QWebSocket::connected, [&] {
        viewer.sendTextMessage(QString::fromUtf8(
            liveproto::toText({{"op", "login"}, {"id", 1}, {"userId", "viewer"}, {"sig", sig("viewer")}})));
        viewer.sendTextMessage(
            QString::fromUtf8(liveproto::toText({{"op", "join"}, {"id", 2}, {"room", 1}, {"role", "Guest"}})));
    });
    QObject::connect(&viewer, &QWebSocket::binaryMessageReceived, [&](const QByteArray &frame) {
        QByteArray sender, jpeg;
        quint8 src = 0;
        // Frames that do not decode, or that carry a source above 2, are skipped, which keeps
        // stats[src] inside the array.
        if (!liveproto::decodeDownFrame(frame, &sender, &src, &jpeg) || src > 2)
            return;
        // Only the JPEG decode is timed; the decoded image is discarded.
        QElapsedTimer t;
        t.start();
        const QImage image = QImage::fromData(jpeg, "JPG");
        stats[src].decodeNs += t.nsecsElapsed();
        stats[src].bytes += jpeg.size();
        ++stats[src].frames;
    });
    viewer.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(relay.port())));

    QElapsedTimer clock;
    QTimer start;
    // Polls every 20 ms until the host has joined, then stops polling and opens the first camera
    // and the screen share once.
    QObject::connect(&start, &QTimer::timeout, [&] {
        if (!g_joined)
            return;
        start.stop();
        ilive::DeviceList cameras;
        live->getCameraList(cameras);
        live->openCamera(cameras[0].id.c_str());
        live->openScreenShare();
        // After one second to settle, the counters are reset and the measured window of `seconds`
        // begins; at its end the event loop quits.
        QTimer::singleShot(1000, [&] { // let both streams settle before measuring
            for (SourceStats &s : stats)
                s = SourceStats();
            g_localFrames = 0;
            clock.start();
            QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
        });
    });
    start.start(20);
    app.exec();

    const double secs = clock.elapsed() / 1000.0;
    std::printf("measured %.1f s\n", secs);
    std::printf("local video callback (camera and screen): %.1f frames/s\n", g_localFrames / secs);
    // The index matches source bytes 1 and 2; entry 0 is unused.
    const char *names[] = {"", "camera 640x480", "screen 960x540"};
    for (int src = 1; src <= 2; ++src) {
        const SourceStats &s = stats[src];
        std::printf("%s through the relay: %.1f frames/s, %.1f KiB/frame, decode %.2f ms/frame\n", names[src],
                    s.frames / secs, s.frames ? s.bytes / 1024.0 / s.frames : 0.0,
                    s.frames ? s.decodeNs / 1e6 / s.frames : 0.0);
    }
    std::printf("frames dropped by the relay: %lld\n", static_cast<long long>(relay.droppedFrames()));
    std::fflush(stdout);
    // _Exit skips destructors and atexit handlers; stdout was flushed just before, so the printed
    // figures are kept.
    std::_Exit(0); // the SDK thread may be mid-frame; no orderly teardown needed for a benchmark
}
