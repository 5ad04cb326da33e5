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
#include <tuple>
#include <vector>

#include "CodecTestUtil.h"
#include "ProfileTestUtil.h"
#include "TestUtil.h"
#include "core/DibImage.h"
#include "core/ImageStream.h"
#include "core/Limits.h"
#include "core/ReadProgress.h"
#include "formats/DibImageTiff.h"

namespace {

using testutil::DecodeBytes;
using testutil::EncodeToBytes;
using codectest::DecodeDamagedCopies;
using codectest::MaxDifference;

// ---- fixtures written with libtiff ----

struct TiffPage {
    // The default page is small and awkward on purpose of its numbers: 13 columns fill no whole
    // number of bytes at 1, 2 or 4 bits a sample, and 7 rows in strips of 3 make strips of 3, 3
    // and 1 rows.
    uint32_t width = 13;
    uint32_t height = 7;
    uint16_t samplesPerPixel = 1;
    uint16_t bitsPerSample = 8;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    // Used for pages in strips; MakeTiff leaves the tag out when tileWidth is set.
    uint32_t rowsPerStrip = 3;
    uint16_t compression = COMPRESSION_NONE;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t orientation = 0; // 0: no tag
    // One entry for each sample beyond the colour samples. Left empty, no ExtraSamples tag is
    // written, so a fourth RGB sample then stands in the file undeclared.
    std::vector<uint16_t> extraSamples;
    // All three need 1 << bitsPerSample entries, because libtiff copies that many from each
    // pointer. An empty red means that the page gets no map.
    std::vector<uint16_t> red, green, blue; // ColorMap
    // Written to the file when resolutionUnit is not 0; values set without a unit are dropped.
    float xResolution = 0, yResolution = 0;
    uint16_t resolutionUnit = 0;
    // A negative xPosition leaves out both position tags, whatever yPosition holds.
    float xPosition = -1, yPosition = -1;
    uint32_t tileWidth = 0, tileLength = 0; // 0: in strips
    // Sample s of pixel (x, file row y).
    std::function<uint32_t(uint32_t x, uint32_t y, int s)> sample = [](uint32_t x, uint32_t y, int s) {
        // Values run from 0 to 255, for example x = 2, y = 1, s = 0 gives 14 + 13 = 27. They suit
        // samples of 8 bits or more; a page of narrower samples needs a function of its own, since
        // PackLine does not mask what it is given.
        return (x * 7 + y * 13 + uint32_t(s) * 29) % 256;
    };
};

// File row y of every sample, or of sample plane only.
std::vector<uint8_t> PackLine(const TiffPage& p, uint32_t y, int plane = -1)
{
    // The range of samples packed for each pixel: the whole pixel when plane is negative, as a
    // contiguous page stores it, or the single sample that a separate plane holds.
    const int first = plane < 0 ? 0 : plane;
    const int last = plane < 0 ? p.samplesPerPixel : plane + 1;
    const size_t bits = size_t(p.width) * size_t(last - first) * p.bitsPerSample;
    // The bits are rounded up to whole bytes, with four spare bytes behind them. A row of 13
    // one-bit samples takes 2 bytes, so the buffer has 6. It starts as zeros because the narrow
    // samples below are ORed in.
    std::vector<uint8_t> line((bits + 7) / 8 + 4, 0);
    size_t bit = 0;
    for (uint32_t x = 0; x < p.width; x++)
        for (int s = first; s < last; s++) {
            // Each value must fit bitsPerSample: a larger one would spill into its neighbour's
            // bits in the packed case.
            const uint32_t v = p.sample(x, y, s);
            if (p.bitsPerSample == 16) {
                const uint16_t w = uint16_t(v);
                std::memcpy(&line[bit / 8], &w, 2); // host order, as TIFFWriteScanline takes it
            } else if (p.bitsPerSample == 8) {
                line[bit / 8] = uint8_t(v);
            } else {
                // The first sample goes into the highest bits. With 4 bits a sample, the one at
                // bit 0 is shifted left by 4 and the one at bit 4 by 0. The depth must divide 8,
                // so that no sample crosses a byte border.
                line[bit / 8] |= uint8_t(v << (8 - p.bitsPerSample - bit % 8));
            }
            bit += p.bitsPerSample;
        }
    return line;
}

// The page's pixels in tiles of whole bytes (8 bits a sample or more), the parts past the
// picture's border zero.
void WriteTiles(TIFF* tif, const TiffPage& p)
{
    // The tile size has to be set before TIFFTileSize is asked below, which works out the buffer
    // from these tags together with the depth, sample count and planar configuration set by
    // MakeTiff.
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, p.tileWidth);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, p.tileLength);
    const bool separate = p.planar == PLANARCONFIG_SEPARATE;
    // Bytes from one pixel to the next inside a tile: 3 for contiguous 8-bit RGB, 1 for the same
    // page in separate planes.
    const size_t pixelBytes = size_t(separate ? 1 : p.samplesPerPixel) * p.bitsPerSample / 8;
    std::vector<uint8_t> tile(size_t(TIFFTileSize(tif)));
    for (int plane = 0; plane < (separate ? p.samplesPerPixel : 1); plane++)
        for (uint32_t y0 = 0; y0 < p.height; y0 += p.tileLength)
            for (uint32_t x0 = 0; x0 < p.width; x0 += p.tileWidth) {
                // One buffer serves all tiles, so it is cleared for each; otherwise a tile cut by
                // the border would carry the previous tile's pixels in its unused part.
                std::fill(tile.begin(), tile.end(), uint8_t(0));
                // The loop ends at the tile's last row or the page's last row, whichever comes
                // first. On a page of 29 rows with tiles of 16, the second tile row copies 13
                // rows.
                for (uint32_t r = 0; r < p.tileLength && y0 + r < p.height; r++) {
                    const std::vector<uint8_t> line = PackLine(p, y0 + r, separate ? plane : -1);
                    // Columns that lie on the page: for a width of 37 and tiles of 16, the third
                    // tile starts at 32 and takes 5.
                    const size_t columns = std::min(p.tileWidth, p.width - x0);
                    // Rows inside a tile are a full tile width apart even when fewer columns are
                    // copied. Row 2 of a 16-wide RGB tile starts at byte 2 * 16 * 3 = 96.
                    std::memcpy(&tile[r * p.tileWidth * pixelBytes], &line[x0 * pixelBytes], columns * pixelBytes);
                }
                // libtiff finds the tile from the pixel position of its corner, not from a tile
                // number. The plane counts for separate planes alone; for contiguous pages it is
                // 0.
                if (TIFFWriteTile(tif, tile.data(), x0, y0, 0, uint16_t(plane)) < 0)
                    ADD_FAILURE() << "libtiff could not write a fixture tile";
            }
}

// Writes the pages one directory after another into a temporary file and returns its bytes. In
// libtiff's modes the b of "wb" asks for big-endian byte order, not for binary output. A failure
// is recorded with ADD_FAILURE, since a function that returns a value cannot use the ASSERT
// macros; when the file cannot be created the result is empty.
std::vector<uint8_t> MakeTiff(const std::vector<TiffPage>& pages, const char* mode = "w")
{
    testutil::TempDir dir;
    const std::string path = dir.Path("fixture.tif");
    TIFF* tif = TIFFOpen(path.c_str(), mode);
    if (tif == nullptr) {
        ADD_FAILURE() << "libtiff could not create the fixture";
        return {};
    }
    // The tags of a page must all be set before its first strip or tile is written, as libtiff
    // fixes the layout and starts the codec at that point.
    for (const TiffPage& p : pages) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.samplesPerPixel);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bitsPerSample);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.photometric);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, p.planar);
        // A page is described either by strips or by tiles, so the strip height is left out for
        // tiles; WriteTiles sets the tile tags instead.
        if (p.tileWidth == 0)
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, p.rowsPerStrip);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, p.compression);
        if (p.orientation != 0)
            TIFFSetField(tif, TIFFTAG_ORIENTATION, p.orientation);
        if (!p.extraSamples.empty())
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(p.extraSamples.size()), p.extraSamples.data());
        // This has to follow BitsPerSample: libtiff takes the number of entries to copy from the
        // depth already set.
        if (!p.red.empty())
            TIFFSetField(tif, TIFFTAG_COLORMAP, p.red.data(), p.green.data(), p.blue.data());
        if (p.photometric == PHOTOMETRIC_SEPARATED)
            TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
        // The values are passed as double because TIFFSetField takes variable arguments.
        if (p.resolutionUnit != 0) {
            TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, p.resolutionUnit);
            TIFFSetField(tif, TIFFTAG_XRESOLUTION, double(p.xResolution));
            TIFFSetField(tif, TIFFTAG_YRESOLUTION, double(p.yResolution));
        }
        if (p.xPosition >= 0) {
            TIFFSetField(tif, TIFFTAG_XPOSITION, double(p.xPosition));
            TIFFSetField(tif, TIFFTAG_YPOSITION, double(p.yPosition));
        }
        const bool separate = p.planar == PLANARCONFIG_SEPARATE;
        // Tiled pages go through WriteTiles and finish their directory here, so the row loop below
        // sees strips alone.
        if (p.tileWidth != 0) {
            WriteTiles(tif, p);
            TIFFWriteDirectory(tif);
            continue;
        }
        // Separate planes are written one after another, all rows of plane 0 before the first row
        // of plane 1, so that the rows within each strip reach the codec in order.
        for (int plane = 0; plane < (separate ? p.samplesPerPixel : 1); plane++)
            for (uint32_t y = 0; y < p.height; y++) {
                // Packed anew for each call, because libtiff may swap bytes in the caller's buffer
                // when the file's byte order differs from the host's.
                std::vector<uint8_t> line = PackLine(p, y, separate ? plane : -1);
                if (TIFFWriteScanline(tif, line.data(), y, uint16_t(plane)) < 0)
                    ADD_FAILURE() << "libtiff could not write a fixture row";
            }
        // Ends this page and leaves the handle ready for the tags of the next one, which starts
        // without those set here.
        TIFFWriteDirectory(tif);
    }
    // Closing flushes what libtiff still holds, so it comes before the file is read back.
    TIFFClose(tif);
    return dir.Read("fixture.tif");
}

// What the writer put in a file, read back with libtiff.
struct TiffTags {
    // Everything starts at zero, and a tag that is not in the file leaves its field so. That is
    // how a test can tell that ExtraSamples is absent: extraCount stays 0.
    uint32_t width = 0, height = 0, rowsPerStrip = 0;
    uint16_t samplesPerPixel = 0, bitsPerSample = 0, photometric = 0, compression = 0, resolutionUnit = 0;
    uint16_t extraCount = 0;
    float xResolution = 0, yResolution = 0;
    bool colorMap = false;
    // One sample entry of the red map, enough to check how 8-bit palette values are scaled to the
    // 16 bits of a ColorMap.
    uint16_t mapRed5 = 0;
    tdir_t directories = 0;
};

// Goes through libtiff rather than the reader under test, so an error shared by the writer and
// that reader cannot hide. When the file does not open, a failure is recorded and the zeros come
// back.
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
    // The pointers obtained here and for the colour map belong to libtiff and end with the handle;
    // what is needed from them is copied before TIFFClose.
    uint16_t* types = nullptr;
    TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &t.extraCount, &types);
    uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
    t.colorMap = TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) != 0;
    // Entry 5 exists in maps of 3 bits a sample or more. The cases that expect a colour map have 4
    // or 8 bits, that is 16 or 256 entries.
    if (t.colorMap)
        t.mapRed5 = r[5];
    t.directories = TIFFNumberOfDirectories(tif);
    TIFFClose(tif);
    return t;
}

// Images store their bottom row as row 0, while TIFF pages are described from the top. These three
// helpers turn the row around: in an image of height 7, row 0 from the top is y = 6. The tests can
// then use file coordinates throughout.
RGBQUAD TopPixel(const CDibImage& img, int32_t x, int32_t yTop) { return img.GetPixelColor(x, img.GetHeight() - 1 - yTop); }
uint8_t TopIndex(const CDibImage& img, int32_t x, int32_t yTop) { return img.GetPixelIndex(x, img.GetHeight() - 1 - yTop); }
uint8_t TopAlpha(const CDibImage& img, int32_t x, int32_t yTop) { return img.AlphaGetPixel(x, img.GetHeight() - 1 - yTop); }
// Arguments come as red, green, blue, but RGBQUAD holds blue first. Values are cut to 8 bits, so
// callers reduce wider samples beforehand.
RGBQUAD Bgr(uint32_t r, uint32_t g, uint32_t b) { return RGBQUAD{uint8_t(b), uint8_t(g), uint8_t(r), 0}; }
RGBQUAD Gray(uint32_t v) { return Bgr(v, v, v); }

