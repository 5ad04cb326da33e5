// PNG reader and writer: every colour type and bit depth (fixtures made with libpng here),
// transparency in both directions, and damaged input.
#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "CodecTestUtil.h"
#include "ProfileTestUtil.h"
#include "TestUtil.h"
#include "core/DibImage.h"
#include "core/ImageStream.h"
#include "core/Limits.h"

namespace {

using testutil::DecodeBytes;
using testutil::EncodeToBytes;
using codectest::DecodeDamagedCopies;
using codectest::MaxDifference;

// ---- fixtures written with libpng ----

struct PngFixture {
    // The default 13 x 7 is chosen by its effects: 13 one-bit pixels end inside a second byte, 39
    // bytes of RGB are no multiple of four, and neither side is a multiple of the 8 x 8 Adam7
    // tile. A test sets the fields it cares about and must set sample, which has no default.
    uint32_t width = 13;
    uint32_t height = 7;
    int bitDepth = 8;
    int colorType = PNG_COLOR_TYPE_GRAY;
    bool interlaced = false;
    std::vector<png_color> palette;
    // Entry i belongs to palette entry i. The list may be shorter than the palette; PNG takes the
    // remaining entries as opaque.
    std::vector<png_byte> transAlpha;          // palette files
    // Gray files use the gray member and RGB files use red, green and blue, in the file's own bit
    // depth.
    std::optional<png_color_16> transColor;    // gray and RGB files
    std::optional<png_color_16> background;    // bKGD
    std::optional<double> gamma;               // gAMA: the encoding exponent
    std::optional<std::array<double, 8>> chromaticities; // cHRM: white, red, green, blue
    bool srgb = false;                         // an sRGB chunk
    std::vector<uint8_t> iccp;                 // an iCCP chunk
    // Samples of pixel (x, row from the top), channel c, in the file's bit depth.
    std::function<uint32_t(uint32_t x, uint32_t y, int c)> sample;
};

// Palette files fall under the default with gray, as each pixel stores one index.
int Channels(int colorType)
{
    switch (colorType) {
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;
    }
}

// libpng's write callback. The pointer it fetches is the output vector that MakePng registers, so
// the two must agree on its type.
void AppendBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Passed because a null flush callback would make libpng use its own, which takes the registered
// pointer for a FILE.
void NoFlush(png_structp) {}

// Packs one file row of samples (MSB first below 8 bits, big-endian at 16).
std::vector<uint8_t> PackRow(const PngFixture& f, uint32_t y)
{
    const int channels = Channels(f.colorType);
    // Size in bits, rounded up to whole bytes: 13 one-bit samples need (13 + 7) / 8 = 2 bytes. The
    // vector starts at zero because the samples below 8 bits are ORed into it.
    const size_t bits = size_t(f.width) * channels * f.bitDepth;
    std::vector<uint8_t> row((bits + 7) / 8, 0);
    size_t bit = 0;
    for (uint32_t x = 0; x < f.width; x++)
        for (int c = 0; c < channels; c++) {
            uint32_t v = f.sample(x, y, c);
            if (f.bitDepth == 16) {
                row[bit / 8] = uint8_t(v >> 8);
                row[bit / 8 + 1] = uint8_t(v);
            } else if (f.bitDepth == 8) {
                row[bit / 8] = uint8_t(v);
            } else {
                // The first pixel takes the high bits. With 2-bit samples the second pixel has bit
                // = 2, so it is shifted by 8 - 2 - 2 = 4 into bits 5 and 4. Depths 1, 2 and 4
                // divide 8, so a sample does not cross bytes, but one larger than its depth would
                // spill into its neighbour.
                row[bit / 8] |= uint8_t(v << (8 - f.bitDepth - bit % 8));
            }
            bit += size_t(f.bitDepth);
        }
    return row;
}

// Packs the rows first, then sets the optional chunks the fixture asks for and lets libpng write
// into a vector. If libpng fails, the test is marked as failed and the result is empty.
std::vector<uint8_t> MakePng(const PngFixture& f)
{
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<std::vector<uint8_t>> rows;
    for (uint32_t y = 0; y < f.height; y++)
        rows.push_back(PackRow(f, y));
    // png_write_image wants an array of row pointers. They point into rows, which must not be
    // changed until the image is written.
    std::vector<png_bytep> pointers;
    for (auto& r : rows)
        pointers.push_back(r.data());
    // libpng reports an error by jumping back here with a nonzero value. The vectors are built
    // before this point, so the jump does not pass over their construction or destruction.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng could not write the fixture";
        return {};
    }
    png_set_write_fn(png, &out, AppendBytes, NoFlush);
    png_set_IHDR(png, info, f.width, f.height, f.bitDepth, f.colorType,
                 f.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!f.palette.empty())
        png_set_PLTE(png, info, f.palette.data(), int(f.palette.size()));
    if (!f.transAlpha.empty())
        png_set_tRNS(png, info, f.transAlpha.data(), int(f.transAlpha.size()), nullptr);
    // For gray and RGB files the alpha list is null and one colour is given instead; pixels equal
    // to it are the transparent ones.
    if (f.transColor) {
        png_color_16 c = *f.transColor;
        png_set_tRNS(png, info, nullptr, 1, &c);
    }
    if (f.background) {
        png_color_16 c = *f.background;
        png_set_bKGD(png, info, &c);
    }
    if (f.srgb)
        png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    // The value is the encoding exponent, so a picture meant for a display gamma of 2.2 has 1 /
    // 2.2, about 0.4545, here.
    if (f.gamma)
        png_set_gAMA(png, info, *f.gamma);
    if (const auto& c = f.chromaticities)
        png_set_cHRM(png, info, (*c)[0], (*c)[1], (*c)[2], (*c)[3], (*c)[4], (*c)[5], (*c)[6], (*c)[7]);
    if (!f.iccp.empty())
        png_set_iCCP(png, info, "icc", PNG_COMPRESSION_TYPE_BASE, f.iccp.data(), png_uint_32(f.iccp.size()));
    // Writes the header and the chunks that come before the pixels, so everything set on info has
    // to be set by now.
    png_write_info(png, info);
    // Takes complete rows for interlaced files too and makes the seven Adam7 passes from them
    // itself.
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// ---- what a written file holds, read back with libpng without transformations ----

struct PngContents {
    uint32_t width = 0, height = 0;
    // Gray and no interlacing are both 0 in libpng, so -1 keeps the empty result of a failed read
    // from looking like a real file of that kind.
    int bitDepth = 0, colorType = -1, interlace = -1;
    std::vector<png_color> palette;
    std::vector<png_byte> transAlpha;
    std::vector<std::vector<uint8_t>> rows; // top row first, as stored
};

// Counterpart of AppendBytes: the registered pointer is a pair of the buffer and the offset of the
// next byte, which moves on with each call.
void ReadBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* in = static_cast<std::pair<const std::vector<uint8_t>*, size_t>*>(png_get_io_ptr(png));
    // png_error does not return but jumps to the setjmp in ReadPng, so the copy below runs only
    // when enough bytes are left.
    if (in->second + length > in->first->size())
        png_error(png, "short");
    std::memcpy(data, in->first->data() + in->second, length);
    in->second += length;
}

