// PCX reader: every bit and plane layout, the palettes, run-length decoding, refusals, damaged
// input.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "core/ImageStream.h"
#include "core/Limits.h"
#include "formats/DibImagePcx.h"

using testutil::Bytes;

namespace {

// 16-entry header palette: entry i is red 16 i + 1, green 2 i, blue 255 - i.
std::vector<uint8_t> HeaderPalette()
{
    // The bytes go in as the file stores them, red, green, blue; 16 entries make the 48 bytes that
    // Header expects here. The largest value, 16 x 15 + 1 = 241, still fits a byte.
    std::vector<uint8_t> p;
    for (int i = 0; i < 16; i++)
        p.insert(p.end(), {uint8_t(16 * i + 1), uint8_t(2 * i), uint8_t(255 - i)});
    return p;
}

// Builds the 128-byte header with 16-bit fields at fixed places: window at bytes 4 to 11, palette
// at 16 to 63, plane count at 65, line length at 66. Some tests patch bytes 4, 8 and 65 directly,
// so the order and sizes must stay. A palette that is not 48 bytes long would shift the fields
// after it.
Bytes Header(int bits, int planes, int bytesPerLine, int width, int height, int xmin = 0, int ymin = 0,
             const std::vector<uint8_t>& palette = HeaderPalette())
{
    Bytes b;
    b.u8(10).u8(5).u8(1).u8(bits);
    // The window's far corner is inclusive, hence the - 1: a width of 11 from xmin 0 stores 10.
    b.u16(xmin).u16(ymin).u16(xmin + width - 1).u16(ymin + height - 1);
    b.u16(300).u16(300);
    b.raw(palette);
    b.u8(0).u8(planes).u16(bytesPerLine);
    b.fill(128 - b.data.size(), 0);
    return b;
}

// Run-length encodes data: runs of equal bytes as run codes, bytes of 0xC0 and above as runs of 1.
std::vector<uint8_t> Rle(const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> out;
    // The loop advances by the run it has just written. Runs ignore line and plane borders, so a
    // caller that passes the whole picture also gets runs that cross them.
    for (size_t i = 0; i < data.size();) {
        size_t run = 1;
        while (i + run < data.size() && run < 63 && data[i + run] == data[i])
            run++;
        // A count has six bits, so a run stops at 63. A lone byte below 0xC0 stands for itself; a
        // lone 0xFF must become 0xC1 0xFF, or it would be taken for a count of 63.
        if (run > 1 || data[i] >= 0xC0)
            out.push_back(uint8_t(0xC0 | run));
        out.push_back(data[i]);
        i += run;
    }
    return out;
}

bool DecodePcx(CDibImage& img, const std::vector<uint8_t>& bytes)
{
    return testutil::DecodeBytes(img, bytes, IMAGE_FORMAT_PCX);
}

// Sets the pixel cap for one scope. The member initializer saves the old cap before the
// constructor body replaces it, and the destructor puts it back even when a failed ASSERT leaves
// the test early.
struct PixelCapScope {
    uint64_t saved = MaxPixels();
    explicit PixelCapScope(uint64_t pixels) { SetMaxPixels(pixels); }
    ~PixelCapScope() { SetMaxPixels(saved); }
};

// Packs one plane line of 1-bit values, most significant bit first.
std::vector<uint8_t> PackBits(const std::vector<int>& values, int bytesPerLine)
{
    // Value x lands in byte x / 8 under mask 0x80 >> (x % 8): value 9 sets 0x40 in byte 1. The
    // caller must pass no more than 8 x bytesPerLine values, as the index is not checked.
    std::vector<uint8_t> line(size_t(bytesPerLine), 0);
    for (size_t x = 0; x < values.size(); x++)
        if (values[x])
            line[x / 8] |= uint8_t(0x80 >> (x % 8));
    return line;
}

// Index of test pixel (x, k) for a file with the given number of colours; k counts lines from
// the top.
int IndexAt(int x, int k, int colors) { return (x * 5 + k * 3 + 1) % colors; }

// A file of 1-bit planes whose combined index at (x, k) is IndexAt(x, k, 1 << planes).
std::vector<uint8_t> PlanarFile(int planes, int width, int height)
{
    // For 13 pixels this is 20 / 8 + 1 = 3: two bytes that hold pixels and one that must not reach
    // the image.
    const int bpl = (width + 7) / 8 + 1; // one spare byte per plane line
    Bytes b = Header(1, planes, bpl, width, height);
    std::vector<uint8_t> data;
    for (int k = 0; k < height; k++)
        for (int p = 0; p < planes; p++) {
            // Plane p carries bit p of the index, so an index of 5 sets its bit in planes 0 and 2.
            // All planes of one line come before the next line.
            std::vector<int> bits;
            for (int x = 0; x < width; x++)
                bits.push_back((IndexAt(x, k, 1 << planes) >> p) & 1);
            auto line = PackBits(bits, bpl);
            line.back() = 0xFF; // beyond the width: ignored
            data.insert(data.end(), line.begin(), line.end());
        }
    b.raw(Rle(data));
    return b.data;
}

void ExpectHeaderPalette(const CDibImage& img, int entries)
{
    // RGBQUAD lists blue first, so the components stand in reverse of the order in HeaderPalette.
    // The caller gives the number of entries because a 1-bit image is checked for two only.
    for (int i = 0; i < entries; i++)
        EXPECT_EQ(img.GetPaletteColor(uint8_t(i)), (RGBQUAD{uint8_t(255 - i), uint8_t(2 * i), uint8_t(16 * i + 1), 0}))
            << i;
}

} // namespace

