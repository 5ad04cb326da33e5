// Geometric transforms: mirror, flip, quarter turns, rotation, resampling, crop and the ellipse
// transform. The row-pointer code is checked against plain per-pixel references written with the
// image accessors, on random images of every depth.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/DibImage.h"
#include "core/Limits.h"

namespace {

using ImagePtr = std::unique_ptr<CDibImage>;

// At 24 bpp the helpers and tests go through pixel colours; at 1, 4 and 8 bpp they go through
// palette indices. They branch on 24 versus everything else, and MakeRandom sizes its palette as 1
// << bpp.
constexpr uint32_t kDepths[] = {1, 4, 8, 24};

// ---- fixtures ----

struct RandomShape {
    int32_t width;
    int32_t height;
    uint32_t bpp;
    bool alpha;
    bool transparent; // a transparent index (palette) or colour (24-bit) for the border reads
};

// Random pixels and, for palette images, a random palette with a few repeated entries so that
// "nearest entry" and "same index" differ.
ImagePtr MakeRandom(const RandomShape& shape, uint32_t seed)
{
    // The seed decides the whole picture, so a failing case can be rebuilt from its shape and
    // seed. Tests take their expected values from the generated image itself, so the exact bytes
    // drawn here do not matter.
    std::mt19937 rng(seed);
    auto byte = [&] { return uint8_t(rng() & 0xFF); };
    auto image = std::make_unique<CDibImage>(shape.width, shape.height, shape.bpp, 0);
    // The count is 2, 16 or 256 for palette depths. Zero stands for 24 bpp and doubles as the "has
    // no palette" flag in the branches below.
    const uint32_t entries = shape.bpp == 24 ? 0 : (1u << shape.bpp);
    for (uint32_t i = 0; i < entries; i++)
        image->SetPaletteColor(uint8_t(i), byte(), byte(), byte(), 0);
    // At 8 bpp entry 255 repeats entry 2 and entry 253 repeats entry 1; at 4 bpp it is 15 and 13.
    // A transform that stores pixels by colour where it should copy indices can then turn a 15
    // into a 2, which SamePicture reports. With two entries there is no entry 2 to copy and
    // entries - 3 would wrap, so 1 bpp is left out.
    if (entries >= 16) {
        image->SetPaletteColor(uint8_t(entries - 1), image->GetPaletteColor(2));
        image->SetPaletteColor(uint8_t(entries - 3), image->GetPaletteColor(1));
    }
    for (int32_t y = 0; y < shape.height; y++)
        for (int32_t x = 0; x < shape.width; x++) {
            if (entries != 0)
                image->SetPixelIndex(x, y, uint8_t(rng() % entries));
            else
                image->SetPixelColor(x, y, RGBQUAD{byte(), byte(), byte(), 0});
        }
    if (shape.alpha) {
        // Every alpha value is drawn after the pixels, so asking for alpha does not change the
        // palette or pixels that the same seed gives.
        image->AlphaCreate();
        for (int32_t y = 0; y < shape.height; y++)
            for (int32_t x = 0; x < shape.width; x++)
                image->AlphaSetPixel(x, y, byte());
    }
    // The colour is set at every depth and the index only for palettes: 0, 14 or 254 for 1, 4 and
    // 8 bpp. Index entries - 2 lies between the two repeated entries, so it is not itself one of
    // the copies.
    if (shape.transparent) {
        image->info.transparentColor = RGBQUAD{30, 60, 200, 0};
        if (entries != 0)
            image->info.transparentIndex = int32_t(entries - 2);
    }
    return image;
}

// In a flat picture every average or blend should give back the one colour, so a different value
// shows either background or rounding.
ImagePtr Solid24(int32_t width, int32_t height, RGBQUAD color)
{
    auto image = std::make_unique<CDibImage>(width, height, 24, 0);
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++)
            image->SetPixelColor(x, y, color);
    return image;
}

// Transforms work in place, so tests run them on a clone and keep the source untouched as input
// for the reference and for the comparison.
ImagePtr Clone(const CDibImage& image) { return std::make_unique<CDibImage>(image, true, true, true); }

// Builds the trace text that names the failing case, for example "13x7 8 bpp alpha transparent".
std::string Describe(const RandomShape& s)
{
    return std::to_string(s.width) + "x" + std::to_string(s.height) + " " + std::to_string(s.bpp) + " bpp" +
           (s.alpha ? " alpha" : "") + (s.transparent ? " transparent" : "");
}

// Same size, depth, palette, pixels (as the accessors see them) and alpha plane.
::testing::AssertionResult SamePicture(const CDibImage& a, const CDibImage& b)
{
    // Size and depth are compared first because the pixel loops run over the bounds of a and read
    // b at the same coordinates. The info settings, such as resolution or quality, are not
    // compared at all, so tests that care about them check them separately.
    if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight() || a.GetBpp() != b.GetBpp())
        return ::testing::AssertionFailure()
               << "size " << a.GetWidth() << "x" << a.GetHeight() << "x" << a.GetBpp() << " vs " << b.GetWidth()
               << "x" << b.GetHeight() << "x" << b.GetBpp();
    // The sizes are compared before the contents, so memcmp reads the same number of bytes from
    // both palettes and is skipped when there are none. Once the palettes match, equal indices
    // also mean equal colours.
    if (a.GetPaletteSize() != b.GetPaletteSize() ||
        (a.GetPaletteSize() != 0 && std::memcmp(a.GetPalette(), b.GetPalette(), a.GetPaletteSize()) != 0))
        return ::testing::AssertionFailure() << "palettes differ";
    // With this check passed, the alpha reads in the loop below meet either two planes or none,
    // and a lost or needlessly added plane gets its own message.
    if ((a.GetAlphaPlane() == nullptr) != (b.GetAlphaPlane() == nullptr))
        return ::testing::AssertionFailure() << "only one has an alpha plane";
    for (int32_t y = 0; y < a.GetHeight(); y++)
        for (int32_t x = 0; x < a.GetWidth(); x++) {
            const bool palette = a.GetBpp() != 24;
            // Palette pixels are compared by index and not by colour, so two entries holding the
            // same colour still count as a difference. The Rotate and mirror tests need that,
            // because those operations must carry indices over unchanged.
            if (palette ? a.GetPixelIndex(x, y) != b.GetPixelIndex(x, y)
                        : !(a.GetPixelColor(x, y) == b.GetPixelColor(x, y)))
                return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") differs";
            if (a.AlphaGetPixel(x, y) != b.AlphaGetPixel(x, y))
                return ::testing::AssertionFailure() << "alpha (" << x << ", " << y << ") differs";
        }
    return ::testing::AssertionSuccess();
}

// ---- per-pixel references, written with the accessors only ----

ImagePtr NewWorking(const CDibImage& source, int32_t width, int32_t height)
{
    // Shared start of most references: the source's settings, depth and palette on a canvas of the
    // given size, with pixels still to be written by the caller. Quarter turns pass the sides
    // swapped, and resampling passes the target size.
    auto out = std::make_unique<CDibImage>();
    out->CopyInfo(source);
    out->Create(width, height, source.GetBpp(), source.info.formatCode);
    out->SetPalette(source.GetPalette(), 256);
    // The plane is added only when the source has one; otherwise SamePicture would reject the
    // result for an extra plane.
    if (source.GetAlphaPlane() != nullptr)
        out->AlphaCreate();
    return out;
}

// Moves one pixel with its alpha, by index for palettes so that repeated entries stay apart.
// RefRotate also passes source coordinates outside the image and relies on the getters to answer
// with the background there.
void CopyPixel(const CDibImage& src, int32_t sx, int32_t sy, CDibImage& dst, int32_t dx, int32_t dy)
{
    if (src.GetBpp() == 24)
        dst.SetPixelColor(dx, dy, src.GetPixelColor(sx, sy));
    else
        dst.SetPixelIndex(dx, dy, src.GetPixelIndex(sx, sy));
    dst.AlphaSetPixel(dx, dy, src.AlphaGetPixel(sx, sy));
}

