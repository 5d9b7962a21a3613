// The picture size a VP8 frame claims, read from its header before any decoder sees it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ilive
{

// False for a key frame that is malformed or claims more than maxWidth x maxHeight (or nothing);
// true for a sound key frame and for any other frame (those carry no size).
bool acceptableVp8Frame(const uint8_t *data, std::size_t size, int maxWidth, int maxHeight);

} // namespace ilive
