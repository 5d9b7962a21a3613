/*
 * Publishes this user's microphone, camera and screen to the media server's videoroom plugin and
 * receives every other publisher's streams. Two Feed records, main (camera and microphone) and
 * screen, are moved towards the current wish by kick(). kick() takes one step at a time — attach
 * and join, publish an offer, unpublish, detach — and each answer calls it again. Events from
 * JanusClient add or remove Subscriptions, each with its own WebRtcPeer, whose incoming pads are
 * decoded on GStreamer threads into frames for FrameSink and into meters and SpeakerOutput. Losing
 * the server tears everything down through stopAll() and lets the Reconnector build a new client.
 */
#include "MediaSession.h"

#include "JanusClient.h"
#include "Reconnector.h"
#include "SpeakerOutput.h"
#include "Vp8Header.h"
#include "WebRtcPeer.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <cmath>

namespace ilive
{

namespace
{

const char kPlugin[] = "janus.plugin.videoroom";
// Virtual microphones: each its own tone, so a listener can tell who is speaking.
constexpr double kFirstMicHz = 440.0;
// A sine whose RMS is -20 dBFS.
constexpr double kToneAmplitude = 0.1414;
// The encoder's target leaves out packet headers and key-frame peaks: 1.3 Mbit/s of picture keeps a
// 720p camera within 1.5 Mbit/s on the wire.
constexpr int kCameraBitrate = 1300000;
constexpr int kScreenBitrate = 1200000;

// Maps a volume onto a gain: 99 and above give 1.0, 50 gives about 0.505, 0 gives silence.
double gainOf(uint32_t volume)
{
    return volume >= 99 ? 1.0 : volume / 99.0;
}

// "virtual-mic-N" sounds at N times 440 Hz.
double toneOf(const QByteArray &micId)
{
    // Skips the 12 characters of "virtual-mic-": "virtual-mic-3" gives 3 and 1320 Hz; a missing or
    // non-positive number gives 440 Hz.
    const int n = micId.mid(int(sizeof("virtual-mic-")) - 1).toInt();
    return kFirstMicHz * (n > 0 ? n : 1);
}

// Refuses VP8 key frames that claim a larger picture than we ever send, before the decoder
// allocates anything for them.
GstPadProbeReturn checkFrameSize(GstPad *, GstPadProbeInfo *info, gpointer)
{
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstMapInfo map;
    // A buffer that cannot be mapped is dropped too, so only checked frames reach vp8dec.
    if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ))
        return GST_PAD_PROBE_DROP;
    const bool accepted = acceptableVp8Frame(map.data, map.size, MediaSession::kMaxWidth, MediaSession::kMaxHeight);
    gst_buffer_unmap(buffer, &map);
    return accepted ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
}

// Owned by the appsink through freeContext, so the copied FrameSink and identity live as long as
// the sink's callbacks.
struct VideoContext {
    MediaSession::FrameSink sink;
    QByteArray userId;
    E_VideoSrc src;
};

GstFlowReturn onVideoSample(GstAppSink *appsink, gpointer data)
{
    auto *c = static_cast<VideoContext *>(data);
    // Runs on the appsink's streaming thread; a picture that could not be pulled is skipped and
    // the stream goes on.
    const QImage picture = PullPicture(appsink);
    if (!picture.isNull())
        c->sink(c->userId, c->src, picture);
    return GST_FLOW_OK;
}

// Holds shared owners, so a meter or speaker stays alive for a running stream even after
// SoundMeters::clear().
struct SoundContext {
    std::shared_ptr<AudioMeter> meter;
    std::shared_ptr<SpeakerOutput> speaker;
    QByteArray userId;
};

