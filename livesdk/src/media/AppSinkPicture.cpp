/*
 * Pulls one sample from the appsink, reads its width and height from the caps, and copies the
 * mapped buffer into a QImage only when both sizes are within limits and the buffer holds at least
 * width*height*4 bytes. Anything else gives a null image. The sample is released on every path.
 */
#include "AppSinkPicture.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

namespace ilive
{

QImage PullPicture(GstAppSink *appsink)
{
    GstSample *sample = gst_app_sink_pull_sample(appsink);
    if (!sample)
        return QImage();
    GstStructure *caps = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
    int width = 0, height = 0;
    gst_structure_get_int(caps, "width", &width);
    gst_structure_get_int(caps, "height", &height);
    QImage picture;
    GstMapInfo map;
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    if (width > 0 && height > 0 && width <= kMaxPictureWidth && height <= kMaxPictureHeight &&
        gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        if (map.size >= gsize(width) * gsize(height) * 4)
            picture = QImage(map.data, width, height, width * 4, QImage::Format_RGB32).copy();
        gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    return picture;
}

} // namespace ilive
