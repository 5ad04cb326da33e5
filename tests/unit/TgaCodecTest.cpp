// TGA reader and writer: every image type, depth and origin, run-length packets, colour maps,
// the writer's layouts, damaged input.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "OtherReader.h"
#include "TestUtil.h"
#include "core/ImageStream.h"
#include "core/Limits.h"

using testutil::Bytes;

namespace {

// Builds the 18-byte header, multi-byte fields low byte first. Width lands at offset 12, height at
// 14, depth at 16 and descriptor at 17, and the tests that patch b.data directly rely on those
// places. The colour map's first index and the picture origin are zero. An idLength or mapLength
// only announces bytes, so the caller must append the id text and the map itself before the
// pixels.
Bytes Header(int type, int width, int height, int depth, int descriptor = 0, int mapType = 0, int mapLength = 0,
             int mapEntry = 0, int idLength = 0)
{
    Bytes b;
    b.u8(idLength).u8(mapType).u8(type).u16(0).u16(mapLength).u8(mapEntry).u16(0).u16(0);
    b.u16(width).u16(height).u8(depth).u8(descriptor);
    return b;
}

// The file bytes of test pixel id (0 to 3) at each depth.
std::vector<uint8_t> PixelOf(int depth, int id)
{
    // Five bits each of red, green and blue below one top bit: full red with the top bit, full
    // green without, full blue with, and white without. Both states of the top bit therefore occur
    // among the ids.
    static const uint16_t words[4] = {0xFC00, 0x03E0, 0x801F, 0x7FFF};
    switch (depth) {
    case 8: return {uint8_t(id * 40 + 5)};
    case 15:
    case 16: return {uint8_t(words[id]), uint8_t(words[id] >> 8)};
    case 24: return {uint8_t(id * 50 + 1), uint8_t(id * 30 + 2), uint8_t(id * 20 + 3)};
    default: return {uint8_t(id * 50 + 1), uint8_t(id * 30 + 2), uint8_t(id * 20 + 3), uint8_t(id * 60 + 7)};
    }
}

// Blue, green, red and alpha a pixel id reads as, at depths above 8.
RGBQUAD ColorOf(int depth, int id)
{
    std::vector<uint8_t> p = PixelOf(depth, id);
    if (depth == 15 || depth == 16) {
        // For id 2 the word is 0x801F: the low five bits are 31, and 31 << 3 gives blue 248. At 16
        // bits its top bit gives alpha 0x80, at 15 bits alpha is 0.
        uint16_t w = uint16_t(p[0] | (p[1] << 8));
        uint8_t alpha = depth == 16 && (w & 0x8000) ? 0x80 : 0;
        return RGBQUAD{uint8_t((w & 0x1F) << 3), uint8_t((w >> 5 & 0x1F) << 3), uint8_t((w >> 10 & 0x1F) << 3), alpha};
    }
    return RGBQUAD{p[0], p[1], p[2], uint8_t(depth == 32 ? p[3] : 0)};
}

// The 3 x 2 test picture, top row first.
const int kIds[2][3] = {{0, 0, 1}, {2, 3, 3}};

// A row as run-length packets: runs of equal pixels repeat, the others go raw one by one.
void PackRow(Bytes& b, int depth, const int* ids, int n)
{
    for (int x = 0; x < n;) {
        int run = 1;
        while (x + run < n && ids[x + run] == ids[x])
            run++;
        // The packet byte holds the count less one, with 0x80 marking a repeat. Ids 0, 0, 1 become
        // 0x81 with pixel 0, then 0x00 with pixel 1. A run stops at the row end, and n must not
        // exceed 128 or the count would spill out of its seven bits.
        b.u8(run > 1 ? 0x80 + run - 1 : 0x00);
        b.raw(PixelOf(depth, ids[x]));
        x += run;
    }
}

Bytes TestPicture(int type, int depth, int descriptor)
{
    const bool mapped = type == 1 || type == 9;
    Bytes b = Header(type, 3, 2, depth, descriptor, mapped ? 1 : 0, mapped ? 256 : 0, mapped ? 24 : 0);
    // Three bytes per entry, blue first: entry 200 is 200, 55, 100, which the decode test looks
    // up. The three channels run differently, so swapped channels would show.
    if (mapped)
        for (int i = 0; i < 256; i++)
            b.u8(i).u8(255 - i).u8(i / 2);
    // With 0x20 set the file starts at the top row, otherwise at the bottom one. Both forms
    // describe the same picture, so one set of expectations serves for both.
    const bool topFirst = descriptor & 0x20;
    for (int k = 0; k < 2; k++) {
        const int* row = kIds[topFirst ? k : 1 - k];
        if (type >= 9)
            PackRow(b, depth, row, 3);
        else
            for (int x = 0; x < 3; x++)
                b.raw(PixelOf(depth, row[x]));
    }
    return b;
}

bool DecodeTga(CDibImage& img, const std::vector<uint8_t>& bytes)
{
    return testutil::DecodeBytes(img, bytes, IMAGE_FORMAT_TGA);
}

// Sets the pixel cap for one scope. The saved value is read by its member initializer, before the
// constructor body changes the cap, and the destructor puts it back even when a failed ASSERT
// leaves the test early.
struct PixelCapScope {
    uint64_t saved = MaxPixels();
    explicit PixelCapScope(uint64_t pixels) { SetMaxPixels(pixels); }
    ~PixelCapScope() { SetMaxPixels(saved); }
};

// Puts the alpha plane's value into the reserved byte, so that a single comparison with ColorOf
// checks colour and alpha together.
RGBQUAD Bgr(const CDibImage& img, int x, int y)
{
    RGBQUAD c = img.GetPixelColor(x, y);
    c.rgbReserved = img.AlphaGetPixel(x, y);
    return c;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------------------------

TEST(TgaDecode, EveryTypeDepthAndOrigin)
{
    struct Case {
        int type, depth;
    } cases[] = {{1, 8}, {2, 15}, {2, 16}, {2, 24}, {2, 32}, {3, 8}, {9, 8}, {10, 15}, {10, 16}, {10, 24}, {10, 32}, {11, 8}};
    for (const auto& c : cases)
        for (int descriptor : {0x00, 0x20}) {
            SCOPED_TRACE("type " + std::to_string(c.type) + " depth " + std::to_string(c.depth) + " descriptor " +
                         std::to_string(descriptor));
            CDibImage img;
            ASSERT_TRUE(DecodeTga(img, TestPicture(c.type, c.depth, descriptor).data)) << img.GetLastError();
            ASSERT_EQ(img.GetWidth(), 3);
            ASSERT_EQ(img.GetHeight(), 2);
            EXPECT_EQ(img.info.formatCode, uint32_t(IMAGE_FORMAT_TGA));
            EXPECT_EQ(img.GetBpp(), c.depth == 8 ? 8 : 24);
            // Only 16 and 32 bits carry alpha in the file. 15-bit and 24-bit pictures must come
            // out without a plane, not with a filled one.
            EXPECT_EQ(img.GetAlphaPlane() != nullptr, c.depth == 16 || c.depth == 32);
            const bool gray = c.type == 3 || c.type == 11;
            if (c.depth == 8) {
                EXPECT_EQ(img.IsGrayScale(), gray);
            }
            if (c.type == 1 || c.type == 9) {
                EXPECT_EQ(img.GetPaletteColor(200), (RGBQUAD{200, 55, 100, 0}));
            }
            for (int r = 0; r < 2; r++)
                for (int x = 0; x < 3; x++) {
                    const int id = kIds[r][x];
                    // Image rows count up from the bottom while kIds lists the top row first, so r
                    // = 0 is checked at y = 1.
                    const int y = 1 - r;
                    if (c.depth == 8)
                        EXPECT_EQ(img.GetPixelIndex(x, y), id * 40 + 5) << x << "," << r;
                    else
                        EXPECT_EQ(Bgr(img, x, y), ColorOf(c.depth, id)) << x << "," << r;
                }
        }
}

TEST(TgaDecode, FirstPixelIsBottomLeftUnlessTopFirst)
{
    Bytes b = Header(2, 2, 2, 24);
    // One marked pixel and nine zero bytes make the four pixels of a 2 x 2 picture, so the place
    // of the mark shows where reading began.
    b.u8(1).u8(2).u8(3).fill(9, 0);
    CDibImage img;
    ASSERT_TRUE(DecodeTga(img, b.data));
    EXPECT_EQ(img.GetPixelColor(0, 0), (RGBQUAD{1, 2, 3, 0}));

    // Offset 17 is the descriptor. The pixel bytes stay as they are, yet the mark must move from
    // row 0 to row 1, the top.
    b.data[17] = 0x20;
    CDibImage top;
    ASSERT_TRUE(DecodeTga(top, b.data));
    EXPECT_EQ(top.GetPixelColor(0, 1), (RGBQUAD{1, 2, 3, 0}));
    EXPECT_EQ(top.GetPixelColor(0, 0), (RGBQUAD{0, 0, 0, 0}));
}

TEST(TgaDecode, SixteenBitAlphaBit)
{
    Bytes b = Header(2, 2, 1, 16);
    // The first word has only the top bit, giving black with alpha 0x80. The second has all bits
    // but that one, and each channel of 31 becomes 248 rather than 255, since the low three bits
    // stay zero.
    b.u16(0x8000).u16(0x7FFF);
    CDibImage img;
    ASSERT_TRUE(DecodeTga(img, b.data));
    EXPECT_EQ(Bgr(img, 0, 0), (RGBQUAD{0, 0, 0, 0x80}));
    EXPECT_EQ(Bgr(img, 1, 0), (RGBQUAD{248, 248, 248, 0}));
    EXPECT_EQ(img.info.colorType, 4);

    // At 15 bits the same top bit means nothing and there is no alpha plane.
    b.data[16] = 15;
    CDibImage img15;
    ASSERT_TRUE(DecodeTga(img15, b.data));
    EXPECT_EQ(img15.GetAlphaPlane(), nullptr);
    EXPECT_EQ(img15.GetPixelColor(1, 0), (RGBQUAD{248, 248, 248, 0}));
}

TEST(TgaDecode, RepeatAndRawPackets)
{
    Bytes rep = Header(10, 4, 1, 24);
    // 0x83 is a repeat of 3 + 1 = 4 pixels, filling the row from a single stored pixel.
    rep.u8(0x83).u8(9).u8(8).u8(7);
    CDibImage a;
    ASSERT_TRUE(DecodeTga(a, rep.data));
    for (int x = 0; x < 4; x++)
        EXPECT_EQ(a.GetPixelColor(x, 0), (RGBQUAD{9, 8, 7, 0}));

    Bytes raw = Header(10, 4, 1, 24);
    // Without the 0x80 bit the same count announces four pixels stored one after another.
    raw.u8(0x03);
    for (int x = 0; x < 4; x++)
        raw.u8(x).u8(10 + x).u8(20 + x);
    CDibImage b;
    ASSERT_TRUE(DecodeTga(b, raw.data));
    for (int x = 0; x < 4; x++)
        EXPECT_EQ(b.GetPixelColor(x, 0), (RGBQUAD{uint8_t(x), uint8_t(10 + x), uint8_t(20 + x), 0}));
}

TEST(TgaDecode, PacketsCrossingRowEndsWrap)
{
    // 3 x 3, bottom row first: a repeat packet of 5 (row 0 and two pixels of row 1), a raw
    // packet of 3 (the rest of row 1 and two pixels of row 2), a repeat packet of 1. The last
    // packet begins on the last row after the file's other bytes, so no row finds the file ended.
    Bytes b = Header(9, 3, 3, 8);
    b.u8(0x84).u8(7);
    b.u8(0x02).u8(1).u8(2).u8(3);
    b.u8(0x80).u8(4);
    CDibImage img;
    ASSERT_TRUE(DecodeTga(img, b.data)) << img.GetLastError();
    // Indexed by y, so the bottom row comes first, as in the file. The header announces no colour
    // map, and the indices must still be read.
    const int expected[3][3] = {{7, 7, 7}, {7, 7, 1}, {2, 3, 4}};
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 3; x++)
            EXPECT_EQ(img.GetPixelIndex(x, y), expected[y][x]) << x << "," << y;

    // One packet covering the whole picture ends the file before the second row: still whole.
    Bytes one = Header(10, 2, 2, 24);
    one.u8(0x83).u8(5).u8(6).u8(7);
    CDibImage img2;
    ASSERT_TRUE(DecodeTga(img2, one.data)) << img2.GetLastError();
    EXPECT_EQ(img2.GetPixelColor(1, 1), (RGBQUAD{5, 6, 7, 0}));
}

TEST(TgaDecode, PacketsPastTheLastRowAreDropped)
{
    Bytes b = Header(9, 2, 1, 8);
    // A repeat of 128 pixels meets a picture of two: both take the value 3 and the other 126 are
    // dropped. The raw packet after it, with its 128 bytes of 9, must not reach the picture.
    b.u8(0xFF).u8(3).u8(0x7F);
    b.fill(128, 9);
    CDibImage img;
    ASSERT_TRUE(DecodeTga(img, b.data));
    EXPECT_EQ(img.GetPixelIndex(0, 0), 3);
    EXPECT_EQ(img.GetPixelIndex(1, 0), 3);
}

TEST(TgaDecode, GrayTypesIgnoreTheColourMap)
{
    Bytes b = Header(11, 2, 1, 8, 0, 1, 2, 24);
    // Six map bytes come before the pixels and must be stepped over. If they were not, the first 1
    // would be taken for a raw packet of two, and pixel 1 would read 3 instead of 200.
    b.u8(1).u8(2).u8(3).u8(4).u8(5).u8(6);
    b.u8(0x01).u8(0).u8(200);
    CDibImage img;
    ASSERT_TRUE(DecodeTga(img, b.data));
    EXPECT_TRUE(img.IsGrayScale());
    EXPECT_EQ(img.GetPixelIndex(1, 0), 200);
}

TEST(TgaDecode, ColourMapEntrySizes)
{
    struct Case {
        int entryBits;
        std::vector<uint8_t> entry1; // second map entry as stored
        RGBQUAD expected;
    } cases[] = {
        {24, {10, 20, 30}, {10, 20, 30, 0}},
        {0, {10, 20, 30}, {10, 20, 30, 0}}, // an unset size reads 3-byte entries
        {32, {10, 20, 30, 99}, {10, 20, 30, 0}},
        {16, {0x1F, 0x7C}, {248, 0, 248, 0}},
        {15, {0xE0, 0x03}, {0, 248, 0, 0}},
    };
    for (const auto& c : cases) {
        Bytes b = Header(1, 2, 1, 8, 0, 1, 2, c.entryBits);
        // Entry 0 is zeros of the same size as entry 1, so entry 1 and the pixel indices behind it
        // are right only if the reader steps by the true entry size. For 16 bits the bytes 0x1F,
        // 0x7C form 0x7C1F, which is blue 31 and red 31, or 248 each. The fourth byte of a 32-bit
        // entry does not appear in the colour.
        b.fill(c.entry1.size(), 0).raw(c.entry1);
        b.u8(1).u8(0);
        CDibImage img;
        ASSERT_TRUE(DecodeTga(img, b.data)) << c.entryBits;
        EXPECT_EQ(img.GetPaletteColor(1), c.expected) << c.entryBits;
        EXPECT_EQ(img.GetPixelIndex(0, 0), 1) << c.entryBits;
        EXPECT_EQ(img.GetPixelIndex(1, 0), 0) << c.entryBits;
    }
}

TEST(TgaDecode, LongColourMapsKeepTheirFirst256Entries)
{
    Bytes b = Header(1, 2, 1, 8, 0, 1, 300, 24);
    // Entry 255 has green 0, while entries 256 to 299 have green 1, so a later entry stored in its
    // place would show.
    for (int i = 0; i < 300; i++)
        b.u8(i % 256).u8(i / 256).u8(7);
    // The indices lie behind all 900 map bytes. A reader that keeps 256 entries must still skip
    // the other 44, or it would take map bytes for pixels.
    b.u8(255).u8(17);
    CDibImage img;
    ASSERT_TRUE(DecodeTga(img, b.data));
    EXPECT_EQ(img.GetPaletteColor(255), (RGBQUAD{255, 0, 7, 0}));
    EXPECT_EQ(img.GetPixelIndex(0, 0), 255);
    EXPECT_EQ(img.GetPixelIndex(1, 0), 17);

    // A colour map on a true-colour picture is passed over.
    Bytes rgb = Header(2, 1, 1, 24, 0, 1, 300, 24, 3);
    // The three id bytes and 300 x 3 = 900 map bytes precede the only pixel, so both lengths must
    // be added to find it.
    rgb.text("abc").fill(900, 0x55).u8(1).u8(2).u8(3);
    CDibImage img2;
    ASSERT_TRUE(DecodeTga(img2, rgb.data));
    EXPECT_EQ(img2.GetPixelColor(0, 0), (RGBQUAD{1, 2, 3, 0}));
}

TEST(TgaDecode, Refusals)
{
    // 17 bytes are one short of a header. In the two corrupted cases the data covers exactly the
    // first row and then stops, one plain and one run-length, so a later row finds no bytes at
    // all. A last row that has at least begun is accepted, as ShortLastRowIsNotAnError shows.
    struct Case {
        std::vector<uint8_t> file;
        const char* message;
    } cases[] = {
        {std::vector<uint8_t>(17, 0), "Not a TGA"},
        {Header(4, 1, 1, 8).u8(0).data, "Unknown TGA image type"},
        {Header(0, 1, 1, 8).u8(0).data, "Unknown TGA image type"},
        {Header(2, 2, 2, 24).fill(6, 1).data, "corrupted TGA"},
        {Header(10, 2, 3, 24).u8(0x81).fill(3, 1).data, "corrupted TGA"},
    };
    for (const auto& c : cases) {
        // Starts from a picture of its own, so the width check afterwards proves that a refused
        // file leaves the old picture in place.
        CDibImage img(4, 4, 8, 0);
        EXPECT_FALSE(DecodeTga(img, c.file)) << c.message;
        EXPECT_STREQ(img.GetLastError(), c.message);
        EXPECT_EQ(img.GetWidth(), 4);
    }
    CDibImage big;
    // Header only, with no pixel data: the size alone must bring the refusal, and the message must
    // be the pixel cap's rather than the one for a damaged file.
    EXPECT_FALSE(DecodeTga(big, Header(2, 65535, 65535, 24).data));
    EXPECT_STREQ(big.GetLastError(), PixelCapMessage(65535, 65535).c_str());
}

TEST(TgaDecode, ShortLastRowIsNotAnError)
{
    Bytes b = Header(2, 2, 2, 24);
    // Nine of the twelve bytes: row 0 is whole and row 1 has one pixel. The pixel that has no
    // bytes must read as black, not as leftover memory.
    b.fill(6, 1).u8(9).u8(9).u8(9);
    CDibImage img;
    ASSERT_TRUE(DecodeTga(img, b.data));
    EXPECT_EQ(img.GetPixelColor(0, 1), (RGBQUAD{9, 9, 9, 0}));
    EXPECT_EQ(img.GetPixelColor(1, 1), (RGBQUAD{0, 0, 0, 0}));
}

TEST(TgaDecode, UnknownDepthCreatesAnEmptyPicture)
{
    Bytes b = Header(2, 3, 2, 12);
    // The decode succeeds with a 24-bit picture whose checked pixel is black, so the 0xAB bytes
    // are not taken as pixels.
    b.fill(4, 0xAB);
    CDibImage img;
    ASSERT_TRUE(DecodeTga(img, b.data));
    EXPECT_EQ(img.GetBpp(), 24);
    EXPECT_EQ(img.GetPixelColor(2, 1), (RGBQUAD{0, 0, 0, 0}));
}

// Needs the geometric transforms (Mirror); until they are in this build the test is skipped.
TEST(TgaMirror, RightToLeftRowsAreMirrored)
{
    CDibImage probe(2, 1, 8, 0);
    if (!probe.Mirror())
        GTEST_SKIP() << "Mirror is not available in this build";
    for (int depth : {8, 32}) {
        // Descriptor 0x10 marks rows stored from right to left, so file pixel x must end up at
        // column 2 - x. Both an 8-bit and a 32-bit picture are tried, the second because its alpha
        // has to be mirrored along with the colour.
        Bytes b = Header(2, 3, 1, depth, 0x10);
        for (int x = 0; x < 3; x++)
            b.raw(PixelOf(depth, x));
        CDibImage img;
        ASSERT_TRUE(DecodeTga(img, b.data)) << img.GetLastError();
        for (int x = 0; x < 3; x++) {
            if (depth == 8)
                EXPECT_EQ(img.GetPixelIndex(2 - x, 0), x * 40 + 5);
            else
                EXPECT_EQ(Bgr(img, 2 - x, 0), ColorOf(depth, x));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------------------------

TEST(TgaEncode, EightBitLayoutAndRoundTrip)
{
    std::unique_ptr<CDibImage> img(testutil::MakeRandom(5, 3, 8, 4));
    auto bytes = testutil::EncodeToBytes(*img, IMAGE_FORMAT_TGA);
    // Header, 256 map entries of three bytes, and 5 x 3 indices with no row padding.
    ASSERT_EQ(bytes.size(), 18u + 768u + 15u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 18),
              (std::vector<uint8_t>{0, 1, 1, 0, 0, 0, 1, 24, 0, 0, 0, 0, 5, 0, 3, 0, 8, 0}));
    const RGBQUAD* pal = img->GetPalette();
    // Map entry 7 starts 21 bytes after the header, blue first and red two bytes on.
    EXPECT_EQ(bytes[18 + 3 * 7], pal[7].rgbBlue);
    EXPECT_EQ(bytes[18 + 3 * 7 + 2], pal[7].rgbRed);
    EXPECT_EQ(bytes[18 + 768], img->GetPixelIndex(0, 0));
    CDibImage back;
    ASSERT_TRUE(DecodeTga(back, bytes));
    EXPECT_TRUE(testutil::SamePixels(*img, back));
}

TEST(TgaEncode, TrueColourRowsWithoutPadding)
{
    std::unique_ptr<CDibImage> img(testutil::MakeRandom(3, 2, 24, 5));
    auto bytes = testutil::EncodeToBytes(*img, IMAGE_FORMAT_TGA);
    // Each row takes 3 x 3 = 9 bytes. Rows padded to a multiple of four would take 12 and make the
    // file 42 bytes long.
    ASSERT_EQ(bytes.size(), 18u + 18u);
    EXPECT_EQ(bytes[2], 2);
    EXPECT_EQ(bytes[1], 0);
    EXPECT_EQ(bytes[16], 24);
    // Nine bytes into the pixels is the start of the second stored row, which must be image row 1:
    // the writer goes from the bottom up.
    EXPECT_EQ(bytes[18 + 9], img->GetPixelColor(0, 1).rgbBlue);
    CDibImage back;
    ASSERT_TRUE(DecodeTga(back, bytes));
    EXPECT_TRUE(testutil::SamePixels(*img, back));
}

TEST(TgaEncode, AlphaPlaneGivesThirtyTwoBits)
{
    std::unique_ptr<CDibImage> img(testutil::MakeRandom(4, 3, 24, 6));
    ASSERT_TRUE(img->AlphaCreate());
    // The values run from 1 to 221 and no two are equal, so a misplaced alpha byte cannot match by
    // chance.
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 4; x++)
            img->AlphaSetPixel(x, y, uint8_t(x * 60 + y * 20 + 1));
    auto bytes = testutil::EncodeToBytes(*img, IMAGE_FORMAT_TGA);
    ASSERT_EQ(bytes.size(), 18u + 48u);
    EXPECT_EQ(bytes[16], 32);
    EXPECT_EQ(bytes[17], 0);
    // Pixel (1, 1) is number 1 x 4 + 1 = 5, at four bytes each, and its alpha follows blue, green
    // and red.
    EXPECT_EQ(bytes[18 + 4 * 5 + 3], img->AlphaGetPixel(1, 1));
    CDibImage back;
    ASSERT_TRUE(DecodeTga(back, bytes));
    EXPECT_TRUE(testutil::SamePixels(*img, back));
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 4; x++)
            EXPECT_EQ(back.AlphaGetPixel(x, y), img->AlphaGetPixel(x, y));

    // alphaMax scales what is written: the stored 81 becomes 81 * 128 / 255 = 40 in the file. The
    // plane itself must keep 81, since the expectation is computed from it after encoding.
    img->info.alphaMax = 128;
    bytes = testutil::EncodeToBytes(*img, IMAGE_FORMAT_TGA);
    EXPECT_EQ(bytes[18 + 4 * 5 + 3], img->AlphaGetPixel(1, 1) * 128 / 255);
}

TEST(TgaEncode, PaletteImagesBelowEightBitsAreRefused)
{
    for (int bpp : {1, 4}) {
        std::unique_ptr<CDibImage> img(testutil::MakeRandom(3, 3, uint32_t(bpp), 1));
        CImageStream stream(CImageStream::MemoryKind);
        EXPECT_FALSE(img->Encode(stream, IMAGE_FORMAT_TGA));
        EXPECT_STREQ(img->GetLastError(), "Bit depth must be 8 or 24");
    }
}

// ---------------------------------------------------------------------------------------------
// Damaged files, command line, other readers
// ---------------------------------------------------------------------------------------------

TEST(TgaDamaged, MutatedFilesDecodeCleanly)
{
    // Together the seeds cover run-length and plain data, colour maps, alpha and both row orders,
    // so edits start from files that get deep into the reader.
    std::vector<std::vector<uint8_t>> seeds = {TestPicture(9, 8, 0x20).data, TestPicture(10, 16, 0).data,
                                               TestPicture(10, 32, 0x20).data, TestPicture(2, 24, 0).data};
    {
        std::unique_ptr<CDibImage> img(testutil::MakeRandom(9, 7, 8, 2));
        seeds.push_back(testutil::EncodeToBytes(*img, IMAGE_FORMAT_TGA));
    }
    // An edited header can ask for up to 65535 x 65535 pixels. The cap of 1,048,576 keeps such a
    // round from allocating gigabytes.
    PixelCapScope cap(1 << 20);
    // The fixed seed makes the same edits on each run, so a failing round can be repeated.
    std::mt19937 rng(99);
    for (int i = 0; i < 3000; i++) {
        std::vector<uint8_t> data = seeds[size_t(i) % seeds.size()];
        const int edits = 1 + int(rng() % 6);
        for (int e = 0; e < edits; e++) {
            // About half of the edits aim at the 18 header bytes. The final remainder keeps the
            // position inside the data, which an earlier cut may have left shorter than a header.
            const size_t at = ((rng() & 1) ? rng() % 18 : rng()) % data.size();
            switch (rng() % 4) {
            case 0: data[at] = uint8_t(rng()); break;
            case 1: data[at] ^= uint8_t(1u << (rng() % 8)); break;
            // At least one byte stays, because the next edit takes a remainder by data.size().
            case 2: data.resize(std::max<size_t>(1, at)); break;
            default: data.insert(data.begin() + long(at), uint8_t(rng())); break;
            }
        }
        CDibImage img;
        // A fresh image each round, so one valid after a failed decode would be a half-read
        // picture that escaped. Either outcome is accepted, as long as the result and the image
        // agree.
        if (DecodeTga(img, data))
            ASSERT_TRUE(img.IsValid());
        else
            ASSERT_FALSE(img.IsValid());
    }
}

TEST(TgaCli, ConvertsThroughTga)
{
    testutil::TempDir dir;
    // 17 pixels of three bytes are 51 bytes a row, which BMP pads to 52 and TGA does not, so both
    // conversions must handle the padding.
    std::unique_ptr<CDibImage> img(testutil::MakeRandom(17, 9, 24, 3));
    ASSERT_TRUE(img->Encode(dir.Path("in.bmp").c_str(), IMAGE_FORMAT_BMP));
    auto r = testutil::RunCli({"convert", dir.Path("in.bmp"), dir.Path("mid.tga")});
    ASSERT_EQ(r.status, 0) << r.err;
    r = testutil::RunCli({"convert", dir.Path("mid.tga"), dir.Path("out.bmp")});
    ASSERT_EQ(r.status, 0) << r.err;
    CDibImage back;
    ASSERT_TRUE(back.Decode(dir.Path("out.bmp").c_str(), IMAGE_FORMAT_BMP));
    EXPECT_TRUE(testutil::SamePixels(*img, back));
}

TEST(TgaInterop, PillowReadsOurFiles)
{
    if (!otherreader::PillowAvailable())
        GTEST_SKIP() << "python3-pil is not installed";
    testutil::TempDir dir;
    std::unique_ptr<CDibImage> eight(testutil::MakeRandom(7, 5, 8, 1));
    std::unique_ptr<CDibImage> rgb(testutil::MakeRandom(6, 4, 24, 2));
    std::unique_ptr<CDibImage> rgba(testutil::MakeRandom(5, 3, 24, 3));
    ASSERT_TRUE(rgba->AlphaCreate());
    // Only row 1 gets its own values, 0 to 160. The other rows keep what AlphaCreate gave them,
    // and the comparison below reads them from the image.
    for (int x = 0; x < 5; x++)
        rgba->AlphaSetPixel(x, 1, uint8_t(40 * x));
    for (CDibImage* img : {eight.get(), rgb.get(), rgba.get()}) {
        // The two 24-bit pictures share the name pic24.tga. The later one overwrites the earlier,
        // which has been read and compared by then.
        const std::string path = dir.Path("pic" + std::to_string(img->GetBpp()) + ".tga");
        ASSERT_TRUE(img->Encode(path.c_str(), IMAGE_FORMAT_TGA));
        auto pic = otherreader::ReadWithPillow(path);
        ASSERT_TRUE(pic.has_value()) << path;
        ASSERT_EQ(pic->width, img->GetWidth());
        ASSERT_EQ(pic->height, img->GetHeight());
        for (int y = 0; y < img->GetHeight(); y++)
            for (int x = 0; x < img->GetWidth(); x++) {
                // The other reader's rows count from the top, so y is turned round for the image.
                // For the 8-bit picture this gives the palette colour, which checks the written
                // map as well as the indices.
                const RGBQUAD c = img->GetPixelColor(x, img->GetHeight() - 1 - y);
                const uint8_t* p = pic->At(x, y);
                ASSERT_EQ(p[0], c.rgbRed) << x << "," << y;
                ASSERT_EQ(p[1], c.rgbGreen);
                ASSERT_EQ(p[2], c.rgbBlue);
                if (img == rgba.get()) {
                    ASSERT_EQ(p[3], img->AlphaGetPixel(x, img->GetHeight() - 1 - y));
                }
            }
    }
}