GstFlowReturn onSoundSample(GstAppSink *appsink, gpointer data)
{
    auto *c = static_cast<SoundContext *>(data);
    GstSample *sample = gst_app_sink_pull_sample(appsink);
    if (!sample)
        return GST_FLOW_OK;
    GstMapInfo map;
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        const auto *samples = reinterpret_cast<const float *>(map.data);
        // The caps before the appsink fix mono F32LE at 48 kHz, so bytes divided by four is the
        // sample count, fed to the meter at that rate.
        const int count = int(map.size / sizeof(float));
        c->meter->feed(samples, count, 48000);
        c->speaker->play(c->userId, samples, count);
        gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

// Given as the appsink's destroy notify, which deletes the context when the callbacks are replaced
// or the sink goes away.
template <typename Context> void freeContext(gpointer data)
{
    delete static_cast<Context *>(data);
}

// Named in the offer, so the media server can tell our streams apart before any packet comes.
quint32 newSsrc()
{
    // bounded excludes its upper end, so the value is never zero; each call gives a new one.
    return QRandomGenerator::global()->bounded(1u, 0x7fffffffu);
}

QString shapeOf(bool audio, bool video)
{
    // Mic and camera give "av", only mic "a", only camera "v", and nothing the empty string, which
    // means not publishing.
    return QString::fromLatin1(audio && video ? "av" : audio ? "a" : video ? "v" : "");
}

} // namespace

// ---- sound meters ---------------------------------------------------------------------------

std::shared_ptr<AudioMeter> SoundMeters::meterFor(const QByteArray &userId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // operator[] inserts an empty slot for a new user that is filled at once, so every stream of
    // one user feeds the same meter.
    std::shared_ptr<AudioMeter> &meter = m_meters[userId];
    if (!meter)
        meter = std::make_shared<AudioMeter>();
    return meter;
}

SoundReading SoundMeters::reading(const QByteArray &userId) const
{
    // The map is copied under the lock and the meters are read after it, so a slow reading never
    // blocks meterFor on a streaming thread.
    std::map<QByteArray, std::shared_ptr<AudioMeter>> meters;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        meters = m_meters;
    }
    SoundReading loudest;
    for (const auto &entry : meters) {
        // An empty userId means every member. Only a strictly louder level replaces the current
        // one, so ties keep the earlier entry; with no match the default reading comes back.
        if (!userId.isEmpty() && entry.first != userId)
            continue;
        const SoundReading r = entry.second->reading();
        if (r.levelDbfs > loudest.levelDbfs)
            loudest = r;
    }
    return loudest;
}

// Streams holding a meter keep feeding it; only the lookup is emptied.
void SoundMeters::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_meters.clear();
}

// ---- the session --------------------------------------------------------------------------

MediaSession::MediaSession(const MediaInfo &info, const QByteArray &userId, SoundMeters &meters, FrameSink frames,
                           FailureSink failures, QObject *parent)
    : QObject(parent), m_info(info), m_userId(userId), m_meters(meters), m_frames(std::move(frames)),
      m_failures(std::move(failures)), m_reconnect(new Reconnector([this] { connectServer(); }, [] {}, this)),
      m_speaker(std::make_shared<SpeakerOutput>()), m_playerGain(std::make_shared<std::atomic<double>>(gainOf(50)))
{
    initGStreamer();
    // Only the main feed stays joined with nothing to publish, because its handle is where the
    // room's publishers are reported.
    m_main.display = QString::fromUtf8(userId);
    m_main.keepJoined = true;
    // The ":screen" suffix is what subscribe() strips to find the member and the source.
    m_screen.display = m_main.display + QStringLiteral(":screen");
    // Connects at once; the Reconnector calls connectServer again after a loss.
    connectServer();
}

MediaSession::~MediaSession()
{
    stopAll();
}

void MediaSession::connectServer()
{
    // Deleting the previous client drops its connections too, so nothing from the lost link
    // reaches this session any more.
    delete m_server;
    m_server = new JanusClient(this);
    connect(m_server, &JanusClient::ready, this, &MediaSession::onServerReady);
    connect(m_server, &JanusClient::failed, this, &MediaSession::onServerLost);
    connect(m_server, &JanusClient::handleEvent, this, &MediaSession::onEvent);
    // ready() starts both feeds; failed() starts reconnection.
    m_server->open(m_info.url);
}

void MediaSession::onServerReady()
{
    kick(m_main);
    kick(m_screen);
}

// Capture stops with the link; the session comes back when the server does, with our room
// (a restarted server gets its rooms back from the classroom server a moment after it is up).
void MediaSession::onServerLost(const QString &desc)
{
    qWarning("livesdk: media server: %s", qPrintable(desc));
    stopAll();
    // A loss while the Reconnector is still active counts as another failed attempt; otherwise a
    // new series begins. A successful main join stops it.
    if (m_reconnect->active())
        m_reconnect->retry();
    else
        m_reconnect->begin(0);
}

