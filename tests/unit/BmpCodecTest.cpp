/*
 * Checks BMP reading and writing on files held in memory. The reading tests put a file together
 * byte by byte, with FileStart for the file header, PutInfo for the info header, then palette and
 * pixels, and pass it to Decoded or DecodeError to look at pixels or at the error text. The
 * writing tests encode an image and inspect the bytes or decode them again. Later tests feed in
 * damaged, truncated or oversized input, and one of them changes the global pixel cap, which it
 * must put back for the tests after it.
 */
#include <gtest/gtest.h>

#include <random>

#include "TestUtil.h"
#include "core/DibImage.h"
#include "core/Limits.h"
#include "formats/DibImageBmp.h"

using testutil::Bytes;

namespace {

// Tests fill this by position, so the order of the fields matters: {40, 3, 1, 8, 0, 20} means a
// 40-byte header, 3 x 1 pixels, 8 bits, no compression and 20 palette entries.
struct InfoFields {
    uint32_t size = 40;
    int32_t width = 0;
    int32_t height = 0;
    uint16_t bpp = 8;
    uint32_t compression = 0;
    uint32_t clrUsed = 0;
    // Pixels per metre, used for both directions; 2835 is 72 dpi.
    int32_t pels = 2835;
};

void PutInfo(Bytes& b, const InfoFields& f)
{
    // A negative height goes through uint32_t and keeps its two's complement bits, which is how a
    // BMP marks top-down rows. The image size field is written as 0.
    b.u32(f.size).u32(uint32_t(f.width)).u32(uint32_t(f.height)).u16(1).u16(f.bpp).u32(f.compression).u32(0);
    b.u32(uint32_t(f.pels)).u32(uint32_t(f.pels)).u32(f.clrUsed).u32(0);
    // Longer headers get zeros up to their stated size, so what is appended next starts right
    // after the header.
    if (f.size > 40)
        b.fill(f.size - 40, 0);
}

// File header + info header; offBits 0 means "compute from what follows": the caller appends.
Bytes FileStart(uint32_t offBits)
{
    // These are the 14 bytes of the file header alone, with the file size field left at 0; PutInfo
    // or a hand-written header has to follow.
    Bytes b;
    b.u8('B').u8('M').u32(0).u16(0).u16(0).u32(offBits);
    return b;
}

CDibImage Decoded(const Bytes& b, bool expectOk = true)
{
    CDibImage img;
    bool ok = testutil::DecodeBytes(img, b.data, IMAGE_FORMAT_BMP);
    // A mismatch is recorded but doesn't stop the test, which goes on with whatever image came
    // out.
    EXPECT_EQ(ok, expectOk) << img.GetLastError();
    return CDibImage(img, true, false, true);
}

std::string DecodeError(const Bytes& b)
{
    CDibImage img;
    EXPECT_FALSE(testutil::DecodeBytes(img, b.data, IMAGE_FORMAT_BMP));
    return img.GetLastError();
}

} // namespace

TEST(BmpCodec, RoundTripsEveryDepth)
{
    for (uint32_t bpp : {1u, 4u, 8u, 24u}) {
        for (int32_t w : {1, 5, 17}) {
            std::unique_ptr<CDibImage> img(testutil::MakeRandom(w, 3, bpp, bpp * 100 + w));
            // The file stores whole pixels per metre, so 300 dpi becomes 11811 and has to round
            // back to 300.
            img->SetXDpi(300);
            std::vector<uint8_t> file = testutil::EncodeToBytes(*img, IMAGE_FORMAT_BMP);
            ASSERT_EQ(file.size(), 14u + img->GetSize());
            CDibImage back;
            ASSERT_TRUE(testutil::DecodeBytes(back, file, IMAGE_FORMAT_BMP)) << back.GetLastError();
            EXPECT_EQ(back.GetBpp(), bpp);
            EXPECT_TRUE(testutil::SamePixels(back, *img)) << bpp << " " << w;
            EXPECT_EQ(back.info.xDpi, 300);
            EXPECT_EQ(back.info.formatCode, IMAGE_FORMAT_BMP);
        }
    }
}

TEST(BmpCodec, WriterLayout)
{
    CDibImage rgb(5, 3, 24, 0);
    std::vector<uint8_t> f = testutil::EncodeToBytes(rgb, IMAGE_FORMAT_BMP);
    // A row of 5 pixels takes 15 bytes, padded to 16, so the file is 54 + 3 * 16 = 102 bytes.
    ASSERT_EQ(f.size(), 102u);
    EXPECT_EQ(f[0], 'B');
    EXPECT_EQ(f[10], 54);
    EXPECT_EQ(f[2], 102);
    CDibImage pal(5, 3, 8, 0);
    f = testutil::EncodeToBytes(pal, IMAGE_FORMAT_BMP);
    // Pixels start after a full palette: 14 + 40 + 256 * 4 = 1078, which needs the second byte of
    // the offset.
    EXPECT_EQ(f[10] | (f[11] << 8), 1078);
}

