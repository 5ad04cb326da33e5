// TIFF reader and writer: gray, bilevel, palette and colour pages (fixtures made with libtiff
// here), multi-page files, the writer's tags and compressions, and damaged input.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "CodecTestUtil.h"
#include "TestUtil.h"
#include "core/DibImage.h"
#include "core/ImageStream.h"
#include "core/Limits.h"

namespace {

using testutil::DecodeBytes;
using testutil::EncodeToBytes;
using codectest::DecodeDamagedCopies;
using codectest::MaxDifference;

// ---- fixtures written with libtiff ----

struct TiffPage {
    uint32_t width = 13;
    uint32_t height = 7;
    uint16_t samplesPerPixel = 1;
    uint16_t bitsPerSample = 8;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    uint32_t rowsPerStrip = 3;
    uint16_t compression = COMPRESSION_NONE;
    uint16_t orientation = 0; // 0: no tag
    std::vector<uint16_t> extraSamples;
    std::vector<uint16_t> red, green, blue; // ColorMap
    float xResolution = 0, yResolution = 0;
    uint16_t resolutionUnit = 0;
    float xPosition = -1, yPosition = -1;
    // Sample s of pixel (x, file row y).
    std::function<uint32_t(uint32_t x, uint32_t y, int s)> sample = [](uint32_t x, uint32_t y, int s) {
        return (x * 7 + y * 13 + uint32_t(s) * 29) % 256;
    };
};

std::vector<uint8_t> PackLine(const TiffPage& p, uint32_t y)
{
    const size_t bits = size_t(p.width) * p.samplesPerPixel * p.bitsPerSample;
    std::vector<uint8_t> line((bits + 7) / 8 + 4, 0);
    size_t bit = 0;
    for (uint32_t x = 0; x < p.width; x++)
        for (int s = 0; s < p.samplesPerPixel; s++) {
            const uint32_t v = p.sample(x, y, s);
            if (p.bitsPerSample == 16) {
                const uint16_t w = uint16_t(v);
                std::memcpy(&line[bit / 8], &w, 2); // host order, as TIFFWriteScanline takes it
            } else if (p.bitsPerSample == 8) {
                line[bit / 8] = uint8_t(v);
            } else {
                line[bit / 8] |= uint8_t(v << (8 - p.bitsPerSample - bit % 8));
            }
            bit += p.bitsPerSample;
        }
    return line;
}

std::vector<uint8_t> MakeTiff(const std::vector<TiffPage>& pages, const char* mode = "w")
{
    testutil::TempDir dir;
    const std::string path = dir.Path("fixture.tif");
    TIFF* tif = TIFFOpen(path.c_str(), mode);
    if (tif == nullptr) {
        ADD_FAILURE() << "libtiff could not create the fixture";
        return {};
    }
    for (const TiffPage& p : pages) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.samplesPerPixel);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bitsPerSample);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.photometric);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, p.rowsPerStrip);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, p.compression);
        if (p.orientation != 0)
            TIFFSetField(tif, TIFFTAG_ORIENTATION, p.orientation);
        if (!p.extraSamples.empty())
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(p.extraSamples.size()), p.extraSamples.data());
        if (!p.red.empty())
            TIFFSetField(tif, TIFFTAG_COLORMAP, p.red.data(), p.green.data(), p.blue.data());
        if (p.photometric == PHOTOMETRIC_SEPARATED)
            TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
        if (p.resolutionUnit != 0) {
            TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, p.resolutionUnit);
            TIFFSetField(tif, TIFFTAG_XRESOLUTION, double(p.xResolution));
            TIFFSetField(tif, TIFFTAG_YRESOLUTION, double(p.yResolution));
        }
        if (p.xPosition >= 0) {
            TIFFSetField(tif, TIFFTAG_XPOSITION, double(p.xPosition));
            TIFFSetField(tif, TIFFTAG_YPOSITION, double(p.yPosition));
        }
        for (uint32_t y = 0; y < p.height; y++) {
            std::vector<uint8_t> line = PackLine(p, y);
            if (TIFFWriteScanline(tif, line.data(), y, 0) < 0)
                ADD_FAILURE() << "libtiff could not write a fixture row";
        }
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return dir.Read("fixture.tif");
}

// What the writer put in a file, read back with libtiff.
struct TiffTags {
    uint32_t width = 0, height = 0, rowsPerStrip = 0;
    uint16_t samplesPerPixel = 0, bitsPerSample = 0, photometric = 0, compression = 0, resolutionUnit = 0;
    uint16_t extraCount = 0;
    float xResolution = 0, yResolution = 0;
    bool colorMap = false;
    uint16_t mapRed5 = 0;
    tdir_t directories = 0;
};