void MediaSession::stopAll()
{
    for (Feed *feed : {&m_main, &m_screen}) {
        dropPeer(*feed);
        // Handles are forgotten without detach: their session is gone, and kick() attaches again
        // on the next ready().
        feed->handle = 0;
        feed->joined = feed->busy = feed->published = feed->spent = feed->offering = false;
    }
    // Subscriptions are rebuilt from the publisher list that the next main join returns.
    for (const Subscription &sub : qAsConst(m_subscriptions))
        delete sub.peer;
    m_subscriptions.clear();
}

// A main feed carrying audio is rebuilt when the microphone changes, because pipelineFor fixes the
// device when the pipeline is made.
void MediaSession::update(const MediaWish &wish)
{
    // Another microphone needs another pipeline.
    if (m_main.peer && (wish.micId != m_micId || wish.micReal != m_micReal) && m_main.shape.contains(QLatin1Char('a')))
        dropPeer(m_main);
    m_micId = wish.micId;
    m_micReal = wish.micReal;
    const QString mainWant = shapeOf(wish.mic, wish.camera);
    const QString screenWant = shapeOf(false, wish.screen);
    for (auto &pair : {std::make_pair(&m_main, mainWant), std::make_pair(&m_screen, screenWant)}) {
        Feed &feed = *pair.first;
        // A changed wish clears the remembered failure. A refused shape is therefore retried only
        // after the wish changes: "av" fails, then "a" is wanted, and "av" later is tried again.
        if (feed.want != pair.second)
            feed.failedShape.clear();
        feed.want = pair.second;
        // A running peer of another shape is dropped; kick() then unpublishes and publishes the
        // new shape.
        if (feed.peer && feed.shape != feed.want)
            dropPeer(feed);
        kick(feed);
    }
}

// When the offer has already been sent, busy stays set until the server answers; that answer sees
// another peer and calls kick().
void MediaSession::dropPeer(Feed &feed)
{
    delete feed.peer; // stops capture at once
    feed.peer = nullptr;
    feed.shape.clear();
    // An offer not yet sent never will be: nothing is on its way any more.
    if (feed.offering)
        feed.offering = feed.busy = false;
}

// Moves a feed one step towards its wish; called again when that step is answered.
void MediaSession::kick(Feed &feed)
{
    // Waits while a step is outstanding or before the session is ready; onServerReady kicks both
    // feeds again.
    if (feed.busy || !m_server || !m_server->isReady())
        return;
    // A handle that has carried an offer and lost its peer is ended first, so a new offer never
    // shares it.
    if (feed.spent && !feed.peer)
        return unpublish(feed);
    // A shape equal to the last failed one is not wanted, so a refusal is not retried in a loop.
    const bool wanted = !feed.want.isEmpty() && feed.want != feed.failedShape;
    if (!feed.joined && (wanted || feed.keepJoined))
        return join(feed);
    if (wanted && !feed.peer)
        return publish(feed);
    // Reached by the screen feed, the only one without keepJoined, when it is joined without a
    // publication, for example after its publish was refused: its handle is released.
    if (!wanted && !feed.keepJoined && feed.joined && !feed.published) {
        m_server->detach(feed.handle);
        feed.handle = 0;
        feed.joined = false;
    }
}

void MediaSession::join(Feed &feed)
{
    // busy spans both requests, so no other step starts until the join is answered or fails.
    feed.busy = true;
    m_server->attach(QLatin1String(kPlugin), [this, &feed](const QString &error, const QJsonObject &msg) {
        // fail() answers pending requests with an error after zeroing the session; this check
        // keeps a lost link from being reported as a refusal.
        if (!m_server->isReady())
            return; // the link is gone: onServerLost starts over
        feed.handle = qint64(msg.value(QLatin1String("data")).toObject().value(QLatin1String("id")).toDouble());
        // A failed attach counts as a network error, a refused join as a forbidden role.
        if (!error.isEmpty() || !feed.handle)
            return joinFailed(feed, ERR_NETWORK, error);
        const QJsonObject body{{"request", "join"},
                               {"ptype", "publisher"},
                               {"room", m_info.room},
                               {"token", m_info.token},
                               {"display", feed.display}};
        m_server->message(feed.handle, body, {}, [this, &feed](const QString &error, const QJsonObject &msg) {
            if (!m_server->isReady())
                return;
            if (!error.isEmpty())
                return joinFailed(feed, ERR_ROLE_FORBIDDEN, error);
            feed.busy = false;
            feed.joined = true;
            if (&feed == &m_main)
                m_reconnect->stop(); // back in the room: the next loss starts with a short pause
            // The main join's answer lists the publishers already in the room; later ones arrive
            // as events.
            if (&feed == &m_main)
                notePublishers(
                    msg.value(QLatin1String("plugindata")).toObject().value(QLatin1String("data")).toObject());
            // Goes on to publishing when something is wanted.
            kick(feed);
        });
    });
}