TEST(PcxDecode, OneBitOnePlaneIsBlackAndWhite)
{
    // Red and blue are put in the header so that the black and white found below prove that this
    // layout does not take its colours from there. The padding to 48 bytes keeps the later header
    // fields in place.
    std::vector<uint8_t> redBlue = {255, 0, 0, 0, 0, 255};
    redBlue.resize(48, 0);
    Bytes b = Header(1, 1, 2, 11, 3, 0, 0, redBlue);
    std::vector<uint8_t> data;
    for (int k = 0; k < 3; k++) {
        std::vector<int> bits;
        for (int x = 0; x < 11; x++)
            bits.push_back(IndexAt(x, k, 2));
        auto line = PackBits(bits, 2);
        data.insert(data.end(), line.begin(), line.end());
    }
    b.raw(Rle(data));
    CDibImage img;
    ASSERT_TRUE(DecodePcx(img, b.data)) << img.GetLastError();
    EXPECT_EQ(img.GetBpp(), 1);
    EXPECT_EQ(img.GetPaletteColor(0), (RGBQUAD{0, 0, 0, 0}));
    EXPECT_EQ(img.GetPaletteColor(1), (RGBQUAD{255, 255, 255, 0}));
    // The image counts rows from the bottom and the file from the top, so file line k is image row
    // 2 - k.
    for (int k = 0; k < 3; k++)
        for (int x = 0; x < 11; x++)
            ASSERT_EQ(img.GetPixelIndex(x, 2 - k), IndexAt(x, k, 2)) << x << "," << k;
}

TEST(PcxDecode, BitPlaneLayouts)
{
    // planes -> image depth, index kept from the combined planes, header palette entries used
    struct Case {
        // With two planes the combined index runs from 0 to 3, but the image has one bit per pixel
        // and keeps only the lowest: at x = 1, k = 0 the index is 6 % 4 = 2 and the pixel reads 0.
        // Three planes give eight values in a 4-bit image, which still carries all 16 header
        // entries.
        int planes, bpp, keptBits, paletteEntries;
    } cases[] = {{2, 1, 1, 2}, {3, 4, 3, 16}, {4, 4, 4, 16}};
    for (const auto& c : cases) {
        CDibImage img;
        ASSERT_TRUE(DecodePcx(img, PlanarFile(c.planes, 13, 4))) << img.GetLastError();
        EXPECT_EQ(img.GetBpp(), c.bpp) << c.planes;
        ExpectHeaderPalette(img, c.paletteEntries);
        for (int k = 0; k < 4; k++)
            for (int x = 0; x < 13; x++)
                ASSERT_EQ(img.GetPixelIndex(x, 3 - k), IndexAt(x, k, 1 << c.planes) & ((1 << c.keptBits) - 1))
                    << c.planes << " planes " << x << "," << k;
    }
}