TEST(BmpCodec, HeaderlessDibAndShortFiles)
{
    Bytes dib;
    PutInfo(dib, {40, 2, 1, 8});
    for (int i = 0; i < 256; i++)
        dib.u8(i).u8(i).u8(i).u8(0);
    // Two pixel bytes, then two of padding to fill the row to 4.
    dib.u8(7).u8(200).u16(0);
    CDibImage img = Decoded(dib);
    EXPECT_EQ(img.GetPixelIndex(0, 0), 7);
    EXPECT_EQ(img.GetPixelIndex(1, 0), 200);

    Bytes thirteen;
    // One byte short of a file header.
    thirteen.fill(13, 'B');
    EXPECT_EQ(DecodeError(thirteen), "Not a BMP");
    EXPECT_EQ(DecodeError(FileStart(0)), "Error reading BMP info");
}

TEST(BmpCodec, ShortPaletteWithOffset)
{
    // The pixel offset counts just 20 palette entries; a reader that assumed 256 would look for
    // the pixels 944 bytes too late.
    Bytes b = FileStart(14 + 40 + 20 * 4);
    PutInfo(b, {40, 3, 1, 8, 0, 20});
    for (int i = 0; i < 20; i++)
        b.u8(i).u8(i * 2).u8(i * 3).u8(0);
    b.u8(19).u8(0).u8(5).u8(0);
    CDibImage img = Decoded(b);
    EXPECT_EQ(img.GetPixelIndex(0, 0), 19);
    EXPECT_EQ(img.GetPixelIndex(2, 0), 5);
    EXPECT_EQ(img.GetPaletteColor(19), (RGBQUAD{19, 38, 57, 0}));
}

TEST(BmpCodec, Os2CoreHeader)
{
    Bytes b = FileStart(14 + 12 + 16 * 3);
    // The core header has 16-bit width and height, and its palette entries below take 3 bytes
    // instead of 4.
    b.u32(12).u16(2).u16(1).u16(1).u16(4);
    for (int i = 0; i < 16; i++)
        b.u8(i).u8(i + 16).u8(i + 32);
    // The high half of the byte is the left pixel: 0x3A gives index 3, then index 10.
    b.u8(0x3A).u8(0).u16(0);
    CDibImage img = Decoded(b);
    EXPECT_EQ(img.GetBpp(), 4);
    EXPECT_EQ(img.GetPixelColor(0, 0), (RGBQUAD{3, 19, 35, 0}));
    EXPECT_EQ(img.GetPixelColor(1, 0), (RGBQUAD{10, 26, 42, 0}));
    EXPECT_EQ(img.info.xDpi, 0);
}

TEST(BmpCodec, SixteenAndThirtyTwoBits)
{
    Bytes b16 = FileStart(54);
    PutInfo(b16, {40, 1, 1, 16});
    // Without masks 16-bit pixels are 5-5-5, so 0x7C00 is red 31. It is expected as 31 * 8 = 248,
    // with the low bits left at zero.
    b16.u16(0x7C00).u16(0);
    CDibImage img = Decoded(b16);
    EXPECT_EQ(img.GetBpp(), 24);
    EXPECT_EQ(img.GetPixelColor(0, 0), (RGBQUAD{0, 0, 248, 0}));

    // 5-6-5 bit fields: the file's masks are used.
    Bytes bf = FileStart(54 + 12);
    PutInfo(bf, {40, 2, 1, 16, BI_BITFIELDS});
    // The three masks stand between header and pixels. 0x07E0 is green 63, giving 63 * 4 = 252;
    // 0xF81F has red and blue at 31, giving 248 for each.
    bf.u32(0xF800).u32(0x07E0).u32(0x001F).u16(0x07E0).u16(0xF81F);
    CDibImage img565 = Decoded(bf);
    EXPECT_EQ(img565.GetPixelColor(0, 0), (RGBQUAD{0, 252, 0, 0}));
    EXPECT_EQ(img565.GetPixelColor(1, 0), (RGBQUAD{248, 0, 248, 0}));

    Bytes b32 = FileStart(54);
    PutInfo(b32, {40, 2, 1, 32});
    b32.u8(1).u8(2).u8(3).u8(4).u8(5).u8(6).u8(7).u8(8);
    CDibImage img32 = Decoded(b32);
    // Pixels are blue, green, red and a fourth byte that is dropped: the 8 must not appear in the
    // result.
    EXPECT_EQ(img32.GetPixelColor(1, 0), (RGBQUAD{5, 6, 7, 0}));
}

