// Point operations: negative, gray scale, threshold, brightness/contrast and the mean gray level.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/DibImage.h"

namespace {

// RGBQUAD stores blue first, so the arguments are swapped here; the tests that write a bare
// RGBQUAD{...} list blue, green, red, reserved instead.
RGBQUAD Rgb(uint8_t r, uint8_t g, uint8_t b) { return RGBQUAD{b, g, r, 0}; }

// A one-row 24-bit image with the given colours.
CDibImage* Row24(std::initializer_list<RGBQUAD> colors)
{
    // The caller owns the returned image, and the tests wrap it in a unique_ptr at once. The TGA
    // code lets them see whether an operation keeps the format or resets it.
    auto* img = new CDibImage(int32_t(colors.size()), 1, 24, IMAGE_FORMAT_TGA);
    int32_t x = 0;
    for (RGBQUAD c : colors)
        img->SetPixelColor(x++, 0, c);
    return img;
}

void SetIdentityRamp(CDibImage& img)
{
    // The counter is wider than a byte because an 8-bit image has 256 entries; a uint8_t counter
    // would wrap to 0 and never end. Entry i becomes the gray (i, i, i), so index and brightness
    // are the same number.
    for (uint32_t i = 0; i < img.header.biClrUsed; i++)
        img.SetPaletteColor(uint8_t(i), uint8_t(i), uint8_t(i), uint8_t(i), 0);
}

TEST(PointOps, EmptyImageIsRefused)
{
    CDibImage empty;
    EXPECT_FALSE(empty.Negative());
    EXPECT_FALSE(empty.GrayScale());
    EXPECT_FALSE(empty.Threshold(10));
    EXPECT_FALSE(empty.Light(20, 100));
    // Mean has no failure result, so an empty image reads the same as an all-black one.
    EXPECT_EQ(empty.Mean(), 0.0f);
    EXPECT_FALSE(empty.IsValid());
}

TEST(PointOps, GrayValuesOfPrimaries)
{
    std::unique_ptr<CDibImage> img(Row24({Rgb(255, 0, 0), Rgb(0, 255, 0), Rgb(0, 0, 255), Rgb(255, 255, 255)}));
    ASSERT_TRUE(img->GrayScale());
    ASSERT_EQ(img->GetBpp(), 8);
    EXPECT_TRUE(img->IsGrayScale());
    EXPECT_EQ(img->info.formatCode, uint32_t(IMAGE_FORMAT_TGA));
    // Blue pins the exact weights and truncation: the usual 0.114 * 255 is 29.07, yet 28 is
    // expected. White must still reach 255.
    const int want[] = {76, 150, 28, 255};
    for (int x = 0; x < 4; x++)
        EXPECT_EQ(img->GetPixelIndex(x, 0), want[x]);
}

TEST(PointOps, GrayScaleOfEightBitImageMapsIndicesAndTransparentIndex)
{
    // A width of 3 leaves one padding byte in each four-byte row, and the memset below fills it
    // with index 9 as well.
    CDibImage img(3, 2, 8, 0);
    img.SetPaletteColor(7, 200, 100, 50, 0);
    img.SetPaletteColor(9, 10, 10, 10, 0);
    std::memset(img.GetBits(), 9, img.header.biSizeImage);
    img.SetPixelIndex(1, 1, 7);
    img.info.transparentIndex = 7;
    img.SetXDpi(300);
    img.AlphaCreate();
    ASSERT_TRUE(img.GrayScale());
    EXPECT_EQ(img.GetBpp(), 8);
    // Index 7 has the colour (200, 100, 50), whose gray is 124, and that gray becomes the new
    // index. The transparent index has to move from 7 to 124 with it, or transparency would point
    // at another shade.
    EXPECT_EQ(img.GetPixelIndex(1, 1), 124);
    EXPECT_EQ(img.GetPixelIndex(0, 0), 10);
    EXPECT_EQ(img.info.transparentIndex, 124);
    EXPECT_TRUE(img.IsGrayScale());
    EXPECT_EQ(img.info.xDpi, 300);         // settings kept
    EXPECT_NE(img.GetAlphaPlane(), nullptr); // alpha kept
    EXPECT_EQ(img.RowAddress(0)[3], 10);   // padding goes through the palette too
}

TEST(PointOps, GrayScaleOfFourBitImageStartsAfresh)
{
    // Unlike the 8-bit case, which is converted in place with its settings, a 4-bit source ends up
    // with default resolution, no alpha plane and no transparent index. Only the format code
    // carries over.
    CDibImage img(3, 1, 4, IMAGE_FORMAT_GIF);
    img.SetPaletteColor(2, 255, 0, 0, 0);
    img.SetPixelIndex(0, 0, 2);
    img.SetPixelIndex(1, 0, 0);
    img.SetPixelIndex(2, 0, 2);
    img.info.transparentIndex = 2;
    img.SetXDpi(300);
    img.AlphaCreate();
    ASSERT_TRUE(img.GrayScale());
    EXPECT_EQ(img.GetBpp(), 8);
    EXPECT_EQ(img.GetPixelIndex(0, 0), 76);
    EXPECT_EQ(img.GetPixelIndex(1, 0), 0);
    EXPECT_EQ(img.GetAlphaPlane(), nullptr);
    EXPECT_EQ(img.info.transparentIndex, -1);
    EXPECT_EQ(img.info.xDpi, 72);
    EXPECT_EQ(img.info.formatCode, uint32_t(IMAGE_FORMAT_GIF));
}

TEST(PointOps, GrayScaleOfTrueColourKeepsAlpha)
{
    // True colour lies between the two palette cases: alpha plane and alphaMax survive, but the
    // resolution falls back to 72.
    std::unique_ptr<CDibImage> img(Row24({Rgb(255, 0, 0), Rgb(1, 2, 3)}));
    img->AlphaCreate();
    img->AlphaSetPixel(1, 0, 77);
    img->info.alphaMax = 160;
    img->SetXDpi(300);
    ASSERT_TRUE(img->GrayScale());
    EXPECT_EQ(img->GetBpp(), 8);
    ASSERT_NE(img->GetAlphaPlane(), nullptr);
    EXPECT_EQ(img->AlphaGetPixel(1, 0), 77);
    EXPECT_EQ(img->info.alphaMax, 160);
    EXPECT_EQ(img->info.xDpi, 72);
}

TEST(PointOps, NegativeTwiceRestoresTrueColour)
{
    CDibImage img(3, 2, 24, 0); // 9 pixel bytes and 3 padding bytes per row
    // Multiplying by 37 gives each of the 24 bytes a different value, so a skipped or misplaced
    // byte shows up in the comparison after the second pass.
    for (uint32_t b = 0; b < img.header.biSizeImage; b++)
        img.GetBits()[b] = uint8_t(b * 37);
    img.info.transparentColor = RGBQUAD{10, 20, 30, 40};
    std::vector<uint8_t> before(img.GetBits(), img.GetBits() + img.header.biSizeImage);

    ASSERT_TRUE(img.Negative());
    EXPECT_EQ(img.GetBits()[0], 255);
    EXPECT_EQ(img.RowAddress(0)[10], uint8_t(255 - 10 * 37)); // padding inverted too
    // The three colour channels are inverted, 10 to 245 for example, while the reserved byte stays
    // 40.
    EXPECT_TRUE(img.info.transparentColor == (RGBQUAD{245, 235, 225, 40}));
    ASSERT_TRUE(img.Negative());
    EXPECT_EQ(before, std::vector<uint8_t>(img.GetBits(), img.GetBits() + img.header.biSizeImage));
    EXPECT_TRUE(img.info.transparentColor == (RGBQUAD{10, 20, 30, 40}));
}

// With a gray ramp the pixels are inverted, not the palette. The result is the highest index minus
// the old one: 255 - 3 = 252 at 8 bits, 15 - 3 = 12 at 4 bits.
TEST(PointOps, NegativeOfGrayRampFlipsIndices)
{
    struct Case {
        uint32_t bpp;
        uint8_t index, want;
    } cases[] = {{8, 3, 252}, {4, 3, 12}, {1, 1, 0}, {1, 0, 1}};
    for (const Case& c : cases) {
        CDibImage img(2, 1, c.bpp, 0);
        SetIdentityRamp(img);
        img.SetPixelIndex(0, 0, c.index);
        img.SetPixelIndex(1, 0, c.index);
        img.info.transparentIndex = 1;
        ASSERT_TRUE(img.Negative());
        EXPECT_EQ(img.GetPixelIndex(1, 0), c.want) << "bpp " << c.bpp;
        EXPECT_TRUE(img.IsGrayScale());
        // The transparent index is not flipped along with the pixels.
        EXPECT_EQ(img.info.transparentIndex, 1);
    }
}

TEST(PointOps, NegativeOfColourPaletteChangesOnlyThePalette)
{
    CDibImage img(2, 1, 8, 0);
    SetIdentityRamp(img);
    // One coloured entry is enough to stop the image counting as a gray ramp, which moves the
    // inversion from the pixels to the palette.
    img.SetPaletteColor(5, 10, 20, 30, 44);
    img.SetPixelIndex(0, 0, 5);
    ASSERT_TRUE(img.Negative());
    EXPECT_EQ(img.GetPixelIndex(0, 0), 5);
    // Red 10, green 20 and blue 30 become 245, 235 and 225, shown here in blue-first order; the
    // reserved 44 is untouched.
    EXPECT_TRUE(img.GetPaletteColor(5) == (RGBQUAD{225, 235, 245, 44}));
    EXPECT_TRUE(img.GetPaletteColor(0) == (RGBQUAD{255, 255, 255, 0}));
}

TEST(PointOps, ThresholdMakesBlackAndWhite)
{
    std::unique_ptr<CDibImage> img(Row24({Rgb(128, 128, 128), Rgb(129, 129, 129), Rgb(0, 0, 0), Rgb(255, 255, 255)}));
    img->SetXDpi(300);
    ASSERT_TRUE(img->Threshold(128));
    ASSERT_EQ(img->GetBpp(), 1);
    EXPECT_EQ(img->info.formatCode, uint32_t(IMAGE_FORMAT_BMP));
    EXPECT_EQ(img->info.xDpi, 72);
    // The comparison is strict: gray 128 equals the level and goes black, 129 goes white.
    const int want[] = {0, 1, 0, 1};
    for (int x = 0; x < 4; x++)
        EXPECT_EQ(img->GetPixelIndex(x, 0), want[x]) << x;
    EXPECT_TRUE(img->GetPaletteColor(0) == (RGBQUAD{0, 0, 0, 0}));
    EXPECT_TRUE(img->GetPaletteColor(1) == (RGBQUAD{255, 255, 255, 0}));
}

TEST(PointOps, ThresholdOfOneBitImageChangesNothing)
{
    CDibImage img(9, 2, 1, IMAGE_FORMAT_GIF);
    img.SetPaletteColor(0, 200, 0, 0, 0);
    img.SetPixelIndex(3, 1, 1);
    // The snapshot spans the whole DIB, so it also proves that the reddish palette entry 0 is not
    // replaced by black.
    std::vector<uint8_t> before(img.GetDib(), img.GetDib() + img.GetSize());
    ASSERT_TRUE(img.Threshold(0));
    EXPECT_EQ(before, std::vector<uint8_t>(img.GetDib(), img.GetDib() + img.GetSize()));
    EXPECT_EQ(img.info.formatCode, uint32_t(IMAGE_FORMAT_GIF));
}

TEST(PointOps, ThresholdStopsOnEscapeAfterTheGrayConversion)
{
    CDibImage img(4, 3, 24, 0);
    // White pixels would all pass a level of 10, so zeros in the result can only come from rows
    // that were not processed. An escape still counts as success, and the flag stays set for the
    // caller.
    std::memset(img.GetBits(), 255, img.header.biSizeImage);
    img.info.escape = 1;
    ASSERT_TRUE(img.Threshold(10));
    ASSERT_EQ(img.GetBpp(), 1);
    EXPECT_EQ(img.info.escape, 1);
    // No row was reached: the rows stay black.
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 4; x++)
            EXPECT_EQ(img.GetPixelIndex(x, y), 0);
}

