/*
 * Runs the lesson behind the media benchmarks. start brings up the media rooms with their own
 * Janus and a LiveRelay on localhost. publish joins the host to the Janus video room as one or two
 * publishers and plays GStreamer test pipelines into them. Pad probes on those pipelines stamp
 * pictures, count frames and packets, and cut the microphone into bursts, writing into
 * SendCounters that the benchmark reads. addStudents launches student processes, and readStudent
 * parses their stdout lines into StudentStats. The calls go in order: enterNamespace, start,
 * publish, addStudents, waitReceiving, then resetCounts before measuring.
 */
#include "MediaLesson.h"

#include "TimeStamp.h"
#include "UserSig.h"

#include <QDateTime>
#include <QTest>
#include <QTimer>

#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <cstring>

namespace bench
{

namespace
{

const QByteArray kRelaySecret = "bench-relay-secret";
const QByteArray kRoomKey = "bench-room-key";
constexpr quint32 kRoom = 4242;
const char kHost[] = "host";
constexpr int kCameraBitrate = 1500000; // what the SDK's camera sends
constexpr int kScreenBitrate = 1200000;
// Sound bursts: 200 ms of tone every second, in 10 ms buffers.
constexpr int kBufferMs = 10;
// Both values count 10 ms buffers: 100 buffers make a one-second period, and the first 20 of them
// carry tone.
constexpr int kBurstPeriod = 100;
constexpr int kBurstLength = 20;
// SRTP tag, UDP and IPv4 headers: what each RTP packet costs on the wire beyond itself.
constexpr int kPacketOverhead = 10 + 8 + 20;

// Streams are named in the offer, or the media server drops their packets as unknown.
QString videoSources(const char *name, QSize size, int fps, int bitrate, const char *pattern, quint32 ssrc)
{
    // The element name gives the source and its payloader ("camera" and "camerapay"), the names
    // probe() looks up later. The same ssrc is set on the payloader and in the caps. The chain
    // ends by linking into the element named pc.
    return QStringLiteral("videotestsrc name=%1 is-live=true pattern=%2 ! "
                          "video/x-raw,format=I420,width=%3,height=%4,framerate=%5/1 ! "
                          "vp8enc deadline=1 cpu-used=8 end-usage=cbr target-bitrate=%6 keyframe-max-dist=60 ! "
                          "rtpvp8pay name=%1pay pt=96 mtu=1200 ssrc=%7 ! "
                          "application/x-rtp,media=video,encoding-name=VP8,payload=96,ssrc=(uint)%7 ! pc. ")
        .arg(QLatin1String(name), QLatin1String(pattern))
        .arg(size.width())
        .arg(size.height())
        .arg(fps)
        .arg(bitrate)
        .arg(ssrc);
}

QString soundSources()
{
    // samplesperbuffer is 48000 × 10 / 1000 = 480 samples, so each buffer is one 10 ms step of
    // gateSound's count.
    return QStringLiteral("audiotestsrc name=mic is-live=true wave=sine freq=440 volume=0.1414 samplesperbuffer=%1 ! "
                          "audio/x-raw,rate=48000,channels=1 ! audioconvert ! opusenc bitrate=64000 ! "
                          "rtpopuspay pt=111 ssrc=3001 ! application/x-rtp,media=audio,encoding-name=OPUS,"
                          "payload=111,encoding-params=(string)2,ssrc=(uint)3001 ! pc. ")
        .arg(48000 * kBufferMs / 1000);
}

// The time a picture leaves the camera, written into it.
GstPadProbeReturn stampPicture(GstPad *pad, GstPadProbeInfo *info, gpointer)
{
    // Making the buffer writable may return a different buffer, so it is put back into the probe
    // info for the stamped picture to go downstream.
    GstBuffer *buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    GstCaps *caps = gst_pad_get_current_caps(pad);
    GstVideoInfo video;
    const bool known = caps && gst_video_info_from_caps(&video, caps);
    if (caps)
        gst_caps_unref(caps);
    GstVideoFrame frame;
    // With unknown caps or a failed map, the picture passes on unstamped.
    if (!known || !gst_video_frame_map(&frame, &video, buffer, GST_MAP_WRITE))
        return GST_PAD_PROBE_OK;
    const int width = GST_VIDEO_FRAME_WIDTH(&frame);
    // The stamp goes into plane 0, the luma plane of I420.
    writeStamp(static_cast<uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)), GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0),
               width, stampNow());
    // The chroma planes have half the rows and width, so kStampRows / 2 rows of width / 2 bytes
    // cover the stamp; 128 is neutral chroma.
    for (int plane = 1; plane <= 2; ++plane) // grey, so colour does not bleed into the blocks
        for (int row = 0; row < kStampRows / 2; ++row)
            std::memset(static_cast<uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane)) +
                            row * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane),
                        128, size_t(width / 2));
    gst_video_frame_unmap(&frame);
    return GST_PAD_PROBE_OK;
}