// Column x takes column w - 1 - x of the same row: with 13 columns, column 0 takes 12 and column 6
// stays where it is.
ImagePtr RefMirror(const CDibImage& s)
{
    auto out = NewWorking(s, s.GetWidth(), s.GetHeight());
    for (int32_t y = 0; y < s.GetHeight(); y++)
        for (int32_t x = 0; x < s.GetWidth(); x++)
            CopyPixel(s, s.GetWidth() - 1 - x, y, *out, x, y);
    return out;
}

// Row y takes row h - 1 - y: with 7 rows, row 0 takes row 6 and row 3 stays where it is.
ImagePtr RefFlip(const CDibImage& s)
{
    auto out = NewWorking(s, s.GetWidth(), s.GetHeight());
    for (int32_t y = 0; y < s.GetHeight(); y++)
        for (int32_t x = 0; x < s.GetWidth(); x++)
            CopyPixel(s, x, s.GetHeight() - 1 - y, *out, x, y);
    return out;
}

// The result is h wide and w high, and pixel (i, j) takes source (j, h - 1 - i). In a 3 x 2 image
// the top-right pixel (2, 1) is read for i = 0, j = 2 and so lands at (0, 2), the top left, since
// y counts from the bottom.
ImagePtr RefRotateLeft(const CDibImage& s)
{
    const int32_t w = s.GetWidth(), h = s.GetHeight();
    auto out = NewWorking(s, h, w);
    for (int32_t i = 0; i < h; i++)
        for (int32_t j = 0; j < w; j++)
            CopyPixel(s, j, h - 1 - i, *out, i, j);
    return out;
}

// Result pixel (j, i) takes source (w - 1 - i, j). In a 3 x 2 image the top-left pixel (0, 1) is
// read for j = 1, i = 2 and lands at (1, 2), the top right.
ImagePtr RefRotateRight(const CDibImage& s)
{
    const int32_t w = s.GetWidth(), h = s.GetHeight();
    auto out = NewWorking(s, h, w);
    for (int32_t i = 0; i < w; i++)
        for (int32_t j = 0; j < h; j++)
            CopyPixel(s, w - 1 - i, j, *out, j, i);
    return out;
}