// Gives a repeatable channel of n map entries. A scale of 1 leaves plain bytes in the 16-bit
// entries and 257 spreads them over the full range, as 255 * 257 = 65535. With mul 37 and add 5,
// entry 7 is 264 % 256 = 8, or 2056 at scale 257.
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
    // The depth expected of the decoded image, which can differ from the page's: 2-bit gray and
    // 16-bit gray both arrive as 8 bits.
    uint16_t bpp;
    bool alphaPlane;
    // The three functions compute what is expected from the page's own sample function, so no
    // pixel tables are stored. An empty index function skips the index check; alpha is called when
    // alphaPlane is set and must be filled in then.
    std::function<RGBQUAD(const TiffPage&, uint32_t x, uint32_t y)> colour;
    std::function<int(const TiffPage&, uint32_t x, uint32_t y)> index; // -1: not a palette image
    std::function<uint8_t(const TiffPage&, uint32_t x, uint32_t y)> alpha;
};

// Builds a page whose samples cover the whole range of the given depth and always fit it, which
// PackLine relies on. The size and strip height stay at the defaults until the caller changes
// them.
TiffPage Page(uint16_t photometric, uint16_t bits, uint16_t samples = 1)
{
    TiffPage p;
    p.photometric = photometric;
    p.bitsPerSample = bits;
    p.samplesPerPixel = samples;
    // The largest value of the depth. A shift by 32 is undefined for a 32-bit number, hence the
    // separate case.
    const uint32_t top = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    p.sample = [top](uint32_t x, uint32_t y, int s) {
        // The products are made in 64 bits so they do not wrap before the remainder is taken. At 4
        // bits, x = 1 with y and s at 0 gives 7919 % 16 = 15.
        return uint32_t((uint64_t(x) * 7919 + uint64_t(y) * 104729 + uint64_t(s) * 613) % (uint64_t(top) + 1));
    };
    return p;
}

// A palette page with a full map of 1 << bits entries. The channels use different multipliers, so
// a reader that swapped red and blue would be caught. Scale 1 makes a map of byte values, 257 one
// of 16-bit values.
TiffPage PalettePage(uint16_t bits, uint32_t scale)
{
    TiffPage p = Page(PHOTOMETRIC_PALETTE, bits);
    const size_t n = size_t(1) << bits;
    p.red = MapChannel(n, 37, 5, scale);
    p.green = MapChannel(n, 11, 100, scale);
    p.blue = MapChannel(n, 91, 17, scale);
    return p;
}

// The list of page kinds with the result expected for each. The small functions at the top build
// the expectation functions that many entries share.
std::vector<ReadCase> ReadCases()
{
    auto sample0 = [](const TiffPage& p, uint32_t x, uint32_t y) { return int(p.sample(x, y, 0)); };
    // Turns a rule from sample value to gray level into a check of the whole colour, for example v
    // * 17 for 4-bit gray, where 15 becomes 255.
    auto grayOf = [](std::function<uint32_t(uint32_t)> level) {
        return [level](const TiffPage& p, uint32_t x, uint32_t y) { return Gray(level(p.sample(x, y, 0))); };
    };
    auto mapped = [](uint32_t scale) {
        return [scale](const TiffPage& p, uint32_t x, uint32_t y) {
            const uint32_t i = p.sample(x, y, 0);
            // A map of byte values is used as it is, while a 16-bit map is brought down to 8 bits.
            // At scale 257 the entry 2056 gives 2056 * 255 / 65535 = 8, the value MapChannel
            // started from.
            auto c = [scale](uint16_t v) { return scale == 1 ? uint32_t(v & 0xFF) : uint32_t(v) * 255 / 65535; };
            return Bgr(c(p.red[i]), c(p.green[i]), c(p.blue[i]));
        };
    };
    auto rgb = [](const TiffPage& p, uint32_t x, uint32_t y) {
        return Bgr(p.sample(x, y, 0), p.sample(x, y, 1), p.sample(x, y, 2));
    };
    TiffPage grayAlpha8 = Page(PHOTOMETRIC_MINISBLACK, 8, 2);
    grayAlpha8.extraSamples = {EXTRASAMPLE_UNASSALPHA};
    // The alpha here is declared as associated, yet the expected gray is the plain high byte of
    // the sample: the reader is not expected to divide the colour by its alpha.
    TiffPage grayAlpha16 = Page(PHOTOMETRIC_MINISBLACK, 16, 2);
    grayAlpha16.extraSamples = {EXTRASAMPLE_ASSOCALPHA};
    TiffPage rgba = Page(PHOTOMETRIC_RGB, 8, 4);
    rgba.extraSamples = {EXTRASAMPLE_ASSOCALPHA};
    // The samples are multiples of 257, so reducing them to 8 bits is exact: 50 * 257 = 12850
    // gives 50 by division by 257 and by taking the high byte alike. Rounding rules therefore
    // cannot disturb the comparison.
    TiffPage rgb16 = Page(PHOTOMETRIC_RGB, 16, 3);
    rgb16.sample = [](uint32_t x, uint32_t y, int s) { return ((x * 20 + y * 3 + uint32_t(s) * 50) % 256) * 257; };
    TiffPage cmyk = Page(PHOTOMETRIC_SEPARATED, 8, 4);
    // With an alpha sample beside each index the indices are packed into 1- and 4-bit rows.
    TiffPage bilevelAlpha = Page(PHOTOMETRIC_MINISBLACK, 1, 2);
    bilevelAlpha.extraSamples = {EXTRASAMPLE_UNASSALPHA};
    // The sample function of a palette page already answers for sample 1, with values from 0 to
    // 15, so raising the sample count is enough to give it an alpha sample.
    TiffPage palette4Alpha = PalettePage(4, 1);
    palette4Alpha.samplesPerPixel = 2;
    palette4Alpha.extraSamples = {EXTRASAMPLE_UNASSALPHA};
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
        {"BilevelAlpha", bilevelAlpha, 1, true, grayOf([](uint32_t v) { return v * 255; }), sample0,
         [](const TiffPage& p, uint32_t x, uint32_t y) { return uint8_t(p.sample(x, y, 1) * 255); }},
        {"Palette4Alpha", palette4Alpha, 4, true, mapped(1), sample0,
         [](const TiffPage& p, uint32_t x, uint32_t y) { return uint8_t(p.sample(x, y, 1) * 17); }},
        {"Rgb8", Page(PHOTOMETRIC_RGB, 8, 3), 24, false, rgb, {}, {}},
        {"Rgb16", rgb16, 24, false,
         [](const TiffPage& p, uint32_t x, uint32_t y) {
             // Undoes the factor of 257 in the samples of this page, which leaves no remainder.
             return Bgr(p.sample(x, y, 0) / 257, p.sample(x, y, 1) / 257, p.sample(x, y, 2) / 257);
         },
         {}, {}},
        {"RgbAlpha", rgba, 24, true, rgb, {},
         [](const TiffPage& p, uint32_t x, uint32_t y) { return uint8_t(p.sample(x, y, 3)); }},
        {"Cmyk", cmyk, 24, true,
         [](const TiffPage& p, uint32_t x, uint32_t y) {
             // Ink is turned into light: the black sample scales what each of the other inks lets
             // through. With black 55, k is 200, and cyan 51 then gives red 200 * 204 / 255 = 160.
             // The alpha plane is expected too, opaque throughout.
             const uint32_t k = 255 - p.sample(x, y, 3);
             return Bgr(k * (255 - p.sample(x, y, 0)) / 255, k * (255 - p.sample(x, y, 1)) / 255,
                        k * (255 - p.sample(x, y, 2)) / 255);
         },
         {}, [](const TiffPage&, uint32_t, uint32_t) { return uint8_t(255); }},
    };
}

// One test for each entry of ReadCases, named after it.
class TiffReadAll : public ::testing::TestWithParam<ReadCase> {};

// Builds the page with libtiff, decodes it and compares every pixel with the case's functions. The
// sizes are checked with ASSERT because the pixel loop runs over the page's size and must not read
// outside a smaller image.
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
            // The index is compared as well as the colour, because a white-is-zero page keeps its
            // indices and reverses the palette: either could be wrong while the other looks right.
            if (c.index) {
                ASSERT_EQ(TopIndex(img, int32_t(x), int32_t(y)), c.index(c.page, x, y)) << x << "," << y;
            }
            if (c.alphaPlane) {
                ASSERT_EQ(TopAlpha(img, int32_t(x), int32_t(y)), c.alpha(c.page, x, y)) << x << "," << y;
            }
        }
}

// The case names become part of the test names, so they must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Kinds, TiffReadAll, ::testing::ValuesIn(ReadCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Checks that 16-bit samples are put into host order before the high byte is taken.
TEST(TiffRead, BigEndianSixteenBitGrayKeepsTheHighByte)
{
    TiffPage p = Page(PHOTOMETRIC_MINISBLACK, 16);
    // High and low bytes differ clearly: at x = 1, y = 0 the sample is 4001 = 15 * 256 + 161, so
    // the index must be 15, and a reader that mixed up the byte order would deliver 161.
    p.sample = [](uint32_t x, uint32_t y, int) { return (x * 4001 + y * 257) & 0xFFFF; };
    CDibImage img;
    ASSERT_TRUE(DecodeBytes(img, MakeTiff({p}, "wb"), IMAGE_FORMAT_TIF)) << img.GetLastError();
    EXPECT_TRUE(img.IsGrayScale());
    for (uint32_t y = 0; y < p.height; y++)
        for (uint32_t x = 0; x < p.width; x++)
            ASSERT_EQ(TopIndex(img, int32_t(x), int32_t(y)), p.sample(x, y, 0) >> 8);
}

// Each page has its own size and one shade, so the size and a single pixel tell which page was
// read: page 1 is 6 x 3 with index 11.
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
        // The page is chosen before decoding; numbering starts at 0.
        img.info.frameToLoad = frame;
        ASSERT_TRUE(DecodeBytes(img, bytes, IMAGE_FORMAT_TIF)) << img.GetLastError();
        EXPECT_EQ(img.info.frameCount, 3);
        EXPECT_EQ(img.GetWidth(), 5 + frame);
        EXPECT_EQ(img.GetHeight(), 4 - frame);
        EXPECT_EQ(img.GetPixelIndex(0, 0), 10 + frame);
    }
    // The nearest values outside the range on both sides: 3 is one past the last page, and -1 lies
    // before the first.
    for (int32_t frame : {3, -1}) {
        CDibImage img;
        img.info.frameToLoad = frame;
        EXPECT_FALSE(DecodeBytes(img, bytes, IMAGE_FORMAT_TIF));
        EXPECT_STREQ(img.GetLastError(), "Error: page not present in TIFF file");
    }
}

// Pins down how the tags become integers. 300.9 dots a centimetre are taken as 300 dots an inch,
// without conversion, and both resolution and position lose their fraction.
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
    // 300 dots an inch in dots a metre: 300 / 0.0254 is about 11811.02, cut to 11811.
    EXPECT_EQ(img.header.biXPelsPerMeter, 11811);
    EXPECT_EQ(img.info.xOffset, 2);
    EXPECT_EQ(img.info.yOffset, 5);

    CDibImage plain;
    ASSERT_TRUE(DecodeBytes(plain, MakeTiff({TiffPage{}}), IMAGE_FORMAT_TIF));
    // A page without resolution tags gets 72, and one without a position gets offset 0.
    EXPECT_EQ(plain.info.xDpi, 72);
    EXPECT_EQ(plain.info.xOffset, 0);
}