// Reads with libpng directly instead of our decoder, so a mistake shared by our reader and writer
// cannot hide. No transformation is requested: palette rows stay indices and small depths stay
// packed.
PngContents ReadPng(const std::vector<uint8_t>& bytes)
{
    PngContents c;
    std::pair<const std::vector<uint8_t>*, size_t> in{&bytes, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        ADD_FAILURE() << "libpng could not read the written file";
        return PngContents{};
    }
    png_set_read_fn(png, &in, ReadBytes);
    png_read_info(png, info);
    png_get_IHDR(png, info, &c.width, &c.height, &c.bitDepth, &c.colorType, &c.interlace, nullptr, nullptr);
    png_colorp pal = nullptr;
    int n = 0;
    // The palette belongs to libpng's structures and goes away with them, so it is copied. Without
    // a PLTE chunk the vector stays empty.
    if (png_get_PLTE(png, info, &pal, &n))
        c.palette.assign(pal, pal + n);
    png_bytep trans = nullptr;
    png_color_16p tc = nullptr;
    // A transparent colour of a gray or RGB file comes through tc and is not kept, so transAlpha
    // tells only about palette files.
    if (png_get_tRNS(png, info, &trans, &n, &tc) && trans != nullptr)
        c.transAlpha.assign(trans, trans + n);
    // The row size comes from libpng and covers packed samples. One png_read_row per row yields
    // the whole picture only for files without interlacing.
    c.rows.assign(c.height, std::vector<uint8_t>(png_get_rowbytes(png, info)));
    for (auto& r : c.rows)
        png_read_row(png, r.data(), nullptr);
    // Reads on to the end chunk, so a file that breaks off after its pixels is reported as well.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return c;
}

// Pixel (x, row from the top) of a decoded image.
RGBQUAD TopPixel(const CDibImage& img, int32_t x, int32_t yTop) { return img.GetPixelColor(x, img.GetHeight() - 1 - yTop); }
// Image row 0 is the bottom one: in a picture 7 rows high, file row 0 is image row 6.
uint8_t TopAlpha(const CDibImage& img, int32_t x, int32_t yTop) { return img.AlphaGetPixel(x, img.GetHeight() - 1 - yTop); }

// RGBQUAD stores blue first, so the arguments are turned round here. Each is cut to its low 8
// bits.
RGBQUAD Bgr(uint32_t r, uint32_t g, uint32_t b) { return RGBQUAD{uint8_t(b), uint8_t(g), uint8_t(r), 0}; }

// libpng's own compositing of an 8-bit sample over a background.
uint8_t Over(uint32_t fg, uint32_t alpha, uint32_t bg)
{
    // Divides by 255 with rounding, using only shifts. For sample 200, alpha 128 and background
    // 192, t is 25600 + 24384 + 128 = 50112; adding t >> 8 = 195 gives 50307, and the final shift
    // gives 196.
    uint32_t t = fg * alpha + bg * (255 - alpha) + 128;
    return uint8_t(((t + (t >> 8)) >> 8) & 0xFF);
}

// Deterministic samples that reach every value of the depth.
uint32_t Pattern(uint32_t x, uint32_t y, int c, int bitDepth)
{
    const uint32_t top = bitDepth == 16 ? 0xFFFF : (1u << bitDepth) - 1;
    // The channel term makes the channels of a pixel differ, and the x * y term keeps the rows
    // from being mere shifts of one another. At depth 4, x 2, y 1, channel 0 gives 14 + 13 + 0 + 6
    // = 33, and 33 % 16 = 1.
    return (x * 7 + y * 13 + uint32_t(c) * 29 + (x * y) * 3) % (top + 1);
}

std::vector<png_color> RainbowPalette(size_t n)
{
    std::vector<png_color> pal(n);
    // The products wrap at 256. As 37 is odd, red differs between all entries of a palette of up
    // to 256, so a wrong index shows as a wrong colour.
    for (size_t i = 0; i < n; i++)
        pal[i] = png_color{uint8_t(i * 37 + 5), uint8_t(255 - i * 11), uint8_t(i * 91 + 17)};
    return pal;
}

// ---- reading every colour type and bit depth ----

struct DecodeCase {
    const char* name;
    int colorType;
    int bitDepth;
    // It can differ from the file's depth: 2-bit files are held in 4 bits, 16-bit gray in 8, and
    // 16-bit gray with alpha in 24 with a plane.
    uint16_t bpp;        // depth of the image in memory
    bool alphaPlane;     // the image gets an alpha plane
    // Expected colour and alpha of pixel (x, row from the top), from the file's samples.
    std::function<RGBQUAD(const PngFixture&, uint32_t x, uint32_t y)> colour;
    // Left empty in the rows without an alpha plane. Calling an empty std::function throws, so the
    // test asks for it only when alphaPlane is set.
    std::function<uint8_t(const PngFixture&, uint32_t x, uint32_t y)> alpha;
};

RGBQUAD GrayOf(uint32_t v) { return Bgr(v, v, v); }