ImagePtr RefRotate(const CDibImage& s, float angle)
{
    // acos(0) is half of pi, so this converts degrees to radians. The minus sign makes a positive
    // angle turn clockwise with y pointing up, which agrees with 90 degrees being RotateRight.
    const double theta = -double(angle) * std::acos(0.0) / 90.0;
    const double c = std::cos(theta), sn = std::sin(theta);
    const double w = s.GetWidth(), h = s.GetHeight();
    // The fourth corner uses w - 1, not w, and this shows in the canvas size. For 40 x 30 at
    // 12.345 degrees it lands at x = 44.5, truncated to 44; with w it would be 45.5, and the
    // canvas would come out 45 wide instead of 44.
    const double px[4] = {0, w, 0, w - 1}, py[4] = {0, 0, h, h};
    int32_t minX = INT32_MAX, maxX = INT32_MIN, minY = INT32_MAX, maxY = INT32_MIN;
    for (int i = 0; i < 4; i++) {
        // The casts truncate toward zero, so a corner at -8.55 counts as -8 and the canvas can be
        // smaller than the exact bounding box, even 0 wide or high for tiny images.
        const int32_t x = int32_t(px[i] * c - py[i] * sn);
        const int32_t y = int32_t(px[i] * sn + py[i] * c);
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
    auto out = NewWorking(s, maxX - minX, maxY - minY);
    // Both loops include the maximum although the canvas is only maxX - minX by maxY - minY, so
    // the last step of each falls one past the edge and is left to the setters' handling of
    // outside coordinates.
    for (int32_t y = minY; y <= maxY; y++)
        for (int32_t x = minX; x <= maxX; x++) {
            // This is the inverse turn: each canvas pixel looks up its source pixel, so the result
            // has no holes. Truncation toward zero after the - 0.5 sends everything between -1 and
            // 1 to column 0, so the first column and row catch a wider strip than the others.
            // Rounding with floor would shift that edge.
            const int32_t sx = int32_t(x * c + y * sn - 0.5);
            const int32_t sy = int32_t(y * c - x * sn - 0.5);
            CopyPixel(s, sx, sy, *out, x - minX, y - minY);
        }
    return out;
}

ImagePtr RefResampleFast(const CDibImage& s, int32_t nw, int32_t nh)
{
    // The factors are rounded to float and then used in double arithmetic, and the same is done in
    // the other resampling references. Computing them in double throughout could move a product
    // across a whole number and pick a neighbouring pixel.
    const float sx = float(double(s.GetWidth()) / nw), sy = float(double(s.GetHeight()) / nh);
    auto out = NewWorking(s, nw, nh);
    for (int32_t y = 0; y < nh; y++)
        for (int32_t x = 0; x < nw; x++) {
            // Truncation picks the source pixel, with no half-pixel offset: going from 4 to 2
            // columns, column 1 reads source column 2. Reading and storing by colour means that a
            // palette index can change where entries repeat.
            const int32_t ix = int32_t(x * double(sx)), iy = int32_t(y * double(sy));
            out->SetPixelColor(x, y, s.GetPixelColor(ix, iy));
            out->AlphaSetPixel(x, y, s.AlphaGetPixel(ix, iy));
        }
    return out;
}

// Blending needs colours, so a palette pixel is resolved to the colour of its entry. The caller
// clamps its coordinates, so no background is involved here.
RGBQUAD Tap(const CDibImage& s, int32_t x, int32_t y)
{
    return s.GetBpp() == 24 ? s.GetPixelColor(x, y) : s.GetPaletteColor(s.GetPixelIndex(x, y));
}

// Blends the four source pixels around each sampling point. Point x lies at x * w / nw, so column
// 0 sits exactly on source column 0: from 2 to 4 columns the points are 0, 0.5, 1 and 1.5.
ImagePtr RefResampleBilinear(const CDibImage& s, int32_t nw, int32_t nh)
{
    const int32_t w = s.GetWidth(), h = s.GetHeight();
    const float sx = float(double(w) / nw), sy = float(double(h) / nh);
    auto out = NewWorking(s, nw, nh);
    for (int32_t y = 0; y < nh; y++) {
        const double fy = y * double(sy);
        // The second row is held at the last one, so points beyond the last row centre blend that
        // row with itself. The columns below do the same: at point 1.5 of a 2-pixel row both taps
        // read column 1.
        const int32_t iy = int32_t(fy), iy1 = std::min(h - 1, iy + 1);
        // The two weights are rounded to float separately, so they need not add up to exactly 1.
        // The truncation in mix can turn that into a loss of one level, so the roundings have to
        // stay as they are for an exact match.
        const float dy = float(fy - iy), ody = float(1.0 - dy);
        for (int32_t x = 0; x < nw; x++) {
            const double fx = x * double(sx);
            const int32_t ix = int32_t(fx), ix1 = std::min(w - 1, ix + 1);
            const float dx = float(fx - ix), odx = float(1.0 - dx);
            const RGBQUAD c00 = Tap(s, ix, iy), c10 = Tap(s, ix1, iy), c01 = Tap(s, ix, iy1), c11 = Tap(s, ix1, iy1);
            // The arguments are the pixel itself, its right neighbour, the pixel in the next row
            // and the diagonal one. Each column is blended vertically first, then the two results
            // horizontally, and the sum is truncated: 127.5 becomes 127.
            auto mix = [&](uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
                return uint8_t(int32_t(double(odx) * (double(ody) * a + double(dy) * c) +
                                       double(dx) * (double(ody) * b + double(dy) * d)));
            };
            // For a palette image the setter picks the entry for the blended colour, so the choice
            // among equally near entries is the setter's own.
            out->SetPixelColor(x, y,
                               RGBQUAD{mix(c00.rgbBlue, c10.rgbBlue, c01.rgbBlue, c11.rgbBlue),
                                       mix(c00.rgbGreen, c10.rgbGreen, c01.rgbGreen, c11.rgbGreen),
                                       mix(c00.rgbRed, c10.rgbRed, c01.rgbRed, c11.rgbRed), 0});
            // Alpha is not blended: it takes the pixel at the truncated position, just as in
            // RefResampleFast.
            out->AlphaSetPixel(x, y, s.AlphaGetPixel(int32_t(x * double(sx)), int32_t(y * double(sy))));
        }
    }
    return out;
}

// Area average of a 24-bit shrink, integer weights in thousandths. Where float rounding of the
// borders runs a counter past the accumulator rows those shares are dropped, and columns or rows
// that the borders never reach repeat the last one computed.
ImagePtr RefAreaAverage(const CDibImage& s, int32_t nw, int32_t nh)
{
    const int32_t w = s.GetWidth(), h = s.GetHeight();
    const float sx = float(double(w) / nw), sy = float(double(h) / nh);
    // The divisor is the area of one destination pixel in thousandths, truncated. For 10 x 7 to 3
    // x 2 it is 3.3333 * 3.5 * 1000, which gives 11666.
    const int64_t area = int64_t(double(sx) * double(sy) * 1000.0);
    auto out = NewWorking(s, nw, nh);
    for (int32_t y = 0; y < nh; y++)
        for (int32_t x = 0; x < nw; x++)
            out->SetPixelColor(x, y, RGBQUAD{0, 0, 0, 0});
    // Three channels for each destination column plus one spare column, because a source pixel on
    // the last border still writes its right-hand share to k + 3.
    const size_t slots = 3 * size_t(nw) + 3;
    // Array a collects the destination row in progress and b the shares that already belong to the
    // next one. They trade places each time a row is finished.
    std::vector<int64_t> a(slots, 0), b(slots, 0);
    auto add = [&](std::vector<int64_t>& acc, size_t k, int64_t v) {
        if (k < slots)
            acc[k] += v;
    };
    // Turns the part of a source pixel beyond a border into whole thousandths, dropping the rest.
    // The clamp keeps a border that has drifted by more than a pixel from giving a weight above
    // 1000 and so a negative remainder.
    auto weight = [](double d) { return std::clamp<int64_t>(int64_t(d * 1000.0), 0, 1000); };
    auto channel = [&](int64_t v) { return uint8_t(std::clamp<int64_t>(v / area, 0, 255)); };
    int32_t row = 0;
    // Writes column j of the current destination row. The row variable is captured by reference,
    // so the same call follows it as it advances; a counter past the last column is ignored.
    auto put = [&](std::vector<int64_t>& acc, int32_t j) {
        if (j < nw)
            out->SetPixelColor(j, row, RGBQUAD{channel(acc[3 * j]), channel(acc[3 * j + 1]), channel(acc[3 * j + 2]), 0});
    };
    // A border at sy - 1 marks the first source row that reaches the end of the destination row.
    // With sy = 3.5 it is 2.5, so row 3 is a border row with fy = 500: half goes to destination
    // row 0 and half to row 1.
    float yb = float(sy - 1.0);
    for (int32_t y = 0; y < h; y++) {
        int32_t j = 0;
        float xb = float(sx - 1.0);
        const bool border = double(y) >= double(yb);
        const int64_t fy = border ? weight(y - double(yb)) : 0;
        for (int32_t x = 0; x < w; x++) {
            const RGBQUAD c = s.GetPixelColor(x, y);
            const int64_t p[3] = {c.rgbBlue, c.rgbGreen, c.rgbRed};
            const bool straddle = double(x) >= double(xb);
            // With sx = 3.3333 the first border is 2.3333, so source column 3 has fx = 666: 334
            // thousandths stay in destination column 0 and 666 go to column 1.
            const int64_t fx = straddle ? weight(x - double(xb)) : 0;
            for (int ch = 0; ch < 3; ch++) {
                const size_t k = 3 * size_t(j) + ch;
                // A source pixel touches one, two or four destination pixels. Inside it counts
                // fully; across one border it is split in two; in the corner case only the share
                // of the pixel about to be finished is added here, and the other three follow
                // after it has been written.
                if (!border && !straddle) {
                    add(a, k, 1000 * p[ch]);
                } else if (!border) {
                    add(a, k, (1000 - fx) * p[ch]);
                    add(a, k + 3, fx * p[ch]);
                } else if (!straddle) {
                    add(a, k, (1000 - fy) * p[ch]);
                    add(b, k, fy * p[ch]);
                } else {
                    add(a, k, (1000 - fy) * (1000 - fx) * p[ch] / 1000);
                }
            }
            // Pixel j is complete once its corner share is in, so it is written now. The remaining
            // shares go to the column to the right, to the row above in y, and to the diagonal
            // pixel.
            if (border && straddle) {
                put(a, j);
                for (int ch = 0; ch < 3; ch++) {
                    const size_t k = 3 * size_t(j) + ch;
                    add(b, k, (1000 - fx) * fy * p[ch] / 1000);
                    add(a, k + 3, (1000 - fy) * fx * p[ch] / 1000);
                    // This assigns instead of adding on purpose. After a swap, b still holds the
                    // sums of the row just written, and this line is what clears each column's
                    // slot before the border row adds to it. Adding here would carry old sums into
                    // later rows.
                    if (k + 3 < slots)
                        b[k + 3] = fy * fx * p[ch] / 1000;
                }
            }
            if (straddle) {
                j++;
                // The border advances by repeated addition rounded to float at each step, so its
                // error grows along wide rows. The reference has to drift in the same way, since
                // the drift decides which column a pixel goes to.
                xb = float(double(xb) + sx);
            }
        }
        if (border) {
            // On reaching the end of a source row, j normally equals nw because the last border
            // closed the last column. If drift left the border unreached, the open column is
            // written from what it has and copied to the columns after it.
            if (j < nw) {
                put(a, j);
                for (int32_t k = j + 1; k < nw; k++)
                    out->SetPixelColor(k, row, out->GetPixelColor(j, row));
            }
            row++;
            // The shares saved in b become the start of the next destination row. Only column 0 of
            // the new b is cleared here; the later columns are reset by the assignment in the
            // corner case.
            std::swap(a, b);
            b[0] = b[1] = b[2] = 0;
            yb = float(double(yb) + sy);
        }
    }
    // If drift kept the last horizontal border from being reached, the sums still in a form the
    // next row, and any rows after it repeat that row.
    if (row < nh) {
        for (int32_t j = 0; j < nw; j++)
            put(a, j);
        for (int32_t r = row + 1; r < nh; r++)
            for (int32_t x = 0; x < nw; x++)
                out->SetPixelColor(x, r, out->GetPixelColor(x, row));
    }
    if (s.GetAlphaPlane() != nullptr)
        for (int32_t y = 0; y < nh; y++)
            for (int32_t x = 0; x < nw; x++)
                out->AlphaSetPixel(x, y, s.AlphaGetPixel(int32_t(x * double(sx)), int32_t(y * double(sy))));
    return out;
}

ImagePtr RefEllipse(const CDibImage& s)
{
    const int32_t w = s.GetWidth(), h = s.GetHeight();
    // The factor k squeezes x so that the ellipse filling the image becomes a circle of radius h /
    // 2, which DiscToSquare can work on; dividing by k afterwards undoes it.
    const float cx = float(w * 0.5), cy = float(h * 0.5), k = float(double(h) / w);
    // Every pixel is written in the loop below, so nothing depends on the initial contents. No
    // alpha is written, and the test expects the transform to drop the plane.
    auto out = std::make_unique<CDibImage>(s, false, false, false);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) {
            // In a 20 x 14 image k is 0.7 and corner (0, 0) gives u = v = -7. Both are stretched
            // to about -9.9, which leads to source (-4, -2), outside the image, so the corner
            // shows background.
            float u = float((x - double(cx)) * k), v = float(y - double(cy)), us, vs;
            DiscToSquare(u, v, us, vs);
            const int32_t sx = int32_t(cx + double(us) / k), sy = int32_t(cy + double(vs));
            // Inside pixels go through their colour, while the palette background is written as an
            // index. A transparentIndex of -1 becomes 255 in the cast, which the corner test
            // expects to read back as 15 at 4 bpp and 1 at 1 bpp.
            if (s.IsInside(sx, sy))
                out->SetPixelColor(x, y, s.GetPixelColor(sx, sy));
            else if (s.GetBpp() == 24)
                out->SetPixelColor(x, y, RGBQUAD{255, 255, 255, 0});
            else
                out->SetPixelIndex(x, y, uint8_t(s.info.transparentIndex));
        }
    return out;
}

