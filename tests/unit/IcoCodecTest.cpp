// ICO reader and writer: image selection, depth choice, the AND mask as alpha, the writer's mask
// rules, damaged input.
#include <gtest/gtest.h>

#include <functional>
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

using MaskFn = std::function<bool(int x, int y)>; // y counted from the bottom

// The entry fields are kept apart from the header inside body, so a test can make the directory
// and the stored header disagree. A default Icon has entry size 0 x 0, which the reader takes as
// 256 x 256.
struct Icon {
    uint8_t entryWidth = 0, entryHeight = 0, colorCount = 0;
    uint16_t bitCount = 0;
    std::vector<uint8_t> body; // info header, palette, colour data, mask
};

// Builds the 1-bit mask that follows the colour data: bottom row first, leftmost pixel in the
// highest bit, a set bit meaning transparent. A null function still gives a mask of full size,
// with each bit clear.
std::vector<uint8_t> MaskBits(int w, int h, const MaskFn& masked)
{
    // Rows are padded to whole 4-byte units: a width of 32 takes 4 bytes, a width of 33 takes (64
    // / 32) * 4 = 8.
    const size_t row = size_t((w + 31) / 32) * 4;
    std::vector<uint8_t> m(row * size_t(h), 0);
    // With w = 16, pixel (10, 1) lands in byte 1 * 4 + 10 / 8 = 5, as bit 0x80 >> 2 = 0x20.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            if (masked && masked(x, y))
                m[size_t(y) * row + size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
    return m;
}

// Builds the 40-byte header that starts an uncompressed icon body. Palette, colour rows and mask
// must be appended after it in that order.
Bytes InfoHeader(int w, int h, int bpp)
{
    Bytes b;
    // An icon's header counts the colour rows and the mask rows together, so a picture of height
    // 16 is stored as 32.
    b.u32(40).u32(w).u32(2 * h).u16(1).u16(bpp).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0);
    return b;
}

// An icon image made from a palette picture (1, 4 or 8 bits) or a 24-bit one.
Icon FromImage(const CDibImage& img, const MaskFn& masked, uint8_t colorCount, uint16_t bitCount)
{
    // The colour count and bit count come from the caller and are not checked against the image,
    // which lets tests write contradictory entries.
    Icon icon;
    // The cast turns 256 into 0, which is how the one-byte size field expresses 256.
    icon.entryWidth = uint8_t(img.GetWidth());
    icon.entryHeight = uint8_t(img.GetHeight());
    icon.colorCount = colorCount;
    icon.bitCount = bitCount;
    Bytes b = InfoHeader(img.GetWidth(), img.GetHeight(), img.GetBpp());
    const uint8_t* pal = reinterpret_cast<const uint8_t*>(img.GetPalette());
    // An image without a palette skips this step, so its colour data follows the header directly.
    if (pal)
        b.data.insert(b.data.end(), pal, pal + img.GetPaletteSize());
    // The rows are copied with their padding, exactly as the image holds them, so no conversion
    // can hide a reader error.
    b.data.insert(b.data.end(), img.GetBits(), img.GetBits() + img.header.biSizeImage);
    b.raw(MaskBits(img.GetWidth(), img.GetHeight(), masked));
    icon.body = b.data;
    return icon;
}

// A 32-bit icon image: pixel (x, y) is blue x, green y, red 7, alpha from the function.
Icon ThirtyTwoBit(int w, int h, const std::function<uint8_t(int, int)>& alpha, const MaskFn& masked)
{
    // colorCount stays 0, leaving bitCount to give the depth.
    Icon icon;
    icon.entryWidth = uint8_t(w);
    icon.entryHeight = uint8_t(h);
    icon.bitCount = 32;
    Bytes b = InfoHeader(w, h, 32);
    // Pixels of 4 bytes always end on a 4-byte boundary, so these rows need no padding, unlike the
    // mask rows behind them.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            b.u8(x).u8(y).u8(7).u8(alpha(x, y));
    b.raw(MaskBits(w, h, masked));
    icon.body = b.data;
    return icon;
}

