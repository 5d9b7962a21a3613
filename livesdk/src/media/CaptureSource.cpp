/*
 * Builds a GStreamer pipeline from a source description, limited in rate and converted to BGRx
 * within a maximum size, ending in an appsink. Each new sample is pulled on the streaming thread
 * and handed to the sink callback. The callback is held on the heap so the address given to the
 * appsink stays fixed for the object's lifetime. start() and stop() move the pipeline between
 * PLAYING and NULL.
 */
#include "CaptureSource.h"

#include "AppSinkPicture.h"
#include "WebRtcPeer.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

namespace ilive
{

namespace
{

GstFlowReturn onPicture(GstAppSink *appsink, gpointer data)
{
    // data is the PictureSink owned by m_sink; the destructor stops the pipeline before that sink
    // is freed.
    const auto &sink = *static_cast<CaptureSource::PictureSink *>(data);
    const QImage picture = PullPicture(appsink);
    if (!picture.isNull())
        sink(picture);
    // OK even when a picture could not be read, so one bad sample does not end the stream.
    return GST_FLOW_OK;
}

} // namespace

std::unique_ptr<CaptureSource> CaptureSource::camera(const QByteArray &devicePath, PictureSink sink)
{
    std::unique_ptr<CaptureSource> source(new CaptureSource("v4l2src name=src", 1280, 720, 30, std::move(sink)));
    // If the build failed, m_pipeline is null and the source is still returned; start() then
    // reports false.
    if (source->m_pipeline) {
        GstElement *src = gst_bin_get_by_name(GST_BIN(source->m_pipeline), "src");
        g_object_set(src, "device", devicePath.constData(), nullptr); // a property: no quoting to get wrong
        gst_object_unref(src);
    }
    return source;
}

std::unique_ptr<CaptureSource> CaptureSource::screen(PictureSink sink)
{
    return std::unique_ptr<CaptureSource>(
        new CaptureSource("ximagesrc use-damage=false show-pointer=true", 1920, 1080, 15, std::move(sink)));
}

CaptureSource::CaptureSource(const char *source, int maxWidth, int maxHeight, int fps, PictureSink sink)
    : m_sink(new PictureSink(std::move(sink)))
{
    initGStreamer();
    // max-buffers=2 with drop=true discards the oldest pictures when the callback falls behind,
    // and sync=false hands them over without waiting on the clock.
    const QByteArray text = QStringLiteral("%1 ! videorate max-rate=%2 ! videoconvert ! videoscale ! "
                                           "video/x-raw,format=BGRx,width=[16,%3],height=[16,%4],"
                                           "pixel-aspect-ratio=1/1 ! appsink name=pictures max-buffers=2 drop=true "
                                           "sync=false")
                                .arg(QLatin1String(source))
                                .arg(fps)
                                .arg(maxWidth)
                                .arg(maxHeight)
                                .toUtf8();
    GError *error = nullptr;
    m_pipeline = gst_parse_launch(text.constData(), &error);
    // gst_parse_launch can return a pipeline together with an error, so both are checked and any
    // such pipeline is released.
    if (error || !m_pipeline) {
        qWarning("livesdk: capture pipeline not built: %s", error ? error->message : "?");
        g_clear_error(&error);
        if (m_pipeline)
            gst_object_unref(m_pipeline);
        m_pipeline = nullptr;
        return;
    }
    GstElement *appsink = gst_bin_get_by_name(GST_BIN(m_pipeline), "pictures");
    GstAppSinkCallbacks callbacks = {};
    callbacks.new_sample = onPicture;
    gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks, m_sink.get(), nullptr);
    gst_object_unref(appsink);
}

CaptureSource::~CaptureSource()
{
    stop();
    if (m_pipeline)
        gst_object_unref(m_pipeline);
}

bool CaptureSource::start()
{
    return m_pipeline && gst_element_set_state(m_pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
}

void CaptureSource::stop()
{
    // Joins the streaming thread: no picture arrives after this.
    if (m_pipeline)
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
}

} // namespace ilive