// Random images of every depth, with and without alpha and transparency, in a few shapes.
std::vector<RandomShape> RandomSpecs()
{
    // Gives 32 cases: four depths, four shapes, each plain and then with alpha and transparency
    // together. The widths are all odd, so 1 and 4 bpp rows end part way through a byte, and 33
    // pixels at 1 bpp need a fifth byte.
    std::vector<RandomShape> specs;
    const int32_t shapes[][2] = {{1, 1}, {13, 7}, {9, 16}, {33, 5}};
    for (uint32_t bpp : kDepths)
        for (auto& shape : shapes)
            for (int variant = 0; variant < 2; variant++)
                specs.push_back({shape[0], shape[1], bpp, variant == 1, variant == 1});
    return specs;
}

// ---- empty image ----

TEST(TransformsEmpty, EveryOperationFailsAndLeavesTheImageEmpty)
{
    // The arguments are ones that work on a filled image, so a failure can be put down to the
    // missing picture. The three angles cover no turn, a quarter turn and the general case, which
    // must each refuse.
    const std::vector<std::pair<const char*, std::function<bool(CDibImage&)>>> ops = {
        {"Mirror", [](CDibImage& i) { return i.Mirror(); }},
        {"Flip", [](CDibImage& i) { return i.Flip(); }},
        {"AlphaMirror", [](CDibImage& i) { return i.AlphaMirror(); }},
        {"AlphaFlip", [](CDibImage& i) { return i.AlphaFlip(); }},
        {"RotateLeft", [](CDibImage& i) { return i.RotateLeft(); }},
        {"RotateRight", [](CDibImage& i) { return i.RotateRight(); }},
        {"Rotate 0", [](CDibImage& i) { return i.Rotate(0.0f); }},
        {"Rotate 90", [](CDibImage& i) { return i.Rotate(90.0f); }},
        {"Rotate 12.345", [](CDibImage& i) { return i.Rotate(12.345f); }},
        {"Resample", [](CDibImage& i) { return i.Resample(4, 4, false); }},
        {"Resample fast", [](CDibImage& i) { return i.Resample(4, 4, true); }},
        {"Crop", [](CDibImage& i) { return i.Crop(0, 0, 4, 4); }},
    };
    for (const auto& [name, op] : ops) {
        SCOPED_TRACE(name);
        CDibImage image;
        EXPECT_FALSE(op(image));
        EXPECT_FALSE(image.IsValid());
    }
    CDibImage image;
    // EllipseTransform is called for its effect only, so the check is that it copes with an empty
    // image and leaves it empty.
    EllipseTransform(image);
    EXPECT_FALSE(image.IsValid());
}

// ---- mirror and flip ----

TEST(TransformsMirrorFlip, MatchPerPixelReferenceOnEveryDepth)
{
    uint32_t seed = 1;
    for (const RandomShape& shape : RandomSpecs()) {
        SCOPED_TRACE(Describe(shape));
        auto source = MakeRandom(shape, seed++);
        auto mirrored = Clone(*source);
        ASSERT_TRUE(mirrored->Mirror());
        EXPECT_TRUE(SamePicture(*mirrored, *RefMirror(*source)));
        auto flipped = Clone(*source);
        ASSERT_TRUE(flipped->Flip());
        EXPECT_TRUE(SamePicture(*flipped, *RefFlip(*source)));
    }
}

TEST(TransformsMirrorFlip, TwiceRestoresTheImageAndSettingsAreKept)
{
    for (uint32_t bpp : kDepths) {
        SCOPED_TRACE(bpp);
        auto source = MakeRandom({11, 6, bpp, true, true}, bpp);
        // The values 300 and 40 differ from the 72 and 75 that Crop resets to, so a mirror that
        // rebuilt the image with default settings would be caught.
        source->SetXDpi(300);
        source->info.jpegQuality = 40;
        auto image = Clone(*source);
        ASSERT_TRUE(image->Mirror());
        // Without this check, a Mirror that did nothing would pass the double application below.
        EXPECT_FALSE(SamePicture(*image, *source));
        EXPECT_EQ(image->info.xDpi, 300);
        EXPECT_EQ(image->info.jpegQuality, 40);
        EXPECT_EQ(image->info.transparentIndex, source->info.transparentIndex);
        ASSERT_TRUE(image->Mirror());
        EXPECT_TRUE(SamePicture(*image, *source));
        ASSERT_TRUE(image->Flip());
        ASSERT_TRUE(image->Flip());
        EXPECT_TRUE(SamePicture(*image, *source));
    }
}

TEST(TransformsMirrorFlip, RowAndColumnOrderOnA24BitImage)
{
    // Blue holds the column and green the row, so each pixel names its source position. After
    // Mirror, (0, 0) holds blue 2; after Flip it also holds green 1, so it came from (2, 1).
    CDibImage image(3, 2, 24, 0);
    for (int32_t y = 0; y < 2; y++)
        for (int32_t x = 0; x < 3; x++)
            image.SetPixelColor(x, y, RGBQUAD{uint8_t(x), uint8_t(y), 9, 0});
    ASSERT_TRUE(image.Mirror());
    EXPECT_EQ(image.GetPixelColor(0, 0).rgbBlue, 2);
    EXPECT_EQ(image.GetPixelColor(2, 1).rgbBlue, 0);
    EXPECT_EQ(image.GetPixelColor(2, 1).rgbGreen, 1);
    ASSERT_TRUE(image.Flip());
    EXPECT_EQ(image.GetPixelColor(0, 0).rgbGreen, 1);
    EXPECT_EQ(image.GetPixelColor(0, 0).rgbBlue, 2);
}

TEST(TransformsMirrorFlip, AlphaOperationsNeedAPlane)
{
    CDibImage image(4, 3, 8, 0);
    EXPECT_FALSE(image.AlphaMirror());
    EXPECT_FALSE(image.AlphaFlip());
    image.AlphaCreate();
    // The single mark goes from (0, 0) to (3, 0) when mirrored and on to (3, 2) when flipped. The
    // last check also needs a new plane to start at 0.
    image.AlphaSetPixel(0, 0, 7);
    ASSERT_TRUE(image.AlphaMirror());
    EXPECT_EQ(image.AlphaGetPixel(3, 0), 7);
    ASSERT_TRUE(image.AlphaFlip());
    EXPECT_EQ(image.AlphaGetPixel(3, 2), 7);
    EXPECT_EQ(image.AlphaGetPixel(3, 0), 0);
}

// ---- quarter turns ----

// A 3 x 2 image with one marked pixel; the table says where each source pixel must land in the
// 2 x 3 result, both as (x, y) with y counted from the bottom.
struct QuarterCase {
    int32_t srcX, srcY;
    int32_t leftX, leftY;   // after RotateLeft
    int32_t rightX, rightY; // after RotateRight
};

TEST(TransformsQuarterTurn, CornerMappingOfA3x2Image)
{
    // On screen the source reads   a b c   (top row)   and RotateLeft gives  c f   RotateRight  d a
    //                              d e f                                     b e                e b
    //                                                                        a d                f c
    const QuarterCase cases[] = {
        {0, 1, 0, 0, 1, 2}, // a: top-left
        {1, 1, 0, 1, 1, 1}, // b
        {2, 1, 0, 2, 1, 0}, // c: top-right
        {0, 0, 1, 0, 0, 2}, // d: bottom-left
        {1, 0, 1, 1, 0, 1}, // e
        {2, 0, 1, 2, 0, 0}, // f: bottom-right
    };
    for (uint32_t bpp : kDepths)
        for (const QuarterCase& c : cases)
            for (bool left : {true, false}) {
                SCOPED_TRACE(std::to_string(bpp) + " bpp, source (" + std::to_string(c.srcX) + ", " +
                             std::to_string(c.srcY) + ")" + (left ? " left" : " right"));
                CDibImage image(3, 2, bpp, 0);
                const bool palette = bpp != 24;
                // The background is written explicitly so that the check of every destination
                // pixel does not depend on how a new image is filled. Index 1 is used for the mark
                // because it is the highest one a 1 bpp image can hold.
                for (int32_t y = 0; y < 2; y++)
                    for (int32_t x = 0; x < 3; x++) {
                        if (palette)
                            image.SetPixelIndex(x, y, 0);
                        else
                            image.SetPixelColor(x, y, RGBQUAD{0, 0, 0, 0});
                    }
                if (palette)
                    image.SetPixelIndex(c.srcX, c.srcY, 1);
                else
                    image.SetPixelColor(c.srcX, c.srcY, RGBQUAD{1, 2, 3, 0});
                image.AlphaCreate();
                image.AlphaSetPixel(c.srcX, c.srcY, 200);

                ASSERT_TRUE(left ? image.RotateLeft() : image.RotateRight());
                ASSERT_EQ(image.GetWidth(), 2);
                ASSERT_EQ(image.GetHeight(), 3);
                const int32_t ex = left ? c.leftX : c.rightX, ey = left ? c.leftY : c.rightY;
                for (int32_t y = 0; y < 3; y++)
                    for (int32_t x = 0; x < 2; x++) {
                        // All six pixels are compared and not only the target, so a mark copied
                        // twice or left behind also fails. The alpha mark of 200 has to arrive at
                        // the same place as the pixel.
                        const bool marked = x == ex && y == ey;
                        if (palette)
                            EXPECT_EQ(image.GetPixelIndex(x, y), marked ? 1 : 0) << x << "," << y;
                        else
                            EXPECT_EQ(image.GetPixelColor(x, y).rgbRed, marked ? 3 : 0) << x << "," << y;
                        EXPECT_EQ(image.AlphaGetPixel(x, y), marked ? 200 : 0) << x << "," << y;
                    }
            }
}