// Source 1 counts camera pictures and Source 2 counts screen pictures. The counters are atomic, so
// the benchmark can read them while the streaming thread adds to them.
template <int Source> GstPadProbeReturn countFrame(GstPad *, GstPadProbeInfo *, gpointer data)
{
    auto *sent = static_cast<SendCounters *>(data);
    ++(Source == 1 ? sent->cameraFrames : sent->screenFrames);
    return GST_PAD_PROBE_OK;
}

template <int Source> GstPadProbeReturn countPacket(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto *sent = static_cast<SendCounters *>(data);
    qint64 bytes = 0, packets = 0;
    auto add = [&](GstBuffer *buffer) {
        // Each packet is counted at its RTP size plus the fixed overhead, so a 1200-byte packet
        // counts as 1238 bytes.
        bytes += qint64(gst_buffer_get_size(buffer)) + kPacketOverhead;
        ++packets;
    };
    if (GstBufferList *list = GST_PAD_PROBE_INFO_BUFFER_LIST(info)) // payloaders send lists
        for (guint i = 0; i < gst_buffer_list_length(list); ++i)
            add(gst_buffer_list_get(list, i));
    else if (GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info))
        add(buffer);
    (Source == 1 ? sent->cameraBytes : sent->screenBytes) += bytes;
    (Source == 1 ? sent->cameraPackets : sent->screenPackets) += packets;
    return GST_PAD_PROBE_OK;
}

// Silences the microphone between bursts and notes when each burst starts.
GstPadProbeReturn gateSound(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    // The count is static, so it spans every call of this probe in the process. Buffers 0–19 of
    // each period keep their tone and 20–99 are zeroed.
    static std::atomic<qint64> buffers{0};
    auto *sent = static_cast<SendCounters *>(data);
    const qint64 n = buffers++ % kBurstPeriod;
    if (n == 0) {
        // The source hands a buffer over once its last sample is due: the burst began one
        // buffer earlier.
        std::lock_guard<std::mutex> lock(sent->mutex);
        // The vector is read by the benchmark thread, so the push happens under the mutex.
        sent->onsetsUs.push_back(nowUs() - kBufferMs * 1000);
    }
    if (n < kBurstLength)
        return GST_PAD_PROBE_OK;
    GstBuffer *buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
        std::memset(map.data, 0, map.size); // zero is silence for integer and float samples alike
        gst_buffer_unmap(buffer, &map);
    }
    return GST_PAD_PROBE_OK;
}

void probe(WebrtcTestPublisher *publisher, const char *element, GstPadProbeCallback callback, void *data,
           GstPadProbeType type = GST_PAD_PROBE_TYPE_BUFFER)
{
    // An element that is not in the pipeline is skipped; for example, a host without a camera has
    // no "camera" element, so those probes are not added.
    GstElement *e = publisher->element(element);
    if (!e)
        return;
    GstPad *pad = gst_element_get_static_pad(e, "src");
    gst_pad_add_probe(pad, type, callback, data, nullptr);
    gst_object_unref(pad);
}

// Payloaders push buffer lists as well as single buffers, so packet probes listen for both.
const GstPadProbeType kPacketProbe = GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST);

} // namespace

// The list is sorted, and the value at index min(size − 1, int(size × fraction)) is returned. With
// 10 values, 0.5 gives the sixth smallest, 1.0 clamps to the largest and 0.0 gives the smallest.
// An empty list gives 0.
double percentile(QList<double> values, double fraction)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(qMin(values.size() - 1, int(values.size() * fraction)));
}

MediaLesson::MediaLesson() = default;

MediaLesson::~MediaLesson()
{
    // All students' stdin is closed before any wait, so they all exit together. Each then gets 3 s
    // before it is killed.
    for (StudentStats *s : qAsConst(m_students))
        s->process->closeWriteChannel();
    for (StudentStats *s : qAsConst(m_students)) {
        if (!s->process->waitForFinished(3000))
            s->process->kill();
        s->process->waitForFinished(1000);
        delete s->process;
        delete s;
    }
    delete m_camera;
    delete m_screen;
    m_janus.close();
    // The relay's hooks into the media rooms are cleared, and the relay is destroyed before the
    // rooms it points to.
    if (m_relay)
        m_relay->setMediaHooks(nullptr);
    m_relay.reset();
    m_media.reset();
}

bool MediaLesson::enterNamespace(QString *error)
{
    return m_namespace.create(error);
}