TiffTags ReadTags(const std::vector<uint8_t>& bytes)
{
    testutil::TempDir dir;
    dir.Write("written.tif", bytes);
    TiffTags t;
    TIFF* tif = TIFFOpen(dir.Path("written.tif").c_str(), "r");
    if (tif == nullptr) {
        ADD_FAILURE() << "libtiff could not open the written file";
        return t;
    }
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &t.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &t.height);
    TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &t.rowsPerStrip);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &t.samplesPerPixel);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &t.bitsPerSample);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &t.photometric);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &t.compression);
    TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &t.resolutionUnit);
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &t.xResolution);
    TIFFGetField(tif, TIFFTAG_YRESOLUTION, &t.yResolution);
    uint16_t* types = nullptr;
    TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &t.extraCount, &types);
    uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
    t.colorMap = TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) != 0;
    if (t.colorMap)
        t.mapRed5 = r[5];
    t.directories = TIFFNumberOfDirectories(tif);
    TIFFClose(tif);
    return t;
}

RGBQUAD TopPixel(const CDibImage& img, int32_t x, int32_t yTop) { return img.GetPixelColor(x, img.GetHeight() - 1 - yTop); }
uint8_t TopIndex(const CDibImage& img, int32_t x, int32_t yTop) { return img.GetPixelIndex(x, img.GetHeight() - 1 - yTop); }
uint8_t TopAlpha(const CDibImage& img, int32_t x, int32_t yTop) { return img.AlphaGetPixel(x, img.GetHeight() - 1 - yTop); }
RGBQUAD Bgr(uint32_t r, uint32_t g, uint32_t b) { return RGBQUAD{uint8_t(b), uint8_t(g), uint8_t(r), 0}; }
RGBQUAD Gray(uint32_t v) { return Bgr(v, v, v); }

std::vector<uint16_t> MapChannel(size_t n, uint32_t mul, uint32_t add, uint32_t scale)
{
    std::vector<uint16_t> c(n);
    for (size_t i = 0; i < n; i++)
        c[i] = uint16_t(((i * mul + add) % 256) * scale);
    return c;
}

// ---- reading ----

struct ReadCase {
    const char* name;
    TiffPage page;
    uint16_t bpp;
    bool alphaPlane;
    std::function<RGBQUAD(const TiffPage&, uint32_t x, uint32_t y)> colour;
    std::function<int(const TiffPage&, uint32_t x, uint32_t y)> index; // -1: not a palette image
    std::function<uint8_t(const TiffPage&, uint32_t x, uint32_t y)> alpha;
};

TiffPage Page(uint16_t photometric, uint16_t bits, uint16_t samples = 1)
{
    TiffPage p;
    p.photometric = photometric;
    p.bitsPerSample = bits;
    p.samplesPerPixel = samples;
    const uint32_t top = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    p.sample = [top](uint32_t x, uint32_t y, int s) {
        return uint32_t((uint64_t(x) * 7919 + uint64_t(y) * 104729 + uint64_t(s) * 613) % (uint64_t(top) + 1));
    };
    return p;
}

TiffPage PalettePage(uint16_t bits, uint32_t scale)
{
    TiffPage p = Page(PHOTOMETRIC_PALETTE, bits);
    const size_t n = size_t(1) << bits;
    p.red = MapChannel(n, 37, 5, scale);
    p.green = MapChannel(n, 11, 100, scale);
    p.blue = MapChannel(n, 91, 17, scale);
    return p;
}