// Without the main feed we neither see the room's publishers nor may publish: the room may not
// be back yet after a restart, so the whole session tries again after a pause, never at once.
void MediaSession::joinFailed(Feed &feed, int code, const QString &desc)
{
    if (feed.handle)
        m_server->detach(feed.handle);
    feed.handle = 0;
    feed.busy = false;
    // The main feed's failure becomes a full loss, handled like a dropped link; the screen's is
    // reported like a failed publication.
    if (&feed == &m_main)
        return onServerLost(QStringLiteral("joining the room failed: ") + desc);
    publishFailed(feed, code, desc);
}

// Builds gst-launch text for one publishing pipeline from the shape; an empty shape gives empty
// text, and each branch ends at the element named webrtc.
QString MediaSession::pipelineFor(const QString &shape, bool screen) const
{
    QString text;
    // Takes pictures from the appsrc that pushFrame feeds and limits them to 1280x720 for the
    // camera or 1920x1080 for the screen; one fresh SSRC fills both %4, so payloader and caps
    // agree.
    if (shape.contains(QLatin1Char('v'))) {
        text += QStringLiteral("appsrc name=pictures is-live=true format=time do-timestamp=true block=false "
                               "max-bytes=8000000 ! videoconvert ! videoscale ! "
                               "video/x-raw,format=I420,width=[16,%1],height=[16,%2] ! "
                               "vp8enc deadline=1 cpu-used=8 end-usage=cbr target-bitrate=%3 "
                               "keyframe-max-dist=60 ! rtpvp8pay pt=96 mtu=1200 ssrc=%4 ! "
                               "application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000,"
                               "ssrc=(uint)%4 ! webrtc. ")
                    .arg(screen ? 1920 : 1280)
                    .arg(screen ? 1080 : 720)
                    .arg(screen ? kScreenBitrate : kCameraBitrate)
                    .arg(newSsrc());
    }
    if (shape.contains(QLatin1Char('a'))) {
        // A virtual microphone is a sine at its own pitch; a real one is a pulsesrc whose device
        // publish() sets.
        if (!m_micReal)
            text += QStringLiteral("audiotestsrc is-live=true wave=sine freq=%1 volume=%2 ! ")
                        .arg(toneOf(m_micId))
                        .arg(kToneAmplitude);
        else
            text += QStringLiteral("pulsesrc name=micsrc ! "); // the device is set as a property, never as text
        // Both sources reach 48 kHz mono before echo cancelling and encoding.
        text += QStringLiteral("audioconvert ! audioresample ! audio/x-raw,rate=48000,channels=1 ! ");
        // A real microphone hears the loudspeakers: cancel the echo of what we play.
        if (m_micReal)
            text += QStringLiteral("webrtcdsp probe=%1 extended-filter=true ! audioconvert ! ")
                        .arg(QLatin1String(SpeakerOutput::kProbeName));
        // micvolume starts at the current m_micGain, so a volume set before publishing holds.
        text += QStringLiteral(
                    "volume name=micvolume volume=%1 ! audioconvert ! opusenc bitrate=64000 ! "
                    "rtpopuspay pt=111 ssrc=%2 ! "
                    "application/"
                    "x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000,encoding-params=(string)2,"
                    "ssrc=(uint)%2 ! webrtc. ")
                    .arg(m_micGain)
                    .arg(newSsrc());
    }
    return text;
}

