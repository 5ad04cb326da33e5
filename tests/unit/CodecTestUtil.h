// Helpers shared by the codec tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "TestUtil.h"
#include "core/DibImage.h"
#include "core/ImageStream.h"
#include "core/Limits.h"

namespace codectest {

// Largest difference of any colour component between two images of the same size.
inline int MaxDifference(const CDibImage& a, const CDibImage& b)
{
    int worst = 0;
    for (int32_t y = 0; y < a.GetHeight(); y++)
        for (int32_t x = 0; x < a.GetWidth(); x++) {
            const RGBQUAD p = a.GetPixelColor(x, y), q = b.GetPixelColor(x, y);
            worst = std::max({worst, std::abs(p.rgbRed - q.rgbRed), std::abs(p.rgbGreen - q.rgbGreen),
                              std::abs(p.rgbBlue - q.rgbBlue)});
        }
    return worst;
}

// Reads the bytes with the codec class itself (not through the format dispatch), frame frame; the
// image, or the message, moves into img.
template <typename Codec> bool DecodeWithCodec(CDibImage& img, const std::vector<uint8_t>& bytes, int32_t frame = 0)
{
    Codec codec;
    codec.info.frameToLoad = frame;
    CImageStream stream(bytes.data(), bytes.size());
    const bool ok = codec.Decode(stream);
    img.Transfer(codec);
    return ok;
}

// RGBA samples of the given depth (up to 16 bits), top row first: gradients with a little noise;
// alpha stays above 0 so every colour is kept.
inline std::vector<uint16_t> GradientSamples(int width, int height, int depth, uint32_t seed)
{
    std::vector<uint16_t> rgba(size_t(width) * size_t(height) * 4);
    const int top = (1 << depth) - 1;
    std::mt19937 rng(seed);
    for (size_t i = 0; i < rgba.size(); i += 4) {
        const size_t n = i / 4;
        const int x = int(n % size_t(width)), y = int(n / size_t(width));
        rgba[i] = uint16_t(std::min(top, x * top / width + int(rng() % 8)));
        rgba[i + 1] = uint16_t(std::min(top, y * top / height + int(rng() % 8)));
        rgba[i + 2] = uint16_t(((x + y) * 4 + int(seed)) & top);
        rgba[i + 3] = uint16_t(1 + (x * 37 + y * 11 + int(seed)) % top);
    }
    return rgba;
}

// Every pixel (and, with alpha, every alpha value) of a 24-bit image against RGBA samples of
// 8 bits, top row first.
template <typename Sample>
void ExpectRgbaPixels(const CDibImage& img, int width, int height, const std::vector<Sample>& rgba, bool alpha)
{
    ASSERT_EQ(img.GetWidth(), width);
    ASSERT_EQ(img.GetHeight(), height);
    ASSERT_EQ(img.GetBpp(), 24u);
    ASSERT_EQ(img.GetAlphaPlane() != nullptr, alpha);
    int wrong = 0;
    for (int y = 0; y < height; y++) {
        const int32_t row = height - 1 - y;
        const uint8_t* px = img.RowAddress(row);
        for (int x = 0; x < width; x++) {
            const Sample* s = &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
            wrong += px[3 * x] != s[2] || px[3 * x + 1] != s[1] || px[3 * x + 2] != s[0];
            if (alpha)
                wrong += img.GetAlphaPlane()[size_t(row) * size_t(width) + size_t(x)] != s[3];
        }
    }
    EXPECT_EQ(wrong, 0);
}

// Sets the pixel cap for a scope.
struct PixelCapScope {
    uint64_t saved = MaxPixels();
    explicit PixelCapScope(uint64_t pixels) { SetMaxPixels(pixels); }
    ~PixelCapScope() { SetMaxPixels(saved); }
};

// Random damage (flipped bytes, cuts, runs of 0xFF) to valid files: each decode ends with an image
// or a message, never with a crash (the sanitizer build watches the reads and writes).
inline void DecodeDamagedCopies(const std::vector<uint8_t>& valid, uint32_t code, uint32_t seed)
{
    std::mt19937 rng(seed);
    for (int round = 0; round < 150; round++) {
        std::vector<uint8_t> bytes = valid;
        const int edits = 1 + int(rng() % 4);
        for (int e = 0; e < edits && !bytes.empty(); e++) {
            const size_t at = rng() % bytes.size();
            switch (rng() % 3) {
            case 0: bytes[at] ^= uint8_t(1u << (rng() % 8)); break;
            case 1: bytes.resize(at); break;
            default: std::fill(bytes.begin() + long(at), bytes.begin() + long(std::min(bytes.size(), at + 4)), 0xFF); break;
            }
        }
        CDibImage img;
        if (testutil::DecodeBytes(img, bytes, code)) {
            ASSERT_GT(img.GetWidth(), 0) << "round " << round;
            ASSERT_GT(img.GetHeight(), 0) << "round " << round;
            ASSERT_NE(img.GetBits(), nullptr) << "round " << round;
        } else {
            ASSERT_NE(img.GetLastError()[0], '\0') << "round " << round;
        }
    }
}

} // namespace codectest
