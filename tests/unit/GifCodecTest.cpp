// GIF reader and writer: hand-made files for each behaviour, LZW round trips, damaged input.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "OtherReader.h"
#include "TestUtil.h"
#include "core/ImageStream.h"
#include "core/Limits.h"
#include "formats/DibImageGif.h"

using testutil::Bytes;

namespace {

// ---- building GIF files ----

// LSB-first bit packing into data sub-blocks of at most 255 bytes.
struct CodeWriter {
    std::vector<uint8_t> bytes;
    // Bits not yet written, the oldest lowest. Put() leaves fewer than 8 behind, so even a 12-bit
    // code brings it to 19 at most and 32 bits are enough.
    uint32_t acc = 0;
    int bits = 0;
    // Places the code above the waiting bits and moves out whole bytes. With 3-bit codes 4, 1 and
    // 5, acc becomes 4, 12 and 332; the third call reaches 9 bits, writes 0x4C and keeps a single
    // 1 bit.
    void Put(int code, int width)
    {
        acc |= uint32_t(code) << bits;
        bits += width;
        while (bits >= 8) {
            bytes.push_back(uint8_t(acc));
            acc >>= 8;
            bits -= 8;
        }
    }
    // Flushes the last partial byte, padded with zero bits, and cuts the bytes into blocks: 300
    // bytes become a block of 255, one of 45 and the terminator. Call it once, after the last
    // Put(); the bytes stay in the writer, so a second call would return them again.
    std::vector<uint8_t> SubBlocks()
    {
        if (bits > 0)
            bytes.push_back(uint8_t(acc));
        bits = 0;
        std::vector<uint8_t> out;
        for (size_t i = 0; i < bytes.size(); i += 255) {
            size_t n = std::min<size_t>(255, bytes.size() - i);
            out.push_back(uint8_t(n));
            out.insert(out.end(), bytes.begin() + long(i), bytes.begin() + long(i + n));
        }
        // A zero length ends the data; a reader would otherwise take the next byte of the file for
        // another block size.
        out.push_back(0);
        return out;
    }
};

// A valid LZW stream that never uses table entries: every pixel is sent as its own code, with a
// clear code often enough that the code width never grows. Independent of the codec's encoder.
std::vector<uint8_t> PlainLzw(const std::vector<uint8_t>& pixels, int minCodeSize, bool endCode = true)
{
    const int clear = 1 << minCodeSize;
    const int width = minCodeSize + 1;
    // After a clear code the decoder's next free entry is clear + 2, and each pixel but the first
    // adds one. After clear - 2 pixels it stands at 2 * clear - 1, one short of the point where
    // codes widen. With minimum code size 2 that means a clear code every two pixels. Size 1 would
    // make this 0 and the remainder below undefined, so 2 is the least allowed.
    const size_t perBlock = size_t(clear - 2);
    CodeWriter w;
    for (size_t i = 0; i < pixels.size(); i++) {
        if (i % perBlock == 0)
            w.Put(clear, width);
        w.Put(pixels[i], width);
    }
    // Without pixels the loop sends no clear code, so the stream gets its opening one here.
    if (pixels.empty())
        w.Put(clear, width);
    if (endCode)
        w.Put(clear + 1, width);
    std::vector<uint8_t> out{uint8_t(minCodeSize)};
    auto blocks = w.SubBlocks();
    out.insert(out.end(), blocks.begin(), blocks.end());
    return out;
}

// Entry i is red 7i, green 3i + 1 and blue 255 - i, modulo 256, so entry 3 is 21, 10, 252. The
// tests compute expected palette colours from the same formula, in RGBQUAD's order of blue, green,
// red.
std::vector<uint8_t> Ramp(size_t colors)
{
    std::vector<uint8_t> t;
    for (size_t i = 0; i < colors; i++) {
        t.push_back(uint8_t(i * 7));
        t.push_back(uint8_t(i * 3 + 1));
        t.push_back(uint8_t(255 - i));
    }
    return t;
}

// GIF stores a table size as n for 2^(n + 1) colours: 2 gives 0, 16 gives 3 and 256 gives 7. A
// count between powers of two rounds up, so tables must really have a power of two entries.
int SizeBits(size_t colors)
{
    int b = 0;
    while ((2u << b) < colors)
        b++;
    return b;
}

// Logical screen with an optional global table (colors a power of two, or 0 for none).
Bytes Screen(int width, int height, const std::vector<uint8_t>& table, int noTableBits = 0)
{
    Bytes b;
    b.text("GIF89a").u16(width).u16(height);
    if (table.empty()) {
        // Bit 0x80 stays clear, so no table follows, while noTableBits can still announce a colour
        // count.
        b.u8(noTableBits).u8(0).u8(0);
    } else {
        b.u8(0x80 | SizeBits(table.size() / 3)).u8(0).u8(0);
        b.raw(table);
    }
    return b;
}

// Flag bit 0 turns transparency on and the bits from 0x04 up hold the disposal method, so 0x05 is
// disposal 1 with a transparent index. The size parameter changes just the announced block size;
// four bytes of content follow regardless, which lets a test build a malformed block.
void Gce(Bytes& b, int flags, int delay, int transparent, int size = 4)
{
    b.u8(0x21).u8(0xF9).u8(size).u8(flags).u16(delay).u8(transparent).u8(0);
}

struct Frame {
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<uint8_t> pixels; // top-down, row after row
    std::vector<uint8_t> localTable;
    bool interlaced = false;
    // Pixel values must stay below 1 << minCodeSize, or they would be read as clear, end or table
    // codes. 8 suits any byte value, however small the colour table.
    int minCodeSize = 8;
};

// Lists the picture rows in the order an interlaced file sends them, in four passes. Height 5
// gives 0, 4, 2, 1, 3; in low pictures some passes are empty.
std::vector<int> InterlaceOrder(int height)
{
    std::vector<int> rows;
    const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    for (int p = 0; p < 4; p++)
        for (int r = start[p]; r < height; r += step[p])
            rows.push_back(r);
    return rows;
}

// Appends descriptor, optional local table and data, but no trailer, so calls can be chained.
// Pixels are given top-down even for an interlaced frame; the rows are reordered here on their way
// into the stream.
void AddFrame(Bytes& b, const Frame& f)
{
    b.u8(0x2C).u16(f.left).u16(f.top).u16(f.width).u16(f.height);
    int flags = f.interlaced ? 0x40 : 0;
    if (!f.localTable.empty())
        flags |= 0x80 | SizeBits(f.localTable.size() / 3);
    b.u8(flags);
    b.raw(f.localTable);
    std::vector<uint8_t> ordered;
    if (f.interlaced) {
        for (int r : InterlaceOrder(f.height))
            ordered.insert(ordered.end(), f.pixels.begin() + r * f.width, f.pixels.begin() + (r + 1) * f.width);
    } else {
        ordered = f.pixels;
    }
    b.raw(PlainLzw(ordered, f.minCodeSize));
}

Frame Solid(int width, int height, uint8_t value)
{
    Frame f;
    f.width = width;
    f.height = height;
    f.pixels.assign(size_t(width) * height, value);
    return f;
}

Frame Pattern(int width, int height, uint32_t seed, int colors)
{
    Frame f;
    f.width = width;
    f.height = height;
    // The standard fixes the output of mt19937, so a seed gives the same picture on every
    // platform.
    std::mt19937 rng(seed);
    for (int i = 0; i < width * height; i++)
        f.pixels.push_back(uint8_t(rng() % colors));
    return f;
}

// Every pixel of the decoded image equals the frame's pixels (top-down in the frame).
void ExpectPixels(const CDibImage& img, const Frame& f)
{
    // Fatal checks here leave only this helper, not the calling test. The size comes first,
    // because the loop below would otherwise ask for pixels outside the image.
    ASSERT_EQ(img.GetWidth(), f.width);
    ASSERT_EQ(img.GetHeight(), f.height);
    for (int r = 0; r < f.height; r++)
        for (int x = 0; x < f.width; x++)
            ASSERT_EQ(img.GetPixelIndex(x, f.height - 1 - r), f.pixels[size_t(r) * f.width + x])
                << "x " << x << " row " << r;
}

bool DecodeGif(CDibImage& img, const std::vector<uint8_t>& bytes, int frame = 0)
{
    // The frame number is an input that travels in the image itself, so it has to be set before
    // decoding. It counts from 0.
    img.info.frameToLoad = frame;
    return testutil::DecodeBytes(img, bytes, IMAGE_FORMAT_GIF);
}

// Lowers the pixel cap for one test, so damaged sizes cost little.
struct PixelCapScope {
    // The initializer runs before the constructor body, so this holds the old cap. The destructor
    // puts it back even when a fatal check returns from the test early.
    uint64_t saved = MaxPixels();
    explicit PixelCapScope(uint64_t pixels) { SetMaxPixels(pixels); }
    ~PixelCapScope() { SetMaxPixels(saved); }
};

std::unique_ptr<CDibImage> Random(int w, int h, int bpp, uint32_t seed)
{
    return std::unique_ptr<CDibImage>(testutil::MakeRandom(w, h, uint32_t(bpp), seed));
}

// ---- reading the writer's LZW stream back as codes ----

struct CodeTrace {
    // The three vectors run in parallel: entry i of each describes the same code.
    std::vector<int> codes;
    std::vector<int> widths;  // width each code was read with
    std::vector<int> tableAt; // decoder's next free entry when the code arrived
};

// Concatenates the sub-blocks starting at data[pos] (just after the minimum code size).
std::vector<uint8_t> Unblock(const std::vector<uint8_t>& data, size_t pos, std::vector<size_t>* sizes = nullptr)
{
    // Expects whole blocks, as in files from the writer: a length reaching past the end of the
    // data is not checked. It stops at the terminator or at the end of the data, and sizes, if
    // given, receives each block's length.
    std::vector<uint8_t> out;
    while (pos < data.size() && data[pos] != 0) {
        size_t n = data[pos];
        if (sizes)
            sizes->push_back(n);
        out.insert(out.end(), data.begin() + long(pos + 1), data.begin() + long(pos + 1 + n));
        pos += n + 1;
    }
    return out;
}

// Follows a decoder's bookkeeping without building strings: it counts table entries to know how
// wide the next code is. For minimum code size 8 the count starts at 258 and reaches 512 after 255
// codes, since the first adds no entry, and from there on codes are read with 10 bits.
CodeTrace TraceCodes(const std::vector<uint8_t>& lzw, int minCodeSize)
{
    CodeTrace t;
    const int clear = 1 << minCodeSize;
    int width = minCodeSize + 1, next = clear + 2;
    bool first = true;
    size_t bitPos = 0;
    // Stops when fewer bits are left than a code needs, so the padding of the last byte is not
    // taken for a code.
    while (bitPos + size_t(width) <= lzw.size() * 8) {
        int code = 0;
        for (int i = 0; i < width; i++, bitPos++)
            code |= ((lzw[bitPos / 8] >> (bitPos % 8)) & 1) << i;
        t.codes.push_back(code);
        t.widths.push_back(width);
        t.tableAt.push_back(next);
        if (code == clear) {
            width = minCodeSize + 1;
            next = clear + 2;
            first = true;
            continue;
        }
        if (code == clear + 1)
            break;
        // The first code after a clear has no predecessor to extend, so it defines nothing. At
        // 4096 the table is full and the count stands still.
        if (!first && next < 4096)
            next++;
        first = false;
        if (next >= (1 << width) && width < 12)
            width++;
    }
    return t;
}

// Offset of the image data (minimum code size byte) in a file our writer produced.
size_t ImageDataOffset(uint32_t colors)
{
    // Signature and screen descriptor take 13 bytes, then come the colour table, 8 bytes of
    // graphic control extension and 10 of image descriptor. 256 colours give 13 + 768 + 18 = 799.
    // The byte just before the offset holds the frame's flags.
    return 13 + 3 * colors + 8 + 10;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------------------------

// The well-known 10 x 10 sample: four colours, real LZW strings, one sub-block.
TEST(GifDecode, ReadsSampleWithLzwStrings)
{
    const std::vector<uint8_t> file = {
        0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x0A, 0x00, 0x0A, 0x00, 0x91, 0x00, 0x00, 0xFF, 0xFF, 0xFF,
        0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x21, 0xF9, 0x04, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x0A, 0x00, 0x00, 0x02, 0x16, 0x8C, 0x2D, 0x99,
        0x87, 0x2A, 0x1C, 0xDC, 0x33, 0xA0, 0x02, 0x75, 0xEC, 0x95, 0xFA, 0xA8, 0xDE, 0x60, 0x8C, 0x04,
        0x91, 0x4C, 0x01, 0x00, 0x3B};
    // The expected picture, top row first, with each digit a palette index.
    const char* rows[10] = {"1111122222", "1111122222", "1111122222", "1110000222", "1110000222",
                            "2220000111", "2220000111", "2222211111", "2222211111", "2222211111"};
    CDibImage img;
    ASSERT_TRUE(DecodeGif(img, file));
    // Four colours would fit in 2 bits, but the bitmap depths in use are 1, 4 and 8, so the image
    // is 4-bit.
    EXPECT_EQ(img.GetBpp(), 4);
    EXPECT_EQ(img.info.formatCode, uint32_t(IMAGE_FORMAT_GIF));
    EXPECT_EQ(img.info.frameCount, 1);
    EXPECT_EQ(img.info.transparentIndex, -1);
    EXPECT_EQ(img.GetPaletteColor(1), (RGBQUAD{0, 0, 255, 0}));
    EXPECT_EQ(img.GetPaletteColor(2), (RGBQUAD{255, 0, 0, 0}));
    for (int r = 0; r < 10; r++)
        for (int x = 0; x < 10; x++)
            ASSERT_EQ(img.GetPixelIndex(x, 9 - r), rows[r][x] - '0') << x << "," << r;
}

// Two colours give 1 bit, up to 16 give 4, and more give 8. The frames keep minimum code size 8
// throughout, so the depth has to come from the table and not from the code size.
TEST(GifDecode, DepthFollowsTableSize)
{
    struct Case {
        size_t colors;
        int bpp;
    } cases[] = {{2, 1}, {4, 4}, {8, 4}, {16, 4}, {32, 8}, {64, 8}, {256, 8}};
    for (const auto& c : cases) {
        Frame f = Pattern(7, 5, uint32_t(c.colors), int(std::min<size_t>(c.colors, 256)));
        Bytes b = Screen(7, 5, Ramp(c.colors));
        AddFrame(b, f);
        b.u8(0x3B);
        CDibImage img;
        ASSERT_TRUE(DecodeGif(img, b.data)) << c.colors;
        EXPECT_EQ(img.GetBpp(), c.bpp) << c.colors;
        for (size_t i = 0; i < std::min<size_t>(c.colors, img.header.biClrUsed); i++)
            EXPECT_EQ(img.GetPaletteColor(uint8_t(i)), (RGBQUAD{uint8_t(255 - i), uint8_t(i * 3 + 1), uint8_t(i * 7), 0}));
        ExpectPixels(img, f);
    }
}

TEST(GifDecode, ScreenColourCountCountsWithoutGlobalTable)
{
    // No global table, but the flags announce 256 colours: an 8-bit image with a black palette.
    Bytes b = Screen(3, 2, {}, 7);
    // The announced size 7 means 2^8 = 256 colours. Indices up to 199 would not fit in a shallower
    // bitmap.
    Frame f = Pattern(3, 2, 1, 200);
    AddFrame(b, f);
    CDibImage img;
    ASSERT_TRUE(DecodeGif(img, b.data));
    EXPECT_EQ(img.GetBpp(), 8);
    EXPECT_EQ(img.GetPaletteColor(5), (RGBQUAD{0, 0, 0, 0}));
    ExpectPixels(img, f);
}

TEST(GifDecode, InterlacedHeightsOneToNineFillEveryRow)
{
    // Heights 1 to 17 go from a single filled pass to three rows in the first pass (0, 8 and 16).
    // The values r * 10 + x differ for every pixel and reach at most 162, so a misplaced row
    // cannot go unnoticed.
    for (int height = 1; height <= 17; height++) {
        Frame f;
        f.width = 3;
        f.height = height;
        f.interlaced = true;
        for (int r = 0; r < height; r++)
            for (int x = 0; x < 3; x++)
                f.pixels.push_back(uint8_t(r * 10 + x));
        Bytes b = Screen(3, height, Ramp(256));
        AddFrame(b, f);
        b.u8(0x3B);
        CDibImage img;
        ASSERT_TRUE(DecodeGif(img, b.data)) << height;
        ExpectPixels(img, f);
    }
}

TEST(GifDecode, LinesBeyondTheFrameAreDropped)
{
    // More pixels than the frame holds, interlaced and not: the rows keep their first data.
    for (bool interlaced : {false, true}) {
        Frame f = Pattern(4, 5, 9, 16);
        std::vector<uint8_t> ordered;
        if (interlaced)
            for (int r : InterlaceOrder(5))
                ordered.insert(ordered.end(), f.pixels.begin() + r * 4, f.pixels.begin() + r * 4 + 4);
        else
            ordered = f.pixels;
        std::vector<uint8_t> extra = ordered;
        extra.insert(extra.end(), 40, 15); // eight more lines of 15
        Bytes b = Screen(4, 5, Ramp(16));
        // The descriptor is written by hand, because AddFrame() would reorder an interlaced frame
        // by its height and leave the extra lines out.
        b.u8(0x2C).u16(0).u16(0).u16(4).u16(5).u8(interlaced ? 0x40 : 0);
        b.raw(PlainLzw(extra, 4));
        b.u8(0x3B);
        CDibImage img;
        ASSERT_TRUE(DecodeGif(img, b.data)) << interlaced;
        ExpectPixels(img, f);
    }
}

TEST(GifDecode, LocalTableServesItsFrameOnly)
{
    // The middle frame's table has 16 entries and the shared one has four. Frame 1 must show its
    // own colours, and frame 2, read after passing that table, must be back to the shared ones.
    Bytes b = Screen(2, 2, Ramp(4));
    Frame f0 = Pattern(2, 2, 3, 4);
    Frame f1 = Pattern(2, 2, 4, 16);
    std::vector<uint8_t> local;
    for (int i = 0; i < 16; i++)
        local.insert(local.end(), {uint8_t(200 + i), uint8_t(i), uint8_t(100)});
    f1.localTable = local;
    Frame f2 = Pattern(2, 2, 5, 4);
    AddFrame(b, f0);
    AddFrame(b, f1);
    AddFrame(b, f2);
    b.u8(0x3B);

    CDibImage img;
    ASSERT_TRUE(DecodeGif(img, b.data, 1));
    EXPECT_EQ(img.GetBpp(), 4);
    // Entry 3 was written as red 203, green 3, blue 100; the expected value lists blue first.
    EXPECT_EQ(img.GetPaletteColor(3), (RGBQUAD{100, 3, 203, 0}));
    ExpectPixels(img, f1);

    CDibImage third;
    ASSERT_TRUE(DecodeGif(third, b.data, 2));
    EXPECT_EQ(third.GetPaletteColor(3), (RGBQUAD{uint8_t(255 - 3), 10, 21, 0}));
    ExpectPixels(third, f2);
}

TEST(GifDecode, TransparencyFillsUnusedEntriesWithWhite)
{
    // 32-colour table and a transparent index: entries 32 to 255 are white.
    Bytes b = Screen(2, 1, Ramp(32));
    // Flag 0x01 turns transparency on, with delay 7 and transparent index 5.
    Gce(b, 0x01, 7, 5);
    AddFrame(b, Pattern(2, 1, 1, 32));
    CDibImage img;
    ASSERT_TRUE(DecodeGif(img, b.data));
    EXPECT_EQ(img.info.transparentIndex, 5);
    EXPECT_EQ(img.info.frameDelay, 7u);
    EXPECT_EQ(img.GetBpp(), 8);
    // The last entry from the file: blue 255 - 31, green 31 * 3 + 1, red 31 * 7. The white filling
    // must start right behind it.
    EXPECT_EQ(img.GetPaletteColor(31), (RGBQUAD{224, 94, 217, 0}));
    for (int i = 32; i < 256; i++)
        ASSERT_EQ(img.GetPaletteColor(uint8_t(i)), (RGBQUAD{255, 255, 255, 0})) << i;

    // A full table without white: entry 255 becomes white.
    std::vector<uint8_t> table(256 * 3, 10);
    Bytes full = Screen(2, 1, table);
    Gce(full, 0x01, 0, 0);
    AddFrame(full, Pattern(2, 1, 2, 256));
    CDibImage img2;
    ASSERT_TRUE(DecodeGif(img2, full.data));
    // Only the last entry gives way to white; its neighbour keeps the colour from the file.
    EXPECT_EQ(img2.GetPaletteColor(254), (RGBQUAD{10, 10, 10, 0}));
    EXPECT_EQ(img2.GetPaletteColor(255), (RGBQUAD{255, 255, 255, 0}));

    // Without transparency, the table is copied as it is.
    Bytes plain = Screen(2, 1, table);
    AddFrame(plain, Pattern(2, 1, 2, 256));
    CDibImage img3;
    ASSERT_TRUE(DecodeGif(img3, plain.data));
    EXPECT_EQ(img3.GetPaletteColor(255), (RGBQUAD{10, 10, 10, 0}));
}

TEST(GifDecode, FrameSelectionAndCount)
{
    Bytes b = Screen(3, 2, Ramp(16));
    // The three sizes differ, so decoding the wrong frame already fails on width or height.
    std::vector<Frame> frames = {Pattern(3, 2, 1, 16), Pattern(2, 4, 2, 16), Pattern(5, 1, 3, 16)};
    for (auto& f : frames)
        AddFrame(b, f);
    b.u8(0x3B);
    for (int i = 0; i < 3; i++) {
        CDibImage img;
        ASSERT_TRUE(DecodeGif(img, b.data, i)) << i;
        EXPECT_EQ(img.info.frameCount, 3);
        ExpectPixels(img, frames[size_t(i)]);
    }
    CDibImage img(10, 10, 8, 0);
    // Frames count from 0, so 3 is the first number past the end. The image starts with a 10 x 10
    // bitmap to show that a failed decode leaves it in place.
    img.info.frameToLoad = 3;
    EXPECT_FALSE(testutil::DecodeBytes(img, b.data, IMAGE_FORMAT_GIF));
    EXPECT_STREQ(img.GetLastError(), "GIF frame 3 not found: the file has 3 frames");
    EXPECT_EQ(img.GetWidth(), 10); // the previous bitmap stays

    img.info.frameToLoad = -1;
    EXPECT_FALSE(testutil::DecodeBytes(img, b.data, IMAGE_FORMAT_GIF));
}

TEST(GifDecode, FileWithoutFramesFails)
{
    Bytes b = Screen(3, 2, Ramp(4));
    // A control extension with no image after it does not count as a frame.
    Gce(b, 0, 0, 0);
    b.u8(0x3B);
    CDibImage img;
    EXPECT_FALSE(DecodeGif(img, b.data));
    EXPECT_STREQ(img.GetLastError(), "GIF file holds no image");
    EXPECT_FALSE(img.IsValid());
}

TEST(GifDecode, RefusesOtherFiles)
{
    // The last case has a valid signature but ends before the screen descriptor, and gets the same
    // message as a wrong or shortened signature.
    for (std::string head : {"GIF", "GIF7", "JFIF89a......", "GIF89a"}) {
        CDibImage img;
        EXPECT_FALSE(DecodeGif(img, std::vector<uint8_t>(head.begin(), head.end()))) << head;
        EXPECT_STREQ(img.GetLastError(), "Not a GIF file");
    }
}

TEST(GifDecode, DisposalOneComposites)
{
    // Frame 0 fills the 4 x 4 picture; frames 1 and 2 keep what was there (disposal 1) and are
    // drawn at their positions, their transparent pixels (index 3) letting it show.
    Bytes b = Screen(4, 4, Ramp(4));
    // Frame 0 declares index 0 transparent but uses just 1 and 2. Index 0 can therefore be
    // reported as its setting later, although frame 2 draws real pixels with it.
    Gce(b, 0x01, 10, 0);
    Frame f0 = Solid(4, 4, 1);
    f0.pixels[0] = 2;
    f0.minCodeSize = 2;
    AddFrame(b, f0);
    // 0x05 is disposal 1 (1 << 2) plus the transparency bit.
    Gce(b, 0x05, 20, 3);
    Frame f1;
    f1.left = 1;
    f1.top = 1;
    f1.width = 2;
    f1.height = 2;
    // Placed at (1, 1), the two 2s land on (1, 1) and (2, 2); the 3s are transparent and leave
    // frame 0's 1s visible.
    f1.pixels = {2, 3, 3, 2};
    f1.minCodeSize = 2;
    AddFrame(b, f1);
    Gce(b, 0x05, 30, 3);
    Frame f2;
    f2.left = 2;
    f2.top = 3;
    f2.width = 3; // runs past the right edge: the part outside is dropped
    f2.height = 2;
    // From column 2, row 3, just two of the six pixels fall inside 4 x 4: the 0 is drawn at (2, 3)
    // and the transparent 3 leaves (3, 3) alone.
    f2.pixels = {0, 3, 0, 0, 0, 0};
    f2.minCodeSize = 2;
    AddFrame(b, f2);
    b.u8(0x3B);

    CDibImage img;
    ASSERT_TRUE(DecodeGif(img, b.data, 2));
    Frame expected = Solid(4, 4, 1);
    expected.pixels = {2, 1, 1, 1, //
                       1, 2, 1, 1, //
                       1, 1, 2, 1, //
                       1, 1, 0, 1};
    ExpectPixels(img, expected);
    EXPECT_EQ(img.info.transparentIndex, 0); // frame 0's
    EXPECT_EQ(img.info.frameCount, 3);

    CDibImage second;
    ASSERT_TRUE(DecodeGif(second, b.data, 1));
    // Pixel 14 is row 3, column 2, the one spot frame 2 changed. Stopping at frame 1 must show
    // frame 0's value there.
    expected.pixels[14] = 1;
    ExpectPixels(second, expected);
}

TEST(GifDecode, DisposalOneDrawsOnlyTheFrameRectangle)
{
    // A frame without transparency at an offset leaves everything outside its rectangle alone,
    // and its index-255 pixels are drawn like any other.
    Bytes b = Screen(4, 3, Ramp(256));
    AddFrame(b, Solid(4, 3, 9));
    // Disposal 1 without the transparency bit, so the index 0 given here has no effect.
    Gce(b, 0x04, 0, 0);
    Frame f1;
    f1.left = 2;
    f1.top = 1;
    f1.width = 1;
    f1.height = 1;
    f1.pixels = {255};
    AddFrame(b, f1);
    CDibImage img;
    ASSERT_TRUE(DecodeGif(img, b.data, 1));
    Frame expected = Solid(4, 3, 9);
    // Row 1, column 2 of a picture four wide.
    expected.pixels[4 + 2] = 255;
    ExpectPixels(img, expected);
    EXPECT_EQ(img.info.transparentIndex, -1);
}

TEST(GifDecode, OtherDisposalsGiveTheFrameAlone)
{
    Bytes b = Screen(4, 4, Ramp(4));
    AddFrame(b, Solid(4, 4, 1));
    // 0x08 is 2 << 2. The result then has the frame's own 2 x 3 size, and neither its left offset
    // nor the earlier frame shows.
    Gce(b, 0x08, 0, 0); // disposal 2
    Frame f1 = Pattern(2, 3, 7, 4);
    f1.left = 1;
    AddFrame(b, f1);
    CDibImage img;
    ASSERT_TRUE(DecodeGif(img, b.data, 1));
    ExpectPixels(img, f1);
}

TEST(GifDecode, LaterFramesSettingsDoNotLeakIntoEarlierOnes)
{
    Bytes b = Screen(2, 2, Ramp(4));
    AddFrame(b, Solid(2, 2, 1));
    // This extension belongs to frame 1. Counting the frames walks over it even when frame 0 is
    // wanted, so its index and delay must not end up in frame 0's result.
    Gce(b, 0x01, 50, 2);
    AddFrame(b, Solid(2, 2, 2));
    CDibImage img;
    ASSERT_TRUE(DecodeGif(img, b.data, 0));
    EXPECT_EQ(img.info.transparentIndex, -1);
    EXPECT_EQ(img.info.frameDelay, 0u);
    // The table has four colours and the 4-bit palette sixteen, so entry 4 is the first one not
    // filled from the file.
    EXPECT_EQ(img.GetPaletteColor(4), (RGBQUAD{0, 0, 0, 0})); // not the white of a transparent frame

    CDibImage second;
    ASSERT_TRUE(DecodeGif(second, b.data, 1));
    EXPECT_EQ(second.info.transparentIndex, 2);
    EXPECT_EQ(second.info.frameDelay, 50u);
}

TEST(GifDecode, ExtensionsAreReadAndSkipped)
{
    Bytes b = Screen(3, 3, Ramp(4));
    b.u8(0x21).u8(0xFE).u8(5).text("hello").u8(3).text("abc").u8(0); // comment, two sub-blocks
    b.u8(0x21).u8(0xFF).u8(11).text("NETSCAPE2.0").u8(3).u8(1).u16(7).u8(0);
    // The payloads consist of bytes that elsewhere start an image, an extension or the trailer. A
    // reader that searched for those values instead of skipping by block length would lose its
    // place.
    b.u8(0x21).u8(0xFF).u8(11).text("XMP DataXMP").u8(20).fill(20, 0x2C).u8(4).fill(4, 0x21).u8(0);
    b.u8(0x21).u8(0x01).u8(12).fill(12, 0x3B).u8(2).text("hi").u8(0); // plain text
    b.u8(0x21).u8(0xFE).u8(0);                                          // empty comment
    Frame f = Pattern(3, 3, 4, 4);
    AddFrame(b, f);
    b.u8(0x3B);

    // Decodes with the codec class itself, because the test asks it for the loop count and
    // comment.
    CDibImageGif gif(IMAGE_FORMAT_GIF);
    CImageStream stream(b.data.data(), b.data.size());
    ASSERT_TRUE(gif.Decode(stream));
    EXPECT_EQ(gif.GetLoopCount(), 7);
    EXPECT_STREQ(gif.GetComment(), "");
    ExpectPixels(gif, f);

    Bytes withComment = Screen(3, 3, Ramp(4));
    withComment.u8(0x21).u8(0xFE).u8(5).text("hello").u8(0);
    AddFrame(withComment, f);
    CDibImageGif gif2(IMAGE_FORMAT_GIF);
    CImageStream stream2(withComment.data.data(), withComment.data.size());
    ASSERT_TRUE(gif2.Decode(stream2));
    EXPECT_STREQ(gif2.GetComment(), "hello");
}

TEST(GifDecode, MalformedExtensionEndsTheWalk)
{
    Bytes b = Screen(2, 2, Ramp(4));
    Frame f0 = Solid(2, 2, 1);
    AddFrame(b, f0);
    // The walk stops at this block, so frame 0 is readable and frame 1 is not. The count still
    // reports two frames, which is why the second request fails with "could not be read" and not
    // with "not found".
    Gce(b, 0x01, 0, 2, 5); // block size 5: malformed
    AddFrame(b, Solid(2, 2, 2));
    b.u8(0x3B);

    CDibImage img;
    ASSERT_TRUE(DecodeGif(img, b.data, 0));
    ExpectPixels(img, f0);
    EXPECT_EQ(img.info.frameCount, 2);

    CDibImage second;
    EXPECT_FALSE(DecodeGif(second, b.data, 1));
    EXPECT_STREQ(second.GetLastError(), "GIF frame 1 could not be read");
    EXPECT_FALSE(second.IsValid());
}

TEST(GifDecode, MissingTrailerAndStrayBytes)
{
    Bytes b = Screen(3, 2, Ramp(4));
    // None of these bytes starts an image, an extension or the trailer, so the reader has to step
    // over them to reach the frame.
    b.u8(0x00).u8(0x17).u8(0xFF);
    Frame f0 = Pattern(3, 2, 1, 4);
    AddFrame(b, f0);
    b.u8(0x42).u8(0x00);
    Frame f1 = Pattern(3, 2, 2, 4);
    AddFrame(b, f1);
    CDibImage img;
    ASSERT_TRUE(DecodeGif(img, b.data, 1));
    EXPECT_EQ(img.info.frameCount, 2);
    ExpectPixels(img, f1);
}

TEST(GifDecode, FrameWithoutEndCodeKeepsTheNextFrame)
{
    // Data that ends with its terminator but no end code (five pixels take exactly three bytes):
    // the next frame must still be found.
    Bytes b = Screen(5, 1, Ramp(4));
    Frame f0 = Pattern(5, 1, 8, 4);
    b.u8(0x2C).u16(0).u16(0).u16(5).u16(1).u8(0);
    // Minimum code size 2 puts a clear code before every two pixels: three clears and five pixels
    // are eight codes of 3 bits, exactly 24 bits. No padding is left, so the reader runs out of
    // codes precisely at the terminator and must not read on into the next frame.
    b.raw(PlainLzw(f0.pixels, 2, false));
    Frame f1 = Pattern(2, 2, 9, 4);
    AddFrame(b, f1);
    b.u8(0x3B);
    CDibImage img;
    ASSERT_TRUE(DecodeGif(img, b.data, 1));
    EXPECT_EQ(img.info.frameCount, 2);
    ExpectPixels(img, f1);
}

TEST(GifDecode, TrailingSubBlocksAfterEndCodeAreSkipped)
{
    Bytes b = Screen(2, 1, Ramp(4));
    Frame f0 = Solid(2, 1, 1);
    b.u8(0x2C).u16(0).u16(0).u16(2).u16(1).u8(0);
    std::vector<uint8_t> data = PlainLzw(f0.pixels, 2);
    data.pop_back();                                   // drop the terminator
    // The stray block again holds bytes that look like block starts. They are passed over
    // correctly only by following its length of 3.
    data.insert(data.end(), {3, 0x2C, 0x21, 0x3B, 0}); // a stray sub-block, then the terminator
    b.raw(data);
    Frame f1 = Solid(2, 1, 2);
    AddFrame(b, f1);
    CDibImage img;
    ASSERT_TRUE(DecodeGif(img, b.data, 1));
    EXPECT_EQ(img.info.frameCount, 2);
    ExpectPixels(img, f1);
}

TEST(GifDecode, DamagedFrameDataKeepsWhatWasDecoded)
{
    // Indices 0 to 14 move up to 1 to 15, so a 0 in the result can only mean that nothing was
    // decoded there.
    Frame f = Pattern(40, 30, 6, 15);
    for (auto& p : f.pixels)
        p++; // no pixel is 0
    Bytes good = Screen(40, 30, Ramp(16));
    AddFrame(good, f);
    // Cut inside the data: the first rows are there, the last stays index 0.
    std::vector<uint8_t> cut(good.data.begin(), good.data.begin() + long(good.data.size() - 100));
    CDibImage img;
    ASSERT_TRUE(DecodeGif(img, cut));
    for (int x = 0; x < 40; x++) {
        ASSERT_EQ(img.GetPixelIndex(x, 29), f.pixels[size_t(x)]);
        ASSERT_EQ(img.GetPixelIndex(x, 0), 0);
    }

    // A minimum code size out of range: the frame stays all 0.
    Bytes bad = Screen(5, 4, Ramp(16));
    // 12 is the minimum code size, followed by one block of two bytes and the terminator. The
    // decode still succeeds and gives a frame of the announced size.
    bad.u8(0x2C).u16(0).u16(0).u16(5).u16(4).u8(0).u8(12).u8(2).u8(0xFF).u8(0xFF).u8(0);
    CDibImage img2;
    ASSERT_TRUE(DecodeGif(img2, bad.data));
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 5; x++)
            ASSERT_EQ(img2.GetPixelIndex(x, y), 0);
}

TEST(GifDecode, GarbageCodesNeverRunAway)
{
    // Codes far beyond the table, chained entries: decoding ends cleanly with some picture.
    Bytes b = Screen(64, 64, Ramp(256));
    // The header and block structure are valid and only the codes are random, so the damage
    // reaches the LZW decoder itself. The fixed seed makes a failure repeatable.
    b.u8(0x2C).u16(0).u16(0).u16(64).u16(64).u8(0).u8(8);
    std::mt19937 rng(5);
    for (int block = 0; block < 40; block++) {
        b.u8(255);
        for (int i = 0; i < 255; i++)
            b.u8(rng() & 0xFF);
    }
    b.u8(0).u8(0x3B);
    CDibImage img;
    EXPECT_TRUE(DecodeGif(img, b.data));
    EXPECT_EQ(img.GetWidth(), 64);
}

namespace {

// A plain decoder of one frame's data, a pixel and a bit at a time, with the reader's rules for
// damaged data: only whole sub-blocks count; when the codes run out, a zero-length sub-block ends
// the data like the end code and the end of the file drops the line being filled; a code past the
// table repeats the previous string plus its first pixel; a chain of 4095 entries is damage and
// drops the line too; lines past the frame are ignored. Returns the frame's indices top-down, 0
// where nothing was decoded.
std::vector<uint8_t> PlainFrameDecode(const std::vector<uint8_t>& file, size_t pos, int width, int height,
                                      bool interlaced)
{
    std::vector<uint8_t> pixels(size_t(width) * size_t(height), 0);
    if (pos >= file.size())
        return pixels;
    const int minCode = file[pos++];
    // Sizes outside 2 to 9 decode nothing, which leaves the whole frame 0.
    if (minCode < 2 || minCode > 9 || width <= 0)
        return pixels;
    std::vector<uint8_t> bytes;
    bool terminator = false;
    while (pos < file.size()) {
        const size_t n = file[pos++];
        if (n == 0) {
            terminator = true;
            break;
        }
        // A block cut off by the end of the file is dropped whole, including the bytes that are
        // there.
        if (pos + n > file.size())
            break;
        bytes.insert(bytes.end(), file.begin() + long(pos), file.begin() + long(pos + n));
        pos += n;
    }
    const int clear = 1 << minCode, end = clear + 1, firstFree = clear + 2;
    int size = minCode + 1, next = firstFree, top = 1 << size;
    size_t bit = 0;
    // When the bits run out, the answer depends on how the data ended: after a terminator it acts
    // like the end code, so the partial line is kept; at the end of the file it is -1 and the
    // partial line is lost.
    auto read = [&]() -> int {
        if (bit + size_t(size) > bytes.size() * 8)
            return terminator ? end : -1;
        int c = 0;
        for (int i = 0; i < size; i++, bit++)
            c |= ((bytes[bit / 8] >> (bit % 8)) & 1) << i;
        return c;
    };
    // Maps the line number in the data to a picture row. Its length also limits how many lines are
    // stored.
    std::vector<int> rows = interlaced ? InterlaceOrder(height) : std::vector<int>();
    for (int r = 0; !interlaced && r < height; r++)
        rows.push_back(r);
    size_t lineIndex = 0;
    std::vector<uint8_t> line;
    // Needs lineIndex below rows.size(); both callers check that first. A line shorter than the
    // width leaves the rest of its row at 0.
    auto store = [&] {
        std::copy(line.begin(), line.end(), pixels.begin() + long(size_t(rows[lineIndex++]) * size_t(width)));
        line.clear();
    };
    // Returns false when a line fills up after the last row has been stored, which ends the
    // decoding.
    auto put = [&](int p) {
        line.push_back(uint8_t(p));
        if (int(line.size()) < width)
            return true;
        if (lineIndex >= rows.size())
            return false;
        store();
        return true;
    };
    std::vector<int> prefix(4096, 0), suffix(4096, 0);
    int oldCode = 0, firstChar = 0;
    for (;;) {
        int c = read();
        if (c == end)
            break;
        if (c < 0)
            return pixels;
        if (c == clear) {
            size = minCode + 1;
            next = firstFree;
            top = 1 << size;
            // Several clear codes in a row count as one.
            do {
                c = read();
            } while (c == clear);
            if (c == end)
                break;
            if (c < 0)
                return pixels;
            // The table has just been emptied, so a code beyond it has no string to repeat and is
            // read as index 0.
            if (c >= next)
                c = 0;
            oldCode = firstChar = c;
            if (!put(c))
                return pixels;
            continue;
        }
        std::vector<int> reversed;
        int code = c;
        // A code the table does not hold yet stands for the previous string plus its first pixel.
        // That pixel comes last in the string and therefore goes first into the reversed list.
        // Codes further beyond the table get the same treatment.
        if (code >= next) {
            reversed.push_back(firstChar);
            code = oldCode;
        }
        // Walks from the end of the string to its start: suffix holds an entry's last pixel,
        // prefix the code of what comes before. Anything below firstFree is a plain pixel.
        while (code >= firstFree) {
            if (reversed.size() >= 4095)
                return pixels;
            reversed.push_back(suffix[size_t(code)]);
            code = prefix[size_t(code)];
        }
        reversed.push_back(code);
        // The new entry is the previous string plus the first pixel of the current one, which is
        // why it waits until the chain has been followed. Once the table is full, oldCode and
        // firstChar stand still too, and later out-of-range codes repeat that last string.
        if (next < top) {
            suffix[size_t(next)] = code;
            firstChar = code;
            prefix[size_t(next)] = oldCode;
            next++;
            oldCode = c;
        }
        // With minimum code size 8, reaching entry 512 moves codes from 9 to 10 bits. Growth stops
        // at 12 bits, so next never passes 4096 and the two vectors are large enough.
        if (next >= top && size < 12) {
            top <<= 1;
            size++;
        }
        for (auto it = reversed.rbegin(); it != reversed.rend(); ++it)
            if (!put(*it))
                return pixels;
    }
    // Reached through the end code or a terminator; the damage cases have returned before this and
    // lose their partial line.
    if (!line.empty() && lineIndex < rows.size())
        store();
    return pixels;
}

} // namespace

// Our writer's files for pictures of every depth (real LZW strings, long and short, lines wider
// and narrower than the reader's copies), also read as interlaced, and damaged in their data:
// cut anywhere, bits flipped, a sub-block shortened to the terminator, codes run past the table.
TEST(GifDecode, FrameDataMatchesAPlainDecoder)
{
    struct Shape {
        int width, height, bpp;
        bool flat; // a few long runs instead of noise
    };
    const Shape shapes[] = {{37, 23, 8, false}, {5, 40, 8, true}, {300, 12, 8, true}, {64, 64, 8, false},
                            {33, 17, 4, false}, {70, 9, 1, false},  {18, 18, 8, true}};
    std::mt19937 rng(99);
    for (const Shape& shape : shapes) {
        auto img = Random(shape.width, shape.height, shape.bpp, uint32_t(shape.width * 7 + shape.bpp));
        // Blocks nine pixels wide and five high with values 0 to 2 give long repeated strings,
        // where noise gives short ones.
        if (shape.flat)
            for (int32_t y = 0; y < shape.height; y++)
                for (int32_t x = 0; x < shape.width; x++)
                    img->SetPixelIndex(x, y, uint8_t((x / 9 + y / 5) % 3));
        const std::vector<uint8_t> clean = testutil::EncodeToBytes(*img, IMAGE_FORMAT_GIF);
        const size_t dataAt = ImageDataOffset(img->header.biClrUsed);
        std::vector<size_t> sizes;
        // Skips the minimum code size byte and records the block lengths, which the damage below
        // uses to find its targets.
        Unblock(clean, dataAt + 1, &sizes);
        // The lowest bit of variant picks interlacing and the rest picks one of five kinds of
        // damage, so each of the ten combinations comes up six times with different random
        // choices.
        for (int variant = 0; variant < 60; variant++) {
            std::vector<uint8_t> file = clean;
            const bool interlaced = variant % 2 == 1;
            // Sets the interlace flag in the descriptor without reordering the data. The picture
            // is scrambled, but both decoders must scramble it alike.
            if (interlaced)
                file[dataAt - 1] |= 0x40;
            const size_t dataEnd = clean.size() - 1; // before the trailer
            switch (variant / 2 % 5) {
            case 0: // as written
                break;
            case 1: // cut
                // Keeps at least the minimum code size byte and at most everything before the
                // trailer.
                file.resize(dataAt + 1 + rng() % (dataEnd - dataAt));
                break;
            case 2: // bits flipped in the codes
                // Offsets start at dataAt + 2, the first data byte, so the code size and the block
                // length stay intact.
                for (int i = 0; i < 3; i++)
                    file[dataAt + 2 + rng() % (sizes[0] - 1)] ^= uint8_t(1u << (rng() % 8));
                break;
            case 3: { // a sub-block size becomes the terminator
                size_t at = dataAt + 1;
                const size_t block = rng() % sizes.size();
                for (size_t i = 0; i < block; i++)
                    at += sizes[i] + 1;
                // The data ends here for the reader. What follows is stray bytes that it must get
                // past when it looks for more frames.
                file[at] = 0;
                break;
            }
            default: // random codes after the first few
                // Leaves the first four data bytes alone, so decoding starts normally before the
                // codes turn random.
                for (size_t i = dataAt + 6; i < dataAt + 1 + sizes[0]; i++)
                    file[i] = uint8_t(rng());
                break;
            }
            CDibImage decoded;
            ASSERT_TRUE(DecodeGif(decoded, file));
            const std::vector<uint8_t> want = PlainFrameDecode(file, dataAt, shape.width, shape.height, interlaced);
            // The writer uses minimum code size 2 for 1-bit pictures, so damaged data can produce
            // indices up to 3, of which the bitmap keeps the low bit.
            const uint8_t mask = uint8_t((1u << shape.bpp) - 1);
            for (int r = 0; r < shape.height; r++)
                for (int x = 0; x < shape.width; x++)
                    ASSERT_EQ(decoded.GetPixelIndex(x, shape.height - 1 - r), want[size_t(r) * shape.width + x] & mask)
                        << shape.width << "x" << shape.height << " bpp " << shape.bpp << " variant " << variant << " x "
                        << x << " row " << r;
        }
    }
}

TEST(GifDecode, WideFramesPastSixteenBitCounters)
{
    // A width of 40000 exceeds the signed 16-bit limit of 32767, and the 80000 pixels exceed the
    // unsigned one of 65535.
    Frame f = Pattern(40000, 2, 11, 256);
    Bytes b = Screen(40000, 2, Ramp(256));
    AddFrame(b, f);
    b.u8(0x3B);
    CDibImage img;
    ASSERT_TRUE(DecodeGif(img, b.data));
    ExpectPixels(img, f);
}

TEST(GifDecode, ZeroSizedFrameIsHarmless)
{
    Bytes b = Screen(4, 4, Ramp(4));
    // Zero wide, three high and interlaced, with six pixels that have no place to go. Decoding
    // must succeed with an empty picture, and the frame after it must still be found.
    b.u8(0x2C).u16(0).u16(0).u16(0).u16(3).u8(0x40).raw(PlainLzw(std::vector<uint8_t>(6, 1), 2));
    Frame f1 = Pattern(2, 2, 1, 4);
    AddFrame(b, f1);
    CDibImage img;
    ASSERT_TRUE(DecodeGif(img, b.data, 0));
    EXPECT_EQ(img.GetWidth(), 0);
    CDibImage second;
    ASSERT_TRUE(DecodeGif(second, b.data, 1));
    ExpectPixels(second, f1);
}

TEST(GifDecode, FramePastThePixelCapIsRefused)
{
    // Both sides fit the file's 16-bit fields, but the product is 3.6 billion pixels. The three
    // pixels of data show that the announced size alone leads to the refusal.
    Bytes b = Screen(60000, 60000, Ramp(4));
    b.u8(0x2C).u16(0).u16(0).u16(60000).u16(60000).u8(0).raw(PlainLzw({1, 2, 3}, 2));
    CDibImage img;
    EXPECT_FALSE(DecodeGif(img, b.data));
    EXPECT_STREQ(img.GetLastError(), PixelCapMessage(60000, 60000).c_str());
}

// ---------------------------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------------------------

TEST(GifEncode, FileLayout)
{
    struct Case {
        int bpp;
        uint8_t flags;
        uint8_t minCodeSize;
        uint32_t colors;
    } cases[] = {{1, 0x80, 2, 2}, {4, 0xE3, 4, 16}, {8, 0xE7, 8, 256}};
    // The low three flag bits give the table size: 0 for 2 colours, 3 for 16 and 7 for 256. The
    // minimum code size equals the depth except at 1 bit, where GIF requires 2.
    for (const auto& c : cases) {
        auto img = Random(5, 3, c.bpp, 3);
        auto bytes = testutil::EncodeToBytes(*img, IMAGE_FORMAT_GIF);
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "GIF87a");
        EXPECT_EQ(bytes[6], 5);
        EXPECT_EQ(bytes[8], 3);
        EXPECT_EQ(bytes[10], c.flags);
        EXPECT_EQ(bytes[11], 0);
        EXPECT_EQ(bytes[12], 0);
        const RGBQUAD* pal = img->GetPalette();
        for (uint32_t i = 0; i < c.colors; i++) {
            ASSERT_EQ(bytes[13 + 3 * i], pal[i].rgbRed);
            ASSERT_EQ(bytes[14 + 3 * i], pal[i].rgbGreen);
            ASSERT_EQ(bytes[15 + 3 * i], pal[i].rgbBlue);
        }
        size_t p = 13 + 3 * c.colors;
        // Graphic control extension, always present: no transparency, index byte 0xFF.
        std::vector<uint8_t> gce(bytes.begin() + long(p), bytes.begin() + long(p + 8));
        EXPECT_EQ(gce, (std::vector<uint8_t>{0x21, 0xF9, 4, 0, 0, 0, 0xFF, 0}));
        p += 8;
        std::vector<uint8_t> descriptor(bytes.begin() + long(p), bytes.begin() + long(p + 11));
        // The ten descriptor bytes hold a zero offset, width 5, height 3 and no flags; the
        // eleventh is the minimum code size that opens the data.
        EXPECT_EQ(descriptor, (std::vector<uint8_t>{0x2C, 0, 0, 0, 0, 5, 0, 3, 0, 0, c.minCodeSize}));
        EXPECT_EQ(bytes.back(), 0x3B);
        // The data's terminator comes directly before the trailer.
        EXPECT_EQ(bytes[bytes.size() - 2], 0);
    }
}

