// Helpers shared by the codec tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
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

// A small well-formed ICC profile (display class, RGB, PCS XYZ, D50, one white point tag) that
// other programs accept; seed goes into the white point so two profiles differ.
inline std::vector<uint8_t> MakeIccProfile(uint8_t seed)
{
    std::vector<uint8_t> p(164, 0);
    auto be32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++)
            p[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
    };
    auto tag = [&](size_t at, const char* text) { std::memcpy(p.data() + at, text, 4); };
    be32(0, uint32_t(p.size()));
    be32(8, 0x02100000);
    tag(12, "mntr");
    tag(16, "RGB ");
    tag(20, "XYZ ");
    tag(36, "acsp");
    be32(68, 0x0000F6D6); // the PCS illuminant, D50
    be32(72, 0x00010000);
    be32(76, 0x0000D32D);
    be32(128, 1); // one tag: the white point
    tag(132, "wtpt");
    be32(136, 144);
    be32(140, 20);
    tag(144, "XYZ ");
    be32(152, 0x0000F6D6 + seed);
    be32(156, 0x00010000);
    be32(160, 0x0000D32D);
    return p;
}

inline std::shared_ptr<const std::vector<uint8_t>> SharedProfile(uint8_t seed)
{
    return std::make_shared<const std::vector<uint8_t>>(MakeIccProfile(seed));
}

// ---- for the writers of WebP and AVIF, which take every image as RGB or RGBA ----

// What such a writer is to give for an image: RGBA, top row first, the colours of its pixels and
// the opacity of its alpha plane, or 0 at the transparent index of a palette image.
inline std::vector<uint8_t> WrittenRgba(const CDibImage& img)
{
    std::vector<uint8_t> rgba;
    for (int32_t y = img.GetHeight() - 1; y >= 0; y--)
        for (int32_t x = 0; x < img.GetWidth(); x++) {
            const RGBQUAD c = img.GetPixelColor(x, y);
            uint8_t a = 255;
            if (img.GetAlphaPlane() != nullptr)
                a = img.AlphaGetPixel(x, y);
            else if (img.GetBpp() <= 8 && img.GetPixelIndex(x, y) == img.info.transparentIndex)
                a = 0;
            rgba.insert(rgba.end(), {c.rgbRed, c.rgbGreen, c.rgbBlue, a});
        }
    return rgba;
}

template <typename Sample> bool AnyTransparent(const std::vector<Sample>& rgba)
{
    for (size_t i = 3; i < rgba.size(); i += 4)
        if (rgba[i] != 255)
            return true;
    return false;
}

// The image with an alpha plane of random levels, a third of them 0.
inline std::unique_ptr<CDibImage> WithRandomAlpha(CDibImage* img, uint32_t seed)
{
    std::unique_ptr<CDibImage> owned(img);
    owned->AlphaCreate();
    std::mt19937 rng(seed);
    for (size_t i = 0; i < owned->PixelCount(); i++)
        owned->GetAlphaPlane()[i] = uint8_t(rng() % 3 == 0 ? 0 : rng());
    return owned;
}

// The image written in the format at the quality (-1: none asked for).
inline std::vector<uint8_t> WriteAtQuality(CDibImage& img, uint32_t code, int quality)
{
    img.info.saveQuality = int16_t(quality);
    std::vector<uint8_t> bytes = testutil::EncodeToBytes(img, code);
    EXPECT_FALSE(bytes.empty()) << img.GetLastError();
    return bytes;
}

struct WriterCase {
    const char* name;
    std::unique_ptr<CDibImage> image;
};

// Images of every kind such a writer takes: 24 bits, palettes of 1, 4 and 8 bits, a transparent
// index, alpha planes, a single pixel.
inline std::vector<WriterCase> WriterCases()
{
    std::vector<WriterCase> cases;
    cases.push_back({"24-bit", std::unique_ptr<CDibImage>(testutil::MakeRandom(37, 23, 24, 1))});
    cases.push_back({"8-bit palette", std::unique_ptr<CDibImage>(testutil::MakeRandom(19, 13, 8, 2))});
    cases.push_back({"1-bit palette", std::unique_ptr<CDibImage>(testutil::MakeRandom(33, 5, 1, 3))});
    std::unique_ptr<CDibImage> keyed(testutil::MakeRandom(15, 9, 4, 4));
    keyed->info.transparentIndex = 3;
    cases.push_back({"4-bit, transparent index", std::move(keyed)});
    // colours under fully transparent pixels are kept too
    cases.push_back({"24-bit, alpha plane", WithRandomAlpha(testutil::MakeRandom(21, 17, 24, 5), 6)});
    cases.push_back({"8-bit, alpha plane", WithRandomAlpha(testutil::MakeRandom(6, 7, 8, 7), 8)});
    cases.push_back({"one pixel", std::unique_ptr<CDibImage>(testutil::MakeRandom(1, 1, 24, 9))});
    return cases;
}

struct LossyCase {
    std::string name;
    std::unique_ptr<CDibImage> image;
    int quality;
};

// A 24-bit image, a palette image and one with an alpha plane, written at the three qualities.
inline std::vector<LossyCase> LossyCases(int forRgb, int forPalette, int forAlpha)
{
    std::vector<LossyCase> cases;
    cases.push_back({"24-bit, quality " + std::to_string(forRgb), std::unique_ptr<CDibImage>(testutil::MakeRandom(40, 25, 24, 1)), forRgb});
    cases.push_back({"palette, quality " + std::to_string(forPalette), std::unique_ptr<CDibImage>(testutil::MakeRandom(9, 31, 8, 2)),
                     forPalette});
    cases.push_back({"alpha plane, quality " + std::to_string(forAlpha), WithRandomAlpha(testutil::MakeRandom(17, 12, 24, 3), 4),
                     forAlpha});
    return cases;
}

// A 24-bit picture of random pixels saved as PNG under path, for the other programs to read;
// the image itself is handed back.
inline std::unique_ptr<CDibImage> RandomPng(const std::string& path, int32_t width, int32_t height, uint32_t seed)
{
    std::unique_ptr<CDibImage> image(testutil::MakeRandom(width, height, 24, seed));
    EXPECT_TRUE(image->Encode(path.c_str(), IMAGE_FORMAT_PNG)) << image->GetLastError();
    return image;
}

// lumacrest-cli converts dir/in.png to out.<extension> with each quality (-1: no --quality),
// writing what the writer writes at it; the last file's bytes are handed back.
inline std::vector<uint8_t> ConvertAtQualities(const testutil::TempDir& dir, CDibImage& image, const std::string& extension,
                                               uint32_t code, const std::vector<int>& qualities)
{
    const std::string out = "out." + extension;
    for (int quality : qualities) {
        SCOPED_TRACE(quality);
        std::vector<std::string> args = {"convert", dir.Path("in.png"), dir.Path(out)};
        if (quality >= 0)
            args.insert(args.end(), {"--quality", std::to_string(quality)});
        const testutil::RunResult r = testutil::RunCli(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(dir.Read(out), WriteAtQuality(image, code, quality));
    }
    return dir.Read(out);
}

// Whether a shell command exits with status 0.
inline bool Succeeds(const std::string& command) { return std::system(command.c_str()) == 0; }

} // namespace codectest