void MediaSession::publish(Feed &feed)
{
    const bool screen = &feed == &m_screen;
    // spent marks that this handle has carried an offer; offering stays set until the offer
    // leaves.
    feed.busy = feed.spent = feed.offering = true;
    feed.shape = feed.want;
    feed.peer = new WebRtcPeer(pipelineFor(feed.shape, screen), this);
    WebRtcPeer *peer = feed.peer;
    // Applied only with a real microphone in the shape, the same case that adds webrtcdsp.
    if (m_micReal && feed.shape.contains(QLatin1Char('a')))
        peer->shareTimeline();
    // buffer-time and latency-time are microseconds: a 40 ms buffer in 10 ms periods. The element
    // exists only for a real microphone.
    if (GstElement *mic = peer->element("micsrc"))
        g_object_set(mic, "device", m_micId.constData(), "buffer-time", gint64(40000), "latency-time", gint64(10000),
                     nullptr);
    // Candidates go to the handle the feed has now.
    linkTrickle(peer, feed.handle);
    // A failed peer is dropped and reported as a network error, which marks the wished shape as
    // failed.
    connect(peer, &WebRtcPeer::failed, this, [this, &feed](const QString &desc) {
        dropPeer(feed);
        publishFailed(feed, ERR_NETWORK, desc);
    });
    connect(peer, &WebRtcPeer::localDescription, this, [this, &feed, peer](const QString &type, const QString &sdp) {
        const QJsonObject body{{"request", "publish"}};
        // The offer has left, so from here dropping the peer leaves busy set until this answer
        // arrives.
        feed.offering = false;
        m_server->message(feed.handle, body, {{"type", type}, {"sdp", sdp}},
                          [this, &feed, peer](const QString &error, const QJsonObject &msg) {
                              if (!m_server->isReady())
                                  return; // a lost link is no refusal: we publish again once back
                              feed.busy = false;
                              const QJsonObject jsep = msg.value(QLatin1String("jsep")).toObject();
                              // Recorded before the peer check, because onFeedHangup and kick()
                              // read published for the server's side even after the peer is gone.
                              feed.published = error.isEmpty();
                              // peer is only compared here, never used, because dropPeer may have
                              // deleted it.
                              if (feed.peer != peer)
                                  return kick(feed); // dropped meanwhile
                              // An answer without jsep leaves nothing to connect, so it counts as
                              // a refusal.
                              if (!error.isEmpty() || jsep.isEmpty()) {
                                  dropPeer(feed);
                                  return publishFailed(feed, ERR_ROLE_FORBIDDEN, error);
                              }
                              peer->setRemoteDescription(jsep.value(QLatin1String("type")).toString(),
                                                         jsep.value(QLatin1String("sdp")).toString());
                              kick(feed);
                          });
    });
    peer->createOffer();
}

// Ending a publication ends its handle too. The server closes a connection only after it has
// answered the unpublish, so a new offer on the same handle could be closed with the old one.
void MediaSession::unpublish(Feed &feed)
{
    // Detach ends both the publication and the handle; joined false makes the next kick attach and
    // join anew before publishing.
    m_server->detach(feed.handle);
    feed.handle = 0;
    feed.joined = feed.published = feed.spent = false;
    kick(feed);
}

void MediaSession::onFeedHangup(Feed &feed)
{
    // A hangup for a feed with neither publication nor peer needs nothing.
    if (!feed.published && !feed.peer)
        return;
    // The server ended a publication we did not end (it took our rights): stop capturing, and
    // try again only when the wish changes. A running publication ends this way when the host takes
    // the student off before the new role reaches us: that is no failed opening to report.
    const bool wasRunning = feed.published;
    dropPeer(feed);
    feed.published = false;
    // A publication that never started is reported as refused.
    if (!wasRunning)
        return publishFailed(feed, ERR_ROLE_FORBIDDEN, QStringLiteral("the media server closed the publication"));
    qWarning("livesdk: the media server ended the publication of %s", qPrintable(feed.display));
    // The current wish is marked failed, so kick() does not publish it again until the wish
    // changes.
    feed.failedShape = feed.want;
    kick(feed);
}