TEST(TiffRead, TopLeftOrientationKeepsTheFileRowOrder)
{
    for (uint16_t orientation : {uint16_t(0), uint16_t(ORIENTATION_TOPLEFT)}) {
        TiffPage p;
        p.orientation = orientation;
        // The value names its place, row * 16 + column, so index 35 must turn up at column 3 of
        // row 2.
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
    // The smallest picture that Flip changes visibly: one column with 1 in the bottom row and 2
    // above it. The result counts as built in when Flip reports success and the bottom pixel has
    // become 2.
    CDibImage probe(1, 2, 8, IMAGE_FORMAT_BMP);
    probe.SetPixelIndex(0, 0, 1);
    probe.SetPixelIndex(0, 1, 2);
    return probe.Flip() && probe.GetPixelIndex(0, 0) == 2;
}

// The parameter is the value of the Orientation tag, 2 to 8 in the suite below.
class TiffOrientation : public ::testing::TestWithParam<uint16_t> {};

struct ScreenPlace {
    uint32_t x, y; // y counted from the top
};

// Where file row r, column c of a page in orientation o belongs on screen, the upright picture
// being W x H.
ScreenPlace PlaceOnScreen(uint16_t o, uint32_t W, uint32_t H, uint32_t r, uint32_t c)
{
    // W and H belong to the upright picture, so for the four turned orientations they are the
    // file's sizes exchanged, and r runs across the screen. A 5 x 3 page with RIGHTTOP has W = 3
    // and H = 5: row 0, column 0 goes to (2, 0) and row 2, column 4 to (0, 4).
    switch (o) {
    case ORIENTATION_TOPRIGHT: return {W - 1 - c, r};
    case ORIENTATION_BOTRIGHT: return {W - 1 - c, H - 1 - r};
    case ORIENTATION_BOTLEFT: return {c, H - 1 - r};
    case ORIENTATION_LEFTTOP: return {r, c};
    case ORIENTATION_RIGHTTOP: return {W - 1 - r, c};
    case ORIENTATION_RIGHTBOT: return {W - 1 - r, H - 1 - c};
    case ORIENTATION_LEFTBOT: return {r, H - 1 - c};
    default: return {c, r};
    }
}

TEST_P(TiffOrientation, ShowsThePageUpright)
{
    if (!TransformsBuiltIn())
        GTEST_SKIP() << "geometric transforms not built in";
    const uint16_t o = GetParam();
    TiffPage p;
    p.width = 5;
    p.height = 3;
    p.orientation = o;
    // Unique for every pixel of a 5 x 3 page, from 0 to 36, so a wrong turn or mirror image cannot
    // pass by chance.
    p.sample = [](uint32_t x, uint32_t y, int) { return y * 16 + x; };
    CDibImage img;
    ASSERT_TRUE(DecodeBytes(img, MakeTiff({p}), IMAGE_FORMAT_TIF)) << img.GetLastError();
    // The tag values from LEFTTOP (5) up exchange rows and columns, so the upright picture's width
    // is the page's height.
    const bool turned = o >= ORIENTATION_LEFTTOP;
    const uint32_t W = turned ? p.height : p.width, H = turned ? p.width : p.height;
    ASSERT_EQ(img.GetWidth(), int32_t(W));
    ASSERT_EQ(img.GetHeight(), int32_t(H));
    for (uint32_t r = 0; r < p.height; r++)
        for (uint32_t c = 0; c < p.width; c++) {
            const ScreenPlace at = PlaceOnScreen(o, W, H, r, c);
            ASSERT_EQ(TopIndex(img, int32_t(at.x), int32_t(at.y)), r * 16 + c) << "row " << r << " column " << c;
        }
}

// Colour pages, read strip by strip or through libtiff's RGBA reader (which places the
// transposed orientations as plain ones), stand upright the same way, their alpha with them.
TEST_P(TiffOrientation, ShowsAColourPageUpright)
{
    if (!TransformsBuiltIn())
        GTEST_SKIP() << "geometric transforms not built in";
    const uint16_t o = GetParam();
    TiffPage p = Page(PHOTOMETRIC_RGB, 8, 4);
    p.width = 5;
    p.height = 3;
    p.orientation = o;
    p.extraSamples = {EXTRASAMPLE_UNASSALPHA};
    // Red the column, green the row, alpha opaque (the RGBA reader leaves colours as they are).
    p.sample = [](uint32_t x, uint32_t y, int s) { return s == 0 ? x * 40 : s == 1 ? y * 50 : s == 2 ? 7u : 255u; };
    const std::vector<uint8_t> bytes = MakeTiff({p});
    // The same bytes are read along both paths, so a place that is wrong in one of them is named
    // by the trace.
    for (const bool rgbaReader : {false, true}) {
        SCOPED_TRACE(rgbaReader ? "RGBA reader" : "strips");
        // The derived class is used directly because the switch rgbaReaderOnly belongs to it; it
        // has to be set before Decode.
        CDibImageTiff img(IMAGE_FORMAT_TIF);
        img.rgbaReaderOnly = rgbaReader;
        CImageStream stream(bytes.data(), bytes.size());
        ASSERT_TRUE(img.Decode(stream)) << img.GetLastError();
        const bool turned = o >= ORIENTATION_LEFTTOP;
        const uint32_t W = turned ? p.height : p.width, H = turned ? p.width : p.height;
        ASSERT_EQ(img.GetWidth(), int32_t(W));
        ASSERT_EQ(img.GetHeight(), int32_t(H));
        ASSERT_NE(img.GetAlphaPlane(), nullptr);
        for (uint32_t r = 0; r < p.height; r++)
            for (uint32_t c = 0; c < p.width; c++) {
                const ScreenPlace at = PlaceOnScreen(o, W, H, r, c);
                const RGBQUAD got = TopPixel(img, int32_t(at.x), int32_t(at.y));
                ASSERT_EQ(got.rgbRed, c * 40) << "row " << r << " column " << c;
                ASSERT_EQ(got.rgbGreen, r * 50) << "row " << r << " column " << c;
                // AlphaGetPixel is called directly here, so the row is turned to bottom-up
                // counting by hand, as TopAlpha does.
                ASSERT_EQ(img.AlphaGetPixel(int32_t(at.x), int32_t(H - 1 - at.y)), 255);
            }
    }
}

// The end of Range is not included, so this gives 2 to 8. Orientation 1 and a missing tag have
// their own test above.
INSTANTIATE_TEST_SUITE_P(Tags, TiffOrientation, ::testing::Range(uint16_t(2), uint16_t(9)));

// ---- plain 8-bit RGB strips: read straight into the rows, byte for byte as the RGBA reader ----

bool LibtiffSaysPlainRgbStrips(const std::vector<uint8_t>& bytes)
{
    // Asks the reader's own test whether the page qualifies for direct strip reading. The check
    // needs an open libtiff handle, so the bytes go through a temporary file. A file that does not
    // open also gives false.
    testutil::TempDir dir;
    dir.Write("page.tif", bytes);
    TIFF* tif = TIFFOpen(dir.Path("page.tif").c_str(), "r");
    if (tif == nullptr)
        return false;
    const bool plain = CDibImageTiff::IsPlainRgbStrips(tif);
    TIFFClose(tif);
    return plain;
}

// A named page, used by the strip suite and by the tile suite further down.
struct RgbStripCase {
    std::string name;
    TiffPage page;
};

// Found by googletest when it prints a parameter; the name says more than the raw bytes of the
// struct.
void PrintTo(const RgbStripCase& c, std::ostream* os) { *os << c.name; }

// A page of more pixel bytes than the reader reads on one thread.
TiffPage LargeRgbPage(uint16_t samples, uint16_t compression)
{
    // The size is 331 * 300 * 3 = 297900 bytes for RGB. Strips of 3 rows make 100 strips, though
    // callers often set another height.
    TiffPage p = Page(PHOTOMETRIC_RGB, 8, samples);
    p.width = 331; // rows of 993 bytes: the image's rows are padded
    p.height = 300;
    p.compression = compression;
    p.rowsPerStrip = 3;
    return p;
}

// Every planar configuration, compression and alpha kind, with strips of 1 row, of a few rows
// that do not divide the height, and of the whole page, and every orientation on some of them.
std::vector<RgbStripCase> RgbStripCases()
{
    struct Alpha {
        const char* name;
        uint16_t samples;
        std::vector<uint16_t> extra;
    };
    // UndeclaredAlpha has four samples but no ExtraSamples entry, a file that the writer in this
    // program also produces.
    const std::vector<Alpha> alphas = {{"Rgb", 3, {}},
                                       {"UndeclaredAlpha", 4, {}},
                                       {"Associated", 4, {EXTRASAMPLE_ASSOCALPHA}},
                                       {"Unassociated", 4, {EXTRASAMPLE_UNASSALPHA}},
                                       {"Unspecified", 4, {EXTRASAMPLE_UNSPECIFIED}}};
    const std::vector<std::pair<const char*, uint16_t>> compressions = {{"None", COMPRESSION_NONE},
                                                                        {"Lzw", COMPRESSION_LZW},
                                                                        {"Deflate", COMPRESSION_ADOBE_DEFLATE},
                                                                        {"PackBits", COMPRESSION_PACKBITS},
                                                                        {"Jpeg", COMPRESSION_JPEG}};
    // Two planar configurations, five compressions and five kinds of alpha give 50 basic pages;
    // orientations and large pages are added to them.
    std::vector<RgbStripCase> cases;
    uint32_t n = 0;
    for (uint16_t planar : {uint16_t(PLANARCONFIG_CONTIG), uint16_t(PLANARCONFIG_SEPARATE)})
        for (const auto& [compressionName, compression] : compressions)
            for (const Alpha& alpha : alphas) {
                TiffPage p = Page(PHOTOMETRIC_RGB, 8, alpha.samples);
                p.width = 23; // rows of 69 bytes: the image's rows are padded
                p.height = 11;
                p.planar = planar;
                p.compression = compression;
                p.extraSamples = alpha.extra;
                // JPEG strips hold whole blocks of 8 rows.
                const uint32_t rows[] = {1, 3, 4, 64};
                // The running number n rotates the strip heights through the combinations instead
                // of multiplying the cases by four. A height of 64 is more than the 11 rows of the
                // page, so everything lies in one strip.
                p.rowsPerStrip = compression == COMPRESSION_JPEG ? (n % 2 ? 8 : 64) : rows[n % 4];
                n++;
                const std::string name = std::string(planar == PLANARCONFIG_SEPARATE ? "Separate" : "Contig") +
                                         compressionName + alpha.name;
                cases.push_back({name, p});
                // These two conditions keep the number of cases down: orientations are tried for
                // uncompressed and LZW pages, and for undeclared alpha with LZW alone.
                if (alpha.samples == 4 && alpha.extra.empty() && compression != COMPRESSION_LZW)
                    continue;
                if (compression != COMPRESSION_NONE && compression != COMPRESSION_LZW)
                    continue;
                // p was copied into the list before, so changing its orientation here leaves the
                // basic case without the tag.
                for (uint16_t o = ORIENTATION_TOPLEFT; o <= ORIENTATION_LEFTBOT; o++) {
                    p.orientation = o;
                    cases.push_back({name + "Orientation" + std::to_string(o), p});
                }
            }
    // Pages large enough to be shared out among threads, in many strips.
    for (uint16_t planar : {uint16_t(PLANARCONFIG_CONTIG), uint16_t(PLANARCONFIG_SEPARATE)})
        for (const auto& [compressionName, compression] : compressions)
            for (const Alpha& alpha : {alphas[0], alphas[3]}) {
                TiffPage p = LargeRgbPage(alpha.samples, compression);
                p.planar = planar;
                p.extraSamples = alpha.extra;
                // n is 50 on arrival and advances for the pages that are not JPEG, so their
                // heights alternate: the RGB pages get strips of 1 row and the pages with alpha
                // strips of 7. The latter make 43 strips, the last with 6 rows.
                p.rowsPerStrip = compression == COMPRESSION_JPEG ? 16 : (n++ % 2 ? 7 : 1);
                const std::string name = std::string("Large") + (planar == PLANARCONFIG_SEPARATE ? "Separate" : "Contig") +
                                         compressionName + alpha.name;
                cases.push_back({name, p});
                // A half turn and a quarter turn are enough to check that large pages are also set
                // upright.
                if (compression == COMPRESSION_LZW && alpha.samples == 3)
                    for (uint16_t o : {uint16_t(ORIENTATION_BOTRIGHT), uint16_t(ORIENTATION_RIGHTTOP)}) {
                        p.orientation = o;
                        cases.push_back({name + "Orientation" + std::to_string(o), p});
                    }
            }
    return cases;
}

// Compares two images as stored, including the padding at the end of each row, which a comparison
// by pixel would miss. A 23-pixel row has 69 bytes of colour and is stored in 72. The sizes come
// first with ASSERT, since memcmp would otherwise read past the smaller image. Such an ASSERT
// leaves this helper but not the test that called it.
void ExpectSameBytes(const CDibImage& a, const CDibImage& b)
{
    EXPECT_EQ(std::memcmp(&a.header, &b.header, sizeof(a.header)), 0);
    ASSERT_EQ(a.GetSize(), b.GetSize());
    EXPECT_EQ(std::memcmp(a.GetDib(), b.GetDib(), a.GetSize()), 0);
    ASSERT_EQ(a.GetAlphaPlane() != nullptr, b.GetAlphaPlane() != nullptr);
    if (a.GetAlphaPlane() != nullptr) {
        EXPECT_EQ(std::memcmp(a.GetAlphaPlane(), b.GetAlphaPlane(), a.PixelCount()), 0);
    }
    EXPECT_EQ(a.info.rowBytes, b.info.rowBytes);
    EXPECT_EQ(a.info.frameCount, b.info.frameCount);
    EXPECT_EQ(a.info.transparentIndex, b.info.transparentIndex);
    EXPECT_EQ(a.info.xDpi, b.info.xDpi);
    EXPECT_EQ(a.info.yDpi, b.info.yDpi);
}

// Each parameter is a page that must qualify for direct strip reading.
class TiffRgbStrips : public ::testing::TestWithParam<RgbStripCase> {};

TEST_P(TiffRgbStrips, GiveTheBytesOfTheRgbaReader)
{
    const std::vector<uint8_t> bytes = MakeTiff({GetParam().page});
    // Without this check a page that fell back to the RGBA reader would be compared with itself
    // and pass.
    ASSERT_TRUE(LibtiffSaysPlainRgbStrips(bytes));
    CDibImageTiff strips(IMAGE_FORMAT_TIF), rgba(IMAGE_FORMAT_TIF);
    rgba.rgbaReaderOnly = true;
    // Each decoder has its own stream, because reading moves the position.
    CImageStream first(bytes.data(), bytes.size()), second(bytes.data(), bytes.size());
    ASSERT_TRUE(strips.Decode(first)) << strips.GetLastError();
    ASSERT_TRUE(rgba.Decode(second)) << rgba.GetLastError();
    EXPECT_EQ(strips.GetBpp(), 24);
    ExpectSameBytes(strips, rgba);
}

INSTANTIATE_TEST_SUITE_P(Layouts, TiffRgbStrips, ::testing::ValuesIn(RgbStripCases()),
                         [](const auto& info) { return info.param.name; });

// The other side of the choice: wide samples, CMYK, two extra samples and gray must be turned
// away, and the last line shows that the same helper does accept a plain RGB page.
TEST(TiffRgbStrips, OtherColourPagesGoThroughTheRgbaReader)
{
    // Two of the four samples are declared as extra, which leaves two for colour.
    TiffPage twoExtra = Page(PHOTOMETRIC_RGB, 8, 4);
    twoExtra.extraSamples = {EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_UNSPECIFIED};
    EXPECT_FALSE(LibtiffSaysPlainRgbStrips(MakeTiff({Page(PHOTOMETRIC_RGB, 16, 3)})));
    EXPECT_FALSE(LibtiffSaysPlainRgbStrips(MakeTiff({Page(PHOTOMETRIC_SEPARATED, 8, 4)})));
    EXPECT_FALSE(LibtiffSaysPlainRgbStrips(MakeTiff({twoExtra})));
    EXPECT_FALSE(LibtiffSaysPlainRgbStrips(MakeTiff({Page(PHOTOMETRIC_MINISBLACK, 8)})));
    EXPECT_TRUE(LibtiffSaysPlainRgbStrips(MakeTiff({Page(PHOTOMETRIC_RGB, 8, 3)})));
}

// One page with separate planes and alpha and one with LZW and a half turn, so damage reaches the
// plane handling, the decompressor and the turning of the picture.
TEST(TiffRgbStrips, DamagedStripsEndInAnImageOrAMessage)
{
    TiffPage separate = Page(PHOTOMETRIC_RGB, 8, 4);
    separate.planar = PLANARCONFIG_SEPARATE;
    separate.extraSamples = {EXTRASAMPLE_UNASSALPHA};
    separate.width = 30;
    separate.height = 20;
    DecodeDamagedCopies(MakeTiff({separate}), IMAGE_FORMAT_TIF, 5);
    TiffPage lzw = Page(PHOTOMETRIC_RGB, 8, 3);
    lzw.compression = COMPRESSION_LZW;
    lzw.width = 30;
    lzw.height = 20;
    lzw.orientation = ORIENTATION_BOTRIGHT;
    DecodeDamagedCopies(MakeTiff({lzw}), IMAGE_FORMAT_TIF, 6);
}

// A large page read with strips shared out among threads and on one handle alone.
struct SharedStrips {
    // The two images are decoded in the constructor from the same bytes and kept for comparison,
    // together with what Decode returned.
    CDibImageTiff shared{IMAGE_FORMAT_TIF}, single{IMAGE_FORMAT_TIF};
    bool sharedOk = false, singleOk = false;

    explicit SharedStrips(const std::vector<uint8_t>& bytes)
    {
        // Set before decoding, this is the one difference between the two reads.
        single.stripsOnOneHandle = true;
        CImageStream first(bytes.data(), bytes.size()), second(bytes.data(), bytes.size());
        sharedOk = shared.Decode(first);
        singleOk = single.Decode(second);
    }

    // Failure is a valid outcome here, as long as both reads fail alike: the same result, the same
    // message, and either no picture in both or the same bytes in both.
    void ExpectAlike(const std::string& what) const
    {
        SCOPED_TRACE(what);
        ASSERT_EQ(sharedOk, singleOk);
        EXPECT_STREQ(shared.GetLastError(), single.GetLastError());
        ASSERT_EQ(shared.GetDib() != nullptr, single.GetDib() != nullptr);
        if (shared.GetDib() != nullptr)
            ExpectSameBytes(shared, single);
    }
};

// The file with entry k of a strip or tile table (offsets or byte counts) changed by edit.
std::vector<uint8_t> WithStripEntry(std::vector<uint8_t> bytes, ttag_t tag, uint32_t k,
                                    const std::function<uint32_t(uint32_t)>& edit)
{
    // Finds the table by its contents rather than by parsing the directory. libtiff reads the
    // values, they are written out again as they would stand in the file, and that byte pattern is
    // searched for.
    testutil::TempDir dir;
    dir.Write("page.tif", bytes);
    TIFF* tif = TIFFOpen(dir.Path("page.tif").c_str(), "rc"); // the strips as stored, unchopped
    if (tif == nullptr) {
        ADD_FAILURE() << "libtiff could not open the fixture";
        return bytes;
    }
    // The array belongs to libtiff, so it is copied before the handle is closed. Offsets and
    // counts come as 64-bit numbers and are narrowed to 32, enough for the small fixtures.
    uint64_t* entries = nullptr;
    std::vector<uint32_t> table;
    if (TIFFGetField(tif, tag, &entries) && entries != nullptr)
        table.assign(entries, entries + (TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif)));
    TIFFClose(tif);
    // Also catches a tag that could not be read, as the table is then empty.
    if (table.size() <= k) {
        ADD_FAILURE() << "no strip " << k;
        return bytes;
    }
    // The table lies in the file as one array of little-endian values, 32-bit or, when they
    // all fit, 16-bit.
    for (size_t width : {size_t(4), size_t(2)}) {
        // The whole table is the search pattern, which makes a chance match elsewhere unlikely.
        // The values 8 and 1000 in 16 bits give the bytes 8, 0, 232, 3.
        std::vector<uint8_t> stored;
        for (uint32_t v : table)
            for (size_t i = 0; i < width; i++)
                stored.push_back(uint8_t(v >> (8 * i)));
        const auto at = std::search(bytes.begin(), bytes.end(), stored.begin(), stored.end());
        if (at == bytes.end())
            continue;
        // The new value is stored in the width that was found, so the file keeps its layout. In a
        // 16-bit table the low two bytes are what remains, so a value such as 1 << 30 needs a
        // table of 32-bit entries.
        const uint32_t value = edit(table[k]);
        for (size_t i = 0; i < width; i++)
            at[long(k * width + i)] = uint8_t(value >> (8 * i));
        return bytes;
    }
    ADD_FAILURE() << "strip table not found";
    return bytes;
}