// Lays out the 6-byte file header, then one 16-byte entry per icon, then the bodies in the same
// order as the entries.
std::vector<uint8_t> IcoFile(const std::vector<Icon>& icons)
{
    Bytes b;
    b.u16(0).u16(1).u16(uint32_t(icons.size()));
    // The first body starts right behind the directory: at 6 + 16 = 22 with one icon, at 38 with
    // two. Each later offset adds the sizes of the bodies before it, so both loops must keep the
    // same order.
    uint32_t offset = uint32_t(6 + 16 * icons.size());
    for (const auto& i : icons) {
        b.u8(i.entryWidth).u8(i.entryHeight).u8(i.colorCount).u8(0).u16(1).u16(i.bitCount);
        b.u32(uint32_t(i.body.size())).u32(offset);
        offset += uint32_t(i.body.size());
    }
    for (const auto& i : icons)
        b.raw(i.body);
    return b.data;
}

// Images are counted from 0. The frame is passed on unchecked, so tests can ask for one that is
// negative or past the end.
bool DecodeIco(CDibImage& img, const std::vector<uint8_t>& bytes, int frame = 0)
{
    img.info.frameToLoad = frame;
    return testutil::DecodeBytes(img, bytes, IMAGE_FORMAT_ICO);
}

// Wraps the raw pointer from MakeRandom so that the picture is released when the test ends, also
// when an ASSERT returns early.
std::unique_ptr<CDibImage> Random(int w, int h, int bpp, uint32_t seed)
{
    return std::unique_ptr<CDibImage>(testutil::MakeRandom(w, h, uint32_t(bpp), seed));
}

// Restores the pixel limit on leaving the scope, including the early return of a failed ASSERT, so
// that a lowered limit doesn't leak into later tests. The member is initialised before the
// constructor body runs, so it holds the old limit.
struct PixelCapScope {
    uint64_t saved = MaxPixels();
    explicit PixelCapScope(uint64_t pixels) { SetMaxPixels(pixels); }
    ~PixelCapScope() { SetMaxPixels(saved); }
};

// With y counted from the bottom, this is the line that rises from the bottom left corner.
bool Diagonal(int x, int y) { return x == y; }

// Reads the mask of a file our writer made: bit of pixel (x, y), y from the bottom.
bool MaskBit(const std::vector<uint8_t>& file, int x, int y)
{
    // Only the first directory entry is consulted, and its image is expected at offset 22, so this
    // fits files with a single image. A size byte of 0 is not turned into 256 here.
    const int w = file[6], h = file[7];
    const uint32_t bits = file[6 + 6] | (file[6 + 7] << 8);
    // There are 2^bits entries of 4 bytes: 8 bytes for 1 bit, 64 for 4 bits, 1024 for 8 bits.
    // Deeper images have no palette.
    const uint32_t paletteBytes = bits <= 8 ? 4u << bits : 0;
    const size_t colorRow = bits == 32 ? size_t(w) * 4 : size_t((w * bits + 31) / 32) * 4;
    // For a 5 x 3 image of 8 bits the mask starts at 22 + 40 + 1024 + 8 * 3 = 1110.
    const size_t maskStart = 22 + 40 + paletteBytes + colorRow * size_t(h);
    const size_t maskRow = size_t((w + 31) / 32) * 4;
    // Pixel x = 10 is in byte 1 of its row and is shifted down by 7 - 2 = 5, the reverse of what
    // MaskBits does.
    return (file[maskStart + size_t(y) * maskRow + size_t(x / 8)] >> (7 - x % 8)) & 1;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------------------------

TEST(IcoDecode, SelectsTheRequestedImage)
{
    // The three pictures differ in size and depth, so picking the wrong entry or the wrong offset
    // can't pass unnoticed.
    auto a = Random(16, 16, 4, 1), b = Random(24, 24, 8, 2), c = Random(32, 20, 1, 3);
    auto file = IcoFile({FromImage(*a, nullptr, 16, 4), FromImage(*b, nullptr, 0, 8), FromImage(*c, nullptr, 2, 1)});
    const CDibImage* expected[] = {a.get(), b.get(), c.get()};
    for (int i = 0; i < 3; i++) {
        CDibImage img;
        ASSERT_TRUE(DecodeIco(img, file, i)) << img.GetLastError();
        EXPECT_EQ(img.info.frameCount, 3);
        EXPECT_EQ(img.info.formatCode, uint32_t(IMAGE_FORMAT_ICO));
        EXPECT_TRUE(testutil::SamePixels(img, *expected[i])) << i;
        EXPECT_EQ(img.GetAlphaPlane(), nullptr);
    }
    // The image already holds a 5 x 5 picture, which shows that asking for a missing icon leaves
    // the old contents in place.
    CDibImage img(5, 5, 8, 0);
    EXPECT_FALSE(DecodeIco(img, file, 3));
    EXPECT_STREQ(img.GetLastError(), "Icon 3 not found: the file holds 3 images");
    EXPECT_EQ(img.GetWidth(), 5);
    EXPECT_FALSE(DecodeIco(img, file, -1));
}

TEST(IcoDecode, MaskBecomesAlpha)
{
    auto pic = Random(32, 32, 4, 7);
    CDibImage img;
    // The mask has only two states, so it becomes alpha 0 where set and 255 elsewhere, while the
    // picture keeps its 4 bits and its palette.
    ASSERT_TRUE(DecodeIco(img, IcoFile({FromImage(*pic, Diagonal, 16, 4)})));
    EXPECT_EQ(img.GetBpp(), 4);
    EXPECT_TRUE(testutil::SamePixels(img, *pic));
    ASSERT_NE(img.GetAlphaPlane(), nullptr);
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++)
            ASSERT_EQ(img.AlphaGetPixel(x, y), x == y ? 0 : 255) << x << "," << y;

    // A mask with no bit set adds nothing, so the reader leaves out the alpha plane rather than
    // making one filled with 255.
    CDibImage plain;
    ASSERT_TRUE(DecodeIco(plain, IcoFile({FromImage(*pic, nullptr, 16, 4)})));
    EXPECT_EQ(plain.GetAlphaPlane(), nullptr);
    EXPECT_TRUE(testutil::SamePixels(plain, *pic));
}