std::vector<ReadCase> ReadCases()
{
    auto sample0 = [](const TiffPage& p, uint32_t x, uint32_t y) { return int(p.sample(x, y, 0)); };
    auto grayOf = [](std::function<uint32_t(uint32_t)> level) {
        return [level](const TiffPage& p, uint32_t x, uint32_t y) { return Gray(level(p.sample(x, y, 0))); };
    };
    auto mapped = [](uint32_t scale) {
        return [scale](const TiffPage& p, uint32_t x, uint32_t y) {
            const uint32_t i = p.sample(x, y, 0);
            auto c = [scale](uint16_t v) { return scale == 1 ? uint32_t(v & 0xFF) : uint32_t(v) * 255 / 65535; };
            return Bgr(c(p.red[i]), c(p.green[i]), c(p.blue[i]));
        };
    };
    auto rgb = [](const TiffPage& p, uint32_t x, uint32_t y) {
        return Bgr(p.sample(x, y, 0), p.sample(x, y, 1), p.sample(x, y, 2));
    };
    TiffPage grayAlpha8 = Page(PHOTOMETRIC_MINISBLACK, 8, 2);
    grayAlpha8.extraSamples = {EXTRASAMPLE_UNASSALPHA};
    TiffPage grayAlpha16 = Page(PHOTOMETRIC_MINISBLACK, 16, 2);
    grayAlpha16.extraSamples = {EXTRASAMPLE_ASSOCALPHA};
    TiffPage rgba = Page(PHOTOMETRIC_RGB, 8, 4);
    rgba.extraSamples = {EXTRASAMPLE_ASSOCALPHA};
    TiffPage rgb16 = Page(PHOTOMETRIC_RGB, 16, 3);
    rgb16.sample = [](uint32_t x, uint32_t y, int s) { return ((x * 20 + y * 3 + uint32_t(s) * 50) % 256) * 257; };
    TiffPage cmyk = Page(PHOTOMETRIC_SEPARATED, 8, 4);
    return {
        {"BilevelBlackIsZero", Page(PHOTOMETRIC_MINISBLACK, 1), 1, false, grayOf([](uint32_t v) { return v * 255; }),
         sample0, {}},
        {"BilevelWhiteIsZero", Page(PHOTOMETRIC_MINISWHITE, 1), 1, false,
         grayOf([](uint32_t v) { return 255 - v * 255; }), sample0, {}},
        {"Gray2", Page(PHOTOMETRIC_MINISBLACK, 2), 8, false, grayOf([](uint32_t v) { return v * 85; }),
         [](const TiffPage& p, uint32_t x, uint32_t y) { return int(p.sample(x, y, 0) * 85); }, {}},
        {"Gray2WhiteIsZero", Page(PHOTOMETRIC_MINISWHITE, 2), 8, false,
         grayOf([](uint32_t v) { return 255 - v * 85; }),
         [](const TiffPage& p, uint32_t x, uint32_t y) { return int(p.sample(x, y, 0) * 85); }, {}},
        {"Gray4", Page(PHOTOMETRIC_MINISBLACK, 4), 4, false, grayOf([](uint32_t v) { return v * 17; }), sample0, {}},
        {"Gray8", Page(PHOTOMETRIC_MINISBLACK, 8), 8, false, grayOf([](uint32_t v) { return v; }), sample0, {}},
        {"Gray8WhiteIsZero", Page(PHOTOMETRIC_MINISWHITE, 8), 8, false, grayOf([](uint32_t v) { return 255 - v; }),
         sample0, {}},
        {"Gray16", Page(PHOTOMETRIC_MINISBLACK, 16), 8, false, grayOf([](uint32_t v) { return v >> 8; }),
         [](const TiffPage& p, uint32_t x, uint32_t y) { return int(p.sample(x, y, 0) >> 8); }, {}},
        {"Palette1", PalettePage(1, 1), 8, false, mapped(1), sample0, {}},
        {"Palette2", PalettePage(2, 1), 8, false, mapped(1), sample0, {}},
        {"Palette4", PalettePage(4, 1), 4, false, mapped(1), sample0, {}},
        {"Palette8", PalettePage(8, 1), 8, false, mapped(1), sample0, {}},
        {"Palette8WideMap", PalettePage(8, 257), 8, false, mapped(257), sample0, {}},
        {"GrayAlpha8", grayAlpha8, 8, true, grayOf([](uint32_t v) { return v; }), sample0,
         [](const TiffPage& p, uint32_t x, uint32_t y) { return uint8_t(p.sample(x, y, 1)); }},
        {"GrayAlpha16", grayAlpha16, 8, true, grayOf([](uint32_t v) { return v >> 8; }),
         [](const TiffPage& p, uint32_t x, uint32_t y) { return int(p.sample(x, y, 0) >> 8); },
         [](const TiffPage& p, uint32_t x, uint32_t y) { return uint8_t(p.sample(x, y, 1) >> 8); }},
        {"Rgb8", Page(PHOTOMETRIC_RGB, 8, 3), 24, false, rgb, {}, {}},
        {"Rgb16", rgb16, 24, false,
         [](const TiffPage& p, uint32_t x, uint32_t y) {
             return Bgr(p.sample(x, y, 0) / 257, p.sample(x, y, 1) / 257, p.sample(x, y, 2) / 257);
         },
         {}, {}},
        {"RgbAlpha", rgba, 24, true, rgb, {},
         [](const TiffPage& p, uint32_t x, uint32_t y) { return uint8_t(p.sample(x, y, 3)); }},
        {"Cmyk", cmyk, 24, true,
         [](const TiffPage& p, uint32_t x, uint32_t y) {
             const uint32_t k = 255 - p.sample(x, y, 3);
             return Bgr(k * (255 - p.sample(x, y, 0)) / 255, k * (255 - p.sample(x, y, 1)) / 255,
                        k * (255 - p.sample(x, y, 2)) / 255);
         },
         {}, [](const TiffPage&, uint32_t, uint32_t) { return uint8_t(255); }},
    };
}

class TiffReadAll : public ::testing::TestWithParam<ReadCase> {};

