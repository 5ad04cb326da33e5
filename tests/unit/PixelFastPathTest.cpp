// The row-pointer paths of the pixel operations against plain per-pixel versions written with
// the accessors only, on random images of every depth, with and without a transparent colour.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "core/DibImage.h"

namespace {

// ---- reference versions: the accessor loops, step by step ----

uint8_t RefGray(RGBQUAD c) { return uint8_t((59 * c.rgbGreen + 30 * c.rgbRed + 11 * c.rgbBlue) / 100); }

// The 64-bit parameter lets a filter sum arrive whole, so it saturates to 0 or 255 here instead of
// wrapping first.
uint8_t RefClamp(int64_t v) { return v < 0 ? 0 : v > 255 ? 255 : uint8_t(v); }

// Reads only from img and writes only to work, so each window sees unfiltered neighbours even
// after the pixels before it are done; Transfer then puts the finished result into img.
void RefFilter(CDibImage& img, const int32_t* kernel, int32_t n, int32_t divisor, int32_t offset)
{
    CDibImage work(img, false, true, true);
    // The window runs from -h to n - h - 1 on both axes. For n = 3 that is -1..1; an even n leans
    // to the low side, so n = 4 gives -2..1; n = 0 gives 0..-1, an empty window.
    const int32_t h = n / 2;
    for (int32_t y = 0; y < img.GetHeight(); y++)
        for (int32_t x = 0; x < img.GetWidth(); x++) {
            int64_t sr = 0, sg = 0, sb = 0;
            for (int32_t i = -h; i <= n - h - 1; i++)
                for (int32_t j = -h; j <= n - h - 1; j++) {
                    // Near the edges x + i and y + j leave the image, for example -1 at x = 0.
                    // Whatever the accessor answers there belongs to the expected result.
                    RGBQUAD c = img.GetPixelColor(x + i, y + j);
                    // Weights are stored row by row, with j choosing the row and i the column: for
                    // n = 3, i = -1 and j = 1 read entry 2 * 3 + 0 = 6.
                    int64_t w = kernel[(j + h) * n + (i + h)];
                    sr += w * c.rgbRed;
                    sg += w * c.rgbGreen;
                    sb += w * c.rgbBlue;
                }
            // Divisor 0 means no division. The quotient is truncated toward zero, and the offset
            // is added after it, so a sum of -10 with divisor 3 and offset 40 gives -3 + 40 = 37.
            // Clamping comes last.
            auto finish = [&](int64_t s) { return RefClamp((divisor != 0 ? s / divisor : s) + offset); };
            // RGBQUAD lists blue first, so the blue sum leads.
            work.SetPixelColor(x, y, RGBQUAD{finish(sb), finish(sg), finish(sr), 0});
        }
    img.Transfer(work);
}

// Takes the minimum or maximum of each channel on its own, so the result can be a colour no pixel
// had: the minimum of pure red and pure green is black.
void RefRank(CDibImage& img, int32_t n, bool minimum)
{
    CDibImage work(img, false, true, true);
    const int32_t h = n / 2;
    for (int32_t y = 0; y < img.GetHeight(); y++)
        for (int32_t x = 0; x < img.GetWidth(); x++) {
            // Starts from the value any sample can replace. With n = -1, h is 0 and the window
            // 0..-2 is empty, so this start value is the result: white for the minimum, black for
            // the maximum.
            uint8_t start = minimum ? 255 : 0;
            RGBQUAD v{start, start, start, 0};
            for (int32_t i = -h; i <= n - h - 1; i++)
                for (int32_t j = -h; j <= n - h - 1; j++) {
                    RGBQUAD c = img.GetPixelColor(x + i, y + j);
                    auto pick = [&](uint8_t a, uint8_t b) { return minimum ? std::min(a, b) : std::max(a, b); };
                    v.rgbRed = pick(v.rgbRed, c.rgbRed);
                    v.rgbGreen = pick(v.rgbGreen, c.rgbGreen);
                    v.rgbBlue = pick(v.rgbBlue, c.rgbBlue);
                }
            work.SetPixelColor(x, y, v);
        }
    img.Transfer(work);
}

// Takes one of three routes: an 8-bit palette image is remapped in place, a shallower palette
// image is rebuilt at 8 bits, and an image without a palette gets its gray from each pixel's
// colour.
void RefGrayScale(CDibImage& img)
{
    const uint32_t colors = img.header.biClrUsed;
    if (colors != 0) {
        // Built from the old palette before SetGrayPalette replaces it. Indices past the used
        // colours stay 0, so every byte value has a defined result.
        uint8_t gray[256] = {};
        for (uint32_t i = 0; i < colors; i++)
            gray[i] = RefGray(img.GetPaletteColor(uint8_t(i)));
        // A pixel's new index is its gray level, so the transparent index has to move the same
        // way. If entry 5 is pure red, 30 * 255 / 100 = 76 and index 5 becomes 76.
        if (img.info.transparentIndex != -1)
            img.info.transparentIndex = gray[uint8_t(img.info.transparentIndex)];
        if (img.GetBpp() == 8) {
            // Runs over the whole buffer, so row padding is remapped along with the pixels.
            for (uint32_t b = 0; b < img.header.biSizeImage; b++)
                img.GetBits()[b] = gray[img.GetBits()[b]];
            img.SetGrayPalette();
            return;
        }
        // Indices of 1 or 4 bits cannot hold a gray level up to 255, hence the new 8-bit image.
        CDibImage result(img.GetWidth(), img.GetHeight(), 8, img.info.formatCode);
        result.SetGrayPalette();
        for (int32_t y = 0; y < img.GetHeight(); y++)
            for (int32_t x = 0; x < img.GetWidth(); x++)
                result.SetPixelIndex(x, y, gray[img.GetPixelIndex(x, y)]);
        img.Transfer(result);
        return;
    }
    CDibImage result(img.GetWidth(), img.GetHeight(), 8, img.info.formatCode);
    result.SetGrayPalette();
    // The result is a fresh image, so the alpha plane and its alphaMax are carried over by hand
    // before Transfer.
    if (img.GetAlphaPlane() != nullptr) {
        result.AlphaCreate();
        for (int32_t y = 0; y < img.GetHeight(); y++)
            for (int32_t x = 0; x < img.GetWidth(); x++)
                result.AlphaSetPixel(x, y, img.AlphaGetPixel(x, y));
        result.info.alphaMax = img.info.alphaMax;
    }
    for (int32_t y = 0; y < img.GetHeight(); y++)
        for (int32_t x = 0; x < img.GetWidth(); x++)
            result.SetPixelIndex(x, y, RefGray(img.GetPixelColor(x, y)));
    img.Transfer(result);
}

// Inverts in one of three places: the pixel bytes at 24 bits, the palette entries of a coloured
// palette image, or the indices of a gray one. The last two must not be combined, or the
// inversions would cancel out.
void RefNegative(CDibImage& img)
{
    if (img.GetBpp() == 24) {
        for (uint32_t b = 0; b < img.header.biSizeImage; b++)
            img.GetBits()[b] = uint8_t(255 - img.GetBits()[b]);
        // The transparent colour is inverted with the pixels so that it still matches them;
        // rgbReserved is kept.
        RGBQUAD& t = img.info.transparentColor;
        t = RGBQUAD{uint8_t(255 - t.rgbBlue), uint8_t(255 - t.rgbGreen), uint8_t(255 - t.rgbRed), t.rgbReserved};
        return;
    }
    if (!img.IsGrayScale()) {
        for (uint32_t i = 0; i < img.header.biClrUsed; i++) {
            RGBQUAD c = img.GetPaletteColor(uint8_t(i));
            img.SetPaletteColor(uint8_t(i), uint8_t(255 - c.rgbRed), uint8_t(255 - c.rgbGreen),
                                uint8_t(255 - c.rgbBlue), c.rgbReserved);
        }
        return;
    }
    // Goes pixel by pixel, so row padding stays as it was. At 4 bits, index 3 gives 252, whose low
    // four bits are 12, which is 15 - 3.
    for (int32_t y = 0; y < img.GetHeight(); y++)
        for (int32_t x = 0; x < img.GetWidth(); x++)
            img.SetPixelIndex(x, y, uint8_t(255 - img.GetPixelIndex(x, y)));
}

void RefLight(CDibImage& img, int32_t brightness, int32_t contrast)
{
    // The product is rounded to float before use. For contrast 100 this gives exactly 1; left in
    // double it would be slightly below 1, and v = 200 with brightness 20 would truncate to 219
    // instead of 220.
    const float c = float(double(float(contrast)) * double(0.01f));
    auto map = [&](uint8_t v) {
        // Contrast stretches around 128, then brightness shifts. With brightness 7 and contrast
        // 250, v = 100 gives -28 * 2.5 + 135 = 65, while v = 200 gives 315 and is held at 255.
        double t = std::trunc((v - 128) * double(c) + brightness + 128);
        return t < 0 ? uint8_t(0) : t > 255 ? uint8_t(255) : uint8_t(t);
    };
    // With a palette only the entries change; the indices already point at the adjusted colours.
    if (img.header.biClrUsed != 0) {
        for (uint32_t i = 0; i < img.header.biClrUsed; i++) {
            RGBQUAD e = img.GetPaletteColor(uint8_t(i));
            img.SetPaletteColor(uint8_t(i), map(e.rgbRed), map(e.rgbGreen), map(e.rgbBlue), e.rgbReserved);
        }
        return;
    }
    for (int32_t y = 0; y < img.GetHeight(); y++)
        for (int32_t x = 0; x < img.GetWidth(); x++) {
            RGBQUAD e = img.GetPixelColor(x, y);
            img.SetPixelColor(x, y, RGBQUAD{map(e.rgbBlue), map(e.rgbGreen), map(e.rgbRed), 0});
        }
}

void RefColorize(CDibImage& img, uint8_t hue, uint8_t saturation)
{
    // The HSL triple travels in an RGBQUAD: hue in rgbRed, saturation in rgbGreen, lightness in
    // rgbBlue. Only the first two are replaced, so the lightness of the source survives.
    auto recolor = [&](RGBQUAD c) {
        RGBQUAD hsl = CDibImage::RgbToHsl(c);
        hsl.rgbRed = hue;
        hsl.rgbGreen = saturation;
        return CDibImage::HslToRgb(hsl);
    };
    if (img.header.biClrUsed != 0) {
        for (uint32_t i = 0; i < img.header.biClrUsed; i++)
            img.SetPaletteColor(uint8_t(i), recolor(img.GetPaletteColor(uint8_t(i))));
        return;
    }
    for (int32_t y = 0; y < img.GetHeight(); y++)
        for (int32_t x = 0; x < img.GetWidth(); x++)
            img.SetPixelColor(x, y, recolor(img.GetPixelColor(x, y)));
}

float RefMean(const CDibImage& img)
{
    // RefGrayScale rewrites its argument, so it works on a copy and the measured image stays
    // untouched.
    CDibImage copy(img, true, false, false);
    RefGrayScale(copy);
    double sum = 0;
    // The gray copy has 8 bits per pixel, so byte x of a row is pixel x. Stopping at the width
    // keeps row padding out of the sum.
    for (int32_t y = 0; y < copy.GetHeight(); y++)
        for (int32_t x = 0; x < copy.GetWidth(); x++)
            sum += copy.RowAddress(y)[x];
    // The order of the two divisions matters, because MeanMatchesGrayCopy compares the floats for
    // exact equality.
    return float(sum / copy.GetWidth() / copy.GetHeight());
}

// ---- comparison ----

// Same size, depth, palette, pixels, alpha plane and transparency settings.
void ExpectSameImage(const CDibImage& got, const CDibImage& want, const std::string& what)
{
    SCOPED_TRACE(what);
    // These checks are fatal because the later comparisons rely on equal sizes. An ASSERT leaves
    // only this function, which is why CompareOnSamples asks for failures itself.
    ASSERT_EQ(got.GetWidth(), want.GetWidth());
    ASSERT_EQ(got.GetHeight(), want.GetHeight());
    ASSERT_EQ(got.GetBpp(), want.GetBpp());
    ASSERT_EQ(got.GetPaletteSize(), want.GetPaletteSize());
    if (got.GetPaletteSize() != 0) {
        EXPECT_EQ(0, std::memcmp(got.GetPalette(), want.GetPalette(), got.GetPaletteSize()));
    }
    EXPECT_TRUE(testutil::SamePixels(got, want));
    EXPECT_EQ(got.info.transparentIndex, want.info.transparentIndex);
    EXPECT_TRUE(got.info.transparentColor == want.info.transparentColor);
    EXPECT_EQ(got.info.alphaMax, want.info.alphaMax);
    EXPECT_EQ(got.info.xDpi, want.info.xDpi);
    // Both planes must be present or both absent before memcmp may read them.
    ASSERT_EQ(got.GetAlphaPlane() != nullptr, want.GetAlphaPlane() != nullptr);
    if (got.GetAlphaPlane() != nullptr) {
        EXPECT_EQ(0, std::memcmp(got.GetAlphaPlane(), want.GetAlphaPlane(), got.PixelCount()));
    }
}

// ---- the random images ----

enum class Transparency { None, Color, Index };

struct Sample {
    int32_t width, height;
    uint32_t bpp;
    Transparency transparency;
    bool grayRamp; // identity gray palette (palette images)
    bool alpha;
};

// Labels a failure with the sample that caused it, for example "7x5 bpp 8 transparency 2", where 2
// stands for Index.
std::string Describe(const Sample& s)
{
    return std::to_string(s.width) + "x" + std::to_string(s.height) + " bpp " + std::to_string(s.bpp) +
           " transparency " + std::to_string(int(s.transparency)) + (s.grayRamp ? " gray ramp" : "") +
           (s.alpha ? " alpha" : "");
}

// The same sample and seed must give the same image, since CompareOnSamples builds one for each
// side.
std::unique_ptr<CDibImage> MakeSample(const Sample& s, uint32_t seed)
{
    std::unique_ptr<CDibImage> img(testutil::MakeRandom(s.width, s.height, s.bpp, seed));
    std::mt19937 rng(seed ^ 0x9E3779B9u);
    if (s.grayRamp)
        for (uint32_t i = 0; i < img->header.biClrUsed; i++)
            img->SetPaletteColor(uint8_t(i), uint8_t(i), uint8_t(i), uint8_t(i), 0);
    // Braced initialisers are evaluated left to right, so the four draws land in the same fields
    // on each run.
    if (s.transparency != Transparency::None)
        img->info.transparentColor = RGBQUAD{uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
    // A 24-bit sample has no palette entry to point at, so there Index sets the transparent colour
    // only.
    if (s.transparency == Transparency::Index && img->header.biClrUsed != 0)
        img->info.transparentIndex = int32_t(rng() % img->header.biClrUsed);
    if (s.alpha) {
        img->AlphaCreate();
        for (int32_t y = 0; y < s.height; y++)
            for (int32_t x = 0; x < s.width; x++)
                img->AlphaSetPixel(x, y, uint8_t(rng()));
        // Unusual values here and for the resolution make an operation that drops them show up in
        // ExpectSameImage.
        img->info.alphaMax = 200;
    }
    img->SetXDpi(123);
    return img;
}

// Every depth and transparency on small odd sizes; one image wider than a filter tile and one
// large enough to be split across threads.
std::vector<Sample> Samples()
{
    std::vector<Sample> out;
    // Rows of 1, 7 and 37 one-bit pixels end inside a byte, which exercises the leftover bits of a
    // row.
    const int32_t sizes[][2] = {{1, 1}, {7, 5}, {37, 23}};
    for (auto size : sizes)
        for (uint32_t bpp : {1u, 4u, 8u, 24u})
            for (Transparency t : {Transparency::None, Transparency::Color, Transparency::Index})
                out.push_back({size[0], size[1], bpp, t, false, bpp == 24 && t != Transparency::None});
    // At 1 and 4 bits the identity ramp holds only levels 0..1 and 0..15; it is not stretched to
    // 255.
    for (uint32_t bpp : {1u, 4u, 8u})
        out.push_back({13, 9, bpp, Transparency::Index, true, true});
    out.push_back({1031, 4, 24, Transparency::Color, false, false});
    out.push_back({1031, 4, 8, Transparency::Index, false, false});
    out.push_back({301, 263, 24, Transparency::Color, false, true});
    out.push_back({181, 167, 8, Transparency::None, false, false});
    return out;
}

struct KernelCase {
    std::string name;
    std::vector<int32_t> kernel;
    int32_t n, divisor, offset;
};

std::vector<KernelCase> Kernels()
{
    std::vector<KernelCase> out = {
        {"blur", {1, 1, 1, 1, 1, 1, 1, 1, 1}, 3, 9, 0},
        {"soften", {1, 1, 1, 1, 8, 1, 1, 1, 1}, 3, 16, 0},
        {"sharpen", {-1, -1, -1, -1, 15, -1, -1, -1, -1}, 3, 7, 0},
        {"edge", {-1, -1, -1, -1, 8, -1, -1, -1, -1}, 3, 0, 0},
        {"emboss", {-1, 0, 0, 0, 0, 0, 0, 0, 1}, 3, 0, 127},
        // Sums too wide for the lookup table of the final step.
        {"wide weights", {400000, -300000, 0, 5, 1, -7, 0, 2, 3}, 3, 1000000, 0},
        {"no window", {}, 0, 3, 40},
    };
    // A fixed seed gives the same random kernels on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    const int32_t divisors[] = {-3, 0, 1, 5, 100};
    for (int32_t n = 1; n <= 6; n++) {
        // The offset lies in -60..139. Converting to signed before subtracting matters, as the
        // generator's unsigned values would wrap below zero; the weights are built alike and lie
        // in -20..20.
        KernelCase k{"random n=" + std::to_string(n), {}, n, divisors[rng() % 5], int32_t(rng() % 200) - 60};
        for (int32_t i = 0; i < n * n; i++)
            k.kernel.push_back(int32_t(rng() % 41) - 20);
        out.push_back(k);
    }
    return out;
}

// Runs the operation on one copy and its reference on a twin, then compares the two. It stops at
// the first failing sample, so one fault does not flood the log.
template <typename Fast, typename Ref> void CompareOnSamples(const std::string& what, Fast fast, Ref ref)
{
    uint32_t seed = 1;
    for (const Sample& s : Samples()) {
        auto a = MakeSample(s, seed);
        auto b = MakeSample(s, seed);
        seed++;
        fast(*a);
        ref(*b);
        ExpectSameImage(*a, *b, what + " on " + Describe(s));
        // HasFailure covers the whole test, so after a failure each later call in that test ends
        // after its first sample.
        if (::testing::Test::HasFailure())
            return;
    }
}

TEST(PixelFastPath, FilterMatchesPerPixelVersion)
{
    // The "no window" case passes an empty vector with n = 0. The reference then reads no weight
    // and gives 0 / 3 + 40 = 40 in each channel.
    for (const KernelCase& k : Kernels())
        CompareOnSamples(
            k.name, [&](CDibImage& img) { EXPECT_TRUE(img.Filter(k.kernel.data(), k.n, k.divisor, k.offset)); },
            [&](CDibImage& img) { RefFilter(img, k.kernel.data(), k.n, k.divisor, k.offset); });
}

TEST(PixelFastPath, ErodeAndDilateMatchPerPixelVersion)
{
    // -1 gives an empty window, 1 the pixel alone, and 2 and 4 windows that are off centre. Both
    // operations must report success for each of them.
    for (int32_t n : {-1, 1, 2, 3, 4}) {
        CompareOnSamples(
            "erode " + std::to_string(n), [&](CDibImage& img) { EXPECT_TRUE(img.Erode(n)); },
            [&](CDibImage& img) { RefRank(img, n, true); });
        CompareOnSamples(
            "dilate " + std::to_string(n), [&](CDibImage& img) { EXPECT_TRUE(img.Dilate(n)); },
            [&](CDibImage& img) { RefRank(img, n, false); });
    }
}

TEST(PixelFastPath, PointOperationsMatchPerPixelVersion)
{
    CompareOnSamples("gray scale", [](CDibImage& img) { EXPECT_TRUE(img.GrayScale()); }, RefGrayScale);
    CompareOnSamples("negative", [](CDibImage& img) { EXPECT_TRUE(img.Negative()); }, RefNegative);
    // The pairs cover pure brightness both ways, a mild contrast with a shift, a contrast steep
    // enough to hit both limits, and a negative one that reverses light and dark.
    for (auto [brightness, contrast] : {std::pair{20, 100}, {-20, 100}, {-18, 120}, {7, 250}, {0, -80}}) {
        CompareOnSamples(
            "light", [&](CDibImage& img) { EXPECT_TRUE(img.Light(brightness, contrast)); },
            [&](CDibImage& img) { RefLight(img, brightness, contrast); });
    }
    CompareOnSamples(
        "colorize", [](CDibImage& img) { EXPECT_TRUE(img.Colorize(12, 50)); },
        [](CDibImage& img) { RefColorize(img, 12, 50); });
}

TEST(PixelFastPath, NegativeKeepsRowPaddingOfPaletteImages)
{
    // Padding of a gray-ramp palette image is not a pixel: only the 24-bit negative inverts it.
    for (uint32_t bpp : {1u, 4u, 8u}) {
        // Five pixels take 5, 20 or 40 bits, so a row uses 1, 3 or 5 bytes and the four-byte row
        // alignment leaves 3, 1 or 3 bytes of padding.
        CDibImage img(5, 2, bpp, 0);
        for (uint32_t i = 0; i < img.header.biClrUsed; i++)
            img.SetPaletteColor(uint8_t(i), uint8_t(i), uint8_t(i), uint8_t(i), 0);
        // The complement of 0x5A is 0xA5, so an inverted padding byte cannot go unnoticed.
        std::memset(img.GetBits(), 0x5A, img.header.biSizeImage);
        std::vector<uint8_t> before(img.GetBits(), img.GetBits() + img.header.biSizeImage);
        ASSERT_TRUE(img.Negative());
        // Rounding up skips a last byte that is only partly used, because it holds pixels that do
        // change.
        const uint32_t usedBits = 5 * bpp;
        for (int32_t y = 0; y < 2; y++)
            for (uint32_t b = (usedBits + 7) / 8; b < img.info.rowBytes; b++)
                EXPECT_EQ(img.RowAddress(y)[b], before[y * img.info.rowBytes + b]) << "bpp " << bpp;
    }
}

TEST(PixelFastPath, MeanMatchesGrayCopy)
{
    uint32_t seed = 100;
    for (const Sample& s : Samples()) {
        auto img = MakeSample(s, seed++);
        // Exact equality demands the same gray formula and the same order of summing and dividing
        // as RefMean.
        EXPECT_EQ(img->Mean(), RefMean(*img)) << Describe(s);
    }
}

TEST(PixelFastPath, SplitsMatchPerPixelVersion)
{
    uint32_t seed = 200;
    for (const Sample& s : Samples()) {
        auto img = MakeSample(s, seed++);
        CDibImage r, g, b, y, u, v, h, sat, l;
        ASSERT_TRUE(img->SplitRgb(&r, &g, &b));
        ASSERT_TRUE(img->SplitYuv(&y, &u, &v));
        ASSERT_TRUE(img->SplitHsl(&h, &sat, &l));
        for (int32_t py = 0; py < s.height; py++)
            for (int32_t px = 0; px < s.width; px++) {
                RGBQUAD c = img->GetPixelColor(px, py);
                // Each conversion packs three components into the colour fields: Y, U, V and hue,
                // saturation, lightness sit in rgbRed, rgbGreen, rgbBlue. Each split image must
                // hold its component as the pixel index.
                RGBQUAD yuv = CDibImage::RgbToYuv(c), hsl = CDibImage::RgbToHsl(c);
                ASSERT_EQ(r.GetPixelIndex(px, py), c.rgbRed) << Describe(s);
                ASSERT_EQ(g.GetPixelIndex(px, py), c.rgbGreen);
                ASSERT_EQ(b.GetPixelIndex(px, py), c.rgbBlue);
                ASSERT_EQ(y.GetPixelIndex(px, py), yuv.rgbRed);
                ASSERT_EQ(u.GetPixelIndex(px, py), yuv.rgbGreen);
                ASSERT_EQ(v.GetPixelIndex(px, py), yuv.rgbBlue);
                ASSERT_EQ(h.GetPixelIndex(px, py), hsl.rgbRed);
                ASSERT_EQ(sat.GetPixelIndex(px, py), hsl.rgbGreen);
                ASSERT_EQ(l.GetPixelIndex(px, py), hsl.rgbBlue);
            }
    }
}

} // namespace