// A strip that cannot be read, wherever it is and whichever thread meets it, ends the page as
// the single handle ends it: the message, and the rows before that strip filled, the rest black.
TEST(TiffRgbStrips, SharedStripsFailAsTheSingleHandleDoes)
{
    // An offset of one gigabyte, far beyond these files, so not a single byte of the strip can be
    // read.
    const auto pastTheEnd = [](uint32_t) { return uint32_t(1) << 30; };
    // Cut a few bytes short, the strip fails only at its end, when another thread has taken
    // the next one.
    const auto cutShort = [](uint32_t count) { return count - 8; };
    // Strips are counted through all bands of plane 0, then plane 1 and so on; plane and band
    // together give the table entry.
    struct Case {
        const char* name;
        uint16_t compression, planar, samples;
        uint32_t plane, band; // of the strip that cannot be read
        ttag_t tag;
        std::function<uint32_t(uint32_t)> edit;
    };
    const Case cases[] = {
        {"ContigNoneFirstPastTheEnd", COMPRESSION_NONE, PLANARCONFIG_CONTIG, 3, 0, 0, TIFFTAG_STRIPOFFSETS, pastTheEnd},
        {"ContigNoneMiddlePastTheEnd", COMPRESSION_NONE, PLANARCONFIG_CONTIG, 3, 0, 100, TIFFTAG_STRIPOFFSETS, pastTheEnd},
        {"ContigLzwFirstCutShort", COMPRESSION_LZW, PLANARCONFIG_CONTIG, 3, 0, 0, TIFFTAG_STRIPBYTECOUNTS, cutShort},
        {"ContigLzwMiddleCutShort", COMPRESSION_LZW, PLANARCONFIG_CONTIG, 3, 0, 120, TIFFTAG_STRIPBYTECOUNTS, cutShort},
        {"ContigLzwLastCutShort", COMPRESSION_LZW, PLANARCONFIG_CONTIG, 3, 0, 199, TIFFTAG_STRIPBYTECOUNTS, cutShort},
        {"SeparateLzwThirdPlaneCutShort", COMPRESSION_LZW, PLANARCONFIG_SEPARATE, 4, 2, 150, TIFFTAG_STRIPBYTECOUNTS, cutShort},
        {"SeparatePackBitsAlphaPastTheEnd", COMPRESSION_PACKBITS, PLANARCONFIG_SEPARATE, 4, 3, 80, TIFFTAG_STRIPOFFSETS, pastTheEnd}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 400 rows in strips of 2 give 200 strips in each plane, which is why band 199 is the last
        // one in the table above.
        TiffPage p = LargeRgbPage(c.samples, c.compression);
        p.width = 600;
        p.height = 400;
        p.rowsPerStrip = 2;
        p.planar = c.planar;
        p.extraSamples = c.samples == 4 ? std::vector<uint16_t>{EXTRASAMPLE_ASSOCALPHA} : std::vector<uint16_t>{};
        const std::vector<uint8_t> valid = MakeTiff({p});
        // The undamaged page supplies the rows expected before the failing strip.
        CDibImageTiff whole(IMAGE_FORMAT_TIF);
        CImageStream stream(valid.data(), valid.size());
        ASSERT_TRUE(whole.Decode(stream));
        // For plane 2 and band 150 the entry is 2 * 200 + 150 = 550. The temporary bytes may go
        // once the constructor has returned, as both decodes have finished by then.
        const SharedStrips read(WithStripEntry(valid, c.tag, c.plane * (p.height / p.rowsPerStrip) + c.band, c.edit));
        read.ExpectAlike(c.name);
        EXPECT_FALSE(read.sharedOk);
        EXPECT_STREQ(read.shared.GetLastError(), "Corrupted TIFF file!");
        // Decode failed, but the rows read so far must still be there for the comparison below.
        ASSERT_NE(read.shared.GetBits(), nullptr);
        // File row y is stored row height - 1 - y.
        const uint32_t r = c.band * p.rowsPerStrip;
        // With band 120 the first 240 file rows must equal the whole page and the remaining 160
        // must be black. This holds for a failing alpha plane too, although the colour planes of
        // those later rows could be read.
        const size_t rowBytes = whole.info.rowBytes;
        const std::vector<uint8_t> black(rowBytes, 0);
        for (uint32_t y = 0; y < p.height; y++) {
            const size_t at = size_t(p.height - 1 - y) * rowBytes;
            const uint8_t* expected = y < r ? whole.GetBits() + at : black.data();
            ASSERT_EQ(std::memcmp(read.shared.GetBits() + at, expected, rowBytes), 0) << "file row " << y;
        }
    }
}

// Random damage to large pages: shared out or not, the same image or the same message.
TEST(TiffRgbStrips, DamagedLargePagesReadAsOnOneHandle)
{
    TiffPage lzw = LargeRgbPage(3, COMPRESSION_LZW);
    TiffPage separate = LargeRgbPage(4, COMPRESSION_NONE);
    separate.planar = PLANARCONFIG_SEPARATE;
    separate.extraSamples = {EXTRASAMPLE_UNASSALPHA};
    int failed = 0;
    for (const TiffPage& p : {lzw, separate}) {
        const std::vector<uint8_t> valid = MakeTiff({p});
        // A fixed starting value repeats the same damage on each run, so a failing round can be
        // reproduced.
        std::mt19937 rng(16);
        for (int round = 0; round < 40; round++) {
            std::vector<uint8_t> bytes = valid;
            // Damage among the strips, which lie before the directory.
            const size_t span = bytes.size() * 9 / 10;
            // The limit is drawn afresh at each test of the condition, which gives between one and
            // three damaged places. Adding or removing a draw anywhere in the loop changes all
            // later rounds.
            for (int e = 0; e < 1 + int(rng() % 3); e++) {
                // Starts at byte 8 to spare the header, without which the file would not open and
                // no strip would be read.
                const size_t at = 8 + rng() % (span - 8);
                // Overwrites 1 to 64 bytes with one value and stops at span, before the directory.
                std::fill(bytes.begin() + long(at), bytes.begin() + long(std::min(span, at + 1 + rng() % 64)),
                          uint8_t(rng()));
            }
            const SharedStrips read(bytes);
            read.ExpectAlike("round " + std::to_string(round));
            failed += read.sharedOk ? 0 : 1;
        }
    }
    // Guards the test itself: if no round failed, the comparison of failing reads would have
    // proved nothing.
    EXPECT_GT(failed, 0) << "no damage reached a strip that fails";
}