TEST(GifEncode, WritesTransparencyDelayAndOffsets)
{
    auto img = Random(4, 4, 8, 1);
    img->info.transparentIndex = 0x1F3; // only the low byte is stored
    img->info.frameDelay = 0x12345;
    img->info.xOffset = 0x102;
    img->info.yOffset = 3;
    auto bytes = testutil::EncodeToBytes(*img, IMAGE_FORMAT_GIF);
    // The control extension follows 13 header bytes and 256 colours of three bytes. With its 8
    // bytes the descriptor starts at p + 8 and the offsets at p + 9.
    const size_t p = 13 + 768;
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + long(p), bytes.begin() + long(p + 8)),
              (std::vector<uint8_t>{0x21, 0xF9, 4, 1, 0x45, 0x23, 0xF3, 0}));
    EXPECT_EQ(bytes[p + 9], 0x02);
    EXPECT_EQ(bytes[p + 10], 0x01);
    EXPECT_EQ(bytes[p + 11], 3);

    CDibImage back;
    ASSERT_TRUE(DecodeGif(back, bytes));
    EXPECT_EQ(back.info.transparentIndex, 0xF3);
    // The file has 16 bits for the delay, so 0x12345 comes back as 0x2345; the bytes above are
    // 0x45, 0x23, low byte first.
    EXPECT_EQ(back.info.frameDelay, 0x2345u);
}