void MediaSession::publishFailed(Feed &feed, int code, const QString &desc)
{
    qWarning("livesdk: publishing %s failed: %s", qPrintable(feed.display), qPrintable(desc));
    const QString shape = feed.want;
    feed.failedShape = shape;
    // A failure on the screen feed is reported as screen share; on the main feed, as camera when
    // it has video and otherwise as microphone. An empty shape reports nothing.
    E_DeviceOperationType type = OPERATION_OPEN_SCREEN_SHARE;
    if (&feed == &m_main)
        type = shape.contains(QLatin1Char('v')) ? OPERATION_OPEN_CAMERA : OPERATION_OPEN_MIC;
    if (m_failures && !shape.isEmpty())
        m_failures(type, code);
    kick(feed);
}

void MediaSession::linkTrickle(WebRtcPeer *peer, qint64 handle)
{
    // handle is captured by value, so a peer's candidates go to the handle it was created for even
    // after the feed's handle changes.
    connect(peer, &WebRtcPeer::candidate, this, [this, handle](int mline, const QString &candidate) {
        m_server->trickle(handle, {{"sdpMLineIndex", mline}, {"candidate", candidate}});
    });
    connect(peer, &WebRtcPeer::gatheringDone, this, [this, handle] {
        m_server->trickle(handle, {{"completed", true}});
    });
}

void MediaSession::pushFrame(E_VideoSrc src, const QImage &image)
{
    Feed &feed = src == VIDEO_SRC_SCREEN ? m_screen : m_main;
    GstElement *appsrc = feed.peer ? feed.peer->element("pictures") : nullptr;
    // Nothing is sent unless the feed's peer has the pictures appsrc, that is, it is publishing
    // video.
    if (!appsrc)
        return;
    // RGB32 has 4-byte pixels and no row padding, so the buffer is width × height × 4 bytes:
    // 1280×720 gives 3,686,400.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    // Caps are set on every frame so a change of picture size reaches the converter and scaler;
    // framerate 0/1 marks a variable rate.
    GstCaps *caps =
        gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", "width", G_TYPE_INT, rgb.width(), "height",
                            G_TYPE_INT, rgb.height(), "framerate", GST_TYPE_FRACTION, 0, 1, nullptr);
    gst_app_src_set_caps(GST_APP_SRC(appsrc), caps);
    gst_caps_unref(caps);
    const gsize size = gsize(rgb.sizeInBytes());
    GstBuffer *buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
    gst_buffer_fill(buffer, 0, rgb.constBits(), size);
    // push_buffer takes over the buffer's reference.
    gst_app_src_push_buffer(GST_APP_SRC(appsrc), buffer);
}

void MediaSession::setPlayerVolume(uint32_t volume)
{
    // The atomic gain is read on GStreamer threads when a new audio stream is set up; streams
    // already playing are changed directly.
    m_playerGain->store(gainOf(volume));
    for (const Subscription &sub : qAsConst(m_subscriptions))
        if (GstElement *e = sub.peer ? sub.peer->element("playvolume") : nullptr)
            g_object_set(e, "volume", gainOf(volume), nullptr);
}

void MediaSession::setSpeaker(const QByteArray &device)
{
    m_speaker->setDevice(device);
}

void MediaSession::setMicVolume(uint32_t volume)
{
    // Stored for pipelines made later, and applied to the live one when it has micvolume.
    m_micGain = gainOf(volume);
    if (GstElement *e = m_main.peer ? m_main.peer->element("micvolume") : nullptr)
        g_object_set(e, "volume", m_micGain, nullptr);
}

// ---- receiving ------------------------------------------------------------------------------

void MediaSession::onEvent(qint64 handle, const QJsonObject &msg)
{
    const QString kind = msg.value(QLatin1String("janus")).toString();
    const QJsonObject data = msg.value(QLatin1String("plugindata")).toObject().value(QLatin1String("data")).toObject();
    // Only events on the main handle carry the room's publisher changes; unpublished and leaving
    // hold the feed id that went away.
    if (handle == m_main.handle && kind == QLatin1String("event")) {
        notePublishers(data);
        for (const char *key : {"unpublished", "leaving"}) {
            const QJsonValue gone = data.value(QLatin1String(key));
            if (gone.isDouble())
                unsubscribe(qint64(gone.toDouble()));
        }
    }
    // Checked non-zero because unparseable messages arrive with sender 0.
    for (Feed *feed : {&m_main, &m_screen})
        if (feed->handle && feed->handle == handle && kind == QLatin1String("hangup"))
            return onFeedHangup(*feed);
    for (auto it = m_subscriptions.cbegin(); it != m_subscriptions.cend(); ++it) {
        if (it->handle != handle)
            continue;
        // Returns right after unsubscribe, which removes this entry and invalidates the iterator.
        if (kind == QLatin1String("hangup"))
            return unsubscribe(it.key());
        // The server offers again when the publisher's streams change.
        const QJsonObject jsep = msg.value(QLatin1String("jsep")).toObject();
        // The peer's answer comes back through localDescription, which sends start again.
        if (it->peer && jsep.value(QLatin1String("type")).toString() == QLatin1String("offer"))
            it->peer->setRemoteDescription(QStringLiteral("offer"), jsep.value(QLatin1String("sdp")).toString());
        return;
    }
}

