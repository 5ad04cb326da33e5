/*
 * Paints small generated images into in-memory canvases and compares the result with colours
 * worked out by hand or with a slow reference painter. Image rows count from the bottom and canvas
 * rows from the top, so expected values flip the row. A Canvas owns the pixels and the surface
 * that Draw and Stretch write through; a test sets clip, origin, key or alpha before painting.
 * ReferenceDraw repeats the rules one pixel at a time on a second, identically prepared canvas,
 * and the two buffers must then match in every byte, padding included.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "TestUtil.h"
#include "core/DibImage.h"
#include "core/DrawSurface.h"

namespace {

// The members stand in the byte order of a surface pixel, blue first, so a positional value such
// as {30, 200, 10} means blue 30, green 200, red 10.
struct Bgr {
    uint8_t b, g, r;
    bool operator==(const Bgr&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Bgr& c)
{
    // The casts to int make the stream print numbers; a uint8_t would come out as a character.
    return os << "(b " << int(c.b) << ", g " << int(c.g) << ", r " << int(c.r) << ")";
}

// A pixel buffer with a little padding at the end of each row, and the surface over it.
struct Canvas {
    int32_t width, height, stride;
    // The surface points into this buffer. Resizing the vector could leave that pointer dangling,
    // and a copied Canvas would still paint into the original's pixels.
    std::vector<uint8_t> pixels;
    DrawSurface surface;

    Canvas(int32_t w, int32_t h, Bgr fill = {10, 20, 30}) : width(w), height(h), stride(w * 4 + 8)
    {
        // The fill value stays in the eight padding bytes of each row, because Set touches only
        // real pixels. A painter that runs past the end of a row therefore shows up when whole
        // buffers are compared.
        pixels.assign(size_t(stride) * size_t(h), 0x55);
        surface = DrawSurface::Over(pixels.data(), w, h, stride);
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++)
                Set(x, y, fill);
    }
    // Takes surface pixels, row 0 on top, without a range check; neither the origin nor the clip
    // box is applied here.
    uint8_t* At(int32_t x, int32_t y) { return pixels.data() + size_t(y) * stride + size_t(x) * 4; }
    Bgr Get(int32_t x, int32_t y) { return Bgr{At(x, y)[0], At(x, y)[1], At(x, y)[2]}; }
    uint8_t XByte(int32_t x, int32_t y) { return At(x, y)[3]; }
    void Set(int32_t x, int32_t y, Bgr c)
    {
        uint8_t* p = At(x, y);
        p[0] = c.b;
        p[1] = c.g;
        p[2] = c.r;
        // Zero marks a pixel as not yet painted, since painting sets this byte to 0xFF. That lets
        // a test tell a painted pixel from an untouched one even when the colours agree.
        p[3] = 0;
    }
};

// Reads through the image's own accessor, where y = 0 is the bottom row, and drops the reserved
// byte.
Bgr ImageBgr(const CDibImage& img, int32_t x, int32_t y)
{
    RGBQUAD c = img.GetPixelColor(x, y);
    return Bgr{c.rgbBlue, c.rgbGreen, c.rgbRed};
}

// The painting rules written out pixel by pixel through the image's accessors, as the reference
// the fast painter must equal byte for byte.
bool ReferenceDraw(const CDibImage& img, Canvas& canvas, int32_t x, int32_t y, int32_t cx, int32_t cy,
                   bool stretchOnly = false)
{
    const DrawSurface& s = canvas.surface;
    if (!img.IsValid() || s.pixels == nullptr)
        return false;
    // Only Draw refuses a zero size or a disabled picture and reads a negative size as the image's
    // own. With stretchOnly the size is taken literally, and an empty or negative one succeeds
    // without painting.
    if (!stretchOnly) {
        if (cx == 0 || cy == 0 || !img.info.drawEnabled)
            return false;
        if (cx < 0)
            cx = img.GetWidth();
        if (cy < 0)
            cy = img.GetHeight();
    } else if (cx <= 0 || cy <= 0) {
        return true;
    }
    const int32_t w = img.GetWidth(), h = img.GetHeight();
    // One of key, alpha plane or palette alpha is enough to leave the plain path. alphaMax is not
    // consulted here, so by itself it has no effect.
    const bool plain = stretchOnly || (img.info.transparentIndex == -1 && img.GetAlphaPlane() == nullptr &&
                                       !img.info.alphaPaletteEnabled);
    // The clip box is in drawing coordinates and a surface pixel is the drawing point plus the
    // origin, so the surface's edges are shifted back by the origin before the two are
    // intersected. With originX = -5 and width 6 the surface spans drawing columns 5 to 10. The
    // 64-bit type keeps these sums from overflowing.
    const int64_t clipL = std::max<int64_t>(s.clip.left, -s.originX);
    const int64_t clipR = std::min<int64_t>(s.clip.right, int64_t(s.width) - s.originX);
    const int64_t clipT = std::max<int64_t>(s.clip.top, -s.originY);
    const int64_t clipB = std::min<int64_t>(s.clip.bottom, int64_t(s.height) - s.originY);
    if (clipL >= clipR || clipT >= clipB)
        return true;
    auto clamp = [](int64_t v, int64_t lo, int64_t hi) { return std::min(std::max(v, lo), hi); };
    // Both ends are clamped into the visible box, so a rectangle wholly to one side collapses to
    // an empty range and the loops do nothing. The call still returns true.
    const int64_t x0 = clamp(x, clipL, clipR), x1 = clamp(int64_t(x) + cx, clipL, clipR);
    const int64_t y0 = clamp(y, clipT, clipB), y1 = clamp(int64_t(y) + cy, clipT, clipB);
    // The step is rounded to float on purpose, then multiplied in double below. Keeping it in
    // double would move some sampling borders and break the byte comparison.
    const float fx = float(double(w) / cx);
    const float fy = float(double(h) / cy);
    const RGBQUAD key = img.GetTransColor();
    for (int64_t Y = y0; Y < y1; Y++) {
        for (int64_t X = x0; X < x1; X++) {
            // The offset is measured from the rectangle's own corner x, not from the clipped start
            // x0, so clipping never shifts the picture.
            const int32_t sx = int32_t(std::floor(double(X - x) * double(fx)));
            // Counts down from the top image row using the lower edge of the destination row. For
            // h = 3 doubled to 6 the step is 0.5: row 0 gives 3 - ceil(0.5) = 2, the top row, and
            // row 5 gives 3 - ceil(3.0) = 0.
            int32_t sy = h - int32_t(std::ceil(double(Y - y + 1) * double(fy)));
            // A step rounded upwards can overshoot on the last row. With h = 2 and cy = 6, 6 x
            // 0.33333334 is just above 2, its ceiling is 3 and sy would be -1.
            if (sy < 0)
                sy = 0;
            RGBQUAD c;
            if (img.GetPalette() != nullptr) {
                c = img.GetPaletteColor(img.GetPixelIndex(sx, sy));
            } else {
                const uint8_t* p = img.RowAddress(sy) + size_t(sx) * 3;
                // True-colour samples get reserved byte 0, so a key whose reserved byte is not 0
                // can't match them.
                c = RGBQUAD{p[0], p[1], p[2], 0};
            }
            uint8_t* d = canvas.At(int32_t(X + s.originX), int32_t(Y + s.originY));
            d[3] = 0xFF; // every painted pixel is opaque, kept background included
            if (plain) {
                d[0] = c.rgbBlue, d[1] = c.rgbGreen, d[2] = c.rgbRed;
                continue;
            }
            int a = img.GetAlphaPlane() ? img.AlphaGetPixel(sx, sy) : 255;
            // Adding 1 before dividing by 256 keeps full opacity exact: 255 * 256 / 256 = 255.
            // With alphaMax 127, an alpha of 128 becomes 128 * 128 / 256 = 64.
            a = (a * (img.info.alphaMax + 1)) / 256;
            if (img.GetPalette() != nullptr && img.info.alphaPaletteEnabled)
                a = (a * (c.rgbReserved + 1)) / 256;
            // The whole RGBQUAD is compared, reserved byte included. A match leaves the background
            // colour, but the fourth byte has already been set to 0xFF.
            if (img.info.transparentIndex != -1 && c == key)
                continue;
            // Fully transparent pixels must skip the blend: its weights add up to 255 but it
            // divides by 256, so a background of 40 would drop to 40 * 255 / 256 = 39.
            if (a == 0)
                continue;
            // Opaque pixels are copied for the same reason; blending 255 at full opacity would
            // give 255 * 255 / 256 = 254.
            if (a == 255) {
                d[0] = c.rgbBlue, d[1] = c.rgbGreen, d[2] = c.rgbRed;
            } else {
                d[0] = uint8_t((c.rgbBlue * a + d[0] * (255 - a)) / 256);
                d[1] = uint8_t((c.rgbGreen * a + d[1] * (255 - a)) / 256);
                d[2] = uint8_t((c.rgbRed * a + d[2] * (255 - a)) / 256);
            }
        }
    }
    return true;
}

// Builds a 24-bit image of one colour, with no palette, that tests then alter pixel by pixel.
std::unique_ptr<CDibImage> Solid24(int32_t w, int32_t h, Bgr c)
{
    auto img = std::make_unique<CDibImage>(w, h, 24, 0);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            img->SetPixelColor(x, y, RGBQUAD{c.b, c.g, c.r, 0});
    return img;
}

// ---- preconditions ----

TEST(DrawingTest, PreconditionsReturnFalseAndPaintNothing)
{
    std::unique_ptr<CDibImage> img(testutil::MakeRandom(4, 3, 24, 1));
    CDibImage empty;
    Canvas canvas(8, 8);
    const std::vector<uint8_t> before = canvas.pixels;

    EXPECT_FALSE(empty.Draw(canvas.surface, 0, 0));
    // A zero width or height is refused by Draw, while a negative one asks for the image's own
    // size.
    EXPECT_FALSE(img->Draw(canvas.surface, 0, 0, 0, 3));
    EXPECT_FALSE(img->Draw(canvas.surface, 0, 0, 4, 0));
    EXPECT_FALSE(img->Draw(DrawSurface{}, 0, 0));
    DrawSurface narrow = canvas.surface;
    narrow.stride = 4 * narrow.width - 1; // rows overlap: not a usable surface
    EXPECT_FALSE(img->Draw(narrow, 0, 0));
    // Set only after the other refusals, so that each of those fails for its own reason and not
    // because drawing is off.
    img->info.drawEnabled = false;
    EXPECT_FALSE(img->Draw(canvas.surface, 0, 0));
    EXPECT_EQ(canvas.pixels, before);

    EXPECT_FALSE(empty.Stretch(canvas.surface, 0, 0, 4, 4));
    EXPECT_FALSE(img->Stretch(DrawSurface{}, 0, 0, 4, 4));
    EXPECT_EQ(canvas.pixels, before);
}

// ---- plain one-to-one and zoomed painting ----

TEST(DrawingTest, OwnSizePaintsOneToOneWithTopRowOnTop)
{
    // The depths cover images with a palette, at 1, 4 and 8 bits, and without one, at 24.
    for (uint32_t bpp : {1u, 4u, 8u, 24u}) {
        SCOPED_TRACE(bpp);
        std::unique_ptr<CDibImage> img(testutil::MakeRandom(5, 4, bpp, 7 + bpp));
        Canvas canvas(12, 10, {1, 2, 3});
        ASSERT_TRUE(img->Draw(canvas.surface, 3, 2, -1, -1));
        for (int32_t Y = 0; Y < canvas.height; Y++)
            for (int32_t X = 0; X < canvas.width; X++) {
                const bool inside = X >= 3 && X < 8 && Y >= 2 && Y < 6;
                // Canvas row 2 is the first painted row and must show image row 4 - 1 - 0 = 3, the
                // top one.
                const Bgr expected = inside ? ImageBgr(*img, X - 3, 4 - 1 - (Y - 2)) : Bgr{1, 2, 3};
                ASSERT_EQ(canvas.Get(X, Y), expected) << X << "," << Y;
                // The fourth byte separates painted from untouched pixels, so a background pixel
                // rewritten in its own colour would also be caught.
                ASSERT_EQ(canvas.XByte(X, Y), inside ? 0xFF : 0x00);
            }
    }
}

TEST(DrawingTest, ZoomTwoCoversTwoByTwo)
{
    std::unique_ptr<CDibImage> img(testutil::MakeRandom(3, 3, 24, 3));
    Canvas canvas(6, 6);
    ASSERT_TRUE(img->Draw(canvas.surface, 0, 0, 6, 6));
    // Each source pixel fills a 2 x 2 block. Canvas rows 0 and 1 show image row 2, rows 4 and 5
    // show image row 0.
    for (int32_t Y = 0; Y < 6; Y++)
        for (int32_t X = 0; X < 6; X++)
            ASSERT_EQ(canvas.Get(X, Y), ImageBgr(*img, X / 2, 2 - Y / 2)) << X << "," << Y;
}

TEST(DrawingTest, ZoomOutTakesEveryNthPixelCountedFromTheTop)
{
    // At 1/8 column X shows source column 8X and row r shows source row height - 8(r + 1).
    std::unique_ptr<CDibImage> img(testutil::MakeRandom(64, 40, 8, 11));
    Canvas canvas(8, 5);
    ASSERT_TRUE(img->Draw(canvas.surface, 0, 0, 8, 5));
    // The first canvas row shows image row 40 - 8 = 32, not the top row 39: of each group of eight
    // rows, the lowest is sampled.
    for (int32_t r = 0; r < 5; r++)
        for (int32_t X = 0; X < 8; X++)
            ASSERT_EQ(canvas.Get(X, r), ImageBgr(*img, 8 * X, 40 - 8 * (r + 1))) << X << "," << r;
}

TEST(DrawingTest, SinglePrecisionStepDecidesTheBorders)
{
    // Zoom 3 of two rows: the step 2/6 is stored as 0.33333334, so destination row 2 reaches
    // ceil(1.0000000298) = 2 and already shows the bottom row: the top row covers two rows only.
    auto img = Solid24(2, 2, {0, 0, 0});
    // Row 1 is the top row of this two-row image, so white is expected at the top of the canvas.
    img->SetPixelColor(0, 1, RGBQUAD{255, 255, 255, 0});
    Canvas canvas(6, 6);
    ASSERT_TRUE(img->Draw(canvas.surface, 0, 0, 6, 6));
    for (int32_t Y = 0; Y < 6; Y++)
        EXPECT_EQ(canvas.Get(0, Y), (Y < 2 ? Bgr{255, 255, 255} : Bgr{0, 0, 0})) << Y;

    // Two columns stretched to 50: the step 0.04 is stored just below it, so column 25 still
    // shows source column 0.
    auto wide = Solid24(2, 1, {0, 0, 0});
    wide->SetPixelColor(1, 0, RGBQUAD{255, 255, 255, 0});
    Canvas strip(50, 1);
    ASSERT_TRUE(wide->Draw(strip.surface, 0, 0, 50, 1));
    EXPECT_EQ(strip.Get(25, 0), (Bgr{0, 0, 0}));
    // One column further, 26 x 0.04 = 1.04 is well past the border, so the rounding no longer
    // matters.
    EXPECT_EQ(strip.Get(26, 0), (Bgr{255, 255, 255}));
}

TEST(DrawingTest, EveryZoomMatchesTheSamplingRule)
{
    struct Case {
        int32_t w, h, cx, cy;
    };
    // 1/8 to 16, plus sizes whose float step is not exact (3/7, 10/3) and a stretch to a window.
    const Case cases[] = {{64, 48, 8, 6},  {32, 24, 8, 6},  {16, 12, 8, 6},  {7, 5, 7, 5},   {4, 3, 8, 6},
                          {4, 3, 12, 9},   {3, 2, 48, 32},  {3, 3, 7, 7},    {10, 10, 3, 3}, {9, 5, 31, 17},
                          {13, 11, 40, 7}, {5, 9, 11, 40}};
    for (uint32_t bpp : {1u, 4u, 8u, 24u})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << bpp << " bpp " << c.w << "x" << c.h << " -> " << c.cx << "x" << c.cy);
            std::unique_ptr<CDibImage> img(testutil::MakeRandom(c.w, c.h, bpp, uint32_t(c.w * 31 + c.cx)));
            // At 50 x 50 the canvas holds every case whole, as the largest reach is 1 + 48 columns
            // and 2 + 40 rows. Clipping plays no part here.
            Canvas actual(50, 50), expected(50, 50);
            ASSERT_TRUE(img->Draw(actual.surface, 1, 2, c.cx, c.cy));
            ASSERT_TRUE(ReferenceDraw(*img, expected, 1, 2, c.cx, c.cy));
            // Compares the whole buffers, so stray writes into row padding or a wrong fourth byte
            // fail as well as wrong colours.
            ASSERT_EQ(actual.pixels, expected.pixels);
        }
}

// ---- clip box, origin and the visible part ----

TEST(DrawingTest, OnlyTheClipBoxIsPainted)
{
    std::unique_ptr<CDibImage> img(testutil::MakeRandom(6, 6, 24, 5));
    Canvas canvas(12, 12, {9, 9, 9});
    // Right and bottom are exclusive: columns 4 to 6 and rows 3 to 8 may change.
    canvas.surface.clip = RECT{4, 3, 7, 9};
    ASSERT_TRUE(img->Draw(canvas.surface, 2, 2, 12, 12));
    for (int32_t Y = 0; Y < 12; Y++)
        for (int32_t X = 0; X < 12; X++) {
            const bool inClip = X >= 4 && X < 7 && Y >= 3 && Y < 9;
            // Sampling still starts at the rectangle's corner (2, 2). The first visible column, 4,
            // therefore shows source column (4 - 2) / 2 = 1 and not column 0.
            const Bgr expected = inClip ? ImageBgr(*img, (X - 2) / 2, 5 - (Y - 2) / 2) : Bgr{9, 9, 9};
            ASSERT_EQ(canvas.Get(X, Y), expected) << X << "," << Y;
        }
}

TEST(DrawingTest, OriginMapsDrawingPointsToSurfacePixels)
{
    // A view scrolled by (5, 4): drawing point (5, 4) is surface pixel (0, 0).
    std::unique_ptr<CDibImage> img(testutil::MakeRandom(8, 8, 8, 21));
    Canvas canvas(6, 6);
    canvas.surface.originX = -5;
    canvas.surface.originY = -4;
    // Given in drawing coordinates, this box is exactly the 6 x 6 surface shifted by (5, 4).
    canvas.surface.clip = RECT{5, 4, 11, 10};
    ASSERT_TRUE(img->Draw(canvas.surface, 0, 0, -1, -1));
    // Of the 8 x 8 picture only drawing columns 5 to 7 and rows 4 to 7 fall on the surface, hence
    // three columns and four rows. Pixel (0, 0) shows image column 5, row 7 - 4 = 3.
    for (int32_t Y = 0; Y < 4; Y++)
        for (int32_t X = 0; X < 3; X++)
            ASSERT_EQ(canvas.Get(X, Y), ImageBgr(*img, X + 5, 7 - (Y + 4))) << X << "," << Y;
    EXPECT_EQ(canvas.Get(3, 0), (Bgr{10, 20, 30}));
    EXPECT_EQ(canvas.Get(0, 4), (Bgr{10, 20, 30}));
}

TEST(DrawingTest, ClipBoxOutsideTheSurfaceIsCutToIt)
{
    // A clip box larger than the surface and a picture hanging over every edge: only the
    // surface's own pixels are touched (the sanitizer catches any write past them).
    std::unique_ptr<CDibImage> img(testutil::MakeRandom(20, 20, 24, 8));
    img->AlphaCreate();
    // An alpha plane takes the picture off the plain path, so the cut to the surface is checked
    // while pixels are being blended.
    img->AlphaSet(200);
    Canvas actual(10, 10), expected(10, 10);
    actual.surface.clip = expected.surface.clip = RECT{-100, -100, 100, 100};
    ASSERT_TRUE(img->Draw(actual.surface, -5, -7, 40, 40));
    ASSERT_TRUE(ReferenceDraw(*img, expected, -5, -7, 40, 40));
    EXPECT_EQ(actual.pixels, expected.pixels);
}

TEST(DrawingTest, RectangleOutsideTheClipPaintsNothingButSucceeds)
{
    std::unique_ptr<CDibImage> img(testutil::MakeRandom(4, 4, 24, 2));
    // Any index but -1 switches the key on, which takes this picture off the plain path too.
    img->info.transparentIndex = 0;
    Canvas canvas(10, 10);
    const std::vector<uint8_t> before = canvas.pixels;
    EXPECT_TRUE(img->Draw(canvas.surface, 20, 20, 4, 4));
    // The rectangle ends at column -30 + 8 = -22, left of the surface. Having nothing visible to
    // paint is a success, unlike the refused calls that return false.
    EXPECT_TRUE(img->Draw(canvas.surface, -30, 0, 8, 8));
    canvas.surface.clip = RECT{5, 5, 5, 9}; // empty
    EXPECT_TRUE(img->Draw(canvas.surface, 0, 0, 10, 10));
    EXPECT_EQ(canvas.pixels, before);
}

// ---- colour key ----

TEST(DrawingTest, ColourKeyComparesColoursNotIndices)
{
    CDibImage img(4, 1, 8, 0);
    img.SetPaletteColor(0, 255, 255, 255);
    img.SetPaletteColor(7, 255, 255, 255);
    img.SetPaletteColor(3, 10, 200, 30);
    img.SetPaletteColor(4, 255, 255, 255, 1); // white but another reserved byte
    const uint8_t indices[4] = {0, 7, 3, 4};
    for (int32_t x = 0; x < 4; x++)
        img.SetPixelIndex(x, 0, indices[x]);
    // The key is the colour of entry 0, white with its reserved byte. Entry 7 holds the same four
    // bytes and vanishes too, while entry 4 differs in the reserved byte and is painted.
    img.info.transparentIndex = 0;
    Canvas canvas(4, 1, {1, 2, 3});
    ASSERT_TRUE(img.Draw(canvas.surface, 0, 0));
    EXPECT_EQ(canvas.Get(0, 0), (Bgr{1, 2, 3}));
    EXPECT_EQ(canvas.Get(1, 0), (Bgr{1, 2, 3}));
    EXPECT_EQ(canvas.Get(2, 0), (Bgr{30, 200, 10}));
    EXPECT_EQ(canvas.Get(3, 0), (Bgr{255, 255, 255}));
}

TEST(DrawingTest, TrueColourKeyNeedsTransparentIndexAndReservedZero)
{
    struct Case {
        const char* name;
        int32_t transparentIndex;
        uint8_t keyReserved;
        bool keyed;
    };
    const Case cases[] = {{"index -1: opaque", -1, 0, false},
                          {"index set: keyed", 0, 0, true},
                          {"any index but -1: keyed", 42, 0, true},
                          {"reserved byte set: never matches", 0, 9, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto img = Solid24(2, 1, {50, 60, 70});
        img->SetPixelColor(1, 0, RGBQUAD{1, 1, 1, 0});
        // In a 24-bit image the key colour comes from this field, and transparentIndex only
        // switches the key on or off. The initialiser runs blue, green, red, as in Solid24's
        // argument.
        img->info.transparentColor = RGBQUAD{50, 60, 70, c.keyReserved};
        img->info.transparentIndex = c.transparentIndex;
        Canvas canvas(2, 1, {5, 5, 5});
        ASSERT_TRUE(img->Draw(canvas.surface, 0, 0));
        EXPECT_EQ(canvas.Get(0, 0), (c.keyed ? Bgr{5, 5, 5} : Bgr{50, 60, 70}));
        EXPECT_EQ(canvas.Get(1, 0), (Bgr{1, 1, 1}));
    }
}

// ---- alpha composition ----

TEST(DrawingTest, AlphaPlaneAndAlphaMax)
{
    struct Case {
        uint8_t alpha, alphaMax, source, background, expected;
    };
    // Expected values include both truncations. In the second row the opacity is 128 * 128 / 256 =
    // 64, and 255 * 64 / 256 = 63.75 is stored as 63.
    const Case cases[] = {
        {128, 255, 255, 0, 127},   // half over black
        {128, 127, 255, 0, 63},    // alphaMax halves it again
        {0, 255, 255, 40, 40},     // transparent: background untouched
        {255, 255, 200, 40, 200},  // opaque: exact replacement
        {255, 0, 200, 40, 40},     // alphaMax 0 hides the picture
        {100, 255, 200, 100, 138}, // (200 * 100 + 100 * 155) / 256
        {255, 254, 0, 255, 0},     // 255 * 255 / 256 = 254: 0 + 255 * 1 / 256
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "alpha " << int(c.alpha) << " max " << int(c.alphaMax));
        auto img = Solid24(2, 2, {c.source, c.source, c.source});
        ASSERT_TRUE(img->AlphaCreate());
        img->AlphaSet(c.alpha);
        img->info.alphaMax = c.alphaMax;
        Canvas canvas(2, 2, {c.background, c.background, c.background});
        ASSERT_TRUE(img->Draw(canvas.surface, 0, 0));
        EXPECT_EQ(canvas.Get(1, 1), (Bgr{c.expected, c.expected, c.expected}));
    }
}

TEST(DrawingTest, AlphaIsTakenAtTheSampledSourcePixel)
{
    auto img = Solid24(2, 1, {255, 255, 255});
    img->AlphaCreate();
    img->AlphaSetPixel(0, 0, 255);
    img->AlphaSetPixel(1, 0, 0);
    Canvas canvas(4, 1, {0, 0, 0});
    // The step is 2 / 4 = 0.5, so columns 0 and 1 read source pixel 0, which is opaque, and
    // columns 2 and 3 read pixel 1, which is transparent. Alpha has to follow the same sampling as
    // colour.
    ASSERT_TRUE(img->Draw(canvas.surface, 0, 0, 4, 1));
    EXPECT_EQ(canvas.Get(1, 0), (Bgr{255, 255, 255}));
    EXPECT_EQ(canvas.Get(2, 0), (Bgr{0, 0, 0}));
}

TEST(DrawingTest, AlphaMaxAloneLeavesThePicturePlain)
{
    // Without an alpha plane, a key or palette alpha the picture is copied as it is.
    auto img = Solid24(2, 2, {200, 200, 200});
    // If this picture were blended, alphaMax 0 would bring its opacity down to 0 and leave the
    // canvas black.
    img->info.alphaMax = 0;
    Canvas canvas(2, 2, {0, 0, 0});
    ASSERT_TRUE(img->Draw(canvas.surface, 0, 0));
    EXPECT_EQ(canvas.Get(0, 0), (Bgr{200, 200, 200}));
}

TEST(DrawingTest, PaletteAlphaScalesOpacity)
{
    CDibImage img(4, 1, 8, 0);
    img.SetPaletteColor(0, 255, 255, 255, 0);
    img.SetPaletteColor(1, 255, 255, 255, 127);
    img.SetPaletteColor(2, 255, 255, 255, 255);
    img.SetPaletteColor(3, 255, 255, 255, 127);
    for (int32_t x = 0; x < 4; x++)
        img.SetPixelIndex(x, 0, uint8_t(x));
    img.info.alphaPaletteEnabled = true;
    // The plane is opaque except at column 3. Columns 0 to 2 thus show palette alpha alone, and
    // column 3 shows the two opacities multiplied.
    img.AlphaCreate();
    img.AlphaSet(255);
    img.AlphaSetPixel(3, 0, 128);
    Canvas canvas(4, 1, {0, 0, 0});
    ASSERT_TRUE(img.Draw(canvas.surface, 0, 0));
    EXPECT_EQ(canvas.Get(0, 0), (Bgr{0, 0, 0}));       // reserved 0: transparent
    EXPECT_EQ(canvas.Get(1, 0), (Bgr{126, 126, 126})); // a = 255 * 128 / 256 = 127
    EXPECT_EQ(canvas.Get(2, 0), (Bgr{255, 255, 255})); // opaque
    EXPECT_EQ(canvas.Get(3, 0), (Bgr{63, 63, 63}));    // 128 * 128 / 256 = 64
}

TEST(DrawingTest, PaletteAlphaIgnoredWhenDisabled)
{
    CDibImage img(1, 1, 8, 0);
    img.SetPaletteColor(0, 255, 255, 255, 0);
    img.SetPixelIndex(0, 0, 0);
    // The opaque plane keeps the picture on the blending path, where the entry's reserved byte 0
    // would hide it if palette alpha were applied.
    img.AlphaCreate();
    img.AlphaSet(255);
    Canvas canvas(1, 1, {0, 0, 0});
    ASSERT_TRUE(img.Draw(canvas.surface, 0, 0));
    EXPECT_EQ(canvas.Get(0, 0), (Bgr{255, 255, 255}));
}

// ---- Stretch ----

TEST(DrawingTest, StretchIgnoresKeyAndAlpha)
{
    std::unique_ptr<CDibImage> img(testutil::MakeRandom(5, 4, 8, 17));
    // The key is taken from a pixel of the picture, so at least that pixel would be left out if
    // Stretch honoured the key.
    img->info.transparentIndex = img->GetPixelIndex(0, 0);
    img->AlphaCreate(); // all 0: Draw would paint nothing
    img->info.drawEnabled = false;
    Canvas actual(20, 20), expected(20, 20);
    ASSERT_TRUE(img->Stretch(actual.surface, 2, 3, 13, 9));
    ASSERT_TRUE(ReferenceDraw(*img, expected, 2, 3, 13, 9, true));
    EXPECT_EQ(actual.pixels, expected.pixels);

    const std::vector<uint8_t> before = actual.pixels;
    // Stretch accepts an empty or negative size and paints nothing; Draw would refuse the 0 and
    // replace the -4 by the image's width.
    EXPECT_TRUE(img->Stretch(actual.surface, 0, 0, 0, 5));
    EXPECT_TRUE(img->Stretch(actual.surface, 0, 0, -4, 5));
    EXPECT_EQ(actual.pixels, before);
}

// ---- the fast painter against the per-pixel rules ----

TEST(DrawingTest, LargeAreasMatchThePerPixelRules)
{
    // Areas this large are painted in bands; a zoom of 2.7 puts band borders inside repeated rows.
    for (bool alpha : {false, true}) {
        SCOPED_TRACE(alpha ? "alpha" : "plain");
        std::unique_ptr<CDibImage> img(testutil::MakeRandom(300, 190, 8, 77));
        if (alpha) {
            img->AlphaCreate();
            // The cast wraps the sum modulo 256, so neighbouring pixels differ in alpha and a row
            // or column off by one changes the result.
            for (int32_t y = 0; y < 190; y++)
                for (int32_t x = 0; x < 300; x++)
                    img->AlphaSetPixel(x, y, uint8_t(x * 7 + y * 3));
        }
        Canvas actual(800, 513), expected(800, 513);
        // 810 / 300 and 513 / 190 are both 2.7. The rectangle hangs over the left, top and right
        // edges but ends at row 512, so the last canvas row must stay as it was.
        ASSERT_TRUE(img->Draw(actual.surface, -3, -1, 810, 513));
        ASSERT_TRUE(ReferenceDraw(*img, expected, -3, -1, 810, 513));
        ASSERT_EQ(actual.pixels, expected.pixels);
    }
}

TEST(DrawingTest, RandomImagesZoomsAndClipsMatchThePerPixelRules)
{
    // A fixed seed repeats the same cases on each run, so the iteration number in the trace is
    // enough to find a failing one again.
    std::mt19937 rng(12345);
    // Both ends are included: pick(1, 40) can return 1 and 40.
    auto pick = [&](int lo, int hi) { return int(rng() % uint32_t(hi - lo + 1)) + lo; };
    const uint32_t depths[] = {1, 4, 8, 24};
    for (int iteration = 0; iteration < 400; iteration++) {
        const uint32_t bpp = depths[iteration % 4];
        const int32_t w = pick(1, 40), h = pick(1, 30);
        std::unique_ptr<CDibImage> img(testutil::MakeRandom(w, h, bpp, uint32_t(iteration)));
        // Images without a palette return null here and skip the block.
        if (RGBQUAD* pal = img->GetPalette()) {
            for (uint32_t i = 0; i < img->header.biClrUsed; i++)
                pal[i].rgbReserved = uint8_t(rng() % 3 == 0 ? 255 : rng());
            // The modulo keeps the index inside a palette of a single entry, where entry 0 is
            // simply copied onto itself.
            if (rng() % 2)
                pal[1 % img->header.biClrUsed] = pal[0]; // a duplicate of a keyed entry
        }
        if (rng() % 2) {
            img->AlphaCreate();
            // The values 0 and 255 are drawn more often than chance would give, because both skip
            // the blend formula.
            for (int32_t y = 0; y < h; y++)
                for (int32_t x = 0; x < w; x++)
                    img->AlphaSetPixel(x, y, uint8_t(rng() % 4 == 0 ? 0 : rng() % 4 == 0 ? 255 : rng()));
        }
        img->info.transparentIndex = rng() % 2 ? -1 : pick(0, 300);
        // Choosing the key from the picture's own pixels makes sure that it can match; a random
        // colour hardly ever would.
        if (bpp == 24 && rng() % 2)
            img->info.transparentColor = img->GetPixelColor(pick(0, w - 1), pick(0, h - 1));
        img->info.alphaPaletteEnabled = rng() % 3 == 0;
        img->info.alphaMax = uint8_t(rng() % 3 == 0 ? 255 : rng());

        const int32_t zooms[][2] = {{1, 8}, {1, 4}, {1, 2}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {8, 1}, {16, 1}};
        int32_t cx, cy;
        if (rng() % 4 == 0) {
            cx = pick(1, 90); // stretched to a window
            cy = pick(1, 70);
        } else {
            const auto& z = zooms[rng() % 9];
            // Zooms are numerator and denominator. A width of 5 at 1/8 gives 5 * 1 / 8 = 0, which
            // Draw would refuse, so it is raised to 1.
            cx = std::max(1, w * z[0] / z[1]);
            cy = std::max(1, h * z[0] / z[1]);
        }
        const int32_t x = pick(-20, 40), y = pick(-20, 40);
        Canvas actual(64, 48), expected(64, 48);
        // Both buffers start with the same random bytes, padding included. Blending then reads
        // equal backgrounds, and bytes that should stay untouched can be compared too.
        for (size_t i = 0; i < actual.pixels.size(); i++)
            actual.pixels[i] = expected.pixels[i] = uint8_t(rng());
        RECT clip{pick(-10, 60), pick(-10, 40), 0, 0};
        // A width or height of 0 is possible, so empty clip boxes are among the cases.
        clip.right = clip.left + pick(0, 80);
        clip.bottom = clip.top + pick(0, 60);
        const int32_t ox = pick(-8, 8), oy = pick(-8, 8);
        // ReferenceDraw reads clip and origin from its own canvas, so both surfaces need the same
        // settings.
        for (Canvas* c : {&actual, &expected}) {
            c->surface.clip = clip;
            c->surface.originX = ox;
            c->surface.originY = oy;
        }
        const bool stretch = rng() % 8 == 0;
        SCOPED_TRACE(testing::Message() << "iteration " << iteration << ": " << bpp << " bpp " << w << "x" << h
                                        << " at " << x << "," << y << " size " << cx << "x" << cy
                                        << (stretch ? " stretch" : ""));
        const bool got = stretch ? img->Stretch(actual.surface, x, y, cx, cy) : img->Draw(actual.surface, x, y, cx, cy);
        const bool want = ReferenceDraw(*img, expected, x, y, cx, cy, stretch);
        // The return values are compared first, as a call that wrongly refuses could still leave
        // equal buffers when nothing is visible.
        ASSERT_EQ(got, want);
        ASSERT_EQ(actual.pixels, expected.pixels);
    }
}

} // namespace