TEST(BmpCodec, LongHeadersAndTopDownRows)
{
    // V5 header (124 bytes), 8-bit, top-down: the palette follows the full header.
    Bytes b = FileStart(14 + 124 + 1024);
    PutInfo(b, {124, 1, -2, 8});
    for (int i = 0; i < 256; i++)
        b.u8(i).u8(0).u8(0).u8(0);
    b.u8(10).fill(3, 0).u8(20).fill(3, 0);
    CDibImage img = Decoded(b);
    EXPECT_EQ(img.GetHeight(), 2);
    EXPECT_EQ(img.GetPixelIndex(0, 1), 10); // first file row is the top
    EXPECT_EQ(img.GetPixelIndex(0, 0), 20);
    EXPECT_EQ(img.GetPaletteColor(20).rgbBlue, 20);
}

TEST(BmpCodec, Rle8AndRle4)
{
    Bytes r8 = FileStart(14 + 40 + 1024);
    PutInfo(r8, {40, 4, 2, 8, BI_RLE8});
    r8.fill(1024, 0);
    r8.u8(3).u8(9).u8(0).u8(0);              // bottom row: 9 9 9, end of line
    r8.u8(0).u8(3).u8(1).u8(2).u8(3).u8(0);  // absolute 1 2 3 + pad
    r8.u8(0).u8(0).u8(0).u8(1);              // end of line on the last row, then end
    CDibImage img = Decoded(r8);
    EXPECT_EQ(img.GetPixelIndex(2, 0), 9);
    // The first run covered three of the four columns, so this pixel must hold 0.
    EXPECT_EQ(img.GetPixelIndex(3, 0), 0);
    EXPECT_EQ(img.GetPixelIndex(2, 1), 3);

    Bytes r4 = FileStart(14 + 40 + 64);
    PutInfo(r4, {40, 5, 1, 4, BI_RLE4});
    r4.fill(64, 0);
    r4.u8(0).u8(2).u8(1).u8(0); // delta: one column right
    // The run alternates the two halves of 0x12, giving 1, 2, 1 in columns 1 to 3.
    r4.u8(3).u8(0x12).u8(0).u8(1);
    CDibImage img4 = Decoded(r4);
    EXPECT_EQ(img4.GetPixelIndex(1, 0), 1);
    EXPECT_EQ(img4.GetPixelIndex(2, 0), 2);
    EXPECT_EQ(img4.GetPixelIndex(3, 0), 1);
}

TEST(BmpCodec, RleNeverWritesOutsideAndStopsAtTheEnd)
{
    Bytes b = FileStart(14 + 40 + 1024);
    PutInfo(b, {40, 2, 2, 8, BI_RLE8});
    b.fill(1024, 0);
    b.u8(255).u8(7);                   // run far past the row end
    b.u8(0).u8(2).u8(255).u8(255);     // delta past the image
    b.u8(0).u8(255).fill(10, 1);       // absolute run cut by the end of the stream
    CDibImage img = Decoded(b);
    EXPECT_EQ(img.GetPixelIndex(1, 0), 7);
    // The long run must stop at the row end and not wrap into the next row, and the absolute run
    // after the delta must not land here either.
    EXPECT_EQ(img.GetPixelIndex(0, 1), 0);
}

TEST(BmpCodec, CompressionRefusals)
{
    struct Case {
        uint16_t bpp;
        uint32_t compression;
        const char* message;
    };
    const Case cases[] = {{24, 1, "unknown compression"},
                          {8, 3, "compression type not supported"},
                          {32, 2, "unknown compression"},
                          {16, 1, "unknown compression"}};
    for (const auto& c : cases) {
        Bytes b = FileStart(0);
        PutInfo(b, {40, 1, 1, c.bpp, c.compression});
        // Enough bytes for a palette and pixels, so a refusal can't come from a short file.
        b.fill(1100, 0);
        EXPECT_EQ(DecodeError(b), c.message) << c.bpp;
    }
}

TEST(BmpCodec, SizesPastTheCapAreRefusedBeforeAllocation)
{
    Bytes b = FileStart(54);
    // 100000 * 100000 is 10^10, which doesn't fit in 32 bits, so the size check needs wider
    // arithmetic.
    PutInfo(b, {40, 100000, 100000, 24});
    std::string err = DecodeError(b);
    EXPECT_NE(err.find("100000 x 100000"), std::string::npos) << err;
    Bytes neg = FileStart(54);
    PutInfo(neg, {40, -4, 4, 24});
    EXPECT_FALSE(DecodeError(neg).empty());
    Bytes minHeight = FileStart(54);
    // INT32_MIN has no positive counterpart in 32 bits, so it can't simply be negated as other
    // top-down heights are.
    PutInfo(minHeight, {40, 4, INT32_MIN, 24});
    EXPECT_FALSE(DecodeError(minHeight).empty());
}