TEST(PcxDecode, PackedTwoAndFourBitPixels)
{
    // 2 bits: four pixels a byte, first in bits 7-6; 4 bits: two a byte, high nibble first.
    Bytes two = Header(2, 1, 2, 7, 1);
    // 0x1B is 00 01 10 11 and 0xE4 is 11 10 01 00, giving 0 1 2 3 3 2 1 and a last 0 that lies
    // beyond the width of 7.
    two.raw(Rle({0x1B, 0xE4}));
    CDibImage a;
    ASSERT_TRUE(DecodePcx(a, two.data)) << a.GetLastError();
    EXPECT_EQ(a.GetBpp(), 4);
    const int expected2[7] = {0, 1, 2, 3, 3, 2, 1};
    for (int x = 0; x < 7; x++)
        EXPECT_EQ(a.GetPixelIndex(x, 0), expected2[x]);
    ExpectHeaderPalette(a, 16);

    Bytes four = Header(4, 1, 2, 3, 1);
    // Three pixels use three of the four nibbles; the final 0xF is padding.
    four.raw(Rle({0xA5, 0x3F}));
    CDibImage b;
    ASSERT_TRUE(DecodePcx(b, four.data)) << b.GetLastError();
    EXPECT_EQ(b.GetBpp(), 4);
    EXPECT_EQ(b.GetPixelIndex(0, 0), 0xA);
    EXPECT_EQ(b.GetPixelIndex(1, 0), 0x5);
    EXPECT_EQ(b.GetPixelIndex(2, 0), 0x3);
}

TEST(PcxDecode, TwoHundredFiftySixColours)
{
    Bytes b = Header(8, 1, 4, 3, 2);
    b.raw(Rle({1, 2, 200, 9, 250, 251, 252, 0}));
    // The 256 colours follow the pixel data: a marker byte 0x0C, then 768 bytes of red, green,
    // blue. Entry 200 is red 200, green 55 and blue 200 / 3 = 66.
    Bytes good = b;
    good.u8(0x0C);
    for (int i = 0; i < 256; i++)
        good.u8(i).u8(255 - i).u8(i / 3);
    CDibImage img;
    ASSERT_TRUE(DecodePcx(img, good.data)) << img.GetLastError();
    EXPECT_EQ(img.GetBpp(), 8);
    EXPECT_EQ(img.GetPaletteColor(200), (RGBQUAD{66, 55, 200, 0}));
    EXPECT_EQ(img.GetPixelIndex(2, 1), 200);
    EXPECT_EQ(img.GetPixelIndex(0, 0), 250);

    // Only the marker differs from what the reader accepts. The target already holds a 2 x 2
    // image, and its width after the failure shows that a refused file does not replace it.
    Bytes bad = b;
    bad.u8(0x0D).fill(768, 1);
    CDibImage img2(2, 2, 8, 0);
    EXPECT_FALSE(DecodePcx(img2, bad.data));
    EXPECT_STREQ(img2.GetLastError(), "bad color map signature");
    EXPECT_EQ(img2.GetWidth(), 2);

    CDibImage img3;
    EXPECT_FALSE(DecodePcx(img3, b.data)); // nothing after the data
    EXPECT_STREQ(img3.GetLastError(), "bad color map signature");
}

TEST(PcxDecode, TwentyFourBitPlanes)
{
    Bytes b = Header(8, 3, 2, 2, 2);
    // Top line: red plane, green plane, blue plane; then the second line.
    b.raw(Rle({10, 11, 20, 21, 30, 31, 40, 41, 50, 51, 60, 61}));
    // Pixel (0, 1) takes the first byte of each plane of the top line: red 10, green 20, blue 30.
    // No colour table follows the data in this layout.
    CDibImage img;
    ASSERT_TRUE(DecodePcx(img, b.data)) << img.GetLastError();
    EXPECT_EQ(img.GetBpp(), 24);
    EXPECT_EQ(img.GetPixelColor(0, 1), (RGBQUAD{30, 20, 10, 0}));
    EXPECT_EQ(img.GetPixelColor(1, 1), (RGBQUAD{31, 21, 11, 0}));
    EXPECT_EQ(img.GetPixelColor(0, 0), (RGBQUAD{60, 50, 40, 0}));
}

TEST(PcxDecode, RunCodes)
{
    // 0xC5 0x20 gives five 0x20; 0xC1 0xC0 one 0xC0; a count of 0 repeats nothing; runs cross
    // scan lines.
    Bytes b = Header(8, 1, 4, 4, 2);
    // The run of five fills the top line and the first byte of the second. The bytes produced are
    // 5 + 1 + 0 + 1 + 1 = 8, exactly the 4 x 2 pixels, so the marker 0x0C comes right after them.
    b.u8(0xC5).u8(0x20).u8(0xC1).u8(0xC0).u8(0xC0).u8(0x77).u8(7).u8(8);
    b.u8(0x0C).fill(768, 0);
    CDibImage img;
    ASSERT_TRUE(DecodePcx(img, b.data)) << img.GetLastError();
    const int top[4] = {0x20, 0x20, 0x20, 0x20}, bottom[4] = {0x20, 0xC0, 7, 8};
    for (int x = 0; x < 4; x++) {
        EXPECT_EQ(img.GetPixelIndex(x, 1), top[x]);
        EXPECT_EQ(img.GetPixelIndex(x, 0), bottom[x]);
    }
}

