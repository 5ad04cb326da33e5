// Helpers shared by the codec tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "TestUtil.h"
#include "core/DibImage.h"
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

// Reads bytes with one codec class (frame frameToLoad) into img, as the dispatch would: the result
// or, on failure, the codec's message.
template <typename Codec> bool DecodeAs(CDibImage& img, const std::vector<uint8_t>& bytes, int32_t frame = 0)
{
    Codec codec;
    codec.info.frameToLoad = frame;
    CImageStream stream(bytes.data(), bytes.size());
    const bool ok = codec.Decode(stream);
    img.Transfer(codec);
    return ok;
}

// Reading bytes with one codec class fails with the message and writes nothing on stderr.
template <typename Codec> void ExpectQuietRefusal(const std::vector<uint8_t>& bytes, int32_t frame, const char* message)
{
    CDibImage img;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(DecodeAs<Codec>(img, bytes, frame));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_STREQ(img.GetLastError(), message);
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

// DecodeDamagedCopies, with nothing written on stderr meanwhile (a library's complaints included).
inline void DecodeDamagedCopiesQuietly(const std::vector<uint8_t>& valid, uint32_t code, uint32_t seed)
{
    testing::internal::CaptureStderr();
    DecodeDamagedCopies(valid, code, seed);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

} // namespace codectest