TEST(IcoDecode, ThirtyTwoBitsKeepAlphaAndTheMaskForcesZero)
{
    // The values run from 1 at (0, 0) to 8 * 16 + 4 + 1 = 133 at (8, 4). As none is 0, each 0 read
    // back must come from the mask.
    auto alpha = [](int x, int y) { return uint8_t(x * 16 + y + 1); };
    CDibImage img;
    ASSERT_TRUE(DecodeIco(img, IcoFile({ThirtyTwoBit(9, 5, alpha, Diagonal)})));
    // The fourth byte of each pixel moves to the alpha plane, which leaves a 24-bit picture.
    EXPECT_EQ(img.GetBpp(), 24);
    for (int y = 0; y < 5; y++)
        for (int x = 0; x < 9; x++) {
            EXPECT_EQ(img.GetPixelColor(x, y), (RGBQUAD{uint8_t(x), uint8_t(y), 7, 0}));
            EXPECT_EQ(img.AlphaGetPixel(x, y), x == y ? 0 : alpha(x, y)) << x << "," << y;
        }
}

TEST(IcoDecode, DepthFromTheEntry)
{
    // A colour count other than 0 beats the bit count and is rounded up to the next palette depth:
    // 2 with 8 bits gives 1 bit, 3 gives 4 bits, 17 gives 8 bits. With count 0 the bit count
    // decides, where 4 is read as 8, and 32 gives 24 bits plus alpha.
    struct Case {
        uint8_t colorCount;
        uint16_t bitCount;
        int bpp;
    } cases[] = {{0, 4, 8}, {0, 8, 8}, {0, 0, 8}, {2, 8, 1}, {1, 0, 1}, {3, 1, 4}, {16, 8, 4}, {17, 4, 8}, {255, 0, 8}, {0, 24, 24}, {0, 32, 24}};
    for (const auto& c : cases) {
        Icon icon;
        icon.entryWidth = 4;
        icon.entryHeight = 2;
        icon.colorCount = c.colorCount;
        icon.bitCount = c.bitCount;
        // The stored header says 1 bit: the entry wins unless it says nothing.
        icon.body = InfoHeader(4, 2, c.colorCount == 0 && c.bitCount == 0 ? 8 : 1).data;
        // Leaves room for the largest case here, a palette of 1024 bytes plus a few short rows, so
        // that no result depends on missing data.
        icon.body.resize(icon.body.size() + 2048, 0);
        CDibImage img;
        ASSERT_TRUE(DecodeIco(img, IcoFile({icon}))) << int(c.colorCount) << "/" << c.bitCount;
        EXPECT_EQ(img.GetBpp(), c.bpp) << int(c.colorCount) << "/" << c.bitCount;
        // All data is 0, so the mask is clear and creates no alpha plane. A 32-bit entry gets one
        // even though each alpha value in it is 0.
        EXPECT_EQ(img.GetAlphaPlane() != nullptr, c.bitCount == 32) << int(c.colorCount) << "/" << c.bitCount;
    }

    // Colour count 0 and bit count 4: the data is read as 8 bits.
    auto pic = Random(4, 3, 8, 5);
    CDibImage img;
    ASSERT_TRUE(DecodeIco(img, IcoFile({FromImage(*pic, nullptr, 0, 4)})));
    EXPECT_TRUE(testutil::SamePixels(img, *pic));
}

