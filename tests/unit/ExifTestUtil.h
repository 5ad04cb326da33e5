// Exif blocks made by hand for the orientation tests: a TIFF block whose first directory holds an
// Orientation tag, and a JPEG file with a segment put in right after its start marker.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/DibImage.h"

namespace exiftest {

constexpr uint16_t kShort = 3;
constexpr uint16_t kLong = 4;

// "Exif\0\0" and a TIFF block (little- or big-endian) whose one directory holds only the
// Orientation tag with value, of the given type.
inline std::vector<uint8_t> OrientationBlock(uint32_t value, bool bigEndian = false, uint16_t type = kShort)
{
    std::vector<uint8_t> b = {'E', 'x', 'i', 'f', 0, 0};
    auto u16 = [&](uint32_t v) {
        const uint8_t lo = uint8_t(v), hi = uint8_t(v >> 8);
        b.insert(b.end(), bigEndian ? std::initializer_list<uint8_t>{hi, lo} : std::initializer_list<uint8_t>{lo, hi});
    };
    auto u32 = [&](uint32_t v) {
        bigEndian ? (u16(v >> 16), u16(v)) : (u16(v), u16(v >> 16));
    };
    b.push_back(bigEndian ? 'M' : 'I');
    b.push_back(bigEndian ? 'M' : 'I');
    u16(42);
    u32(8);     // the first directory right after the header
    u16(1);     // one entry
    u16(0x0112);
    u16(type);
    u32(1);
    if (type == kShort) {
        u16(value);
        u16(0);
    } else {
        u32(value);
    }
    u32(0);     // no next directory
    return b;
}

// The JPEG file's bytes with an APPn segment (APP1 by default) holding payload right after SOI.
inline std::vector<uint8_t> WithSegment(const std::vector<uint8_t>& jpeg, const std::vector<uint8_t>& payload,
                                        uint8_t marker = 0xE1)
{
    const size_t length = payload.size() + 2;
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), {0xFF, marker, uint8_t(length >> 8), uint8_t(length)});
    out.insert(out.end(), payload.begin(), payload.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// ---- a picture whose corners tell how it stands ----

enum class Corner { TopLeft, TopRight, BottomLeft, BottomRight };
constexpr int32_t kCornerBlock = 8;

// Gray with an 8 x 8 block in each corner: red top left, green top right, blue bottom left,
// yellow bottom right (blocks on the JPEG's own 8 x 8 grid, so they survive compression).
inline std::unique_ptr<CDibImage> CornerPicture(int32_t width, int32_t height)
{
    auto image = std::make_unique<CDibImage>(width, height, 24, 0);
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++) {
            const bool left = x < kCornerBlock, right = x >= width - kCornerBlock;
            const bool top = y < kCornerBlock, bottom = y >= height - kCornerBlock;
            RGBQUAD c{128, 128, 128, 0};
            if (top && left)
                c = RGBQUAD{0, 0, 255, 0};
            else if (top && right)
                c = RGBQUAD{0, 255, 0, 0};
            else if (bottom && left)
                c = RGBQUAD{255, 0, 0, 0};
            else if (bottom && right)
                c = RGBQUAD{0, 255, 255, 0};
            image->SetPixelColor(x, height - 1 - y, c);
        }
    return image;
}

// The colour name nearest the centre of a corner block of the picture as it stands:
// "red", "green", "blue", "yellow" or "gray".
inline std::string CornerColour(const CDibImage& image, Corner corner)
{
    const int32_t half = kCornerBlock / 2;
    const bool left = corner == Corner::TopLeft || corner == Corner::BottomLeft;
    const bool top = corner == Corner::TopLeft || corner == Corner::TopRight;
    const int32_t x = left ? half : image.GetWidth() - 1 - half;
    const int32_t y = top ? half : image.GetHeight() - 1 - half;
    const RGBQUAD c = image.GetPixelColor(x, image.GetHeight() - 1 - y);
    struct Named {
        const char* name;
        int r, g, b;
    };
    static const Named names[] = {
        {"red", 255, 0, 0}, {"green", 0, 255, 0}, {"blue", 0, 0, 255}, {"yellow", 255, 255, 0}, {"gray", 128, 128, 128}};
    const Named* best = &names[0];
    int bestDistance = 1 << 30;
    for (const Named& n : names) {
        const int d = std::abs(c.rgbRed - n.r) + std::abs(c.rgbGreen - n.g) + std::abs(c.rgbBlue - n.b);
        if (d < bestDistance) {
            bestDistance = d;
            best = &n;
        }
    }
    return best->name;
}

// The four corners' colours, top left, top right, bottom left, bottom right.
inline std::vector<std::string> Corners(const CDibImage& image)
{
    return {CornerColour(image, Corner::TopLeft), CornerColour(image, Corner::TopRight),
            CornerColour(image, Corner::BottomLeft), CornerColour(image, Corner::BottomRight)};
}

} // namespace exiftest