TEST(PointOps, LightMapsChannels)
{
    struct Case {
        int32_t brightness, contrast;
        // Contrast scales the distance from 128 in percent, then brightness is added: 201 at (-18,
        // 120) gives 73 * 1.2 + 128 - 18 = 197.6, cut to 197. Adding brightness first would give
        // 194. For 228 exact arithmetic gives 248 but the table expects 247, so a change in
        // rounding shows here. The last two rows need clamping to 0..255 without integer overflow.
        uint8_t in, out;
    } cases[] = {
        {20, 100, 0, 20},   {20, 100, 240, 255}, {-20, 100, 10, 0},  {0, 120, 228, 247},
        {0, 120, 28, 8},    {0, 120, 128, 128},  {0, 120, 0, 0},     {0, 120, 255, 255},
        {-18, 120, 201, 197}, {0, -100, 0, 255}, {1000000, 100, 0, 255}, {INT32_MIN, INT32_MAX, 200, 0},
    };
    for (const Case& c : cases) {
        std::unique_ptr<CDibImage> img(Row24({Rgb(c.in, c.in, c.in)}));
        ASSERT_TRUE(img->Light(c.brightness, c.contrast));
        EXPECT_TRUE(img->GetPixelColor(0, 0) == Rgb(c.out, c.out, c.out))
            << c.brightness << "," << c.contrast << " of " << int(c.in) << " gave " << int(img->GetPixelColor(0, 0).rgbRed);
    }
}

