/*
 * Exercises CDibImage from creation through pixel, palette, alpha and selection access to copying
 * and ownership. A DIB is one memory block of a 40-byte header, palette and pixel rows, and many
 * expectations follow from that layout: sizes, offsets, bottom-up rows and blue-first colours.
 * Tests set state through the setters or directly in `info` and read it back through the getters.
 * Each test builds its own images, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include "TestUtil.h"
#include "core/DibImage.h"

namespace {

// One row of the creation table: the depth and width passed in, then the depth, padded row length
// and palette size the image must report.
struct CreateCase {
    uint32_t askedBpp;
    int32_t width;
    uint32_t bpp;
    uint32_t rowBytes;
    uint32_t colors;
};

class DibImageCreate : public ::testing::TestWithParam<CreateCase> {};

// The height is fixed at 3, so the pixel area is three padded rows. For 5 pixels at 24 bits a row
// is 15 bytes, padded to 16, which gives 48 pixel bytes and a total of 40 + 0 + 48 = 88.
TEST_P(DibImageCreate, NormalisesDepthAndRowLength)
{
    const CreateCase c = GetParam();
    CDibImage img(c.width, 3, c.askedBpp, IMAGE_FORMAT_BMP);
    ASSERT_TRUE(img.IsValid());
    EXPECT_EQ(img.GetBpp(), c.bpp);
    EXPECT_EQ(img.info.rowBytes, c.rowBytes);
    EXPECT_EQ(img.header.biClrUsed, c.colors);
    EXPECT_EQ(img.header.biSizeImage, c.rowBytes * 3);
    EXPECT_EQ(img.GetSize(), 40 + 4 * c.colors + c.rowBytes * 3);
    // A palette pointer exists exactly when the depth has a colour table; 24-bit images must
    // report null rather than a pointer to their pixels.
    EXPECT_EQ(img.GetPalette() == nullptr, c.colors == 0);
    EXPECT_EQ(img.info.colorType, c.colors ? 1 : 2);
    // The pixels start right behind the palette, whose entries take 4 bytes each: at 4 bits that
    // is 40 + 4 * 16 = 104 bytes into the block.
    EXPECT_EQ(img.GetBits(), img.GetDib() + 40 + 4 * c.colors);
}

// Depths other than 1, 4, 8 and 24 are rounded to one of these: 0 becomes 1, 2 becomes 4, 16 and
// 32 become 24. The widths 33 and 9 cross a 4-byte boundary: 33 one-bit pixels need 5 bytes and 9
// four-bit pixels also need 5, so both rows grow to 8.
INSTANTIATE_TEST_SUITE_P(Depths, DibImageCreate,
                         ::testing::Values(CreateCase{1, 5, 1, 4, 2}, CreateCase{24, 5, 24, 16, 0},
                                           CreateCase{16, 5, 24, 16, 0}, CreateCase{32, 5, 24, 16, 0},
                                           CreateCase{2, 5, 4, 4, 16}, CreateCase{8, 5, 8, 8, 256},
                                           CreateCase{0, 33, 1, 8, 2}, CreateCase{4, 9, 4, 8, 16}));

TEST(DibImage, CreateRefusesImpossibleSizes)
{
    CDibImage img;
    EXPECT_EQ(img.Create(-1, 5, 8, 0), nullptr);
    EXPECT_FALSE(img.IsValid());
    // The byte count of such an image overflows 32-bit and even 64-bit arithmetic once multiplied
    // by 3 bytes per pixel, so the sizes have to be checked before they are multiplied out.
    EXPECT_EQ(img.Create(INT32_MAX, INT32_MAX, 24, 0), nullptr);
    EXPECT_FALSE(img.IsValid());
    EXPECT_EQ(img.Create(70000, 70000, 24, 0), nullptr); // past the pixel cap
    EXPECT_NE(img.Create(0, 0, 8, 0), nullptr);          // empty but valid
    // An empty side counts as one pixel for the cap: no reader walks 2^30 empty rows.
    EXPECT_EQ(img.Create(0, 1 << 30, 8, 0), nullptr);
    EXPECT_EQ(img.Create(1 << 30, 0, 8, 0), nullptr);
    EXPECT_NE(img.Create(0, 1000, 8, 0), nullptr);
}

TEST(DibImage, DefaultsOfANewImage)
{
    // An image built from a format code alone has no pixels, yet its settings are already filled
    // in. Reading a pixel or asking for the palette must still work at this stage and give 0 and
    // null.
    CDibImage img(IMAGE_FORMAT_PNG);
    EXPECT_FALSE(img.IsValid());
    EXPECT_EQ(img.info.formatCode, IMAGE_FORMAT_PNG);
    EXPECT_EQ(img.info.jpegQuality, 75);
    EXPECT_EQ(img.info.alphaMax, 255);
    EXPECT_EQ(img.info.transparentIndex, -1);
    EXPECT_TRUE(img.info.drawEnabled);
    EXPECT_EQ(img.header.biXPelsPerMeter, 2835);
    EXPECT_EQ(img.GetPixelIndex(0, 0), 0);
    EXPECT_EQ(img.GetPalette(), nullptr);
}

TEST(DibImage, DpiToPelsPerMeter)
{
    CDibImage img;
    // Resolutions a damaged file may carry saturate at the field's range.
    const std::pair<int, int> cases[] = {{300, 11811}, {96, 3780}, {72, 2835}, {0, 0},
                                         {INT32_MAX, INT32_MAX}, {-100000000, INT32_MIN}};
    for (auto [dpi, pels] : cases) {
        img.SetXDpi(dpi);
        img.SetYDpi(dpi);
        EXPECT_EQ(img.header.biXPelsPerMeter, pels) << dpi;
        EXPECT_EQ(img.header.biYPelsPerMeter, pels) << dpi;
        EXPECT_EQ(img.info.xDpi, dpi);
    }
}

TEST(DibImagePixels, CoordinatesCountFromTheBottomAndMsbFirst)
{
    CDibImage img(9, 2, 1, 0);
    // Whole bytes are compared below, so the pixels are cleared first; the result then depends on
    // nothing but the bits set here.
    std::memset(img.GetBits(), 0, img.header.biSizeImage);
    img.RowAddress(0)[0] = 0x80; // bottom row, leftmost pixel
    img.RowAddress(1)[1] = 0x80; // top row, pixel 8
    EXPECT_EQ(img.GetPixelIndex(0, 0), 1);
    EXPECT_EQ(img.GetPixelIndex(1, 0), 0);
    EXPECT_EQ(img.GetPixelIndex(8, 1), 1);
    // Pixel 7 is the lowest bit of the first byte. The index 3 is masked to 1, so 0x80 becomes
    // 0x81 and the neighbouring pixels stay as they were.
    img.SetPixelIndex(7, 0, 3); // only the low bit is stored
    EXPECT_EQ(img.RowAddress(0)[0], 0x81);

    CDibImage nib(3, 1, 4, 0);
    std::memset(nib.GetBits(), 0, nib.header.biSizeImage);
    // The left pixel of a pair sits in the high nibble. 0x1A is cut to 0xA before it is stored,
    // which together with 0xB gives the byte 0xAB.
    nib.SetPixelIndex(0, 0, 0x1A);
    nib.SetPixelIndex(1, 0, 0x0B);
    EXPECT_EQ(nib.RowAddress(0)[0], 0xAB);
    EXPECT_EQ(nib.GetPixelIndex(0, 0), 0x0A);
    EXPECT_EQ(nib.GetPixelIndex(1, 0), 0x0B);
}

// Reads outside the image return a border colour. With no transparent index set, that is
// `transparentColor`; once an index is set on a palette image, its palette entry wins, and
// GetPixelIndex returns the index itself.
TEST(DibImagePixels, OutsideReadsGiveTheBorderColour)
{
    CDibImage rgb(4, 4, 24, 0);
    rgb.info.transparentColor = RGBQUAD{1, 2, 3, 4};
    EXPECT_EQ(rgb.GetPixelColor(-1, 0), (RGBQUAD{1, 2, 3, 4}));
    EXPECT_EQ(rgb.GetPixelColor(0, 4), (RGBQUAD{1, 2, 3, 4}));

    CDibImage pal(4, 4, 8, 0);
    pal.SetPaletteColor(5, RGBQUAD{10, 20, 30, 40});
    pal.info.transparentColor = RGBQUAD{9, 9, 9, 9};
    EXPECT_EQ(pal.GetPixelColor(-1, 0), (RGBQUAD{9, 9, 9, 9}));
    pal.info.transparentIndex = 5;
    EXPECT_EQ(pal.GetPixelColor(-1, 0), (RGBQUAD{10, 20, 30, 40}));
    EXPECT_EQ(pal.GetPixelIndex(4, 0), 5);
}

TEST(DibImagePixels, TwentyFourBitColourKeepsTransparentReservedByte)
{
    CDibImage img(2, 1, 24, 0);
    // A 24-bit pixel has no room for a fourth byte, so the 200 written below is lost and reads
    // fill the reserved byte from `transparentColor`.
    img.info.transparentColor.rgbReserved = 77;
    img.SetPixelColor(1, 0, RGBQUAD{1, 2, 3, 200});
    EXPECT_EQ(img.GetPixelColor(1, 0), (RGBQUAD{1, 2, 3, 77}));
    // RGB() takes red first while RGBQUAD stores blue first, hence 10, 20, 30 comes back as 30,
    // 20, 10.
    img.SetPixelColor(0, 0, RGB(10, 20, 30));
    EXPECT_EQ(img.GetPixelColor(0, 0), (RGBQUAD{30, 20, 10, 77}));
    img.SetPixelColor(5, 5, RGB(1, 1, 1)); // ignored
}

TEST(DibImagePalette, NearestIndexPrefersExactThenLowerIndex)
{
    CDibImage img(1, 1, 8, 0);
    // White everywhere else keeps the other 254 entries far from the colours searched for, so the
    // choice is between entries 3 and 9.
    for (int i = 0; i < 256; i++)
        img.SetPaletteColor(uint8_t(i), 255, 255, 255);
    img.SetPaletteColor(3, 10, 20, 30);
    img.SetPaletteColor(9, 10, 20, 30);
    img.SetPixelColor(0, 0, RGBQUAD{30, 20, 10, 0});
    EXPECT_EQ(img.GetPixelIndex(0, 0), 3);

    img.SetPaletteColor(3, 100, 0, 0);
    img.SetPaletteColor(9, 0, 100, 0);
    // The wanted colour has red 50 and green 50. Entry 3 (red 100) and entry 9 (green 100) each
    // differ by 50 in both channels, so only the tie rule decides.
    EXPECT_EQ(img.GetNearestIndex(RGBQUAD{0, 50, 50, 0}), 3); // equally near: the lower index
}

// Gray palettes spread 0 to 255 evenly over the entries: the step is 255 at 1 bit, 255 / 15 = 17
// at 4 bits and 1 at 8 bits. IsGrayScale is stricter than "has gray colours": the 1-bit and 4-bit
// images fail it, and so does an 8-bit one after a single channel of entry 200 is off by one.
TEST(DibImagePalette, GrayScaleAndGrayPalettes)
{
    CDibImage bw(1, 1, 1, 0);
    bw.SetGrayPalette();
    EXPECT_EQ(bw.GetPaletteColor(1).rgbRed, 255);
    EXPECT_FALSE(bw.IsGrayScale());
    CDibImage g16(1, 1, 4, 0);
    g16.SetGrayPalette();
    EXPECT_EQ(g16.GetPaletteColor(1).rgbGreen, 17);
    EXPECT_FALSE(g16.IsGrayScale());
    CDibImage g(1, 1, 8, 0);
    g.SetGrayPalette();
    EXPECT_TRUE(g.IsGrayScale());
    g.SetPaletteColor(200, 200, 200, 201);
    EXPECT_FALSE(g.IsGrayScale());
    CDibImage rgb(1, 1, 24, 0);
    EXPECT_FALSE(rgb.IsGrayScale());
}

TEST(DibImagePalette, SetPaletteVariantsClipToTheTable)
{
    CDibImage img(1, 1, 1, 0);
    const uint8_t triples[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Triples come in red, green, blue order, so the second one (4, 5, 6) is stored as 6, 5, 4.
    // The third has no place in a two-entry table and is dropped.
    img.SetPalette(triples, 3);
    EXPECT_EQ(img.GetPaletteColor(1), (RGBQUAD{6, 5, 4, 0}));
    const uint8_t reds[] = {50, 60};
    // With the green and blue arrays null, the red value serves for all three channels, giving
    // gray 60.
    img.SetPalette(2, reds, nullptr, nullptr);
    EXPECT_EQ(img.GetPaletteColor(1), (RGBQUAD{60, 60, 60, 0}));
    RGBQUAD big[256] = {};
    big[1] = RGBQUAD{1, 1, 1, 1};
    img.SetPalette(big, 256); // only two entries fit
    EXPECT_EQ(img.GetPaletteColor(1), (RGBQUAD{1, 1, 1, 1}));
    EXPECT_TRUE(img.HasPaletteAlpha());
    EXPECT_EQ(img.GetPaletteColor(2), (RGBQUAD{0, 0, 0, 0})); // past biClrUsed
}

// Swapping must exchange the two palette entries and also renumber the pixels that use them. Doing
// just one of these would change the picture, which the comparison with the earlier copy would
// show.
TEST(DibImagePalette, SwapIndexKeepsTheLook)
{
    std::unique_ptr<CDibImage> img(testutil::MakeRandom(7, 5, 4, 11));
    CDibImage before(*img, true, false, false);
    img->SwapIndex(2, 9);
    EXPECT_EQ(img->GetPaletteColor(2), before.GetPaletteColor(9));
    for (int32_t y = 0; y < 5; y++)
        for (int32_t x = 0; x < 7; x++)
            EXPECT_EQ(img->GetPixelColor(x, y), before.GetPixelColor(x, y));
}

// The copy flags choose what is duplicated: the first covers the pixels, the third the alpha
// plane. Size, palette and settings come along even without pixels. Ghost shares the source's
// memory and Transfer moves it, so each block must be freed by a single owner.
TEST(DibImage, CopyTransferGhostOwnership)
{
    std::unique_ptr<CDibImage> src(testutil::MakeRandom(6, 4, 8, 3));
    src->AlphaCreate();
    src->AlphaSetPixel(2, 1, 99);
    src->info.transparentIndex = 7;
    src->SetXDpi(300);

    CDibImage noPixels(*src, false, false, true);
    EXPECT_EQ(noPixels.GetWidth(), 6);
    EXPECT_EQ(noPixels.GetPaletteColor(4), src->GetPaletteColor(4));
    EXPECT_EQ(noPixels.AlphaGetPixel(2, 1), 99);
    EXPECT_EQ(noPixels.info.xDpi, 300);

    CDibImage full(*src, true, false, false);
    EXPECT_TRUE(testutil::SamePixels(full, *src));
    EXPECT_EQ(full.GetAlphaPlane(), nullptr);

    {
        // The ghost records its owner in `ghostOf` and has to go before it, hence the inner scope.
        // The alpha read after the scope would touch freed memory if the ghost released the shared
        // planes.
        CDibImage ghost;
        ghost.Ghost(*src);
        EXPECT_EQ(ghost.GetBits(), src->GetBits());
        EXPECT_EQ(ghost.info.ghostOf, src.get());
    } // destroying the ghost frees nothing
    EXPECT_EQ(src->AlphaGetPixel(2, 1), 99);

    // The target starts with pixels of its own, so Transfer has to replace existing contents, and
    // the source must end up without pixels and alpha.
    CDibImage target(2, 2, 24, 0);
    target.Transfer(*src);
    EXPECT_FALSE(src->IsValid());
    EXPECT_EQ(src->GetAlphaPlane(), nullptr);
    EXPECT_EQ(target.GetWidth(), 6);
    EXPECT_EQ(target.AlphaGetPixel(2, 1), 99);
    EXPECT_EQ(target.info.transparentIndex, 7);
    src.reset(); // frees nothing of target's
    EXPECT_EQ(target.AlphaGetPixel(2, 1), 99);
}

// CopyInfo takes effect on an image without pixels. One that already has them keeps its settings,
// here the default quality 75 instead of 12.
TEST(DibImage, CopyInfoOnlyIntoAnEmptyImage)
{
    CDibImage src(1, 1, 24, 0);
    src.info.jpegQuality = 12;
    CDibImage empty;
    empty.CopyInfo(src);
    EXPECT_EQ(empty.info.jpegQuality, 12);
    CDibImage full(1, 1, 24, 0);
    full.CopyInfo(src);
    EXPECT_EQ(full.info.jpegQuality, 75);
}

// The alpha plane shows in the colour type: 2 becomes 4 while it exists and returns to 2 on
// deletion. A new plane starts at 0, and reads outside it or without a plane also give 0.
TEST(DibImageAlpha, PlaneAndColorType)
{
    CDibImage img(3, 2, 24, 0);
    EXPECT_EQ(img.info.colorType, 2);
    ASSERT_TRUE(img.AlphaCreate());
    EXPECT_EQ(img.info.colorType, 4);
    EXPECT_EQ(img.AlphaGetPixel(1, 1), 0);
    img.AlphaSet(200);
    EXPECT_EQ(img.AlphaGetPixel(2, 1), 200);
    img.AlphaSetPixel(3, 0, 5); // outside: ignored
    EXPECT_EQ(img.AlphaGetPixel(3, 0), 0);
    img.AlphaDelete();
    EXPECT_EQ(img.info.colorType, 2);
    EXPECT_EQ(img.AlphaGetPixel(1, 1), 0);
}

TEST(DibImage, RgbToBgrSwapsWholeTriplesOnly)
{
    CDibImage img(2, 1, 24, 0);
    uint8_t buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Eight bytes hold two whole triples; the trailing 7 and 8 are too few for a third and must
    // stay in place.
    img.RgbToBgr(buf, 8);
    const uint8_t want[8] = {3, 2, 1, 6, 5, 4, 7, 8};
    EXPECT_EQ(0, std::memcmp(buf, want, 8));
    CDibImage pal(2, 1, 8, 0);
    // Palette images have no triples to swap, so the buffer stays as the first call left it; a
    // second swap would bring back the 1.
    pal.RgbToBgr(buf, 8);
    EXPECT_EQ(buf[0], 3);
}

TEST(DibImage, SelectionDeleteEmptiesTheBox)
{
    CDibImage img(5, 4, 8, 0);
    // With no selection, the box starts at the width and height rather than at 0, and pixels
    // within the image count as inside. Copying from an image without a selection reports failure.
    img.SelectionDelete();
    EXPECT_EQ(img.info.selectionBox.left, 5);
    EXPECT_EQ(img.info.selectionBox.bottom, 4);
    EXPECT_TRUE(img.SelectionIsInside(1, 1));
    EXPECT_FALSE(img.SelectionIsInside(5, 1));
    CDibImage other(5, 4, 8, 0);
    EXPECT_FALSE(img.SelectionCopy(other));
}

// Each field is moved so that its top bit lands on bit 7, with no filling of the low bits: five
// set bits give 248, six 252, four 240 and one 128. A field wider than 8 bits keeps its top 8, so
// ten set bits give 255. A zero mask yields 0.
TEST(DibImage, BitfieldsToRgbUsesTheMasks)
{
    struct Case {
        uint16_t word;
        uint32_t r, g, b;
        RGBQUAD want;
    };
    const Case cases[] = {
        {0x7C00, 0x7C00, 0x03E0, 0x001F, {0, 0, 248, 0}},
        {0x03E0, 0x7C00, 0x03E0, 0x001F, {0, 248, 0, 0}},
        {0x001F, 0x7C00, 0x03E0, 0x001F, {248, 0, 0, 0}},
        {0x07E0, 0xF800, 0x07E0, 0x001F, {0, 252, 0, 0}},
        {0xF800, 0xF800, 0x07E0, 0x001F, {0, 0, 248, 0}},
        {0x0F00, 0x0F00, 0x00F0, 0x000F, {0, 0, 240, 0}},
        {0xFFFF, 0, 0, 0, {0, 0, 0, 0}},
        {0xFFC1, 0xFFC0, 0x0001, 0x0020, {0, 128, 255, 0}}, // 10, 1 and 1-bit fields
        {0x8000, 0x8000, 0x4000, 0x0001, {0, 0, 128, 0}},
    };
    for (const auto& c : cases) {
        CDibImage img(1, 1, 24, 0);
        // The word is stored low byte first, and two zero bytes pad the one-pixel row to 4 bytes.
        uint8_t src[4] = {uint8_t(c.word), uint8_t(c.word >> 8), 0, 0};
        img.BitfieldsToRgb(src, c.r, c.g, c.b, 16);
        RGBQUAD got = img.GetPixelColor(0, 0);
        EXPECT_EQ(got, c.want) << std::hex << c.word;
    }
}

} // namespace
