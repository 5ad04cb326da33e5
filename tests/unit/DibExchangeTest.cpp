/*
 * Exercises the ways an image enters and leaves the program as raw memory: packed DIB blocks,
 * grabbed screen bitmaps and BMP file bytes. Hand-made blocks start with InfoHeader, get masks,
 * palette and rows appended in that order, and go through Paste into CreateFromHANDLE; ColorAt
 * then reads the result. Rows count from the bottom, so y = 0 is the first row of an ordinary
 * block and the last row of a top-down one. Refused input must also leave the image empty, not
 * holding its former picture.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "TestUtil.h"
#include "core/DibExchange.h"
#include "core/DibImage.h"

namespace {

using testutil::Bytes;

// Holds only the three colour channels, so comparisons ignore whatever the reserved byte contains.
struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

// gtest picks this operator up to print mismatches; the casts to int keep the bytes from being
// printed as characters.
std::ostream& operator<<(std::ostream& os, const Rgb& c)
{
    return os << "(r " << int(c.r) << ", g " << int(c.g) << ", b " << int(c.b) << ")";
}

// Palette images give the colour behind the index, so the same check serves each depth.
Rgb ColorAt(const CDibImage& img, int32_t x, int32_t y)
{
    const RGBQUAD c = img.GetPixelColor(x, y);
    return Rgb{c.rgbRed, c.rgbGreen, c.rgbBlue};
}

// The 40-byte info header of a hand-made packed DIB.
Bytes InfoHeader(int32_t width, int32_t height, uint16_t bpp, uint32_t compression, uint32_t clrUsed = 0,
                 uint32_t headerSize = 40, int32_t pelsX = 2835, int32_t pelsY = 2835, uint32_t sizeImage = 0)
{
    // Only the 40 standard bytes are written, whatever headerSize claims; callers that declare a
    // longer header must append the rest themselves. Negative sizes keep their bit pattern through
    // the cast to unsigned. The default of 2835 pixels per metre is 72 dpi, as 2835 * 0.0254 =
    // 72.009.
    Bytes b;
    b.u32(headerSize).u32(uint32_t(width)).u32(uint32_t(height)).u16(1).u16(bpp).u32(compression).u32(sizeImage);
    b.u32(uint32_t(pelsX)).u32(uint32_t(pelsY)).u32(clrUsed).u32(0);
    return b;
}

// Reads a block through an allocation of exactly its size, so any read past it is caught.
bool Paste(CDibImage& img, const std::vector<uint8_t>& block, size_t length)
{
    // A length of 0 passes a null pointer. The length must not exceed the block's size, since that
    // many bytes are copied from it.
    std::unique_ptr<uint8_t[]> exact(length ? new uint8_t[length] : nullptr);
    if (length)
        std::memcpy(exact.get(), block.data(), length);
    // The buffer is freed on return, so the image has to own a copy of everything it needs.
    return img.CreateFromHANDLE(exact.get(), length);
}

bool Paste(CDibImage& img, const std::vector<uint8_t>& block) { return Paste(img, block, block.size()); }

// ---- our own packed DIBs ----

TEST(DibExchangeTest, RoundTripEveryDepthKeepsPixelsPaletteAndResolution)
{
    // A width of 13 fills no row exactly: 13 one-bit pixels take 2 bytes of a 4-byte row, and 39
    // bytes of 24-bit pixels are padded to 40. Padding mistakes therefore show at each depth.
    for (uint32_t bpp : {1u, 4u, 8u, 24u}) {
        SCOPED_TRACE(bpp);
        std::unique_ptr<CDibImage> img(testutil::MakeRandom(13, 7, bpp, 40 + bpp));
        if (RGBQUAD* pal = img->GetPalette())
            pal[1].rgbReserved = 77; // palette alpha travels with the palette
        img->SetXDpi(300);
        img->SetYDpi(150);
        const std::vector<uint8_t> block = img->CopyToHandle();
        // The block is the whole image and nothing more: header, palette and padded rows.
        ASSERT_EQ(block.size(), img->GetSize());

        CDibImage pasted;
        ASSERT_TRUE(Paste(pasted, block));
        EXPECT_TRUE(testutil::SamePixels(*img, pasted));
        EXPECT_EQ(pasted.GetBpp(), bpp);
        // Resolution travels in pixels per metre: 300 / 0.0254 is stored as 11811, and 11811 *
        // 0.0254 = 299.9994, so reading it back must round to get 300 again.
        EXPECT_EQ(pasted.info.xDpi, 300);
        EXPECT_EQ(pasted.info.yDpi, 150);
        EXPECT_EQ(int32_t(pasted.header.biXPelsPerMeter), 11811);
        if (img->GetPalette() != nullptr) {
            EXPECT_EQ(0, std::memcmp(img->GetPalette(), pasted.GetPalette(), img->GetPaletteSize()));
        }
        // The pasted image's own block is a normal one: copying it again gives the same bytes.
        EXPECT_EQ(pasted.CopyToHandle(), block);
    }
}

TEST(DibExchangeTest, CopyOfAnEmptyImageIsEmpty)
{
    CDibImage empty;
    EXPECT_TRUE(empty.CopyToHandle().empty());
}

TEST(DibExchangeTest, CopyCarriesTheCurrentHeader)
{
    CDibImage img(3, 2, 24, 0);
    img.SetXDpi(96);
    const std::vector<uint8_t> block = img.CopyToHandle();
    // Copied out with memcpy because a byte vector gives no guarantee that a header struct may be
    // read from it in place.
    BITMAPINFOHEADER h;
    std::memcpy(&h, block.data(), sizeof(h));
    EXPECT_EQ(uint32_t(h.biSize), 40u);
    EXPECT_EQ(int32_t(h.biWidth), 3);
    EXPECT_EQ(int32_t(h.biHeight), 2);
    EXPECT_EQ(int(h.biBitCount), 24);
    EXPECT_EQ(uint32_t(h.biSizeImage), 24u); // rows of 12 bytes
    // 96 / 0.0254 = 3779.5, so this value also shows that the conversion rounds up and does not
    // truncate.
    EXPECT_EQ(int32_t(h.biXPelsPerMeter), 3780);
}

TEST(DibExchangeTest, PasteReplacesTheImageAndItsAlphaPlane)
{
    // The old image is larger, has a palette and carries an alpha plane; keeping any of these
    // would clash with the 2 x 3 24-bit picture pasted over it.
    std::unique_ptr<CDibImage> img(testutil::MakeRandom(30, 20, 8, 1));
    img->AlphaCreate();
    std::unique_ptr<CDibImage> small(testutil::MakeRandom(2, 3, 24, 2));
    ASSERT_TRUE(Paste(*img, small->CopyToHandle()));
    EXPECT_EQ(img->GetWidth(), 2);
    EXPECT_EQ(img->GetHeight(), 3);
    EXPECT_EQ(img->GetAlphaPlane(), nullptr);
    EXPECT_EQ(img->info.formatCode, 0u);
    EXPECT_TRUE(testutil::SamePixels(*img, *small));
}

// ---- blocks from other programs ----

TEST(DibExchangeTest, ThirtyTwoBitBlocksBecomeTwentyFourBit)
{
    // Pixels bottom row first: (10,20,30) (40,50,60) / (70,80,90) (1,2,3), fourth byte noise.
    const std::vector<uint8_t> pixels = {30, 20, 10, 0xAA, 60, 50, 40, 0xBB, 90, 80, 70, 0xCC, 3, 2, 1, 0xDD};
    struct Case {
        const char* name;
        Bytes block;
    };
    // All three describe the same byte order, blue first. BI_RGB has no masks in the block,
    // BI_BITFIELDS puts three of them between header and pixels, and masks that are all zero must
    // fall back to the usual order while still taking up their 12 bytes.
    Case cases[] = {
        {"BI_RGB", InfoHeader(2, 2, 32, BI_RGB).raw(pixels)},
        {"BI_BITFIELDS", InfoHeader(2, 2, 32, BI_BITFIELDS).u32(0xFF0000).u32(0xFF00).u32(0xFF).raw(pixels)},
        {"BI_BITFIELDS zero masks", InfoHeader(2, 2, 32, BI_BITFIELDS).u32(0).u32(0).u32(0).raw(pixels)},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDibImage img;
        ASSERT_TRUE(Paste(img, c.block.data));
        ASSERT_EQ(img.GetBpp(), 24);
        EXPECT_EQ(ColorAt(img, 0, 0), (Rgb{10, 20, 30}));
        EXPECT_EQ(ColorAt(img, 1, 0), (Rgb{40, 50, 60}));
        EXPECT_EQ(ColorAt(img, 0, 1), (Rgb{70, 80, 90}));
        EXPECT_EQ(ColorAt(img, 1, 1), (Rgb{1, 2, 3}));
        // The header's 2835 pixels per metre come back as 72 dpi.
        EXPECT_EQ(img.info.xDpi, 72);
    }
}

TEST(DibExchangeTest, ThirtyTwoBitMasksInAnotherOrderAreHonoured)
{
    // Red in the lowest byte, blue in the third: bytes R, G, B, A.
    Bytes block = InfoHeader(2, 1, 32, BI_BITFIELDS).u32(0x000000FF).u32(0x0000FF00).u32(0x00FF0000);
    // The first pixel reads as the little-endian value 0xFF3264C8: the red mask picks 0xC8 = 200,
    // green 0x64 = 100 and blue 0x32 = 50. The top byte belongs to no mask and is dropped.
    block.u8(200).u8(100).u8(50).u8(255).u8(1).u8(2).u8(3).u8(0);
    CDibImage img;
    ASSERT_TRUE(Paste(img, block.data));
    EXPECT_EQ(ColorAt(img, 0, 0), (Rgb{200, 100, 50}));
    EXPECT_EQ(ColorAt(img, 1, 0), (Rgb{1, 2, 3}));
}

TEST(DibExchangeTest, SixteenBitBlocks)
{
    struct Case {
        const char* name;
        uint32_t compression;
        uint32_t masks[3];
        uint16_t pixel;
        Rgb expected;
    };
    // Channels are shifted up to 8 bits with zeros below, not stretched to 255: a full six-bit
    // green is 63 << 2 = 252 and a full five-bit channel is 31 << 3 = 248. 0x0421 sets the lowest
    // bit of each 555 channel, which gives 1 << 3 = 8.
    const Case cases[] = {
        {"565 green", BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}, 0x07E0, {0, 252, 0}},
        {"565 red", BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}, 0xF800, {248, 0, 0}},
        {"565 blue", BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}, 0x001F, {0, 0, 248}},
        {"555 bitfields", BI_BITFIELDS, {0x7C00, 0x03E0, 0x001F}, 0x03E0, {0, 248, 0}},
        {"BI_RGB is 555", BI_RGB, {0, 0, 0}, 0x7C00, {248, 0, 0}},
        {"BI_RGB mixed", BI_RGB, {0, 0, 0}, 0x0421, {8, 8, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Three pixels a row: rows of 8 bytes (6 of pixels, 2 of padding), two rows.
        Bytes block = InfoHeader(3, 2, 16, c.compression);
        // Masks belong in the block only with BI_BITFIELDS; after a BI_RGB header these 12 bytes
        // would be taken for pixels.
        if (c.compression == BI_BITFIELDS)
            block.u32(c.masks[0]).u32(c.masks[1]).u32(c.masks[2]);
        // The test colour sits at x = 0 in the first row and at x = 1 in the second. A reader that
        // forgot the 0x5555 padding would find the second row shifted by one pixel.
        block.u16(c.pixel).u16(0).u16(0xFFFF).u16(0x5555);
        block.u16(0).u16(c.pixel).u16(0).u16(0x5555);
        CDibImage img;
        ASSERT_TRUE(Paste(img, block.data));
        ASSERT_EQ(img.GetBpp(), 24);
        EXPECT_EQ(ColorAt(img, 0, 0), c.expected);
        EXPECT_EQ(ColorAt(img, 1, 0), (Rgb{0, 0, 0}));
        EXPECT_EQ(ColorAt(img, 1, 1), c.expected);
    }
}

TEST(DibExchangeTest, LongerHeadersShortPalettesAndColourTables)
{
    // V5 header (124 bytes) with the masks inside it: 16-bit 565.
    Bytes v5 = InfoHeader(1, 1, 16, BI_BITFIELDS, 0, 124);
    // The masks occupy offsets 40 to 51 and the alpha mask ends at 56, so 68 bytes of zeros
    // complete the 124. No second set of masks follows a header that already contains them.
    v5.u32(0xF800).u32(0x07E0).u32(0x001F).u32(0).fill(124 - 56, 0);
    v5.u16(0x07E0).u16(0);
    CDibImage img;
    ASSERT_TRUE(Paste(img, v5.data));
    EXPECT_EQ(ColorAt(img, 0, 0), (Rgb{0, 252, 0}));

    // V4 header (108 bytes) of an 8-bit image: the palette follows the whole header.
    Bytes v4 = InfoHeader(2, 1, 8, BI_RGB, 2, 108);
    // The filler would turn up as palette colours if the palette were looked for at offset 40 and
    // not after the declared 108 bytes.
    v4.fill(108 - 40, 0x77);
    v4.u8(1).u8(2).u8(3).u8(0).u8(4).u8(5).u8(6).u8(0);
    v4.u8(1).u8(0).u8(0).u8(0);
    // The same image takes each of the following blocks in turn, so every paste also has to
    // discard the picture before it.
    ASSERT_TRUE(Paste(img, v4.data));
    EXPECT_EQ(img.GetBpp(), 8);
    EXPECT_EQ(ColorAt(img, 0, 0), (Rgb{6, 5, 4}));
    EXPECT_EQ(ColorAt(img, 1, 0), (Rgb{3, 2, 1}));

    // 8-bit with a palette of three entries: rows follow them; entries 3 to 255 are black.
    Bytes shortPalette = InfoHeader(3, 1, 8, BI_RGB, 3);
    // The entries are red, green and blue in blue-first byte order, and the pixels use them
    // backwards as 2, 1, 0. Expecting a full palette of 1024 bytes would run far past this block.
    shortPalette.u8(0).u8(0).u8(255).u8(0).u8(0).u8(255).u8(0).u8(0).u8(255).u8(0).u8(0).u8(0);
    shortPalette.u8(2).u8(1).u8(0).u8(0);
    ASSERT_TRUE(Paste(img, shortPalette.data));
    // The image holds a complete palette however few entries the block supplied, so any index a
    // pixel can hold has an entry.
    EXPECT_EQ(uint32_t(img.header.biClrUsed), 256u);
    EXPECT_EQ(ColorAt(img, 0, 0), (Rgb{0, 0, 255}));
    EXPECT_EQ(ColorAt(img, 1, 0), (Rgb{0, 255, 0}));
    EXPECT_EQ(ColorAt(img, 2, 0), (Rgb{255, 0, 0}));
    EXPECT_EQ(img.GetPaletteColor(3), (RGBQUAD{0, 0, 0, 0}));

    // 24-bit with an optional colour table of two entries before the rows.
    Bytes table = InfoHeader(1, 1, 24, BI_RGB, 2);
    // The table's 8 bytes mean nothing to a 24-bit picture but must be stepped over; otherwise the
    // pixel would come out as 0x11 in each channel.
    table.u32(0x11111111).u32(0x22222222).u8(7).u8(8).u8(9).u8(0);
    ASSERT_TRUE(Paste(img, table.data));
    EXPECT_EQ(img.GetBpp(), 24);
    EXPECT_EQ(ColorAt(img, 0, 0), (Rgb{9, 8, 7}));
}

TEST(DibExchangeTest, TopDownBlocksAreTurnedUpright)
{
    for (uint16_t bpp : {uint16_t(8), uint16_t(24), uint16_t(32), uint16_t(16)}) {
        SCOPED_TRACE(bpp);
        std::unique_ptr<CDibImage> img(testutil::MakeRandom(5, 4, bpp == 8 ? 8 : 24, 9));
        // Build the top-down block from the image: rows top first in the block's own depth.
        Bytes block = InfoHeader(5, -4, bpp, BI_RGB, bpp == 8 ? 256 : 0);
        if (bpp == 8)
            block.data.insert(block.data.end(), reinterpret_cast<uint8_t*>(img->GetPalette()),
                              reinterpret_cast<uint8_t*>(img->GetPalette()) + 1024);
        // y = 3 is the top row of the image, so writing it first gives the order that the negative
        // height promises.
        for (int32_t y = 3; y >= 0; y--) {
            size_t rowStart = block.data.size();
            for (int32_t x = 0; x < 5; x++) {
                const RGBQUAD c = img->GetPixelColor(x, y);
                if (bpp == 8)
                    block.u8(img->GetPixelIndex(x, y));
                else if (bpp == 24)
                    block.u8(c.rgbBlue).u8(c.rgbGreen).u8(c.rgbRed);
                else if (bpp == 32)
                    block.u8(c.rgbBlue).u8(c.rgbGreen).u8(c.rgbRed).u8(0);
                else
                    block.u16(uint32_t(c.rgbRed >> 3) << 10 | uint32_t(c.rgbGreen >> 3) << 5 | (c.rgbBlue >> 3));
            }
            // Five pixels make 5, 15, 20 or 10 bytes for 8, 24, 32 and 16 bits, padded here to 8,
            // 16, 20 and 12.
            while ((block.data.size() - rowStart) % 4)
                block.u8(0);
        }
        CDibImage pasted;
        ASSERT_TRUE(Paste(pasted, block.data));
        ASSERT_EQ(pasted.GetHeight(), 4);
        // The stored height must be positive, since the rows have been turned bottom first.
        EXPECT_EQ(int32_t(pasted.header.biHeight), 4);
        for (int32_t y = 0; y < 4; y++)
            for (int32_t x = 0; x < 5; x++) {
                Rgb want = ColorAt(*img, x, y);
                // Five bits per channel lose the low three: 0xFF goes in as 31 and comes back as
                // 248.
                if (bpp == 16)
                    want = Rgb{uint8_t(want.r & 0xF8), uint8_t(want.g & 0xF8), uint8_t(want.b & 0xF8)};
                ASSERT_EQ(ColorAt(pasted, x, y), want) << x << "," << y;
            }
    }
}

TEST(DibExchangeTest, RunLengthBlocksAreDecoded)
{
    // RLE8 2x3: bottom row a run of two 5s, then end of line, an absolute run of 3 (one dropped
    // past the right edge) with its pad byte, then a delta over the last row and end of bitmap.
    Bytes rle8 = InfoHeader(2, 3, 8, BI_RLE8, 0);
    // A colour count of 0 stands for the full 256 entries at 8 bits.
    for (int i = 0; i < 256; i++)
        rle8.u8(i).u8(i).u8(i).u8(0);
    rle8.u8(2).u8(5).u8(0).u8(0);
    // The bytes 0, 3 announce three literal pixels. Their odd count needs a pad byte to keep the
    // data on 16-bit boundaries; without skipping it, the end of line that follows would be
    // misread.
    rle8.u8(0).u8(3).u8(7).u8(8).u8(9).u8(0).u8(0).u8(0);
    // 0, 2, 1, 0 moves one pixel right and no rows up, and 0, 1 ends the bitmap, so nothing is
    // written to row 2.
    rle8.u8(0).u8(2).u8(1).u8(0).u8(0).u8(1);
    CDibImage img;
    ASSERT_TRUE(Paste(img, rle8.data));
    EXPECT_EQ(img.GetBpp(), 8);
    EXPECT_EQ(img.GetPixelIndex(0, 0), 5);
    EXPECT_EQ(img.GetPixelIndex(1, 0), 5);
    EXPECT_EQ(img.GetPixelIndex(0, 1), 7);
    EXPECT_EQ(img.GetPixelIndex(1, 1), 8);
    EXPECT_EQ(img.GetPixelIndex(0, 2), 0); // skipped pixels stay 0
    EXPECT_EQ(img.GetPixelIndex(1, 2), 0);

    // RLE4: a run of 3 pixels with value 0x12 starting at column 1 gives 1, 2, 1.
    Bytes rle4 = InfoHeader(5, 1, 4, BI_RLE4, 16);
    for (int i = 0; i < 16; i++)
        rle4.u8(i * 16).u8(i * 16).u8(i * 16).u8(0);
    // The delta moves to column 1, then the run takes the high and low halves of 0x12 in turn.
    // Columns 0 and 4 are never written.
    rle4.u8(0).u8(2).u8(1).u8(0).u8(3).u8(0x12).u8(0).u8(1);
    ASSERT_TRUE(Paste(img, rle4.data));
    EXPECT_EQ(img.GetBpp(), 4);
    const uint8_t expected[5] = {0, 1, 2, 1, 0};
    for (int32_t x = 0; x < 5; x++)
        EXPECT_EQ(img.GetPixelIndex(x, 0), expected[x]) << x;
}

TEST(DibExchangeTest, BlocksThisProgramCannotHoldAreRefused)
{
    // 64 bytes are far more than the row of a 1 x 1 picture needs, so a case such as the PNG
    // compression is refused for its header and not for missing pixels.
    const std::vector<uint8_t> enough(64, 0);
    struct Case {
        const char* name;
        Bytes block;
    };
    // Several cases sit at arithmetic limits: INT32_MIN has no positive counterpart in 32 bits,
    // 100000 * 100000 * 3 bytes exceeds 32 bits, and 0xFFFFFFFF entries of 4 bytes would wrap. A
    // header of 44 bytes ends after the first mask, so it neither contains all three nor leaves
    // them to follow a plain 40-byte header.
    Case cases[] = {
        {"core header", Bytes().u32(12).u16(1).u16(1).u16(1).u16(24).raw(enough)},
        {"header size past the block", InfoHeader(1, 1, 24, BI_RGB, 0, 4000).raw(enough)},
        {"header size 39", InfoHeader(1, 1, 24, BI_RGB, 0, 39).raw(enough)},
        {"zero width", InfoHeader(0, 1, 24, BI_RGB).raw(enough)},
        {"negative width", InfoHeader(-2, 1, 24, BI_RGB).raw(enough)},
        {"zero height", InfoHeader(1, 0, 24, BI_RGB).raw(enough)},
        {"most negative height", InfoHeader(1, INT32_MIN, 24, BI_RGB).raw(enough)},
        {"bit count 0 (JPEG inside)", InfoHeader(1, 1, 0, 4).raw(enough)},
        {"bit count 2", InfoHeader(1, 1, 2, BI_RGB).raw(enough)},
        {"PNG compression", InfoHeader(1, 1, 24, 5).raw(enough)},
        {"RLE8 on 24 bits", InfoHeader(1, 1, 24, BI_RLE8).raw(enough)},
        {"RLE4 on 8 bits", InfoHeader(1, 1, 8, BI_RLE4).raw(enough)},
        {"top-down RLE", InfoHeader(1, -1, 8, BI_RLE8).fill(1024, 0).raw(enough)},
        {"bitfields on 8 bits", InfoHeader(1, 1, 8, BI_BITFIELDS).fill(1024, 0).raw(enough)},
        {"scattered mask", InfoHeader(1, 1, 16, BI_BITFIELDS).u32(0xF00F).u32(0x00F0).u32(0x0F00).raw(enough)},
        {"bitfields header of 44", InfoHeader(1, 1, 32, BI_BITFIELDS, 0, 44).raw(enough)},
        {"huge colour count", InfoHeader(1, 1, 8, BI_RGB, 0xFFFFFFFFu).raw(enough)},
        {"huge size", InfoHeader(100000, 100000, 24, BI_RGB).raw(enough)},
        {"width overflowing the row", InfoHeader(INT32_MAX, 1, 32, BI_RGB).raw(enough)},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts with a valid picture, so the checks below prove that a refused paste clears it.
        std::unique_ptr<CDibImage> img(testutil::MakeRandom(2, 2, 24, 1));
        EXPECT_FALSE(Paste(*img, c.block.data));
        EXPECT_FALSE(img->IsValid());
        EXPECT_EQ(img->GetWidth(), 0);
    }
    CDibImage img;
    // A null pointer is refused even when the length claims there is data.
    EXPECT_FALSE(img.CreateFromHANDLE(nullptr, 100));
    EXPECT_FALSE(img.CreateFromHANDLE(std::vector<uint8_t>{}));
}

TEST(DibExchangeTest, TruncatedBlocksAreRefusedWithoutReadingPastThem)
{
    std::vector<std::vector<uint8_t>> blocks;
    for (uint32_t bpp : {1u, 4u, 8u, 24u}) {
        std::unique_ptr<CDibImage> img(testutil::MakeRandom(9, 5, bpp, bpp));
        blocks.push_back(img->CopyToHandle());
    }
    // The pixel bytes fit exactly: two rows of 3 * 2 bytes padded to 8 make 16, two rows of 3 * 4
    // make 24, and two rows of 2 * 4 make 16. The last block has 40 + 12 + 72 = 124 header bytes.
    blocks.push_back(InfoHeader(3, 2, 16, BI_BITFIELDS).u32(0xF800).u32(0x7E0).u32(0x1F).fill(16, 0x42).data);
    blocks.push_back(InfoHeader(3, -2, 32, BI_RGB).fill(24, 0x42).data);
    blocks.push_back(InfoHeader(2, 2, 32, BI_BITFIELDS, 0, 124).u32(0xFF).u32(0xFF00).u32(0xFF0000).fill(72, 0).fill(16, 1).data);
    for (const std::vector<uint8_t>& block : blocks) {
        CDibImage whole;
        // The full block must be accepted first; if it were not, the refusals below would say
        // nothing about length.
        ASSERT_TRUE(Paste(whole, block));
        // Tries every shorter length, so cuts fall inside header, masks, palette and rows. A block
        // that lacks just the last padding byte is refused too.
        for (size_t length = 0; length < block.size(); length++) {
            CDibImage img;
            ASSERT_FALSE(Paste(img, block, length)) << "length " << length << " of " << block.size();
        }
    }
}

TEST(DibExchangeTest, TruncatedRunLengthDataEndsThePicture)
{
    // Unlike plain rows, run-length data may stop anywhere: once header and palette are complete,
    // the paste succeeds and the picture keeps its full size.
    Bytes rle8 = InfoHeader(4, 4, 8, BI_RLE8, 2);
    rle8.u32(0).u32(0x00FFFFFF);
    // In order: a run of four 1s, end of line, four literal pixels, end of line, a delta of one
    // right and one up, end of bitmap. Cutting at each byte splits every kind of code.
    rle8.u8(4).u8(1).u8(0).u8(0).u8(0).u8(4).u8(1).u8(0).u8(1).u8(1).u8(0).u8(0).u8(0).u8(2).u8(1).u8(1).u8(0).u8(1);
    // 40 bytes of header and two palette entries of 4 bytes. At exactly this length there is no
    // run data at all, and the block is still accepted.
    const size_t headerAndPalette = 48;
    for (size_t length = headerAndPalette; length <= rle8.data.size(); length++) {
        CDibImage img;
        ASSERT_TRUE(Paste(img, rle8.data, length)) << length;
        EXPECT_EQ(img.GetWidth(), 4);
    }
    for (size_t length = 0; length < headerAndPalette; length++) {
        CDibImage img;
        EXPECT_FALSE(Paste(img, rle8.data, length)) << length;
    }
    // A biSizeImage shorter than the data limits what is read.
    Bytes limited = InfoHeader(2, 1, 8, BI_RLE8, 2, 40, 0, 0, 2);
    limited.u32(0).u32(0x00FFFFFF).u8(1).u8(1).u8(1).u8(1);
    CDibImage img;
    ASSERT_TRUE(Paste(img, limited.data));
    EXPECT_EQ(img.GetPixelIndex(0, 0), 1);
    EXPECT_EQ(img.GetPixelIndex(1, 0), 0);
}

// ---- screen grabs ----

TEST(DibExchangeTest, GrabbedThirtyTwoBitImageBecomesTwentyFourBit)
{
    // X11-like: top row first, rows of 12 bytes for 2 pixels (padding), value 0x00RRGGBB.
    const std::vector<uint8_t> rows = {
        0x30, 0x20, 0x10, 0, 0x60, 0x50, 0x40, 0, 0xEE, 0xEE, 0xEE, 0xEE, // top
        0x03, 0x02, 0x01, 0, 0x06, 0x05, 0x04, 0, 0xEE, 0xEE, 0xEE, 0xEE, // bottom
    };
    // Neither topDown nor the masks are set, so this also pins down the defaults: top row first
    // and red in the third byte of the pixel value.
    GrabbedBitmap grab;
    grab.width = 2;
    grab.height = 2;
    grab.bitsPerPixel = 32;
    // Two pixels need only 8 bytes; the other 4 are 0xEE filler, which would appear in the second
    // row if the stride were ignored.
    grab.stride = 12;
    grab.rows = rows.data();
    grab.size = rows.size();
    CDibImage img;
    ASSERT_TRUE(img.CreateFromHBITMAP(&grab));
    EXPECT_EQ(img.GetBpp(), 24);
    // The grab's first row is the top of the picture and lands at y = 1.
    EXPECT_EQ(ColorAt(img, 0, 1), (Rgb{0x10, 0x20, 0x30}));
    EXPECT_EQ(ColorAt(img, 1, 1), (Rgb{0x40, 0x50, 0x60}));
    EXPECT_EQ(ColorAt(img, 0, 0), (Rgb{1, 2, 3}));
    EXPECT_EQ(ColorAt(img, 1, 0), (Rgb{4, 5, 6}));

    // With the flag cleared, the same bytes are read bottom row first, so the first row lands at y
    // = 0.
    grab.topDown = false;
    ASSERT_TRUE(img.CreateFromHBITMAP(&grab));
    EXPECT_EQ(ColorAt(img, 0, 0), (Rgb{0x10, 0x20, 0x30}));
}

TEST(DibExchangeTest, GrabbedSixteenBitImageUsesItsMasks)
{
    // The values are little-endian, 0x07E0 and 0xF800, and widen to 252 and 248 just as they do in
    // pasted blocks.
    const std::vector<uint8_t> rows = {0xE0, 0x07, 0x00, 0xF8}; // 565 green, red
    GrabbedBitmap grab;
    grab.width = 2;
    grab.height = 1;
    grab.bitsPerPixel = 16;
    grab.stride = 4;
    grab.rows = rows.data();
    grab.size = rows.size();
    grab.redMask = 0xF800;
    grab.greenMask = 0x07E0;
    grab.blueMask = 0x001F;
    CDibImage img;
    ASSERT_TRUE(img.CreateFromHBITMAP(&grab));
    EXPECT_EQ(ColorAt(img, 0, 0), (Rgb{0, 252, 0}));
    EXPECT_EQ(ColorAt(img, 1, 0), (Rgb{248, 0, 0}));
}

TEST(DibExchangeTest, GrabbedPaletteImagesKeepTheirDepth)
{
    // The initialisers are blue first, so the entries are red, green and blue.
    const RGBQUAD colours[3] = {{0, 0, 255, 0}, {0, 255, 0, 0}, {255, 0, 0, 0}};
    // The fourth byte is padding; its 9 lies beyond the three palette entries and must not be read
    // as a pixel.
    const std::vector<uint8_t> rows8 = {2, 1, 0, 9};
    GrabbedBitmap grab;
    grab.width = 3;
    grab.height = 1;
    grab.bitsPerPixel = 8;
    grab.stride = 4;
    grab.rows = rows8.data();
    grab.size = rows8.size();
    grab.palette = colours;
    grab.paletteEntries = 3;
    CDibImage img;
    ASSERT_TRUE(img.CreateFromHBITMAP(&grab));
    EXPECT_EQ(img.GetBpp(), 8);
    EXPECT_EQ(ColorAt(img, 0, 0), (Rgb{0, 0, 255}));
    EXPECT_EQ(ColorAt(img, 2, 0), (Rgb{255, 0, 0}));

    // A monochrome grab without a colour map is black and white.
    const std::vector<uint8_t> rows1 = {0xA0};
    GrabbedBitmap mono;
    mono.width = 3;
    mono.height = 1;
    mono.bitsPerPixel = 1;
    mono.stride = 1;
    mono.rows = rows1.data();
    mono.size = rows1.size();
    ASSERT_TRUE(img.CreateFromHBITMAP(&mono));
    EXPECT_EQ(img.GetBpp(), 1);
    EXPECT_EQ(ColorAt(img, 0, 0), (Rgb{255, 255, 255}));
    EXPECT_EQ(ColorAt(img, 1, 0), (Rgb{0, 0, 0}));
    EXPECT_EQ(ColorAt(img, 2, 0), (Rgb{255, 255, 255}));
}

TEST(DibExchangeTest, UnreadableGrabsReportGetDIBitsFailed)
{
    const std::vector<uint8_t> rows(16, 0x80);
    // Each call returns a fresh, readable grab of two rows of 8 bytes, so every case below differs
    // from it in one field only.
    auto valid = [&] {
        GrabbedBitmap g;
        g.width = 2;
        g.height = 2;
        g.bitsPerPixel = 32;
        g.stride = 8;
        g.rows = rows.data();
        g.size = rows.size();
        return g;
    };
    struct Case {
        const char* name;
        void (*spoil)(GrabbedBitmap&);
    };
    // The size and stride cases miss by a single byte: 15 where two rows need 16, and 7 where two
    // pixels need 8. The lambdas capture nothing, which is what lets them convert to plain
    // function pointers.
    const Case cases[] = {
        {"no rows", [](GrabbedBitmap& g) { g.rows = nullptr; }},
        {"rows shorter than the picture", [](GrabbedBitmap& g) { g.size = 15; }},
        {"stride shorter than a row", [](GrabbedBitmap& g) { g.stride = 7; }},
        {"negative stride", [](GrabbedBitmap& g) { g.stride = -8; }},
        {"12 bits per pixel", [](GrabbedBitmap& g) { g.bitsPerPixel = 12; }},
        {"0 bits per pixel", [](GrabbedBitmap& g) { g.bitsPerPixel = 0; }},
        {"zero mask", [](GrabbedBitmap& g) { g.greenMask = 0; }},
        {"no width", [](GrabbedBitmap& g) { g.width = 0; }},
        {"negative height", [](GrabbedBitmap& g) { g.height = -2; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GrabbedBitmap g = valid();
        c.spoil(g);
        CDibImage img;
        EXPECT_FALSE(img.CreateFromHBITMAP(&g));
        EXPECT_STREQ(img.GetLastError(), "GetDIBits failed");
    }
    // The unspoiled grab must be accepted, or the refusals above could have some other cause.
    GrabbedBitmap g = valid();
    CDibImage img;
    ASSERT_TRUE(img.CreateFromHBITMAP(&g));
    // The image holds a picture at this point, and a null grab must empty it.
    EXPECT_FALSE(img.CreateFromHBITMAP(nullptr));
    EXPECT_FALSE(img.IsValid());
}

// ---- BMP file images for the clipboard ----

TEST(DibExchangeTest, PackedDibAndBmpFileImage)
{
    for (uint32_t bpp : {1u, 8u, 24u}) {
        SCOPED_TRACE(bpp);
        std::unique_ptr<CDibImage> img(testutil::MakeRandom(7, 3, bpp, 3 * bpp));
        const std::vector<uint8_t> dib = img->CopyToHandle();
        const std::vector<uint8_t> file = PackedDibToBmpFile(dib);
        // A BMP file is the packed DIB behind a 14-byte file header, so the conversion adds
        // exactly that much.
        ASSERT_EQ(file.size(), dib.size() + 14);
        EXPECT_EQ(file[0], 'B');
        EXPECT_EQ(file[1], 'M');
        BITMAPFILEHEADER fh;
        std::memcpy(&fh, file.data(), sizeof(fh));
        // These fields sit at offsets 2 and 10, off their natural alignment; copying them gives
        // the macros ordinary integers to refer to.
        const uint32_t fileSize = fh.bfSize, offBits = fh.bfOffBits;
        EXPECT_EQ(fileSize, file.size());
        // For 8 bits this is 14 + 40 + 1024 = 1078, for 1 bit 62 and for 24 bits 54.
        EXPECT_EQ(offBits, 14 + 40 + img->GetPaletteSize());

        // The file decodes as a BMP, and the BMP writer's file gives back the packed DIB.
        CDibImage decoded;
        ASSERT_TRUE(testutil::DecodeBytes(decoded, file, IMAGE_FORMAT_BMP));
        EXPECT_TRUE(testutil::SamePixels(*img, decoded));
        // Both this conversion's own file and the BMP writer's must lead back to the same block,
        // byte for byte.
        EXPECT_EQ(BmpFileToPackedDib(testutil::EncodeToBytes(*img, IMAGE_FORMAT_BMP)), dib);
        EXPECT_EQ(BmpFileToPackedDib(file), dib);
    }
}

TEST(DibExchangeTest, BmpFileImageWithAGapBeforeThePixels)
{
    Bytes file;
    // The file size field is left 0, so the conversion must not depend on it.
    file.u8('B').u8('M').u32(0).u32(0).u32(14 + 40 + 8 + 6); // 6 bytes of gap
    // The single pixel is the top bit of 0x80, index 1, which is white; a gap byte copied along by
    // mistake would shift the row.
    file.raw(InfoHeader(1, 1, 1, BI_RGB, 2).data).u32(0).u32(0x00FFFFFF).fill(6, 0xEE).u8(0x80).u8(0).u8(0).u8(0);
    const std::vector<uint8_t> dib = BmpFileToPackedDib(file.data);
    // The gap is gone: header, two palette entries and one 4-byte row, 52 bytes in all, since a
    // packed DIB has no field to say where its pixels start.
    ASSERT_EQ(dib.size(), 40u + 8 + 4);
    CDibImage img;
    ASSERT_TRUE(Paste(img, dib));
    EXPECT_EQ(ColorAt(img, 0, 0), (Rgb{255, 255, 255}));

    // An offset inside the colour table, past the end, or no "BM" gives nothing.
    Bytes inside = file;
    // Byte 10 is the low byte of the pixel offset. 58 falls within the colour table, which covers
    // 54 to 61.
    inside.data[10] = 14 + 40 + 4;
    EXPECT_TRUE(BmpFileToPackedDib(inside.data).empty());
    Bytes past = file;
    // The whole file has 72 bytes, so an offset of 200 points beyond it.
    past.data[10] = 200;
    EXPECT_TRUE(BmpFileToPackedDib(past.data).empty());
    Bytes noMagic = file;
    noMagic.data[0] = 'X';
    EXPECT_TRUE(BmpFileToPackedDib(noMagic.data).empty());
    // 20 bytes hold the file header but not the 40-byte info header after it; likewise, the 10
    // bytes in the next check are too few for a DIB header.
    EXPECT_TRUE(BmpFileToPackedDib(file.data.data(), 20).empty());
    EXPECT_TRUE(PackedDibToBmpFile(std::vector<uint8_t>(10, 0)).empty());
}

} // namespace
