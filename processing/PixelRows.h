// Direct access to the pixels of one stored row, for the row loops of the processing code. These
// give the same values as GetPixelIndex / SetPixelIndex for pixels inside the image.
#pragma once

#include <cstdint>

namespace pixelrows {

// Index of pixel x in a row of a 1-, 4- or 8-bit image.
inline uint8_t GetIndex(const uint8_t* row, uint32_t bpp, int32_t x)
{
    switch (bpp) {
    case 8:
        return row[x];
    case 4:
        return (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
    default:
        return (row[x >> 3] >> (7 - (x & 7))) & 1;
    }
}

// Stores index into pixel x of a row of a 1-, 4- or 8-bit image (4 bits keep index & 15, 1 bit
// keeps index & 1), leaving the other pixels of the byte alone.
inline void PutIndex(uint8_t* row, uint32_t bpp, int32_t x, uint8_t index)
{
    switch (bpp) {
    case 8:
        row[x] = index;
        break;
    case 4: {
        uint8_t& b = row[x >> 1];
        b = (x & 1) ? uint8_t((b & 0xF0) | (index & 0x0F)) : uint8_t((b & 0x0F) | ((index & 0x0F) << 4));
        break;
    }
    default: {
        const uint8_t mask = uint8_t(0x80 >> (x & 7));
        uint8_t& b = row[x >> 3];
        b = (index & 1) ? uint8_t(b | mask) : uint8_t(b & ~mask);
        break;
    }
    }
}

// Gray value of a colour: (59 green + 30 red + 11 blue) / 100, truncated.
inline uint8_t Gray(uint32_t red, uint32_t green, uint32_t blue)
{
    return uint8_t((59 * green + 30 * red + 11 * blue) / 100);
}

} // namespace pixelrows
