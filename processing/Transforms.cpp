// Geometric transforms: mirror, flip, quarter turns, rotation by any angle, resampling, crop and
// the ellipse transform. Every operation builds its result in a working image and ends with
// Transfer, so the image object (and every pointer to it) survives.
//
// The pixel loops work on row pointers; each one gives the same bytes as going through the
// pixel accessors, including the accessors' border values for points outside the image.
// Floating-point values that the algorithms keep as 32-bit floats are computed in double and
// then stored into a float; conversions to integer truncate toward zero.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/DibImage.h"
#include "core/PixelRow.h"
#include "processing/NearestPalette.h"
#include "processing/RowParallel.h"

namespace {

uint8_t* Row(const CDibImage& image, int32_t y) { return image.GetBits() + size_t(y) * image.info.rowBytes; }

// What GetPixelIndex reports outside a palette image.
uint8_t BorderIndex(const CDibImage& image)
{
    return image.info.transparentIndex != -1 ? uint8_t(image.info.transparentIndex) : 0;
}

// Truncation toward zero that cannot overflow (values here are far inside the range anyway).
inline int64_t Trunc(double v)
{
    if (!(v > -4.0e18 && v < 4.0e18))
        return v > 0 ? int64_t(4.0e18) : (v < 0 ? -int64_t(4.0e18) : 0);
    return int64_t(v);
}

inline uint8_t ClampChannel(int64_t v) { return uint8_t(std::clamp<int64_t>(v, 0, 255)); }

inline int32_t Percent(int64_t row, int64_t rows) { return rows > 0 ? int32_t(row * 100 / rows) : 0; }

// The copy Flip and Mirror build their result in: the picture with its settings and alpha plane;
// false when there is no picture or the copy could not be made.
bool WorkingCopy(const CDibImage& image, CDibImage& work)
{
    if (!image.IsValid())
        return false;
    return work.Copy(image, false, false, true) && (image.GetAlphaPlane() == nullptr || work.GetAlphaPlane() != nullptr);
}

// Pixel bytes that an operation does not write (row padding, rows left by a stop request) are
// zero rather than whatever the allocator left there.
void ClearPixels(CDibImage& image)
{
    if (image.GetBits() != nullptr)
        std::memset(image.GetBits(), 0, image.header.biSizeImage);
}

// Working image of the operations that change the layout: the source's settings, the new size,
// the same depth, format code and palette, and an alpha plane when the source has one.
bool MakeWorkingImage(const CDibImage& source, CDibImage& work, int32_t width, int32_t height)
{
    work.CopyInfo(source);
    if (work.Create(width, height, source.GetBpp(), source.info.formatCode) == nullptr)
        return false;
    work.SetPalette(source.GetPalette(), 256);
    ClearPixels(work);
    if (source.GetAlphaPlane() != nullptr && !work.AlphaCreate())
        return false;
    return true;
}

// For each palette entry, the index that SetPixelColor stores for that entry's colour.
std::vector<uint8_t> NearestOfEntries(const CDibImage& image)
{
    std::vector<uint8_t> map(256, 0);
    const RGBQUAD* pal = image.GetPalette();
    for (uint32_t i = 0; pal != nullptr && i < image.header.biClrUsed; i++)
        map[i] = image.GetNearestIndex(pal[i]);
    return map;
}

// Colour of a source pixel for blending: the stored bytes of a 24-bit image, the palette entry of
// a palette image; outside the image the accessors' border colour.
inline RGBQUAD SourceColor(const CDibImage& image, int32_t x, int32_t y)
{
    if (!image.IsInside(x, y))
        return image.GetBpp() == 24 ? image.GetPixelColor(x, y) : image.GetPaletteColor(image.GetPixelIndex(x, y));
    const uint8_t* row = Row(image, y);
    if (image.GetBpp() == 24) {
        const uint8_t* p = row + size_t(x) * 3;
        return RGBQUAD{p[0], p[1], p[2], 0};
    }
    return image.GetPalette()[ReadRowIndex(row, x, image.GetBpp())];
}

} // namespace

// ---- mirror and flip ----

bool CDibImage::AlphaFlip()
{
    if (dib == nullptr || alphaPlane == nullptr)
        return false;
    const int32_t width = GetWidth();
    const int32_t height = GetHeight();
    uint8_t* plane = AllocBuffer(PixelCount());
    if (plane == nullptr)
        return false;
    for (int32_t i = 0; i < height; i++)
        std::memcpy(plane + size_t(i) * width, alphaPlane + size_t(height - 1 - i) * width, size_t(width));
    ReplaceAlphaPlane(plane);
    return true;
}

