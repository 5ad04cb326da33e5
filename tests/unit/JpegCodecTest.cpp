// JPEG reader and writer: gray, RGB and CMYK/YCCK files (made with libjpeg here), the writer's
// output, the quality, and damaged input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

#include "CodecTestUtil.h"
#include "ProfileTestUtil.h"
#include "TestUtil.h"
#include "core/DibImage.h"
#include "core/ImageStream.h"
#include "core/Limits.h"
#include "core/ReadProgress.h"
#include "core/ThreadPool.h"
#include "formats/DibImageJpeg.h"

namespace {

using testutil::DecodeBytes;
using testutil::EncodeToBytes;
using codectest::DecodeDamagedCopies;
using codectest::MaxDifference;

// ---- fixtures written with libjpeg ----

struct JpegFixture {
    // With the default 4:2:0 sampling a coding block covers 16 x 16 pixels, so a width of 24
    // leaves the second block of the row half filled and the default fixture also exercises the
    // right edge.
    uint32_t width = 24;
    uint32_t height = 16;
    int components = 3;
    J_COLOR_SPACE inSpace = JCS_RGB;
    J_COLOR_SPACE fileSpace = JCS_YCbCr;
    int quality = 95;
    bool progressive = false;
    bool fullChroma = false; // 4:4:4 instead of the default 4:2:0
    unsigned restartRows = 0;
    // The sum wraps modulo 256: at x = 23, y = 15, c = 2 it is 184 + 60 + 120 = 364, stored as
    // 108. The steps this leaves are harmless because most tests compare with libjpeg's decode of
    // the same file, not with these values.
    std::function<uint8_t(uint32_t x, uint32_t y, int c)> sample = [](uint32_t x, uint32_t y, int c) {
        return uint8_t(x * 8 + y * 4 + uint32_t(c) * 60);
    };
};

// Runs one complete libjpeg compression into memory. The order of the setup calls matters, as
// later ones build on or reset what earlier ones chose. The standard error handler ends the
// process on a fatal error, so an impossible fixture stops the whole test program instead of
// failing one test.
std::vector<uint8_t> MakeJpeg(const JpegFixture& f)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    // The error handler has to be in place before the compressor is created, since creation itself
    // reports problems through it.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Starting from a null buffer makes libjpeg allocate the memory with malloc and grow it as
    // needed. The pointer and the size are final only after jpeg_finish_compress.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = f.width;
    cinfo.image_height = f.height;
    cinfo.input_components = f.components;
    cinfo.in_color_space = f.inSpace;
    // The defaults are derived from in_color_space, so that field must be set first.
    // jpeg_set_colorspace then replaces the chosen file space and resets the sampling factors with
    // it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, f.fileSpace);
    jpeg_set_quality(&cinfo, f.quality, TRUE);
    // The scan script depends on the number of components and the file's colour space, so it is
    // made after both are settled.
    if (f.progressive)
        jpeg_simple_progression(&cinfo);
    // By default the first component has factors 2 x 2 and the chroma ones 1 x 1. Lowering the
    // first to 1 x 1 makes them equal, which is 4:4:4. Done before jpeg_set_colorspace, this would
    // be overwritten.
    if (f.fullChroma)
        cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = 1;
    // Counted in rows of coding blocks, not in pixel rows: 3 with 4:2:0 puts a restart marker
    // after each 48 lines. Zero writes none.
    cinfo.restart_in_rows = int(f.restartRows);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(size_t(f.width) * f.components);
    // jpeg_write_scanlines advances next_scanline, which both ends the loop and supplies y for the
    // sample function.
    while (cinfo.next_scanline < cinfo.image_height) {
        for (uint32_t x = 0; x < f.width; x++)
            for (int c = 0; c < f.components; c++)
                row[size_t(x) * f.components + c] = f.sample(x, cinfo.next_scanline, c);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // Destroying the compressor does not release the output buffer, so the bytes are copied out
    // first and the buffer is then given back with free, to match libjpeg's malloc.
    std::vector<uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// The reference the tests compare with. Colour samples are in red, green, blue order and
// four-component ones in C, M, Y, K order, also for a YCCK file, because libjpeg converts that to
// CMYK by default.
struct Decoded {
    uint32_t width = 0, height = 0;
    int components = 0;
    J_COLOR_SPACE fileSpace = JCS_UNKNOWN;
    uint8_t densityUnit = 0;
    uint16_t xDensity = 0, yDensity = 0;
    std::vector<uint8_t> samples; // top row first, as libjpeg delivers them
};

// What libjpeg itself makes of a file, with the default settings.
Decoded LibjpegDecode(const std::vector<uint8_t>& bytes)
{
    Decoded d;
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    // The source only points at the vector's bytes, so they must stay alive until decoding has
    // finished.
    jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    // These fields describe the file itself and are known once the header is read. The output size
    // and component count below are settled by jpeg_start_decompress.
    d.fileSpace = cinfo.jpeg_color_space;
    d.densityUnit = cinfo.density_unit;
    d.xDensity = cinfo.X_density;
    d.yDensity = cinfo.Y_density;
    jpeg_start_decompress(&cinfo);
    d.width = cinfo.output_width;
    d.height = cinfo.output_height;
    d.components = cinfo.output_components;
    d.samples.resize(size_t(d.width) * d.height * d.components);
    while (cinfo.output_scanline < cinfo.output_height) {
        // Each row is decoded straight into its place in the vector, without padding between rows:
        // for a 24 x 16 colour file row 3 starts at byte 3 * 24 * 3 = 216.
        JSAMPROW rows[1] = {d.samples.data() + size_t(cinfo.output_scanline) * d.width * d.components};
        jpeg_read_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return d;
}

// The image counts its rows from the bottom, libjpeg from the top. In a picture 16 rows high, row
// 3 from the top is y = 12.
RGBQUAD TopPixel(const CDibImage& img, int32_t x, int32_t yTop) { return img.GetPixelColor(x, img.GetHeight() - 1 - yTop); }

// A smooth picture that JPEG keeps closely.
CDibImage* Gradient(int32_t w, int32_t h, uint32_t bpp)
{
    // The caller owns the returned image; the tests put it in a unique_ptr at once.
    auto* img = new CDibImage(w, h, bpp, IMAGE_FORMAT_BMP);
    if (bpp == 8)
        img->SetGrayPalette();
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) {
            // The values must not wrap, as a jump from 255 to 0 would be a sharp edge that JPEG
            // blurs. At 40 x 24 the largest index is 39 * 4 + 23 * 2 = 202, and at 48 x 32 the
            // largest colour value is 200.
            if (bpp == 8)
                img->SetPixelIndex(x, y, uint8_t(x * 4 + y * 2));
            else
                img->SetPixelColor(x, y, RGBQUAD{uint8_t(x * 4), uint8_t(y * 5), uint8_t(200 - x - y), 0});
        }
    return img;
}


// ---- reading ----

TEST(JpegDecode, GrayFileIsEightBitWithIdentityPalette)
{
    JpegFixture f;
    f.components = 1;
    // The component count and both colour spaces belong together: a one-component input cannot be
    // declared as RGB or YCbCr.
    f.inSpace = f.fileSpace = JCS_GRAYSCALE;
    const std::vector<uint8_t> bytes = MakeJpeg(f);
    const Decoded ref = LibjpegDecode(bytes);
    CDibImage img;
    ASSERT_TRUE(DecodeBytes(img, bytes, IMAGE_FORMAT_JPG)) << img.GetLastError();
    EXPECT_EQ(img.GetBpp(), 8);
    EXPECT_EQ(img.header.biClrUsed, 256u);
    EXPECT_TRUE(img.IsGrayScale());
    EXPECT_EQ(img.info.formatCode, IMAGE_FORMAT_JPG);
    // With the identity palette the stored index is the gray level itself, so it must equal
    // libjpeg's sample exactly. Only the row order differs.
    for (uint32_t y = 0; y < f.height; y++)
        for (uint32_t x = 0; x < f.width; x++)
            ASSERT_EQ(img.GetPixelIndex(int32_t(x), int32_t(f.height - 1 - y)), ref.samples[y * f.width + x]);
}

TEST(JpegDecode, ColourFileIsTwentyFourBitInBlueGreenRedOrder)
{
    JpegFixture f;
    const std::vector<uint8_t> bytes = MakeJpeg(f);
    const Decoded ref = LibjpegDecode(bytes);
    CDibImage img;
    ASSERT_TRUE(DecodeBytes(img, bytes, IMAGE_FORMAT_JPG));
    EXPECT_EQ(img.GetBpp(), 24);
    EXPECT_EQ(img.header.biClrUsed, 0u);
    // The fixture's JFIF header has libjpeg's default density, a plain 1:1 ratio without a unit,
    // so no resolution is given and the reader falls back to 72.
    EXPECT_EQ(img.info.xDpi, 72);
    for (uint32_t y = 0; y < f.height; y++)
        for (uint32_t x = 0; x < f.width; x++) {
            // libjpeg delivers red first while RGBQUAD starts with blue, hence the reversed
            // indexes.
            const uint8_t* s = &ref.samples[(y * f.width + x) * 3];
            ASSERT_EQ(TopPixel(img, int32_t(x), int32_t(y)), (RGBQUAD{s[2], s[1], s[0], 0}));
        }
}

// The parameter is the colour space stored in the file. The input samples stay CMYK in both cases,
// so libjpeg does the YCCK conversion when writing and reading.
class JpegFourComponents : public ::testing::TestWithParam<J_COLOR_SPACE> {};

TEST_P(JpegFourComponents, AreConvertedFromCmyk)
{
    JpegFixture f;
    f.components = 4;
    f.inSpace = JCS_CMYK;
    f.fileSpace = GetParam();
    // The fourth channel falls from 255 at the left to 255 - 23 * 5 = 140 at the right edge, so
    // the multiplication by it is tested with many factors and not just with 255.
    f.sample = [](uint32_t x, uint32_t y, int c) { return uint8_t(c == 3 ? 255 - x * 5 : x * 9 + y * 3 + c * 50); };
    const std::vector<uint8_t> bytes = MakeJpeg(f);
    const Decoded ref = LibjpegDecode(bytes);
    ASSERT_EQ(ref.components, 4);
    CDibImage img;
    ASSERT_TRUE(DecodeBytes(img, bytes, IMAGE_FORMAT_JPG)) << img.GetLastError();
    EXPECT_EQ(img.GetBpp(), 24);
    for (uint32_t y = 0; y < f.height; y++)
        for (uint32_t x = 0; x < f.width; x++) {
            const uint8_t* s = &ref.samples[(y * f.width + x) * 4];
            // The samples count as inverted ink, where 255 means none, so each colour is its
            // sample scaled by the fourth one and rounded down: 200 with k = 128 gives 25600 / 255
            // = 100.
            const uint32_t k = s[3];
            const RGBQUAD want{uint8_t(s[2] * k / 255), uint8_t(s[1] * k / 255), uint8_t(s[0] * k / 255), 0};
            ASSERT_EQ(TopPixel(img, int32_t(x), int32_t(y)), want) << x << "," << y;
        }
}

// The generator gives the two cases readable names; gtest accepts only letters, digits and
// underscores there.
INSTANTIATE_TEST_SUITE_P(Spaces, JpegFourComponents, ::testing::Values(JCS_CMYK, JCS_YCCK),
                         [](const auto& info) { return std::string(info.param == JCS_CMYK ? "Cmyk" : "Ycck"); });

TEST(JpegDecode, ProgressiveFileDecodes)
{
    JpegFixture f;
    f.progressive = true;
    const std::vector<uint8_t> bytes = MakeJpeg(f);
    CDibImage img;
    ASSERT_TRUE(DecodeBytes(img, bytes, IMAGE_FORMAT_JPG)) << img.GetLastError();
    const Decoded ref = LibjpegDecode(bytes);
    // One pixel is checked in place of the whole picture: column 5 of row 3 starts at sample (3 *
    // 24 + 5) * 3 = 231, with red first.
    EXPECT_EQ(TopPixel(img, 5, 3), (RGBQUAD{ref.samples[(3 * f.width + 5) * 3 + 2], ref.samples[(3 * f.width + 5) * 3 + 1],
                                            ref.samples[(3 * f.width + 5) * 3], 0}));
}

TEST(JpegDecode, FileCutInItsDataStillLoads)
{
    JpegFixture f;
    f.width = 64;
    f.height = 64;
    // The highest quality makes the scan data large next to the headers, so cutting the file at
    // two thirds removes picture data and leaves the header whole.
    f.quality = 100;
    std::vector<uint8_t> bytes = MakeJpeg(f);
    bytes.resize(bytes.size() * 2 / 3);
    CDibImage img;
    ASSERT_TRUE(DecodeBytes(img, bytes, IMAGE_FORMAT_JPG)) << img.GetLastError();
    // The size comes from the intact header, so it is the full one although the lower rows have
    // lost their data.
    EXPECT_EQ(img.GetWidth(), 64);
    EXPECT_EQ(img.GetHeight(), 64);
}

// A progressive file with one scan repeated over and over: refused instead of decoded forever.
TEST(JpegDecode, EndlessScansAreRefused)
{
    JpegFixture f;
    f.progressive = true;
    std::vector<uint8_t> bytes = MakeJpeg(f);
    // The last scan: from its SOS marker to the end-of-image marker.
    size_t sos = 0;
    // The loop goes on after a match, so the last marker wins. Inside compressed data an 0xFF byte
    // is followed by a stuffed zero, so FF DA does not turn up there by chance.
    for (size_t i = 0; i + 1 < bytes.size(); i++)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA)
            sos = i;
    ASSERT_GT(sos, 0u);
    // The file ends with the two bytes FF D9. They are left out of both copies so that the
    // repeated scans come before the end marker.
    const size_t eoi = bytes.size() - 2;
    const std::vector<uint8_t> scan(bytes.begin() + long(sos), bytes.begin() + long(eoi));
    std::vector<uint8_t> hostile(bytes.begin(), bytes.begin() + long(eoi));
    // Together with the file's own scans this goes well past 100. The message names 101, which
    // shows that reading stops at the first scan over the limit and does not count the rest.
    for (int i = 0; i < 150; i++)
        hostile.insert(hostile.end(), scan.begin(), scan.end());
    hostile.push_back(0xFF);
    hostile.push_back(0xD9);
    CDibImage img;
    EXPECT_FALSE(DecodeBytes(img, hostile, IMAGE_FORMAT_JPG));
    EXPECT_STREQ(img.GetLastError(), "JPEG file has too many scans (101, the limit is 100)");
}

struct BadJpeg {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* message;
};

class JpegBadInput : public ::testing::TestWithParam<BadJpeg> {};

TEST_P(JpegBadInput, FailsWithTheLibraryMessageAndKeepsTheImage)
{
    const BadJpeg& c = GetParam();
    // The image already holds a picture with one known pixel. A failed decode must leave both its
    // size and that pixel as they were.
    CDibImage img(3, 3, 24, IMAGE_FORMAT_BMP);
    img.SetPixelColor(1, 1, RGBQUAD{1, 2, 3, 0});
    EXPECT_FALSE(DecodeBytes(img, c.bytes, IMAGE_FORMAT_JPG));
    EXPECT_STREQ(img.GetLastError(), c.message);
    EXPECT_EQ(img.GetWidth(), 3);
    EXPECT_EQ(img.GetPixelColor(1, 1), (RGBQUAD{1, 2, 3, 0}));
}

std::vector<uint8_t> HeaderOnly()
{
    std::vector<uint8_t> b = MakeJpeg(JpegFixture{});
    // The start marker takes 2 bytes and the JFIF segment 18, so the cut falls right after them,
    // before any table or frame header. The library therefore gives the same message as for a bare
    // start marker.
    b.resize(20);
    return b;
}

INSTANTIATE_TEST_SUITE_P(Cases, JpegBadInput,
                         ::testing::Values(BadJpeg{"Empty", {}, "Empty input file"},
                                           BadJpeg{"NotJpeg", {'B', 'M', 0, 0, 0, 0}, "Not a JPEG file: starts with 0x42 0x4d"},
                                           BadJpeg{"OnlyStartMarker", {0xFF, 0xD8}, "JPEG datastream contains no image"},
                                           BadJpeg{"CutInHeader", HeaderOnly(), "JPEG datastream contains no image"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JpegDecode, DamagedFilesEndInAnImageOrAMessage)
{
    // The three fixtures differ in structure: several scans, a single component, and four
    // components that need a colour conversion.
    JpegFixture progressive;
    progressive.progressive = true;
    DecodeDamagedCopies(MakeJpeg(progressive), IMAGE_FORMAT_JPG, 1);
    JpegFixture gray;
    gray.components = 1;
    gray.inSpace = gray.fileSpace = JCS_GRAYSCALE;
    DecodeDamagedCopies(MakeJpeg(gray), IMAGE_FORMAT_JPG, 2);
    JpegFixture cmyk;
    cmyk.components = 4;
    cmyk.inSpace = JCS_CMYK;
    cmyk.fileSpace = JCS_YCCK;
    DecodeDamagedCopies(MakeJpeg(cmyk), IMAGE_FORMAT_JPG, 3);
}

// Large baseline pictures are decoded in two parts on two threads: the result is the plain
// decode's, byte for byte, also for damaged files (which then take the plain way).
struct SplitCase {
    const char* name;
    uint32_t width, height;
    int components;
    bool fullChroma;
    unsigned restartRows;
    // What is done to the file: 0 nothing, else cut to this fraction (per mille) or a byte
    // spoiled there (negative).
    int damage;
    int splits; // the two-part decode runs clean: 1, 0, or -1 either (a spoiled bit may go unnoticed)
};

// Holds the outcome of one decode in either mode, despite the name. After a failure rows stays
// empty and only the error text can be compared.
struct PlainDecode {
    bool ok = false;
    std::string error;
    std::vector<uint8_t> rows;
};

PlainDecode DecodeRows(const std::vector<uint8_t>& bytes, bool split)
{
    // The switch is static and so shared by the whole program. It is turned on again right after
    // the decode, which keeps the plain mode from reaching later tests.
    CDibImageJpeg::SetSplitDecode(split);
    CDibImage img;
    PlainDecode d;
    d.ok = DecodeBytes(img, bytes, IMAGE_FORMAT_JPG);
    CDibImageJpeg::SetSplitDecode(true);
    d.error = img.GetLastError();
    // The rows are copied at their full stored length, rowBytes, so the comparison covers whatever
    // fills a row after its last pixel too.
    if (d.ok)
        for (int32_t y = 0; y < img.GetHeight(); y++)
            d.rows.insert(d.rows.end(), img.RowAddress(y), img.RowAddress(y) + img.info.rowBytes);
    return d;
}

TEST(JpegDecode, TwoPartDecodeGivesThePlainDecode)
{
    // The second part needs another thread. With one core the counter would stay unchanged and the
    // cases that expect a split would fail.
    if (CThreadPool::Shared().Width() < 2)
        GTEST_SKIP() << "one core: the two-part decode never runs";
    // The pictures expected to split have more than two million pixels, such as 2048 x 1024 =
    // 2097152, while 1000 x 1000 is read the plain way. The odd sizes end in partial blocks: 1601
    // is 200 * 8 + 1. A cut file counts as no clean split even though it is large enough.
    const SplitCase cases[] = {
        {"colour 4:2:0", 2048, 1024, 3, false, 0, 0, 1},
        {"colour 4:4:4, odd size", 1601, 1403, 3, true, 0, 0, 1},
        {"gray", 2100, 1001, 1, false, 0, 0, 1},
        {"restart markers", 2048, 1024, 3, false, 3, 0, 1},
        {"too small", 1000, 1000, 3, false, 0, 0, 0},
        {"cut in the lower part", 2048, 1024, 3, false, 0, 900, 0},
        {"cut in the upper part", 2048, 1024, 3, false, 0, 300, 0},
        {"byte spoiled in the lower part", 2048, 1024, 3, false, 0, -850, -1},
        {"byte spoiled in the upper part", 2048, 1024, 3, false, 0, -200, -1},
        {"restart marker spoiled", 2048, 1024, 3, false, 3, -500, -1},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        JpegFixture f;
        f.width = c.width;
        f.height = c.height;
        f.components = c.components;
        // Gray input needs the gray space on both sides. For colour only the file space is YCbCr,
        // so the next step sets the input back to RGB.
        f.inSpace = f.fileSpace = c.components == 1 ? JCS_GRAYSCALE : JCS_YCbCr;
        if (c.components == 3)
            f.inSpace = JCS_RGB;
        f.fullChroma = c.fullChroma;
        f.restartRows = c.restartRows;
        f.quality = 90;
        // Busy detail, so the entropy decoding has work to do.
        f.sample = [](uint32_t x, uint32_t y, int ch) {
            // Mixing in x * y gives neighbouring pixels unrelated values. At x = 10, y = 3, ch = 1
            // it is (70 + 39 + 50) xor 30 = 159 xor 30 = 129.
            return uint8_t((x * 7 + y * 13 + uint32_t(ch) * 50) ^ (x * y));
        };
        std::vector<uint8_t> bytes = MakeJpeg(f);
        // 900 keeps the first nine tenths: a file of 1000000 bytes becomes 900000 bytes long.
        if (c.damage > 0)
            bytes.resize(bytes.size() * size_t(c.damage) / 1000);
        // Here -850 picks the byte at 85 percent of the file. The xor with a nonzero constant is
        // sure to change it, whatever its value was.
        if (c.damage < 0)
            bytes[bytes.size() * size_t(-c.damage) / 1000] ^= 0x5A;
        const PlainDecode plain = DecodeRows(bytes, false);
        // The counter runs over the whole program, so it is read after the plain decode and just
        // before the split one. Only the difference says something about this case.
        const uint64_t before = CDibImageJpeg::TwoPartDecodes();
        const PlainDecode split = DecodeRows(bytes, true);
        if (c.splits >= 0) {
            EXPECT_EQ(CDibImageJpeg::TwoPartDecodes() - before, uint64_t(c.splits));
        }
        // Success and error text must agree as well as the pixels, so a damaged file may not load
        // in one mode and fail in the other.
        EXPECT_EQ(split.ok, plain.ok);
        EXPECT_EQ(split.error, plain.error);
        EXPECT_TRUE(split.rows == plain.rows);
    }
}

// From a file the second part reads the bytes itself.
TEST(JpegDecode, TwoPartDecodeFromAFile)
{
    if (CThreadPool::Shared().Width() < 2)
        GTEST_SKIP() << "one core: the two-part decode never runs";
    JpegFixture f;
    f.width = 2048;
    f.height = 1536;
    const std::vector<uint8_t> bytes = MakeJpeg(f);
    // The directory object is declared before the image and lives to the end of the test, as the
    // file has to exist while both parts read it.
    testutil::TempDir dir;
    dir.Write("big.jpg", bytes);
    const uint64_t before = CDibImageJpeg::TwoPartDecodes();
    CDibImage fromFile;
    ASSERT_TRUE(fromFile.Decode(dir.Path("big.jpg").c_str(), IMAGE_FORMAT_JPG)) << fromFile.GetLastError();
    // Without this check the test could pass on a plain read and prove nothing about the second
    // part. The reference below is decoded from memory with splitting off.
    EXPECT_EQ(CDibImageJpeg::TwoPartDecodes() - before, 1u);
    const PlainDecode plain = DecodeRows(bytes, false);
    std::vector<uint8_t> rows;
    for (int32_t y = 0; y < fromFile.GetHeight(); y++)
        rows.insert(rows.end(), fromFile.RowAddress(y), fromFile.RowAddress(y) + fromFile.info.rowBytes);
    EXPECT_TRUE(rows == plain.rows);
}

TEST(JpegDecode, RefusesPicturesPastThePixelCap)
{
    const std::vector<uint8_t> bytes = MakeJpeg(JpegFixture{});
    // The cap is shared by the whole program. The test saves it, makes no early exit while it is
    // lowered, and checks the results only after it is restored.
    const uint64_t saved = MaxPixels();
    SetMaxPixels(100);
    CDibImage img;
    const bool ok = DecodeBytes(img, bytes, IMAGE_FORMAT_JPG);
    // The picture has 24 * 16 = 384 pixels against a cap of 100. The expected text is built while
    // that cap is still in force, under the same limit the decoder saw.
    const std::string refusal = PixelCapMessage(24, 16);
    SetMaxPixels(saved);
    EXPECT_FALSE(ok);
    EXPECT_EQ(std::string(img.GetLastError()), refusal);
}

// ---- writing ----

TEST(JpegEncode, GrayImageWritesOneComponent)
{
    std::unique_ptr<CDibImage> src(Gradient(40, 24, 8));
    const std::vector<uint8_t> bytes = EncodeToBytes(*src, IMAGE_FORMAT_JPG);
    ASSERT_FALSE(bytes.empty()) << src->GetLastError();
    const Decoded ref = LibjpegDecode(bytes);
    EXPECT_EQ(ref.components, 1);
    EXPECT_EQ(ref.fileSpace, JCS_GRAYSCALE);
    CDibImage back;
    ASSERT_TRUE(DecodeBytes(back, bytes, IMAGE_FORMAT_JPG));
    EXPECT_EQ(back.GetBpp(), 8);
    // JPEG is lossy, so the round trip is held to a largest difference per value and not to
    // equality.
    EXPECT_LE(MaxDifference(*src, back), 6);
}

TEST(JpegEncode, ColourImageWritesJfifWithDefaultDensity)
{
    std::unique_ptr<CDibImage> src(Gradient(40, 24, 24));
    // Two different values that are also not the reader's fallback, so a resolution written by
    // mistake would show. The file must carry the unitless 1 x 1 instead, and reading it back
    // gives 72.
    src->SetXDpi(300);
    src->SetYDpi(150);
    src->info.jpegQuality = 95;
    const std::vector<uint8_t> bytes = EncodeToBytes(*src, IMAGE_FORMAT_JPG);
    ASSERT_FALSE(bytes.empty()) << src->GetLastError();
    const Decoded ref = LibjpegDecode(bytes);
    EXPECT_EQ(ref.components, 3);
    EXPECT_EQ(ref.fileSpace, JCS_YCbCr);
    EXPECT_EQ(ref.densityUnit, 0);
    EXPECT_EQ(ref.xDensity, 1);
    EXPECT_EQ(ref.yDensity, 1);
    // Baseline: the frame marker is SOF0.
    bool sof0 = false;
    // A progressive file would have FF C2 here. Byte stuffing keeps FF C0 from appearing inside
    // the compressed data.
    for (size_t i = 0; i + 1 < bytes.size(); i++)
        sof0 = sof0 || (bytes[i] == 0xFF && bytes[i + 1] == 0xC0);
    EXPECT_TRUE(sof0);
    CDibImage back;
    ASSERT_TRUE(DecodeBytes(back, bytes, IMAGE_FORMAT_JPG));
    EXPECT_EQ(back.GetBpp(), 24);
    EXPECT_EQ(back.info.xDpi, 72);
    EXPECT_LE(MaxDifference(*src, back), 12);
}

TEST(JpegEncode, SmallGrayPalettesAreWrittenAsGrayLevels)
{
    for (uint32_t bpp : {1u, 4u}) {
        SCOPED_TRACE("bpp " + std::to_string(bpp));
        CDibImage img(16, 8, bpp, IMAGE_FORMAT_BMP);
        // Palette entry i is gray level i, so the 1-bit image holds the nearly black levels 0 and
        // 1, not black and white. That tells palette lookup apart from stretching the index to
        // 255.
        for (uint32_t i = 0; i < img.header.biClrUsed; i++)
            img.SetPaletteColor(uint8_t(i), uint8_t(i), uint8_t(i), uint8_t(i), 0);
        ASSERT_TRUE(img.IsGrayScale());
        // A flat picture survives compression almost unchanged, so a single sample with a
        // tolerance of 1 is enough below.
        for (int32_t y = 0; y < 8; y++)
            for (int32_t x = 0; x < 16; x++)
                img.SetPixelIndex(x, y, uint8_t(bpp == 1 ? 1 : 15));
        const std::vector<uint8_t> bytes = EncodeToBytes(img, IMAGE_FORMAT_JPG);
        ASSERT_FALSE(bytes.empty()) << img.GetLastError();
        const Decoded ref = LibjpegDecode(bytes);
        ASSERT_EQ(ref.components, 1);
        // The expected level is the palette's value for the highest index, 1 or 15. A writer that
        // scaled indexes to the full range would give 255.
        EXPECT_NEAR(ref.samples[5], bpp == 1 ? 1 : 15, 1);
    }
}

TEST(JpegEncode, ColourPaletteIsRefusedBeforeWriting)
{
    for (uint32_t bpp : {1u, 4u, 8u}) {
        std::unique_ptr<CDibImage> img(testutil::MakeRandom(5, 5, bpp, 2));
        CImageStream stream(CImageStream::MemoryKind);
        EXPECT_FALSE(img->Encode(stream, IMAGE_FORMAT_JPG));
        EXPECT_STREQ(img->GetLastError(), "JPEG can save only RGB or GreyScale images");
        // The refusal has to come before the first byte is written, so a caller's output is not
        // left with half a header.
        EXPECT_EQ(stream.Size(), 0);
    }
}

TEST(JpegEncode, QualityIsClampedByTheLibrary)
{
    std::unique_ptr<CDibImage> img(Gradient(32, 32, 24));
    // Changes the quality on the one shared image and encodes it again, so the files differ in
    // nothing but the quality.
    auto at = [&](uint8_t q) {
        img->info.jpegQuality = q;
        return EncodeToBytes(*img, IMAGE_FORMAT_JPG);
    };
    // libjpeg takes values below 1 as 1 and values above 100 as 100. The test covers both ends of
    // the uint8_t range, 0 and 255.
    EXPECT_EQ(at(0), at(1));
    EXPECT_EQ(at(255), at(100));
    EXPECT_LT(at(10).size(), at(90).size());
}

TEST(JpegEncode, AlphaAndTransparencyAreIgnored)
{
    std::unique_ptr<CDibImage> img(Gradient(16, 16, 24));
    // The reference has to be encoded first, while the image has neither an alpha channel nor a
    // transparent index.
    const std::vector<uint8_t> plain = EncodeToBytes(*img, IMAGE_FORMAT_JPG);
    ASSERT_TRUE(img->AlphaCreate());
    img->info.transparentIndex = 0;
    EXPECT_EQ(EncodeToBytes(*img, IMAGE_FORMAT_JPG), plain);
}

TEST(JpegEncode, WriteFailureGivesTheLibraryMessage)
{
    // On Linux this device opens normally but refuses writes as if the disk were full, which gives
    // a real write error. Other systems may lack it, hence the skip.
    FILE* full = std::fopen("/dev/full", "wb");
    if (full == nullptr)
        GTEST_SKIP() << "no /dev/full";
    // Random pixels compress badly, so there is a good amount of output to write and to fail on.
    std::unique_ptr<CDibImage> img(testutil::MakeRandom(200, 200, 24, 5));
    const bool ok = img->Encode(full, IMAGE_FORMAT_JPG);
    std::fclose(full);
    EXPECT_FALSE(ok);
    EXPECT_STREQ(img->GetLastError(), "Output file write error --- out of disk space?");
}

// ---- through the command line ----

TEST(JpegCli, ConvertsBmpToJpegAndBackWithQuality)
{
    testutil::TempDir dir;
    std::unique_ptr<CDibImage> src(Gradient(48, 32, 24));
    ASSERT_TRUE(src->Encode(dir.Path("in.bmp").c_str(), IMAGE_FORMAT_BMP));
    // The two outputs differ in the extension as well, so .jpg and .jpeg are both shown to select
    // the JPEG writer.
    auto low = testutil::RunCli({"convert", dir.Path("in.bmp"), dir.Path("low.jpg"), "--quality", "5"});
    ASSERT_EQ(low.status, 0) << low.err;
    auto high = testutil::RunCli({"convert", dir.Path("in.bmp"), dir.Path("high.jpeg"), "--quality", "98"});
    ASSERT_EQ(high.status, 0) << high.err;
    EXPECT_LT(dir.Read("low.jpg").size(), dir.Read("high.jpeg").size());
    auto back = testutil::RunCli({"convert", dir.Path("high.jpeg"), dir.Path("back.bmp")});
    ASSERT_EQ(back.status, 0) << back.err;
    CDibImage img;
    ASSERT_TRUE(img.Decode(dir.Path("back.bmp").c_str(), IMAGE_FORMAT_BMP));
    // BMP stores the pixels exactly, so the whole difference comes from the one JPEG step at
    // quality 98.
    EXPECT_LE(MaxDifference(*src, img), 8);
    auto info = testutil::RunCli({"info", dir.Path("high.jpeg")});
    EXPECT_NE(info.out.find("\"format\":\"JPG\""), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("\"bpp\":24"), std::string::npos) << info.out;
}

TEST(JpegCli, ReportsTheLibraryMessageForABadFile)
{
    testutil::TempDir dir;
    // The content starts like a GIF but the name says JPEG. The message quotes the first two
    // bytes, 'G' = 0x47 and 'I' = 0x49.
    dir.Write("bad.jpg", {'G', 'I', 'F', '8'});
    auto r = testutil::RunCli({"info", dir.Path("bad.jpg")});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("Not a JPEG file: starts with 0x47 0x49"), std::string::npos) << r.err;
}

// ---- ICC profiles (APP2 markers) ----

ProfileBytes LargeProfile() { return profiletest::LargeP3(150000); }

class JpegProfile : public ::testing::TestWithParam<profiletest::EmbedCase> {};

TEST_P(JpegProfile, IsKeptAndWrittenAgain) { profiletest::CheckProfileKeptAndWritten(GetParam(), "jpg", IMAGE_FORMAT_JPG); }

// A marker segment holds at most 65535 bytes, of which 2 are its length and 14 the ICC header,
// leaving 65519. A profile of 150000 bytes therefore needs three markers.
INSTANTIATE_TEST_SUITE_P(Profiles, JpegProfile,
                         ::testing::Values(profiletest::EmbedCase{"P3", profiletest::DisplayP3, false},
                                           profiletest::EmbedCase{"Gray", profiletest::Gray22, true},
                                           profiletest::EmbedCase{"ThreeMarkers", LargeProfile, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JpegEncode, ProfileOfTheOtherColourSpaceIsLeftOut)
{
    profiletest::CheckMismatchedProfileLeftOut(IMAGE_FORMAT_JPG, true);
    profiletest::CheckMismatchedProfileLeftOut(IMAGE_FORMAT_JPG, false);
}

// The file without its APP2 marker of the given sequence number (1 = the first).
std::vector<uint8_t> WithoutProfileMarker(const std::vector<uint8_t>& file, int sequence)
{
    // Walks the segments from just after the start marker. It must stop at FF DA, because the
    // compressed data that follows has no lengths to step over.
    for (size_t i = 2; i + 4 < file.size() && file[i] == 0xFF && file[i + 1] != 0xDA;) {
        // The length is big-endian and counts its own two bytes but not the marker, so the next
        // segment is 2 + length further on. A JFIF segment with length 16 at offset 2 leads to
        // offset 20.
        const size_t length = size_t(file[i + 2]) << 8 | file[i + 3];
        // The 12 compared bytes include the terminating zero of the identifier. It starts at
        // offset 4, so the sequence number is at 4 + 12 = 16. The size check comes before both
        // reads and keeps them inside the file.
        if (file[i + 1] == 0xE2 && i + 18 < file.size() && std::memcmp(&file[i + 4], "ICC_PROFILE", 12) == 0 &&
            file[i + 16] == sequence) {
            std::vector<uint8_t> cut(file.begin(), file.begin() + long(i));
            // The whole segment goes, while the others keep their numbers and their total. The
            // remaining set is thus visibly incomplete.
            cut.insert(cut.end(), file.begin() + long(i + 2 + length), file.end());
            return cut;
        }
        i += 2 + length;
    }
    // An empty result means there is no such marker; the caller asserts against it.
    return {};
}

TEST(JpegDecode, ProfileWithAMarkerMissingIsLeftOutAndThePictureReads)
{
    CDibImage image(640, 480, 24, IMAGE_FORMAT_JPG);
    testutil::FillRandom(image, 12);
    image.info.iccProfile = profiletest::Shared(LargeProfile());
    const std::vector<uint8_t> whole = EncodeToBytes(image, IMAGE_FORMAT_JPG);
    // Taking out the second of three leaves a gap in the middle, with the first and last pieces
    // still present.
    const std::vector<uint8_t> cut = WithoutProfileMarker(whole, 2);
    ASSERT_FALSE(cut.empty());
    ASSERT_LT(cut.size(), whole.size());
    CDibImage a, b;
    ASSERT_TRUE(DecodeBytes(a, whole, IMAGE_FORMAT_JPG));
    ASSERT_TRUE(DecodeBytes(b, cut, IMAGE_FORMAT_JPG)) << b.GetLastError();
    ASSERT_TRUE(a.info.iccProfile);
    EXPECT_EQ(*a.info.iccProfile, LargeProfile());
    // A profile with a gap must be dropped as a whole, not joined from the remaining pieces, and
    // its loss must not touch the pixels.
    EXPECT_FALSE(b.info.iccProfile);
    EXPECT_TRUE(testutil::SamePixels(a, b));
}

} // namespace

// ---- the reduced read for an overview ----

namespace {

// The result is a denominator: the largest of 8, 4, 2 and 1 whose reduced picture is still at
// least the fitted size both ways, so the overview is only ever shrunk further and never enlarged.
TEST(JpegScaled, OverviewScaleIsTheSmallestStillCoveringTheFittedSize)
{
    struct Case {
        int64_t width, height, roomWidth, roomHeight;
        int scale;
    };
    // Reduced sizes are rounded up, which decides the two square cases: 15993 / 8 = 1999.1 becomes
    // 2000 and covers the room, 15991 / 8 = 1998.9 becomes 1999 and does not. An empty room gives
    // 1.
    const Case cases[] = {
        {20000, 15000, 1920, 1080, 8}, // fitted 1440 x 1080; 1/8 gives 2500 x 1875
        {8000, 6000, 1920, 1080, 4},   // fitted 1440 x 1080; 1/8 would give 1000 x 750
        {4000, 3000, 1920, 1080, 2},   // 1/2 gives 2000 x 1500, 1/4 only 1000 x 750
        {3000, 2000, 1920, 1080, 1},   // fitted 1620 x 1080: half would be smaller
        {1000, 800, 1920, 1080, 1},    // smaller than the room: shown at 1:1
        {20000, 2000, 1920, 1080, 8},  // a panorama: fitted 1920 x 192
        {2000, 20000, 1920, 1080, 8},  // standing: fitted 108 x 1080
        {15993, 15993, 2000, 2000, 8}, // an eighth rounded up: 2000 x 2000 still covers
        {15991, 15991, 2000, 2000, 4}, // an eighth is 1999 x 1999, a row and a column short
        {100, 100, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " in " << c.roomWidth << " x " << c.roomHeight);
        EXPECT_EQ(CDibImageJpeg::OverviewScale(c.width, c.height, c.roomWidth, c.roomHeight), c.scale);
    }
}

// The mean of each denominator x denominator block of a full decode, in the scaled size.
std::vector<int> BoxMeans(const CDibImage& full, int d, int32_t width, int32_t height, int components)
{
    // The means are listed from the top row down, pixel by pixel, with the components in the
    // image's stored byte order. The caller walks the reduced picture in the same order.
    std::vector<int> means;
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++)
            for (int c = 0; c < components; c++) {
                int sum = 0, n = 0;
                // Blocks at the right and lower edges are clipped. At width 203 and d = 8 the last
                // column covers only pixels 200 to 202, and n counts what was really added.
                for (int32_t j = y * d; j < std::min(full.GetHeight(), (y + 1) * d); j++)
                    for (int32_t i = x * d; i < std::min(full.GetWidth(), (x + 1) * d); i++, n++)
                        sum += full.RowAddress(full.GetHeight() - 1 - j)[i * components + c];
                // Adding n / 2 rounds to the nearest value: a sum of 10 over 4 pixels gives 12 / 4
                // = 3. n is not zero as long as width and height are the rounded-up reduced size,
                // since each block then holds at least one pixel.
                means.push_back((sum + n / 2) / n);
            }
    return means;
}

TEST(JpegScaled, ReducedReadIsTheDownscaledPicture)
{
    struct Case {
        const char* name;
        int components;
        int denominator;
        uint32_t width, height;
    };
    // The sizes are not multiples of the denominators, so each case has partial blocks at the
    // edges.
    const Case cases[] = {
        {"colour, half", 3, 2, 203, 101},
        {"colour, quarter", 3, 4, 203, 101},
        {"colour, eighth", 3, 8, 203, 101},
        {"gray, eighth", 1, 8, 130, 66},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JpegFixture f;
        f.width = c.width;
        f.height = c.height;
        f.components = c.components;
        f.inSpace = c.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
        f.fileSpace = c.components == 1 ? JCS_GRAYSCALE : JCS_YCbCr;
        // Smooth ramps, as a photograph's overview mostly has.
        f.sample = [&c](uint32_t x, uint32_t y, int ch) {
            // The ramps stay below 256 and do not wrap: at the far corner of the 203 x 101 picture
            // the third component is 20 + 119 + 59 + 40 = 238.
            return uint8_t(20 + x * 120 / c.width + y * 60 / c.height + 20 * uint32_t(ch));
        };
        const std::vector<uint8_t> bytes = MakeJpeg(f);
        CDibImage full;
        ASSERT_TRUE(DecodeBytes(full, bytes, IMAGE_FORMAT_JPG));
        CImageStream stream(bytes.data(), bytes.size());
        CDibImageJpeg reduced(IMAGE_FORMAT_JPG);
        ASSERT_TRUE(reduced.DecodeScaled(stream, c.denominator)) << reduced.GetLastError();
        // The reduced size is rounded up, as libjpeg does: (203 + 7) / 8 = 26 columns and (101 +
        // 7) / 8 = 13 rows.
        const int32_t w = int32_t((c.width + c.denominator - 1) / c.denominator);
        const int32_t h = int32_t((c.height + c.denominator - 1) / c.denominator);
        ASSERT_EQ(reduced.GetWidth(), w);
        ASSERT_EQ(reduced.GetHeight(), h);
        EXPECT_EQ(reduced.GetBpp(), full.GetBpp());
        EXPECT_EQ(reduced.IsGrayScale(), c.components == 1);
        const std::vector<int> means = BoxMeans(full, c.denominator, w, h, c.components);
        int worst = 0;
        // Runs along with the three loops and so picks the mean that BoxMeans stored for the same
        // block and component.
        size_t k = 0;
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++)
                for (int ch = 0; ch < c.components; ch++, k++)
                    worst = std::max(worst, std::abs(int(reduced.RowAddress(h - 1 - y)[x * c.components + ch]) - means[k]));
        // Some difference is expected, because the reduced read works from the coefficients and
        // not by averaging finished pixels.
        EXPECT_LE(worst, 12);
    }
}

TEST(JpegScaled, SizeFromTheHeaderAndBadInput)
{
    JpegFixture f;
    f.width = 77;
    f.height = 31;
    const std::vector<uint8_t> bytes = MakeJpeg(f);
    // The same object serves all the calls below, so they also show that an earlier failure does
    // not spoil a later read. Each call gets its own stream, which starts at the beginning.
    CDibImageJpeg jpeg(IMAGE_FORMAT_JPG);
    int32_t w = 0, h = 0;
    CImageStream stream(bytes.data(), bytes.size());
    ASSERT_TRUE(jpeg.ReadSize(stream, w, h));
    EXPECT_EQ(w, 77);
    EXPECT_EQ(h, 31);
    const std::vector<uint8_t> notJpeg = {'B', 'M', 0, 0, 0, 0};
    CImageStream bad(notJpeg.data(), notJpeg.size());
    EXPECT_FALSE(jpeg.ReadSize(bad, w, h));
    EXPECT_NE(std::string(jpeg.GetLastError()), "");
    CImageStream badScaled(notJpeg.data(), notJpeg.size());
    EXPECT_FALSE(jpeg.DecodeScaled(badScaled, 4));
    CImageStream cut(bytes.data(), bytes.size());
    // The file is good here; only the denominator 3 is refused.
    EXPECT_FALSE(jpeg.DecodeScaled(cut, 3));
    // The whole picture must pass the pixel cap as well as the reduced one: an overview is of a
    // picture that is read whole too.
    {
        // The picture has 77 * 31 = 2387 pixels, one more than this cap, while an eighth of it is
        // just 10 x 4. The refusal names the full size. The block ends the lowered cap before the
        // next one is set.
        codectest::PixelCapScope cap(77 * 31 - 1);
        CImageStream whole(bytes.data(), bytes.size());
        EXPECT_FALSE(jpeg.DecodeScaled(whole, 8));
        EXPECT_EQ(std::string(jpeg.GetLastError()), PixelCapMessage(77, 31));
    }
    // A cap equal to the pixel count lets the picture through, so the limit itself is still
    // allowed.
    codectest::PixelCapScope cap(77 * 31);
    CImageStream small(bytes.data(), bytes.size());
    EXPECT_TRUE(jpeg.DecodeScaled(small, 8)) << jpeg.GetLastError();
    // A progressive file would hold the whole picture's coefficients for the reduced read: none.
    JpegFixture p = f;
    p.progressive = true;
    const std::vector<uint8_t> progressive = MakeJpeg(p);
    CImageStream scans(progressive.data(), progressive.size());
    EXPECT_FALSE(jpeg.DecodeScaled(scans, 2));
    EXPECT_EQ(std::string(jpeg.GetLastError()), "No reduced read of a progressive JPEG");
}

} // namespace

namespace {

TEST(JpegDecode, ReportsItsRowsToTheReadsProgressAndStopsWhenAsked)
{
    // Large enough for the two-part decode, whose second part runs on another thread.
    JpegFixture f;
    // 1500 * 1400 = 2100000 pixels.
    f.width = 1500;
    f.height = 1400;
    const std::vector<uint8_t> bytes = MakeJpeg(f);
    for (const bool split : {false, true}) {
        SCOPED_TRACE(split ? "two parts" : "plain");
        CDibImageJpeg::SetSplitDecode(split);
        CReadProgress progress;
        EXPECT_EQ(progress.Percent(), 0);
        const uint64_t twoPart = CDibImageJpeg::TwoPartDecodes();
        {
            // The inner block ends this report before the second one, for the stopped read, is set
            // up.
            CReportReadProgress report(&progress);
            CDibImage image;
            ASSERT_TRUE(DecodeBytes(image, bytes, IMAGE_FORMAT_JPG)) << image.GetLastError();
        }
        // On a machine with one core the two-part run falls back to the plain decode. The count is
        // then 0, and the checks on progress and stopping still apply.
        EXPECT_EQ(CDibImageJpeg::TwoPartDecodes() - twoPart, split && CThreadPool::Shared().Width() >= 2 ? 1u : 0u);
        // Every row counted, and the whole read is done only when its caller says so.
        EXPECT_EQ(progress.Percent(), 99);
        CReadProgress stopped;
        // The stop is requested before the read starts, so the outcome does not depend on timing
        // between threads.
        stopped.Stop();
        CReportReadProgress report(&stopped);
        CDibImage image;
        EXPECT_FALSE(DecodeBytes(image, bytes, IMAGE_FORMAT_JPG)) << "a read asked to stop ends without a picture";
        EXPECT_STREQ(image.GetLastError(), kReadStopped);
    }
    // The static switch goes back to its default for the tests that follow.
    CDibImageJpeg::SetSplitDecode(true);
}

} // namespace
