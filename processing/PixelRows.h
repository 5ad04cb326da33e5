// Direct access to the pixels of one stored row, for the row loops of the processing code. These
// give the same values as GetPixelIndex / SetPixelIndex for pixels inside the image.
#pragma once

#include <cstdint>

#include "core/PixelRow.h"

namespace pixelrows {

// Index of pixel x in a row of a 1-, 4- or 8-bit image.
inline uint8_t GetIndex(const uint8_t* row, uint32_t bpp, int32_t x) { return ReadRowIndex(row, x, bpp); }

// Stores index into pixel x of a row (4 bits keep index & 15, 1 bit keeps index & 1).
inline void PutIndex(uint8_t* row, uint32_t bpp, int32_t x, uint8_t index) { WriteRowIndex(row, x, bpp, index); }

// Gray value of a colour: (59 green + 30 red + 11 blue) / 100, truncated.
inline uint8_t Gray(uint32_t red, uint32_t green, uint32_t blue)
{
    return uint8_t((59 * green + 30 * red + 11 * blue) / 100);
}

} // namespace pixelrows