bool CDibImage::AlphaMirror()
{
    if (dib == nullptr || alphaPlane == nullptr)
        return false;
    const int32_t width = GetWidth();
    const int32_t height = GetHeight();
    uint8_t* plane = AllocBuffer(PixelCount());
    if (plane == nullptr)
        return false;
    for (int32_t y = 0; y < height; y++) {
        const uint8_t* src = alphaPlane + size_t(y) * width;
        uint8_t* dst = plane + size_t(y) * width;
        for (int32_t x = 0; x < width; x++)
            dst[x] = src[width - 1 - x];
    }
    ReplaceAlphaPlane(plane);
    return true;
}

bool CDibImage::Flip()
{
    CDibImage work(info.formatCode);
    if (!WorkingCopy(*this, work))
        return false;
    const int32_t height = GetHeight();
    for (int32_t i = 0; i < height; i++)
        std::memcpy(work.RowAddress(i), RowAddress(height - 1 - i), info.rowBytes);
    if (work.alphaPlane != nullptr && !work.AlphaFlip())
        return false;
    Transfer(work);
    return true;
}

bool CDibImage::Mirror()
{
    CDibImage work(info.formatCode);
    if (!WorkingCopy(*this, work))
        return false;
    ClearPixels(work);
    const int32_t width = GetWidth();
    const int32_t height = GetHeight();
    const uint32_t bpp = GetBpp();
    for (int32_t y = 0; y < height; y++) {
        const uint8_t* src = RowAddress(y);
        uint8_t* dst = work.RowAddress(y);
        if (bpp == 24) {
            for (int32_t x = 0; x < width; x++)
                std::memcpy(dst + size_t(x) * 3, src + size_t(width - 1 - x) * 3, 3);
        } else if (bpp == 8) {
            for (int32_t x = 0; x < width; x++)
                dst[x] = src[width - 1 - x];
        } else {
            for (int32_t x = 0; x < width; x++)
                WriteRowIndex(dst, x, bpp, ReadRowIndex(src, width - 1 - x, bpp));
        }
    }
    if (work.alphaPlane != nullptr && !work.AlphaMirror())
        return false;
    Transfer(work);
    return true;
}

// ---- quarter turns ----

namespace {

struct SourcePoint {
    int32_t x, y;
};

// A quarter turn into a working image of the swapped size: result pixel (column c, row r), for
// c < height and r < width, is the source pixel at at(c, r), an {x, y} pair. The alpha plane
// turns the same way.
template <typename At> bool TurnQuarter(CDibImage& image, At at)
{
    const int32_t width = image.GetWidth();
    const int32_t height = image.GetHeight();
    const uint32_t bpp = image.GetBpp();
    CDibImage work;
    if (!MakeWorkingImage(image, work, height, width))
        return false;
    const uint8_t* const bits = image.GetBits();
    const size_t stride = image.info.rowBytes;
    for (int32_t r = 0; r < width; r++) {
        uint8_t* dst = Row(work, r);
        if (bpp == 24) {
            for (int32_t c = 0; c < height; c++) {
                const auto [sx, sy] = at(c, r);
                std::memcpy(dst + size_t(c) * 3, bits + size_t(sy) * stride + size_t(sx) * 3, 3);
            }
        } else {
            for (int32_t c = 0; c < height; c++) {
                const auto [sx, sy] = at(c, r);
                WriteRowIndex(dst, c, bpp, ReadRowIndex(bits + size_t(sy) * stride, sx, bpp));
            }
        }
    }
    if (const uint8_t* alpha = image.GetAlphaPlane()) {
        uint8_t* turned = work.GetAlphaPlane();
        for (int32_t r = 0; r < width; r++)
            for (int32_t c = 0; c < height; c++) {
                const auto [sx, sy] = at(c, r);
                turned[size_t(r) * height + c] = alpha[size_t(sy) * width + sx];
            }
    }
    image.Transfer(work);
    return true;
}

} // namespace