TEST(PointOps, LightOfPaletteImageChangesOnlyThePalette)
{
    CDibImage img(2, 1, 8, 0);
    img.SetPaletteColor(3, 0, 240, 100, 99);
    img.SetPixelIndex(0, 0, 3);
    img.SetPixelIndex(1, 0, 3);
    ASSERT_TRUE(img.Light(20, 100));
    EXPECT_EQ(img.GetPixelIndex(0, 0), 3);
    EXPECT_EQ(img.GetPixelIndex(1, 0), 3);
    // Red 0 gains 20, green 240 is clamped from 260 to 255, and blue 100 becomes 120. The reserved
    // 99 is not treated as a channel.
    EXPECT_TRUE(img.GetPaletteColor(3) == (RGBQUAD{120, 255, 20, 99}));
}

TEST(PointOps, MeanOfWhiteAndBlackIsHalfway)
{
    std::unique_ptr<CDibImage> img(Row24({Rgb(255, 255, 255), Rgb(0, 0, 0)}));
    EXPECT_EQ(img->Mean(), 127.5f);
    EXPECT_EQ(img->GetBpp(), 24); // unchanged

    CDibImage palette(3, 1, 4, 0);
    palette.SetPaletteColor(1, 255, 0, 0, 0);
    palette.SetPixelIndex(0, 0, 1);
    palette.SetPixelIndex(1, 0, 0);
    palette.SetPixelIndex(2, 0, 1);
    // Pixels are averaged by the gray of their palette colour, not by index, and the divisor is
    // the width of 3 without row padding.
    EXPECT_EQ(palette.Mean(), float((76.0 + 0 + 76) / 3));

    // A zero width leaves nothing to divide by, so the mean must come out as 0 instead of NaN.
    CDibImage noPixels(0, 5, 24, 0);
    EXPECT_EQ(noPixels.Mean(), 0.0f);
}

} // namespace
