// Colour depth: standard palettes, widening, narrowing with and without error diffusion,
// dithering, the fast nearest-entry search, the "Decrease Bpp" command and its command line.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include "TestUtil.h"
#include "core/DibImage.h"
#include "processing/ImageCommands.h"
#include "processing/NearestPalette.h"
#include "processing/OctreeQuantizer.h"

namespace {

// RGBQUAD stores blue first, so the arguments are reordered here and the tests can write colours
// as red, green, blue.
RGBQUAD Rgb(uint8_t r, uint8_t g, uint8_t b, uint8_t reserved = 0) { return RGBQUAD{b, g, r, reserved}; }

std::unique_ptr<CDibImage> Solid24(int32_t w, int32_t h, RGBQUAD c)
{
    auto img = std::make_unique<CDibImage>(w, h, 24, IMAGE_FORMAT_BMP);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            img->SetPixelColor(x, y, c);
    return img;
}

// MakeRandom returns a raw pointer; the unique_ptr takes ownership. The same seed gives the same
// picture, so a failure can be repeated.
std::unique_ptr<CDibImage> Random(int32_t w, int32_t h, uint32_t bpp, uint32_t seed)
{
    return std::unique_ptr<CDibImage>(testutil::MakeRandom(w, h, bpp, seed));
}

// The entry counts are compared first, so the memcmp length fits both tables. Images without
// entries match without touching their palette pointer, which is null at 24 bits. The reserved
// bytes take part in the comparison.
bool SamePalette(const CDibImage& a, const CDibImage& b)
{
    return a.header.biClrUsed == b.header.biClrUsed &&
           (a.header.biClrUsed == 0 || std::memcmp(a.GetPalette(), b.GetPalette(), a.GetPaletteSize()) == 0);
}

// ---- plain per-pixel versions of the algorithms, through the accessors only ----

void ReferenceIncreaseBpp(CDibImage& img, uint32_t bpp)
{
    // Only the size and the format code are carried into the new image; its other settings start
    // at their defaults.
    CDibImage work(img.GetWidth(), img.GetHeight(), bpp, img.info.formatCode);
    if (bpp != 24)
        work.SetPalette(img.GetPalette(), img.header.biClrUsed);
    // Writing a colour into a palette image stores the lowest index among the nearest entries. A
    // pixel whose colour occurs twice in the palette can therefore change its index, though not
    // its colour.
    for (int32_t y = 0; y < img.GetHeight(); y++)
        for (int32_t x = 0; x < img.GetWidth(); x++)
            work.SetPixelColor(x, y, img.GetPixelColor(x, y));
    img.Transfer(work);
}

// Diffused errors can push a component below 0 or above 255; without the limit the cast to a byte
// would wrap around.
uint8_t Clamp(int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// Works in place and uses img as the error buffer, so the source pixels are altered along the way
// when diffusion is on. A caller that still needs the source must copy it first.
void ReferenceDecreaseBpp(CDibImage& img, uint32_t bpp, bool diffusion, const RGBQUAD* palette)
{
    CDibImage work(img.GetWidth(), img.GetHeight(), bpp, img.info.formatCode);
    if (palette != nullptr) {
        // The count passed is 16 even for 1 bit, so a table for a 1-bit result must also hold 16
        // entries, although just the first two are kept.
        work.SetPalette(palette, bpp == 8 ? 256 : 16);
    } else if (bpp == 1) {
        // SetStdPalette does nothing at 1 bit, so black and white are set by hand.
        work.SetPaletteColor(0, 0, 0, 0);
        work.SetPaletteColor(1, 255, 255, 255);
    } else {
        work.SetStdPalette();
    }
    struct N {
        int32_t dx, dy, w;
    };
    // The weights add up to 14, so 2/16 of the error is dropped on purpose; ReferenceDither uses
    // 7, 3, 5 and 1, which add up to 16. A dy of 1 is the next row up, which is visited later.
    const N neighbours[] = {{1, 0, 7}, {-1, 1, 2}, {0, 1, 4}, {1, 1, 1}};
    for (int32_t y = 0; y < img.GetHeight(); y++)
        for (int32_t x = 0; x < img.GetWidth(); x++) {
            const RGBQUAD c = img.GetPixelColor(x, y);
            // The colour is written and read back to learn which entry was chosen. The difference
            // is the error to pass on, and c already contains what earlier pixels passed to this
            // one.
            work.SetPixelColor(x, y, c);
            if (!diffusion)
                continue;
            const RGBQUAD q = work.GetPixelColor(x, y);
            const int32_t eb = c.rgbBlue - q.rgbBlue, eg = c.rgbGreen - q.rgbGreen, er = c.rgbRed - q.rgbRed;
            for (const N& n : neighbours) {
                // There is no range check, so at the borders the accessors are called with
                // coordinates outside the image. The fast version must give the same result as
                // those calls do.
                RGBQUAD v = img.GetPixelColor(x + n.dx, y + n.dy);
                // The product is formed before the division, and the division truncates toward
                // zero. A gray of 128 that becomes white has the error -127, and -127 x 7 / 16 =
                // -55, so a right neighbour of 128 drops to 73.
                v.rgbBlue = Clamp(v.rgbBlue + eb * n.w / 16);
                v.rgbGreen = Clamp(v.rgbGreen + eg * n.w / 16);
                v.rgbRed = Clamp(v.rgbRed + er * n.w / 16);
                // If img has a palette of its own, this stores the nearest entry of that palette.
                // The corrected colour is then rounded once more, and the version under test has
                // to repeat that rounding.
                img.SetPixelColor(x + n.dx, y + n.dy, v);
            }
        }
    img.Transfer(work);
}

void ReferenceDither(CDibImage& img, int32_t method)
{
    // After this step the pixel index is used directly as the gray level from 0 to 255.
    ASSERT_TRUE(img.GrayScale());
    CDibImage work(img.GetWidth(), img.GetHeight(), 1, img.info.formatCode);
    // Holds the values 0 to 15 once each, one row for each y % 4. A flat area therefore turns
    // white in as many of every 16 cells as the scaled gray level says.
    const int m[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};
    struct N {
        int32_t dx, dy, w;
    };
    const N neighbours[] = {{1, 0, 7}, {-1, 1, 3}, {0, 1, 5}, {1, 1, 1}};
    for (int32_t y = 0; y < img.GetHeight(); y++)
        for (int32_t x = 0; x < img.GetWidth(); x++) {
            const int32_t g = img.GetPixelIndex(x, y);
            bool white;
            if (method == 1) {
                // The gray level is scaled to 0..16 by integer division: 128 gives 2048 / 255 = 8,
                // so half the cells turn white.
                white = g == 255 || m[(x % 4) + 4 * (y % 4)] < g * 16 / 255;
            } else {
                // Any method other than 1 ends up here. Exactly 128 stays black and passes on an
                // error of +128, while 129 turns white and passes on -126.
                white = g > 128;
                const int32_t e = white ? g - 255 : g;
                for (const N& n : neighbours)
                    img.SetPixelIndex(x + n.dx, y + n.dy, Clamp(img.GetPixelIndex(x + n.dx, y + n.dy) + e * n.w / 16));
            }
            work.SetPixelIndex(x, y, white ? 1 : 0);
        }
    work.SetPaletteColor(0, 0, 0, 0);
    work.SetPaletteColor(1, 255, 255, 255);
    img.Transfer(work);
}

// ---- standard palettes ----

TEST(ColorDepth, StandardSixteenColours)
{
    // The colours are written as 0xRRGGBB and taken apart by the shifts below. Entry 7 is the
    // lighter gray and entry 8 the darker one.
    const uint32_t want[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
                               0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
    CDibImage img(2, 2, 4, 0);
    img.SetStdPalette();
    for (uint8_t i = 0; i < 16; i++)
        EXPECT_EQ(img.GetPaletteColor(i), Rgb(uint8_t(want[i] >> 16), uint8_t(want[i] >> 8), uint8_t(want[i])))
            << int(i);
}

TEST(ColorDepth, StandardTwoHundredFiftySixColours)
{
    CDibImage img(2, 2, 8, 0);
    img.SetStdPalette();
    // The system colours at both ends, the start, full colour and end of several hue ramps.
    const std::pair<int, uint32_t> samples[] = {
        {0, 0x000000},   {7, 0xC0C0C0},   {8, 0xC0DCC0},   {9, 0xA6CAF0},   {10, 0xFFF0D4},  {16, 0xFFAA00},
        {21, 0x503200},  {40, 0xFE0000},  {45, 0x500000},  {76, 0xFE00FE},  {112, 0x0000FE}, {125, 0x0049DC},
        {148, 0x00FEFE}, {184, 0x00FE00}, {196, 0x55FF00}, {220, 0xFEFE00}, {225, 0x505000}, {246, 0xFFFBF0},
        {247, 0xA0A0A4}, {248, 0x808080}, {249, 0xFF0000}, {250, 0x00FF00}, {251, 0xFFFF00}, {252, 0x0000FF},
        {253, 0xFF00FF}, {254, 0x00FFFF}, {255, 0xFFFFFF},
    };
    for (auto [i, rgb] : samples)
        EXPECT_EQ(img.GetPaletteColor(uint8_t(i)), Rgb(uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb))) << i;
    // Twenty grays from F2 down to 0E in steps of 0C.
    for (int k = 0; k < 20; k++) {
        // The grays fill entries 226 to 245: the last is 242 - 12 x 19 = 14. Entry 246, checked
        // above, follows directly.
        const uint8_t v = uint8_t(0xF2 - 0x0C * k);
        EXPECT_EQ(img.GetPaletteColor(uint8_t(226 + k)), Rgb(v, v, v)) << 226 + k;
    }
    for (int i = 0; i < 256; i++)
        EXPECT_EQ(img.GetPaletteColor(uint8_t(i)).rgbReserved, 0) << i;
}

TEST(ColorDepth, StandardPaletteLeavesOtherDepthsAlone)
{
    CDibImage bw(2, 2, 1, 0);
    // The four values of each entry differ, reserved byte included, so any write by SetStdPalette
    // would show.
    bw.SetPaletteColor(0, 1, 2, 3, 4);
    bw.SetPaletteColor(1, 5, 6, 7, 8);
    bw.SetStdPalette();
    EXPECT_EQ(bw.GetPaletteColor(0), Rgb(1, 2, 3, 4));
    EXPECT_EQ(bw.GetPaletteColor(1), Rgb(5, 6, 7, 8));
    // Images without a palette must accept the call, and a 24-bit image must not gain a palette
    // from it.
    CDibImage rgb(2, 2, 24, 0), empty;
    rgb.SetStdPalette();
    empty.SetStdPalette();
    EXPECT_EQ(rgb.GetPalette(), nullptr);
}

// ---- the nearest entry ----

// Palettes of 2, 16 and 256 entries drawn from a few value sets: the whole range, a tiny range
// with many exact ties, a tight cluster, and one with repeated colours.
TEST(ColorDepth, FastNearestSearchAgreesWithThePlainSearch)
{
    struct Kind {
        const char* name;
        int lo, hi;
        bool repeats;
    };
    // The range 0 to 4 has just 125 colours, so a 256-entry palette drawn from it is certain to
    // contain duplicates.
    const Kind kinds[] = {{"full", 0, 255, false}, {"ties", 0, 4, false}, {"cluster", 120, 136, false},
                          {"repeats", 0, 255, true}};
    // One generator feeds all the loops, so adding or reordering a case changes every palette and
    // colour after it.
    std::mt19937 rng(7);
    for (uint32_t bpp : {1u, 4u, 8u})
        for (const Kind& kind : kinds)
            for (int round = 0; round < 2; round++) {
                CDibImage img(1, 1, bpp, 0);
                std::uniform_int_distribution<int> value(kind.lo, kind.hi);
                const uint32_t n = img.header.biClrUsed;
                for (uint32_t i = 0; i < n; i++) {
                    // Values inside braces are evaluated from left to right, which keeps the
                    // sequence of random numbers the same on every compiler. The reserved byte is
                    // random too, and both searches must still agree.
                    RGBQUAD c{uint8_t(value(rng)), uint8_t(value(rng)), uint8_t(value(rng)), uint8_t(rng())};
                    // About a third of the entries repeat an earlier one. The two searches must
                    // then agree on which of the equal entries to return.
                    if (kind.repeats && i > 0 && rng() % 3 == 0)
                        c = img.GetPaletteColor(uint8_t(rng() % i));
                    img.SetPaletteColor(uint8_t(i), c);
                }
                CNearestPalette fast(img);
                for (int k = 0; k < 6000; k++) {
                    RGBQUAD c;
                    if (k % 4 == 0) {
                        // Near an entry, where the candidates are closest together.
                        c = img.GetPaletteColor(uint8_t(rng() % n));
                        // Red and blue move by -3 to +3 and green stays, so the colour is at most
                        // 9 + 9 = 18 in squared distance from an existing entry.
                        c.rgbRed = Clamp(c.rgbRed + int(rng() % 7) - 3);
                        c.rgbBlue = Clamp(c.rgbBlue + int(rng() % 7) - 3);
                    } else {
                        c = RGBQUAD{uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), 0};
                    }
                    // GetNearestIndex is the plain search and serves as the reference. Indexes are
                    // compared and not distances, so a different choice among equally near entries
                    // is an error.
                    ASSERT_EQ(fast.Find(c), img.GetNearestIndex(c))
                        << kind.name << " bpp " << bpp << " colour " << int(c.rgbRed) << "," << int(c.rgbGreen) << ","
                        << int(c.rgbBlue);
                }
            }
}

TEST(ColorDepth, FastNearestSearchOverTheStandardPaletteGrid)
{
    CDibImage img(1, 1, 8, 0);
    img.SetStdPalette();
    CNearestPalette fast(img);
    // Steps of 7 give 37 values from 0 to 252 for each component, about 50,000 colours.
    for (int r = 0; r < 256; r += 7)
        for (int g = 0; g < 256; g += 7)
            for (int b = 0; b < 256; b += 7) {
                const RGBQUAD c = Rgb(uint8_t(r), uint8_t(g), uint8_t(b));
                ASSERT_EQ(fast.Find(c), img.GetNearestIndex(c)) << r << "," << g << "," << b;
            }
}

// Exact ties where one entry is as far from a colour as another entry is from the farthest colour
// of a small cube of colours: (3,3,3) is 27 from both (6,6,6) at entry 0 and (0,0,0) at entry 1.
TEST(ColorDepth, FastNearestSearchKeepsTiesOnTheEdgeOfACube)
{
    CDibImage img(1, 1, 4, 0);
    // The filler entries are bright, far from the dark colours that matter here; entries 0 and 1
    // are overwritten afterwards.
    for (uint8_t i = 0; i < 16; i++)
        img.SetPaletteColor(i, uint8_t(255 - i), 255, 255);
    img.SetPaletteColor(0, 6, 6, 6);
    img.SetPaletteColor(1, 0, 0, 0);
    CNearestPalette fast(img);
    // A search that discards an entry when its smallest distance to the cube merely equals the
    // largest distance of another would drop entry 0 and answer 1. Such a bound may discard on
    // strictly greater only.
    EXPECT_EQ(fast.Find(Rgb(3, 3, 3)), 0);
    EXPECT_EQ(img.GetNearestIndex(Rgb(3, 3, 3)), 0);

    // Entries on a lattice of step 6 tie at many colours; all colours with components below 48.
    CDibImage lattice(1, 1, 8, 0);
    // The index is split in base 7: red takes i % 7, green the next digit and blue i / 49, at most
    // 5. Entry 255 is (18,6,30), and no two entries are equal. The colour (3,0,0) is 9 away from
    // both entry 0 and entry 1 and must give 0.
    for (uint32_t i = 0; i < 256; i++)
        lattice.SetPaletteColor(uint8_t(i), uint8_t(6 * (i % 7)), uint8_t(6 * (i / 7 % 7)), uint8_t(6 * (i / 49)));
    CNearestPalette fastLattice(lattice);
    for (int r = 0; r < 48; r++)
        for (int g = 0; g < 48; g++)
            for (int b = 0; b < 48; b++) {
                const RGBQUAD c = Rgb(uint8_t(r), uint8_t(g), uint8_t(b));
                ASSERT_EQ(fastLattice.Find(c), lattice.GetNearestIndex(c)) << r << "," << g << "," << b;
            }
}

TEST(ColorDepth, FastNearestSearchWithoutPaletteGivesZero)
{
    CDibImage rgb(1, 1, 24, 0);
    CNearestPalette none(rgb);
    EXPECT_EQ(none.Find(Rgb(9, 9, 9)), 0);
    // A null table counts as no palette even though the count says 16, so the count must not be
    // trusted before the pointer is checked.
    CNearestPalette empty(nullptr, 16);
    EXPECT_EQ(empty.Find(Rgb(9, 9, 9)), 0);
}

// ---- DecreaseBpp ----

TEST(ColorDepth, DecreaseBppToStandardPalettes)
{
    struct Case {
        uint32_t bpp;
        RGBQUAD colour;
        uint8_t index;
    };
    // For the 4-bit case entry 9, pure red, is 128^2 = 16384 away, so just entries 3 and 11
    // compete.
    const Case cases[] = {
        {8, Rgb(255, 251, 240), 246}, // an exact standard colour
        {8, Rgb(1, 2, 3), 0},
        {4, Rgb(255, 128, 0), 3},     // as near to entry 11 (both 16129): the lower index wins
        {1, Rgb(128, 128, 128), 1},   // 3 x 127^2 to white is less than 3 x 128^2 to black
        {1, Rgb(127, 127, 127), 0},
    };
    for (const Case& c : cases) {
        // Five pixels do not fill the last byte of a row at 4 bits or at 1 bit, so partly used
        // bytes are covered as well.
        auto img = Solid24(5, 3, c.colour);
        ASSERT_TRUE(img->DecreaseBpp(c.bpp, false, nullptr));
        ASSERT_EQ(img->GetBpp(), c.bpp);
        for (int32_t y = 0; y < 3; y++)
            for (int32_t x = 0; x < 5; x++)
                ASSERT_EQ(img->GetPixelIndex(x, y), c.index) << "bpp " << c.bpp << " at " << x << "," << y;
    }
}

TEST(ColorDepth, MidGrayWithDiffusionMixesBlackAndWhite)
{
    // Without diffusion this gray would turn entirely white. With it the first pixel is white with
    // an error of -127, which lowers the second to 73, and that one turns black.
    auto img = Solid24(16, 16, Rgb(128, 128, 128));
    ASSERT_TRUE(img->DecreaseBpp(1, true, nullptr));
    std::set<uint8_t> seen;
    for (int32_t y = 0; y < 16; y++)
        for (int32_t x = 0; x < 16; x++)
            seen.insert(img->GetPixelIndex(x, y));
    EXPECT_EQ(seen, (std::set<uint8_t>{0, 1}));
}

// Small pictures whose result depends on one detail of the diffusion. The two-entry table
// {black, (193,193,193)} puts the boundary between 96 (black) and 97 (grey).
TEST(ColorDepth, DiffusionDetails)
{
    // The entries left at zero are black. Sixteen are needed because that many are read even for a
    // 1-bit result.
    RGBQUAD table[16] = {};
    table[1] = Rgb(193, 193, 193);
    struct Case {
        const char* what;
        int32_t w, h;
        std::vector<uint8_t> grays; // bottom row first
        std::vector<uint8_t> want;
    };
    // The 99 in the second case becomes 99 - 3 = 96 and falls to entry 0, one step below the first
    // case. Pixels of 0 match black exactly, and a negative error cannot lower them, so they pass
    // nothing on and leave a single weight at work in the cases that contain them.
    const Case cases[] = {
        // 184 takes entry 1 with error -9; -9 x 7 / 16 = -3.9 is truncated to -3, so 100 becomes
        // 97 (entry 1), where rounding down would give 96 (entry 0).
        {"truncation toward zero", 2, 1, {184, 100}, {1, 1}},
        {"the right pixel gets the error", 2, 1, {184, 99}, {1, 0}},
        // The error goes into the next row up: 98 - 2 = 96 (entry 0); 98 alone is entry 1.
        {"next row gets 4/16", 1, 2, {184, 98}, {1, 0}},
        {"next row alone", 1, 2, {0, 98}, {0, 1}},
        // Up and to the left gets 2/16: -9 x 2 / 16 = -1, so 97 becomes 96.
        {"up-left gets 2/16", 2, 2, {0, 184, 97, 0}, {0, 1, 0, 0}},
        // Up and to the right gets 1/16: -16 / 16 = -1. (177 takes entry 1 with error -16.)
        {"up-right gets 1/16", 2, 2, {177, 0, 0, 97}, {1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        CDibImage img(c.w, c.h, 24, 0);
        for (int32_t i = 0; i < c.w * c.h; i++)
            img.SetPixelColor(i % c.w, i / c.w, Rgb(c.grays[i], c.grays[i], c.grays[i]));
        ASSERT_TRUE(img.DecreaseBpp(1, true, table)) << c.what;
        for (int32_t i = 0; i < c.w * c.h; i++)
            EXPECT_EQ(img.GetPixelIndex(i % c.w, i / c.w), c.want[i]) << c.what << " pixel " << i;
    }
}

TEST(ColorDepth, DecreaseBppAgreesWithThePlainVersion)
{
    std::mt19937 rng(11);
    RGBQUAD table[256];
    // The reserved bytes are random as well; SamePalette compares them, so they have to be copied
    // along with the colours.
    for (RGBQUAD& e : table)
        e = RGBQUAD{uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
    uint32_t seed = 100;
    for (uint32_t from : {24u, 8u, 4u})
        for (uint32_t to : {1u, 4u, 8u}) {
            // Leaves six real reductions: 24 bits to 8, 4 and 1, 8 bits to 4 and 1, and 4 bits to
            // 1.
            if (to >= from)
                continue;
            for (bool diffusion : {false, true})
                for (const RGBQUAD* palette : {static_cast<const RGBQUAD*>(nullptr), static_cast<const RGBQUAD*>(table)}) {
                    auto img = Random(37, 23, from, seed++);
                    // The copy is made before the call because DecreaseBpp replaces the image it
                    // works on.
                    CDibImage want(*img, true, false, false);
                    ASSERT_TRUE(img->DecreaseBpp(to, diffusion, palette));
                    ReferenceDecreaseBpp(want, to, diffusion, palette);
                    EXPECT_TRUE(testutil::SamePixels(*img, want) && SamePalette(*img, want))
                        << from << " to " << to << (diffusion ? " diffusion" : "") << (palette ? " table" : "");
                }
        }
}

TEST(ColorDepth, DecreaseBppOfALargeImageAgreesWithThePlainVersion)
{
    // Large enough for the rows to be shared between threads.
    for (uint32_t to : {8u, 4u}) {
        // Without diffusion no pixel depends on another, so the way rows are divided among threads
        // must not show in the result.
        auto img = Random(400, 330, 24, 3);
        CDibImage want(*img, true, false, false);
        ASSERT_TRUE(img->DecreaseBpp(to, false, nullptr));
        ReferenceDecreaseBpp(want, to, false, nullptr);
        EXPECT_TRUE(testutil::SamePixels(*img, want)) << to;
    }
}

// The row loops of DecreaseBpp (the 1-bit search without a palette search, the diffusion whose
// rows run on several threads, each behind the one below it, the palette sources read through
// row pointers) against the plain version, on random images of every depth with transparency
// settings that the border reads see, sizes with rows shorter and longer than the stretch a row
// publishes at a time, and tables whose first two entries make the 1-bit choice in every way.
TEST(ColorDepth, DecreaseBppRowLoopsMatchThePlainVersionOnEveryDepth)
{
    std::mt19937 rng(21);
    RGBQUAD random[256];
    for (RGBQUAD& e : random)
        e = RGBQUAD{uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
    // Entries not listed are zero, thus black. At 4 bits the black then occurs many times, and the
    // lowest of its indexes has to win.
    RGBQUAD reversed[16] = {Rgb(255, 255, 255), Rgb(0, 0, 0)};
    RGBQUAD same[16] = {Rgb(90, 20, 200), Rgb(90, 20, 200)}; // every colour ties: entry 0
    RGBQUAD gray[16] = {Rgb(0, 0, 0), Rgb(193, 193, 193)};
    struct Table {
        const char* name;
        const RGBQUAD* entries;
    };
    const Table tables[] = {{"standard", nullptr}, {"random", random}, {"reversed", reversed}, {"tied", same}, {"gray", gray}};
    struct Size {
        int32_t width, height;
    };
    // Three sizes have at most 40 pixels, and the last two have more than 5000; the conditions
    // below use these limits to choose which combinations run.
    const Size sizes[] = {{1, 1}, {2, 3}, {7, 5}, {37, 23}, {129, 9}, {3, 500}, {203, 131}, {1031, 9}};
    uint32_t seed = 500;
    for (const Size& size : sizes)
        for (uint32_t from : {4u, 8u, 24u})
            for (uint32_t to : {1u, 4u, 8u}) {
                if (to >= from)
                    continue;
                for (const Table& table : tables) {
                    // The small tables hold 16 entries, as a 4-bit or 1-bit palette reads.
                    const bool small = table.entries != nullptr && table.entries != random;
                    // An 8-bit result reads 256 entries, which would run past the end of a
                    // 16-entry table.
                    if (small && to == 8)
                        continue;
                    // Large images run only the 1-bit diffusion of a 24-bit source, the path the
                    // threads share; palette sources (whose search tables cost more to build
                    // than their pixels) take the small sizes and the two full tables.
                    const bool large = size.width * size.height > 5000;
                    if (large && (from != 24 || to != 1 || (table.entries != nullptr && table.entries != gray)))
                        continue;
                    // Leaves 1 x 1, 2 x 3 and 7 x 5 for palette sources, with the standard and the
                    // random table.
                    if (from != 24 && (size.width * size.height > 40 || small))
                        continue;
                    // Keeps the 3 x 500 size for the 1-bit result alone.
                    if (to != 1 && size.height > 100)
                        continue;
                    for (bool diffusion : {false, true}) {
                        auto img = Random(size.width, size.height, from, seed++);
                        // Set before the copy below, so that both versions start from the same
                        // settings. A palette source has at least 16 entries here, so an index
                        // from 0 to 3 exists in its palette.
                        if (from != 24)
                            img->info.transparentIndex = int32_t(rng() % 4);
                        else
                            img->info.transparentColor = Rgb(uint8_t(rng()), uint8_t(rng()), uint8_t(rng()));
                        CDibImage want(*img, true, false, false);
                        ASSERT_TRUE(img->DecreaseBpp(to, diffusion, table.entries));
                        ReferenceDecreaseBpp(want, to, diffusion, table.entries);
                        ASSERT_TRUE(testutil::SamePixels(*img, want) && SamePalette(*img, want))
                            << size.width << "x" << size.height << " " << from << " to " << to << " " << table.name
                            << (diffusion ? " diffusion" : "");
                    }
                }
            }
}

TEST(ColorDepth, StopDuringSharedDiffusionKeepsWholeRows)
{
    // The rows handed out before the stop are finished, each on whichever thread took it; the
    // rows after them are left at index 0.
    const int32_t height = 900;
    auto img = Random(800, height, 24, 77);
    CDibImage want(*img, true, false, false);
    // The complete result is computed first, before the second thread starts, to have something to
    // compare the finished rows with.
    ReferenceDecreaseBpp(want, 1, true, nullptr);
    std::atomic<bool> finished{false};
    // Waits until some rows are done and then asks for a stop. The flag ends the wait if the
    // operation finishes without the thread ever seeing a progress of 20.
    std::thread stopper([&] {
        while (img->info.progress < 20 && !finished) {
        }
        img->info.escape = 1;
    });
    ASSERT_TRUE(img->DecreaseBpp(1, true, nullptr));
    // Must come before the join; otherwise the join could wait for a loop that has no reason to
    // end.
    finished = true;
    stopper.join();
    ASSERT_EQ(img->GetBpp(), 1u);
    // Counts the complete rows from the bottom up to the first difference. A row that was left
    // half done ends the count and then fails the check for zeros below, unless its bytes are all
    // zero.
    int32_t done = 0;
    while (done < height && std::memcmp(img->RowAddress(done), want.RowAddress(done), img->info.rowBytes) == 0)
        done++;
    EXPECT_GT(done, 0);
    // If every row matches, the stop came too late to prove anything, so the test is skipped and
    // not passed.
    if (done == height)
        GTEST_SKIP() << "the operation ended before the stop request was made";
    for (int32_t y = done; y < height; y++)
        for (uint32_t b = 0; b < img->info.rowBytes; b++)
            ASSERT_EQ(img->RowAddress(y)[b], 0) << "row " << y;
}

TEST(ColorDepth, DecreaseBppRefusals)
{
    CDibImage empty;
    EXPECT_FALSE(empty.DecreaseBpp(8, false, nullptr));
    auto rgb = Random(4, 4, 24, 1);
    EXPECT_FALSE(rgb->DecreaseBpp(16, false, nullptr)); // 16 bits means 24
    EXPECT_FALSE(rgb->DecreaseBpp(24, true, nullptr));
    EXPECT_EQ(rgb->GetBpp(), 24);
    auto four = Random(4, 4, 4, 2);
    // Asking for more bits is refused and the image stays as it was; widening is the task of
    // IncreaseBpp.
    EXPECT_FALSE(four->DecreaseBpp(8, false, nullptr));
    EXPECT_EQ(four->GetBpp(), 4);
}

TEST(ColorDepth, DecreaseBppToTheSameDepthChangesNothing)
{
    auto img = Random(9, 5, 8, 4);
    CDibImage before(*img, true, false, false);
    // An all-black table would be easy to see in the result, so the test also shows that the table
    // is ignored when the depth already fits.
    RGBQUAD table[256] = {};
    EXPECT_TRUE(img->DecreaseBpp(8, true, table));
    EXPECT_TRUE(testutil::SamePixels(*img, before) && SamePalette(*img, before));
}

TEST(ColorDepth, DecreaseBppNormalisesTheDepth)
{
    auto img = Solid24(3, 3, Rgb(255, 128, 0));
    // A depth of 2 is raised to 4, and the colour then gets the same index as in the standard
    // 4-bit case above.
    ASSERT_TRUE(img->DecreaseBpp(2, false, nullptr));
    EXPECT_EQ(img->GetBpp(), 4);
    EXPECT_EQ(img->GetPixelIndex(1, 1), 3);
}

TEST(ColorDepth, OneBitKeepsTheFirstTwoEntriesOfAGivenTable)
{
    RGBQUAD table[16];
    for (int i = 0; i < 16; i++)
        table[i] = Rgb(uint8_t(10 * i), 0, 0);
    // Breaks the red ramp so that the two entries kept are black and blue. The colour (0,0,200) is
    // 50^2 = 2500 from entry 1 and 200^2 = 40000 from entry 0.
    table[1] = Rgb(0, 0, 250);
    auto img = Solid24(2, 2, Rgb(0, 0, 200));
    ASSERT_TRUE(img->DecreaseBpp(1, false, table));
    EXPECT_EQ(img->GetPaletteColor(0), table[0]);
    EXPECT_EQ(img->GetPaletteColor(1), table[1]);
    EXPECT_EQ(img->GetPixelIndex(0, 0), 1);
}

TEST(ColorDepth, ResultHasNewSettingsButKeepsAlphaAndFormat)
{
    auto img = Random(6, 4, 24, 8);
    img->info.formatCode = IMAGE_FORMAT_TGA;
    ASSERT_TRUE(img->AlphaCreate());
    // The 24 pixels get the different values 0 to 230, so a shifted or cleared plane cannot pass
    // the comparison.
    for (int32_t i = 0; i < 24; i++)
        img->AlphaSetPixel(i % 6, i / 6, uint8_t(i * 10));
    // These values differ from the ones expected later where a setting is reset: 72 for the
    // resolution, -1 for the transparent index and 75 for the quality. The alpha maximum and the
    // format code are expected to survive.
    img->info.alphaMax = 77;
    img->SetXDpi(300);
    img->info.transparentIndex = 3;
    img->info.jpegQuality = 20;
    for (int step = 0; step < 3; step++) {
        // Every step starts from a fresh copy, since the operation before it has already reset the
        // settings. The last argument is true here, unlike in the other tests, because the alpha
        // plane is needed.
        CDibImage work(*img, true, false, true);
        bool ok = step == 0 ? work.DecreaseBpp(4, true, nullptr) : step == 1 ? work.Dither(0) : work.DecreaseBpp(8, false, nullptr);
        ASSERT_TRUE(ok);
        ASSERT_NE(work.GetAlphaPlane(), nullptr) << step;
        // The plane holds one byte per pixel without row padding, 6 x 4 = 24 bytes.
        EXPECT_EQ(std::memcmp(work.GetAlphaPlane(), img->GetAlphaPlane(), 24), 0) << step;
        EXPECT_EQ(work.info.alphaMax, 77) << step;
        EXPECT_EQ(work.info.formatCode, uint32_t(IMAGE_FORMAT_TGA)) << step;
        EXPECT_EQ(work.info.xDpi, 72) << step;
        EXPECT_EQ(work.info.transparentIndex, -1) << step;
        EXPECT_EQ(work.info.jpegQuality, 75) << step;
    }
}

TEST(ColorDepth, LongOperationsReportProgressAndStop)
{
    auto img = Random(8, 10, 24, 9);
    ASSERT_TRUE(img->DecreaseBpp(4, true, nullptr));
    // Fits a value set at the start of a row: the last of ten rows gives 9 x 100 / 10 = 90. It is
    // not raised to 100 at the end.
    EXPECT_EQ(img->info.progress, 90);
    auto gray = Random(8, 10, 24, 9);
    ASSERT_TRUE(gray->Dither(1));
    EXPECT_EQ(gray->info.progress, 90);

    // A stop request before the first row: the (empty) partial result still replaces the image.
    for (int op = 0; op < 4; op++) {
        // The last operation widens, so it needs a source with fewer than 24 bits.
        auto stopped = Random(8, 10, op == 3 ? 1 : 24, 10);
        stopped->info.escape = 1;
        bool ok = op == 0 ? stopped->DecreaseBpp(4, true, nullptr)
                : op == 1 ? stopped->DecreaseBpp(8, false, nullptr)
                : op == 2 ? stopped->Dither(0)
                          : stopped->IncreaseBpp(24);
        ASSERT_TRUE(ok) << op;
        EXPECT_EQ(stopped->GetBpp(), op == 0 ? 4 : op == 1 ? 8 : op == 2 ? 1 : 24) << op;
        // The operations leave the stop request set, so a caller that wants to go on working with
        // the image has to clear it.
        EXPECT_EQ(stopped->info.escape, 1) << op;
        // No row was processed, so the pixels are at index 0, which shows palette entry 0, or
        // black at 24 bits.
        for (int32_t y = 0; y < 10; y++)
            for (int32_t x = 0; x < 8; x++)
                ASSERT_EQ(stopped->GetPixelColor(x, y), op == 3 ? Rgb(0, 0, 0) : stopped->GetPaletteColor(0)) << op;
    }
}

// ---- IncreaseBpp ----

TEST(ColorDepth, IncreaseBlackAndWhiteToEightBits)
{
    // Eleven pixels need a second byte at 1 bit, so reading across a byte boundary is covered.
    CDibImage img(11, 3, 1, 0);
    img.SetPaletteColor(0, 0, 0, 0);
    img.SetPaletteColor(1, 255, 255, 255);
    for (int32_t y = 0; y < 3; y++)
        for (int32_t x = 0; x < 11; x++)
            img.SetPixelIndex(x, y, uint8_t((x * y + x) % 3 == 0));
    CDibImage before(img, true, false, false);
    ASSERT_TRUE(img.IncreaseBpp(8));
    ASSERT_EQ(img.GetBpp(), 8);
    // The new entries 2 to 255 are black like entry 0, so black pixels keep index 0 just because
    // the lowest of equal entries wins.
    for (int32_t y = 0; y < 3; y++)
        for (int32_t x = 0; x < 11; x++)
            EXPECT_EQ(img.GetPixelIndex(x, y), before.GetPixelIndex(x, y));
    EXPECT_EQ(img.GetPaletteColor(0), Rgb(0, 0, 0));
    EXPECT_EQ(img.GetPaletteColor(1), Rgb(255, 255, 255));
    for (int i = 2; i < 256; i++)
        ASSERT_EQ(img.GetPaletteColor(uint8_t(i)), Rgb(0, 0, 0)) << i;
}

TEST(ColorDepth, IncreaseBppMovesRepeatedColoursToTheLowerEntry)
{
    CDibImage img(4, 1, 4, 0);
    img.SetStdPalette();
    img.SetPaletteColor(9, img.GetPaletteColor(2));
    for (int32_t x = 0; x < 4; x++)
        img.SetPixelIndex(x, 0, uint8_t(x == 0 ? 9 : x));
    ASSERT_TRUE(img.IncreaseBpp(8));
    EXPECT_EQ(img.GetPixelIndex(0, 0), 2);
    EXPECT_EQ(img.GetPixelIndex(3, 0), 3);
    // The palette keeps its duplicate; just the pixel moved from entry 9 to entry 2.
    EXPECT_EQ(img.GetPaletteColor(9), img.GetPaletteColor(2));
}

TEST(ColorDepth, IncreaseBppRefusalsAndEqualDepth)
{
    CDibImage empty;
    EXPECT_FALSE(empty.IncreaseBpp(24));
    auto eight = Random(5, 5, 8, 5);
    EXPECT_FALSE(eight->IncreaseBpp(4));
    // A depth of 16 is refused here and not taken as 24.
    EXPECT_FALSE(eight->IncreaseBpp(16));
    EXPECT_FALSE(eight->IncreaseBpp(1));
    EXPECT_EQ(eight->GetBpp(), 8);
    auto rgb = Random(5, 5, 24, 6);
    CDibImage before(*rgb, true, false, false);
    // Asking for the depth the image already has succeeds without changing a pixel.
    EXPECT_TRUE(rgb->IncreaseBpp(24));
    EXPECT_TRUE(testutil::SamePixels(*rgb, before));
}

TEST(ColorDepth, IncreaseBppAgreesWithThePlainVersion)
{
    uint32_t seed = 200;
    for (uint32_t from : {1u, 4u, 8u})
        for (uint32_t to : {4u, 8u, 24u}) {
            if (to <= from)
                continue;
            auto img = Random(29, 7, from, seed++);
            // A repeated colour in the palette.
            img->SetPaletteColor(uint8_t(img->header.biClrUsed - 1), img->GetPaletteColor(0));
            CDibImage want(*img, true, false, false);
            ASSERT_TRUE(img->IncreaseBpp(to));
            ReferenceIncreaseBpp(want, to);
            EXPECT_TRUE(testutil::SamePixels(*img, want) && SamePalette(*img, want)) << from << " to " << to;
            // Row padding is cleared.
            const uint32_t used = (uint32_t(img->GetWidth()) * to + 7) / 8;
            // With 29 pixels the used bytes are 15 of 16 at 4 bits, 29 of 32 at 8 bits and 87 of
            // 88 at 24 bits, so every target depth has padding to check.
            for (int32_t y = 0; y < img->GetHeight(); y++)
                for (uint32_t b = used; b < img->info.rowBytes; b++)
                    ASSERT_EQ(img->RowAddress(y)[b], 0) << from << " to " << to;
        }
}

// ---- Dither ----

TEST(ColorDepth, OrderedDitherOfFlatImages)
{
    struct Case {
        uint8_t gray;
        int whiteThreshold; // white where the matrix value is below this
    };
    const int m[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};
    // The thresholds are gray x 16 / 255 in whole numbers: 254 gives 4064 / 255 = 15, which leaves
    // a single black cell in every block of 16.
    for (Case c : {Case{255, 16}, Case{0, 0}, Case{128, 8}, Case{254, 15}}) {
        // Nine by six is more than one 4 x 4 block in both directions, so the repetition of the
        // matrix is tested too.
        auto img = Solid24(9, 6, Rgb(c.gray, c.gray, c.gray));
        ASSERT_TRUE(img->Dither(1));
        ASSERT_EQ(img->GetBpp(), 1);
        EXPECT_EQ(img->GetPaletteColor(0), Rgb(0, 0, 0));
        EXPECT_EQ(img->GetPaletteColor(1), Rgb(255, 255, 255));
        for (int32_t y = 0; y < 6; y++)
            for (int32_t x = 0; x < 9; x++)
                ASSERT_EQ(img->GetPixelIndex(x, y), m[(x % 4) + 4 * (y % 4)] < c.whiteThreshold ? 1 : 0)
                    << int(c.gray) << " at " << x << "," << y;
    }
}

TEST(ColorDepth, FloydSteinbergOfMidGrayStartsBlack)
{
    // Dither and DecreaseBpp differ on this gray: the nearest-colour search makes 128 white, while
    // the threshold here makes it black.
    auto img = Solid24(4, 2, Rgb(128, 128, 128));
    ASSERT_TRUE(img->Dither(0));
    // 128 is not above 128: black, and 128 x 7 / 16 = 56 makes the next pixel 184, white.
    EXPECT_EQ(img->GetPixelIndex(0, 0), 0);
    EXPECT_EQ(img->GetPixelIndex(1, 0), 1);
}

TEST(ColorDepth, DitherAgreesWithThePlainVersion)
{
    uint32_t seed = 300;
    for (uint32_t bpp : {4u, 8u, 24u})
        for (int32_t method : {0, 1, 7}) {
            auto img = Random(21, 13, bpp, seed++);
            CDibImage want(*img, true, false, false);
            ASSERT_TRUE(img->Dither(method));
            ReferenceDither(want, method);
            EXPECT_TRUE(testutil::SamePixels(*img, want) && SamePalette(*img, want)) << bpp << " method " << method;
        }
}

TEST(ColorDepth, DitherOfABlackAndWhiteImageChangesNothing)
{
    // The image already has 1 bit, so the call reports success and leaves even its palette alone.
    auto img = Random(9, 4, 1, 12);
    CDibImage before(*img, true, false, false);
    EXPECT_TRUE(img->Dither(0));
    EXPECT_TRUE(testutil::SamePixels(*img, before) && SamePalette(*img, before));
    CDibImage empty;
    EXPECT_FALSE(empty.Dither(1));
}

// ---- the "Decrease Bpp" command ----

TEST(ColorDepth, CommandWithOptimizedPaletteOfThreeColours)
{
    CDibImage img(3, 2, 24, 0);
    const RGBQUAD colours[3] = {Rgb(250, 250, 250), Rgb(0, 0, 0), Rgb(200, 10, 10)};
    // Each column has one colour, so the indexes checked below depend on x alone.
    for (int32_t i = 0; i < 6; i++)
        img.SetPixelColor(i % 3, i / 3, colours[i % 3]);
    ASSERT_TRUE(DecreaseBppCommand(img, 4, true, false));
    ASSERT_EQ(img.GetBpp(), 4);
    // Octree order: the darker branches first.
    EXPECT_EQ(img.GetPaletteColor(0), Rgb(0, 0, 0));
    EXPECT_EQ(img.GetPaletteColor(1), Rgb(200, 10, 10));
    EXPECT_EQ(img.GetPaletteColor(2), Rgb(250, 250, 250));
    // The table starts out filled with 0xFF bytes, and the quantizer found three colours, so the
    // rest stays white with a reserved byte of 255.
    for (uint8_t i = 3; i < 16; i++)
        EXPECT_EQ(img.GetPaletteColor(i), Rgb(255, 255, 255, 255)) << int(i);
    EXPECT_EQ(img.GetPixelIndex(0, 0), 2);
    EXPECT_EQ(img.GetPixelIndex(1, 1), 0);
    EXPECT_EQ(img.GetPixelIndex(2, 0), 1);
}

TEST(ColorDepth, CommandAlwaysGoesThroughTwentyFourBits)
{
    // A 4-bit image asked for 4 bits still gets a new palette: the standard one, or the octree's.
    auto img = Random(6, 6, 4, 13);
    // DecreaseBpp alone would return at once for an equal depth and keep the old palette. The new
    // palette shows that the image was widened first.
    ASSERT_TRUE(DecreaseBppCommand(*img, 4, false, false));
    CDibImage standard(1, 1, 4, 0);
    standard.SetStdPalette();
    EXPECT_TRUE(SamePalette(*img, standard));

    auto again = Random(6, 6, 4, 13);
    CDibImage want(*again, true, false, false);
    ASSERT_TRUE(DecreaseBppCommand(*again, 4, true, true));
    // Repeats the steps of the command by hand, and the order matters: the quantizer reads the
    // widened 24-bit pixels, and its colours then become the table for the reduction.
    ASSERT_TRUE(want.IncreaseBpp(24));
    RGBQUAD table[16];
    // Done before the colours are fetched, because the quantizer may deliver fewer than 16 and the
    // unused entries must match those of the command.
    std::memset(table, 0xFF, sizeof(table));
    COctreeQuantizer quantizer(16, 7);
    ASSERT_TRUE(quantizer.ProcessImage(want.GetDib()));
    quantizer.GetPaletteColors(table);
    ReferenceDecreaseBpp(want, 4, true, table);
    EXPECT_TRUE(testutil::SamePixels(*again, want) && SamePalette(*again, want));
}

TEST(ColorDepth, CommandOnOneBitIgnoresTheOptimizedChoice)
{
    // An optimized palette would contain red; the result has plain black and white instead.
    auto img = Solid24(4, 4, Rgb(200, 0, 0));
    ASSERT_TRUE(DecreaseBppCommand(*img, 1, true, false));
    EXPECT_EQ(img->GetPaletteColor(0), Rgb(0, 0, 0));
    EXPECT_EQ(img->GetPaletteColor(1), Rgb(255, 255, 255));
    CDibImage empty;
    EXPECT_FALSE(DecreaseBppCommand(empty, 8, true, true));
}

// ---- command line ----

TEST(ColorDepthCli, OptionsMatchTheImageMethods)
{
    struct Case {
        std::vector<std::string> options;
        std::function<bool(CDibImage&)> expected;
    };
    // The words after the depth may come in either order, and a missing word means false. Where
    // two options are given, the second works on the result of the first.
    const Case cases[] = {
        {{"--decrease-bpp", "8,optimized,diffusion"}, [](CDibImage& i) { return DecreaseBppCommand(i, 8, true, true); }},
        {{"--decrease-bpp", "4,diffusion,optimized"}, [](CDibImage& i) { return DecreaseBppCommand(i, 4, true, true); }},
        {{"--decrease-bpp", "4"}, [](CDibImage& i) { return DecreaseBppCommand(i, 4, false, false); }},
        {{"--decrease-bpp", "1,diffusion"}, [](CDibImage& i) { return DecreaseBppCommand(i, 1, false, true); }},
        {{"--dither", "fs"}, [](CDibImage& i) { return i.Dither(0); }},
        {{"--dither", "ordered"}, [](CDibImage& i) { return i.Dither(1); }},
        {{"--dither", "ordered", "--increase-bpp", "4"}, [](CDibImage& i) { return i.Dither(1) && i.IncreaseBpp(4); }},
        {{"--decrease-bpp", "4", "--increase-bpp", "24"},
         [](CDibImage& i) { return DecreaseBppCommand(i, 4, false, false) && i.IncreaseBpp(24); }},
    };
    testutil::TempDir dir;
    const std::string in = dir.Path("in.bmp"), out = dir.Path("out.bmp");
    ASSERT_TRUE(Random(31, 19, 24, 21)->Encode(in.c_str(), IMAGE_FORMAT_BMP));
    for (const Case& c : cases) {
        std::vector<std::string> args{"convert", in, out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        auto run = testutil::RunCli(args);
        ASSERT_EQ(run.status, 0) << c.options[1] << ": " << run.err;
        CDibImage got, want;
        ASSERT_TRUE(got.Decode(out.c_str(), IMAGE_FORMAT_BMP));
        // The expected image is read from the same input file, so the file format cannot cause a
        // difference between the two sides.
        ASSERT_TRUE(want.Decode(in.c_str(), IMAGE_FORMAT_BMP));
        ASSERT_TRUE(c.expected(want));
        EXPECT_TRUE(testutil::SamePixels(got, want) && SamePalette(got, want)) << c.options[1];
    }
}

TEST(ColorDepthCli, BadArgumentsAndRefusals)
{
    testutil::TempDir dir;
    const std::string in = dir.Path("in.bmp"), out = dir.Path("out.bmp");
    ASSERT_TRUE(Random(5, 5, 8, 22)->Encode(in.c_str(), IMAGE_FORMAT_BMP));
    // The command line is stricter than the methods: 2 is an error here, while DecreaseBpp takes
    // it as 4. A trailing comma and a repeated word are refused too.
    const std::vector<std::string> usage[] = {
        {"--decrease-bpp", "2"},           {"--decrease-bpp", "8,fast"},   {"--decrease-bpp", "8,optimized,optimized"},
        {"--decrease-bpp", "8,"},          {"--decrease-bpp", "24"},       {"--increase-bpp", "16"},
        {"--dither", "random"},
    };
    for (const auto& options : usage) {
        std::vector<std::string> args{"convert", in, out};
        args.insert(args.end(), options.begin(), options.end());
        auto run = testutil::RunCli(args);
        EXPECT_EQ(run.status, 2) << options[1];
        // The message has to name the option, so that the user can find the bad argument in a long
        // command.
        EXPECT_NE(run.err.find(options[0]), std::string::npos) << run.err;
    }
    // The argument is valid in itself, but the picture has 8 bits already. That is known only
    // after loading it, so the status is 1 and not 2.
    auto run = testutil::RunCli({"convert", in, out, "--increase-bpp", "4"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("more bits"), std::string::npos) << run.err;
}

} // namespace