bool CDibImage::RotateLeft()
{
    if (dib == nullptr)
        return false;
    // Counter-clockwise: the source's left column becomes the bottom row.
    const int32_t height = GetHeight();
    return TurnQuarter(*this, [height](int32_t c, int32_t r) { return SourcePoint{r, height - 1 - c}; });
}

bool CDibImage::RotateRight()
{
    if (dib == nullptr)
        return false;
    // Clockwise: the source's right column becomes the bottom row.
    const int32_t width = GetWidth();
    return TurnQuarter(*this, [width](int32_t c, int32_t r) { return SourcePoint{width - 1 - r, c}; });
}

// ---- rotation by any angle ----

bool CDibImage::Rotate(float angle)
{
    if (dib == nullptr || !std::isfinite(angle))
        return false;

    // Whole quarter turns (to the thousandth of a degree) are exact pixel moves; the general
    // sampling below would shift the picture by a pixel.
    if (std::fabs(double(angle)) < 1.0e12) {
        const long long thousandths = std::llround(double(angle) * 1000.0);
        if (thousandths % 90000 == 0) {
            const long long quarter = ((thousandths / 90000) % 4 + 4) % 4;
            switch (quarter) {
            case 1:
                return RotateRight();
            case 2:
                return Flip() && Mirror();
            case 3:
                return RotateLeft();
            default:
                return true;
            }
        }
    }

    const double theta = -double(angle) * std::acos(0.0) / 90.0;
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    const int32_t width = GetWidth();
    const int32_t height = GetHeight();

    // Box around the turned corners, with truncated coordinates and no margin.
    const double cornerX[4] = {0.0, double(width), 0.0, double(width) - 1.0};
    const double cornerY[4] = {0.0, 0.0, double(height), double(height)};
    int64_t minX = 0, maxX = 0, minY = 0, maxY = 0;
    for (int i = 0; i < 4; i++) {
        const int64_t tx = Trunc(cornerX[i] * c - cornerY[i] * s);
        const int64_t ty = Trunc(cornerX[i] * s + cornerY[i] * c);
        minX = i == 0 ? tx : std::min(minX, tx);
        maxX = i == 0 ? tx : std::max(maxX, tx);
        minY = i == 0 ? ty : std::min(minY, ty);
        maxY = i == 0 ? ty : std::max(maxY, ty);
    }
    const int64_t newWidth = maxX - minX;
    const int64_t newHeight = maxY - minY;
    if (newWidth > INT32_MAX || newHeight > INT32_MAX)
        return false;

    CDibImage work;
    if (!MakeWorkingImage(*this, work, int32_t(newWidth), int32_t(newHeight)))
        return false;

    const uint32_t bpp = GetBpp();
    const uint8_t border = BorderIndex(*this);
    const RGBQUAD borderColor = GetTransColor();
    // Rows of the result are independent and shared between threads; row r samples along the
    // line y = minY + r.
    const uint8_t* const bits = GetBits();
    const size_t stride = info.rowBytes;
    const uint8_t* const alphaSource = alphaPlane;
    auto makeWorker = [&] {
        return [&](int32_t r) {
            const double y = double(minY + r);
            const double ys = y * s;
            const double yc = y * c;
            uint8_t* dst = work.RowAddress(r);
            uint8_t* alphaRow = work.alphaPlane != nullptr ? work.alphaPlane + size_t(r) * size_t(newWidth) : nullptr;
            for (int64_t x = minX; x < maxX; x++) {
                const int64_t k = x - minX;
                const int64_t sx = Trunc(double(x) * c + ys - 0.5);
                const int64_t sy = Trunc(yc - double(x) * s - 0.5);
                const bool inside = sx >= 0 && sy >= 0 && sx < width && sy < height;
                const uint8_t* src = inside ? bits + size_t(sy) * stride : nullptr;
                if (bpp == 24) {
                    uint8_t* d = dst + size_t(k) * 3;
                    if (inside) {
                        std::memcpy(d, src + size_t(sx) * 3, 3);
                    } else {
                        d[0] = borderColor.rgbBlue;
                        d[1] = borderColor.rgbGreen;
                        d[2] = borderColor.rgbRed;
                    }
                } else {
                    WriteRowIndex(dst, int32_t(k), bpp, inside ? ReadRowIndex(src, int32_t(sx), bpp) : border);
                }
                if (alphaRow != nullptr)
                    alphaRow[k] = inside ? alphaSource[size_t(sy) * width + size_t(sx)] : 0;
            }
        };
    };
    if (!rowparallel::RunRows(info, int32_t(newHeight), uint64_t(newWidth) * 8, makeWorker))
        return false;
    Transfer(work);
    return true;
}

