// The wall-clock time written into a picture as a bar of 32 black and white blocks across its top,
// so a receiver on the same machine can tell how old each picture it gets is. Blocks are wide and
// tall enough to survive VP8 at a low bitrate.
#pragma once

#include <cstdint>
#include <ctime>

namespace bench
{

constexpr int kStampBits = 32;
constexpr int kStampRows = 24;

// Wall-clock microseconds: one clock for every process on the machine.
inline int64_t nowUs()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

inline uint32_t stampNow()
{
    return uint32_t(nowUs() / 1000);
}

// Writes the stamp into the top rows of an 8-bit luma plane (chroma of those rows set neutral by
// the caller).
inline void writeStamp(uint8_t *luma, int stride, int width, uint32_t stamp)
{
    const int block = width / kStampBits;
    for (int row = 0; row < kStampRows; ++row)
        for (int bit = 0; bit < kStampBits; ++bit) {
            const uint8_t value = (stamp >> (kStampBits - 1 - bit)) & 1 ? 235 : 16;
            for (int x = bit * block; x < (bit + 1) * block; ++x)
                luma[row * stride + x] = value;
        }
}

// Reads it back from a 32-bit BGRx picture, sampling the middle of each block.
inline uint32_t readStamp(const uint8_t *bgrx, int stride, int width)
{
    const int block = width / kStampBits;
    const uint8_t *row = bgrx + (kStampRows / 2) * stride;
    uint32_t stamp = 0;
    for (int bit = 0; bit < kStampBits; ++bit) {
        const uint8_t *px = row + (bit * block + block / 2) * 4;
        stamp = (stamp << 1) | ((px[0] + px[1] + px[2]) > 3 * 128 ? 1u : 0u);
    }
    return stamp;
}

// Milliseconds from the stamp to now; negative when the bar did not read back sensibly.
inline int ageMs(uint32_t stamp)
{
    const uint32_t age = stampNow() - stamp;
    return age < 60000 ? int(age) : -1;
}

} // namespace bench