TEST(PcxDecode, DataErrors)
{
    // Each of these pictures needs 4 bytes. Here runs of 3 and 2 would give 5, one past the end;
    // the next file stops after 3 bytes, and the last one stops between a run code and its value.
    Bytes spans = Header(8, 1, 2, 2, 2);
    spans.u8(0xC3).u8(1).u8(0xC2).u8(2).u8(0x0C).fill(768, 0);
    Bytes shortData = Header(8, 1, 2, 2, 2);
    shortData.u8(1).u8(2).u8(3);
    Bytes runCut = Header(8, 1, 2, 2, 2);
    runCut.u8(1).u8(0xC2);
    // The 127-byte file is one byte short of a header. The last two are padded to the full 128, so
    // they get as far as the checks of the first byte and of the encoding byte.
    struct Case {
        std::vector<uint8_t> file;
        const char* message;
    } cases[] = {
        {spans.data, "repeat count spans end of image"},
        {shortData.data, "corrupted PCX"},
        {runCut.data, "corrupted PCX"},
        {std::vector<uint8_t>(127, 10), "Can't read PCX image"},
        {Bytes().u8(11).fill(127, 1).data, "Error: Not a PCX file"},
        {Bytes().u8(10).u8(5).u8(0).fill(125, 1).data, "PCX file has unknown encoding scheme"},
    };
    for (const auto& c : cases) {
        CDibImage img;
        EXPECT_FALSE(DecodePcx(img, c.file)) << c.message;
        EXPECT_STREQ(img.GetLastError(), c.message);
        EXPECT_FALSE(img.IsValid());
    }
}

TEST(PcxDecode, UnsupportedLayouts)
{
    // The layouts the other tests decode are 1 bit with 1 to 4 planes, 2, 4 or 8 bits with one
    // plane, and 8 bits with three. The message depends on the combination: three planes of 2 or 4
    // bits have their own text, as do more than four planes.
    struct Case {
        int bits, planes;
        const char* message;
    } cases[] = {
        {1, 5, "Can't handle image with more than 4 planes"},
        {1, 0, "Can't handle bits per pixel image with planes."},
        {2, 3, "Can't handle more than 1 bit per pixel"},
        {4, 3, "Can't handle more than 1 bit per pixel"},
        {2, 2, "Can't handle bits per pixel image with planes."},
        {4, 4, "Can't handle bits per pixel image with planes."},
        {8, 2, "Can't handle bits per pixel image with planes."},
        {8, 4, "Can't handle bits per pixel image with planes."},
        {3, 1, "Can't handle bits per pixel image with planes."},
        {0, 1, "Can't handle bits per pixel image with planes."},
        {16, 1, "Can't handle bits per pixel image with planes."},
    };
    for (const auto& c : cases) {
        Bytes b = Header(c.bits, c.planes, 4, 2, 2);
        // Even five planes need only 4 x 5 x 2 = 40 bytes, so 64 plain bytes rule out a refusal
        // for lack of data.
        b.fill(64, 1);
        CDibImage img;
        EXPECT_FALSE(DecodePcx(img, b.data)) << c.bits << "/" << c.planes;
        EXPECT_STREQ(img.GetLastError(), c.message) << c.bits << "/" << c.planes;
    }
}