// The expectations are computed from the fixture's samples, not stored as pictures, so one
// function serves every size and both interlace settings.
std::vector<DecodeCase> DecodeCases()
{
    auto palette = [](const PngFixture& f, uint32_t x, uint32_t y) {
        png_color c = f.palette[f.sample(x, y, 0)];
        return Bgr(c.red, c.green, c.blue);
    };
    auto scaledGray = [](int depth) {
        return [depth](const PngFixture& f, uint32_t x, uint32_t y) {
            // Stretches the levels over 0 to 255: the factor is 255 at depth 1, 85 at depth 2, 17
            // at depth 4 and 1 at depth 8.
            return GrayOf(f.sample(x, y, 0) * (255 / ((1u << depth) - 1)));
        };
    };
    // 16-bit samples keep their high byte without rounding, so 0x01FF becomes 1, not 2.
    auto high = [](const PngFixture& f, uint32_t x, uint32_t y, int c) { return f.sample(x, y, c) >> 8; };
    return {
        {"Palette1", PNG_COLOR_TYPE_PALETTE, 1, 1, false, palette, {}},
        {"Palette2", PNG_COLOR_TYPE_PALETTE, 2, 4, false, palette, {}},
        {"Palette4", PNG_COLOR_TYPE_PALETTE, 4, 4, false, palette, {}},
        {"Palette8", PNG_COLOR_TYPE_PALETTE, 8, 8, false, palette, {}},
        {"Gray1", PNG_COLOR_TYPE_GRAY, 1, 1, false, scaledGray(1), {}},
        {"Gray2", PNG_COLOR_TYPE_GRAY, 2, 4, false, scaledGray(2), {}},
        {"Gray4", PNG_COLOR_TYPE_GRAY, 4, 4, false, scaledGray(4), {}},
        {"Gray8", PNG_COLOR_TYPE_GRAY, 8, 8, false, scaledGray(8), {}},
        {"Gray16", PNG_COLOR_TYPE_GRAY, 16, 8, false,
         [=](const PngFixture& f, uint32_t x, uint32_t y) { return GrayOf(high(f, x, y, 0)); }, {}},
        {"GrayAlpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, 8, false,
         [](const PngFixture& f, uint32_t x, uint32_t y) {
             // This file has no bKGD chunk, so the expected background is gray 192. The image
             // stays at 8 bits and has no plane.
             return GrayOf(Over(f.sample(x, y, 0), f.sample(x, y, 1), 192));
         },
         {}},
        {"GrayAlpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, 24, true,
         [=](const PngFixture& f, uint32_t x, uint32_t y) { return GrayOf(high(f, x, y, 0)); },
         [=](const PngFixture& f, uint32_t x, uint32_t y) { return uint8_t(high(f, x, y, 1)); }},
        {"Rgb8", PNG_COLOR_TYPE_RGB, 8, 24, false,
         [](const PngFixture& f, uint32_t x, uint32_t y) {
             return Bgr(f.sample(x, y, 0), f.sample(x, y, 1), f.sample(x, y, 2));
         },
         {}},
        {"Rgb16", PNG_COLOR_TYPE_RGB, 16, 24, false,
         [=](const PngFixture& f, uint32_t x, uint32_t y) {
             return Bgr(high(f, x, y, 0), high(f, x, y, 1), high(f, x, y, 2));
         },
         {}},
        {"Rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8, 24, true,
         [](const PngFixture& f, uint32_t x, uint32_t y) {
             // Colour is expected exactly as stored, even where alpha is 0, because the alpha goes
             // to the plane and is not multiplied in.
             return Bgr(f.sample(x, y, 0), f.sample(x, y, 1), f.sample(x, y, 2));
         },
         [](const PngFixture& f, uint32_t x, uint32_t y) { return uint8_t(f.sample(x, y, 3)); }},
    };
}

PngFixture FixtureFor(const DecodeCase& c, bool interlaced)
{
    PngFixture f;
    f.colorType = c.colorType;
    f.bitDepth = c.bitDepth;
    f.interlaced = interlaced;
    const int depth = c.bitDepth;
    // The depth is captured by value, since the fixture's function may be called after the case
    // passed in is gone.
    f.sample = [depth](uint32_t x, uint32_t y, int ch) { return Pattern(x, y, ch, depth); };
    // A full palette of 2^depth entries, so each index the pattern produces has a colour.
    if (c.colorType == PNG_COLOR_TYPE_PALETTE)
        f.palette = RainbowPalette(size_t(1) << c.bitDepth);
    return f;
}

class PngDecodeAll : public ::testing::TestWithParam<std::tuple<DecodeCase, bool>> {};

// Encodes the fixture with libpng, decodes it with our reader and compares each pixel with the
// case's functions. ASSERT inside the loops stops at the first wrong pixel rather than reporting
// all 91.
TEST_P(PngDecodeAll, DeliversEveryPixel)
{
    const auto& [c, interlaced] = GetParam();
    PngFixture f = FixtureFor(c, interlaced);
    CDibImage img;
    ASSERT_TRUE(DecodeBytes(img, MakePng(f), IMAGE_FORMAT_PNG)) << img.GetLastError();
    ASSERT_EQ(img.GetWidth(), int32_t(f.width));
    ASSERT_EQ(img.GetHeight(), int32_t(f.height));
    EXPECT_EQ(img.GetBpp(), c.bpp);
    EXPECT_EQ(img.info.formatCode, IMAGE_FORMAT_PNG);
    EXPECT_EQ(img.GetAlphaPlane() != nullptr, c.alphaPlane);
    // -1 stands for no transparent index; none of these fixtures has a tRNS chunk.
    EXPECT_EQ(img.info.transparentIndex, -1);
    for (uint32_t y = 0; y < f.height; y++)
        for (uint32_t x = 0; x < f.width; x++) {
            const RGBQUAD want = c.colour(f, x, y);
            const RGBQUAD got = TopPixel(img, int32_t(x), int32_t(y));
            ASSERT_EQ(got.rgbRed, want.rgbRed) << "x " << x << " y " << y;
            ASSERT_EQ(got.rgbGreen, want.rgbGreen) << "x " << x << " y " << y;
            ASSERT_EQ(got.rgbBlue, want.rgbBlue) << "x " << x << " y " << y;
            if (c.alphaPlane) {
                ASSERT_EQ(TopAlpha(img, int32_t(x), int32_t(y)), c.alpha(f, x, y)) << "x " << x << " y " << y;
            }
            // The indices are compared as well as the colours, because a reader that reordered the
            // palette consistently would still show the right colours.
            if (c.colorType == PNG_COLOR_TYPE_PALETTE) {
                ASSERT_EQ(img.GetPixelIndex(int32_t(x), int32_t(f.height - 1 - y)), f.sample(x, y, 0));
            }
        }
}

// Each of the 14 cases runs plain and interlaced. The names join both, as in Gray2Interlaced, and
// may hold only letters and digits after the case name, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(ColourTypesAndDepths, PngDecodeAll,
                         ::testing::Combine(::testing::ValuesIn(DecodeCases()), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "Interlaced" : "Plain");
                         });

// A 2-bit file is held in a 4-bit image, whose table has 16 entries: the file's four levels lie 85
// apart and entries 4 to 15 must be black.
TEST(PngDecode, TwoBitGrayPaletteIsFourLevelsThenBlack)
{
    PngFixture f;
    f.bitDepth = 2;
    f.sample = [](uint32_t x, uint32_t, int) { return x % 4; };
    CDibImage img;
    ASSERT_TRUE(DecodeBytes(img, MakePng(f), IMAGE_FORMAT_PNG));
    ASSERT_EQ(img.GetBpp(), 4);
    const uint8_t levels[4] = {0, 85, 170, 255};
    for (uint8_t i = 0; i < 16; i++) {
        const RGBQUAD e = img.GetPaletteColor(i);
        const uint8_t want = i < 4 ? levels[i] : 0;
        EXPECT_EQ(e.rgbRed, want);
        EXPECT_EQ(e.rgbGreen, want);
        EXPECT_EQ(e.rgbBlue, want);
    }
}

