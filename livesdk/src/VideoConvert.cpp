/*
 * Converts between QImage and the SDK's RGB32 and planar I420 frame layouts, using integer BT.601
 * limited-range coefficients scaled by 256. framePixels turns any image into RGB32, then either
 * packs its rows or subsamples it to I420. frameToImage checks the frame's size, format and buffer
 * length before reading anything, and returns an image that owns its pixels.
 */
#include "VideoConvert.h"

#include <algorithm>

namespace ilive
{
namespace
{

inline quint8 clampByte(int v)
{
    return quint8(std::min(255, std::max(0, v)));
}

QByteArray toI420(const QImage &rgb)
{
    // I420 needs even sizes, so an odd last row or column is dropped: 641x481 becomes 640x480.
    const int w = rgb.width() & ~1;
    const int h = rgb.height() & ~1;
    // The Y plane takes w*h bytes, then U and V take (w/2)*(h/2) each; for 640x480 that is 307200
    // + 76800 + 76800 = 460800.
    QByteArray out(w * h * 3 / 2, Qt::Uninitialized);
    auto *y = reinterpret_cast<quint8 *>(out.data());
    quint8 *u = y + w * h;
    quint8 *v = u + (w / 2) * (h / 2);
    for (int row = 0; row < h; ++row) {
        const auto *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(row));
        for (int col = 0; col < w; ++col) {
            const int r = qRed(line[col]), g = qGreen(line[col]), b = qBlue(line[col]);
            y[row * w + col] = clampByte(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
            // Chroma is taken from the top-left pixel of each 2x2 block, not averaged over the
            // block.
            if (!(row & 1) && !(col & 1)) {
                const int i = (row / 2) * (w / 2) + col / 2;
                u[i] = clampByte(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
                v[i] = clampByte(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
            }
        }
    }
    return out;
}

QImage fromI420(const quint8 *data, int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    const quint8 *y = data;
    const quint8 *u = y + w * h;
    const quint8 *v = u + (w / 2) * (h / 2);
    for (int row = 0; row < h; ++row) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(row));
        for (int col = 0; col < w; ++col) {
            // Every 2x2 block of luma shares one chroma pair.
            const int i = (row / 2) * (w / 2) + col / 2;
            const int c = y[row * w + col] - 16, d = u[i] - 128, e = v[i] - 128;
            line[col] =
                qRgb(clampByte((298 * c + 409 * e + 128) >> 8), clampByte((298 * c - 100 * d - 208 * e + 128) >> 8),
                     clampByte((298 * c + 516 * d + 128) >> 8));
        }
    }
    return image;
}

} // namespace

QByteArray framePixels(const QImage &image, E_ColorFormat format)
{
    const QImage rgb = image.format() == QImage::Format_RGB32 ? image : image.convertToFormat(QImage::Format_RGB32);
    if (format == COLOR_FORMAT_I420)
        return toI420(rgb);
    QByteArray out(rgb.width() * rgb.height() * 4, Qt::Uninitialized);
    // Rows are copied one at a time so the output has exactly width*4 bytes per row, whatever the
    // image's stride.
    for (int row = 0; row < rgb.height(); ++row)
        memcpy(out.data() + row * rgb.width() * 4, rgb.constScanLine(row), size_t(rgb.width()) * 4);
    return out;
}

QImage frameToImage(const VideoFrame &frame)
{
    const int w = int(frame.width), h = int(frame.height);
    // The 8192 cap keeps w*h*4 (at most 268435456) inside int range for the size checks below.
    if (!frame.data || w <= 0 || h <= 0 || w > 8192 || h > 8192)
        return QImage();
    if (frame.colorFormat == COLOR_FORMAT_I420) {
        if ((w & 1) || (h & 1) || frame.dataSize < uint32_t(w * h * 3 / 2))
            return QImage();
        return fromI420(frame.data, w, h);
    }
    if (frame.colorFormat != COLOR_FORMAT_RGB32 || frame.dataSize < uint32_t(w * h * 4))
        return QImage();
    // The wrapper does not own the bytes; copy() makes the image independent of the frame.
    return QImage(frame.data, w, h, w * 4, QImage::Format_RGB32).copy();
}

} // namespace ilive