TEST(GifEncode, RefusesDeepImages)
{
    auto img = Random(3, 3, 24, 1);
    CImageStream stream(CImageStream::MemoryKind);
    EXPECT_FALSE(img->Encode(stream, IMAGE_FORMAT_GIF));
    EXPECT_STREQ(img->GetLastError(), "GIF Images must be 8 bit or less");
    // The depth is checked before the first byte goes out, so a refusal leaves the stream empty.
    EXPECT_EQ(stream.Size(), 0);
}

TEST(GifEncode, RoundTripEveryDepth)
{
    // Bitmap rows are padded to four bytes. Widths such as 7 and 33 leave padding at the row ends,
    // which must not get into the pixel stream.
    const int sizes[][2] = {{1, 1}, {7, 3}, {33, 17}, {300, 2}};
    for (int bpp : {1, 4, 8})
        for (const auto& s : sizes) {
            auto img = Random(s[0], s[1], bpp, uint32_t(bpp * 100 + s[0]));
            auto bytes = testutil::EncodeToBytes(*img, IMAGE_FORMAT_GIF);
            CDibImage back;
            ASSERT_TRUE(DecodeGif(back, bytes)) << bpp << " " << s[0];
            EXPECT_TRUE(testutil::SamePixels(*img, back)) << bpp << " " << s[0] << "x" << s[1];
        }
}

