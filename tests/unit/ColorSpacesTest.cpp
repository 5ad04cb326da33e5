// Colour-space conversions, the channel splits, Colorize and the pseudo-colour palette.
#include <gtest/gtest.h>

#include "core/DibImage.h"

namespace {

// RGBQUAD lays its bytes out as blue, green, red, reserved, so the initialiser lists b first;
// swapping the order here would silently exchange red and blue in every test below.
RGBQUAD Rgb(uint8_t r, uint8_t g, uint8_t b) { return RGBQUAD{b, g, r, 0}; }
// Packed HSL: hue in the red byte, saturation in green, lightness in blue.
RGBQUAD Hsl(uint8_t h, uint8_t s, uint8_t l) { return RGBQUAD{l, s, h, 0}; }

::testing::AssertionResult IsRgb(RGBQUAD c, int r, int g, int b)
{
    // The reserved byte is not compared, so tests that care about it need a check of their own.
    if (c.rgbRed == r && c.rgbGreen == g && c.rgbBlue == b)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << int(c.rgbRed) << ", " << int(c.rgbGreen) << ", "
                                         << int(c.rgbBlue) << "), want (" << r << ", " << g << ", " << b << ")";
}

TEST(ColorSpaces, RgbToHslExamples)
{
    // Worked example for (200, 100, 50): the maximum is 200 and the minimum 50, so lightness is
    // 250 / 2 = 125, saturation is 150 * 255 / 250 = 153, and hue is (100 - 50) / 150 of a 42.5
    // wide sextant, about 14.
    struct Case {
        RGBQUAD rgb;
        int h, s, l;
    } cases[] = {
        {Rgb(255, 0, 0), 0, 255, 128},
        {Rgb(200, 100, 50), 14, 153, 125},
        {Rgb(255, 0, 128), 235, 255, 128}, // hue -21 wraps to 235
        {Rgb(0, 255, 0), 85, 255, 128},
        {Rgb(0, 0, 255), 170, 255, 128},
        {Rgb(255, 255, 0), 42, 255, 128}, // red and green tie: counted as red
    };
    // IsRgb compares the packed bytes by position, so its r, g and b stand for hue, saturation and
    // lightness here.
    for (const Case& c : cases) {
        RGBQUAD hsl = CDibImage::RgbToHsl(c.rgb);
        EXPECT_TRUE(IsRgb(hsl, c.h, c.s, c.l));
        EXPECT_EQ(hsl.rgbReserved, 0);
    }
}

TEST(ColorSpaces, GraysHaveHue170AndNoSaturation)
{
    // A gray has equal channels and so no defined hue; the conversion has to pick a constant
    // instead of dividing by the zero spread between maximum and minimum.
    for (int v = 0; v < 256; v++) {
        RGBQUAD hsl = CDibImage::RgbToHsl(Rgb(uint8_t(v), uint8_t(v), uint8_t(v)));
        ASSERT_TRUE(IsRgb(hsl, 170, 0, v)) << "gray " << v;
    }
}

TEST(ColorSpaces, HslToRgbOfGrayGivesLightness)
{
    // With saturation 0 the hue must have no effect, hence the unrelated hues, which include both
    // ends of the byte range.
    for (int h : {0, 99, 170, 255})
        for (int l = 0; l < 256; l++)
            ASSERT_TRUE(IsRgb(CDibImage::HslToRgb(Hsl(uint8_t(h), 0, uint8_t(l))), l, l, l)) << h << " " << l;
}

TEST(ColorSpaces, HslToRgbExamples)
{
    // The conversions do not round-trip exactly.
    EXPECT_TRUE(IsRgb(CDibImage::HslToRgb(CDibImage::RgbToHsl(Rgb(255, 0, 0))), 255, 1, 1));
    // The pseudo-colour entries: saturation 240, lightness 120.
    EXPECT_TRUE(IsRgb(CDibImage::HslToRgb(Hsl(0, 240, 120)), 232, 7, 7));
    // One hue step is 360 / 255, about 1.41 degrees. On a 60 degree ramp from 7 to 232 that adds
    // about 5.3 to green, which gives 12.
    EXPECT_TRUE(IsRgb(CDibImage::HslToRgb(Hsl(1, 240, 120)), 232, 12, 7));
    EXPECT_TRUE(IsRgb(CDibImage::HslToRgb(Hsl(85, 240, 120)), 7, 232, 7));
    EXPECT_TRUE(IsRgb(CDibImage::HslToRgb(Hsl(170, 240, 120)), 7, 7, 232));
    EXPECT_EQ(CDibImage::HslToRgb(Hsl(30, 200, 90)).rgbReserved, 0);
}

TEST(ColorSpaces, HueToRgbRampsAndWraps)
{
    // The value rises from the first argument to the second over 0 to 60 degrees, stays there
    // until 180, falls back by 240 and then rests at the first. At 30 degrees it is 0.2 + 0.6 * 30
    // / 60 = 0.5. Hues outside 0 to 360 are shifted by one turn first.
    struct Case {
        float hue, want;
    } cases[] = {
        {0, 0.2f}, {30, 0.5f}, {60, 0.8f}, {120, 0.8f}, {179, 0.8f}, {210, 0.5f}, {240, 0.2f}, {300, 0.2f},
        {-60, 0.2f},  // wraps to 300
        {-150, 0.5f}, // wraps to 210
        {390, 0.5f},  // wraps to 30
    };
    for (const Case& c : cases)
        EXPECT_NEAR(CDibImage::HueToRgb(0.2f, 0.8f, c.hue), c.want, 1e-6) << "hue " << c.hue;
}

TEST(ColorSpaces, RgbToYuvExamples)
{
    // Packed YUV: Y in the red byte, U in green, V in blue.
    EXPECT_TRUE(IsRgb(CDibImage::RgbToYuv(Rgb(0, 0, 0)), 16, 128, 128));
    // The expected values fit video-range weights with the fraction dropped: V of pure red is 128
    // + 0.439 * 255 = 239.9, stored as 239. Rounding to nearest would break several of these
    // cases.
    EXPECT_TRUE(IsRgb(CDibImage::RgbToYuv(Rgb(255, 0, 0)), 81, 90, 239));
    EXPECT_TRUE(IsRgb(CDibImage::RgbToYuv(Rgb(0, 255, 0)), 144, 53, 34));
    EXPECT_TRUE(IsRgb(CDibImage::RgbToYuv(Rgb(0, 0, 255)), 40, 239, 109));
}

// A 2 x 1 24-bit image with transparency, alpha and a resolution that the channel images must
// not inherit.
struct SplitFixture : ::testing::Test {
    // Built anew for each test, so one test's changes to the source cannot reach another.
    CDibImage source{2, 1, 24, IMAGE_FORMAT_PNG};
    void SetUp() override
    {
        // The six channel values all differ, so a split that mixes up channels or pixels shows up
        // in the index checks.
        source.SetPixelColor(0, 0, Rgb(10, 20, 30));
        source.SetPixelColor(1, 0, Rgb(200, 100, 50));
        source.info.transparentColor = Rgb(1, 2, 3);
        source.SetXDpi(300);
        source.AlphaCreate();
    }
    // These are the values of a fresh 8-bit image: 72 dpi in place of the source's 300, BMP in
    // place of PNG, no alpha plane and no transparent index.
    void ExpectChannelImage(const CDibImage& img)
    {
        EXPECT_EQ(img.GetBpp(), 8);
        EXPECT_EQ(img.GetWidth(), 2);
        EXPECT_EQ(img.info.formatCode, uint32_t(IMAGE_FORMAT_BMP));
        EXPECT_EQ(img.GetAlphaPlane(), nullptr);
        EXPECT_EQ(img.info.xDpi, 72);
        EXPECT_EQ(img.info.transparentIndex, -1);
    }
};

TEST_F(SplitFixture, RgbChannelsWithTintedRamps)
{
    CDibImage red, green, blue;
    ASSERT_TRUE(source.SplitRgb(&red, &green, &blue));
    // The pixel index is the channel value itself; the palette then turns it into a shade of that
    // channel's colour, so index 10 in the red image shows as (10, 0, 0).
    EXPECT_EQ(red.GetPixelIndex(0, 0), 10);
    EXPECT_EQ(green.GetPixelIndex(0, 0), 20);
    EXPECT_EQ(blue.GetPixelIndex(0, 0), 30);
    EXPECT_EQ(red.GetPixelIndex(1, 0), 200);
    EXPECT_TRUE(red.GetPaletteColor(10) == Rgb(10, 0, 0));
    EXPECT_TRUE(green.GetPaletteColor(20) == Rgb(0, 20, 0));
    EXPECT_TRUE(blue.GetPaletteColor(255) == Rgb(0, 0, 255));
    for (CDibImage* img : {&red, &green, &blue})
        ExpectChannelImage(*img);
    EXPECT_TRUE(source.GetPixelColor(0, 0) == Rgb(10, 20, 30)); // source unchanged
}

TEST_F(SplitFixture, YuvAndHslChannelsWithGrayRamps)
{
    CDibImage y, u, v, h, s, l;
    ASSERT_TRUE(source.SplitYuv(&y, &u, &v));
    ASSERT_TRUE(source.SplitHsl(&h, &s, &l));
    // The YUV expectation comes from the single-colour conversion, which ties the split to it; the
    // HSL numbers are those of the same colour in RgbToHslExamples.
    RGBQUAD yuv = CDibImage::RgbToYuv(Rgb(200, 100, 50));
    EXPECT_EQ(y.GetPixelIndex(1, 0), yuv.rgbRed);
    EXPECT_EQ(u.GetPixelIndex(1, 0), yuv.rgbGreen);
    EXPECT_EQ(v.GetPixelIndex(1, 0), yuv.rgbBlue);
    EXPECT_EQ(h.GetPixelIndex(1, 0), 14);
    EXPECT_EQ(s.GetPixelIndex(1, 0), 153);
    EXPECT_EQ(l.GetPixelIndex(1, 0), 125);
    for (CDibImage* img : {&y, &u, &v, &h, &s, &l}) {
        ExpectChannelImage(*img);
        EXPECT_TRUE(img->IsGrayScale());
    }
}

TEST_F(SplitFixture, OnlyGivenTargetsAreFilled)
{
    // The second image starts as a 3 x 3 one-bit picture, so its later size and depth prove that
    // the split replaced it.
    CDibImage u, untouched(3, 3, 1, 0);
    ASSERT_TRUE(source.SplitYuv(nullptr, &u, nullptr));
    EXPECT_EQ(u.GetPixelIndex(0, 0), CDibImage::RgbToYuv(Rgb(10, 20, 30)).rgbGreen);
    // With no target at all there is nothing to produce, and the split reports failure even though
    // the source is valid.
    EXPECT_FALSE(source.SplitYuv(nullptr, nullptr, nullptr));
    EXPECT_FALSE(source.SplitRgb(nullptr, nullptr, nullptr));
    EXPECT_FALSE(source.SplitHsl(nullptr, nullptr, nullptr));

    // A target that held an image is replaced.
    ASSERT_TRUE(source.SplitHsl(nullptr, nullptr, &untouched));
    EXPECT_EQ(untouched.GetBpp(), 8);
    EXPECT_EQ(untouched.GetWidth(), 2);

    // An image without pixels cannot be split, and the failure must leave the target as empty as
    // it was.
    CDibImage empty, target;
    EXPECT_FALSE(empty.SplitRgb(&target, nullptr, nullptr));
    EXPECT_FALSE(target.IsValid());
}

TEST(ColorSpaces, ColorizeKeepsLightness)
{
    CDibImage img(1, 1, 24, 0);
    img.SetPixelColor(0, 0, Rgb(200, 100, 50));
    img.AlphaCreate();
    img.info.transparentIndex = 4;
    // The pixel's lightness 125 stays while hue and saturation become 12 and 50. The channel
    // bounds are then 149 and 100, and hue 12, about 17 degrees, puts green at 114.
    ASSERT_TRUE(img.Colorize(12, 50));
    EXPECT_TRUE(IsRgb(img.GetPixelColor(0, 0), 149, 114, 100));
    EXPECT_NE(img.GetAlphaPlane(), nullptr);
    EXPECT_EQ(img.info.transparentIndex, 4);

    CDibImage empty;
    EXPECT_FALSE(empty.Colorize(12, 50));
}

TEST(ColorSpaces, ColorizeOfPaletteImageChangesOnlyThePalette)
{
    // Entries 0 to 255 all get different colours and a reserved byte of 99, so an entry that was
    // skipped stands out.
    CDibImage img(4, 1, 8, 0);
    for (int i = 0; i < 256; i++)
        img.SetPaletteColor(uint8_t(i), uint8_t(i), uint8_t(255 - i), 7, 99);
    const uint8_t indices[4] = {0, 3, 3, 200};
    for (int x = 0; x < 4; x++)
        img.SetPixelIndex(x, 0, indices[x]);
    ASSERT_TRUE(img.Colorize(12, 50));
    for (int x = 0; x < 4; x++)
        EXPECT_EQ(img.GetPixelIndex(x, 0), indices[x]);
    // Entries that no pixel uses are converted as well; only 0, 3 and 200 occur in the picture.
    for (int i = 0; i < 256; i++) {
        RGBQUAD hsl = CDibImage::RgbToHsl(Rgb(uint8_t(i), uint8_t(255 - i), 7));
        RGBQUAD want = CDibImage::HslToRgb(Hsl(12, 50, hsl.rgbBlue));
        ASSERT_TRUE(img.GetPaletteColor(uint8_t(i)) == want) << "entry " << i; // reserved byte 0
    }
}

TEST(ColorSpaces, HuePaletteIsARainbowOfHues)
{
    CDibImage img(2, 2, 8, 0);
    // Starting from grays makes sure that the colours checked below were written by HuePalette.
    img.SetGrayPalette();
    img.HuePalette(1.0f);
    EXPECT_TRUE(IsRgb(img.GetPaletteColor(0), 232, 7, 7));
    EXPECT_TRUE(IsRgb(img.GetPaletteColor(1), 232, 12, 7));
    EXPECT_TRUE(IsRgb(img.GetPaletteColor(85), 7, 232, 7));
    EXPECT_TRUE(IsRgb(img.GetPaletteColor(170), 7, 7, 232));
    for (int i = 0; i < 256; i++)
        ASSERT_TRUE(img.GetPaletteColor(uint8_t(i)) == CDibImage::HslToRgb(Hsl(uint8_t(i), 240, 120)));

    // The hue is index * step * correction cut to its low byte, where the step is 255 / (colours -
    // 1). For 4 bits that is 255 / 15 = 17, so index 3 gives 51; for 8 bits, index 200 with
    // correction 2 gives 400 - 256 = 144. Casting 5e30 straight to an integer would be undefined,
    // so the product has to be reduced first.
    struct Case {
        uint32_t bpp;
        float correction;
        int index, hue;
    } cases[] = {
        {4, 1.0f, 3, 51},      // step 17
        {1, 1.0f, 1, 255},     // step 255
        {8, 2.0f, 200, 144},   // 400 keeps its low byte
        {8, -1.0f, 1, 255},    // -1 keeps its low byte
        {8, 0.5f, 3, 1},       // 1.5 truncated
        {8, 1.0e30f, 5, 0},    // any finite product is reduced to a byte
    };
    for (const Case& c : cases) {
        CDibImage p(1, 1, c.bpp, 0);
        p.HuePalette(c.correction);
        EXPECT_TRUE(p.GetPaletteColor(uint8_t(c.index)) == CDibImage::HslToRgb(Hsl(uint8_t(c.hue), 240, 120)))
            << "bpp " << c.bpp << " correction " << c.correction;
    }

    // A 24-bit image has no palette to fill, so the call must leave its pixels alone.
    CDibImage rgb(1, 1, 24, 0);
    rgb.SetPixelColor(0, 0, Rgb(1, 2, 3));
    rgb.HuePalette(1.0f);
    EXPECT_TRUE(IsRgb(rgb.GetPixelColor(0, 0), 1, 2, 3));
}

} // namespace
