#include "Vp8Header.h"

namespace ilive
{

bool acceptableVp8Frame(const uint8_t *d, std::size_t size, int maxWidth, int maxHeight)
{
    if (size < 1)
        return false;
    if (d[0] & 1)
        return true; // an inter frame: its size is the last key frame's
    // Frame tag (3 bytes), start code 9d 01 2a, then 14-bit width and height, little endian.
    if (size < 10 || d[3] != 0x9d || d[4] != 0x01 || d[5] != 0x2a)
        return false;
    const int width = (d[6] | d[7] << 8) & 0x3fff;
    const int height = (d[8] | d[9] << 8) & 0x3fff;
    return width > 0 && height > 0 && width <= maxWidth && height <= maxHeight;
}

} // namespace ilive