// A file is lent to the threads through a mapping of its own.
TEST(TiffRgbStrips, LargePageFromAFile)
{
    // The same page is read from a file and, through the RGBA reader, from memory; both must give
    // the same bytes.
    const std::vector<uint8_t> bytes = MakeTiff({LargeRgbPage(3, COMPRESSION_LZW)});
    testutil::TempDir dir;
    dir.Write("large.tif", bytes);
    FILE* file = std::fopen(dir.Path("large.tif").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    CImageStream stream(file);
    CDibImageTiff fromFile(IMAGE_FORMAT_TIF), rgba(IMAGE_FORMAT_TIF);
    // The result is kept so that the file is closed before an ASSERT can leave the test.
    const bool ok = fromFile.Decode(stream);
    std::fclose(file);
    ASSERT_TRUE(ok) << fromFile.GetLastError();
    rgba.rgbaReaderOnly = true;
    CImageStream memory(bytes.data(), bytes.size());
    ASSERT_TRUE(rgba.Decode(memory));
    ExpectSameBytes(fromFile, rgba);
}

// ---- plain 8-bit RGB tiles: one row of tiles at a time into the rows, as the RGBA reader ----

bool LibtiffSaysPlainRgbTiles(const std::vector<uint8_t>& bytes)
{
    // The counterpart of LibtiffSaysPlainRgbStrips for tiled pages; a file that does not open
    // gives false here as well.
    testutil::TempDir dir;
    dir.Write("page.tif", bytes);
    TIFF* tif = TIFFOpen(dir.Path("page.tif").c_str(), "r");
    if (tif == nullptr)
        return false;
    const bool plain = CDibImageTiff::IsPlainRgbTiles(tif);
    TIFFClose(tif);
    return plain;
}

// Tiles of 16 x 16 on a 37 x 29 page cut by the border on the right and at the bottom, taller
// tiles than the page, tiles wider than the page and a page shared out among threads; every
// alpha kind, both planar configurations, every orientation on some of them.
std::vector<RgbStripCase> RgbTileCases()
{
    struct Alpha {
        const char* name;
        uint16_t samples;
        std::vector<uint16_t> extra;
    };
    const std::vector<Alpha> alphas = {{"Rgb", 3, {}},
                                       {"UndeclaredAlpha", 4, {}},
                                       {"Associated", 4, {EXTRASAMPLE_ASSOCALPHA}},
                                       {"Unassociated", 4, {EXTRASAMPLE_UNASSALPHA}},
                                       {"Unspecified", 4, {EXTRASAMPLE_UNSPECIFIED}}};
    struct Tiles {
        const char* name;
        uint32_t width, height, tileWidth, tileLength;
    };
    // On 37 x 29, tiles of 16 x 16 make three across, the last showing 5 columns, and two down,
    // the last showing 13 rows. The large page has 11 by 19 tiles, its last column showing 11
    // pixels and its last row 12.
    const Tiles tiles[] = {{"CutTiles", 37, 29, 16, 16},
                           {"TallTiles", 37, 29, 16, 48},
                           {"WideTiles", 37, 29, 64, 16},
                           {"Large", 331, 300, 32, 16}};
    const std::vector<std::pair<const char*, uint16_t>> compressions = {
        {"None", COMPRESSION_NONE}, {"Lzw", COMPRESSION_LZW}, {"Jpeg", COMPRESSION_JPEG}};
    std::vector<RgbStripCase> cases;
    for (const Tiles& t : tiles)
        for (uint16_t planar : {uint16_t(PLANARCONFIG_CONTIG), uint16_t(PLANARCONFIG_SEPARATE)})
            for (const auto& [compressionName, compression] : compressions)
                for (const Alpha& alpha : alphas) {
                    TiffPage p = Page(PHOTOMETRIC_RGB, 8, alpha.samples);
                    p.width = t.width;
                    p.height = t.height;
                    p.tileWidth = t.tileWidth;
                    p.tileLength = t.tileLength;
                    p.planar = planar;
                    p.compression = compression;
                    p.extraSamples = alpha.extra;
                    const std::string name = std::string(t.name) +
                                             (planar == PLANARCONFIG_SEPARATE ? "Separate" : "Contig") +
                                             compressionName + alpha.name;
                    cases.push_back({name, p});
                    // Orientations are added to the LZW pages whose alpha is declared or absent.
                    // That still covers each tile layout in both planar configurations.
                    if (compression != COMPRESSION_LZW || (alpha.samples == 4 && alpha.extra.empty()))
                        continue;
                    for (uint16_t o = ORIENTATION_TOPLEFT; o <= ORIENTATION_LEFTBOT; o++) {
                        p.orientation = o;
                        cases.push_back({name + "Orientation" + std::to_string(o), p});
                    }
                }
    return cases;
}

class TiffRgbTiles : public ::testing::TestWithParam<RgbStripCase> {};

TEST_P(TiffRgbTiles, GiveTheBytesOfTheRgbaReader)
{
    const std::vector<uint8_t> bytes = MakeTiff({GetParam().page});
    // The page must qualify as tiles and not as strips, so the two direct paths cannot both claim
    // it.
    ASSERT_TRUE(LibtiffSaysPlainRgbTiles(bytes));
    ASSERT_FALSE(LibtiffSaysPlainRgbStrips(bytes));
    // The threads' reading and the one handle's.
    for (const bool oneHandle : {false, true}) {
        SCOPED_TRACE(oneHandle ? "one handle" : "shared");
        CDibImageTiff tiles(IMAGE_FORMAT_TIF), rgba(IMAGE_FORMAT_TIF);
        // Changes how the tiles are read while the expected picture stays that of the RGBA reader,
        // so the two ways are also compared with each other.
        tiles.stripsOnOneHandle = oneHandle;
        rgba.rgbaReaderOnly = true;
        CImageStream first(bytes.data(), bytes.size()), second(bytes.data(), bytes.size());
        ASSERT_TRUE(tiles.Decode(first)) << tiles.GetLastError();
        ASSERT_TRUE(rgba.Decode(second)) << rgba.GetLastError();
        EXPECT_EQ(tiles.GetBpp(), 24);
        ExpectSameBytes(tiles, rgba);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, TiffRgbTiles, ::testing::ValuesIn(RgbTileCases()),
                         [](const auto& info) { return info.param.name; });

// Small pages with tiles cut on both borders: first four separate planes uncompressed, then LZW
// with a half turn.
TEST(TiffRgbTiles, DamagedTilesEndInAnImageOrAMessage)
{
    TiffPage separate = Page(PHOTOMETRIC_RGB, 8, 4);
    separate.planar = PLANARCONFIG_SEPARATE;
    separate.extraSamples = {EXTRASAMPLE_UNASSALPHA};
    separate.width = 37;
    separate.height = 29;
    separate.tileWidth = separate.tileLength = 16;
    DecodeDamagedCopies(MakeTiff({separate}), IMAGE_FORMAT_TIF, 5);
    TiffPage lzw = Page(PHOTOMETRIC_RGB, 8, 3);
    lzw.compression = COMPRESSION_LZW;
    lzw.width = 37;
    lzw.height = 29;
    lzw.tileWidth = lzw.tileLength = 16;
    lzw.orientation = ORIENTATION_BOTRIGHT;
    DecodeDamagedCopies(MakeTiff({lzw}), IMAGE_FORMAT_TIF, 6);
}

// A tile that cannot be read ends the page as the RGBA reader ends it, and as the one handle
// does whichever thread meets it: the message, the rows of the tile rows above it filled and
// the rest black.
TEST(TiffRgbTiles, UnreadableTileFailsAsTheSingleHandleDoes)
{
    const auto pastTheEnd = [](uint32_t) { return uint32_t(1) << 30; };
    // Half of the stored bytes remain, so the tile starts well and runs out of data on the way.
    const auto cutShort = [](uint32_t count) { return count / 2; };
    struct Case {
        const char* name;
        uint16_t compression, planar, samples;
        uint32_t plane, tileRow, tileColumn; // of the tile that cannot be read
        ttag_t tag;
        std::function<uint32_t(uint32_t)> edit;
    };
    const Case cases[] = {
        {"ContigNoneFirstPastTheEnd", COMPRESSION_NONE, PLANARCONFIG_CONTIG, 3, 0, 0, 0, TIFFTAG_TILEOFFSETS, pastTheEnd},
        {"ContigNoneShort", COMPRESSION_NONE, PLANARCONFIG_CONTIG, 3, 0, 17, 3, TIFFTAG_TILEBYTECOUNTS, cutShort},
        {"ContigLzwMiddleCutShort", COMPRESSION_LZW, PLANARCONFIG_CONTIG, 3, 0, 11, 2, TIFFTAG_TILEBYTECOUNTS, cutShort},
        {"ContigLzwLastEdgeTileCutShort", COMPRESSION_LZW, PLANARCONFIG_CONTIG, 3, 0, 24, 10, TIFFTAG_TILEBYTECOUNTS, cutShort},
        {"SeparateLzwAlphaCutShort", COMPRESSION_LZW, PLANARCONFIG_SEPARATE, 4, 3, 9, 5, TIFFTAG_TILEBYTECOUNTS, cutShort},
        {"SeparateNoneGreenPastTheEnd", COMPRESSION_NONE, PLANARCONFIG_SEPARATE, 3, 1, 20, 0, TIFFTAG_TILEOFFSETS, pastTheEnd}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffPage p = LargeRgbPage(c.samples, c.compression);
        // 330 = 10 * 32 + 10, so the last tile shows 10 columns, and 390 = 24 * 16 + 6, so the
        // last tile row shows 6 rows. The numbers in the cases above rely on this grid.
        p.width = 330; // 11 tiles across, the last one cut by the border
        p.height = 390; // 25 tile rows, the last one cut
        p.tileWidth = 32;
        p.tileLength = 16;
        p.planar = c.planar;
        p.extraSamples = c.samples == 4 ? std::vector<uint16_t>{EXTRASAMPLE_ASSOCALPHA} : std::vector<uint16_t>{};
        const std::vector<uint8_t> valid = MakeTiff({p});
        CDibImageTiff whole(IMAGE_FORMAT_TIF);
        CImageStream stream(valid.data(), valid.size());
        ASSERT_TRUE(whole.Decode(stream));
        const uint32_t across = 11, down = 25;
        // Tiles are numbered along a row, then down, then plane by plane. Plane 3, tile row 9,
        // column 5 is 3 * 275 + 9 * 11 + 5 = 929.
        const std::vector<uint8_t> damaged =
            WithStripEntry(valid, c.tag, c.plane * across * down + c.tileRow * across + c.tileColumn, c.edit);
        const SharedStrips read(damaged);
        read.ExpectAlike(c.name);
        EXPECT_FALSE(read.sharedOk);
        EXPECT_STREQ(read.shared.GetLastError(), "Corrupted TIFF file!");
        // The RGBA reader is asked as well, so the direct path must agree with it about what
        // counts as corrupted.
        CDibImageTiff rgba(IMAGE_FORMAT_TIF);
        rgba.rgbaReaderOnly = true;
        CImageStream again(damaged.data(), damaged.size());
        EXPECT_FALSE(rgba.Decode(again));
        EXPECT_STREQ(rgba.GetLastError(), "Corrupted TIFF file!");
        ASSERT_NE(read.shared.GetBits(), nullptr);
        // The first file row of the failing tile row, for example 17 * 16 = 272.
        const uint32_t r = c.tileRow * p.tileLength;
        const size_t rowBytes = whole.info.rowBytes;
        for (uint32_t y = 0; y < r; y++) {
            const size_t at = size_t(p.height - 1 - y) * rowBytes;
            ASSERT_EQ(std::memcmp(read.shared.GetBits() + at, whole.GetBits() + at, rowBytes), 0) << "file row " << y;
        }
        const std::vector<uint8_t> black(rowBytes, 0);
        // The rows of the failing tile row itself are left unchecked; the black part is tested
        // from the tile row below it. For the last tile row, 24, this start is 400, past the 390
        // rows, and nothing is left to check.
        for (uint32_t y = r + p.tileLength; y < p.height; y++) {
            const size_t at = size_t(p.height - 1 - y) * rowBytes;
            ASSERT_EQ(std::memcmp(read.shared.GetBits() + at, black.data(), rowBytes), 0) << "file row " << y;
        }
    }
}

// Plain RGB in strips and in tiles, shared out or not, and gray in strips and tiles: every row
// counted in the read's progress, and a read asked to stop ends without a picture.
TEST(TiffRead, ReportsItsRowsToTheReadsProgressAndStopsWhenAsked)
{
    // The pages are copied into the list, so strips and gray can be changed afterwards to make the
    // tiled ones.
    std::vector<std::pair<std::string, TiffPage>> pages;
    TiffPage strips = LargeRgbPage(3, COMPRESSION_LZW);
    pages.push_back({"RgbStrips", strips});
    TiffPage tiles = strips;
    tiles.tileWidth = 32;
    tiles.tileLength = 16;
    pages.push_back({"RgbTiles", tiles});
    TiffPage gray = Page(PHOTOMETRIC_MINISBLACK, 8);
    gray.width = 100;
    gray.height = 90;
    pages.push_back({"GrayStrips", gray});
    gray.tileWidth = 16;
    gray.tileLength = 32;
    pages.push_back({"GrayTiles", gray});
    for (const auto& [name, page] : pages)
        for (const bool oneHandle : {false, true}) {
            SCOPED_TRACE(name + (oneHandle ? " on one handle" : ""));
            const std::vector<uint8_t> bytes = MakeTiff({page});
            CReadProgress progress;
            {
                // The block ends the report before the percentage is read and before the second
                // read sets up a report with its own progress.
                CReportReadProgress report(&progress);
                CDibImageTiff img(IMAGE_FORMAT_TIF);
                img.stripsOnOneHandle = oneHandle;
                CImageStream stream(bytes.data(), bytes.size());
                ASSERT_TRUE(img.Decode(stream)) << img.GetLastError();
            }
            // A decoder that has counted all its rows stands at 99, not 100.
            EXPECT_EQ(progress.Percent(), 99);
            CReadProgress stopped;
            // The stop is requested before the read begins, so the decoder must notice it on its
            // own while reading and end with the message for a stopped read.
            stopped.Stop();
            CReportReadProgress report(&stopped);
            CDibImageTiff img(IMAGE_FORMAT_TIF);
            img.stripsOnOneHandle = oneHandle;
            CImageStream stream(bytes.data(), bytes.size());
            EXPECT_FALSE(img.Decode(stream));
            EXPECT_STREQ(img.GetLastError(), kReadStopped);
        }
}

// ---- tiled pages ----

// A page as libtiff's own RGBA reader gives it from the mapped file: top row first, with the
// file's layout for the checks below.
struct LibtiffPage {
    // True when the pixels were read, not merely when the file opened; rgba must not be used
    // otherwise.
    bool opened = false;
    bool tiled = false;
    uint16_t compression = 0, planar = 0;
    uint32_t width = 0, height = 0, tileWidth = 0, tileLength = 0;
    std::vector<uint32_t> rgba;
    RGBQUAD At(uint32_t x, uint32_t y) const
    {
        // libtiff packs a pixel into 32 bits, and its macros take out the channels independently
        // of byte order.
        const uint32_t v = rgba[size_t(y) * width + x];
        return Bgr(TIFFGetR(v), TIFFGetG(v), TIFFGetB(v));
    }
};

LibtiffPage ReadWithLibtiff(const std::string& path)
{
    LibtiffPage page;
    // The handler is global to libtiff, so warnings stay off for the tests that run afterwards in
    // this process.
    TIFFSetWarningHandler(nullptr); // nonstandard tile sizes are meant
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr)
        return page;
    page.tiled = TIFFIsTiled(tif) != 0;
    // The defaulted form fills in the standard's values when a tag is missing, as
    // PlanarConfiguration is in the files made by HandTiled.
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &page.compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &page.planar);
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &page.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &page.height);
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &page.tileWidth);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &page.tileLength);
    page.rgba.resize(size_t(page.width) * page.height);
    // Asking for the top-left orientation puts the top row first, which is what At counts on. The
    // final 1 makes libtiff stop at the first error, so a partly read page does not count as
    // opened.
    page.opened = TIFFReadRGBAImageOriented(tif, page.width, page.height, page.rgba.data(), ORIENTATION_TOPLEFT, 1) != 0;
    TIFFClose(tif);
    return page;
}