TEST(BmpCodec, ShortPixelDataIsNotAnError)
{
    Bytes b = FileStart(54);
    PutInfo(b, {40, 4, 4, 24});
    // Only 5 of the 48 pixel bytes are there: the first pixel and part of the second.
    b.fill(5, 0xFF);
    CDibImage img = Decoded(b);
    EXPECT_EQ(img.GetPixelColor(0, 0).rgbBlue, 0xFF);
    EXPECT_EQ(img.GetPixelColor(3, 3), (RGBQUAD{0, 0, 0, 0})); // unread rows are cleared
}

// Damaged copies of valid files of every kind: decoding must end cleanly (the sanitizers check
// that nothing is read or written outside a buffer).
TEST(BmpCodec, SurvivesDamagedFiles)
{
    std::vector<std::vector<uint8_t>> seeds;
    for (uint32_t bpp : {1u, 4u, 8u, 24u}) {
        std::unique_ptr<CDibImage> img(testutil::MakeRandom(7, 5, bpp, bpp));
        seeds.push_back(testutil::EncodeToBytes(*img, IMAGE_FORMAT_BMP));
    }
    // Run-length headers may legally ask for large pictures; a small cap keeps the loop quick.
    const uint64_t savedCap = MaxPixels();
    SetMaxPixels(1 << 20);
    // The fixed seed makes a failing round repeatable.
    std::mt19937 rng(1234);
    int decoded = 0;
    for (int round = 0; round < 3000; round++) {
        std::vector<uint8_t> data = seeds[round % seeds.size()];
        int edits = 1 + int(rng() % 8);
        for (int e = 0; e < edits; e++) {
            // Edits stay within the first 80 bytes, where the headers and the start of the palette
            // or pixels are, so most of them hit fields that steer decoding.
            size_t at = rng() % std::min<size_t>(data.size(), 80);
            data[at] = uint8_t(rng());
        }
        if (rng() % 4 == 0)
            data.resize(rng() % data.size());
        CDibImage img;
        CImageStream s(data.data(), data.size());
        if (img.Decode(s, IMAGE_FORMAT_BMP))
            decoded++;
        else
            EXPECT_NE(img.GetLastError()[0], '\0');
    }
    // The cap is shared by the whole process. The loop uses EXPECT and not ASSERT, so a failed
    // check can't return before this line.
    SetMaxPixels(savedCap);
    // Shows that some damaged files still got through to a full decode.
    EXPECT_GT(decoded, 0);
}

TEST(BmpCodec, ResolutionSurvivesTransforms)
{
    std::unique_ptr<CDibImage> img(testutil::MakeRandom(4, 3, 24, 9));
    img->SetXDpi(300);
    // Different values for x and y, so a swap of the two would be noticed.
    img->SetYDpi(200);
    ASSERT_TRUE(img->Mirror());
    ASSERT_TRUE(img->Rotate(12.5f));
    std::vector<uint8_t> file = testutil::EncodeToBytes(*img, IMAGE_FORMAT_BMP);
    CDibImage back;
    ASSERT_TRUE(testutil::DecodeBytes(back, file, IMAGE_FORMAT_BMP));
    EXPECT_EQ(back.info.xDpi, 300);
    EXPECT_EQ(back.info.yDpi, 200);
}

TEST(BmpCodec, HeaderCannotBuyABufferTheFileCannotFill)
{
    Bytes b = FileStart(54);
    // The header promises 8000 * 8000 * 3 = 192000000 pixel bytes and 100 follow. A small picture
    // with missing rows is accepted, as the short pixel data test shows, but not a shortfall like
    // this.
    PutInfo(b, {40, 8000, 8000, 24});
    b.fill(100, 1);
    std::string err = DecodeError(b);
    EXPECT_NE(err.find("Truncated BMP"), std::string::npos) << err;

    // Run-length data may legitimately describe a large, mostly blank picture.
    Bytes rle = FileStart(14 + 40 + 1024);
    PutInfo(rle, {40, 3000, 3000, 8, BI_RLE8});
    // A run of two pixels and the end marker are the whole stream for 9 million pixels.
    rle.fill(1024, 0).u8(2).u8(5).u8(0).u8(1);
    CDibImage img = Decoded(rle);
    EXPECT_EQ(img.GetPixelIndex(1, 0), 5);
}

TEST(BmpCodec, EmptyRowsCannotMultiplyWithoutBound)
{
    Bytes b = FileStart(54);
    // With a width of 0 the pixel count is 0 and passes any cap on the product, so the height
    // needs a limit of its own.
    PutInfo(b, {40, 0, -2000000000, 24});
    std::string err = DecodeError(b);
    EXPECT_NE(err.find("exceeds"), std::string::npos) << err;
}