TEST(TransformsQuarterTurn, MatchPerPixelReferenceOnEveryDepth)
{
    uint32_t seed = 100;
    for (const RandomShape& shape : RandomSpecs()) {
        SCOPED_TRACE(Describe(shape));
        auto source = MakeRandom(shape, seed++);
        source->SetXDpi(150);
        auto left = Clone(*source);
        ASSERT_TRUE(left->RotateLeft());
        EXPECT_TRUE(SamePicture(*left, *RefRotateLeft(*source)));
        EXPECT_EQ(left->info.xDpi, 150);
        auto right = Clone(*source);
        ASSERT_TRUE(right->RotateRight());
        EXPECT_TRUE(SamePicture(*right, *RefRotateRight(*source)));
        // Turning right and then left must restore the source exactly, including palette indices
        // and alpha, because quarter turns only move pixels.
        ASSERT_TRUE(right->RotateLeft());
        EXPECT_TRUE(SamePicture(*right, *source));
    }
}

// ---- rotation by any angle ----

enum class Expect { Identity, Right, Half, Left };

TEST(TransformsRotate, MultiplesOf90AreExactQuarterTurns)
{
    // Angles wrap around, so -270 and 450 both act as 90. A value within a hair of a multiple,
    // such as 90.0004, must also give the exact quarter turn, while 89.9 and 0.01 in the tests
    // below are treated as general angles.
    const struct {
        float angle;
        Expect expect;
    } cases[] = {
        {0.0f, Expect::Identity},  {360.0f, Expect::Identity}, {-720.0f, Expect::Identity},
        {90.0f, Expect::Right},    {-270.0f, Expect::Right},   {450.0f, Expect::Right},
        {90.0004f, Expect::Right}, {180.0f, Expect::Half},     {-180.0f, Expect::Half},
        {270.0f, Expect::Left},    {-90.0f, Expect::Left},
    };
    for (uint32_t bpp : kDepths)
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(bpp) + " bpp, angle " + std::to_string(c.angle));
            auto source = MakeRandom({7, 4, bpp, true, true}, bpp + 7);
            auto expected = Clone(*source);
            switch (c.expect) {
            case Expect::Identity:
                break;
            case Expect::Right:
                ASSERT_TRUE(expected->RotateRight());
                break;
            case Expect::Half:
                // A half turn equals a flip and a mirror together, in either order, and keeps the
                // 7 x 4 size.
                ASSERT_TRUE(expected->Flip());
                ASSERT_TRUE(expected->Mirror());
                break;
            case Expect::Left:
                ASSERT_TRUE(expected->RotateLeft());
                break;
            }
            auto image = Clone(*source);
            ASSERT_TRUE(image->Rotate(c.angle));
            EXPECT_TRUE(SamePicture(*image, *expected));
        }
}

TEST(TransformsRotate, HalfTurnPutsTheTopLeftAtTheBottomRight)
{
    // The index is 10 * y + x, so a stored 10 means source (0, 1) and a stored 2 means source (2,
    // 0).
    CDibImage image(3, 2, 8, 0);
    for (int32_t y = 0; y < 2; y++)
        for (int32_t x = 0; x < 3; x++)
            image.SetPixelIndex(x, y, uint8_t(10 * y + x));
    ASSERT_TRUE(image.Rotate(180.0f));
    EXPECT_EQ(image.GetPixelIndex(2, 0), 10); // source top-left (0, 1)
    EXPECT_EQ(image.GetPixelIndex(0, 1), 2);  // source bottom-right (2, 0)
}

TEST(TransformsRotate, GeneralAngleCanvasUsesTruncatedCorners)
{
    // Corners of a 40 x 30 image turned by 12.345 degrees, truncated: x from 0 to 44, y from
    // -8 to 29; the exact bounding box would be about 45.5 x 37.9.
    auto image = Solid24(40, 30, RGBQUAD{0, 200, 0, 0});
    // Red background and alpha 255 make the uncovered canvas easy to tell from the picture:
    // outside pixels must be red with alpha 0, inside ones green with alpha 255.
    image->info.transparentColor = RGBQUAD{0, 0, 255, 0};
    image->AlphaCreate();
    image->AlphaSet(255);
    ASSERT_TRUE(image->Rotate(12.345f));
    ASSERT_EQ(image->GetWidth(), 44);
    ASSERT_EQ(image->GetHeight(), 37);
    ASSERT_NE(image->GetAlphaPlane(), nullptr);
    const RGBQUAD red{0, 0, 255, 0}, green{0, 200, 0, 0};
    const int32_t corners[][2] = {{0, 0}, {43, 0}, {0, 36}, {43, 36}};
    // Canvas pixel (0, 0) stands for x = 0, y = -8. Turned back, its row is -8 * 0.977 - 0.5,
    // about -8.3 and truncated to -8, so it lies outside the source and shows background.
    for (auto& c : corners) {
        SCOPED_TRACE(std::to_string(c[0]) + "," + std::to_string(c[1]));
        EXPECT_TRUE(image->GetPixelColor(c[0], c[1]) == red);
        EXPECT_EQ(image->AlphaGetPixel(c[0], c[1]), 0);
    }
    EXPECT_TRUE(image->GetPixelColor(22, 18) == green);
    EXPECT_EQ(image->AlphaGetPixel(22, 18), 255);
}

TEST(TransformsRotate, GeneralAngleMatchesPerPixelReference)
{
    const float angles[] = {12.345f, -33.3f, 89.9f, 135.0f, 200.5f};
    uint32_t seed = 200;
    for (const RandomShape& shape : RandomSpecs())
        for (float angle : angles) {
            SCOPED_TRACE(Describe(shape) + ", angle " + std::to_string(angle));
            auto source = MakeRandom(shape, seed++);
            auto image = Clone(*source);
            // Success is required even where nothing is left to draw: the 1 x 1 image at 12.345
            // degrees has all its corners truncated to 0, which gives a 0 x 0 canvas.
            ASSERT_TRUE(image->Rotate(angle));
            EXPECT_TRUE(SamePicture(*image, *RefRotate(*source, angle)));
        }
}

TEST(TransformsRotate, ThinImageWithZeroHeightCanvasDoesNotFail)
{
    // A one-row image turned by a hair gives a canvas of height 0.
    auto image = Solid24(3, 1, RGBQUAD{1, 2, 3, 0});
    // The top edge lands at y = 0.99999998, which truncates to 0, the same as the bottom edge.
    ASSERT_TRUE(image->Rotate(0.01f));
    EXPECT_EQ(image->GetHeight(), 0);
    EXPECT_TRUE(image->IsValid());
}

TEST(TransformsRotate, NonFiniteAngleIsRefused)
{
    auto image = Solid24(4, 4, RGBQUAD{1, 2, 3, 0});
    EXPECT_FALSE(image->Rotate(std::nanf("")));
    EXPECT_FALSE(image->Rotate(INFINITY));
    EXPECT_EQ(image->GetWidth(), 4);
}