bool MediaLesson::start(QString *error)
{
    // Janus's ICE is limited to the namespace's interface, and the lesson fails if Janus is not
    // ready within 10 s.
    m_media = std::make_unique<MediaRooms>(kRoomKey);
    JanusOptions options;
    options.iceInterface = MediaNamespace::interfaceName();
    m_media->runOwnJanus(options);
    if (!m_media->waitReady(10000)) {
        *error = QStringLiteral("no media server: ") + m_media->describe();
        return false;
    }
    // One live on air in the room, open to everyone.
    m_relay = std::make_unique<LiveRelay>(kRelaySecret, [](quint32, const QString &) {
        return std::make_optional(LiveRelay::LiveFacts{QString::fromLatin1(kHost), QStringLiteral("i"), true});
    });
    m_relay->setMediaHooks(m_media.get());
    // Port 0 lets the system pick a free port; addStudents reads it back from port() to build the
    // relay URL.
    if (!m_relay->listen(QHostAddress::LocalHost, 0)) {
        *error = QStringLiteral("the relay cannot listen");
        return false;
    }
    // Sessions end after a minute without a word.
    auto *keepAlive = new QTimer(m_relay.get());
    // The timer is a child of the relay, so it stops when the relay is destroyed. It fires every
    // 20 s, well inside the minute.
    QObject::connect(keepAlive, &QTimer::timeout, [this] { m_janus.keepAlive(); });
    keepAlive->start(20000);
    return true;
}

bool MediaLesson::publish(const HostMedia &media, QString *error)
{
    // The reply carries the Janus URL and the token used by every join below. The host's room must
    // appear in liveRooms within 10 s.
    const QJsonObject access = m_media->memberJoined(kRoom, QString::fromLatin1(kHost), QStringLiteral("LiveMaster"));
    if (!QTest::qWaitFor([this] { return m_media->liveRooms().contains(kRoom); }, 10000) ||
        !m_janus.open(access.value(QLatin1String("url")).toString())) {
        *error = QStringLiteral("no media room for the host");
        return false;
    }
    const QString token = access.value(QLatin1String("token")).toString();
    QString main;
    // The main feed holds the camera and the sound; a cameraFps of 0 leaves the camera out.
    if (media.cameraFps > 0)
        main += videoSources("camera", media.camera, media.cameraFps, kCameraBitrate, "smpte", 1001);
    if (media.sound)
        main += soundSources();
    auto join = [&](const QString &display) {
        // Each join attaches a new handle. The lambda returns 0 unless the video room answers
        // "joined", so 0 means failure.
        const qint64 handle = m_janus.attach();
        const QJsonObject joined = m_janus.request(handle, {{"request", "join"},
                                                            {"ptype", "publisher"},
                                                            {"room", double(kRoom)},
                                                            {"token", token},
                                                            {"display", display}});
        return joined.value(QLatin1String("videoroom")).toString() == QLatin1String("joined") ? handle : 0;
    };
    const qint64 mainHandle = join(QString::fromLatin1(kHost));
    if (!mainHandle || !publishFeed(mainHandle, QString::fromLatin1(kHost), main, &m_camera, error))
        return false;
    if (media.stamps)
        probe(m_camera, "camera", stampPicture, nullptr);
    probe(m_camera, "camera", countFrame<1>, &m_sent);
    probe(m_camera, "camerapay", countPacket<1>, &m_sent, kPacketProbe);
    if (media.bursts)
        probe(m_camera, "mic", gateSound, &m_sent);
    if (media.screen.isEmpty())
        return true;
    // The screen is published as a second publisher with its own handle and the display name
    // "host:screen".
    const QString display = QString::fromLatin1(kHost) + QStringLiteral(":screen");
    const qint64 screenHandle = join(display);
    if (!screenHandle ||
        !publishFeed(screenHandle, display,
                     videoSources("screen", media.screen, media.screenFps, kScreenBitrate, "ball", 2001), &m_screen,
                     error))
        return false;
    if (media.stamps)
        probe(m_screen, "screen", stampPicture, nullptr);
    probe(m_screen, "screen", countFrame<2>, &m_sent);
    probe(m_screen, "screenpay", countPacket<2>, &m_sent, kPacketProbe);
    return true;
}

// The pipeline is built before it plays, so the probes see its first buffer.
bool MediaLesson::publishFeed(qint64 handle, const QString &display, const QString &sources, WebrtcTestPublisher **out,
                              QString *error)
{
    *out = new WebrtcTestPublisher(sources);
    // *out is set even when publishing fails, so the destructor still deletes the publisher. Both
    // publishing and connecting must succeed, and connecting has up to 10 s.
    if ((*out)->publish(m_janus, handle, error) && QTest::qWaitFor([out] { return (*out)->connected(); }, 10000))
        return true;
    if (error->isEmpty())
        *error = QStringLiteral("no connection to the media server");
    *error = display + QStringLiteral(": ") + *error;
    return false;
}