// When colour count and bit count are both 0, the depth comes from the info header, here 32, so
// the stored alpha of 200 must survive.
TEST(IcoDecode, SilentDirectoryDefersToTheStoredHeader)
{
    Icon icon = ThirtyTwoBit(3, 2, [](int, int) { return uint8_t(200); }, nullptr);
    icon.bitCount = 0; // the directory tells nothing
    CDibImage img;
    ASSERT_TRUE(DecodeIco(img, IcoFile({icon})));
    EXPECT_EQ(img.GetBpp(), 24);
    EXPECT_EQ(img.GetPixelColor(2, 1), (RGBQUAD{2, 1, 7, 0}));
    EXPECT_EQ(img.AlphaGetPixel(2, 1), 200);
}

TEST(IcoDecode, SizeZeroMeans256)
{
    CDibImage pic(256, 256, 1, 0);
    testutil::FillRandom(pic, 3);
    Icon icon = FromImage(pic, nullptr, 2, 1);
    // The casts in FromImage already gave 0 for 256; this spells the value out. The info header
    // still says 256, so both sources agree here.
    icon.entryWidth = icon.entryHeight = 0;
    CDibImage img;
    ASSERT_TRUE(DecodeIco(img, IcoFile({icon})));
    EXPECT_EQ(img.GetWidth(), 256);
    EXPECT_EQ(img.GetHeight(), 256);
    EXPECT_TRUE(testutil::SamePixels(img, pic));
}

TEST(IcoDecode, ShortOrDisagreeingDataNeverOverruns)
{
    // The entry promises a 256 x 256 32-bit image; the stored header says 16 x 16 and the data
    // stops early. What is missing reads as 0.
    Icon icon;
    icon.bitCount = 32;
    icon.body = InfoHeader(16, 16, 32).data;
    // These bytes fill the first pixel (blue 1, green 2, red 3, alpha 4) and half of the second.
    // The mask is missing as well and reads as 0, so it doesn't force the first pixel's alpha to
    // 0.
    icon.body.insert(icon.body.end(), {1, 2, 3, 4, 5, 6});
    CDibImage img;
    ASSERT_TRUE(DecodeIco(img, IcoFile({icon})));
    // The entry's size wins over the 16 x 16 of the stored header.
    EXPECT_EQ(img.GetWidth(), 256);
    EXPECT_EQ(img.GetPixelColor(0, 0), (RGBQUAD{1, 2, 3, 0}));
    EXPECT_EQ(img.AlphaGetPixel(0, 0), 4);
    EXPECT_EQ(img.GetPixelColor(255, 255), (RGBQUAD{0, 0, 0, 0}));
    EXPECT_EQ(img.AlphaGetPixel(255, 255), 0);
}

TEST(IcoDecode, EmbeddedPngImages)
{
    CDibImage pic(16, 16, 24, 0);
    testutil::FillRandom(pic, 77);
    ASSERT_TRUE(pic.AlphaCreate());
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
            pic.AlphaSetPixel(x, y, uint8_t(x * 16 + y));
    Icon png;
    png.entryWidth = png.entryHeight = 16;
    png.bitCount = 32;
    // The body is a complete PNG file, with no info header and no mask. The reader has to
    // recognise it from the data, since the entry looks like that of an ordinary 32-bit icon.
    png.body = testutil::EncodeToBytes(pic, IMAGE_FORMAT_PNG);
    ASSERT_FALSE(png.body.empty());
    Icon plain;
    plain.entryWidth = plain.entryHeight = 2;
    plain.body = InfoHeader(2, 2, 32).data;
    // Two rows of two 4-byte pixels, then two mask rows of 4 bytes each.
    plain.body.resize(plain.body.size() + 2 * 2 * 4 + 2 * 4, 0);

    CDibImage img;
    ASSERT_TRUE(DecodeIco(img, IcoFile({plain, png}), 1)) << img.GetLastError();
    // The format and the frame count must describe the icon file, not the PNG inside it.
    EXPECT_EQ(img.info.formatCode, IMAGE_FORMAT_ICO);
    EXPECT_EQ(img.info.frameCount, 2);
    EXPECT_TRUE(testutil::SamePixels(img, pic));
    EXPECT_EQ(img.AlphaGetPixel(5, 3), 5 * 16 + 3);

    Icon broken = png;
    broken.body.resize(40); // the PNG stops inside its header chunks
    CDibImage bad;
    EXPECT_FALSE(DecodeIco(bad, IcoFile({broken})));
    EXPECT_NE(bad.GetLastError()[0], '\0');
    EXPECT_FALSE(bad.IsValid());
}