// ---- resampling ----

namespace {

// The area average of a 24-bit shrink, integer weights in thousandths of a source pixel.
//
// Walked row after row, the algorithm keeps two accumulator rows: A for the current destination
// row and B for the share of a border row that belongs to the next one; a destination pixel is
// complete when its last border column has been added. Every share is a product of the source
// value and the two weights (truncated per share), so a destination row is the sum of the shares
// of its own source rows and can be computed on its own once the borders are known: they come
// from float counters that advance by the scale at every border, the same for every row.

// Where a source column (or row) falls: the destination pixel it adds to, and, when it straddles
// a border, the thousandths of it that belong to the next destination pixel (else -1).
struct AreaStep {
    int32_t slot;
    int32_t share;
};

// The steps of count source columns or rows for the given scale; borders receives the number of
// borders crossed.
std::vector<AreaStep> AreaSteps(int32_t count, float scale, int32_t& borders)
{
    std::vector<AreaStep> steps(static_cast<size_t>(count));
    float border = float(double(scale) - 1.0);
    int32_t slot = 0;
    for (int32_t i = 0; i < count; i++) {
        if (double(i) < double(border)) {
            steps[size_t(i)] = {slot, -1};
            continue;
        }
        const int64_t share = std::clamp<int64_t>(Trunc((double(i) - double(border)) * 1000.0), 0, 1000);
        steps[size_t(i)] = {slot, int32_t(share)};
        slot++;
        border = float(double(border) + double(scale));
    }
    borders = slot;
    return steps;
}

// The columns of one destination pixel: the source columns first .. border - 1 lie inside it,
// column border straddles its right edge and gives share thousandths to the next pixel. The
// pixel after the last column border has no border column (border is then the row's width and
// share 0).
struct AreaSpan {
    int32_t first, border, share;
};

std::vector<AreaSpan> AreaSpans(const std::vector<AreaStep>& columns, int32_t slots)
{
    std::vector<AreaSpan> spans;
    int32_t first = 0;
    for (int32_t x = 0; x < int32_t(columns.size()); x++) {
        const AreaStep c = columns[size_t(x)];
        if (c.slot >= slots)
            return spans;
        if (c.share >= 0) {
            spans.push_back({first, x, c.share});
            first = x + 1;
        }
    }
    if (int32_t(spans.size()) < slots)
        spans.push_back({first, int32_t(columns.size()), 0});
    return spans;
}

// Adds one source row, counted with weight thousandths of its height, to the accumulators (one
// blue, green, red triple per destination pixel and a spare triple for the last border's share).
// With weight 1000 every share is exact, so src may also hold the sums of several such rows.
template <typename Value>
void AddAreaRow(const Value* src, const std::vector<AreaSpan>& spans, int32_t width, int64_t weight, int64_t* acc)
{
    for (const AreaSpan& s : spans) {
        // weight x p summed over the inside columns is the sum of the weighted values.
        int64_t sum[3] = {0, 0, 0};
        const Value* p = src + size_t(s.first) * 3;
        for (int32_t x = s.first; x < s.border; x++, p += 3) {
            sum[0] += p[0];
            sum[1] += p[1];
            sum[2] += p[2];
        }
        for (int ch = 0; ch < 3; ch++)
            acc[ch] += weight * sum[ch];
        if (s.border < width) {
            const int64_t stay = 1000 - s.share;
            if (weight == 1000) {
                // The shares below without the division, which is exact here.
                for (int ch = 0; ch < 3; ch++) {
                    acc[ch] += stay * int64_t(p[ch]);
                    acc[3 + ch] += s.share * int64_t(p[ch]);
                }
            } else {
                for (int ch = 0; ch < 3; ch++) {
                    acc[ch] += weight * stay * int64_t(p[ch]) / 1000;
                    acc[3 + ch] += weight * s.share * int64_t(p[ch]) / 1000;
                }
            }
        }
        acc += 3;
    }
}

// v / area truncated and clamped to a byte, for 0 <= v < 2^53; a 64-bit division per channel
// would cost more than all the sums. While every v stays below 2^31 (reductions up to about 90
// times each way) the quotient is one multiplication and a shift: with l = ceil(log2 area) and
// m = ceil(2^(31 + l) / area), floor(v / area) = floor(v m / 2^(31 + l)) for all v < 2^31
// (Granlund and Montgomery). Otherwise the product with the rounded inverse is within one of the
// quotient, and one step on the remainder makes it exact.
struct AreaDivisor {
    int64_t area;
    double inverse;
    bool small;
    uint64_t multiplier = 0;
    int shift = 0;
    AreaDivisor(int64_t a, int64_t largestSum) : area(a), inverse(1.0 / double(a)), small(largestSum < (int64_t(1) << 31))
    {
        int l = 0;
        while ((int64_t(1) << l) < a)
            l++;
        shift = 31 + l;
        small = small && l <= 32;
        if (small)
            multiplier = uint64_t(((unsigned __int128)1 << shift) + uint64_t(a) - 1) / uint64_t(a);
    }
    uint8_t operator()(int64_t v) const
    {
        if (small)
            return ClampChannel(int64_t((uint64_t(v) * multiplier) >> shift));
        int64_t q = int64_t(double(v) * inverse);
        const int64_t r = v - q * area;
        q += int64_t(r >= area) - int64_t(r < 0);
        return ClampChannel(q);
    }
};

// Rows whose bytes a 32-bit column sum can hold.
constexpr int64_t kMaxSummedRows = int64_t(UINT32_MAX / 255);

// Fills work with the area average of source; false when the accumulators cannot be allocated.
bool AreaAverage(const CDibImage& source, CDibImage& work, float sx, float sy)
{
    const int32_t width = source.GetWidth();
    const int32_t height = source.GetHeight();
    const int32_t newWidth = work.GetWidth();
    const int32_t newHeight = work.GetHeight();
    // A destination pixel takes shares of at most ceil(sx) + 1 columns of ceil(sy) + 1 rows.
    const int64_t largestSum = 255 * 1000 * (int64_t(std::ceil(double(sx))) + 1) * (int64_t(std::ceil(double(sy))) + 1);
    const AreaDivisor divide(std::max<int64_t>(1, Trunc(double(sx) * double(sy) * 1000.0)), largestSum);

    int32_t columnBorders = 0, rowBorders = 0;
    const std::vector<AreaStep> columns = AreaSteps(width, sx, columnBorders);
    const std::vector<AreaStep> rows = AreaSteps(height, sy, rowBorders);
    const std::vector<AreaSpan> spans = AreaSpans(columns, newWidth);
    // Source rows of each destination row: from the border row of the one before (its share) to
    // its own border row (the rest of that row); the last row may end without a border.
    std::vector<int32_t> firstRow(size_t(newHeight) + 1, 0), lastRow(size_t(newHeight) + 1, height - 1);
    for (int32_t y = 0; y < height; y++) {
        const AreaStep r = rows[size_t(y)];
        if (r.share < 0 || r.slot >= newHeight)
            continue;
        lastRow[size_t(r.slot)] = y;
        firstRow[size_t(r.slot) + 1] = y;
    }
    // Rows completed at a border, and the partly filled row after the last border.
    const int32_t computed = std::min(newHeight, rowBorders + 1);
    // A border row completes the pixels up to the last column border and one more; float
    // rounding on very wide images can leave that short of the width, and the remaining pixels
    // repeat the last one. The partly filled last row takes every pixel from its accumulators.
    const int32_t bordered = std::min(newWidth, columnBorders + 1);
    auto pixelsOfRow = [&](int32_t r) { return r < rowBorders ? bordered : newWidth; };

    const uint64_t workPerRow = uint64_t(width) * 3 * uint64_t(double(sy) + 1.0);
    const bool ok = rowparallel::ForBands(computed, workPerRow, [&](int32_t r0, int32_t r1) {
        std::vector<int64_t> acc(3 * (size_t(newWidth) + 1));
        // The whole rows of a destination row (weight 1000) are summed column by column first
        // and spread across the destination pixels once.
        std::vector<uint32_t> columnSums(3 * size_t(width));
        int64_t summed = 0;
        auto spreadSums = [&] {
            if (summed > 0)
                AddAreaRow(columnSums.data(), spans, width, 1000, acc.data());
            std::fill(columnSums.begin(), columnSums.end(), 0);
            summed = 0;
        };
        for (int32_t r = r0; r < r1; r++) {
            std::fill(acc.begin(), acc.end(), 0);
            for (int32_t y = firstRow[size_t(r)]; y <= lastRow[size_t(r)]; y++) {
                const AreaStep step = rows[size_t(y)];
                int64_t weight = 1000;
                if (step.share >= 0)
                    weight = step.slot == r ? 1000 - step.share : step.share;
                if (weight == 1000) {
                    const uint8_t* src = Row(source, y);
                    for (size_t k = 0; k < columnSums.size(); k++)
                        columnSums[k] += src[k];
                    if (++summed == kMaxSummedRows)
                        spreadSums();
                } else if (weight != 0) {
                    AddAreaRow(Row(source, y), spans, width, weight, acc.data());
                }
            }
            spreadSums();
            const int32_t pixels = pixelsOfRow(r);
            uint8_t* d = Row(work, r);
            for (size_t k = 0; k < 3 * size_t(pixels); k++)
                d[k] = divide(acc[k]);
            for (int32_t k = pixels; k < newWidth; k++)
                std::memcpy(d + size_t(k) * 3, d + size_t(pixels - 1) * 3, 3);
        }
    });
    if (!ok)
        return false;
    // Rows that the row borders never reach on very tall images repeat the last one computed.
    for (int32_t r = computed; r < newHeight; r++)
        std::memcpy(Row(work, r), Row(work, computed - 1), size_t(newWidth) * 3);
    return true;
}

} // namespace