TEST(TransformsRotate, CanvasPastThePixelCapFailsAndKeepsTheImage)
{
    const uint64_t cap = MaxPixels();
    // The source has 100 pixels and fits under the cap of 120. Turned by 45 degrees its corners
    // reach from 0 to 13 in x and from -7 to 7 in y, so the canvas would need 13 * 14 = 182.
    SetMaxPixels(120);
    auto image = Solid24(10, 10, RGBQUAD{1, 2, 3, 0});
    const bool rotated = image->Rotate(45.0f);
    // The cap is global, so it is restored before the first check; that way a failing expectation
    // cannot leave the low cap in place for later tests.
    SetMaxPixels(cap);
    EXPECT_FALSE(rotated);
    EXPECT_EQ(image->GetWidth(), 10);
    EXPECT_TRUE(image->GetPixelColor(5, 5) == (RGBQUAD{1, 2, 3, 0}));
}

// ---- resampling ----

TEST(TransformsResample, InvalidSizesFailAndSameSizeIsUnchanged)
{
    auto source = MakeRandom({9, 5, 24, true, false}, 5);
    const std::pair<int32_t, int32_t> bad[] = {{0, 5}, {5, 0}, {-3, 5}, {5, -1}};
    // Both modes must refuse a zero or negative side and leave pixels and alpha as they were.
    for (auto [w, h] : bad)
        for (bool fast : {false, true}) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
            auto image = Clone(*source);
            EXPECT_FALSE(image->Resample(w, h, fast));
            EXPECT_TRUE(SamePicture(*image, *source));
        }
    for (bool fast : {false, true}) {
        auto image = Clone(*source);
        // The buffer address is remembered because equal pixels alone would not show whether the
        // image had been copied into a new buffer.
        const uint8_t* before = image->GetDib();
        EXPECT_TRUE(image->Resample(9, 5, fast));
        EXPECT_EQ(image->GetDib(), before); // not rebuilt
        EXPECT_TRUE(SamePicture(*image, *source));
    }
}

TEST(TransformsResample, HalvingAveragesTwoByTwoBlocks)
{
    auto source = MakeRandom({100, 100, 24, false, false}, 77);
    auto image = Clone(*source);
    ASSERT_TRUE(image->Resample(50, 50, false));
    ASSERT_EQ(image->GetWidth(), 50);
    ASSERT_EQ(image->GetHeight(), 50);
    for (int32_t y = 0; y < 50; y++)
        for (int32_t x = 0; x < 50; x++) {
            const RGBQUAD q[4] = {source->GetPixelColor(2 * x, 2 * y), source->GetPixelColor(2 * x + 1, 2 * y),
                                  source->GetPixelColor(2 * x, 2 * y + 1),
                                  source->GetPixelColor(2 * x + 1, 2 * y + 1)};
            const RGBQUAD got = image->GetPixelColor(x, y);
            // The factor is exactly 2, so no source pixel is split: each sum is 1000 times the
            // four values, divided by 4000. That equals the plain integer quarter, which allows an
            // exact comparison.
            ASSERT_EQ(got.rgbBlue, (q[0].rgbBlue + q[1].rgbBlue + q[2].rgbBlue + q[3].rgbBlue) / 4) << x << "," << y;
            ASSERT_EQ(got.rgbGreen, (q[0].rgbGreen + q[1].rgbGreen + q[2].rgbGreen + q[3].rgbGreen) / 4);
            ASSERT_EQ(got.rgbRed, (q[0].rgbRed + q[1].rgbRed + q[2].rgbRed + q[3].rgbRed) / 4);
        }
}

TEST(TransformsResample, AreaAverageOfFlatWhiteCanLoseOne)
{
    auto image = Solid24(10, 7, RGBQUAD{255, 255, 255, 0});
    ASSERT_TRUE(image->Resample(3, 2, false));
    // Weights truncated to thousandths and a truncated quotient: the first column stays 255,
    // the other two come out at 254.
    for (int32_t y = 0; y < 2; y++)
        for (int32_t x = 0; x < 3; x++) {
            const RGBQUAD c = image->GetPixelColor(x, y);
            // In units of one thousandth, column 0 collects 11669, just above the divisor 11666,
            // so the quotient stays 255. The other columns collect about 11665.5, which gives
            // 254.99 and truncates to 254.
            const uint8_t expected = x == 0 ? 255 : 254;
            EXPECT_EQ(c.rgbBlue, expected) << x << "," << y;
            EXPECT_EQ(c.rgbGreen, expected);
            EXPECT_EQ(c.rgbRed, expected);
        }
}

TEST(TransformsResample, BilinearEnlargementOfFlatWhiteLosesOneAtOffsetPointOne)
{
    auto image = Solid24(10, 10, RGBQUAD{255, 255, 255, 0});
    ASSERT_TRUE(image->Resample(100, 100, false));
    // Column 1 sits at offset 0.1: the float weights 0.9 and 0.1 add up to just under 1.
    const struct {
        int32_t x;
        uint8_t value;
    } cases[] = {{0, 255}, {1, 254}, {2, 255}, {5, 255}, {11, 254}};
    // At column 1 the weights sum to about 0.99999998, so 255 becomes 254.99999 and truncates to
    // 254. At column 2 the rounding of 0.8 goes upwards, the sum is just over 1 and the value
    // stays 255.
    for (const auto& c : cases)
        EXPECT_EQ(image->GetPixelColor(c.x, 0).rgbRed, c.value) << c.x;
}

TEST(TransformsResample, ShrinkingOneWayIsBilinearNotAnAverage)
{
    // Columns alternate 0 and 200. Halving the width by bilinear sampling lands exactly on the
    // even (black) columns at row 0; an area average would give 100.
    CDibImage image(100, 100, 24, 0);
    for (int32_t y = 0; y < 100; y++)
        for (int32_t x = 0; x < 100; x++) {
            const uint8_t v = (x & 1) ? 200 : 0;
            image.SetPixelColor(x, y, RGBQUAD{v, v, v, 0});
        }
    auto source = Clone(image);
    // The area average is used only when both sides shrink. Here the height grows from 100 to 150,
    // so column 10 samples source column 20, which is black.
    ASSERT_TRUE(image.Resample(50, 150, false));
    EXPECT_EQ(image.GetPixelColor(10, 0).rgbGreen, 0);
    EXPECT_TRUE(SamePicture(image, *RefResampleBilinear(*source, 50, 150)));
}

TEST(TransformsResample, PaletteImageBlendsAndStoresTheNearestEntry)
{
    CDibImage image(2, 1, 8, 0);
    image.SetPaletteColor(0, 0, 0, 0);
    image.SetPaletteColor(1, 255, 255, 255);
    image.SetPaletteColor(2, 127, 127, 127);
    // The unused entries get a strong colour far from the greys, so that none of them can be
    // nearer to 127 than entry 2.
    for (int i = 3; i < 256; i++)
        image.SetPaletteColor(uint8_t(i), 255, 0, 0);
    image.SetPixelIndex(0, 0, 0);
    image.SetPixelIndex(1, 0, 1);
    ASSERT_TRUE(image.Resample(4, 1, false));
    // Column 1 lies half way between black and white: 127, stored as the grey entry.
    EXPECT_EQ(image.GetPixelIndex(0, 0), 0);
    EXPECT_EQ(image.GetPixelIndex(1, 0), 2);
    EXPECT_EQ(image.GetPixelIndex(2, 0), 1);
}

// A palette on a lattice of step 6, where blended colours often lie equally near several entries,
// with its first row of entries repeated at the end: each result is the lowest of the nearest.
TEST(TransformsResample, BlendedPaletteColoursTieToTheLowestEntry)
{
    CDibImage image(9, 7, 8, 0);
    for (uint32_t i = 0; i < 256; i++)
        image.SetPaletteColor(uint8_t(i), uint8_t(6 * (i % 7)), uint8_t(6 * (i / 7 % 7)), uint8_t(6 * (i / 49)));
    // Entries 249 to 255 now repeat 0 to 6, so an exact match exists twice and the lower one must
    // win. Between lattice steps, a channel value of 3 is equally far from 0 and 6, which gives
    // ties between different colours as well.
    for (uint32_t i = 0; i < 7; i++)
        image.SetPaletteColor(uint8_t(249 + i), image.GetPaletteColor(uint8_t(i)));
    std::mt19937 rng(11);
    for (int32_t y = 0; y < 7; y++)
        for (int32_t x = 0; x < 9; x++)
            image.SetPixelIndex(x, y, uint8_t(rng() % 256));
    // One size enlarges both ways and the other shrinks the width only.
    const std::pair<int32_t, int32_t> sizes[] = {{31, 23}, {5, 16}};
    for (auto [nw, nh] : sizes) {
        SCOPED_TRACE(std::to_string(nw) + "x" + std::to_string(nh));
        auto resampled = Clone(image);
        ASSERT_TRUE(resampled->Resample(nw, nh, false));
        EXPECT_TRUE(SamePicture(*resampled, *RefResampleBilinear(image, nw, nh)));
    }
}