TEST(IcoDecode, Refusals)
{
    Icon sixteen;
    sixteen.entryWidth = sixteen.entryHeight = 2;
    sixteen.bitCount = 16;
    sixteen.body = InfoHeader(2, 2, 16).data;
    // A 2 x 2 picture of 16 bits with its mask needs only 56 bytes, so the refusal is due to the
    // depth and not to short data.
    sixteen.body.resize(100, 0);
    Icon nowhere;
    nowhere.entryWidth = nowhere.entryHeight = 2;
    std::vector<uint8_t> pastEnd = IcoFile({nowhere});
    // Byte 12 of the entry is the low byte of the offset, which changes from 22 to 240 in a file
    // of 22 bytes.
    pastEnd[6 + 12] = 0xF0; // offset far past the end
    std::vector<uint8_t> shortDir = IcoFile({nowhere, nowhere});
    // Keeps the first entry whole and 5 of the second entry's 16 bytes, so asking for image 1 runs
    // into the cut.
    shortDir.resize(6 + 16 + 5);

    // A header too short to hold the image count is not an icon file at all, while a complete
    // header with count 0 gets a message of its own.
    struct Case {
        std::vector<uint8_t> file;
        int frame;
        const char* message;
    } cases[] = {
        {Bytes().u16(1).u16(1).u16(1).data, 0, "Not an icon file"},
        {Bytes().u16(0).u16(2).u16(1).data, 0, "Not an icon file"},
        {Bytes().u16(0).u16(1).data, 0, "Not an icon file"},
        {Bytes().u16(0).u16(1).u16(0).data, 0, "Icon file holds no image"},
        {IcoFile({sixteen}), 0, "Can't read icons of 16 bits per pixel"},
        {pastEnd, 0, "Truncated icon image"},
        {shortDir, 1, "Truncated icon directory"},
    };
    for (const auto& c : cases) {
        CDibImage img;
        EXPECT_FALSE(DecodeIco(img, c.file, c.frame)) << c.message;
        EXPECT_STREQ(img.GetLastError(), c.message);
        EXPECT_FALSE(img.IsValid());
    }
}

// ---------------------------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------------------------

TEST(IcoEncode, SizeLimits)
{
    // The writer refuses 256 in either direction, although the reader accepts it as size 0. The
    // largest size it saves is 255, tried below.
    for (auto size : {std::pair{256, 16}, std::pair{16, 256}}) {
        auto img = Random(size.first, size.second, 8, 1);
        CImageStream stream(CImageStream::MemoryKind);
        EXPECT_FALSE(img->Encode(stream, IMAGE_FORMAT_ICO));
        EXPECT_STREQ(img->GetLastError(), "Can't save this image as icon");
    }
    auto img = Random(255, 255, 24, 1);
    auto bytes = testutil::EncodeToBytes(*img, IMAGE_FORMAT_ICO);
    ASSERT_FALSE(bytes.empty());
    CDibImage back;
    ASSERT_TRUE(DecodeIco(back, bytes));
    EXPECT_TRUE(testutil::SamePixels(*img, back));
}