void MediaLesson::addStudents(int count, const QStringList &options, bool yield)
{
    // Students reach the relay through the ILIVE_SERVER_URL variable in their environment.
    const QString relay = QStringLiteral("ws://127.0.0.1:%1/").arg(m_relay->port());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ILIVE_SERVER_URL"), relay);
    for (int i = 1; i <= count; ++i) {
        // User names continue from the students already started: s1, s2 and so on.
        const QString user = QStringLiteral("s%1").arg(m_students.size() + 1);
        auto *student = new StudentStats;
        student->process = new QProcess;
        student->process->setProcessEnvironment(env);
        // With more than two students their stderr is discarded; with one or two it is forwarded
        // to this process's stderr.
        if (count > 2)
            student->process->setStandardErrorFile(QProcess::nullDevice());
        else
            student->process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(student->process, &QProcess::readyReadStandardOutput,
                         [this, student] { readStudent(student); });
        // The sig is valid for 86400 s, one day from now.
        const QString sig = usersig::make(kRelaySecret, user, QDateTime::currentSecsSinceEpoch() + 86400);
        const QStringList args = QStringList{user, sig, QString::number(kRoom)} + options;
        if (yield)
            student->process->start(
                QStringLiteral("nice"),
                QStringList{QStringLiteral("-n"), QStringLiteral("10"), QStringLiteral(BENCH_STUDENT_PATH)} + args);
        else
            student->process->start(QStringLiteral(BENCH_STUDENT_PATH), args);
        m_students.append(student);
        // Sign-ins are 100 ms apart, so starting 50 students takes about 5 s.
        QTest::qWait(100); // spread the sign-ins
    }
}

void MediaLesson::readStudent(StudentStats *student)
{
    // Output is collected in pending and only complete lines are parsed; a partial line waits for
    // the next read.
    student->pending += student->process->readAllStandardOutput();
    int end;
    while ((end = student->pending.indexOf('\n')) >= 0) {
        const QList<QByteArray> words = student->pending.left(end).split(' ');
        student->pending.remove(0, end + 1);
        const QByteArray &what = words.first();
        if (what == "joined") {
            student->joined = true;
        } else if (what == "failed") {
            student->failure = QString::fromUtf8(words.mid(1).join(' '));
        } else if (what == "count" && words.size() == 3) {
            // A count line replaces the totals rather than adding to them, because the student
            // reports running totals.
            student->frames[1] = words[1].toInt();
            student->frames[2] = words[2].toInt();
        } else if (what == "age" && words.size() == 3 && words[2].toInt() >= 0) {
            // Negative ages are dropped, and the source is clamped to 1 or 2.
            student->ages[qBound(1, words[1].toInt(), 2)].append(words[2].toDouble());
        } else if (what == "onset" && words.size() == 2) {
            student->onsetsUs.append(words[1].toLongLong());
        }
    }
}

bool MediaLesson::waitReceiving(int timeoutMs, bool needVideo, QString *error)
{
    const bool ok = QTest::qWaitFor(
        [&] {
            for (const StudentStats *s : qAsConst(m_students))
                if (!s->failure.isEmpty() || !s->joined || (needVideo ? s->frames[1] == 0 : s->onsetsUs.isEmpty()))
                    return false;
            return true;
        },
        timeoutMs);
    if (ok)
        return true;
    // After a timeout, the summary reads like "48 of 50 students joined, 45 receive (reason)",
    // where the reason is the last student failure found.
    int joined = 0, receiving = 0;
    for (const StudentStats *s : qAsConst(m_students)) {
        joined += s->joined;
        receiving += needVideo ? s->frames[1] > 0 : !s->onsetsUs.isEmpty();
        if (!s->failure.isEmpty())
            *error = s->failure;
    }
    *error = QStringLiteral("%1 of %2 students joined, %3 receive %4")
                 .arg(joined)
                 .arg(m_students.size())
                 .arg(receiving)
                 .arg(error->isEmpty() ? QString() : QStringLiteral("(") + *error + QLatin1Char(')'));
    return false;
}

void MediaLesson::resetCounts()
{
    // The atomic totals are cleared without the lock. Students' frame totals are kept, and callers
    // measure them against baselines.
    m_sent.cameraFrames = m_sent.cameraBytes = m_sent.cameraPackets = m_sent.screenFrames = m_sent.screenBytes =
        m_sent.screenPackets = 0;
    {
        std::lock_guard<std::mutex> lock(m_sent.mutex);
        m_sent.onsetsUs.clear();
    }
    for (StudentStats *s : qAsConst(m_students)) {
        s->ages[1].clear();
        s->ages[2].clear();
        s->onsetsUs.clear();
    }
}

qint64 MediaLesson::janusPid() const
{
    // Returns 0 before start has created the media rooms.
    return m_media ? m_media->supervisor()->pid() : 0;
}

} // namespace bench
