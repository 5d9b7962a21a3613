// Between QImage and the SDK's frame layouts (RGB32 rows, planar I420).
#pragma once

#include "ilive.h"

#include <QByteArray>
#include <QImage>

namespace ilive
{

// Pixels of image (any format) in the given layout, for a VideoFrame's data.
QByteArray framePixels(const QImage &image, E_ColorFormat format);
// A deep copy of a frame as an RGB32 image; null for a malformed frame.
QImage frameToImage(const VideoFrame &frame);

} // namespace ilive