TEST(IcoEncode, EightBitLayout)
{
    auto img = Random(5, 3, 8, 2);
    auto bytes = testutil::EncodeToBytes(*img, IMAGE_FORMAT_ICO);
    // A row of 5 one-byte pixels is padded to 8 bytes, and a mask row of 5 bits to 4 bytes.
    const uint32_t colorBytes = 8 * 3, maskBytes = 4 * 3;
    ASSERT_EQ(bytes.size(), 22u + 40u + 1024u + colorBytes + maskBytes);
    // The header's height is 6 for a picture 3 high, and its image size counts the colour rows
    // without the mask, while the size in the entry covers everything from the info header to the
    // mask's end. The writer puts 0 in the entry's planes field but 1 in the header's.
    const std::vector<uint8_t> expected = Bytes()
                                              .u16(0).u16(1).u16(1)
                                              .u8(5).u8(3).u8(0).u8(0).u16(0).u16(8)
                                              .u32(40 + 1024 + colorBytes + maskBytes).u32(22)
                                              .u32(40).u32(5).u32(6).u16(1).u16(8).u32(0).u32(colorBytes)
                                              .u32(0).u32(0).u32(0).u32(0)
                                              .data;
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 62), expected);
    EXPECT_EQ(0, std::memcmp(bytes.data() + 62, img->GetPalette(), 1024));
    EXPECT_EQ(0, std::memcmp(bytes.data() + 62 + 1024, img->GetBits(), colorBytes));
}

TEST(IcoEncode, ColourCountByte)
{
    // Colour counts up to 16 fit the byte. The 256 colours of an 8-bit image don't and are written
    // as 0, the same value as for an image without a palette.
    struct Case {
        int bpp;
        uint8_t colorCount;
        uint16_t bitCount;
    } cases[] = {{1, 2, 1}, {4, 16, 4}, {8, 0, 8}, {24, 0, 24}};
    for (const auto& c : cases) {
        auto img = Random(7, 4, c.bpp, 3);
        auto bytes = testutil::EncodeToBytes(*img, IMAGE_FORMAT_ICO);
        EXPECT_EQ(bytes[8], c.colorCount);
        EXPECT_EQ(bytes[12] | (bytes[13] << 8), c.bitCount);
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 7; x++)
                ASSERT_FALSE(MaskBit(bytes, x, y));
        CDibImage back;
        ASSERT_TRUE(DecodeIco(back, bytes));
        EXPECT_TRUE(testutil::SamePixels(*img, back)) << c.bpp;
        // Nothing in these images is transparent, so the mask is written clear and reading it back
        // creates no alpha plane.
        EXPECT_EQ(back.GetAlphaPlane(), nullptr);
    }
}

TEST(IcoEncode, AlphaPlaneGivesThirtyTwoBitsAndMask)
{
    auto img = Random(10, 6, 24, 4);
    ASSERT_TRUE(img->AlphaCreate());
    // The second branch gives at least 1 and at most 185, since (0, 0) falls in the first one.
    // Alpha is therefore 0 exactly where x + y divides by 3, and only those pixels may be masked.
    for (int y = 0; y < 6; y++)
        for (int x = 0; x < 10; x++)
            img->AlphaSetPixel(x, y, uint8_t((x + y) % 3 == 0 ? 0 : 20 * x + y));
    auto bytes = testutil::EncodeToBytes(*img, IMAGE_FORMAT_ICO);
    EXPECT_EQ(bytes[12], 32);
    for (int y = 0; y < 6; y++)
        for (int x = 0; x < 10; x++)
            ASSERT_EQ(MaskBit(bytes, x, y), img->AlphaGetPixel(x, y) == 0) << x << "," << y;
    CDibImage back;
    ASSERT_TRUE(DecodeIco(back, bytes));
    EXPECT_TRUE(testutil::SamePixels(*img, back));
    for (int y = 0; y < 6; y++)
        for (int x = 0; x < 10; x++)
            ASSERT_EQ(back.AlphaGetPixel(x, y), img->AlphaGetPixel(x, y));
}

TEST(IcoEncode, PaletteImageAlphaPlaneKeepsItsMask)
{
    // A palette image with an alpha plane keeps its depth instead of growing to 32 bits, so only
    // the mask can carry its transparency. Alpha is just 0 or 255 here, which one bit can hold.
    auto img = Random(6, 3, 4, 8);
    ASSERT_TRUE(img->AlphaCreate());
    img->AlphaSet(255);
    img->AlphaSetPixel(2, 1, 0);
    img->AlphaSetPixel(5, 0, 0);
    auto bytes = testutil::EncodeToBytes(*img, IMAGE_FORMAT_ICO);
    EXPECT_EQ(bytes[12], 4);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 6; x++)
            ASSERT_EQ(MaskBit(bytes, x, y), img->AlphaGetPixel(x, y) == 0) << x << "," << y;
}