TEST(PcxDecode, WindowAndLinePadding)
{
    // Xmin 10, Xmax 19: ten pixels wide; 12 bytes a line, the last two ignored.
    Bytes b = Header(8, 1, 12, 10, 1, 10, 5);
    std::vector<uint8_t> line;
    // The padding value 99 differs from all ten pixel values, so a line read with the wrong length
    // shows up as a wrong pixel.
    for (int x = 0; x < 12; x++)
        line.push_back(uint8_t(x < 10 ? x + 1 : 99));
    b.raw(Rle(line)).u8(0x0C).fill(768, 0);
    CDibImage img;
    ASSERT_TRUE(DecodePcx(img, b.data)) << img.GetLastError();
    EXPECT_EQ(img.GetWidth(), 10);
    EXPECT_EQ(img.GetHeight(), 1);
    for (int x = 0; x < 10; x++)
        EXPECT_EQ(img.GetPixelIndex(x, 0), x + 1);
    // The decoded image reports BMP as its format and 72 dpi, although the header says 300.
    EXPECT_EQ(img.info.formatCode, uint32_t(IMAGE_FORMAT_BMP));
    EXPECT_EQ(img.info.xDpi, 72);
    EXPECT_EQ(img.info.yDpi, 72);
}

TEST(PcxDecode, LinesShorterThanTheWidthReadAsZero)
{
    // 20 pixels but one byte per line: the pixels the lines do not hold are 0.
    Bytes b = Header(1, 1, 1, 20, 2);
    // 0xFF sets the first eight pixels of the top line; 0xAA is 10101010 and sets the even ones of
    // the bottom line. Twenty pixels would need three bytes, so pixels 8 to 19 have no data.
    b.raw(Rle({0xFF, 0xAA}));
    CDibImage img;
    ASSERT_TRUE(DecodePcx(img, b.data)) << img.GetLastError();
    for (int x = 0; x < 20; x++) {
        EXPECT_EQ(img.GetPixelIndex(x, 1), x < 8 ? 1 : 0);
        EXPECT_EQ(img.GetPixelIndex(x, 0), x < 8 ? (x + 1) % 2 : 0);
    }

    Bytes rgb = Header(8, 3, 1, 3, 1);
    // Each plane has one byte for three pixels: pixel 0 gets red 5, green 6, blue 7, and the last
    // pixel stays black.
    rgb.raw(Rle({5, 6, 7}));
    CDibImage img2;
    ASSERT_TRUE(DecodePcx(img2, rgb.data)) << img2.GetLastError();
    EXPECT_EQ(img2.GetPixelColor(0, 0), (RGBQUAD{7, 6, 5, 0}));
    EXPECT_EQ(img2.GetPixelColor(2, 0), (RGBQUAD{0, 0, 0, 0}));
}

TEST(PcxDecode, SizesAreChecked)
{
    Bytes inverted = Header(8, 1, 2, 2, 2);
    // Xmin becomes 5 and Xmax 0, so the width works out as 0 - 5 + 1 = -4. The message must show
    // the negative number, not a wrapped one.
    inverted.data[8] = 0; // Xmax below Xmin
    inverted.data[4] = 5;
    CDibImage img;
    EXPECT_FALSE(DecodePcx(img, inverted.data));
    EXPECT_STREQ(img.GetLastError(), "Invalid PCX image size -4 x 2");

    // Huge lines on a tiny picture: refused before anything that size is allocated.
    Bytes wide = Header(8, 3, 65535, 1, 60000);
    CDibImage img2;
    EXPECT_FALSE(DecodePcx(img2, wide.data));
    EXPECT_NE(std::string(img2.GetLastError()).find("exceeds the limit"), std::string::npos) << img2.GetLastError();

    // 65535 x 65535 is 4294836225 pixels, more than a signed 32-bit number can hold.
    Bytes big = Header(8, 1, 2, 65535, 65535);
    CDibImage img3;
    EXPECT_FALSE(DecodePcx(img3, big.data));
    EXPECT_STREQ(img3.GetLastError(), PixelCapMessage(65535, 65535).c_str());
}

TEST(PcxDecode, HelpersUnpackLines)
{
    uint8_t out[32];
    const uint8_t packed[2] = {0xB4, 0x0F};
    // At one bit each, 0xB4 is 10110100. The same bytes give 10 11 01 00 = 2, 3, 1, 0 at two bits
    // and 0xB, 0x4 at four. The output grows to 8 values per input byte, so the buffer must allow
    // for 16 here.
    CDibImagePcx::UnpackPixels(out, packed, 2, 1);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 16), (std::vector<uint8_t>{1, 0, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1}));
    CDibImagePcx::UnpackPixels(out, packed, 2, 2);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8), (std::vector<uint8_t>{2, 3, 1, 0, 0, 0, 3, 3}));
    CDibImagePcx::UnpackPixels(out, packed, 2, 4);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0xB, 0x4, 0x0, 0xF}));

    const uint8_t planes[3] = {0xF0, 0xCC, 0xAA}; // one byte per plane
    // The first plane is the lowest bit: pixel 1 has bits 1, 1, 0 in the three planes and becomes
    // 1 + 2 = 3; pixel 4 has 0, 1, 1 and becomes 6.
    CDibImagePcx::PlanesToPixels(out, planes, 1, 3);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8), (std::vector<uint8_t>{7, 3, 5, 1, 6, 2, 4, 0}));
}

