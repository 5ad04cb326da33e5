// Neighbourhood filters: the convolution with the commands' kernels, Erode and Dilate, the window
// orientation, the border colour and the stop request.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/DibImage.h"

namespace {

const int32_t kBlur[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
const int32_t kSoften[9] = {1, 1, 1, 1, 8, 1, 1, 1, 1};
const int32_t kSharpen[9] = {-1, -1, -1, -1, 15, -1, -1, -1, -1};
const int32_t kEdge[9] = {-1, -1, -1, -1, 8, -1, -1, -1, -1};
const int32_t kEmboss[9] = {-1, 0, 0, 0, 0, 0, 0, 0, 1};

RGBQUAD Rgb(uint8_t r, uint8_t g, uint8_t b) { return RGBQUAD{b, g, r, 0}; }
RGBQUAD Gray(uint8_t v) { return Rgb(v, v, v); }

// A 24-bit image whose pixel (x, y) is colorAt(x, y).
struct Picture {
    CDibImage img;
    Picture(int32_t w, int32_t h, const std::function<RGBQUAD(int32_t, int32_t)>& colorAt) : img(w, h, 24, 0)
    {
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++)
                img.SetPixelColor(x, y, colorAt(x, y));
    }
};

struct FlatCase {
    const char* name;
    const int32_t* kernel;
    int32_t divisor, offset;
    RGBQUAD want;
};

TEST(Filters, FlatAreaResults)
{
    const RGBQUAD flat = Rgb(100, 50, 200);
    const FlatCase cases[] = {
        {"blur", kBlur, 9, 0, flat},   {"soften", kSoften, 16, 0, flat},    {"sharpen", kSharpen, 7, 0, flat},
        {"edge", kEdge, 0, 0, Gray(0)}, {"emboss", kEmboss, 0, 127, Gray(127)},
    };
    for (const FlatCase& c : cases) {
        Picture p(5, 5, [&](int32_t, int32_t) { return flat; });
        ASSERT_TRUE(p.img.Filter(c.kernel, 3, c.divisor, c.offset));
        EXPECT_TRUE(p.img.GetPixelColor(2, 2) == c.want) << c.name;
    }
}

TEST(Filters, BlurDarkensEdgesWithDefaultBlackBorder)
{
    Picture p(4, 4, [](int32_t, int32_t) { return Gray(255); });
    ASSERT_TRUE(p.img.Filter(kBlur, 3, 9, 0));
    EXPECT_TRUE(p.img.GetPixelColor(0, 0) == Gray(113)); // 4 x 255 / 9
    EXPECT_TRUE(p.img.GetPixelColor(3, 3) == Gray(113));
    EXPECT_TRUE(p.img.GetPixelColor(1, 0) == Gray(170)); // 6 x 255 / 9
    EXPECT_TRUE(p.img.GetPixelColor(0, 2) == Gray(170));
    EXPECT_TRUE(p.img.GetPixelColor(1, 2) == Gray(255));
}

TEST(Filters, BorderTakesTheTransparentColour)
{
    Picture p(4, 4, [](int32_t, int32_t) { return Gray(255); });
    p.img.info.transparentColor = RGBQUAD{255, 255, 255, 0};
    ASSERT_TRUE(p.img.Filter(kBlur, 3, 9, 0));
    for (int32_t y = 0; y < 4; y++)
        for (int32_t x = 0; x < 4; x++)
            EXPECT_TRUE(p.img.GetPixelColor(x, y) == Gray(255)) << x << "," << y;

    // A palette image with a transparent index reads that entry outside.
    CDibImage pal(3, 3, 8, 0);
    pal.SetPaletteColor(0, 0, 0, 0, 0);
    pal.SetPaletteColor(1, 90, 90, 90, 0);
    pal.SetPaletteColor(2, 255, 255, 255, 0);
    std::memset(pal.GetBits(), 2, pal.header.biSizeImage);
    pal.info.transparentIndex = 1;
    ASSERT_TRUE(pal.Erode(2));
    EXPECT_EQ(pal.GetPixelIndex(0, 0), 1);
    EXPECT_EQ(pal.GetPixelIndex(1, 1), 2);
}

TEST(Filters, WindowOrientation)
{
    // Pixel (x, y) of a 3 x 3 image holds 10 + x + 3 y; y counts rows from the bottom. A kernel
    // with a single 1 at array entry k reads the pixel at column offset k % 3 - 1 and row offset
    // k / 3 - 1: the first three entries weight the row below.
    for (int k = 0; k < 9; k++) {
        Picture p(3, 3, [](int32_t x, int32_t y) { return Gray(uint8_t(10 + x + 3 * y)); });
        int32_t kernel[9] = {};
        kernel[k] = 1;
        ASSERT_TRUE(p.img.Filter(kernel, 3, 1, 0));
        EXPECT_TRUE(p.img.GetPixelColor(1, 1) == Gray(uint8_t(10 + k))) << "entry " << k;
    }
    // A 2 x 2 window holds the pixel, its left neighbour and the two below them.
    const int32_t sumOf4[4] = {1, 1, 1, 1};
    Picture p(3, 3, [](int32_t x, int32_t y) { return Gray(uint8_t(10 + x + 3 * y)); });
    ASSERT_TRUE(p.img.Filter(sumOf4, 2, 0, 0));
    EXPECT_TRUE(p.img.GetPixelColor(1, 1) == Gray(10 + 11 + 13 + 14));
    EXPECT_TRUE(p.img.GetPixelColor(0, 0) == Gray(10)); // the rest is the black border
}

TEST(Filters, EmbossFollowsTheSlope)
{
    Picture upRight(5, 5, [](int32_t x, int32_t y) { return Gray(uint8_t(100 + 10 * (x + y))); });
    ASSERT_TRUE(upRight.img.Filter(kEmboss, 3, 0, 127));
    EXPECT_TRUE(upRight.img.GetPixelColor(2, 2) == Gray(167));

    Picture downLeft(5, 5, [](int32_t x, int32_t y) { return Gray(uint8_t(200 - 10 * (x + y))); });
    ASSERT_TRUE(downLeft.img.Filter(kEmboss, 3, 0, 127));
    EXPECT_TRUE(downLeft.img.GetPixelColor(2, 2) == Gray(87));
}

TEST(Filters, SharpenClampsOvershoot)
{
    Picture p(3, 3, [](int32_t x, int32_t y) { return Gray(x == 1 && y == 1 ? 200 : 100); });
    ASSERT_TRUE(p.img.Filter(kSharpen, 3, 7, 0));
    EXPECT_TRUE(p.img.GetPixelColor(1, 1) == Gray(255)); // (15 x 200 - 800) / 7 = 314
}

TEST(Filters, ErodeAndDilateLookLeftAndDown)
{
    auto dot = [](int32_t x, int32_t y) { return Gray(x == 5 && y == 5 ? 255 : 0); };
    Picture eroded(10, 10, dot);
    ASSERT_TRUE(eroded.img.Erode(2));
    EXPECT_TRUE(eroded.img.GetPixelColor(5, 5) == Gray(0));

    Picture dilated(10, 10, dot);
    ASSERT_TRUE(dilated.img.Dilate(2));
    for (int32_t y = 0; y < 10; y++)
        for (int32_t x = 0; x < 10; x++) {
            bool white = (x == 5 || x == 6) && (y == 5 || y == 6);
            EXPECT_TRUE(dilated.img.GetPixelColor(x, y) == Gray(white ? 255 : 0)) << x << "," << y;
        }

    Picture white(4, 3, [](int32_t, int32_t) { return Gray(255); });
    ASSERT_TRUE(white.img.Erode(2));
    for (int32_t y = 0; y < 3; y++)
        for (int32_t x = 0; x < 4; x++)
            EXPECT_TRUE(white.img.GetPixelColor(x, y) == Gray(x == 0 || y == 0 ? 0 : 255)) << x << "," << y;
}

TEST(Filters, ChannelsAreRankedSeparately)
{
    Picture p(2, 1, [](int32_t x, int32_t) { return x == 0 ? Rgb(200, 10, 0) : Rgb(20, 100, 0); });
    p.img.info.transparentColor = RGBQUAD{255, 255, 255, 0};
    ASSERT_TRUE(p.img.Erode(2));
    EXPECT_TRUE(p.img.GetPixelColor(1, 0) == Rgb(20, 10, 0)); // a colour found nowhere in the window
}

TEST(Filters, PaletteImageGetsNearestEntries)
{
    CDibImage img(3, 1, 8, 0);
    img.SetPaletteColor(0, 0, 0, 0, 0);
    img.SetPaletteColor(1, 100, 100, 100, 0);
    img.SetPaletteColor(2, 250, 250, 250, 0);
    img.SetPaletteColor(3, 120, 120, 120, 0);
    const std::vector<uint8_t> palette(reinterpret_cast<uint8_t*>(img.GetPalette()),
                                       reinterpret_cast<uint8_t*>(img.GetPalette()) + 1024);
    img.SetPixelIndex(0, 0, 2);
    img.SetPixelIndex(1, 0, 1);
    img.SetPixelIndex(2, 0, 2);
    img.info.transparentColor = RGBQUAD{100, 100, 100, 0};
    const int32_t horizontalAverage[9] = {0, 0, 0, 1, 1, 1, 0, 0, 0};
    ASSERT_TRUE(img.Filter(horizontalAverage, 3, 3, 0));
    EXPECT_EQ(img.GetPixelIndex(0, 0), 3); // (100 + 250 + 100) / 3 = 150, nearest 120
    EXPECT_EQ(img.GetPixelIndex(1, 0), 2); // 200
    EXPECT_EQ(0, std::memcmp(palette.data(), img.GetPalette(), 1024));
}

TEST(Filters, ResultKeepsSettingsAndAlpha)
{
    Picture p(3, 2, [](int32_t, int32_t) { return Gray(9); });
    p.img.SetXDpi(300);
    p.img.info.formatCode = IMAGE_FORMAT_PNG;
    p.img.AlphaCreate();
    p.img.AlphaSetPixel(2, 1, 42);
    ASSERT_TRUE(p.img.Dilate(2));
    EXPECT_EQ(p.img.info.xDpi, 300);
    EXPECT_EQ(p.img.info.formatCode, uint32_t(IMAGE_FORMAT_PNG));
    EXPECT_EQ(p.img.AlphaGetPixel(2, 1), 42);
    EXPECT_EQ(p.img.GetBpp(), 24);
}

TEST(Filters, StopRequestStillReplacesTheImage)
{
    Picture p(4, 4, [](int32_t, int32_t) { return Gray(255); });
    p.img.info.escape = 1;
    ASSERT_TRUE(p.img.Filter(kBlur, 3, 9, 0));
    // No row was reached: the working image (cleared) replaced the picture.
    EXPECT_TRUE(p.img.GetPixelColor(2, 2) == Gray(0));
    EXPECT_EQ(p.img.GetWidth(), 4);
    EXPECT_EQ(p.img.info.escape, 1); // the request outlives the swap of the working image
    EXPECT_EQ(p.img.info.progress, 0);
}

TEST(Filters, ProgressReachesTheLastRow)
{
    Picture p(4, 7, [](int32_t, int32_t) { return Gray(1); });
    ASSERT_TRUE(p.img.Erode(2));
    EXPECT_EQ(p.img.info.progress, 6 * 100 / 7);
    EXPECT_EQ(p.img.info.escape, 0);
}

TEST(Filters, RefusedAndUnusualArguments)
{
    CDibImage empty;
    EXPECT_FALSE(empty.Filter(kBlur, 3, 9, 0));
    EXPECT_FALSE(empty.Erode(2));
    EXPECT_FALSE(empty.Dilate(2));

    // A window without weights is refused and the image left alone.
    Picture p(2, 2, [](int32_t, int32_t) { return Gray(50); });
    EXPECT_FALSE(p.img.Filter(nullptr, 3, 1, 0));
    EXPECT_TRUE(p.img.GetPixelColor(1, 1) == Gray(50));

    // Sums wrap as 32-bit integers; the quotient of the most negative sum by -1 wraps too
    // instead of trapping.
    const int32_t most[1] = {INT32_MIN};
    Picture q(2, 1, [](int32_t x, int32_t) { return Gray(uint8_t(x + 1)); });
    ASSERT_TRUE(q.img.Filter(most, 1, -1, 100));
    EXPECT_TRUE(q.img.GetPixelColor(0, 0) == Gray(0));   // INT32_MIN + 100 is negative
    EXPECT_TRUE(q.img.GetPixelColor(1, 0) == Gray(100)); // 2 x INT32_MIN wraps to 0
}

// Palettes on which many colours lie equally near two entries, or whose entries repeat. A palette
// image's result is the nearest entry of the colour that the same filter gives on a 24-bit copy:
// of equally near entries the lowest index, never a repeat of an earlier entry.
TEST(Filters, PaletteResultsAreTheNearestEntryOfTheColourResult)
{
    struct PaletteCase {
        const char* name;
        uint32_t bpp;
        RGBQUAD (*entry)(uint32_t);
    };
    const PaletteCase palettes[] = {
        {"lattice of step 6", 8,
         [](uint32_t i) { return Rgb(uint8_t(6 * (i % 7)), uint8_t(6 * (i / 7 % 7)), uint8_t(6 * (i / 49))); }},
        {"grays repeated", 4, [](uint32_t i) { return Gray(uint8_t(36 * (i % 8))); }},
        {"two entries repeated", 1, [](uint32_t) { return Gray(90); }},
    };
    struct FilterCase {
        const char* name;
        bool (*run)(CDibImage&);
    };
    const FilterCase filters[] = {
        {"blur", [](CDibImage& i) { return i.Filter(kBlur, 3, 9, 0); }},
        {"soften", [](CDibImage& i) { return i.Filter(kSoften, 3, 16, 0); }},
        {"emboss", [](CDibImage& i) { return i.Filter(kEmboss, 3, 0, 127); }},
        {"dilate", [](CDibImage& i) { return i.Dilate(3); }},
    };
    uint32_t seed = 1;
    for (const PaletteCase& p : palettes)
        for (const FilterCase& f : filters) {
            SCOPED_TRACE(std::string(p.name) + ", " + f.name);
            CDibImage image(23, 17, p.bpp, 0);
            const uint32_t entries = image.header.biClrUsed;
            for (uint32_t i = 0; i < entries; i++)
                image.SetPaletteColor(uint8_t(i), p.entry(i));
            image.info.transparentIndex = int32_t(entries - 1);
            uint32_t state = seed++;
            for (int32_t y = 0; y < 17; y++)
                for (int32_t x = 0; x < 23; x++) {
                    state = state * 1103515245u + 12345u;
                    image.SetPixelIndex(x, y, uint8_t((state >> 16) % entries));
                }
            Picture rgb(23, 17, [&](int32_t x, int32_t y) { return image.GetPixelColor(x, y); });
            rgb.img.info.transparentColor = image.GetPixelColor(-1, -1);

            ASSERT_TRUE(f.run(image));
            ASSERT_TRUE(f.run(rgb.img));
            for (int32_t y = 0; y < 17; y++)
                for (int32_t x = 0; x < 23; x++)
                    ASSERT_EQ(image.GetPixelIndex(x, y), image.GetNearestIndex(rgb.img.GetPixelColor(x, y)))
                        << x << "," << y;
        }
}

} // namespace