TEST(IcoEncode, TransparentIndexMasksItsColour)
{
    auto img = Random(9, 4, 8, 5);
    img->SetPaletteColor(3, 1, 2, 3);
    img->SetPaletteColor(9, 1, 2, 3); // same colour as entry 3
    // In row 1 the odd columns get index 3, column 4 gets index 9 and the other even columns get
    // 100, so each kind has a known pixel for the checks after decoding.
    for (int x = 0; x < 9; x++)
        img->SetPixelIndex(x, 1, uint8_t(x % 2 ? 3 : (x == 4 ? 9 : 100)));
    img->SetPaletteColor(100, 50, 50, 50);
    // Only index 3 is named, yet entry 9 must be masked too: the writer compares colours, not
    // indexes.
    img->info.transparentIndex = 3;
    auto bytes = testutil::EncodeToBytes(*img, IMAGE_FORMAT_ICO);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 9; x++) {
            const uint8_t i = img->GetPixelIndex(x, y);
            ASSERT_EQ(MaskBit(bytes, x, y), i == 3 || i == 9) << x << "," << y;
        }
    CDibImage back;
    ASSERT_TRUE(DecodeIco(back, bytes));
    EXPECT_EQ(back.AlphaGetPixel(1, 1), 0);
    EXPECT_EQ(back.AlphaGetPixel(4, 1), 0);
    EXPECT_EQ(back.AlphaGetPixel(0, 1), 255);
}

TEST(IcoEncode, PaletteAlphaMasksOpacityZeroEntries)
{
    auto img = Random(4, 2, 4, 6);
    // The fourth byte of a palette entry serves as its opacity: entries 0 to 7 get 0 and must be
    // masked, 8 to 15 get 255 and must not.
    for (int i = 0; i < 16; i++)
        img->SetPaletteColor(uint8_t(i), RGBQUAD{uint8_t(i), 0, 0, uint8_t(i < 8 ? 0 : 255)});
    auto bytes = testutil::EncodeToBytes(*img, IMAGE_FORMAT_ICO);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 4; x++)
            ASSERT_EQ(MaskBit(bytes, x, y), img->GetPixelIndex(x, y) < 8);

    // With no opacity anywhere in the palette, the palette says nothing about transparency.
    for (int i = 0; i < 16; i++)
        img->SetPaletteColor(uint8_t(i), RGBQUAD{uint8_t(i), 0, 0, 0});
    bytes = testutil::EncodeToBytes(*img, IMAGE_FORMAT_ICO);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 4; x++)
            ASSERT_FALSE(MaskBit(bytes, x, y));
}

// ---------------------------------------------------------------------------------------------
// Damaged files, command line, other readers
// ---------------------------------------------------------------------------------------------

TEST(IcoDamaged, MutatedFilesDecodeCleanly)
{
    auto a = Random(16, 16, 4, 1), b = Random(8, 8, 1, 2);
    auto c = Random(12, 10, 24, 3);
    ASSERT_TRUE(c->AlphaCreate());
    c->AlphaSet(128);
    // One seed is built by hand with three images of different depth and mask, the other comes
    // from the writer and holds a single image.
    std::vector<std::vector<uint8_t>> seeds = {
        IcoFile({FromImage(*a, Diagonal, 16, 4), FromImage(*b, nullptr, 2, 1),
                 ThirtyTwoBit(6, 6, [](int x, int) { return uint8_t(x * 40); }, Diagonal)}),
        testutil::EncodeToBytes(*c, IMAGE_FORMAT_ICO)};
    // Lowers the limit to 1,048,576 pixels for the loop. A 256 x 256 icon has 65,536 and stays
    // well below it.
    PixelCapScope cap(1 << 20);
    // The fixed seed repeats the same 3000 files on each run, so a failing round can be
    // reproduced.
    std::mt19937 rng(31);
    for (int i = 0; i < 3000; i++) {
        std::vector<uint8_t> data = seeds[size_t(i) % seeds.size()];
        const int edits = 1 + int(rng() % 6);
        for (int e = 0; e < edits; e++) {
            // About half of the edits hit the first 70 bytes, where the directory lies: 6 + 3 * 16
            // = 54 bytes in the three-image seed. The last remainder keeps the position valid
            // after an earlier edit has shortened the data.
            const size_t at = (rng() & 1) ? rng() % 70 % data.size() : rng() % data.size();
            switch (rng() % 4) {
            case 0: data[at] = uint8_t(rng()); break;
            case 1: data[at] ^= uint8_t(1u << (rng() % 8)); break;
            // At least one byte stays, because the next edit takes a remainder by the size and
            // would divide by zero on empty data.
            case 2: data.resize(std::max<size_t>(1, at)); break;
            default: data.insert(data.begin() + long(at), uint8_t(rng())); break;
            }
        }
        CDibImage img;
        // Either outcome is allowed for a damaged file. What must hold is that the result matches
        // the image: valid after success, and still invalid after a failure.
        if (DecodeIco(img, data, int(rng() % 3)))
            ASSERT_TRUE(img.IsValid());
        else
            ASSERT_FALSE(img.IsValid());
    }
}