TEST(GifEncode, RoundTripUniformAndLargeRandomImages)
{
    // Long runs build long strings; random data fills the table again and again.
    CDibImage flat(600, 400, 8, 0);
    testutil::FillRandom(flat, 2);
    // At 8 bits each byte is a pixel, so this turns the whole bitmap into index 7.
    std::memset(flat.GetBits(), 7, flat.header.biSizeImage);
    auto random = Random(512, 384, 8, 77);
    for (CDibImage* img : {&flat, random.get()}) {
        auto bytes = testutil::EncodeToBytes(*img, IMAGE_FORMAT_GIF);
        CDibImage back;
        ASSERT_TRUE(DecodeGif(back, bytes));
        EXPECT_TRUE(testutil::SamePixels(*img, back));
    }
}

TEST(GifEncode, ClearCodeFollowsCode4095)
{
    // Noise adds roughly one table entry per code. A table has 4096 - 258 = 3838 free entries, so
    // 32768 pixels fill it more than once.
    auto img = Random(256, 128, 8, 5);
    auto bytes = testutil::EncodeToBytes(*img, IMAGE_FORMAT_GIF);
    const size_t start = ImageDataOffset(256);
    ASSERT_EQ(bytes[start], 8);
    std::vector<size_t> sizes;
    CodeTrace t = TraceCodes(Unblock(bytes, start + 1, &sizes), 8);

    // Sub-blocks are 254 bytes, the last one shorter.
    ASSERT_GT(sizes.size(), 2u);
    for (size_t i = 0; i + 1 < sizes.size(); i++)
        ASSERT_EQ(sizes[i], 254u) << i;
    EXPECT_LE(sizes.back(), 254u);

    ASSERT_EQ(t.codes.front(), 256);
    int clears = 0;
    // Starts at 1 because the opening clear code comes with an empty table and 9 bits, unlike
    // those sent when the table is full.
    for (size_t i = 1; i < t.codes.size(); i++) {
        if (t.codes[i] != 256)
            continue;
        clears++;
        // The table was full (code 4095 assigned), the clear went out at 12 bits and the next
        // code is back at 9 bits.
        EXPECT_EQ(t.tableAt[i], 4096);
        EXPECT_EQ(t.widths[i], 12);
        // Fatal, because the next line reads entry i + 1.
        ASSERT_LT(i + 1, t.codes.size());
        EXPECT_EQ(t.widths[i + 1], 9);
    }
    EXPECT_GE(clears, 2);
    EXPECT_EQ(t.codes.back(), 257);
    // Read with the widths a decoder uses, every code is one the decoder already knows (or the
    // one it is about to define).
    for (size_t i = 0; i < t.codes.size(); i++) {
        if (t.codes[i] == 256 || t.codes[i] == 257)
            continue;
        // A code equal to the next free entry is allowed: it names the string the decoder is just
        // about to define.
        ASSERT_LE(t.codes[i], t.tableAt[i]) << i;
    }
}