TEST(PngDecode, WideInterlacedAlphaKeepsRowsInPlace)
{
    // Every row differs, so a row stored one place off shows at once.
    PngFixture f;
    f.width = 37;
    f.height = 29;
    f.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    f.interlaced = true;
    // Alpha is 9 times the row and at most 28 x 9 = 252, so it does not wrap and identifies the
    // row by itself. Red moves by 8 from row to row and by 1 from column to column.
    f.sample = [](uint32_t x, uint32_t y, int c) { return c == 3 ? (y * 9) % 256 : (y * 8 + x + uint32_t(c)) % 256; };
    CDibImage img;
    ASSERT_TRUE(DecodeBytes(img, MakePng(f), IMAGE_FORMAT_PNG));
    for (uint32_t y = 0; y < f.height; y++)
        for (uint32_t x = 0; x < f.width; x++) {
            ASSERT_EQ(TopPixel(img, int32_t(x), int32_t(y)).rgbRed, f.sample(x, y, 0)) << x << "," << y;
            ASSERT_EQ(TopAlpha(img, int32_t(x), int32_t(y)), f.sample(x, y, 3)) << x << "," << y;
        }
}

// ---- transparency and background on reading ----

struct TrnsCase {
    const char* name;
    std::vector<png_byte> trans;
    // At most one of the two forms is expected: a transparent index, or -1 together with alpha
    // values in the table entries.
    int32_t transparentIndex;
    bool alphaPalette;
};

class PngPaletteTrns : public ::testing::TestWithParam<TrnsCase> {};

// A single tRNS value of 0 becomes the transparent index. A partial value, or more than one value,
// turns on alpha in the palette entries instead.
TEST_P(PngPaletteTrns, BecomesIndexOrEntryAlpha)
{
    const TrnsCase& c = GetParam();
    PngFixture f;
    f.colorType = PNG_COLOR_TYPE_PALETTE;
    f.palette = RainbowPalette(16);
    f.bitDepth = 8;
    f.transAlpha = c.trans;
    f.sample = [](uint32_t x, uint32_t y, int) { return (x + y) % 16; };
    CDibImage img;
    ASSERT_TRUE(DecodeBytes(img, MakePng(f), IMAGE_FORMAT_PNG));
    EXPECT_EQ(img.info.transparentIndex, c.transparentIndex);
    EXPECT_EQ(img.info.alphaPaletteEnabled, c.alphaPalette);
    for (uint32_t i = 0; i < 256; i++) {
        // With palette alpha on, entries past the tRNS list are opaque, including 16 to 255, which
        // the file's palette does not have. With it off, the reserved bytes are all 0.
        const uint8_t want = i < c.trans.size() ? c.trans[i] : (c.alphaPalette ? 255 : 0);
        EXPECT_EQ(img.GetPaletteColor(uint8_t(i)).rgbReserved, want) << "entry " << i;
    }
    // The indices and the colours of the entries stay those of the file.
    EXPECT_EQ(img.GetPixelIndex(3, img.GetHeight() - 1), 3);
    EXPECT_EQ(img.GetPaletteColor(1).rgbRed, f.palette[1].red);
}