TEST(IcoCli, PicksAnIconWithFrame)
{
    testutil::TempDir dir;
    auto a = Random(16, 16, 4, 1), b = Random(24, 20, 8, 2);
    // Only the second icon has a mask, so the alpha reported below also proves that frame 1 was
    // read.
    dir.Write("two.ico", IcoFile({FromImage(*a, nullptr, 16, 4), FromImage(*b, Diagonal, 0, 8)}));
    auto r = testutil::RunCli({"info", dir.Path("two.ico"), "--frame", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"width\":24,\"height\":20,\"bpp\":8"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"frameCount\":2"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"alpha\":true"), std::string::npos) << r.out;
    r = testutil::RunCli({"convert", dir.Path("two.ico"), dir.Path("out.ico"), "--frame", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The mask read into the alpha plane is written back.
    CDibImage back;
    // The converted file is read at frame 0, which must now be the picture that was frame 1 in the
    // source.
    ASSERT_TRUE(DecodeIco(back, dir.Read("out.ico")));
    EXPECT_TRUE(testutil::SamePixels(back, *b));
    ASSERT_NE(back.GetAlphaPlane(), nullptr);
    // (3, 3) lies on the masked diagonal and (4, 3) beside it.
    EXPECT_EQ(back.AlphaGetPixel(3, 3), 0);
    EXPECT_EQ(back.AlphaGetPixel(4, 3), 255);
    r = testutil::RunCli({"info", dir.Path("two.ico"), "--frame", "2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Icon 2 not found"), std::string::npos) << r.err;
}

TEST(IcoInterop, PillowReadsOurFiles)
{
    if (!otherreader::PillowAvailable())
        GTEST_SKIP() << "python3-pil is not installed";
    testutil::TempDir dir;
    auto eight = Random(16, 16, 8, 1);
    // Taking the index from an existing pixel makes sure that at least one pixel is masked.
    eight->info.transparentIndex = eight->GetPixelIndex(2, 3);
    auto rgba = Random(32, 32, 24, 2);
    ASSERT_TRUE(rgba->AlphaCreate());
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++)
            rgba->AlphaSetPixel(x, y, uint8_t(x * 8));
    for (CDibImage* img : {eight.get(), rgba.get()}) {
        // The depth in the name keeps the two files apart: pic8.ico and pic24.ico.
        const std::string path = dir.Path("pic" + std::to_string(img->GetBpp()) + ".ico");
        ASSERT_TRUE(img->Encode(path.c_str(), IMAGE_FORMAT_ICO));
        auto pic = otherreader::ReadWithPillow(path);
        ASSERT_TRUE(pic.has_value()) << path;
        ASSERT_EQ(pic->width, img->GetWidth());
        ASSERT_EQ(pic->height, img->GetHeight());
        for (int y = 0; y < img->GetHeight(); y++)
            for (int x = 0; x < img->GetWidth(); x++) {
                // Pillow counts rows from the top and CDibImage from the bottom, so with height 16
                // its row 0 is row 15 here.
                const int iy = img->GetHeight() - 1 - y;
                const RGBQUAD c = img->GetPixelColor(x, iy);
                const uint8_t* p = pic->At(x, y);
                // The palette picture has no alpha plane, so its expected alpha follows from the
                // colour, which also covers other entries equal to the transparent one.
                const uint8_t alpha = img == rgba.get() ? img->AlphaGetPixel(x, iy)
                                                        : (c == img->GetTransColor() ? 0 : 255);
                ASSERT_EQ(p[3], alpha) << x << "," << y;
                // The colour under a fully transparent pixel can't be seen, so it isn't compared.
                if (alpha == 0)
                    continue;
                ASSERT_EQ(p[0], c.rgbRed) << x << "," << y;
                ASSERT_EQ(p[1], c.rgbGreen);
                ASSERT_EQ(p[2], c.rgbBlue);
            }
    }
}
