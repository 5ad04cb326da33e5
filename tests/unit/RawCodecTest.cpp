/*
 * Checks decoding of headerless gray pixel data and its encoding. Raw bytes carry no dimensions,
 * so DecodeRaw copies the size and header rules into the image's info before handing the bytes to
 * the shared decode helper. The tests then compare chosen pixels with the source bytes at the
 * offsets where they should have been read. Encoding is not the inverse: it writes a whole DIB,
 * not bare pixels.
 */
#include <gtest/gtest.h>

#include "TestUtil.h"
#include "core/DibImage.h"

using testutil::Bytes;

namespace {

struct RawParams {
    // The default size matches the 512 * 256 bytes most header tests supply; tests that list only
    // three values keep the 1024-byte header limit.
    int32_t width = 512;
    int32_t height = 256;
    bool skip = true;
    uint32_t maxHeader = 1024;
};

bool DecodeRaw(CDibImage& img, const std::vector<uint8_t>& bytes, const RawParams& p)
{
    img.info.rawWidth = p.width;
    img.info.rawHeight = p.height;
    img.info.rawSkipHeader = p.skip;
    img.info.rawMaxHeader = p.maxHeader;
    return testutil::DecodeBytes(img, bytes, IMAGE_FORMAT_RAW);
}

// Pixel bytes whose values never form a CR LF pair.
std::vector<uint8_t> Pixels(size_t n)
{
    std::vector<uint8_t> v(n);
    // Values run from 20 to 219, clear of both 13 and 10, so a line end exists only where a test
    // puts one.
    for (size_t i = 0; i < n; i++)
        v[i] = uint8_t((i * 7 + 3) % 200 + 20);
    return v;
}

// Row 0 is the bottom row, so the top is height - 1. The image must have at least one row.
uint8_t TopLeft(const CDibImage& img) { return img.GetPixelIndex(0, img.GetHeight() - 1); }

} // namespace

TEST(RawCodec, FirstByteIsTopLeftLastIsBottomRight)
{
    std::vector<uint8_t> px = Pixels(512 * 256);
    CDibImage img;
    ASSERT_TRUE(DecodeRaw(img, px, {512, 256, false}));
    EXPECT_EQ(img.GetBpp(), 8);
    EXPECT_TRUE(img.IsGrayScale());
    EXPECT_EQ(TopLeft(img), px.front());
    EXPECT_EQ(img.GetPixelIndex(511, 0), px.back());
    EXPECT_EQ(img.info.formatCode, IMAGE_FORMAT_BMP);
    // Decoding leaves the resolution at 0, not at the 72 seen in freshly converted images.
    EXPECT_EQ(img.info.xDpi, 0);
    EXPECT_EQ(img.info.yDpi, 0);
    EXPECT_EQ(img.info.frameCount, 0);
}

TEST(RawCodec, HeaderSkippingFollowsTheLastLineEnd)
{
    const std::vector<uint8_t> px = Pixels(512 * 256);
    Bytes header;
    header.text("CAM 1\r\nDL1\r\n"); // 12 bytes
    struct Case {
        const char* name;
        bool skip;
        uint32_t maxHeader;
        size_t crlfAt; // 0 = none among the pixels
        size_t expectedOffset;
    };
    // The last line end in the file decides, and the pixels start right after it only if that
    // offset is below the maximum: 12 is skipped with a limit of 13 but not 12. A pair at 3000
    // hides the real header end at 12, so nothing is skipped.
    const Case cases[] = {
        {"skipped", true, 1024, 0, 12},
        {"skip off", false, 1024, 0, 0},
        {"CR LF among the pixels past the maximum", true, 1024, 3000, 0},
        {"header ends exactly at the maximum", true, 12, 0, 0},
        {"header ends before the maximum", true, 13, 0, 12},
    };
    for (const auto& c : cases) {
        Bytes file = header;
        file.raw(px);
        if (c.crlfAt) {
            file.data[c.crlfAt] = 0x0D;
            file.data[c.crlfAt + 1] = 0x0A;
        }
        CDibImage img;
        ASSERT_TRUE(DecodeRaw(img, file.data, {512, 256, c.skip, c.maxHeader})) << c.name;
        // Offset 0 holds 'C' (67) and offset 12 holds the first pixel (23), so the two outcomes
        // cannot be confused.
        EXPECT_EQ(TopLeft(img), file.data[c.expectedOffset]) << c.name;
    }
}

TEST(RawCodec, RowsTakeTheirPaddedLength)
{
    std::vector<uint8_t> px = Pixels(512 * 3);
    CDibImage img;
    // A width of 510 is padded to 512, so two bytes are dropped after each row. Reading rows
    // unpadded would put px[510], 193, where px[512], 207, is expected.
    ASSERT_TRUE(DecodeRaw(img, px, {510, 3, false}));
    EXPECT_EQ(img.GetWidth(), 510);
    EXPECT_EQ(TopLeft(img), px[0]);
    EXPECT_EQ(img.GetPixelIndex(0, 1), px[512]); // second row starts 512 bytes in
    EXPECT_EQ(img.GetPixelIndex(0, 0), px[1024]);
}

TEST(RawCodec, EmptyAndShortFiles)
{
    for (auto [w, h] : {std::pair{0, 256}, std::pair{512, 0}, std::pair{0, 0}}) {
        CDibImage img;
        EXPECT_TRUE(DecodeRaw(img, Pixels(100), {w, h, true}));
        EXPECT_TRUE(img.IsValid());
        EXPECT_EQ(img.GetWidth(), w);
        EXPECT_EQ(img.GetHeight(), h);
    }
    CDibImage img;
    // Ten bytes fill two rows of four and half of the third; the fourth, y = 0, gets none.
    ASSERT_TRUE(DecodeRaw(img, Pixels(10), {4, 4, false}));
    EXPECT_EQ(TopLeft(img), Pixels(10)[0]);
    EXPECT_EQ(img.GetPixelIndex(3, 0), 0); // rows the file does not reach are black
    CDibImage none;
    EXPECT_TRUE(DecodeRaw(none, {}, {4, 4, true}));
}

TEST(RawCodec, SizesPastTheCapAreRefused)
{
    CDibImage img;
    // The product is 10^10 bytes, more than 32 bits can hold, so the size check must not wrap.
    EXPECT_FALSE(DecodeRaw(img, Pixels(10), {100000, 100000, false}));
    EXPECT_NE(std::string(img.GetLastError()).find("exceeds"), std::string::npos);
    EXPECT_FALSE(DecodeRaw(img, Pixels(10), {-1, 4, false}));
}

TEST(RawCodec, EncodeWritesThePackedDib)
{
    CDibImage img(3, 2, 8, 0);
    img.SetGrayPalette();
    std::vector<uint8_t> bytes = testutil::EncodeToBytes(img, IMAGE_FORMAT_RAW);
    ASSERT_EQ(bytes.size(), img.GetSize());
    EXPECT_EQ(0, std::memcmp(bytes.data(), img.GetDib(), bytes.size()));
}