void MediaSession::notePublishers(const QJsonObject &data)
{
    for (const QJsonValue &v : data.value(QLatin1String("publishers")).toArray()) {
        const QJsonObject p = v.toObject();
        const qint64 id = qint64(p.value(QLatin1String("id")).toDouble());
        const QString display = p.value(QLatin1String("display")).toString();
        // Our own two feeds are skipped by display, and a known feed is not subscribed twice.
        if (id && display != m_main.display && display != m_screen.display && !m_subscriptions.contains(id))
            subscribe(id, display);
    }
}

void MediaSession::subscribe(qint64 feedId, const QString &display)
{
    // The entry exists before any answer, so a repeated publisher list does not start a second
    // subscription.
    Subscription &sub = m_subscriptions[feedId];
    const bool screen = display.endsWith(QLatin1String(":screen"));
    // "u1:screen" becomes member "u1" with the screen source; any other display is that member's
    // camera feed.
    sub.userId = (screen ? display.chopped(int(sizeof(":screen")) - 1) : display).toUtf8();
    sub.src = screen ? VIDEO_SRC_SCREEN : VIDEO_SRC_CAMERA;
    m_server->attach(QLatin1String(kPlugin), [this, feedId](const QString &error, const QJsonObject &msg) {
        auto it = m_subscriptions.find(feedId);
        const qint64 handle = qint64(msg.value(QLatin1String("data")).toObject().value(QLatin1String("id")).toDouble());
        // The subscription may have been removed while attaching; a fresh handle is then released.
        if (it == m_subscriptions.end() || !error.isEmpty() || !handle) {
            if (handle)
                m_server->detach(handle);
            return;
        }
        it->handle = handle;
        const QJsonObject body{{"request", "join"},
                               {"ptype", "subscriber"},
                               {"room", m_info.room},
                               {"token", m_info.token},
                               {"streams", QJsonArray{QJsonObject{{"feed", double(feedId)}}}}};
        // The server answers the subscriber join with its offer in jsep.
        m_server->message(handle, body, {}, [this, feedId](const QString &error, const QJsonObject &msg) {
            auto it = m_subscriptions.find(feedId);
            const QJsonObject jsep = msg.value(QLatin1String("jsep")).toObject();
            if (it == m_subscriptions.end())
                return;
            if (!error.isEmpty() || jsep.isEmpty()) {
                qWarning("livesdk: subscribing to %s failed: %s", it->userId.constData(), qPrintable(error));
                return unsubscribe(feedId);
            }
            // Empty pipeline text: the peer only receives, and its streams arrive through
            // incomingPad.
            it->peer = new WebRtcPeer(QString(), this);
            // The lambda keeps a copy of the entry because it runs on a GStreamer thread through a
            // direct connection and does not read m_subscriptions.
            const Subscription sub = *it;
            connect(
                sub.peer, &WebRtcPeer::incomingPad, this, [this, sub](GstPad *pad) { onIncomingPad(sub, pad); },
                Qt::DirectConnection);
            connect(sub.peer, &WebRtcPeer::failed, this, [this, feedId](const QString &desc) {
                qWarning("livesdk: receiving failed: %s", qPrintable(desc));
                unsubscribe(feedId);
            });
            linkTrickle(sub.peer, sub.handle);
            // Our answer goes out with the start request, and its result is not awaited.
            connect(sub.peer, &WebRtcPeer::localDescription, this,
                    [this, handle = sub.handle](const QString &type, const QString &sdp) {
                        m_server->message(handle, {{"request", "start"}}, {{"type", type}, {"sdp", sdp}}, nullptr);
                    });
            // Setting the server's offer makes the peer produce that answer.
            sub.peer->setRemoteDescription(jsep.value(QLatin1String("type")).toString(),
                                           jsep.value(QLatin1String("sdp")).toString());
        });
    });
}

