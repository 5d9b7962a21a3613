// Placeholder engine so dependants can link while the real one is written.
#include "ilive.h"

namespace ilive {
namespace {

// An engine that accepts every call. Setters and device calls do nothing, queries report no
// devices and nothing open, and each operation that takes an error callback fails through it.
class StubLive : public iLive {
public:
    int init(int, int, bool) override { return 0; }
    void setForceOfflineCallback(ForceOfflineCallback) override {}
    void setMessageCallback(MessageCallback, void *) override {}
    void setLocalVideoCallback(VideoFrameCallback, void *) override {}
    void setRemoteVideoCallback(VideoFrameCallback, void *) override {}
    void setDeviceOperationCallback(DeviceOperationCallback, void *) override {}
    void setVideoColorFormat(E_ColorFormat) override {}
    void login(const char *, const char *, SuccessCallback, ErrorCallback err, void *data) override { fail(err, data); }
    void logout(SuccessCallback, ErrorCallback err, void *data) override { fail(err, data); }
    void joinRoom(const RoomOption &, SuccessCallback, ErrorCallback err, void *data) override { fail(err, data); }
    void quitRoom(SuccessCallback, ErrorCallback err, void *data) override { fail(err, data); }
    void changeRole(const char *, SuccessCallback, ErrorCallback err, void *data) override { fail(err, data); }
    void sendGroupMessage(const Message &, SuccessCallback, ErrorCallback err, void *data) override { fail(err, data); }
    void sendC2CMessage(const char *, const Message &, SuccessCallback, ErrorCallback err, void *data) override
    {
        fail(err, data);
    }
    // Return 0 without touching the list.
    int getCameraList(DeviceList &) override { return 0; }
    int getMicList(DeviceList &) override { return 0; }
    int getPlayerList(DeviceList &) override { return 0; }
    void openCamera(const char *) override {}
    void closeCamera() override {}
    void openMic(const char *) override {}
    void closeMic() override {}
    void openPlayer(const char *) override {}
    void closePlayer() override {}
    void openScreenShare() override {}
    void closeScreenShare() override {}
    bool isCameraOpen() override { return false; }
    bool isMicOpen() override { return false; }
    bool isPlayerOpen() override { return false; }
    bool isScreenShareOpen() override { return false; }
    uint32_t getMicVolume() override { return 0; }
    void setMicVolume(uint32_t) override {}
    uint32_t getPlayerVolume() override { return 0; }
    void setPlayerVolume(uint32_t) override {}

private:
    // Reports code -1 with the caller's user data. A null callback means no report at all.
    static void fail(ErrorCallback err, void *data)
    {
        if (err)
            err(-1, "not implemented yet", data);
    }
};

// A view that accepts every binding and frame and draws nothing; doRender reports success even
// though nothing is shown.
class StubView : public iLiveRootView {
public:
    bool init(uintptr_t) override { return true; }
    void setBackgroundColor(uint32_t) override {}
    bool addView(const String &, E_VideoSrc, const ViewParams &, int) override { return true; }
    void removeAllViews(bool) override {}
    bool doRender(const VideoFrame *) override { return true; }
    int getRenderKind() const override { return 1; }
    void uninit() override {}
    // Owns itself: destroy() is how a caller releases what iLiveCreateRootView returned.
    void destroy() override { delete this; }
};

} // namespace

iLive *GetILive()
{
    // One engine per process, built on the first call and never deleted by callers.
    static StubLive live;
    return &live;
}

iLiveRootView *iLiveCreateRootView()
{
    return new StubView;
}

} // namespace ilive
