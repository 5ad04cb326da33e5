// Bitmaps that cross the process boundary: packed DIBs (the clipboard's CF_DIB and the scanner's
// native transfer), BMP file images of them, and grabbed screen images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "DibTypes.h"

// A screen image as a window grab delivers it, to be turned into an image by
// CDibImage::CreateFromHBITMAP.
struct GrabbedBitmap {
    int32_t width = 0;
    int32_t height = 0;
    // 1, 4, 8 (palette indices, most significant bits first), 16, 24 or 32.
    uint16_t bitsPerPixel = 0;
    // Bytes from one row to the next.
    int32_t stride = 0;
    // True when the first row in `rows` is the top row of the picture (X11 images are).
    bool topDown = true;
    const uint8_t* rows = nullptr;
    // Bytes readable at `rows`.
    size_t size = 0;
    // 16, 24 and 32 bits: where each colour lies in the little-endian pixel value.
    uint32_t redMask = 0x00FF0000;
    uint32_t greenMask = 0x0000FF00;
    uint32_t blueMask = 0x000000FF;
    // 1, 4 and 8 bits: the colour map; without one a gray ramp is used.
    const RGBQUAD* palette = nullptr;
    uint32_t paletteEntries = 0;
};

// The file image of a packed DIB: a 14-byte BITMAPFILEHEADER in front of it, with bfOffBits
// pointing at the pixels. Empty when the block does not start with a readable info header.
std::vector<uint8_t> PackedDibToBmpFile(const uint8_t* dib, size_t size);
inline std::vector<uint8_t> PackedDibToBmpFile(const std::vector<uint8_t>& dib)
{
    return PackedDibToBmpFile(dib.data(), dib.size());
}

// The packed DIB inside a BMP file image: the file header dropped and the pixels moved up to
// follow the colour table when bfOffBits leaves a gap. Empty when it is not a usable BMP image.
std::vector<uint8_t> BmpFileToPackedDib(const uint8_t* file, size_t size);
inline std::vector<uint8_t> BmpFileToPackedDib(const std::vector<uint8_t>& file)
{
    return BmpFileToPackedDib(file.data(), file.size());
}
