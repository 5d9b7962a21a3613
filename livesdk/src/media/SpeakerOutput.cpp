#include "SpeakerOutput.h"

#include "WebRtcPeer.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <cstring>

namespace ilive
{

const char SpeakerOutput::kProbeName[] = "echoprobe";

namespace
{

const char kSoundCaps[] = "audio/x-raw,format=F32LE,layout=interleaved,rate=48000,channels=1";

// A silent source keeps the mix (and the echo probe's reference) running while nobody speaks.
const char kMixer[] = "audiotestsrc is-live=true wave=silence samplesperbuffer=480 ! %1 ! mix. "
                      "audiomixer name=mix latency=30000000 ! audioconvert ! audioresample ! "
                      "webrtcechoprobe name=%2 ! audioconvert name=out";

} // namespace

SpeakerOutput::SpeakerOutput()
{
    initGStreamer();
    const QByteArray text =
        QString::fromLatin1(kMixer).arg(QLatin1String(kSoundCaps), QLatin1String(kProbeName)).toUtf8();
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
    startPipeline();
}

SpeakerOutput::~SpeakerOutput()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_pipeline)
        return;
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    gst_object_unref(m_pipeline);
}

// A closed or virtual speaker plays nowhere, at the pace a real one would.
void SpeakerOutput::startPipeline()
{
    if (m_sink) {
        gst_bin_remove(GST_BIN(m_pipeline), m_sink); // drops the pipeline's reference
        m_sink = nullptr;
    }
    m_sink = gst_element_factory_make(m_device.isEmpty() ? "fakesink" : "pulsesink", "speaker");
    if (!m_sink) {
        qWarning("livesdk: no sound output element");
        return;
    }
    if (m_device.isEmpty())
        g_object_set(m_sink, "sync", TRUE, nullptr);
    else
        g_object_set(m_sink, "device", m_device.constData(), nullptr);
    gst_bin_add(GST_BIN(m_pipeline), m_sink);
    GstElement *out = gst_bin_get_by_name(GST_BIN(m_pipeline), "out");
    gst_element_link(out, m_sink);
    gst_object_unref(out);
    if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        qWarning("livesdk: the speaker %s did not start", m_device.constData());
}

void SpeakerOutput::setDevice(const QByteArray &device)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_pipeline || device == m_device)
        return;
    m_device = device;
    // The probe and the members' inputs stay; only the end of the line changes.
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    startPipeline();
}

GstElement *SpeakerOutput::inputFor(const QByteArray &userId)
{
    GstElement *&input = m_inputs[userId];
    if (input)
        return input;
    input = gst_element_factory_make("appsrc", nullptr);
    GstCaps *caps = gst_caps_from_string(kSoundCaps);
    // Sound that piles up (the output stalled) is dropped, never queued without bound.
    g_object_set(input, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE, "caps", caps, "max-time",
                 guint64(200 * GST_MSECOND), "leaky-type", 2 /* downstream: drop the oldest */, nullptr);
    gst_caps_unref(caps);
    gst_bin_add(GST_BIN(m_pipeline), input);
    GstElement *mix = gst_bin_get_by_name(GST_BIN(m_pipeline), "mix");
    gst_element_link(input, mix);
    gst_object_unref(mix);
    gst_element_sync_state_with_parent(input);
    return input;
}

void SpeakerOutput::play(const QByteArray &userId, const float *samples, int count)
{
    if (count <= 0)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_pipeline)
        return;
    const gsize size = gsize(count) * sizeof(float);
    GstBuffer *buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
    gst_buffer_fill(buffer, 0, samples, size);
    gst_app_src_push_buffer(GST_APP_SRC(inputFor(userId)), buffer);
}

} // namespace ilive
