// The black and white 1-bit images that the reductions to one bit (Dither, Threshold, the
// 1-bit decrease of colour depth) start from.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/DibImage.h"

namespace bilevel {

// Entry 0 black, entry 1 white.
inline void SetPalette(CDibImage& image)
{
    image.SetPaletteColor(0, 0, 0, 0, 0);
    image.SetPaletteColor(1, 255, 255, 255, 0);
}

// A width x height 1-bit image, every pixel black (index 0); false when it cannot be made.
inline bool Create(CDibImage& image, int32_t width, int32_t height, uint32_t formatCode)
{
    if (image.Create(width, height, 1, formatCode) == nullptr)
        return false;
    std::memset(image.GetBits(), 0, image.header.biSizeImage);
    SetPalette(image);
    return true;
}

} // namespace bilevel