bool CDibImage::Resample(int32_t newWidth, int32_t newHeight, bool fast)
{
    if (dib == nullptr || newWidth <= 0 || newHeight <= 0)
        return false;
    const int32_t width = GetWidth();
    const int32_t height = GetHeight();
    if (newWidth == width && newHeight == height)
        return true;

    const float sx = float(double(width) / double(newWidth));
    const float sy = float(double(height) / double(newHeight));
    CDibImage work;
    if (!MakeWorkingImage(*this, work, newWidth, newHeight))
        return false;

    const uint32_t bpp = GetBpp();
    const bool palette = bpp != 24;
    std::vector<int64_t> srcX(size_t(newWidth), 0);
    for (int32_t x = 0; x < newWidth; x++)
        srcX[x] = Trunc(double(x) * double(sx));

    if (fast) {
        // Nearest neighbour; palette pixels go through their colour, so each one gets the
        // nearest entry of the (same) palette.
        const std::vector<uint8_t> nearest = NearestOfEntries(*this);
        const RGBQUAD borderColor = GetTransColor();
        const uint8_t borderIndex = GetNearestIndex(borderColor);
        for (int32_t y = 0; y < newHeight; y++) {
            info.progress = Percent(y, newHeight);
            if (info.escape != 0)
                break;
            const int64_t sy0 = Trunc(double(y) * double(sy));
            const bool rowInside = sy0 >= 0 && sy0 < height;
            const uint8_t* src = rowInside ? RowAddress(int32_t(sy0)) : nullptr;
            uint8_t* dst = work.RowAddress(y);
            for (int32_t x = 0; x < newWidth; x++) {
                const int64_t sx0 = srcX[x];
                const bool inside = rowInside && sx0 >= 0 && sx0 < width;
                if (!palette) {
                    uint8_t* d = dst + size_t(x) * 3;
                    if (inside) {
                        std::memcpy(d, src + size_t(sx0) * 3, 3);
                    } else {
                        d[0] = borderColor.rgbBlue;
                        d[1] = borderColor.rgbGreen;
                        d[2] = borderColor.rgbRed;
                    }
                } else {
                    WriteRowIndex(dst, x, bpp, inside ? nearest[ReadRowIndex(src, int32_t(sx0), bpp)] : borderIndex);
                }
            }
        }
    } else if (!palette && newWidth < width && newHeight < height) {
        if (!AreaAverage(*this, work, sx, sy))
            return false;
    } else {
        // Bilinear; the weights are 32-bit floats, so a flat area can come out one below its
        // value.
        struct Tap {
            int32_t i0, i1;
            float d, od;
        };
        auto tap = [](double f, int32_t size) {
            const int64_t i = Trunc(f);
            const float d = float(f - double(i));
            const float od = float(1.0 - double(d));
            const int64_t i1 = std::min<int64_t>(size - 1, i + 1);
            return Tap{int32_t(std::clamp<int64_t>(i, INT32_MIN, INT32_MAX)),
                       int32_t(std::clamp<int64_t>(i1, INT32_MIN, INT32_MAX)), d, od};
        };
        std::vector<Tap> columns(static_cast<size_t>(newWidth));
        for (int32_t x = 0; x < newWidth; x++)
            columns[x] = tap(double(x) * double(sx), width);
        // A 24-bit source whose taps all lie inside it is read through row pointers, with rows
        // shared between threads; the same arithmetic as the general loop below.
        auto inside = [](const Tap& t, int32_t size) { return t.i0 >= 0 && t.i1 >= 0 && t.i0 < size && t.i1 < size; };
        bool tapsInside = std::all_of(columns.begin(), columns.end(), [&](const Tap& t) { return inside(t, width); });
        for (int32_t y = 0; y < newHeight && tapsInside; y++)
            tapsInside = inside(tap(double(y) * double(sy), height), height);
        if (!palette && tapsInside) {
            const uint8_t* const bits = GetBits();
            const size_t srcStride = info.rowBytes;
            auto makeWorker = [&] {
                return [&](int32_t y) {
                    const Tap ty = tap(double(y) * double(sy), height);
                    const uint8_t* r0 = bits + size_t(ty.i0) * srcStride;
                    const uint8_t* r1 = bits + size_t(ty.i1) * srcStride;
                    const double yod = double(ty.od), yd = double(ty.d);
                    uint8_t* d = work.RowAddress(y);
                    for (int32_t x = 0; x < newWidth; x++, d += 3) {
                        const Tap& tx = columns[size_t(x)];
                        const uint8_t* p00 = r0 + size_t(tx.i0) * 3;
                        const uint8_t* p10 = r0 + size_t(tx.i1) * 3;
                        const uint8_t* p01 = r1 + size_t(tx.i0) * 3;
                        const uint8_t* p11 = r1 + size_t(tx.i1) * 3;
                        const double xod = double(tx.od), xd = double(tx.d);
                        for (int ch = 0; ch < 3; ch++) {
                            const double v = xod * (yod * p00[ch] + yd * p01[ch]) + xd * (yod * p10[ch] + yd * p11[ch]);
                            d[ch] = ClampChannel(Trunc(v));
                        }
                    }
                };
            };
            if (!rowparallel::RunRows(info, newHeight, uint64_t(newWidth) * 12, makeWorker))
                return false;
        } else {
            CNearestPalette cache(work);
            for (int32_t y = 0; y < newHeight; y++) {
                info.progress = Percent(y, newHeight);
                if (info.escape != 0)
                    break;
                const Tap ty = tap(double(y) * double(sy), height);
                uint8_t* dst = work.RowAddress(y);
                for (int32_t x = 0; x < newWidth; x++) {
                    const Tap& tx = columns[x];
                    const RGBQUAD c00 = SourceColor(*this, tx.i0, ty.i0);
                    const RGBQUAD c10 = SourceColor(*this, tx.i1, ty.i0);
                    const RGBQUAD c01 = SourceColor(*this, tx.i0, ty.i1);
                    const RGBQUAD c11 = SourceColor(*this, tx.i1, ty.i1);
                    auto blend = [&](uint8_t v00, uint8_t v10, uint8_t v01, uint8_t v11) {
                        const double v = double(tx.od) * (double(ty.od) * v00 + double(ty.d) * v01) +
                                         double(tx.d) * (double(ty.od) * v10 + double(ty.d) * v11);
                        return ClampChannel(Trunc(v));
                    };
                    const RGBQUAD out{blend(c00.rgbBlue, c10.rgbBlue, c01.rgbBlue, c11.rgbBlue),
                                      blend(c00.rgbGreen, c10.rgbGreen, c01.rgbGreen, c11.rgbGreen),
                                      blend(c00.rgbRed, c10.rgbRed, c01.rgbRed, c11.rgbRed), 0};
                    if (palette) {
                        WriteRowIndex(dst, x, bpp, cache.Find(out));
                    } else {
                        uint8_t* d = dst + size_t(x) * 3;
                        d[0] = out.rgbBlue;
                        d[1] = out.rgbGreen;
                        d[2] = out.rgbRed;
                    }
                }
            }
        }
    }

    // Alpha is always resampled by nearest neighbour.
    if (work.alphaPlane != nullptr) {
        for (int32_t y = 0; y < newHeight; y++) {
            const int64_t sy0 = Trunc(double(y) * double(sy));
            uint8_t* dst = work.alphaPlane + size_t(y) * newWidth;
            for (int32_t x = 0; x < newWidth; x++) {
                const int64_t sx0 = srcX[x];
                const bool inside = sy0 >= 0 && sy0 < height && sx0 >= 0 && sx0 < width;
                dst[x] = inside ? alphaPlane[size_t(sy0) * width + size_t(sx0)] : 0;
            }
        }
    }
    Transfer(work);
    return true;
}