TEST(GifEncode, FailedWritesAreReported)
{
    testutil::TempDir dir;
    // The empty file has to exist so that opening it for reading works. Writes to that handle then
    // fail, which is the error the encoder must report.
    dir.Write("ro.gif", {});
    FILE* f = std::fopen(dir.Path("ro.gif").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    auto img = Random(20, 20, 8, 1);
    EXPECT_FALSE(img->Encode(f, IMAGE_FORMAT_GIF));
    EXPECT_STREQ(img->GetLastError(), "Write Error in GIF file");
    std::fclose(f);
}

TEST(GifEncode, DisposalIsZeroedByTheDispatch)
{
    // A codec object used directly keeps what it read; saving through the image starts clean.
    Bytes b = Screen(2, 2, Ramp(4));
    Gce(b, 0x04 | 0x08, 0, 0); // disposal 3
    AddFrame(b, Solid(2, 2, 1));
    CDibImageGif gif(IMAGE_FORMAT_GIF);
    CImageStream in(b.data.data(), b.data.size());
    ASSERT_TRUE(gif.Decode(in));
    EXPECT_EQ(gif.GetDisposalMethod(), 3u);
    CImageStream out(CImageStream::MemoryKind);
    ASSERT_TRUE(gif.Encode(out));
    // The 4-colour file became a 4-bit image with 16 palette entries, so the control extension
    // starts at 13 + 48. Its flags are the byte at offset 3, after introducer, label and block
    // size.
    EXPECT_EQ(out.Data()[13 + 48 + 3], 3 << 2);

    // Passing the format code encodes through the image interface, where the disposal read from
    // the file is not carried over.
    auto bytes = testutil::EncodeToBytes(gif, IMAGE_FORMAT_GIF);
    EXPECT_EQ(bytes[13 + 48 + 3], 0);
}

// ---------------------------------------------------------------------------------------------
// Damaged files
// ---------------------------------------------------------------------------------------------

TEST(GifDamaged, MutatedFilesDecodeCleanly)
{
    std::vector<std::vector<uint8_t>> seeds;
    {
        Bytes b = Screen(9, 7, Ramp(16));
        b.u8(0x21).u8(0xFF).u8(11).text("NETSCAPE2.0").u8(3).u8(1).u16(0).u8(0);
        Gce(b, 0x05, 3, 2);
        AddFrame(b, Pattern(9, 7, 1, 16));
        Gce(b, 0x05, 3, 2);
        // This interlaced frame starts at row 2 and is nine high, so it runs past the seven rows
        // of the screen. With disposal 1 it also takes the mutations through the compositing path.
        Frame f = Pattern(4, 9, 2, 16);
        f.interlaced = true;
        f.left = 3;
        f.top = 2;
        AddFrame(b, f);
        b.u8(0x3B);
        seeds.push_back(b.data);
    }
    {
        auto img = Random(40, 30, 8, 9);
        seeds.push_back(testutil::EncodeToBytes(*img, IMAGE_FORMAT_GIF));
    }
    // Mutated size fields can announce huge pictures; with this cap of 1048576 pixels they are
    // refused instead of filling memory 3000 times.
    PixelCapScope cap(1 << 20);
    std::mt19937 rng(1234);
    for (int i = 0; i < 3000; i++) {
        std::vector<uint8_t> data = seeds[size_t(i) % seeds.size()];
        const int edits = 1 + int(rng() % 8);
        for (int e = 0; e < edits; e++) {
            // Taken anew for each edit, since earlier ones change the length. Shortening keeps at
            // least one byte, so the remainder never divides by zero.
            const size_t at = rng() % data.size();
            switch (rng() % 5) {
            case 0: data[at] = uint8_t(rng()); break;
            case 1: data[at] ^= uint8_t(1u << (rng() % 8)); break;
            case 2: data.resize(std::max<size_t>(1, at)); break;
            case 3: data.insert(data.begin() + long(at), uint8_t(rng())); break;
            default: data[at] = (rng() & 1) ? 0xFF : 0x00; break;
            }
        }
        CDibImage img;
        // The first seed has two frames and the second has one, so requests for missing frames are
        // covered as well.
        img.info.frameToLoad = int32_t(rng() % 3);
        // Either outcome is accepted, but it must be consistent: success gives a valid image
        // within the cap, and failure leaves the fresh image empty.
        if (testutil::DecodeBytes(img, data, IMAGE_FORMAT_GIF)) {
            ASSERT_TRUE(img.IsValid());
            ASSERT_LE(uint64_t(img.GetWidth()) * uint64_t(img.GetHeight()), MaxPixels());
        } else {
            ASSERT_FALSE(img.IsValid());
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Command line and other readers
// ---------------------------------------------------------------------------------------------

TEST(GifCli, ConvertsThroughGifAndPicksFrames)
{
    testutil::TempDir dir;
    auto img = Random(23, 11, 8, 4);
    ASSERT_TRUE(img->Encode(dir.Path("in.bmp").c_str(), IMAGE_FORMAT_BMP));
    auto r = testutil::RunCli({"convert", dir.Path("in.bmp"), dir.Path("mid.gif")});
    ASSERT_EQ(r.status, 0) << r.err;
    r = testutil::RunCli({"convert", dir.Path("mid.gif"), dir.Path("out.bmp")});
    ASSERT_EQ(r.status, 0) << r.err;
    CDibImage back;
    ASSERT_TRUE(back.Decode(dir.Path("out.bmp").c_str(), IMAGE_FORMAT_BMP));
    EXPECT_TRUE(testutil::SamePixels(*img, back));

    Bytes anim = Screen(3, 2, Ramp(4));
    AddFrame(anim, Solid(3, 2, 1));
    // Larger than the 3 x 2 screen, so the reported 5 x 4 must come from the frame itself.
    AddFrame(anim, Solid(5, 4, 2));
    anim.u8(0x3B);
    dir.Write("anim.gif", anim.data);
    r = testutil::RunCli({"info", dir.Path("anim.gif"), "--frame", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"width\":5,\"height\":4"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"frameCount\":2"), std::string::npos) << r.out;
    r = testutil::RunCli({"convert", dir.Path("anim.gif"), dir.Path("f1.bmp"), "--frame", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    CDibImage f1;
    ASSERT_TRUE(f1.Decode(dir.Path("f1.bmp").c_str(), IMAGE_FORMAT_BMP));
    // The rightmost pixel of the top row, which lies outside the screen size and exists only if
    // the whole frame was written.
    EXPECT_EQ(f1.GetPixelIndex(4, 3), 2);
    r = testutil::RunCli({"info", dir.Path("anim.gif"), "--frame", "2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("GIF frame 2 not found"), std::string::npos) << r.err;
}

TEST(GifInterop, PillowReadsOurFiles)
{
    if (!otherreader::PillowAvailable())
        GTEST_SKIP() << "python3-pil is not installed";
    testutil::TempDir dir;
    auto one = Random(13, 5, 1, 1);
    auto four = Random(9, 7, 4, 2);
    auto eight = Random(300, 200, 8, 3); // large enough for several clear codes
    // Takes an index that is in use, so at least pixel (0, 0) must come back transparent.
    eight->info.transparentIndex = eight->GetPixelIndex(0, 0);
    for (CDibImage* img : {one.get(), four.get(), eight.get()}) {
        const std::string path = dir.Path("pic" + std::to_string(img->GetBpp()) + ".gif");
        ASSERT_TRUE(img->Encode(path.c_str(), IMAGE_FORMAT_GIF));
        auto pic = otherreader::ReadWithPillow(path);
        ASSERT_TRUE(pic.has_value()) << path;
        ASSERT_EQ(pic->width, img->GetWidth());
        ASSERT_EQ(pic->height, img->GetHeight());
        const int transparent = img->info.transparentIndex;
        for (int y = 0; y < img->GetHeight(); y++)
            for (int x = 0; x < img->GetWidth(); x++) {
                // The other reader counts rows from the top and the bitmap from the bottom.
                const int iy = img->GetHeight() - 1 - y;
                const RGBQUAD c = img->GetPixelColor(x, iy);
                const uint8_t* p = pic->At(x, y);
                const bool clear = transparent != -1 && img->GetPixelIndex(x, iy) == transparent;
                ASSERT_EQ(p[3], clear ? 0 : 255) << x << "," << y;
                // A transparent pixel is judged by its alpha alone; its colour is not compared.
                if (clear)
                    continue;
                ASSERT_EQ(p[0], c.rgbRed) << x << "," << y;
                ASSERT_EQ(p[1], c.rgbGreen);
                ASSERT_EQ(p[2], c.rgbBlue);
            }
    }
}
