// One colour field of a 16- or 32-bit pixel value, brought to 8 bits: the field's top bits land
// in the top bits of the byte and the low bits stay 0 (5-bit 31 gives 248). An empty mask gives 0.
#pragma once

#include <cstdint>

struct MaskField {
    uint32_t mask;
    int shift; // lowest bit of the field
    int up;    // left shift for fields narrower than 8 bits
    int down;  // right shift for fields wider than 8 bits

    explicit MaskField(uint32_t m) : mask(m), shift(m ? __builtin_ctz(m) : 0)
    {
        const int bits = __builtin_popcount(m);
        up = bits < 8 ? 8 - bits : 0;
        down = bits > 8 ? bits - 8 : 0;
    }

    bool Contiguous() const
    {
        const uint32_t field = mask >> shift;
        return mask != 0 && (field & (field + 1)) == 0;
    }

    // Branch-free, since it runs three times for every pixel.
    uint8_t Extract(uint32_t v) const { return uint8_t((((v & mask) >> shift) << up) >> down); }
};