void MediaSession::unsubscribe(qint64 feedId)
{
    // take returns an empty Subscription for an unknown id, which deletes and detaches nothing.
    const Subscription sub = m_subscriptions.take(feedId);
    delete sub.peer;
    if (sub.handle && m_server)
        m_server->detach(sub.handle);
}

// On a GStreamer thread: decodes a received stream into frames or measured sound.
void MediaSession::onIncomingPad(const Subscription &sub, GstPad *pad)
{
    // Current caps may be unset this early; the queried caps are read instead.
    GstCaps *caps = gst_pad_get_current_caps(pad);
    if (!caps)
        caps = gst_pad_query_caps(pad, nullptr);
    // The media field of the RTP caps chooses the branch; other media are ignored.
    const gchar *media = gst_structure_get_string(gst_caps_get_structure(caps, 0), "media");
    const bool video = g_strcmp0(media, "video") == 0;
    const bool audio = g_strcmp0(media, "audio") == 0;
    gst_caps_unref(caps);
    if (!video && !audio)
        return;
    // Video keeps at most two decoded pictures and drops older ones, so a slow FrameSink never
    // backs up the stream; neither sink syncs to the clock.
    const char *description = video ? "rtpvp8depay name=depay ! vp8dec ! videoconvert ! video/x-raw,format=BGRx ! "
                                      "appsink name=sink max-buffers=2 drop=true sync=false"
                                    : "rtpopusdepay ! opusdec ! audioconvert ! audioresample ! "
                                      "audio/x-raw,format=F32LE,rate=48000,channels=1 ! volume name=playvolume ! "
                                      "appsink name=sink sync=false";
    GError *error = nullptr;
    // TRUE adds ghost pads for unlinked pads, which gives the bin the sink pad linked below.
    GstElement *bin = gst_parse_bin_from_description(description, TRUE, &error);
    if (!bin) {
        g_clear_error(&error);
        return;
    }
    GstElement *sink = gst_bin_get_by_name(GST_BIN(bin), "sink");
    GstAppSinkCallbacks callbacks = {};
    if (video) {
        callbacks.new_sample = onVideoSample;
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new VideoContext{m_frames, sub.userId, sub.src},
                                   freeContext<VideoContext>);
        GstElement *depay = gst_bin_get_by_name(GST_BIN(bin), "depay");
        GstPad *out = gst_element_get_static_pad(depay, "src");
        // The probe sits between depayloader and decoder, so sizes are checked on whole VP8
        // frames.
        gst_pad_add_probe(out, GST_PAD_PROBE_TYPE_BUFFER, checkFrameSize, nullptr, nullptr);
        gst_object_unref(out);
        gst_object_unref(depay);
    } else {
        callbacks.new_sample = onSoundSample;
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks,
                                   new SoundContext{m_meters.meterFor(sub.userId), m_speaker, sub.userId},
                                   freeContext<SoundContext>);
        GstElement *volume = gst_bin_get_by_name(GST_BIN(bin), "playvolume");
        // The bin starts at the player gain in force now.
        g_object_set(volume, "volume", m_playerGain->load(), nullptr);
        gst_object_unref(volume);
    }
    gst_object_unref(sink);
    // The pad belongs to the webrtc element, whose parent is the pipeline the new bin joins.
    GstElement *webrtc = gst_pad_get_parent_element(pad);
    GstElement *pipeline = GST_ELEMENT(gst_element_get_parent(webrtc));
    gst_object_unref(webrtc);
    gst_bin_add(GST_BIN(pipeline), bin);
    // Brought to the pipeline's state before linking, so it runs as soon as data flows.
    gst_element_sync_state_with_parent(bin);
    GstPad *in = gst_element_get_static_pad(bin, "sink");
    gst_pad_link(pad, in);
    gst_object_unref(in);
    gst_object_unref(pipeline);
}

} // namespace ilive