TEST_P(TiffReadAll, DeliversEveryPixel)
{
    const ReadCase& c = GetParam();
    CDibImage img;
    ASSERT_TRUE(DecodeBytes(img, MakeTiff({c.page}), IMAGE_FORMAT_TIF)) << img.GetLastError();
    ASSERT_EQ(img.GetWidth(), int32_t(c.page.width));
    ASSERT_EQ(img.GetHeight(), int32_t(c.page.height));
    EXPECT_EQ(img.GetBpp(), c.bpp);
    EXPECT_EQ(img.info.formatCode, IMAGE_FORMAT_TIF);
    EXPECT_EQ(img.info.frameCount, 1);
    EXPECT_EQ(img.info.transparentIndex, -1);
    EXPECT_EQ(img.GetAlphaPlane() != nullptr, c.alphaPlane);
    for (uint32_t y = 0; y < c.page.height; y++)
        for (uint32_t x = 0; x < c.page.width; x++) {
            const RGBQUAD want = c.colour(c.page, x, y);
            const RGBQUAD got = TopPixel(img, int32_t(x), int32_t(y));
            ASSERT_EQ(got.rgbRed, want.rgbRed) << x << "," << y;
            ASSERT_EQ(got.rgbGreen, want.rgbGreen) << x << "," << y;
            ASSERT_EQ(got.rgbBlue, want.rgbBlue) << x << "," << y;
            if (c.index) {
                ASSERT_EQ(TopIndex(img, int32_t(x), int32_t(y)), c.index(c.page, x, y)) << x << "," << y;
            }
            if (c.alphaPlane) {
                ASSERT_EQ(TopAlpha(img, int32_t(x), int32_t(y)), c.alpha(c.page, x, y)) << x << "," << y;
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Kinds, TiffReadAll, ::testing::ValuesIn(ReadCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TiffRead, BigEndianSixteenBitGrayKeepsTheHighByte)
{
    TiffPage p = Page(PHOTOMETRIC_MINISBLACK, 16);
    p.sample = [](uint32_t x, uint32_t y, int) { return (x * 4001 + y * 257) & 0xFFFF; };
    CDibImage img;
    ASSERT_TRUE(DecodeBytes(img, MakeTiff({p}, "wb"), IMAGE_FORMAT_TIF)) << img.GetLastError();
    EXPECT_TRUE(img.IsGrayScale());
    for (uint32_t y = 0; y < p.height; y++)
        for (uint32_t x = 0; x < p.width; x++)
            ASSERT_EQ(TopIndex(img, int32_t(x), int32_t(y)), p.sample(x, y, 0) >> 8);
}

TEST(TiffRead, ThreePagesAnyOfThem)
{
    std::vector<TiffPage> pages(3);
    for (uint32_t i = 0; i < 3; i++) {
        pages[i].width = 5 + i;
        pages[i].height = 4 - i;
        pages[i].sample = [i](uint32_t, uint32_t, int) { return 10 + i; };
    }
    const std::vector<uint8_t> bytes = MakeTiff(pages);
    for (int32_t frame = 0; frame < 3; frame++) {
        CDibImage img;
        img.info.frameToLoad = frame;
        ASSERT_TRUE(DecodeBytes(img, bytes, IMAGE_FORMAT_TIF)) << img.GetLastError();
        EXPECT_EQ(img.info.frameCount, 3);
        EXPECT_EQ(img.GetWidth(), 5 + frame);
        EXPECT_EQ(img.GetHeight(), 4 - frame);
        EXPECT_EQ(img.GetPixelIndex(0, 0), 10 + frame);
    }
    for (int32_t frame : {3, -1}) {
        CDibImage img;
        img.info.frameToLoad = frame;
        EXPECT_FALSE(DecodeBytes(img, bytes, IMAGE_FORMAT_TIF));
        EXPECT_STREQ(img.GetLastError(), "Error: page not present in TIFF file");
    }
}

TEST(TiffRead, ResolutionIgnoresItsUnitAndPositionIsTruncated)
{
    TiffPage p;
    p.resolutionUnit = RESUNIT_CENTIMETER;
    p.xResolution = 300.9f;
    p.yResolution = 150;
    p.xPosition = 2.7f;
    p.yPosition = 5.2f;
    CDibImage img;
    ASSERT_TRUE(DecodeBytes(img, MakeTiff({p}), IMAGE_FORMAT_TIF));
    EXPECT_EQ(img.info.xDpi, 300);
    EXPECT_EQ(img.info.yDpi, 150);
    EXPECT_EQ(img.header.biXPelsPerMeter, 11811);
    EXPECT_EQ(img.info.xOffset, 2);
    EXPECT_EQ(img.info.yOffset, 5);

    CDibImage plain;
    ASSERT_TRUE(DecodeBytes(plain, MakeTiff({TiffPage{}}), IMAGE_FORMAT_TIF));
    EXPECT_EQ(plain.info.xDpi, 72);
    EXPECT_EQ(plain.info.xOffset, 0);
}

TEST(TiffRead, TopLeftOrientationKeepsTheFileRowOrder)
{
    for (uint16_t orientation : {uint16_t(0), uint16_t(ORIENTATION_TOPLEFT)}) {
        TiffPage p;
        p.orientation = orientation;
        p.sample = [](uint32_t x, uint32_t y, int) { return y * 16 + x; };
        CDibImage img;
        ASSERT_TRUE(DecodeBytes(img, MakeTiff({p}), IMAGE_FORMAT_TIF));
        EXPECT_EQ(TopIndex(img, 0, 0), 0);
        EXPECT_EQ(TopIndex(img, 3, 2), 35);
    }
}

// The other orientations turn the page with Mirror, Flip and the quarter turns; this checks them
// only where those transforms are built in.
bool TransformsBuiltIn()
{
    CDibImage probe(1, 2, 8, IMAGE_FORMAT_BMP);
    probe.SetPixelIndex(0, 0, 1);
    probe.SetPixelIndex(0, 1, 2);
    return probe.Flip() && probe.GetPixelIndex(0, 0) == 2;
}

class TiffOrientation : public ::testing::TestWithParam<uint16_t> {};

TEST_P(TiffOrientation, ShowsThePageUpright)
{
    if (!TransformsBuiltIn())
        GTEST_SKIP() << "geometric transforms not built in";
    const uint16_t o = GetParam();
    TiffPage p;
    p.width = 5;
    p.height = 3;
    p.orientation = o;
    p.sample = [](uint32_t x, uint32_t y, int) { return y * 16 + x; };
    CDibImage img;
    ASSERT_TRUE(DecodeBytes(img, MakeTiff({p}), IMAGE_FORMAT_TIF)) << img.GetLastError();
    const bool turned = o >= ORIENTATION_LEFTTOP;
    const uint32_t W = turned ? p.height : p.width, H = turned ? p.width : p.height;
    ASSERT_EQ(img.GetWidth(), int32_t(W));
    ASSERT_EQ(img.GetHeight(), int32_t(H));
    for (uint32_t r = 0; r < p.height; r++)
        for (uint32_t c = 0; c < p.width; c++) {
            // Where file row r, column c belongs on screen (x, row from the top).
            uint32_t x = c, y = r;
            switch (o) {
            case ORIENTATION_TOPRIGHT: x = W - 1 - c; break;
            case ORIENTATION_BOTRIGHT: x = W - 1 - c; y = H - 1 - r; break;
            case ORIENTATION_BOTLEFT: y = H - 1 - r; break;
            case ORIENTATION_LEFTTOP: x = r; y = c; break;
            case ORIENTATION_RIGHTTOP: x = W - 1 - r; y = c; break;
            case ORIENTATION_RIGHTBOT: x = W - 1 - r; y = H - 1 - c; break;
            case ORIENTATION_LEFTBOT: x = r; y = H - 1 - c; break;
            default: break;
            }
            ASSERT_EQ(TopIndex(img, int32_t(x), int32_t(y)), r * 16 + c) << "row " << r << " column " << c;
        }
}

INSTANTIATE_TEST_SUITE_P(Tags, TiffOrientation, ::testing::Range(uint16_t(2), uint16_t(9)));

// ---- writing ----

struct WriteCase {
    const char* name;
    uint32_t bpp;
    std::function<void(CDibImage&)> palette;
    uint16_t photometric;
    uint16_t compression;
};

std::vector<WriteCase> WriteCases()
{
    auto blackWhite = [](CDibImage& i) {
        i.SetPaletteColor(0, 0, 0, 0);
        i.SetPaletteColor(1, 255, 255, 255);
    };
    auto whiteBlack = [](CDibImage& i) {
        i.SetPaletteColor(0, 255, 255, 255);
        i.SetPaletteColor(1, 0, 0, 0);
    };
    auto gray = [](CDibImage& i) { i.SetGrayPalette(); };
    auto keep = [](CDibImage&) {};
    return {
        {"BilevelBlackFirst", 1, blackWhite, PHOTOMETRIC_MINISBLACK, COMPRESSION_CCITTFAX3},
        {"BilevelWhiteFirst", 1, whiteBlack, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX3},
        {"Colour4", 4, keep, PHOTOMETRIC_PALETTE, COMPRESSION_NONE},
        {"Gray4", 4, gray, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE},
        {"Colour8", 8, keep, PHOTOMETRIC_PALETTE, COMPRESSION_PACKBITS},
        {"Gray8", 8, gray, PHOTOMETRIC_MINISBLACK, COMPRESSION_PACKBITS},
    };
}

class TiffWritePalette : public ::testing::TestWithParam<WriteCase> {};

TEST_P(TiffWritePalette, ChoosesPhotometricAndCompressionAndRoundTrips)
{
    const WriteCase& c = GetParam();
    std::unique_ptr<CDibImage> src(testutil::MakeRandom(21, 9, c.bpp, 40 + c.bpp));
    c.palette(*src);
    src->SetXDpi(200);
    src->SetYDpi(100);
    const std::vector<uint8_t> bytes = EncodeToBytes(*src, IMAGE_FORMAT_TIF);
    ASSERT_FALSE(bytes.empty()) << src->GetLastError();
    const TiffTags t = ReadTags(bytes);
    EXPECT_EQ(t.directories, 1);
    EXPECT_EQ(t.width, 21u);
    EXPECT_EQ(t.height, 9u);
    EXPECT_EQ(t.samplesPerPixel, 1);
    EXPECT_EQ(t.bitsPerSample, c.bpp);
    EXPECT_EQ(t.photometric, c.photometric);
    EXPECT_EQ(t.compression, c.compression);
    EXPECT_EQ(t.rowsPerStrip, 1u);
    EXPECT_EQ(t.resolutionUnit, RESUNIT_INCH);
    EXPECT_FLOAT_EQ(t.xResolution, 200);
    EXPECT_FLOAT_EQ(t.yResolution, 100);
    EXPECT_EQ(t.colorMap, c.photometric == PHOTOMETRIC_PALETTE);
    if (t.colorMap) {
        EXPECT_EQ(t.mapRed5, src->GetPaletteColor(5).rgbRed * 257);
    }
    CDibImage back;
    ASSERT_TRUE(DecodeBytes(back, bytes, IMAGE_FORMAT_TIF)) << back.GetLastError();
    EXPECT_TRUE(testutil::SamePixels(*src, back));
    EXPECT_EQ(back.info.xDpi, 200);
}

INSTANTIATE_TEST_SUITE_P(Depths, TiffWritePalette, ::testing::ValuesIn(WriteCases()),
                         [](const auto& info) { return std::string(info.param.name); });

CDibImage* Smooth(int32_t w, int32_t h)
{
    auto* img = new CDibImage(w, h, 24, IMAGE_FORMAT_BMP);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            img->SetPixelColor(x, y, RGBQUAD{uint8_t(x * 4), uint8_t(y * 5), uint8_t(200 - x - y), 0});
    return img;
}


TEST(TiffWrite, ColourIsJpegInStripsOfEightAtTheImageQuality)
{
    std::unique_ptr<CDibImage> src(Smooth(40, 30));
    src->info.jpegQuality = 95;
    const std::vector<uint8_t> fine = EncodeToBytes(*src, IMAGE_FORMAT_TIF);
    ASSERT_FALSE(fine.empty()) << src->GetLastError();
    const TiffTags t = ReadTags(fine);
    EXPECT_EQ(t.samplesPerPixel, 3);
    EXPECT_EQ(t.bitsPerSample, 8);
    EXPECT_EQ(t.photometric, PHOTOMETRIC_RGB);
    EXPECT_EQ(t.compression, COMPRESSION_JPEG);
    EXPECT_EQ(t.rowsPerStrip, 8u);
    EXPECT_EQ(t.resolutionUnit, RESUNIT_INCH);
    EXPECT_FLOAT_EQ(t.xResolution, 72);
    CDibImage back;
    ASSERT_TRUE(DecodeBytes(back, fine, IMAGE_FORMAT_TIF)) << back.GetLastError();
    EXPECT_EQ(back.GetBpp(), 24);
    EXPECT_EQ(back.GetAlphaPlane(), nullptr);
    EXPECT_LE(MaxDifference(*src, back), 12);

    src->info.jpegQuality = 10;
    EXPECT_LT(EncodeToBytes(*src, IMAGE_FORMAT_TIF).size(), fine.size());
}

TEST(TiffWrite, AlphaPlaneIsAFourthSample)
{
    std::unique_ptr<CDibImage> src(Smooth(16, 16));
    ASSERT_TRUE(src->AlphaCreate());
    src->AlphaSet(77);
    src->info.alphaMax = 10; // not applied to the stored samples
    const std::vector<uint8_t> bytes = EncodeToBytes(*src, IMAGE_FORMAT_TIF);
    ASSERT_FALSE(bytes.empty()) << src->GetLastError();
    const TiffTags t = ReadTags(bytes);
    EXPECT_EQ(t.samplesPerPixel, 4);
    EXPECT_EQ(t.bitsPerSample, 8);
    EXPECT_EQ(t.photometric, PHOTOMETRIC_RGB);
    EXPECT_EQ(t.compression, COMPRESSION_JPEG);
    EXPECT_EQ(t.extraCount, 0);
    // The RGBA reader takes an undeclared fourth sample as alpha, so the plane comes back.
    CDibImage back;
    ASSERT_TRUE(DecodeBytes(back, bytes, IMAGE_FORMAT_TIF)) << back.GetLastError();
    EXPECT_LE(MaxDifference(*src, back), 12);
    ASSERT_NE(back.GetAlphaPlane(), nullptr);
    EXPECT_NEAR(back.AlphaGetPixel(3, 3), 77, 2);
}

TEST(TiffWrite, ClosedFileStreamIsRefused)
{
    std::unique_ptr<CDibImage> img(Smooth(4, 4));
    CImageStream closed(CImageStream::FileKind);
    EXPECT_FALSE(img->Encode(closed, IMAGE_FORMAT_TIF));
    EXPECT_STREQ(img->GetLastError(), "invalid file pointer");
}

TEST(TiffWrite, WriteFailureIsReported)
{
    FILE* full = std::fopen("/dev/full", "wb");
    if (full == nullptr)
        GTEST_SKIP() << "no /dev/full";
    std::unique_ptr<CDibImage> img(testutil::MakeRandom(300, 300, 8, 9));
    const bool ok = img->Encode(full, IMAGE_FORMAT_TIF);
    std::fclose(full);
    EXPECT_FALSE(ok);
    EXPECT_STREQ(img->GetLastError(), "Error saving TIFF file");
}

// ---- damaged and hostile input ----

std::vector<uint8_t> HugeHeader()
{
    // A little-endian header and one directory claiming 100000 x 100000 gray pixels.
    testutil::Bytes b;
    b.u8('I').u8('I').u16(42).u32(8);
    b.u16(6);
    b.u16(256).u16(4).u32(1).u32(100000);            // ImageWidth
    b.u16(257).u16(4).u32(1).u32(100000);            // ImageLength
    b.u16(258).u16(3).u32(1).u32(8);                 // BitsPerSample
    b.u16(262).u16(3).u32(1).u32(1);                 // Photometric
    b.u16(273).u16(4).u32(1).u32(200);               // StripOffsets
    b.u16(279).u16(4).u32(1).u32(0x7FFFFFFF);       // StripByteCounts
    b.u32(0);
    b.fill(64, 0);
    return b.data;
}

struct BadTiff {
    const char* name;
    std::function<std::vector<uint8_t>()> bytes;
    std::string message;
};

class TiffBadInput : public ::testing::TestWithParam<BadTiff> {};

TEST_P(TiffBadInput, FailsWithItsMessageAndKeepsTheImage)
{
    const BadTiff& c = GetParam();
    CDibImage img(2, 2, 8, IMAGE_FORMAT_BMP);
    img.SetPixelIndex(1, 1, 42);
    EXPECT_FALSE(DecodeBytes(img, c.bytes(), IMAGE_FORMAT_TIF));
    EXPECT_EQ(std::string(img.GetLastError()), c.message);
    EXPECT_EQ(img.GetWidth(), 2);
    EXPECT_EQ(img.GetPixelIndex(1, 1), 42);
}

std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t keep)
{
    bytes.resize(std::min(keep, bytes.size()));
    return bytes;
}

// A file whose only strip is said to lie far past its end.
std::vector<uint8_t> StripPastTheEnd(const TiffPage& p)
{
    std::vector<uint8_t> bytes = MakeTiff({p});
    uint32_t dirOffset = 0;
    std::memcpy(&dirOffset, &bytes[4], 4);
    uint16_t entries = 0;
    std::memcpy(&entries, &bytes[dirOffset], 2);
    for (uint16_t i = 0; i < entries; i++) {
        uint8_t* entry = &bytes[dirOffset + 2 + 12 * i];
        uint16_t tag = 0;
        std::memcpy(&tag, entry, 2);
        if (tag == TIFFTAG_STRIPOFFSETS) {
            const uint32_t far = 0x7FFFFF00;
            std::memcpy(entry + 8, &far, 4);
        }
    }
    return bytes;
}

TiffPage BigGray()
{
    TiffPage p;
    p.width = 64;
    p.height = 64;
    p.rowsPerStrip = 64;
    return p;
}

TiffPage BigRgb()
{
    TiffPage p = Page(PHOTOMETRIC_RGB, 8, 3);
    p.width = 64;
    p.height = 64;
    p.rowsPerStrip = 64;
    return p;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TiffBadInput,
    ::testing::Values(
        BadTiff{"Empty", [] { return std::vector<uint8_t>{}; }, "Error encountered while opening TIFF file"},
        BadTiff{"NotTiff", [] { return std::vector<uint8_t>{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0}; },
                "Error encountered while opening TIFF file"},
        BadTiff{"CutInHeader", [] { return Cut(MakeTiff({TiffPage{}}), 6); },
                "Error encountered while opening TIFF file"},
        BadTiff{"GrayStripsMissing", [] { return StripPastTheEnd(BigGray()); }, "Corrupted TIFF file!"},
        BadTiff{"ColourStripsMissing", [] { return StripPastTheEnd(BigRgb()); }, "Corrupted TIFF file!"},
        BadTiff{"HugeSize", HugeHeader, PixelCapMessage(100000, 100000)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TiffRead, DamagedFilesEndInAnImageOrAMessage)
{
    DecodeDamagedCopies(MakeTiff({Page(PHOTOMETRIC_MINISBLACK, 16), PalettePage(4, 257)}), IMAGE_FORMAT_TIF, 1);
    TiffPage grayAlpha = Page(PHOTOMETRIC_MINISBLACK, 2, 2);
    grayAlpha.extraSamples = {EXTRASAMPLE_UNASSALPHA};
    DecodeDamagedCopies(MakeTiff({grayAlpha}), IMAGE_FORMAT_TIF, 2);
    std::unique_ptr<CDibImage> colour(Smooth(24, 20));
    DecodeDamagedCopies(EncodeToBytes(*colour, IMAGE_FORMAT_TIF), IMAGE_FORMAT_TIF, 3);
    std::unique_ptr<CDibImage> bilevel(testutil::MakeRandom(40, 9, 1, 3));
    DecodeDamagedCopies(EncodeToBytes(*bilevel, IMAGE_FORMAT_TIF), IMAGE_FORMAT_TIF, 4);
}

TEST(TiffRead, RefusesPicturesPastThePixelCap)
{
    const std::vector<uint8_t> bytes = MakeTiff({TiffPage{}});
    const uint64_t saved = MaxPixels();
    SetMaxPixels(50);
    CDibImage img;
    const bool ok = DecodeBytes(img, bytes, IMAGE_FORMAT_TIF);
    const std::string refusal = PixelCapMessage(13, 7);
    SetMaxPixels(saved);
    EXPECT_FALSE(ok);
    EXPECT_EQ(std::string(img.GetLastError()), refusal);
}

// ---- through the command line ----

TEST(TiffCli, ReadsAnyPageAndWritesTiff)
{
    testutil::TempDir dir;
    std::vector<TiffPage> pages(3);
    for (uint32_t i = 0; i < 3; i++) {
        pages[i].width = 8 + i;
        pages[i].height = 3;
    }
    dir.Write("pages.tif", MakeTiff(pages));
    auto info = testutil::RunCli({"info", dir.Path("pages.tif"), "--frame", "1"});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("\"frameCount\":3"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("\"width\":9"), std::string::npos) << info.out;

    auto convert = testutil::RunCli({"convert", dir.Path("pages.tif"), dir.Path("third.png"), "--frame", "2"});
    ASSERT_EQ(convert.status, 0) << convert.err;
    CDibImage third;
    ASSERT_TRUE(third.Decode(dir.Path("third.png").c_str(), IMAGE_FORMAT_PNG)) << third.GetLastError();
    EXPECT_EQ(third.GetWidth(), 10);

    auto missing = testutil::RunCli({"info", dir.Path("pages.tif"), "--frame", "3"});
    EXPECT_NE(missing.status, 0);
    EXPECT_NE(missing.err.find("Error: page not present in TIFF file"), std::string::npos) << missing.err;

    auto back = testutil::RunCli({"convert", dir.Path("third.png"), dir.Path("again.tiff")});
    ASSERT_EQ(back.status, 0) << back.err;
    CDibImage again;
    ASSERT_TRUE(again.Decode(dir.Path("again.tiff").c_str(), IMAGE_FORMAT_TIF)) << again.GetLastError();
    EXPECT_TRUE(testutil::SamePixels(third, again));
}

TEST(TiffCli, QualityReachesColourTiff)
{
    testutil::TempDir dir;
    std::unique_ptr<CDibImage> src(Smooth(64, 48));
    ASSERT_TRUE(src->Encode(dir.Path("in.bmp").c_str(), IMAGE_FORMAT_BMP));
    auto low = testutil::RunCli({"convert", dir.Path("in.bmp"), dir.Path("low.tif"), "--quality", "5"});
    ASSERT_EQ(low.status, 0) << low.err;
    auto high = testutil::RunCli({"convert", dir.Path("in.bmp"), dir.Path("high.tif"), "--quality", "95"});
    ASSERT_EQ(high.status, 0) << high.err;
    EXPECT_LT(dir.Read("low.tif").size(), dir.Read("high.tif").size());
    EXPECT_EQ(ReadTags(dir.Read("high.tif")).compression, COMPRESSION_JPEG);
}

} // namespace
