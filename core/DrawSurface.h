// A plain drawing target for CDibImage::Draw and Stretch: rows of 32-bit pixels in blue, green,
// red, X byte order (the layout of a QImage in Format_RGB32), with a clip box and an origin.
#pragma once

#include <cstdint>

#include "DibTypes.h"

struct DrawSurface {
    // First byte of the top row; null means there is nothing to draw on.
    uint8_t* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    // Bytes from the start of one row to the start of the next (at least 4 x width).
    int32_t stride = 0;
    // The area that may be painted, in drawing coordinates: left and top inclusive, right and
    // bottom exclusive, top < bottom (y grows downward). Only its part on the surface counts.
    RECT clip = {0, 0, 0, 0};
    // Surface pixel at which drawing point (0, 0) lies: point (X, Y) is pixel
    // (X + originX, Y + originY). A scrolled view sets it to minus the scroll position.
    int32_t originX = 0;
    int32_t originY = 0;

    // A surface over a whole pixel buffer: clip = every pixel, origin at the top-left corner.
    static DrawSurface Over(uint8_t* pixels, int32_t width, int32_t height, int32_t stride)
    {
        DrawSurface s;
        s.pixels = pixels;
        s.width = width;
        s.height = height;
        s.stride = stride;
        s.clip = RECT{0, 0, width, height};
        return s;
    }

    // Usable as a target: pixels present and the geometry consistent.
    bool IsValid() const
    {
        return pixels != nullptr && width >= 0 && height >= 0 && stride >= 0 &&
               int64_t(stride) >= int64_t(width) * 4;
    }

    // Start of surface pixel (px, py); no range check.
    uint8_t* PixelAddress(int64_t px, int64_t py) const { return pixels + py * stride + px * 4; }
};

// The fourth byte of every pixel in the area Draw and Stretch paint, where the background shows
// through as well (opaque for an RGB32 image).
constexpr uint8_t kSurfaceOpaque = 0xFF;
