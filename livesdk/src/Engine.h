// The SDK engine: the single iLive object. Its calls may come from any thread; synchronous ones
// answer from state under a lock, asynchronous ones run on the SDK thread, which owns the
// connection to the relay, the timers and the virtual devices' frame generators.
#pragma once

#include "LatestFrames.h"
#include "TestHooks.h"
#include "ilive.h"
#include "media/MediaSession.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QVector>

#include <deque>
#include <functional>
#include <future>
#include <mutex>

class QThread;
class QTimer;
class QWebSocket;

namespace ilive
{

class Reconnector;

// A success/error callback pair with its context.
struct Outcome {
    SuccessCallback suc = nullptr;
    ErrorCallback err = nullptr;
    void *data = nullptr;
    void report(int code, const QString &desc) const;
};

QString describeError(int code);

class Engine : public QObject, public iLive, public testing::Hooks
{
    Q_OBJECT
public:
    static Engine *instance();

    int init(int appId, int accountType, bool imSupport) override;
    void setForceOfflineCallback(ForceOfflineCallback cb) override;
    void setMessageCallback(MessageCallback cb, void *data) override;
    void setLocalVideoCallback(VideoFrameCallback cb, void *data) override;
    void setRemoteVideoCallback(VideoFrameCallback cb, void *data) override;
    void setDeviceOperationCallback(DeviceOperationCallback cb, void *data) override;
    void setVideoColorFormat(E_ColorFormat format) override;

    void login(const char *userId, const char *userSig, SuccessCallback suc, ErrorCallback err, void *data) override;
    void logout(SuccessCallback suc, ErrorCallback err, void *data) override;
    void joinRoom(const RoomOption &option, SuccessCallback suc, ErrorCallback err, void *data) override;
    void quitRoom(SuccessCallback suc, ErrorCallback err, void *data) override;
    void changeRole(const char *role, SuccessCallback suc, ErrorCallback err, void *data) override;
    void sendGroupMessage(const Message &msg, SuccessCallback suc, ErrorCallback err, void *data) override;
    void sendC2CMessage(const char *dstUser, const Message &msg, SuccessCallback suc, ErrorCallback err,
                        void *data) override;

    int getCameraList(DeviceList &list) override;
    int getMicList(DeviceList &list) override;
    int getPlayerList(DeviceList &list) override;
    void openCamera(const char *deviceId) override;
    void closeCamera() override;
    void openMic(const char *deviceId) override;
    void closeMic() override;
    void openPlayer(const char *deviceId) override;
    void closePlayer() override;
    void openScreenShare() override;
    void closeScreenShare() override;
    bool isCameraOpen() override;
    bool isMicOpen() override;
    bool isPlayerOpen() override;
    bool isScreenShareOpen() override;
    uint32_t getMicVolume() override;
    void setMicVolume(uint32_t volume) override;
    uint32_t getPlayerVolume() override;
    void setPlayerVolume(uint32_t volume) override;

    // Test control, reached only through testing::hooks().
    void failNext(testing::E_Operation op, int code) override;
    void setDeviceList(testing::E_DeviceKind kind, const DeviceList &list) override;
    void injectMemberEvent(E_EndpointEventId event, const Vector<String> &ids) override;
    void injectRemoteFrame(const VideoFrame &frame) override;
    String currentRole() override;
    void resetTesting() override;
    SoundReading heard(const QByteArray &userId) const { return m_meters.reading(userId); }

private:
    struct DeviceEntry {
        QByteArray id;
        QByteArray name;
        uint32_t volume = 50;
    };
    struct DeviceSet {
        QVector<DeviceEntry> entries;
        int open = -1;    // index into entries
        int selected = 0; // the device whose volume the volume calls address
    };
    struct Listeners {
        DisconnectListener disconnect = nullptr;
        MemberStatusListener member = nullptr;
        RoleChangedListener role = nullptr;
        QualityListener quality = nullptr;
        void *data = nullptr;
    };
    struct Callbacks {
        ForceOfflineCallback forceOffline = nullptr;
        MessageCallback message = nullptr;
        void *messageData = nullptr;
        VideoFrameCallback local = nullptr;
        void *localData = nullptr;
        VideoFrameCallback remote = nullptr;
        void *remoteData = nullptr;
        DeviceOperationCallback device = nullptr;
        void *deviceData = nullptr;
    };
    struct PendingRequest {
        std::function<void(int, const QString &)> onReply;
        qint64 sentAtMs = 0;
    };

    Engine();
    static void shutdown();