// ---- crop ----

bool CDibImage::Crop(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    if (dib == nullptr)
        return false;
    const int32_t width = GetWidth();
    const int32_t height = GetHeight();
    int32_t x0 = std::clamp(left, 0, width);
    int32_t x1 = std::clamp(right, 0, width);
    int32_t y0 = height - std::clamp(top, 0, height);
    int32_t y1 = height - std::clamp(bottom, 0, height);
    if (x0 == x1 || y0 == y1)
        return false;
    if (x0 > x1)
        std::swap(x0, x1);
    if (y0 > y1)
        std::swap(y0, y1);

    const uint32_t bpp = GetBpp();
    CDibImage work(info.formatCode);
    if (work.Create(x1 - x0, y1 - y0, bpp, info.formatCode) == nullptr)
        return false;
    work.SetPalette(GetPalette(), header.biClrUsed);
    work.info.transparentIndex = info.transparentIndex;
    work.info.transparentColor = info.transparentColor;
    work.info.iccProfile = info.iccProfile;
    ClearPixels(work);

    for (int32_t y = y0; y < y1; y++) {
        const uint8_t* src = RowAddress(y);
        uint8_t* dst = work.RowAddress(y - y0);
        if (bpp >= 8)
            std::memcpy(dst, src + size_t(x0) * bpp / 8, size_t(x1 - x0) * bpp / 8);
        else
            for (int32_t x = x0; x < x1; x++)
                WriteRowIndex(dst, x - x0, bpp, ReadRowIndex(src, x, bpp));
    }
    Transfer(work);
    return true;
}

