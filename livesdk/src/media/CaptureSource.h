// Pictures from a real camera (V4L2) or the X display, scaled down to at most the size we send,
// handed over as images like the virtual devices' drawn ones. Capture runs from start() to
// stop() or the object's end; stop() returns only once the device is released.
#pragma once

#include <QByteArray>
#include <QImage>

#include <functional>
#include <memory>

typedef struct _GstElement GstElement;

namespace ilive
{

class CaptureSource
{
public:
    // Called on a GStreamer thread.
    using PictureSink = std::function<void(const QImage &image)>;

    // A V4L2 device path, at most 1280 x 720 at 30 per second.
    static std::unique_ptr<CaptureSource> camera(const QByteArray &devicePath, PictureSink sink);
    // The X display ($DISPLAY), at most 1920 x 1080 at 15 per second.
    static std::unique_ptr<CaptureSource> screen(PictureSink sink);

    ~CaptureSource();
    CaptureSource(const CaptureSource &) = delete;
    CaptureSource &operator=(const CaptureSource &) = delete;

    bool start();
    void stop();

private:
    CaptureSource(const char *source, int maxWidth, int maxHeight, int fps, PictureSink sink);

    GstElement *m_pipeline = nullptr;
    std::unique_ptr<PictureSink> m_sink;
};

} // namespace ilive