TEST(TransformsResample, FastPathTakesNearestPixelsThroughTheirColours)
{
    // Entry 9 repeats entry 3; the fast path stores the first entry with that colour.
    CDibImage image(4, 4, 8, 0);
    // One component equals the entry number, so all colours are distinct until entry 9 is
    // overwritten, and every other pixel can be expected to keep its own index.
    for (int i = 0; i < 256; i++)
        image.SetPaletteColor(uint8_t(i), uint8_t(i), 0, 0);
    image.SetPaletteColor(9, image.GetPaletteColor(3));
    for (int32_t y = 0; y < 4; y++)
        for (int32_t x = 0; x < 4; x++)
            image.SetPixelIndex(x, y, uint8_t(20 + 4 * y + x));
    image.SetPixelIndex(2, 2, 9);
    ASSERT_TRUE(image.Resample(2, 2, true));
    EXPECT_EQ(image.GetPixelIndex(0, 0), 20);
    EXPECT_EQ(image.GetPixelIndex(1, 0), 22);
    EXPECT_EQ(image.GetPixelIndex(0, 1), 28);
    // Destination (1, 1) reads source (2, 2), whose index 9 has the colour of entry 3, so 3 is
    // stored.
    EXPECT_EQ(image.GetPixelIndex(1, 1), 3);
}

TEST(TransformsResample, AllPathsMatchPerPixelReferences)
{
    const std::pair<int32_t, int32_t> sizes[] = {{5, 3}, {29, 17}, {40, 2}, {3, 40}, {1, 1}};
    uint32_t seed = 300;
    for (const RandomShape& shape : RandomSpecs())
        for (auto [nw, nh] : sizes) {
            // A resize to the same size returns the image unchanged, whereas the references go
            // through colours and could replace a repeated palette entry by its first copy.
            if (nw == shape.width && nh == shape.height)
                continue;
            SCOPED_TRACE(Describe(shape) + " to " + std::to_string(nw) + "x" + std::to_string(nh));
            auto source = MakeRandom(shape, seed++);
            auto fast = Clone(*source);
            ASSERT_TRUE(fast->Resample(nw, nh, true));
            EXPECT_TRUE(SamePicture(*fast, *RefResampleFast(*source, nw, nh)));
            auto smooth = Clone(*source);
            ASSERT_TRUE(smooth->Resample(nw, nh, false));
            // Averaging needs 24 bpp and a smaller width and height. Palette images and mixed
            // resizes use bilinear sampling, so the reference is chosen by the same rule.
            const bool average = shape.bpp == 24 && nw < shape.width && nh < shape.height;
            auto expected = average ? RefAreaAverage(*source, nw, nh) : RefResampleBilinear(*source, nw, nh);
            EXPECT_TRUE(SamePicture(*smooth, *expected)) << (average ? "area average" : "bilinear");
        }
}

TEST(TransformsResample, LargeBilinearResultsSplitAcrossThreadsMatchReference)
{
    // Big enough for the rows to be shared between two threads.
    const std::pair<int32_t, int32_t> sizes[] = {{331, 207}, {97, 260}, {260, 61}};
    uint32_t seed = 900;
    // Each size grows in at least one direction from 150 x 90, so all of them take the bilinear
    // path and none the area average.
    for (auto [nw, nh] : sizes)
        for (bool alpha : {false, true}) {
            SCOPED_TRACE(std::to_string(nw) + "x" + std::to_string(nh) + (alpha ? " with alpha" : ""));
            auto source = MakeRandom(RandomShape{150, 90, 24, alpha, alpha}, seed++);
            auto image = Clone(*source);
            ASSERT_TRUE(image->Resample(nw, nh, false));
            EXPECT_TRUE(SamePicture(*image, *RefResampleBilinear(*source, nw, nh)));
        }
}

TEST(TransformsResample, AreaAverageMatchesReferenceOnAwkwardRatios)
{
    // Past 8192 pixels the float borders drift: 8217 -> 8215 runs the counters one past the last
    // column (or row) and 8410 -> 8363 falls two short. Nothing may be written outside the
    // accumulators or the image, and no pixel may be left out. The larger ones are computed in
    // bands of destination rows on several threads: whole factors, fractional borders both ways,
    // and reductions large enough for the exact division's slower path.
    const int32_t sizes[][4] = {{10, 7, 3, 2},       {1000, 3, 999, 2},   {997, 5, 331, 4},   {7, 999, 3, 998},
                                {257, 255, 100, 101}, {3, 3, 2, 2},       {1001, 2, 7, 1},    {8217, 3, 8215, 2},
                                {3, 8217, 2, 8215},   {8410, 3, 8363, 2}, {3, 8410, 2, 8363}, {640, 480, 320, 240},
                                {641, 479, 213, 97},  {700, 500, 699, 499}, {900, 400, 7, 5},  {3, 2000, 2, 1999},
                                {2000, 1000, 11, 9}};
    uint32_t seed = 400;
    for (auto& s : sizes) {
        SCOPED_TRACE(std::to_string(s[0]) + "x" + std::to_string(s[1]) + " to " + std::to_string(s[2]) + "x" +
                     std::to_string(s[3]));
        // Alpha is included so that its nearest-pixel lookup is tested at the same ratios as the
        // averaged colours.
        auto source = MakeRandom({s[0], s[1], 24, true, false}, seed++);
        auto image = Clone(*source);
        ASSERT_TRUE(image->Resample(s[2], s[3], false));
        EXPECT_TRUE(SamePicture(*image, *RefAreaAverage(*source, s[2], s[3])));

        // On white, truncation costs only a few levels, so the bound of 250 lets rounding pass but
        // catches pixels that were never written or lost a sizeable share of their sum.
        auto white = Solid24(s[0], s[1], RGBQUAD{255, 255, 255, 0});
        ASSERT_TRUE(white->Resample(s[2], s[3], false));
        for (int32_t y = 0; y < s[3]; y++)
            for (int32_t x = 0; x < s[2]; x++)
                ASSERT_GE(white->GetPixelColor(x, y).rgbGreen, 250) << x << "," << y;
    }
}

TEST(TransformsResample, LargeReductionAveragesWithoutOverflow)
{
    // 10000 source pixels per destination pixel: the sums pass 32 bits.
    auto image = Solid24(1000, 1000, RGBQUAD{200, 100, 250, 0});
    // In thousandths, 10000 pixels * 1000 * 250 makes 2500000000 for the red channel, more than a
    // signed 32-bit sum can hold.
    ASSERT_TRUE(image->Resample(10, 10, false));
    for (int32_t y = 0; y < 10; y++)
        for (int32_t x = 0; x < 10; x++) {
            const RGBQUAD c = image->GetPixelColor(x, y);
            EXPECT_NEAR(c.rgbBlue, 200, 1) << x << "," << y;
            EXPECT_NEAR(c.rgbGreen, 100, 1);
            EXPECT_NEAR(c.rgbRed, 250, 1);
        }
}

TEST(TransformsResample, AlphaIsNearestNeighbour)
{
    auto source = MakeRandom({6, 6, 24, true, false}, 9);
    auto image = Clone(*source);
    ASSERT_TRUE(image->Resample(3, 2, false));
    // The factors are 2 and 3, so destination (x, y) must show alpha from exactly (2x, 3y),
    // although the colours of the same call are averaged.
    for (int32_t y = 0; y < 2; y++)
        for (int32_t x = 0; x < 3; x++)
            EXPECT_EQ(image->AlphaGetPixel(x, y), source->AlphaGetPixel(2 * x, 3 * y));
}