TEST(PcxEncode, IsNotWritten)
{
    std::unique_ptr<CDibImage> img(testutil::MakeRandom(3, 3, 8, 1));
    CImageStream stream(CImageStream::MemoryKind);
    // The size of 0 checks that the refusal comes before anything is written to the stream.
    EXPECT_FALSE(img->Encode(stream, IMAGE_FORMAT_PCX));
    EXPECT_STREQ(img->GetLastError(), "Unsupported operation for this format");
    EXPECT_EQ(stream.Size(), 0);
}

TEST(PcxDamaged, MutatedFilesDecodeCleanly)
{
    // The four seeds cover four planes, one plane, 8-bit with a colour table and 24-bit, and the
    // loop uses them in turn, 750 times each.
    std::vector<std::vector<uint8_t>> seeds = {PlanarFile(4, 19, 7), PlanarFile(1, 9, 5)};
    {
        Bytes b = Header(8, 1, 6, 5, 4);
        std::vector<uint8_t> data(24);
        for (size_t i = 0; i < data.size(); i++)
            data[i] = uint8_t(i * 37);
        b.raw(Rle(data)).u8(0x0C).fill(768, 3);
        seeds.push_back(b.data);
        Bytes rgb = Header(8, 3, 4, 4, 3);
        rgb.raw(Rle(std::vector<uint8_t>(36, 0xC7)));
        seeds.push_back(rgb.data);
    }
    // An edited window can ask for a huge picture; the cap of 1048576 pixels keeps the 3000 rounds
    // quick.
    PixelCapScope cap(1 << 20);
    // The fixed seed makes a failing round come up again on the next run.
    std::mt19937 rng(4242);
    for (int i = 0; i < 3000; i++) {
        std::vector<uint8_t> data = seeds[size_t(i) % seeds.size()];
        const int edits = 1 + int(rng() % 6);
        for (int e = 0; e < edits; e++) {
            // About half the edits aim at the header: mostly bytes 0 to 11, which hold the
            // signature, depth and window, and one time in twelve the plane count at byte 65. The
            // rest fall anywhere in the file.
            const size_t at = (rng() & 1) ? (rng() % 12 == 0 ? 65 : rng() % 12) : rng() % data.size();
            switch (rng() % 4) {
            // An earlier edit may have cut the file below the chosen offset, hence the modulo. The
            // resize keeps at least one byte, so the modulo never divides by zero.
            case 0: data[at % data.size()] = uint8_t(rng()); break;
            case 1: data[at % data.size()] ^= uint8_t(1u << (rng() % 8)); break;
            case 2: data.resize(std::max<size_t>(1, at)); break;
            default: data.insert(data.begin() + long(at % data.size()), uint8_t(rng())); break;
            }
        }
        CDibImage img;
        // Damaged data may still decode; what must hold is that the result of the call and the
        // state of the image agree.
        if (DecodePcx(img, data))
            ASSERT_TRUE(img.IsValid());
        else
            ASSERT_FALSE(img.IsValid());
    }
}

TEST(PcxCli, ConvertsToBmp)
{
    testutil::TempDir dir;
    dir.Write("ega.pcx", PlanarFile(4, 12, 5));
    auto r = testutil::RunCli({"convert", dir.Path("ega.pcx"), dir.Path("ega.bmp")});
    ASSERT_EQ(r.status, 0) << r.err;
    CDibImage img;
    ASSERT_TRUE(img.Decode(dir.Path("ega.bmp").c_str(), IMAGE_FORMAT_BMP));
    EXPECT_EQ(img.GetBpp(), 4);
    for (int k = 0; k < 5; k++)
        for (int x = 0; x < 12; x++)
            ASSERT_EQ(img.GetPixelIndex(x, 4 - k), IndexAt(x, k, 16));
    // PCX can be read but not written, so the same input fails with status 1 once the output name
    // asks for PCX.
    r = testutil::RunCli({"convert", dir.Path("ega.pcx"), dir.Path("out.pcx")});
    EXPECT_EQ(r.status, 1);
}