// Every pixel's colour against wanted(x, y), y counted from the top.
void ExpectPixels(const CDibImage& img, uint32_t width, uint32_t height,
                  const std::function<RGBQUAD(uint32_t x, uint32_t y)>& wanted)
{
    // The size must match before the loop asks for pixels. An ASSERT that fails ends this helper
    // at the first wrong pixel, which keeps the output short, and the calling test goes on.
    ASSERT_EQ(img.GetWidth(), int32_t(width));
    ASSERT_EQ(img.GetHeight(), int32_t(height));
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t x = 0; x < width; x++) {
            const RGBQUAD got = TopPixel(img, int32_t(x), int32_t(y));
            const RGBQUAD want = wanted(x, y);
            ASSERT_TRUE(got.rgbRed == want.rgbRed && got.rgbGreen == want.rgbGreen && got.rgbBlue == want.rgbBlue)
                << "pixel " << x << "," << y << ": " << int(got.rgbRed) << " " << int(got.rgbGreen) << " "
                << int(got.rgbBlue) << " instead of " << int(want.rgbRed) << " " << int(want.rgbGreen) << " "
                << int(want.rgbBlue);
        }
}

void ExpectPixelsOf(const CDibImage& img, const LibtiffPage& page)
{
    ExpectPixels(img, page.width, page.height, [&](uint32_t x, uint32_t y) { return page.At(x, y); });
}

// Tiled files as other programs write them: libtiff's tiffcp (Debian's libtiff-tools) and
// ImageMagick's convert (imagemagick), from a 37 x 29 picture, so the tiles on the right and at
// the bottom are cut by the border.
struct TiledCase {
    const char* name;
    // Selects both the picture made by TiledSource and the expected colours in SourceColour; the
    // two must know the same names.
    const char* source; // rgb, gray, gray16, palette, bilevel
    bool magick;        // ImageMagick, else tiffcp
    // Goes into the shell command as it stands, so it may hold several arguments.
    const char* options;
    // Checked against the file that was produced, so a tool that silently chose another
    // compression or layout does not pass for the wanted case.
    uint16_t compression;
    uint16_t planar;
    uint16_t bpp; // the image's depth
};

void PrintTo(const TiledCase& c, std::ostream* os) { *os << c.name; }

const char kMagick[] = "/usr/bin/convert";

bool ToolAvailable(bool magick)
{
    // For convert the answer must name ImageMagick, as another program may have that name. The
    // status of the pipe is that of grep.
    const std::string probe = magick ? std::string(kMagick) + " -version 2>/dev/null | grep -q ImageMagick"
                                     : std::string("command -v tiffcp >/dev/null 2>&1");
    return std::system(probe.c_str()) == 0;
}

// Any kind not named here, including "gray", becomes an 8-bit gray page.
TiffPage TiledSource(const std::string& kind)
{
    TiffPage p;
    if (kind == "rgb")
        p = Page(PHOTOMETRIC_RGB, 8, 3);
    else if (kind == "gray16")
        p = Page(PHOTOMETRIC_MINISBLACK, 16);
    else if (kind == "palette")
        p = PalettePage(8, 257);
    else if (kind == "bilevel")
        p = Page(PHOTOMETRIC_MINISBLACK, 1);
    else
        p = Page(PHOTOMETRIC_MINISBLACK, 8);
    // Set after Page has filled in its defaults. With 37 = 2 * 16 + 5 and 29 = 16 + 13, 16 x 16
    // tiles are cut on both sides.
    p.width = 37;
    p.height = 29;
    p.rowsPerStrip = 5;
    if (kind == "rgb" || kind == "gray")
        // Smooth enough that JPEG keeps the picture recognisable.
        p.sample = [](uint32_t x, uint32_t y, int s) { return (x * 5 + y * 7 + uint32_t(s) * 60) % 256; };
    if (kind == "bilevel")
        // No pattern that repeats from one tile to the next.
        p.sample = [](uint32_t x, uint32_t y, int) { return (x * x / 3 + y * 5 + x * y / 4) / 2 % 2; };
    return p;
}

// The colour the source picture has at (x, y).
RGBQUAD SourceColour(const std::string& kind, const TiffPage& p, uint32_t x, uint32_t y)
{
    // Mirrors the reduction that the reader makes: the high byte for 16-bit gray, and division by
    // 257 for the palette, which is exact because the map was made with that factor.
    const uint32_t v = p.sample(x, y, 0);
    if (kind == "rgb")
        return Bgr(v, p.sample(x, y, 1), p.sample(x, y, 2));
    if (kind == "gray16")
        return Gray(v >> 8);
    if (kind == "palette")
        return Bgr(p.red[v] / 257, p.green[v] / 257, p.blue[v] / 257);
    if (kind == "bilevel")
        return Gray(v * 255);
    return Gray(v);
}

// Each case is a conversion by an installed tool; without the tool the case is skipped.
class TiffTiled : public ::testing::TestWithParam<TiledCase> {};