// ---- stop requests ----

TEST(TransformsEscape, StopRequestEndsRotateAndResampleEarlyButTheyStillSucceed)
{
    const struct {
        const char* name;
        std::function<bool(CDibImage&)> op;
        int32_t width, height;
    } cases[] = {
        {"Rotate", [](CDibImage& i) { return i.Rotate(12.345f); }, 44, 37},
        {"Resample", [](CDibImage& i) { return i.Resample(80, 60, false); }, 80, 60},
        {"Resample fast", [](CDibImage& i) { return i.Resample(80, 60, true); }, 80, 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = Solid24(40, 30, RGBQUAD{5, 6, 7, 0});
        // The request is set before the call, so it is already pending when the work starts. The
        // operation still reports success and delivers the new size, which means callers cannot
        // tell from the result that it was stopped.
        image->info.escape = 1;
        ASSERT_TRUE(c.op(*image));
        EXPECT_EQ(image->GetWidth(), c.width);
        EXPECT_EQ(image->GetHeight(), c.height);
        // The stop was seen before the first row was computed.
        EXPECT_FALSE(image->GetPixelColor(c.width / 2, c.height / 2) == (RGBQUAD{5, 6, 7, 0}));
    }
}

// ---- crop ----

TEST(TransformsCrop, WholeImageDropsAlphaAndResetsSettings)
{
    for (uint32_t bpp : kDepths) {
        SCOPED_TRACE(bpp);
        auto source = MakeRandom({9, 6, bpp, true, true}, 50 + bpp);
        // Resolution and quality are moved away from the defaults first; otherwise the checks for
        // 72 and 75 would pass even if Crop kept the old settings.
        source->SetXDpi(300);
        source->SetYDpi(200);
        source->info.jpegQuality = 20;
        auto image = Clone(*source);
        ASSERT_TRUE(image->Crop(0, 0, 9, 6));
        EXPECT_EQ(image->GetAlphaPlane(), nullptr);
        EXPECT_EQ(image->info.xDpi, 72);
        EXPECT_EQ(image->info.yDpi, 72);
        EXPECT_EQ(image->info.jpegQuality, 75);
        EXPECT_EQ(image->info.transparentIndex, source->info.transparentIndex);
        EXPECT_TRUE(image->info.transparentColor == source->info.transparentColor);
        // Crop has dropped the plane, so the source's plane is removed as well before the
        // comparison; SamePicture would fail on that difference alone.
        source->AlphaDelete();
        EXPECT_TRUE(SamePicture(*image, *source));
    }
}

TEST(TransformsCrop, RectanglesCountRowsFromTheTopAndMayComeInEitherOrder)
{
    // Right and bottom are exclusive. In the first case rows 1 and 2 from the top of six are rows
    // 4 and 3 from the bottom, so y0 = 6 - 3 = 3. Corners are sorted and clamped, and an area that
    // ends up empty is refused.
    const struct {
        int32_t left, top, right, bottom;
        bool ok;
        int32_t x0, y0, width, height; // kept source area, y0 counted from the bottom
    } cases[] = {
        {1, 1, 4, 3, true, 1, 3, 3, 2},     // rows 1..2 from the top of a 6-row picture
        {4, 3, 1, 1, true, 1, 3, 3, 2},     // same, corners swapped
        {4, 1, 1, 3, true, 1, 3, 3, 2},     // only the columns swapped
        {-5, -5, 50, 50, true, 0, 0, 7, 6}, // clamped to the image
        {5, 5, 5, 9, false, 0, 0, 0, 0},    // no width
        {0, 2, 7, 2, false, 0, 0, 0, 0},    // no height
        {8, 0, 9, 6, false, 0, 0, 0, 0},    // clamps to an empty column range
    };
    for (uint32_t bpp : kDepths)
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(bpp) + " bpp, " + std::to_string(c.left) + "," + std::to_string(c.top) +
                         "," + std::to_string(c.right) + "," + std::to_string(c.bottom));
            auto source = MakeRandom({7, 6, bpp, false, false}, bpp * 3);
            auto image = Clone(*source);
            ASSERT_EQ(image->Crop(c.left, c.top, c.right, c.bottom), c.ok);
            if (!c.ok) {
                // A refused crop must leave the picture as it was, so it is compared in full with
                // the source.
                EXPECT_TRUE(SamePicture(*image, *source));
                continue;
            }
            ASSERT_EQ(image->GetWidth(), c.width);
            ASSERT_EQ(image->GetHeight(), c.height);
            for (int32_t y = 0; y < c.height; y++)
                for (int32_t x = 0; x < c.width; x++) {
                    if (bpp == 24)
                        ASSERT_TRUE(image->GetPixelColor(x, y) == source->GetPixelColor(c.x0 + x, c.y0 + y));
                    else
                        ASSERT_EQ(image->GetPixelIndex(x, y), source->GetPixelIndex(c.x0 + x, c.y0 + y));
                }
        }
}

// ---- ellipse transform ----

TEST(TransformsEllipse, DiscToSquareSendsCirclesToSquares)
{
    // Each point is scaled along its ray until its longer coordinate equals its distance from the
    // centre. For (-3, 4) the distance is 5 and the factor 5 / 4, which gives (-3.75, 5). The
    // origin has no longer coordinate to divide by and must stay at 0.
    const struct {
        float u, v, u2, v2;
    } cases[] = {
        {0.0f, 0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 1.0f, 0.0f},   {0.6f, 0.8f, 0.75f, 1.0f},
        {-3.0f, 4.0f, -3.75f, 5.0f}, {3.0f, -3.0f, 4.2426405f, -4.2426405f}, {0.0f, -2.0f, 0.0f, -2.0f},
    };
    for (const auto& c : cases) {
        // Starting from -1 makes an output that was never assigned visible, above all at the
        // origin, where 0 is expected.
        float u = -1, v = -1;
        DiscToSquare(c.u, c.v, u, v);
        EXPECT_FLOAT_EQ(u, c.u2) << c.u << "," << c.v;
        EXPECT_FLOAT_EQ(v, c.v2) << c.u << "," << c.v;
    }
}

TEST(TransformsEllipse, CornersShowTheBackground)
{
    const std::pair<int32_t, int32_t> kCorners[] = {{0, 0}, {19, 0}, {0, 13}, {19, 13}};
    const struct {
        uint32_t bpp;
        int32_t transparentIndex;
        uint8_t cornerIndex;
    } cases[] = {{8, -1, 255}, {4, -1, 15}, {1, -1, 1}, {8, 7, 7}};
    // With no transparent index, the background is the highest index of the depth: 255, 15 or 1.
    // With index 7 set, the corners must show 7.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bpp) + " bpp, transparent " + std::to_string(c.transparentIndex));
        auto image = MakeRandom({20, 14, c.bpp, false, false}, c.bpp);
        image->info.transparentIndex = c.transparentIndex;
        EllipseTransform(*image);
        ASSERT_EQ(image->GetWidth(), 20);
        for (auto [x, y] : kCorners)
            EXPECT_EQ(image->GetPixelIndex(x, y), c.cornerIndex) << x << "," << y;
    }
    // At 24 bpp the background is plain white and the alpha plane must be gone after the
    // transform, although the source had one.
    auto image = MakeRandom({20, 14, 24, true, false}, 3);
    EllipseTransform(*image);
    EXPECT_EQ(image->GetAlphaPlane(), nullptr);
    for (auto [x, y] : kCorners)
        EXPECT_TRUE(image->GetPixelColor(x, y) == (RGBQUAD{255, 255, 255, 0})) << x << "," << y;
}

TEST(TransformsEllipse, MatchesPerPixelReferenceAndKeepsSettings)
{
    uint32_t seed = 500;
    for (const RandomShape& shape : RandomSpecs()) {
        SCOPED_TRACE(Describe(shape));
        auto source = MakeRandom(shape, seed++);
        // The resolution is set on the source before cloning and checked afterwards, because
        // unlike Crop this transform has to keep the settings.
        source->SetXDpi(123);
        auto image = Clone(*source);
        EllipseTransform(*image);
        auto expected = RefEllipse(*source);
        EXPECT_TRUE(SamePicture(*image, *expected));
        EXPECT_EQ(image->info.xDpi, 123);
    }
}

} // namespace
