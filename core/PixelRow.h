// Palette indices inside a stored pixel row of a 1-, 4- or 8-bit image: the one definition of
// the packing (1 bit: most significant bit first; 4 bits: even x in the high nibble).
#pragma once

#include <cstdint>

inline uint8_t ReadRowIndex(const uint8_t* row, int32_t x, uint32_t bpp)
{
    switch (bpp) {
    case 8:
        return row[x];
    case 4:
        return (x & 1) ? uint8_t(row[x >> 1] & 0x0F) : uint8_t(row[x >> 1] >> 4);
    default:
        return uint8_t((row[x >> 3] >> (7 - (x & 7))) & 1);
    }
}

// 4-bit rows keep index & 15, 1-bit rows index & 1.
inline void WriteRowIndex(uint8_t* row, int32_t x, uint32_t bpp, uint8_t index)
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
        uint8_t mask = uint8_t(0x80 >> (x & 7));
        uint8_t& b = row[x >> 3];
        b = (index & 1) ? uint8_t(b | mask) : uint8_t(b & ~mask);
        break;
    }
    }
}