    void runCallback(std::function<void()> fn);
    void runOnSdkThread(std::function<void()> fn);
    Q_INVOKABLE void runTasks();
    int takeArmedFailure(testing::E_Operation op);
    // An operation that goes to the relay, unless a test armed a failure for it.
    void start(testing::E_Operation op, const Outcome &done, std::function<void(const Outcome &)> viaRelay);

    // Devices.
    DeviceSet &devices(testing::E_DeviceKind kind);
    int listDevices(testing::E_DeviceKind kind, testing::E_Operation op, DeviceList &list);
    void openDevice(testing::E_DeviceKind kind, const QByteArray &id);
    void closeDevice(testing::E_DeviceKind kind);
    void reportDevice(E_DeviceOperationType type, int code);
    void loadDevicesFromEnvironment();
    uint32_t volumeOf(testing::E_DeviceKind kind);
    void setVolumeOf(testing::E_DeviceKind kind, uint32_t volume);

    // SDK thread only from here on.
    void connectToRelay(const QByteArray &userId, const QByteArray &sig, const Outcome &done);
    // onLogin gets the sign-in's outcome and whether its socket is still the current one.
    void openRelaySocket(const QByteArray &userId, const QByteArray &sig,
                         std::function<void(int, const QString &, bool)> onLogin);
    void closeSocket(int code, const QString &desc);
    // Reconnecting after the link dropped in a room.
    void loseLink(const QString &desc);
    void attemptRejoin();
    void rejoinFailed(int code, const QString &desc, bool current);
    // Back in the room after a lost link: whatever a join starts besides the room (a media
    // session) starts again here.
    void rejoined();
    void giveUpRejoin(int code, const QString &desc);
    // Signs in again with the kept signature after the sign-in was lost with the link.
    void signInAgain(std::function<void(int, const QString &)> then);
    void tellOwnStatus(int event);
    bool isInRoom();
    void request(const QJsonObject &body, std::function<void(int, const QString &)> onReply);
    void sendText(const QJsonObject &body);
    void failPending(int code, const QString &desc);
    void dropConnection(int code, const QString &desc);
    void onSocketGone(QWebSocket *socket);
    void onRelayText(const QByteArray &text);
    void housekeeping();
    void sendHeartbeat();
    void syncGenerators();
    void produceFrame(E_VideoSrc src);
    void deliverFrame(VideoFrameCallback cb, void *data, const QByteArray &identifier, E_VideoSrc src,
                      const QImage &image);
    bool publishes(E_VideoSrc src);
    void deliverMemberEvent(int event, const Vector<String> &ids);
    void startMedia(const QJsonObject &reply);
    void stopMedia();
    void syncPlayer();
    void deliverRemoteFrame(const QByteArray &userId, E_VideoSrc src, const QImage &image);

    QThread *m_thread = nullptr;
    std::future<void> m_ended;
    std::mutex m_tasksMutex;
    std::deque<std::function<void()>> m_tasks;

    // Guarded by m_mutex: everything synchronous calls and several threads read.
    std::mutex m_mutex;
    Callbacks m_callbacks;
    Listeners m_listeners;
    E_ColorFormat m_colorFormat = COLOR_FORMAT_RGB32;
    bool m_initialized = false;
    DeviceSet m_cameras, m_mics, m_players;
    bool m_screenOpen = false;
    QByteArray m_userId;
    bool m_loggedIn = false;
    bool m_inRoom = false;
    QString m_role;
    QHash<int, int> m_armed;

    // SDK thread only.
    QWebSocket *m_socket = nullptr;
    QByteArray m_sig; // kept to sign in again after a lost link
    // The sign-in went with a lost link (not by logout or forced offline): the next join signs in again.
    bool m_signInLost = false;
    quint32 m_room = 0; // the room last joined, rejoined after a lost link
    int m_roomHeartbeatMs = 1000;
    Reconnector *m_reconnect = nullptr;
    bool m_forcedOffline = false;
    bool m_roleChangeInFlight = false;
    bool m_toldCamera = false;
    int m_nextRequestId = 1;
    QHash<int, PendingRequest> m_pending;
    qint64 m_lastHeardMs = 0;
    int m_heartbeatMs = 1000;
    QTimer *m_housekeeping = nullptr;
    QTimer *m_heartbeat = nullptr;
    QTimer *m_cameraTimer = nullptr;
    QTimer *m_screenTimer = nullptr;
    quint64 m_frameNo = 0;
    QJsonObject m_reply; // the relay's reply being handled
    QString m_pendingRole;
    MediaSession *m_media = nullptr;
    SoundMeters m_meters;        // any thread
    LatestFrames m_remoteFrames; // any thread
};

} // namespace ilive
