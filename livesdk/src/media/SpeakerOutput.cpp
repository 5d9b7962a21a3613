#include "SpeakerOutput.h"

#include "WebRtcPeer.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <algorithm>

namespace ilive
{

const char SpeakerOutput::kProbeName[] = "echoprobe";

namespace
{

constexpr int kRate = 48000;
constexpr int kBlock = kRate / 100; // 10 ms, the echo canceller's step
// Sound that piles up (a sender faster than our speaker) is dropped beyond this.
constexpr std::size_t kMaxPending = kRate / 5;

// The sink pulls the mix at its own pace, so a member's bursts and gaps are smoothed by the
// waiting sound, and silence is played when nobody speaks.
const char kPipeline[] = "appsrc name=mix is-live=true format=time min-latency=10000000 "
                         "caps=audio/x-raw,format=F32LE,layout=interleaved,rate=48000,channels=1 ! "
                         "audioconvert ! audioresample ! webrtcechoprobe name=%1 ! audioconvert name=out";

} // namespace

SpeakerOutput::SpeakerOutput()
{
    initGStreamer();
    const QByteArray text = QString::fromLatin1(kPipeline).arg(QLatin1String(kProbeName)).toUtf8();
    GError *error = nullptr;
    m_pipeline = gst_parse_launch(text.constData(), &error);
    if (error || !m_pipeline) {
        qWarning("livesdk: speaker pipeline not built: %s", error ? error->message : "?");
        g_clear_error(&error);
        if (m_pipeline)
            gst_object_unref(m_pipeline);
        m_pipeline = nullptr;
        return;
    }
    shareTimeline(m_pipeline);
    GstElement *mix = gst_bin_get_by_name(GST_BIN(m_pipeline), "mix");
    GstAppSrcCallbacks callbacks = {};
    callbacks.need_data = onNeedData;
    gst_app_src_set_callbacks(GST_APP_SRC(mix), &callbacks, this, nullptr);
    gst_object_unref(mix);
    std::lock_guard<std::mutex> lock(m_pipelineMutex);
    startPipeline();
}

SpeakerOutput::~SpeakerOutput()
{
    std::lock_guard<std::mutex> lock(m_pipelineMutex);
    if (!m_pipeline)
        return;
    gst_element_set_state(m_pipeline, GST_STATE_NULL); // joins the thread that pulls the mix
    gst_object_unref(m_pipeline);
}

// A closed or virtual speaker plays nowhere, at the pace a real one would.
void SpeakerOutput::startPipeline()
{
    if (m_sink)
        gst_bin_remove(GST_BIN(m_pipeline), m_sink); // drops the pipeline's reference
    m_sink = gst_element_factory_make(m_device.isEmpty() ? "fakesink" : "pulsesink", "speaker");
    if (!m_sink) {
        qWarning("livesdk: no sound output element");
        return;
    }
    if (m_device.isEmpty())
        g_object_set(m_sink, "sync", TRUE, nullptr);
    else // a short buffer: the teacher's voice should not lag
        g_object_set(m_sink, "device", m_device.constData(), "buffer-time", gint64(60000), "latency-time",
                     gint64(10000), nullptr);
    gst_bin_add(GST_BIN(m_pipeline), m_sink);
    GstElement *out = gst_bin_get_by_name(GST_BIN(m_pipeline), "out");
    gst_element_link(out, m_sink);
    gst_object_unref(out);
    {
        std::lock_guard<std::mutex> lock(m_soundMutex);
        m_mixed = 0;
        GstClock *clock = gst_system_clock_obtain();
        m_startTime = gst_clock_get_time(clock); // the running time, with the shared timeline
        gst_object_unref(clock);
    }
    if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        qWarning("livesdk: the speaker %s did not start", m_device.constData());
}

void SpeakerOutput::setDevice(const QByteArray &device)
{
    std::lock_guard<std::mutex> lock(m_pipelineMutex);
    if (!m_pipeline || device == m_device)
        return;
    m_device = device;
    // The probe stays; only the end of the line changes.
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    startPipeline();
}

void SpeakerOutput::play(const QByteArray &userId, const float *samples, int count)
{
    std::lock_guard<std::mutex> lock(m_soundMutex);
    std::deque<float> &pending = m_pending[userId];
    pending.insert(pending.end(), samples, samples + std::max(count, 0));
    if (pending.size() > kMaxPending)
        pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(pending.size() - kMaxPending));
}

void SpeakerOutput::onNeedData(GstAppSrc *src, unsigned, void *data)
{
    static_cast<SpeakerOutput *>(data)->pushMix(src);
}

// On the pipeline's streaming thread.
void SpeakerOutput::pushMix(GstAppSrc *src)
{
    GstBuffer *buffer = gst_buffer_new_allocate(nullptr, kBlock * sizeof(float), nullptr);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_WRITE);
    auto *mix = reinterpret_cast<float *>(map.data);
    std::fill(mix, mix + kBlock, 0.0f);
    {
        std::lock_guard<std::mutex> lock(m_soundMutex);
        for (auto &entry : m_pending) {
            std::deque<float> &pending = entry.second;
            const int n = int(std::min<std::size_t>(pending.size(), kBlock));
            for (int i = 0; i < n; ++i)
                mix[i] += pending[std::size_t(i)];
            pending.erase(pending.begin(), pending.begin() + n);
        }
        GST_BUFFER_PTS(buffer) = m_startTime + gst_util_uint64_scale(m_mixed, GST_SECOND, kRate);
        GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(kBlock, GST_SECOND, kRate);
        m_mixed += kBlock;
    }
    for (int i = 0; i < kBlock; ++i)
        mix[i] = std::max(-1.0f, std::min(1.0f, mix[i]));
    gst_buffer_unmap(buffer, &map);
    gst_app_src_push_buffer(src, buffer);
}

} // namespace ilive