INSTANTIATE_TEST_SUITE_P(Variants, PngPaletteTrns,
                         ::testing::Values(TrnsCase{"OneZero", {0}, 0, false},
                                           TrnsCase{"OneHalf", {128}, -1, true},
                                           TrnsCase{"Several", {0, 64, 200}, -1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PngDecode, TransparentRgbColourIsFlattenedOntoGray192)
{
    PngFixture f;
    f.colorType = PNG_COLOR_TYPE_RGB;
    // The members are index, red, green, blue and gray. The first column of the picture has
    // exactly this colour, 10, 20, 30, and the rest is 77 throughout.
    f.transColor = png_color_16{0, 10, 20, 30, 0};
    f.sample = [](uint32_t x, uint32_t, int c) { return x == 0 ? uint32_t(10 * (c + 1)) : 77u; };
    CDibImage img;
    ASSERT_TRUE(DecodeBytes(img, MakePng(f), IMAGE_FORMAT_PNG));
    EXPECT_EQ(TopPixel(img, 0, 0), Bgr(192, 192, 192));
    EXPECT_EQ(TopPixel(img, 1, 0), Bgr(77, 77, 77));
    EXPECT_EQ(img.GetAlphaPlane(), nullptr);
}

// The brightest level of each depth is made the transparent one and fills the first column; the
// others are black and must stay black, whatever the background does.
TEST(PngDecode, TransparentGrayLevelIsFlattenedOntoGray192)
{
    for (int depth : {1, 2, 4, 8, 16}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        const uint32_t top = depth == 16 ? 0xFFFF : (1u << depth) - 1;
        PngFixture f;
        f.bitDepth = depth;
        f.transColor = png_color_16{0, 0, 0, 0, png_uint_16(top)};
        f.sample = [top](uint32_t x, uint32_t, int) { return x == 0 ? top : 0u; };
        CDibImage img;
        ASSERT_TRUE(DecodeBytes(img, MakePng(f), IMAGE_FORMAT_PNG)) << img.GetLastError();
        EXPECT_EQ(img.info.transparentIndex, -1);
        EXPECT_FALSE(img.info.alphaPaletteEnabled);
        // The gray image shows the background in its own levels: exactly 192 from 8 bits up,
        // the nearest level of the file's depth below that.
        const uint8_t want = depth >= 8 ? 192 : uint8_t(((192 * top + 127) / 255) * (255 / top));
        EXPECT_EQ(TopPixel(img, 0, 0), GrayOf(want));
        EXPECT_EQ(TopPixel(img, 1, 0), GrayOf(0));
    }
}

// Alpha is 0 in the first column and full elsewhere. The decoded image has no plane: the first
// column shows the background and the others the high byte of their samples, 0x40.
TEST(PngDecode, SixteenBitRgbaIsFlattenedOntoItsBackground)
{
    PngFixture f;
    f.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    f.bitDepth = 16;
    f.sample = [](uint32_t x, uint32_t, int c) { return c == 3 ? (x == 0 ? 0u : 0xFFFFu) : 0x4000u; };
    CDibImage plain;
    ASSERT_TRUE(DecodeBytes(plain, MakePng(f), IMAGE_FORMAT_PNG));
    EXPECT_EQ(plain.GetAlphaPlane(), nullptr);
    EXPECT_EQ(TopPixel(plain, 0, 0), Bgr(192, 192, 192));
    EXPECT_EQ(TopPixel(plain, 1, 0), Bgr(0x40, 0x40, 0x40));

    // The background is given in the file's 16 bits and is reduced like the samples, so 0xFFFF
    // becomes 255 and 0x8080 becomes 128. The same fixture is then encoded again with the added
    // chunk.
    f.background = png_color_16{0, 0xFFFF, 0, 0x8080, 0};
    CDibImage withBackground;
    ASSERT_TRUE(DecodeBytes(withBackground, MakePng(f), IMAGE_FORMAT_PNG));
    EXPECT_EQ(TopPixel(withBackground, 0, 0), Bgr(255, 0, 128));
    EXPECT_EQ(TopPixel(withBackground, 1, 0), Bgr(0x40, 0x40, 0x40));
}

TEST(PngDecode, EightBitGrayAlphaUsesItsBackground)
{
    PngFixture f;
    f.colorType = PNG_COLOR_TYPE_GRAY_ALPHA;
    f.background = png_color_16{0, 0, 0, 0, 40};
    // Only the two ends of alpha are used, so the expected levels are exactly the background's 40
    // and the sample's 200, free of rounding.
    f.sample = [](uint32_t x, uint32_t, int c) { return c == 1 ? (x == 0 ? 0u : 255u) : 200u; };
    CDibImage img;
    ASSERT_TRUE(DecodeBytes(img, MakePng(f), IMAGE_FORMAT_PNG));
    EXPECT_EQ(img.GetBpp(), 8);
    EXPECT_EQ(TopPixel(img, 0, 0), GrayOf(40));
    EXPECT_EQ(TopPixel(img, 1, 0), GrayOf(200));
}

TEST(PngDecode, RgbaBackgroundBecomesTransparentColour)
{
    PngFixture f;
    f.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    f.background = png_color_16{0, 11, 22, 33, 0};
    f.sample = [](uint32_t, uint32_t, int c) { return c == 3 ? 0u : 50u; };
    CDibImage img;
    ASSERT_TRUE(DecodeBytes(img, MakePng(f), IMAGE_FORMAT_PNG));
    // The same colour as in the chunk, red 11, green 22, blue 33, written in RGBQUAD's blue-first
    // order.
    EXPECT_EQ(img.info.transparentColor, (RGBQUAD{33, 22, 11, 0}));
    ASSERT_NE(img.GetAlphaPlane(), nullptr);
    // The colour itself is not flattened: alpha travels in the plane.
    EXPECT_EQ(TopPixel(img, 0, 0), Bgr(50, 50, 50));
    EXPECT_EQ(TopAlpha(img, 0, 0), 0);
}

// ---- writing ----

struct RoundTripCase {
    const char* name;
    uint32_t bpp;
    bool alpha;
};

class PngRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Checks the written file through libpng first and then decodes it with our reader. Images up to 8
// bits must come out as palette files of the same depth; 24-bit ones as RGB, or as RGBA when they
// have a plane.
TEST_P(PngRoundTrip, KeepsPixelsPaletteAndAlpha)
{
    const RoundTripCase& c = GetParam();
    std::unique_ptr<CDibImage> src(testutil::MakeRandom(19, 11, c.bpp, 7 + c.bpp));
    if (c.alpha) {
        ASSERT_TRUE(src->AlphaCreate());
        for (int32_t y = 0; y < src->GetHeight(); y++)
            for (int32_t x = 0; x < src->GetWidth(); x++)
                src->AlphaSetPixel(x, y, uint8_t(x * 13 + y * 7));
    }
    const std::vector<uint8_t> bytes = EncodeToBytes(*src, IMAGE_FORMAT_PNG);
    ASSERT_FALSE(bytes.empty()) << src->GetLastError();
    const PngContents file = ReadPng(bytes);
    EXPECT_EQ(file.interlace, PNG_INTERLACE_NONE);
    EXPECT_EQ(file.colorType, c.bpp <= 8 ? PNG_COLOR_TYPE_PALETTE : (c.alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB));
    EXPECT_EQ(file.bitDepth, c.bpp <= 8 ? int(c.bpp) : 8);

    CDibImage back;
    ASSERT_TRUE(DecodeBytes(back, bytes, IMAGE_FORMAT_PNG)) << back.GetLastError();
    EXPECT_TRUE(testutil::SamePixels(*src, back));
    ASSERT_EQ(back.GetAlphaPlane() != nullptr, c.alpha);
    if (c.alpha) {
        EXPECT_EQ(0, std::memcmp(back.GetAlphaPlane(), src->GetAlphaPlane(), src->PixelCount()));
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, PngRoundTrip,
                         ::testing::Values(RoundTripCase{"Bits1", 1, false}, RoundTripCase{"Bits4", 4, false},
                                           RoundTripCase{"Bits8", 8, false}, RoundTripCase{"Rgb", 24, false},
                                           RoundTripCase{"Rgba", 24, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PngEncode, GrayImageIsWrittenAsPalette)
{
    CDibImage img(6, 3, 8, IMAGE_FORMAT_PNG);
    img.SetGrayPalette();
    // Fills the whole pixel block, row padding included, with index 99, which the gray table maps
    // to level 99.
    std::memset(img.GetBits(), 99, img.header.biSizeImage);
    const PngContents file = ReadPng(EncodeToBytes(img, IMAGE_FORMAT_PNG));
    EXPECT_EQ(file.colorType, PNG_COLOR_TYPE_PALETTE);
    ASSERT_EQ(file.palette.size(), 256u);
    EXPECT_EQ(file.palette[99].red, 99);
    EXPECT_TRUE(file.transAlpha.empty());
}

// The writer exchanges the transparent entry with entry 0, both in the palette and in the pixels.
// The three pixels set here cover the cases: index 5 becomes 0, 0 becomes 5, and 7 is left alone.
TEST(PngEncode, TransparentIndexMovesToEntryZero)
{
    std::unique_ptr<CDibImage> img(testutil::MakeRandom(9, 5, 8, 3));
    const RGBQUAD old0 = img->GetPaletteColor(0);
    const RGBQUAD old5 = img->GetPaletteColor(5);
    img->SetPixelIndex(0, 0, 5);
    img->SetPixelIndex(1, 0, 0);
    img->SetPixelIndex(2, 0, 7);
    img->info.transparentIndex = 5;
    const PngContents file = ReadPng(EncodeToBytes(*img, IMAGE_FORMAT_PNG));
    ASSERT_EQ(file.palette.size(), 256u);
    EXPECT_EQ(file.palette[0].red, old5.rgbRed);
    EXPECT_EQ(file.palette[0].green, old5.rgbGreen);
    EXPECT_EQ(file.palette[0].blue, old5.rgbBlue);
    EXPECT_EQ(file.palette[5].red, old0.rgbRed);
    // tRNS values are matched to entries by position, so with the transparent colour in entry 0
    // one value is enough; left at entry 5 it would have needed six.
    EXPECT_EQ(file.transAlpha, std::vector<png_byte>{0});
    // The saved image took the same swap.
    EXPECT_EQ(img->info.transparentIndex, 0);
    EXPECT_EQ(img->GetPaletteColor(0).rgbRed, old5.rgbRed);
    EXPECT_EQ(img->GetPixelIndex(0, 0), 0);
    EXPECT_EQ(img->GetPixelIndex(1, 0), 5);
    EXPECT_EQ(img->GetPixelIndex(2, 0), 7);
    // Image row 0, where the indices were set, is the last row of the file. At 8 bits each byte of
    // it is one pixel.
    const auto& bottom = file.rows.back();
    EXPECT_EQ(bottom[0], 0);
    EXPECT_EQ(bottom[1], 5);
}

TEST(PngEncode, TransparentIndexOutsideThePaletteWritesNoTransparency)
{
    std::unique_ptr<CDibImage> img(testutil::MakeRandom(4, 4, 4, 3));
    // A 4-bit image has entries 0 to 15, so 40 refers to none. The writer must neither exchange
    // entries for it nor alter the value.
    img->info.transparentIndex = 40;
    const PngContents file = ReadPng(EncodeToBytes(*img, IMAGE_FORMAT_PNG));
    EXPECT_TRUE(file.transAlpha.empty());
    EXPECT_EQ(img->info.transparentIndex, 40);
}

TEST(PngEncode, PaletteAlphaWritesOneValuePerEntry)
{
    std::unique_ptr<CDibImage> img(testutil::MakeRandom(4, 4, 4, 3));
    // The reserved byte of a table entry carries its alpha once alphaPaletteEnabled is set. Entry
    // 15 gets 15 x 16 = 240.
    for (uint8_t i = 0; i < 16; i++)
        img->GetPalette()[i].rgbReserved = uint8_t(i * 16);
    img->info.alphaPaletteEnabled = true;
    const PngContents file = ReadPng(EncodeToBytes(*img, IMAGE_FORMAT_PNG));
    ASSERT_EQ(file.transAlpha.size(), 16u);
    EXPECT_EQ(file.transAlpha[15], 240);
    CDibImage back;
    ASSERT_TRUE(DecodeBytes(back, EncodeToBytes(*img, IMAGE_FORMAT_PNG), IMAGE_FORMAT_PNG));
    EXPECT_TRUE(back.info.alphaPaletteEnabled);
    EXPECT_EQ(back.GetPaletteColor(15).rgbReserved, 240);
}

TEST(PngEncode, TransparentColourBecomesAlphaZero)
{
    CDibImage img(3, 2, 24, IMAGE_FORMAT_PNG);
    // In blue-first order this is red 3, green 2, blue 1. The other pixels differ from it only in
    // red, by one, so a comparison that skipped a channel or allowed a tolerance would fail.
    const RGBQUAD key{1, 2, 3, 0};
    for (int32_t y = 0; y < 2; y++)
        for (int32_t x = 0; x < 3; x++)
            img.SetPixelColor(x, y, (x + y) % 2 ? key : RGBQUAD{1, 2, 4, 0});
    // The image has no palette, yet the index is set too, because -1 means no transparency; the
    // colour to match is transparentColor.
    img.info.transparentIndex = 0;
    img.info.transparentColor = key;
    const PngContents file = ReadPng(EncodeToBytes(img, IMAGE_FORMAT_PNG));
    ASSERT_EQ(file.colorType, PNG_COLOR_TYPE_RGB_ALPHA);
    for (uint32_t yTop = 0; yTop < 2; yTop++)
        for (uint32_t x = 0; x < 3; x++) {
            // The checkerboard was laid out in image rows, counted from the bottom, so the file
            // row is turned round before the parity is tested.
            const int32_t y = int32_t(1 - yTop);
            const uint8_t* px = &file.rows[yTop][4 * x];
            EXPECT_EQ(px[3], (x + uint32_t(y)) % 2 ? 0 : 255) << x << "," << yTop;
            EXPECT_EQ(px[0], (x + uint32_t(y)) % 2 ? 3 : 4);
        }
    // The alpha exists only in the written file; saving must not leave a plane behind on the
    // image.
    EXPECT_EQ(img.GetAlphaPlane(), nullptr);
    EXPECT_EQ(img.info.colorType, 2);
}

// When a plane is there already, the matching pixel's alpha becomes 0 and the other keeps its 200.
// Here the change is made in the image's own plane too, as the last check shows.
TEST(PngEncode, TransparentColourZeroesAnExistingPlane)
{
    CDibImage img(2, 1, 24, IMAGE_FORMAT_PNG);
    img.SetPixelColor(0, 0, RGBQUAD{9, 9, 9, 0});
    img.SetPixelColor(1, 0, RGBQUAD{8, 8, 8, 0});
    ASSERT_TRUE(img.AlphaCreate());
    img.AlphaSet(200);
    img.info.transparentIndex = 0;
    img.info.transparentColor = RGBQUAD{9, 9, 9, 0};
    const PngContents file = ReadPng(EncodeToBytes(img, IMAGE_FORMAT_PNG));
    EXPECT_EQ(file.rows[0][3], 0);
    EXPECT_EQ(file.rows[0][7], 200);
    EXPECT_EQ(img.AlphaGetPixel(0, 0), 0);
}

TEST(PngEncode, AlphaIsScaledByAlphaMax)
{
    CDibImage img(3, 1, 24, IMAGE_FORMAT_PNG);
    std::memset(img.GetBits(), 0, img.header.biSizeImage);
    ASSERT_TRUE(img.AlphaCreate());
    img.AlphaSetPixel(0, 0, 255);
    img.AlphaSetPixel(1, 0, 100);
    img.AlphaSetPixel(2, 0, 1);
    // Values are multiplied by alphaMax / 255 and the fraction is dropped: 255 gives 128, 100
    // gives 50 from 50.2, and 1 gives 0 from 0.5. The image's own plane keeps its unscaled values.
    img.info.alphaMax = 128;
    const PngContents file = ReadPng(EncodeToBytes(img, IMAGE_FORMAT_PNG));
    EXPECT_EQ(file.rows[0][3], 128);
    EXPECT_EQ(file.rows[0][7], 50);
    EXPECT_EQ(file.rows[0][11], 0);
    EXPECT_EQ(img.AlphaGetPixel(1, 0), 100);
}

// ---- damaged and hostile input ----

std::vector<uint8_t> SmallRgbPng()
{
    PngFixture f;
    f.width = 40;
    f.height = 30;
    f.colorType = PNG_COLOR_TYPE_RGB;
    f.sample = [](uint32_t x, uint32_t y, int c) { return (x * 31 + y * 17 + uint32_t(c) * 101) % 256; };
    return MakePng(f);
}

struct BadInput {
    const char* name;
    // A function rather than bytes, so that libpng makes the fixture when the test runs and not
    // while the parameter list is being built.
    std::function<std::vector<uint8_t>()> bytes;
    const char* message;
};

class PngBadInput : public ::testing::TestWithParam<BadInput> {};

// The image holds a recognisable picture beforehand, 2 x 2 with one pixel at 42, so a failed
// decode that had replaced or cleared it would be noticed.
TEST_P(PngBadInput, FailsWithMessageAndKeepsTheImage)
{
    const BadInput& c = GetParam();
    CDibImage img(2, 2, 8, IMAGE_FORMAT_BMP);
    img.SetPixelIndex(1, 1, 42);
    EXPECT_FALSE(DecodeBytes(img, c.bytes(), IMAGE_FORMAT_PNG));
    EXPECT_STREQ(img.GetLastError(), c.message);
    EXPECT_EQ(img.GetWidth(), 2);
    EXPECT_EQ(img.GetPixelIndex(1, 1), 42);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PngBadInput,
    ::testing::Values(
        BadInput{"Empty", [] { return std::vector<uint8_t>{}; }, "Read Error"},
        BadInput{"NotPng", [] { return std::vector<uint8_t>{'B', 'M', 1, 2, 3, 4, 5, 6, 7, 8}; }, "Not a PNG file"},
        BadInput{"CutInHeader", [] { auto b = SmallRgbPng(); b.resize(20); return b; }, "Read Error"},
        BadInput{"CutInData", [] { auto b = SmallRgbPng(); b.resize(b.size() - 40); return b; }, "Read Error"},
        BadInput{"HeaderCrc",
                 [] {
                     // The IHDR data begin at byte 16, after 8 bytes of signature, 4 of length and
                     // 4 of type. The stored checksum is left as it was, so it no longer matches.
                     auto b = SmallRgbPng();
                     b[18] ^= 0x01; // inside the IHDR width
                     return b;
                 },
                 "IHDR: CRC error"},
        BadInput{"HugeWidth",
                 [] {
                     // A valid header claiming 2^30 x 2^30 pixels, nothing else.
                     PngFixture f;
                     f.sample = [](uint32_t, uint32_t, int) { return 0u; };
                     auto b = MakePng(f);
                     // Keeps the signature's 8 bytes and the whole IHDR chunk: 4 for length, 4 for
                     // type, 13 of data and 4 of checksum, 33 in all.
                     b.resize(33);
                     // Width and height are big-endian at bytes 16 and 20, so a first byte of 0x40
                     // followed by zeros is 2^30.
                     b[16] = 0x40;
                     b[17] = b[18] = b[19] = 0;
                     b[20] = 0x40;
                     b[21] = b[22] = b[23] = 0;
                     // The checksum covers the chunk's type and data, 4 + 13 = 17 bytes from byte
                     // 12. It is made to match again so that the size is what gets refused, not a
                     // CRC error as in the case before.
                     uint32_t crc = uint32_t(crc32(0, b.data() + 12, 17));
                     b[29] = uint8_t(crc >> 24);
                     b[30] = uint8_t(crc >> 16);
                     b[31] = uint8_t(crc >> 8);
                     b[32] = uint8_t(crc);
                     return b;
                 },
                 "Invalid IHDR data"}),
    [](const auto& info) { return std::string(info.param.name); });

// The three files take different paths through the reader: interlaced RGB, packed 4-bit indices
// with palette alpha, and interlaced 16-bit gray with alpha.
TEST(PngDecode, DamagedFilesEndInAnImageOrAMessage)
{
    PngFixture rgb;
    rgb.colorType = PNG_COLOR_TYPE_RGB;
    rgb.interlaced = true;
    rgb.sample = [](uint32_t x, uint32_t y, int c) { return Pattern(x, y, c, 8); };
    DecodeDamagedCopies(MakePng(rgb), IMAGE_FORMAT_PNG, 1);
    PngFixture pal;
    pal.colorType = PNG_COLOR_TYPE_PALETTE;
    pal.bitDepth = 4;
    pal.palette = RainbowPalette(16);
    pal.transAlpha = {0, 100};
    pal.sample = [](uint32_t x, uint32_t y, int c) { return Pattern(x, y, c, 4); };
    DecodeDamagedCopies(MakePng(pal), IMAGE_FORMAT_PNG, 2);
    PngFixture ga;
    ga.colorType = PNG_COLOR_TYPE_GRAY_ALPHA;
    ga.bitDepth = 16;
    ga.interlaced = true;
    ga.sample = [](uint32_t x, uint32_t y, int c) { return Pattern(x, y, c, 16); };
    DecodeDamagedCopies(MakePng(ga), IMAGE_FORMAT_PNG, 3);
}

TEST(PngDecode, RefusesPicturesPastThePixelCap)
{
    const uint64_t saved = MaxPixels();
    SetMaxPixels(1000);
    CDibImage img;
    const bool ok = DecodeBytes(img, SmallRgbPng(), IMAGE_FORMAT_PNG);
    // Fetched while the cap of 1000 is in force, because the text names the current limit. The cap
    // is put back before the checks, so a failure cannot leave it set for later tests.
    const std::string refusal = PixelCapMessage(40, 30);
    SetMaxPixels(saved);
    EXPECT_FALSE(ok);
    EXPECT_EQ(std::string(img.GetLastError()), refusal);
}

TEST(PngEncode, WriteFailureIsReported)
{
    // On Linux this device opens normally and then fails every write for lack of space, which
    // gives a write error without filling a disk.
    FILE* full = std::fopen("/dev/full", "wb");
    if (full == nullptr)
        GTEST_SKIP() << "no /dev/full";
    // Random pixels hardly compress, so about 270,000 bytes go out, far more than stdio buffers,
    // and the error arises during the encoding rather than at fclose.
    std::unique_ptr<CDibImage> img(testutil::MakeRandom(300, 300, 24, 1));
    ::testing::internal::CaptureStderr();
    const bool ok = img->Encode(full, IMAGE_FORMAT_PNG);
    std::fclose(full);
    // libpng's default error handler would print to stderr, so empty output shows that the failure
    // reaches the caller only through the result and the last error.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "libpng prints nothing";
    EXPECT_FALSE(ok);
    EXPECT_STREQ(img->GetLastError(), "Error saving PNG file");
}

TEST(PngEncode, ClosedFileStreamIsRefusedQuietly)
{
    std::unique_ptr<CDibImage> img(testutil::MakeRandom(3, 3, 24, 1));
    // A stream of the file kind with no file attached. Encode must return false and leave the
    // earlier error text in place.
    CImageStream closed(CImageStream::FileKind);
    img->SetLastError("before");
    EXPECT_FALSE(img->Encode(closed, IMAGE_FORMAT_PNG));
    EXPECT_STREQ(img->GetLastError(), "before");
}

// ---- through the command line ----

TEST(PngCli, RoundTripsThroughPng)
{
    testutil::TempDir dir;
    std::unique_ptr<CDibImage> src(testutil::MakeRandom(17, 9, 24, 4));
    ASSERT_TRUE(src->Encode(dir.Path("in.bmp").c_str(), IMAGE_FORMAT_BMP));
    auto r = testutil::RunCli({"convert", dir.Path("in.bmp"), dir.Path("out.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    auto b = testutil::RunCli({"convert", dir.Path("out.png"), dir.Path("back.bmp")});
    ASSERT_EQ(b.status, 0) << b.err;
    CDibImage back;
    ASSERT_TRUE(back.Decode(dir.Path("back.bmp").c_str(), IMAGE_FORMAT_BMP));
    EXPECT_TRUE(testutil::SamePixels(*src, back));
}

// ---- colour: iCCP, sRGB, gAMA and cHRM ----

class PngProfile : public ::testing::TestWithParam<profiletest::EmbedCase> {};

TEST_P(PngProfile, IsKeptAndWrittenAgain) { profiletest::CheckProfileKeptAndWritten(GetParam(), "png", IMAGE_FORMAT_PNG); }

INSTANTIATE_TEST_SUITE_P(Profiles, PngProfile,
                         ::testing::Values(profiletest::EmbedCase{"P3", profiletest::DisplayP3, false},
                                           profiletest::EmbedCase{"Adobe", profiletest::AdobeRgb, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PngEncode, GrayProfileIsLeftOut)
{
    // Colour pictures, and gray ones too: they are written as palette files, which are colour.
    profiletest::CheckMismatchedProfileLeftOut(IMAGE_FORMAT_PNG, false);
    CDibImage gray(5, 4, 8, IMAGE_FORMAT_PNG);
    gray.SetGrayPalette();
    // Even a gray picture cannot keep a gray profile, as the file it goes into is a colour type.
    // After the round trip the image must have no profile at all.
    gray.info.iccProfile = profiletest::Shared(profiletest::Gray22());
    CDibImage back;
    ASSERT_TRUE(DecodeBytes(back, EncodeToBytes(gray, IMAGE_FORMAT_PNG), IMAGE_FORMAT_PNG));
    EXPECT_FALSE(back.info.iccProfile);
}

ProfileBytes SrgbPrimaries(double gamma)
{
    // The x and y of red, green and blue for sRGB. The profile combines them with a plain power
    // curve, not with the sRGB transfer curve.
    const double p[6] = {0.64, 0.33, 0.30, 0.60, 0.15, 0.06};
    return profiletest::Rgb(p, cmsBuildGamma(nullptr, gamma), "expected");
}
ProfileBytes Linear() { return SrgbPrimaries(1.0); }
ProfileBytes Gamma18() { return SrgbPrimaries(1.8); }
// Display P3's primaries with a plain 2.2 power curve. This is what a file with both chunks should
// give, while the chromaticities alone are expected to give the DisplayP3 profile.
ProfileBytes P3Gamma22()
{
    const double p[6] = {0.680, 0.320, 0.265, 0.690, 0.150, 0.060};
    return profiletest::Rgb(p, cmsBuildGamma(nullptr, 2.2), "expected");
}

// In the order png_set_cHRM takes them: x and y of the white point, then of red, green and blue.
// The white is D65.
constexpr std::array<double, 8> kP3Chromaticities = {0.3127, 0.3290, 0.680, 0.320, 0.265, 0.690, 0.150, 0.060};

struct ColourChunkCase {
    const char* name;
    std::optional<double> gamma;
    std::optional<std::array<double, 8>> chromaticities;
    bool srgb;
    bool iccp;                  // a Display P3 iCCP chunk
    ProfileBytes (*expected)(); // the profile the chunks mean; null: none (sRGB)
};

class PngColourChunks : public ::testing::TestWithParam<ColourChunkCase> {};

// Two profiles that mean the same may differ in their bytes, so a profile built from gAMA or cHRM
// is judged by its effect: the pixels converted through it must match those converted through the
// expected one.
TEST_P(PngColourChunks, GiveTheProfileTheyDescribe)
{
    const ColourChunkCase& c = GetParam();
    PngFixture f;
    f.width = 16;
    f.height = 16;
    f.colorType = PNG_COLOR_TYPE_RGB;
    f.sample = [](uint32_t x, uint32_t y, int ch) { return (x * 16 + uint32_t(ch) * 50 + y * 7) & 255; };
    f.gamma = c.gamma;
    f.chromaticities = c.chromaticities;
    f.srgb = c.srgb;
    if (c.iccp)
        f.iccp = profiletest::DisplayP3();
    CDibImage image;
    ASSERT_TRUE(DecodeBytes(image, MakePng(f), IMAGE_FORMAT_PNG)) << image.GetLastError();
    // No profile means the picture is taken as sRGB, so there is nothing to convert or to write
    // back.
    if (c.expected == nullptr) {
        EXPECT_FALSE(image.info.iccProfile);
        return;
    }
    ASSERT_TRUE(image.info.iccProfile);
    if (c.iccp) {
        // An embedded profile must come through byte for byte. The case also has a gamma of 1.0,
        // so this shows that iCCP takes precedence over gAMA.
        EXPECT_EQ(*image.info.iccProfile, profiletest::DisplayP3());
    }

    // Converted to sRGB as the expected profile converts the same pixels.
    std::string why;
    const auto expected = CColorTransform::Find(c.expected(), {}, why);
    ASSERT_TRUE(expected) << why;
    // Both conversions work on copies, so the decoded image keeps its original pixels and profile
    // for the later checks.
    CDibImage reference(image, true, false, false);
    expected->ApplyRows(image, reference, 0, image.GetHeight());
    CDibImage converted(image, true, false, false);
    ASSERT_TRUE(ConvertToSrgb(converted, why));
    EXPECT_EQ(why, "");
    // One level of difference is allowed for rounding between the two profiles.
    EXPECT_LE(MaxDifference(converted, reference), 1);
    // Guards the check before it: if the expected conversion barely changed the picture, leaving
    // the pixels alone would pass too.
    EXPECT_GT(MaxDifference(image, reference), 4) << "a case that shows a wrong profile";

    // Our writer keeps the profile as an iCCP chunk.
    CDibImage back;
    // Applies to profiles built from gAMA or cHRM as well: once decoded they are written as
    // ordinary profiles and must return unchanged.
    ASSERT_TRUE(DecodeBytes(back, EncodeToBytes(image, IMAGE_FORMAT_PNG), IMAGE_FORMAT_PNG));
    ASSERT_TRUE(back.info.iccProfile);
    EXPECT_EQ(*back.info.iccProfile, *image.info.iccProfile);
}

// An exponent of 1 / 2.2, alone or with sRGB's chromaticities, counts as sRGB and gives no
// profile. 1.0 and 1 / 1.8 are far enough from it to need one, and so are P3 chromaticities with
// or without a gamma.
INSTANTIATE_TEST_SUITE_P(
    Chunks, PngColourChunks,
    ::testing::Values(ColourChunkCase{"None", std::nullopt, std::nullopt, false, false, nullptr},
                      ColourChunkCase{"SrgbChunk", std::nullopt, std::nullopt, true, false, nullptr},
                      ColourChunkCase{"Gamma22Alone", 1 / 2.2, std::nullopt, false, false, nullptr},
                      ColourChunkCase{"Gamma22AndSrgbChromaticities", 0.45455, kSrgbChromaticities, false, false,
                                      nullptr},
                      ColourChunkCase{"LinearGamma", 1.0, std::nullopt, false, false, Linear},
                      ColourChunkCase{"Gamma18", 1 / 1.8, std::nullopt, false, false, Gamma18},
                      ColourChunkCase{"P3ChromaticitiesAlone", std::nullopt, kP3Chromaticities, false, false,
                                      profiletest::DisplayP3},
                      ColourChunkCase{"P3ChromaticitiesGamma22", 1 / 2.2, kP3Chromaticities, false, false, P3Gamma22},
                      ColourChunkCase{"IccpBeforeGamma", 1.0, std::nullopt, false, true, profiletest::DisplayP3}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
