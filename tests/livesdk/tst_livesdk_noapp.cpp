// The SDK in a host without any QCoreApplication: its thread must still run timers, sockets
// and queued work.
#include "ilive.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace
{

// Atomic because the SDK calls onLocalFrame on its own thread while main polls the count.
std::atomic<int> g_localFrames{0};
// A value of -1 means no login answer yet; success stores 0 and failure stores the error code, so
// the wait below ends on whichever answer comes first.
std::atomic<int> g_loginCode{-1};

void onLocalFrame(const ilive::VideoFrame *, void *)
{
    ++g_localFrames;
}

void onLoginSuccess(void *)
{
    g_loginCode = 0;
}

void onLoginError(int code, const char *, void *)
{
    g_loginCode = code;
}

// A loopback port with nothing listening on it.
int closedPort()
{
    // Binding to port 0 makes the system pick a free loopback port, and getsockname reads that
    // port back. Closing the socket leaves nothing listening there, so a connection to it is
    // refused.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(fd, reinterpret_cast<sockaddr *>(&addr), len);
    getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

template <typename Pred> bool waitFor(Pred pred)
{
    // Polls every 50 ms, 200 times at most (about 10 s), then checks once more so that a condition
    // met during the last sleep still counts.
    for (int i = 0; i < 200 && !pred(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return pred();
}

} // namespace

int main()
{
    // Set before the SDK is created, so its login goes to a refused port and can only end in
    // ERR_NETWORK.
    const std::string url = "ws://127.0.0.1:" + std::to_string(closedPort()) + "/";
    setenv("ILIVE_SERVER_URL", url.c_str(), 1);
    ilive::iLive *live = ilive::GetILive();
    if (live->init(1, 1, true) != 0)
        return 1;
    live->setLocalVideoCallback(onLocalFrame, nullptr);
    ilive::DeviceList cameras;
    live->getCameraList(cameras);
    // No QCoreApplication exists at any point, so frames arriving show that the SDK thread runs
    // its own timers.
    live->openCamera(cameras[0].id.c_str());
    if (!waitFor([] { return g_localFrames >= 3; })) {
        std::puts("FAIL: no camera frames without a QCoreApplication");
        return 1;
    }
    // Any login answer proves the SDK's socket and queued callback work without an application
    // event loop.
    live->login("u1", "sig", onLoginSuccess, onLoginError, nullptr);
    if (!waitFor([] { return g_loginCode != -1; }) || g_loginCode != ilive::ERR_NETWORK) {
        std::printf("FAIL: login outcome %d, expected %d\n", int(g_loginCode), int(ilive::ERR_NETWORK));
        return 1;
    }
    std::puts("PASS");
    return 0;
}