// ---- ellipse transform ----

void DiscToSquare(float u, float v, float& uOut, float& vOut)
{
    if (u == 0.0f && v == 0.0f) {
        uOut = u;
        vOut = v;
        return;
    }
    const double r = std::sqrt(double(u) * u + double(v) * v);
    const double f = std::fabs(v) >= std::fabs(u) ? std::fabs(r / v) : std::fabs(r / u);
    uOut = float(double(u) * f);
    vOut = float(double(v) * f);
}

void EllipseTransform(CDibImage& image)
{
    if (!image.IsValid())
        return;
    const int32_t width = image.GetWidth();
    const int32_t height = image.GetHeight();
    if (width == 0 || height == 0)
        return;
    const float cx = float(width * 0.5);
    const float cy = float(height * 0.5);
    const float k = float(double(height) / double(width));

    CDibImage work(image.info.formatCode);
    if (!work.Copy(image, false, false, false))
        return;
    ClearPixels(work);

    const uint32_t bpp = image.GetBpp();
    const std::vector<uint8_t> nearest = NearestOfEntries(work);
    const uint8_t background = uint8_t(image.info.transparentIndex);
    for (int32_t y = 0; y < height; y++) {
        uint8_t* dst = Row(work, y);
        const float v = float(double(y) - double(cy));
        for (int32_t x = 0; x < width; x++) {
            const float u = float((double(x) - double(cx)) * double(k));
            float us = 0.0f, vs = 0.0f;
            DiscToSquare(u, v, us, vs);
            const int64_t sx = Trunc(double(cx) + double(us) / double(k));
            const int64_t sy = Trunc(double(cy) + double(vs));
            const bool inside = sx >= 0 && sy >= 0 && sx < width && sy < height;
            if (bpp == 24) {
                uint8_t* d = dst + size_t(x) * 3;
                if (inside)
                    std::memcpy(d, Row(image, int32_t(sy)) + size_t(sx) * 3, 3);
                else
                    d[0] = d[1] = d[2] = 255;
            } else {
                const uint8_t index =
                    inside ? nearest[ReadRowIndex(Row(image, int32_t(sy)), int32_t(sx), bpp)] : background;
                WriteRowIndex(dst, x, bpp, index);
            }
        }
    }
    image.Transfer(work);
}
