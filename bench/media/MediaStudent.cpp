// One receiving student for the media benchmarks, in its own process (the SDK is one per
// process): signs in, enters the room as a listener, opens the virtual speaker and reports on
// stdout what it receives.
//   bench-media-student <userId> <sig> <room> [stamps] [sound]
// Lines: "joined" or "failed <code> <why>"; "count <camera frames> <screen frames>" five times a second;
// with stamps "age <src> <ms>" per picture; with sound "onset <us>" when a burst starts.
// Ends when stdin closes.
#include "TimeStamp.h"
#include "ilive.h"
#include "ilive_sound.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace
{

std::mutex g_out;
std::atomic<int> g_frames[3];
bool g_stamps = false;
QByteArray g_room;

void say(const char *format, long long a = 0, long long b = 0)
{
    std::lock_guard<std::mutex> lock(g_out);
    std::printf(format, a, b);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void onFrame(const ilive::VideoFrame *frame, void *)
{
    const int src = frame->srcType == ilive::VIDEO_SRC_SCREEN ? 2 : 1;
    ++g_frames[src];
    if (g_stamps && frame->width >= uint32_t(bench::kStampBits) && frame->height >= uint32_t(bench::kStampRows))
        say("age %lld %lld", src,
            bench::ageMs(bench::readStamp(frame->data, int(frame->width) * 4, int(frame->width))));
}

void onJoined(void *)
{
    ilive::DeviceList speakers;
    ilive::GetILive()->getPlayerList(speakers);
    if (!speakers.empty())
        ilive::GetILive()->openPlayer(speakers[0].id.c_str());
    ilive::GetILive()->setPlayerVolume(99);
    say("joined");
}

void onFailed(int code, const char *desc, void *)
{
    std::lock_guard<std::mutex> lock(g_out);
    std::printf("failed %d %s\n", code, desc);
    std::fflush(stdout);
}

void onLoggedIn(void *)
{
    ilive::RoomOption option;
    option.roomId = g_room.toUInt();
    option.controlRole = "Guest";
    ilive::GetILive()->joinRoom(option, onJoined, onFailed, nullptr);
}

// A burst starts when the host's sound rises out of a long enough silence. The meter sums the
// last 170 ms, so the -40 dBFS threshold is crossed within 2 ms of a -20 dBFS tone arriving.
void watchSound(const std::atomic<bool> &stop)
{
    constexpr double kOnDbfs = -40, kOffDbfs = -60;
    bool silent = false;
    while (!stop) {
        const double level = ilive::heardSound("host").levelDbfs;
        if (silent && level > kOnDbfs) {
            say("onset %lld", bench::nowUs());
            silent = false;
        } else if (level < kOffDbfs) {
            silent = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench-media-student <userId> <sig> <room> [stamps] [sound]\n");
        return 2;
    }
    g_room = argv[3];
    bool sound = false;
    for (int i = 4; i < argc; ++i) {
        g_stamps = g_stamps || std::strcmp(argv[i], "stamps") == 0;
        sound = sound || std::strcmp(argv[i], "sound") == 0;
    }
    ilive::iLive *live = ilive::GetILive();
    live->setVideoColorFormat(ilive::COLOR_FORMAT_RGB32);
    live->setRemoteVideoCallback(onFrame, nullptr);
    live->init(1, 1, true);
    live->login(argv[1], argv[2], onLoggedIn, onFailed, nullptr);

    QTimer counts;
    QObject::connect(&counts, &QTimer::timeout, [] { say("count %lld %lld", g_frames[1].load(), g_frames[2].load()); });
    counts.start(200);

    std::atomic<bool> stop{false};
    std::thread watcher;
    if (sound)
        watcher = std::thread([&stop] { watchSound(stop); });

    QSocketNotifier input(fileno(stdin), QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&input] {
        char buf[256];
        if (::read(fileno(stdin), buf, sizeof buf) <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
        }
    });
    const int code = app.exec();
    stop = true;
    if (watcher.joinable())
        watcher.join();
    std::fflush(stdout);
    std::_Exit(code); // the SDK's threads may be mid-frame; a benchmark needs no orderly teardown
}
