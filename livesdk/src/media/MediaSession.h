// The member's media in one room: a session with the media server, our published feeds
// (camera and microphone on one, the screen on another) and a subscription to every other
// member's feeds. Lives on the SDK thread. Capture runs only while the wish says so: a wish
// that drops a device stops its pipeline inside update(), before any server round trip.
#pragma once

#include "AppSinkPicture.h"
#include "AudioMeter.h"
#include "ilive.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

class QTimer;
typedef struct _GstPad GstPad;

namespace ilive
{

class JanusClient;
class Reconnector;
class SpeakerOutput;
class WebRtcPeer;

// Where the relay told us the media server is.
struct MediaInfo {
    QUrl url;
    double room = 0;
    QString token;
};

// What we should be sending now, after the role and the open devices are taken into account.
struct MediaWish {
    bool camera = false;
    bool mic = false;
    bool screen = false;
    QByteArray micId;
    bool micReal = false; // a sound server's source, not a generated tone
};

// Sound received per member, for the virtual speaker. Shared with GStreamer threads.
class SoundMeters
{
public:
    std::shared_ptr<AudioMeter> meterFor(const QByteArray &userId);
    SoundReading reading(const QByteArray &userId) const; // "" for the loudest member
    void clear();

private:
    mutable std::mutex m_mutex;
    std::map<QByteArray, std::shared_ptr<AudioMeter>> m_meters;
};

class MediaSession : public QObject
{
    Q_OBJECT
public:
    // Called on GStreamer threads: the receiver hands over to its own thread.
    using FrameSink = std::function<void(const QByteArray &userId, E_VideoSrc src, const QImage &image)>;
    // A publication the server refused or that could not be negotiated.
    using FailureSink = std::function<void(E_DeviceOperationType type, int code)>;

    MediaSession(const MediaInfo &info, const QByteArray &userId, SoundMeters &meters, FrameSink frames,
                 FailureSink failures, QObject *parent = nullptr);
    ~MediaSession() override;

    void update(const MediaWish &wish);
    // A picture of a virtual camera or screen, sent when that feed is published.
    void pushFrame(E_VideoSrc src, const QImage &image);
    void setPlayerVolume(uint32_t volume);
    // The sound server's sink that plays what we receive; empty: nowhere (virtual or closed).
    void setSpeaker(const QByteArray &device);
    void setMicVolume(uint32_t volume);

    // Largest picture we send and therefore accept.
    static constexpr int kMaxWidth = kMaxPictureWidth;
    static constexpr int kMaxHeight = kMaxPictureHeight;

private:
    struct Feed {
        QString display;
        bool keepJoined = false;
        qint64 handle = 0;
        bool joined = false;
        bool busy = false;      // a request for this feed is on its way
        bool published = false; // as the server sees it
        bool spent = false;     // has carried a connection: the next one needs a new handle
        bool offering = false;  // our offer is being made and not yet sent
        QString want, shape;    // "", "a", "v" or "av"
        QString failedShape;    // not retried until the wish changes
        WebRtcPeer *peer = nullptr;
    };
    struct Subscription {
        qint64 handle = 0;
        QByteArray userId;
        E_VideoSrc src = VIDEO_SRC_CAMERA;
        WebRtcPeer *peer = nullptr;
    };

    void connectServer();
    void onServerReady();
    void onServerLost(const QString &desc);
    void onEvent(qint64 handle, const QJsonObject &msg);
    void stopAll();

    void kick(Feed &feed);
    void join(Feed &feed);
    void joinFailed(Feed &feed, int code, const QString &desc);
    void publish(Feed &feed);
    void unpublish(Feed &feed);
    void onFeedHangup(Feed &feed);
    void dropPeer(Feed &feed);
    QString pipelineFor(const QString &shape, bool screen) const;
    void publishFailed(Feed &feed, int code, const QString &desc);

    void notePublishers(const QJsonObject &data);
    void subscribe(qint64 feedId, const QString &display);
    void unsubscribe(qint64 feedId);
    void onIncomingPad(const Subscription &sub, GstPad *pad);
    void linkTrickle(WebRtcPeer *peer, qint64 handle);

    MediaInfo m_info;
    QByteArray m_userId;
    SoundMeters &m_meters;
    FrameSink m_frames;
    FailureSink m_failures;
    JanusClient *m_server = nullptr;
    Reconnector *m_reconnect = nullptr;
    Feed m_main, m_screen;
    QByteArray m_micId;
    bool m_micReal = false;
    QHash<qint64, Subscription> m_subscriptions; // by publisher feed id
    // Before any pipeline: a real microphone's echo canceller needs its probe when it starts.
    std::shared_ptr<SpeakerOutput> m_speaker;
    std::shared_ptr<std::atomic<double>> m_playerGain;
    double m_micGain = 0.5;
};

} // namespace ilive