// The source is written in strips, turned into tiles by the tool, and then read three ways: by
// libtiff, by the decoder from the file and by the decoder from memory.
TEST_P(TiffTiled, ReadsThePixelsLibtiffReads)
{
    const TiledCase& c = GetParam();
    if (!ToolAvailable(c.magick))
        GTEST_SKIP() << (c.magick ? "imagemagick" : "libtiff-tools") << " is not installed";
    testutil::TempDir dir;
    const TiffPage source = TiledSource(c.source);
    dir.Write("source.tif", MakeTiff({source}));
    // The paths are put in quotes for the shell.
    const std::string in = "'" + dir.Path("source.tif") + "'", out = "'" + dir.Path("tiled.tif") + "'";
    const std::string command = c.magick ? std::string(kMagick) + " " + in + " " + c.options + " " + out
                                         : std::string("tiffcp -t ") + c.options + " " + in + " " + out;
    ASSERT_EQ(std::system((command + " 2>/dev/null").c_str()), 0) << command;

    const LibtiffPage page = ReadWithLibtiff(dir.Path("tiled.tif"));
    ASSERT_TRUE(page.opened);
    ASSERT_TRUE(page.tiled);
    EXPECT_EQ(page.compression, c.compression);
    EXPECT_EQ(page.planar, c.planar);
    // Makes sure that the tool kept to a tile size that the border cuts, since those tiles are the
    // point of the test.
    EXPECT_NE(page.width % page.tileWidth, 0u);
    EXPECT_NE(page.height % page.tileLength, 0u);

    CDibImage fromFile, fromMemory;
    ASSERT_TRUE(fromFile.Decode(dir.Path("tiled.tif").c_str(), IMAGE_FORMAT_TIF)) << fromFile.GetLastError();
    ASSERT_TRUE(DecodeBytes(fromMemory, dir.Read("tiled.tif"), IMAGE_FORMAT_TIF)) << fromMemory.GetLastError();
    EXPECT_EQ(fromFile.GetBpp(), c.bpp);
    EXPECT_TRUE(testutil::SamePixels(fromFile, fromMemory));
    // JPEG changes the pixels, so such a file is compared with libtiff's reading of it and not
    // with the source.
    if (c.compression != COMPRESSION_JPEG) {
        SCOPED_TRACE("against the source picture");
        ExpectPixels(fromFile, source.width, source.height,
                     [&](uint32_t x, uint32_t y) { return SourceColour(c.source, source, x, y); });
    }
    // libtiff's RGBA reader garbles the tiles of 16-bit gray pages that the border cuts.
    if (std::string(c.source) != "gray16") {
        SCOPED_TRACE("against libtiff's RGBA reader");
        ExpectPixelsOf(fromFile, page);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Writers, TiffTiled,
    ::testing::Values(
        TiledCase{"TiffcpRgbNone", "rgb", false, "-w 16 -l 16 -c none", COMPRESSION_NONE, PLANARCONFIG_CONTIG, 24},
        TiledCase{"TiffcpRgbLzw", "rgb", false, "-w 16 -l 16 -c lzw", COMPRESSION_LZW, PLANARCONFIG_CONTIG, 24},
        TiledCase{"TiffcpRgbDeflate", "rgb", false, "-w 16 -l 16 -c zip", COMPRESSION_ADOBE_DEFLATE, PLANARCONFIG_CONTIG, 24},
        TiledCase{"TiffcpRgbJpeg", "rgb", false, "-w 16 -l 16 -c jpeg", COMPRESSION_JPEG, PLANARCONFIG_CONTIG, 24},
        TiledCase{"TiffcpRgbTallTiles", "rgb", false, "-w 32 -l 48 -c none", COMPRESSION_NONE, PLANARCONFIG_CONTIG, 24},
        TiledCase{"TiffcpRgbSeparateNone", "rgb", false, "-w 16 -l 16 -c none -p separate", COMPRESSION_NONE, PLANARCONFIG_SEPARATE, 24},
        TiledCase{"TiffcpRgbSeparateLzw", "rgb", false, "-w 16 -l 16 -c lzw -p separate", COMPRESSION_LZW, PLANARCONFIG_SEPARATE, 24},
        TiledCase{"TiffcpRgbSeparateDeflate", "rgb", false, "-w 16 -l 16 -c zip -p separate", COMPRESSION_ADOBE_DEFLATE, PLANARCONFIG_SEPARATE, 24},
        TiledCase{"TiffcpGrayNone", "gray", false, "-w 16 -l 16 -c none", COMPRESSION_NONE, PLANARCONFIG_CONTIG, 8},
        TiledCase{"TiffcpGrayLzw", "gray", false, "-w 16 -l 16 -c lzw", COMPRESSION_LZW, PLANARCONFIG_CONTIG, 8},
        TiledCase{"TiffcpGrayDeflate", "gray", false, "-w 16 -l 16 -c zip", COMPRESSION_ADOBE_DEFLATE, PLANARCONFIG_CONTIG, 8},
        TiledCase{"TiffcpGrayJpeg", "gray", false, "-w 16 -l 16 -c jpeg", COMPRESSION_JPEG, PLANARCONFIG_CONTIG, 8},
        TiledCase{"TiffcpGrayTallTiles", "gray", false, "-w 32 -l 48 -c lzw", COMPRESSION_LZW, PLANARCONFIG_CONTIG, 8},
        TiledCase{"TiffcpGray16", "gray16", false, "-w 16 -l 16 -c lzw", COMPRESSION_LZW, PLANARCONFIG_CONTIG, 8},
        TiledCase{"TiffcpPaletteNone", "palette", false, "-w 16 -l 16 -c none", COMPRESSION_NONE, PLANARCONFIG_CONTIG, 8},
        TiledCase{"TiffcpPaletteLzw", "palette", false, "-w 16 -l 16 -c lzw", COMPRESSION_LZW, PLANARCONFIG_CONTIG, 8},
        TiledCase{"TiffcpPaletteDeflate", "palette", false, "-w 16 -l 16 -c zip", COMPRESSION_ADOBE_DEFLATE, PLANARCONFIG_CONTIG, 8},
        TiledCase{"TiffcpBilevelNone", "bilevel", false, "-w 16 -l 16 -c none", COMPRESSION_NONE, PLANARCONFIG_CONTIG, 1},
        TiledCase{"TiffcpBilevelG4", "bilevel", false, "-w 16 -l 16 -c g4", COMPRESSION_CCITTFAX4, PLANARCONFIG_CONTIG, 1},
        TiledCase{"MagickRgbNone", "rgb", true, "-define tiff:tile-geometry=16x16 -compress None", COMPRESSION_NONE, PLANARCONFIG_CONTIG, 24},
        TiledCase{"MagickRgbLzw", "rgb", true, "-define tiff:tile-geometry=16x16 -compress LZW", COMPRESSION_LZW, PLANARCONFIG_CONTIG, 24},
        TiledCase{"MagickRgbDeflate", "rgb", true, "-define tiff:tile-geometry=16x16 -compress Zip", COMPRESSION_ADOBE_DEFLATE, PLANARCONFIG_CONTIG, 24},
        TiledCase{"MagickRgbJpeg", "rgb", true, "-define tiff:tile-geometry=16x16 -compress JPEG", COMPRESSION_JPEG, PLANARCONFIG_CONTIG, 24},
        TiledCase{"MagickRgbSeparateNone", "rgb", true, "-define tiff:tile-geometry=16x16 -compress None -interlace Plane", COMPRESSION_NONE, PLANARCONFIG_SEPARATE, 24},
        TiledCase{"MagickRgbSeparateLzw", "rgb", true, "-define tiff:tile-geometry=16x16 -compress LZW -interlace Plane", COMPRESSION_LZW, PLANARCONFIG_SEPARATE, 24},
        TiledCase{"MagickRgbSeparateJpeg", "rgb", true, "-define tiff:tile-geometry=16x16 -compress JPEG -interlace Plane", COMPRESSION_JPEG, PLANARCONFIG_SEPARATE, 24},
        TiledCase{"MagickGrayNone", "gray", true, "-define tiff:tile-geometry=16x16 -compress None", COMPRESSION_NONE, PLANARCONFIG_CONTIG, 8},
        TiledCase{"MagickGrayDeflate", "gray", true, "-define tiff:tile-geometry=16x16 -compress Zip", COMPRESSION_ADOBE_DEFLATE, PLANARCONFIG_CONTIG, 8},
        TiledCase{"MagickGrayJpeg", "gray", true, "-define tiff:tile-geometry=16x16 -compress JPEG", COMPRESSION_JPEG, PLANARCONFIG_CONTIG, 8},
        TiledCase{"MagickPaletteNone", "palette", true, "-define tiff:tile-geometry=32x16 -compress None -type Palette", COMPRESSION_NONE, PLANARCONFIG_CONTIG, 8},
        TiledCase{"MagickPaletteLzw", "palette", true, "-define tiff:tile-geometry=16x16 -compress LZW -type Palette", COMPRESSION_LZW, PLANARCONFIG_CONTIG, 8},
        TiledCase{"MagickBilevelNone", "bilevel", true, "-define tiff:tile-geometry=16x16 -compress None -type Bilevel", COMPRESSION_NONE, PLANARCONFIG_CONTIG, 1}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// A tiled page of uncompressed gray samples written by hand: tile widths that libtiff's writer
// refuses (not a multiple of 16, so a tile's columns can start inside a byte) and hostile tags.
struct HandTiles {
    // The defaults give a 3 x 3 grid: the last column of tiles shows 2 of its 4 columns and the
    // last row 1 of its 3 rows.
    uint32_t width = 10, height = 7;
    uint16_t bits = 1;
    uint32_t tileWidth = 4, tileLength = 3;
    uint32_t offsetShift = 0;       // added to every tile offset
    uint32_t claimedTileWidth = 0;  // the TileWidth tag, when not tileWidth
    // Values fit the depth, as the packing in HandTiled needs. At (3, 2) the sum is 15 + 6 + 6 =
    // 27, which is 1 in one bit.
    uint32_t Sample(uint32_t x, uint32_t y) const { return (x * 5 + y * 3 + x * y) % (1u << bits); }
};

// Lays out the file as header, directory, table of tile offsets, table of tile sizes and then the
// tiles. All positions are worked out beforehand, so the order of the writes below must match
// them.
std::vector<uint8_t> HandTiled(const HandTiles& t)
{
    // Rounded up, so a cut tile counts as a whole one: 10 columns in tiles of 4 need 13 / 4 = 3.
    const uint32_t across = (t.width + t.tileWidth - 1) / t.tileWidth;
    const uint32_t down = (t.height + t.tileLength - 1) / t.tileLength;
    const uint32_t tiles = across * down;
    // Each row of a tile starts on a byte of its own: 3 samples of 4 bits are 12 bits and take 2
    // bytes.
    const uint32_t rowBytes = uint32_t((uint64_t(t.tileWidth) * t.bits + 7) / 8);
    const uint32_t tileBytes = rowBytes * t.tileLength;
    const uint16_t entries = 9;
    // The end of the directory: 8 bytes of header, 2 for the entry count, 9 entries of 12 bytes
    // and 4 for the next directory, together 122. The two tables add 8 bytes a tile, so nine tiles
    // put the pixel data at 194.
    const uint32_t arrays = 8 + 2 + 12 * entries + 4;
    const uint32_t data = arrays + 8 * tiles;
    testutil::Bytes b;
    b.u8('I').u8('I').u16(42).u32(8);
    b.u16(entries);
    // An entry is tag, type, count and value, and the tags must stand in ascending order. Adding
    // one means raising entries, from which the positions above are computed.
    b.u16(256).u16(4).u32(1).u32(t.width);
    b.u16(257).u16(4).u32(1).u32(t.height);
    b.u16(258).u16(3).u32(1).u32(t.bits);
    b.u16(259).u16(3).u32(1).u32(1);
    b.u16(262).u16(3).u32(1).u32(1);
    // A claimed width changes this tag alone; the tables and the data still follow the real tile
    // width.
    b.u16(322).u16(4).u32(1).u32(t.claimedTileWidth != 0 ? t.claimedTileWidth : t.tileWidth);
    b.u16(323).u16(4).u32(1).u32(t.tileLength);
    // With a single tile the offset itself fits the value field and no table is written; with
    // more, the field says where the table begins. The sizes in the next entry work the same way.
    b.u16(324).u16(4).u32(tiles).u32(tiles == 1 ? data + t.offsetShift : arrays);
    b.u16(325).u16(4).u32(tiles).u32(tiles == 1 ? tileBytes : arrays + 4 * tiles);
    b.u32(0);
    if (tiles > 1) {
        for (uint32_t i = 0; i < tiles; i++)
            b.u32(data + i * tileBytes + t.offsetShift);
        for (uint32_t i = 0; i < tiles; i++)
            b.u32(tileBytes);
    }
    for (uint32_t ty = 0; ty < down; ty++)
        for (uint32_t tx = 0; tx < across; tx++)
            for (uint32_t r = 0; r < t.tileLength; r++) {
                std::vector<uint8_t> row(rowBytes, 0);
                for (uint32_t c = 0; c < t.tileWidth; c++) {
                    const uint32_t x = tx * t.tileWidth + c, y = ty * t.tileLength + r;
                    // Samples outside the page are written as zero but still take their room,
                    // because a tile is stored whole.
                    const uint32_t v = x < t.width && y < t.height ? t.Sample(x, y) : 0;
                    // The position counts from the start of the tile's row, not of the page's.
                    // Samples below 8 bits are packed from the highest bit, as in PackLine.
                    const uint64_t bit = uint64_t(c) * t.bits;
                    if (t.bits == 8)
                        row[c] = uint8_t(v);
                    else
                        row[bit / 8] |= uint8_t(v << (8 - t.bits - bit % 8));
                }
                b.raw(row);
            }
    return b.data;
}

// In a packed image row, the second tile of 3 columns at 4 bits begins at bit 12, the middle of a
// byte, so its samples have to be shifted into place. The 13-column tile covers the other extreme,
// being wider than the 10-column page.
TEST(TiffTiled, TilesStartingInsideAByte)
{
    for (const auto& [bits, tileWidth, tileLength] : {std::tuple{uint16_t(1), 4u, 3u}, std::tuple{uint16_t(1), 13u, 5u},
                                                      std::tuple{uint16_t(4), 3u, 2u}, std::tuple{uint16_t(2), 5u, 4u},
                                                      std::tuple{uint16_t(8), 3u, 7u}}) {
        HandTiles t;
        t.bits = bits;
        t.tileWidth = tileWidth;
        t.tileLength = tileLength;
        testutil::TempDir dir;
        dir.Write("hand.tif", HandTiled(t));
        const LibtiffPage page = ReadWithLibtiff(dir.Path("hand.tif"));
        ASSERT_TRUE(page.opened) << bits << " bits, tiles of " << tileWidth;
        CDibImage img;
        ASSERT_TRUE(img.Decode(dir.Path("hand.tif").c_str(), IMAGE_FORMAT_TIF)) << img.GetLastError();
        SCOPED_TRACE(std::to_string(bits) + " bits, tiles of " + std::to_string(tileWidth));
        // libtiff's picture is of no use for these, so the samples are compared through the factor
        // of 85 that spreads 0 to 3 over 0 to 255.
        if (bits == 2) {
            // Two-bit samples stay packed in 8-bit images (see the Gray2 case): compare the samples.
            for (uint32_t y = 0; y < t.height; y++)
                for (uint32_t x = 0; x < t.width; x++)
                    ASSERT_EQ(TopIndex(img, int32_t(x), int32_t(y)), t.Sample(x, y) * 85) << x << "," << y;
            continue;
        }
        ExpectPixelsOf(img, page);
    }
}

// A FILE without a descriptor cannot lend its bytes: tiled gray, bilevel and palette pages are
// read tile by tile through the stream all the same.
TEST(TiffTiled, StreamThatCannotBeMappedIsRead)
{
    for (uint16_t bits : {uint16_t(1), uint16_t(4), uint16_t(8)}) {
        HandTiles t;
        t.width = 37;
        t.height = 29;
        t.bits = bits;
        t.tileWidth = 16;
        t.tileLength = 16;
        std::vector<uint8_t> bytes = HandTiled(t);
        testutil::TempDir dir;
        dir.Write("hand.tif", bytes);
        const LibtiffPage page = ReadWithLibtiff(dir.Path("hand.tif"));
        ASSERT_TRUE(page.opened);
        // The stream reads straight from bytes, which must therefore stay alive and unchanged
        // until fclose.
        FILE* file = fmemopen(bytes.data(), bytes.size(), "rb");
        ASSERT_NE(file, nullptr);
        CDibImage img;
        const bool ok = img.Decode(file, IMAGE_FORMAT_TIF);
        std::fclose(file);
        ASSERT_TRUE(ok) << img.GetLastError();
        ExpectPixelsOf(img, page);
    }
}

// ---- writing ----

struct WriteCase {
    // Describes an image to write and the tags expected in the file.
    const char* name;
    uint32_t bpp;
    // Changes the palette of the random image before it is encoded, which is what decides the
    // photometric value.
    std::function<void(CDibImage&)> palette;
    uint16_t photometric;
    uint16_t compression;
};

// The depth decides the compression and the palette decides the photometric tag. For one bit,
// black at index 0 gives black-is-zero and white at index 0 gives white-is-zero.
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

// Checks the tags with libtiff first and then the pixels with the program's own reader.
TEST_P(TiffWritePalette, ChoosesPhotometricAndCompressionAndRoundTrips)
{
    const WriteCase& c = GetParam();
    // A width of 21 leaves unused bits at the end of a 1-bit row and an unused half byte in a
    // 4-bit one, so errors at the row's end show up.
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
        // An 8-bit palette value times 257 fills 16 bits, so 255 is stored as 65535.
        EXPECT_EQ(t.mapRed5, src->GetPaletteColor(5).rgbRed * 257);
    }
    CDibImage back;
    ASSERT_TRUE(DecodeBytes(back, bytes, IMAGE_FORMAT_TIF)) << back.GetLastError();
    EXPECT_TRUE(testutil::SamePixels(*src, back));
    EXPECT_EQ(back.info.xDpi, 200);
}

INSTANTIATE_TEST_SUITE_P(Depths, TiffWritePalette, ::testing::ValuesIn(WriteCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The caller owns the image. Up to 64 x 48, the largest used here, no channel wraps: blue reaches
// 252 and green 235, and red does not fall below 90. A larger picture would wrap and get sharp
// edges, which JPEG reproduces badly.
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
    // The encoder takes the quality from the image itself.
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
    // JPEG is lossy, so a small difference is allowed instead of equality.
    EXPECT_LE(MaxDifference(*src, back), 12);

    // The same picture at a lower quality must give a smaller file, which shows that the setting
    // reaches the codec.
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
    // The alpha samples are in the file but no tag declares them, the layout called
    // UndeclaredAlpha in the strip cases.
    EXPECT_EQ(t.extraCount, 0);
    // The RGBA reader takes an undeclared fourth sample as alpha, so the plane comes back.
    CDibImage back;
    ASSERT_TRUE(DecodeBytes(back, bytes, IMAGE_FORMAT_TIF)) << back.GetLastError();
    EXPECT_LE(MaxDifference(*src, back), 12);
    ASSERT_NE(back.GetAlphaPlane(), nullptr);
    // The alpha went through JPEG as well, hence the tolerance around 77.
    EXPECT_NEAR(back.AlphaGetPixel(3, 3), 77, 2);
}

TEST(TiffWrite, ClosedFileStreamIsRefused)
{
    std::unique_ptr<CDibImage> img(Smooth(4, 4));
    // A stream of the file kind without a file behind it; the encoder must refuse it before
    // writing.
    CImageStream closed(CImageStream::FileKind);
    EXPECT_FALSE(img->Encode(closed, IMAGE_FORMAT_TIF));
    EXPECT_STREQ(img->GetLastError(), "invalid file pointer");
}

TEST(TiffWrite, WriteFailureIsReported)
{
    // Writes to this Linux device fail as on a full disk.
    FILE* full = std::fopen("/dev/full", "wb");
    if (full == nullptr)
        GTEST_SKIP() << "no /dev/full";
    // Random pixels hardly shrink under PackBits, so about 90000 bytes have to be written and
    // cannot all wait in a buffer until after Encode has returned.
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
    // The bytes end at 8 + 2 + 6 * 12 + 4 + 64 = 150, before the strip offset of 200. The refusal
    // has to come from the claimed size of ten thousand million pixels, not from reading the
    // strip.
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

// The bytes come from a function, so a fixture is made when its test runs and not while the suites
// are being registered.
struct BadTiff {
    const char* name;
    std::function<std::vector<uint8_t>()> bytes;
    std::string message;
};

class TiffBadInput : public ::testing::TestWithParam<BadTiff> {};

TEST_P(TiffBadInput, FailsWithItsMessageAndKeepsTheImage)
{
    const BadTiff& c = GetParam();
    // The image holds a picture before the call, with one marked pixel. After the failed read both
    // its size and that pixel must be as before.
    CDibImage img(2, 2, 8, IMAGE_FORMAT_BMP);
    img.SetPixelIndex(1, 1, 42);
    EXPECT_FALSE(DecodeBytes(img, c.bytes(), IMAGE_FORMAT_TIF));
    EXPECT_EQ(std::string(img.GetLastError()), c.message);
    EXPECT_EQ(img.GetWidth(), 2);
    EXPECT_EQ(img.GetPixelIndex(1, 1), 42);
}

// A keep larger than the file leaves it whole; resize alone would add zeros.
std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t keep)
{
    bytes.resize(std::min(keep, bytes.size()));
    return bytes;
}

// Sets a one-value tag of the first directory of a little-endian file to a LONG value.
void SetTag(std::vector<uint8_t>& bytes, uint16_t wanted, uint32_t value)
{
    // The directory's position stands at byte 4 of the header. Numbers are copied in host order,
    // which fits a little-endian file on a little-endian machine.
    uint32_t dirOffset = 0;
    std::memcpy(&dirOffset, &bytes[4], 4);
    uint16_t entries = 0;
    std::memcpy(&entries, &bytes[dirOffset], 2);
    for (uint16_t i = 0; i < entries; i++) {
        // Behind the two-byte count the entries follow at 12 bytes each: tag at 0, type at 2,
        // count at 4 and value at 8.
        uint8_t* entry = &bytes[dirOffset + 2 + 12 * i];
        uint16_t tag = 0;
        std::memcpy(&tag, entry, 2);
        if (tag == wanted) {
            // libtiff may have stored the value as a 16-bit number, so the type is changed along
            // with it; otherwise a large value would be cut. The count stays as it is and must be
            // 1. A tag that is not in the directory changes nothing.
            const uint16_t type = TIFF_LONG;
            std::memcpy(entry + 2, &type, 2);
            std::memcpy(entry + 8, &value, 4);
        }
    }
}

// A file whose only strip is said to lie far past its end.
std::vector<uint8_t> StripPastTheEnd(const TiffPage& p)
{
    // The page must have a single strip, as BigGray and BigRgb do, because the offset is then held
    // in the entry itself.
    std::vector<uint8_t> bytes = MakeTiff({p});
    SetTag(bytes, TIFFTAG_STRIPOFFSETS, 0x7FFFFF00);
    return bytes;
}

// A strip height equal to the page height puts all 4096 bytes into one strip, which SetTag depends
// on.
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

// A strip whose byte count runs far past the end of the file: read through the stream, libtiff
// reads what is there (from a mapped file it would refuse the strip), from memory and from a file.
TEST(TiffRead, StripByteCountPastTheEndReadsWhatIsThere)
{
    TiffPage p = BigGray();
    std::vector<uint8_t> bytes = MakeTiff({p});
    // The offset stays right, so all the pixels are present; just the length is false. Both ways
    // of reading must deliver the full picture.
    SetTag(bytes, TIFFTAG_STRIPBYTECOUNTS, 0x7FFFFFFF);
    testutil::TempDir dir;
    dir.Write("long.tif", bytes);
    CDibImage fromFile, fromMemory;
    ASSERT_TRUE(fromFile.Decode(dir.Path("long.tif").c_str(), IMAGE_FORMAT_TIF)) << fromFile.GetLastError();
    ASSERT_TRUE(DecodeBytes(fromMemory, bytes, IMAGE_FORMAT_TIF)) << fromMemory.GetLastError();
    for (uint32_t y = 0; y < p.height; y++)
        for (uint32_t x = 0; x < p.width; x++) {
            ASSERT_EQ(TopIndex(fromFile, int32_t(x), int32_t(y)), p.sample(x, y, 0));
            ASSERT_EQ(TopIndex(fromMemory, int32_t(x), int32_t(y)), p.sample(x, y, 0));
        }
}

HandTiles HugeTile()
{
    HandTiles t;
    t.width = 16;
    t.height = 20;
    t.bits = 8;
    t.tileWidth = 16;
    t.tileLength = 16;
    // With 16 rows of 8-bit samples such a tile would take 2 to the power of 34 bytes, so the
    // reader has to refuse it instead of allocating it.
    t.claimedTileWidth = 1u << 30;
    return t;
}

HandTiles TilesPastTheEnd()
{
    HandTiles t;
    t.bits = 8;
    // Added to each offset, this still fits 32 bits: the first tile moves from 194 to 0x7FFFFFC2.
    t.offsetShift = 0x7FFFFF00;
    return t;
}

// The first three cases fail when the file is opened, the others after the directory has been
// read, each with the message that belongs to its stage.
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
        BadTiff{"HugeSize", HugeHeader, PixelCapMessage(100000, 100000)},
        BadTiff{"HugeTile", [] { return HandTiled(HugeTile()); }, "Corrupted TIFF file!"},
        BadTiff{"TilesPastTheEnd", [] { return HandTiled(TilesPastTheEnd()); }, "Corrupted TIFF file!"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TiffRead, DamagedFilesEndInAnImageOrAMessage)
{
    // The damaged copies cover the paths not met in the RGB tests: 16-bit gray followed by a
    // palette page, 2-bit gray with alpha, the writer's JPEG and fax output, and 4-bit tiles that
    // begin inside a byte.
    DecodeDamagedCopies(MakeTiff({Page(PHOTOMETRIC_MINISBLACK, 16), PalettePage(4, 257)}), IMAGE_FORMAT_TIF, 1);
    TiffPage grayAlpha = Page(PHOTOMETRIC_MINISBLACK, 2, 2);
    grayAlpha.extraSamples = {EXTRASAMPLE_UNASSALPHA};
    DecodeDamagedCopies(MakeTiff({grayAlpha}), IMAGE_FORMAT_TIF, 2);
    std::unique_ptr<CDibImage> colour(Smooth(24, 20));
    DecodeDamagedCopies(EncodeToBytes(*colour, IMAGE_FORMAT_TIF), IMAGE_FORMAT_TIF, 3);
    std::unique_ptr<CDibImage> bilevel(testutil::MakeRandom(40, 9, 1, 3));
    DecodeDamagedCopies(EncodeToBytes(*bilevel, IMAGE_FORMAT_TIF), IMAGE_FORMAT_TIF, 4);
    HandTiles tiles;
    tiles.width = 30;
    tiles.height = 20;
    tiles.bits = 4;
    tiles.tileWidth = 7;
    tiles.tileLength = 6;
    DecodeDamagedCopies(HandTiled(tiles), IMAGE_FORMAT_TIF, 7);
}

TEST(TiffRead, RefusesPicturesPastThePixelCap)
{
    const std::vector<uint8_t> bytes = MakeTiff({TiffPage{}});
    // The cap is shared by the whole process, so it is saved and put back before any check can end
    // the test. The page has 13 * 7 = 91 pixels against a cap of 50. The expected message is built
    // while the lowered cap stands, as it did during decoding.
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
    // The widths 8, 9 and 10 identify the pages in what the program prints and writes.
    for (uint32_t i = 0; i < 3; i++) {
        pages[i].width = 8 + i;
        pages[i].height = 3;
    }
    dir.Write("pages.tif", MakeTiff(pages));
    // Frames are counted from 0, so this is the second page, 9 pixels wide.
    auto info = testutil::RunCli({"info", dir.Path("pages.tif"), "--frame", "1"});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("\"frameCount\":3"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("\"width\":9"), std::string::npos) << info.out;

    auto convert = testutil::RunCli({"convert", dir.Path("pages.tif"), dir.Path("third.png"), "--frame", "2"});
    ASSERT_EQ(convert.status, 0) << convert.err;
    CDibImage third;
    ASSERT_TRUE(third.Decode(dir.Path("third.png").c_str(), IMAGE_FORMAT_PNG)) << third.GetLastError();
    EXPECT_EQ(third.GetWidth(), 10);

    // One past the last page: the program must return a failure status and pass on the reader's
    // message.
    auto missing = testutil::RunCli({"info", dir.Path("pages.tif"), "--frame", "3"});
    EXPECT_NE(missing.status, 0);
    EXPECT_NE(missing.err.find("Error: page not present in TIFF file"), std::string::npos) << missing.err;

    auto back = testutil::RunCli({"convert", dir.Path("third.png"), dir.Path("again.tiff")});
    ASSERT_EQ(back.status, 0) << back.err;
    CDibImage again;
    ASSERT_TRUE(again.Decode(dir.Path("again.tiff").c_str(), IMAGE_FORMAT_TIF)) << again.GetLastError();
    // The pages are 8-bit gray, which the TIFF writer stores without loss, so the pixels must be
    // identical and not merely close.
    EXPECT_TRUE(testutil::SamePixels(third, again));
}

TEST(TiffCli, QualityReachesColourTiff)
{
    testutil::TempDir dir;
    std::unique_ptr<CDibImage> src(Smooth(64, 48));
    ASSERT_TRUE(src->Encode(dir.Path("in.bmp").c_str(), IMAGE_FORMAT_BMP));
    // The source is a BMP, so the JPEG step in the TIFF writer is the first loss, and the two
    // files differ by their quality setting alone.
    auto low = testutil::RunCli({"convert", dir.Path("in.bmp"), dir.Path("low.tif"), "--quality", "5"});
    ASSERT_EQ(low.status, 0) << low.err;
    auto high = testutil::RunCli({"convert", dir.Path("in.bmp"), dir.Path("high.tif"), "--quality", "95"});
    ASSERT_EQ(high.status, 0) << high.err;
    EXPECT_LT(dir.Read("low.tif").size(), dir.Read("high.tif").size());
    EXPECT_EQ(ReadTags(dir.Read("high.tif")).compression, COMPRESSION_JPEG);
}

// ---- ICC profiles (the ICC profile tag) ----

ProfileBytes LargeProfile() { return profiletest::LargeP3(150000); }

class TiffProfile : public ::testing::TestWithParam<profiletest::EmbedCase> {};

// The shared check does the work; the extension and the format code tell it to use TIFF.
TEST_P(TiffProfile, IsKeptAndWrittenAgain) { profiletest::CheckProfileKeptAndWritten(GetParam(), "tif", IMAGE_FORMAT_TIF); }

// The large profile is wrapped in LargeProfile because a case takes a function without arguments.
INSTANTIATE_TEST_SUITE_P(Profiles, TiffProfile,
                         ::testing::Values(profiletest::EmbedCase{"P3", profiletest::DisplayP3, false},
                                           profiletest::EmbedCase{"Gray", profiletest::Gray22, true},
                                           profiletest::EmbedCase{"Large", LargeProfile, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TiffEncode, ProfileOfTheOtherColourSpaceIsLeftOut)
{
    // Run with both values of the flag, so the mismatch is tried in either direction.
    profiletest::CheckMismatchedProfileLeftOut(IMAGE_FORMAT_TIF, true);
    profiletest::CheckMismatchedProfileLeftOut(IMAGE_FORMAT_TIF, false);
}

} // namespace
