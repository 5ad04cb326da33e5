// Neighbourhood filters: the integer convolution behind Blur, Soften, Sharpen, Edge and Emboss,
// and the rank filters Erode (window minimum) and Dilate (window maximum).
//
// Each output pixel sees the n x n window of offsets -h .. n - h - 1 (h = n / 2) around it, read
// from the unchanged image; pixels outside the image read as the border colour (the transparent
// colour, as GetPixelColor gives it). The result is built in a copy of the image that keeps its
// palette, depth, settings and alpha plane, and palette images store the nearest palette entry.
//
// The work is done a tile of output pixels at a time: for every window position the tile's
// channel values are accumulated in one straight loop over the source row (24-bit rows are read
// in place, palette rows are expanded to colours first), so no per-pixel accessor is called.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/DibImage.h"
#include "processing/NearestPalette.h"
#include "processing/PixelRows.h"
#include "processing/RowParallel.h"

namespace {

// Output pixels handled together; their channel accumulators stay in the first-level cache.
constexpr int32_t kTilePixels = 1024;

struct BorderColor {
    uint8_t bgr[3];
};

// Reads the colours of source rows: a pointer p with p[3 * (x - xa) + c] = channel c (blue,
// green, red) of pixel (x, y), for xa <= x < xb inside the image.
class RowReader {
public:
    explicit RowReader(const CDibImage& img) : image(img), bpp(img.GetBpp())
    {
        std::memset(colors, 0, sizeof(colors));
        const RGBQUAD* pal = img.GetPalette();
        for (uint32_t i = 0; pal != nullptr && i < img.header.biClrUsed && i < 256; i++) {
            colors[i][0] = pal[i].rgbBlue;
            colors[i][1] = pal[i].rgbGreen;
            colors[i][2] = pal[i].rgbRed;
        }
    }

    const uint8_t* Span(int32_t y, int32_t xa, int32_t xb)
    {
        const uint8_t* row = image.RowAddress(y);
        if (bpp == 24)
            return row + size_t(xa) * 3;
        scratch.resize(size_t(xb - xa) * 3);
        uint8_t* out = scratch.data();
        for (int32_t x = xa; x < xb; x++, out += 3) {
            const uint8_t* c = colors[pixelrows::GetIndex(row, bpp, x)];
            out[0] = c[0];
            out[1] = c[1];
            out[2] = c[2];
        }
        return scratch.data();
    }

private:
    const CDibImage& image;
    uint32_t bpp;
    uint8_t colors[256][3];
    std::vector<uint8_t> scratch;
};

// Visits the window of every output pixel x0 .. x1 - 1 of row y, split into runs: for window
// row jj and column ii (0 .. n - 1), acc.Pixels gets the run of outputs whose neighbour lies
// inside the image (with a pointer to those neighbours' colours) and acc.Border the runs whose
// neighbour lies outside; acc.BorderRow covers a whole window row outside the image.
template <typename Acc>
void VisitWindow(RowReader& reader, int32_t width, int32_t height, int32_t n, int32_t y, int32_t x0, int32_t x1, Acc& acc)
{
    const int64_t half = n / 2;
    for (int32_t jj = 0; jj < n; jj++) {
        const int64_t sy = int64_t(y) + jj - half;
        if (sy < 0 || sy >= height) {
            acc.BorderRow(jj, 0, x1 - x0);
            continue;
        }
        const int64_t xa = std::max<int64_t>(0, x0 - half);
        const int64_t xb = std::min<int64_t>(width, int64_t(x1) + n - half - 1);
        const uint8_t* span = xa < xb ? reader.Span(int32_t(sy), int32_t(xa), int32_t(xb)) : nullptr;
        for (int32_t ii = 0; ii < n; ii++) {
            const int64_t off = ii - half;
            const int64_t xs = std::clamp<int64_t>(-off, x0, x1);
            const int64_t xe = std::clamp<int64_t>(width - off, xs, x1);
            if (xs > x0)
                acc.Border(jj, ii, 0, int32_t(xs - x0));
            if (xe > xs)
                acc.Pixels(jj, ii, int32_t(xs - x0), int32_t(xe - x0), span + size_t(xs + off - xa) * 3);
            if (x1 > xe)
                acc.Border(jj, ii, int32_t(xe - x0), x1 - x0);
        }
    }
}

// The integer convolution: per channel sum of weight x value over the window (signed 32-bit,
// wrapping as 32-bit arithmetic does), then divided (truncated toward zero) unless the divisor
// is 0, plus the offset, clamped to 0..255.
class Convolution {
public:
    Convolution(const int32_t* kernel, int32_t n, int32_t divisor, int32_t offset)
        : kernel(kernel), n(n), divisor(divisor), offset(offset)
    {
        int64_t low = 0, high = 0;
        bool bounded = true;
        for (int32_t jj = 0; jj < n; jj++) {
            uint32_t rowSum = 0;
            for (int32_t ii = 0; ii < n; ii++) {
                const int32_t w = Weight(jj, ii);
                rowSum += uint32_t(w);
                if (bounded) {
                    (w < 0 ? low : high) += int64_t(w) * 255;
                    bounded = low >= INT32_MIN && high <= INT32_MAX;
                }
            }
            rowSums.push_back(rowSum);
        }
        // When every possible sum fits in 32 bits and the range is modest, the final step is a
        // table indexed by the sum.
        if (bounded && high - low < (int64_t(1) << 20)) {
            tableLow = int32_t(low);
            table.resize(size_t(high - low + 1));
            for (int64_t s = low; s <= high; s++)
                table[size_t(s - low)] = Finish(int32_t(s));
        }
    }

    int32_t Weight(int32_t jj, int32_t ii) const { return kernel[size_t(jj) * size_t(n) + size_t(ii)]; }
    uint32_t RowSum(int32_t jj) const { return rowSums[size_t(jj)]; }

    uint8_t Finish(int32_t sum) const
    {
        int32_t v = sum;
        if (divisor == -1)
            v = int32_t(0u - uint32_t(sum)); // the one quotient that does not fit wraps as well
        else if (divisor != 0)
            v = sum / divisor;
        v = int32_t(uint32_t(v) + uint32_t(offset));
        return v < 0 ? 0 : v > 255 ? 255 : uint8_t(v);
    }

    // The final step of a sum kept modulo 2^32.
    uint8_t Lookup32(uint32_t sum) const
    {
        return table.empty() ? Finish(int32_t(sum)) : table[size_t(int64_t(int32_t(sum)) - tableLow)];
    }

    // True when sums may be kept modulo 2^16 (see Lookup16).
    bool SumsFit16Bits() const { return !table.empty() && table.size() <= 65536; }

    // The final step of a sum kept modulo 2^16: the true sum is tableLow plus the difference
    // taken modulo 2^16.
    uint8_t Lookup16(uint16_t sum) const { return table[uint16_t(sum - uint16_t(tableLow))]; }

private:
    const int32_t* kernel;
    int32_t n, divisor, offset;
    std::vector<uint32_t> rowSums;
    std::vector<uint8_t> table;
    int32_t tableLow = 0;
};

// Channel sums of a tile. Sum is uint32_t in general; uint16_t when every possible sum of the
// kernel lies within a span of 65536, where the sums modulo 65536 still tell them apart (twice
// the values per vector instruction).
template <typename Sum> class ConvolutionAcc {
public:
    ConvolutionAcc(const Convolution& conv, BorderColor border) : conv(conv), border(border) {}

    void Reset(int32_t count) { std::fill(sums, sums + 3 * count, Sum(0)); }

    void BorderRow(int32_t jj, int32_t a, int32_t b) { AddConstant(Sum(conv.RowSum(jj)), a, b); }
    void Border(int32_t jj, int32_t ii, int32_t a, int32_t b) { AddConstant(Sum(conv.Weight(jj, ii)), a, b); }

    void Pixels(int32_t jj, int32_t ii, int32_t a, int32_t b, const uint8_t* __restrict src)
    {
        const Sum w = Sum(conv.Weight(jj, ii));
        Sum* __restrict s = sums + 3 * a;
        const int32_t count = 3 * (b - a);
        if (w == 0)
            return;
        if (w == 1) {
            for (int32_t k = 0; k < count; k++)
                s[k] = Sum(s[k] + src[k]);
        } else if (w == Sum(-1)) {
            for (int32_t k = 0; k < count; k++)
                s[k] = Sum(s[k] - src[k]);
        } else {
            for (int32_t k = 0; k < count; k++)
                s[k] = Sum(s[k] + Sum(w * src[k]));
        }
    }

    void Finish(int32_t count, uint8_t* out) const
    {
        for (int32_t k = 0; k < 3 * count; k++) {
            if constexpr (sizeof(Sum) == 2)
                out[k] = conv.Lookup16(sums[k]);
            else
                out[k] = conv.Lookup32(sums[k]);
        }
    }

private:
    void AddConstant(Sum w, int32_t a, int32_t b)
    {
        if (w == 0)
            return;
        const Sum add[3] = {Sum(w * border.bgr[0]), Sum(w * border.bgr[1]), Sum(w * border.bgr[2])};
        for (int32_t x = a; x < b; x++)
            for (int c = 0; c < 3; c++)
                sums[3 * x + c] = Sum(sums[3 * x + c] + add[c]);
    }

    const Convolution& conv;
    BorderColor border;
    Sum sums[3 * kTilePixels];
};

// Window minimum (Erode) or maximum (Dilate) of each channel separately.
template <bool kMinimum> class RankAcc {
public:
    explicit RankAcc(BorderColor border) : border(border) {}

    void Reset(int32_t count) { std::fill(vals, vals + 3 * count, uint8_t(kMinimum ? 255 : 0)); }

    void BorderRow(int32_t, int32_t a, int32_t b) { Constant(a, b); }
    void Border(int32_t, int32_t, int32_t a, int32_t b) { Constant(a, b); }

    void Pixels(int32_t, int32_t, int32_t a, int32_t b, const uint8_t* src)
    {
        uint8_t* v = vals + 3 * a;
        const int32_t count = 3 * (b - a);
        for (int32_t k = 0; k < count; k++)
            v[k] = Pick(v[k], src[k]);
    }

    void Finish(int32_t count, uint8_t* out) const { std::memcpy(out, vals, size_t(3 * count)); }

private:
    static uint8_t Pick(uint8_t a, uint8_t b) { return kMinimum ? std::min(a, b) : std::max(a, b); }

    void Constant(int32_t a, int32_t b)
    {
        for (int32_t x = a; x < b; x++)
            for (int c = 0; c < 3; c++)
                vals[3 * x + c] = Pick(vals[3 * x + c], border.bgr[c]);
    }

    BorderColor border;
    uint8_t vals[3 * kTilePixels];
};

// Writes a tile of output colours into the working image: bytes for 24-bit rows, the nearest
// palette entry otherwise.
class RowWriter {
public:
    explicit RowWriter(CDibImage& img) : image(img), bpp(img.GetBpp()), nearest(img) {}

    // Clears what the tiles will not fully cover: the padding of a 24-bit row, the whole row of
    // a palette image (its pixels are set bit field by bit field).
    void BeginRow(int32_t y)
    {
        uint8_t* row = image.RowAddress(y);
        const size_t used = bpp == 24 ? size_t(image.GetWidth()) * 3 : 0;
        std::memset(row + used, 0, image.info.rowBytes - used);
    }

    void Put(int32_t y, int32_t x0, int32_t count, const uint8_t* bgr)
    {
        uint8_t* row = image.RowAddress(y);
        if (bpp == 24) {
            std::memcpy(row + size_t(x0) * 3, bgr, size_t(count) * 3);
            return;
        }
        for (int32_t i = 0; i < count; i++, bgr += 3)
            pixelrows::PutIndex(row, bpp, x0 + i, nearest.Find(bgr[2], bgr[1], bgr[0]));
    }

private:
    CDibImage& image;
    uint32_t bpp;
    CNearestPalette nearest;
};

BorderColor BorderOf(const CDibImage& img)
{
    const RGBQUAD c = img.GetPixelColor(-1, -1);
    return BorderColor{{c.rgbBlue, c.rgbGreen, c.rgbRed}};
}

// One thread's share of a filter: its accumulator, reader, writer and output tile.
template <typename Acc> struct WindowWorker {
    std::unique_ptr<Acc> acc;
    std::unique_ptr<RowReader> reader;
    std::unique_ptr<RowWriter> writer;
    std::vector<uint8_t> out;
    uint8_t* rowDone;
    int32_t width, height, n;

    void operator()(int32_t y)
    {
        writer->BeginRow(y);
        for (int32_t x0 = 0; x0 < width; x0 += kTilePixels) {
            const int32_t x1 = std::min(width, x0 + kTilePixels);
            acc->Reset(x1 - x0);
            VisitWindow(*reader, width, height, n, y, x0, x1, *acc);
            acc->Finish(x1 - x0, out.data());
            writer->Put(y, x0, x1 - x0, out.data());
        }
        rowDone[y] = 1;
    }
};

// The frame shared by the filters: the working image, the row loop with progress and escape,
// and the final Transfer (also after a stop). makeAcc() gives one accumulator per thread.
template <typename MakeAcc> bool RunWindowFilter(CDibImage& img, int32_t n, MakeAcc makeAcc) noexcept
try {
    CDibImage work(img, false, true, true);
    if (!work.IsValid())
        return false;
    rowparallel::PreferHugePages(work.GetBits(), work.header.biSizeImage);

    const int32_t width = img.GetWidth();
    const int32_t height = img.GetHeight();
    // Each thread clears and fills its rows; rows not reached because of a stop request are
    // cleared afterwards.
    std::vector<uint8_t> rowDone(size_t(std::max(height, 0)), 0);
    const uint64_t windowArea = n > 0 ? uint64_t(n) * uint64_t(n) : 1;
    using Acc = typename decltype(makeAcc())::element_type;
    bool ok = rowparallel::RunRows(img.info, height, uint64_t(width) * windowArea, [&] {
        return WindowWorker<Acc>{makeAcc(), std::make_unique<RowReader>(img), std::make_unique<RowWriter>(work),
                                 std::vector<uint8_t>(size_t(3 * kTilePixels)), rowDone.data(), width, height, n};
    });
    if (!ok)
        return false;
    for (int32_t y = 0; y < height; y++)
        if (!rowDone[size_t(y)])
            std::memset(work.RowAddress(y), 0, work.info.rowBytes);
    rowparallel::CarryRunState(img, work);
    img.Transfer(work);
    return true;
} catch (const std::bad_alloc&) {
    return false; // the image is left as it was
}

} // namespace

bool CDibImage::Filter(const int32_t* kernel, int32_t n, int32_t divisor, int32_t offset)
{
    if (dib == nullptr)
        return false;
    // A window with weights needs the weights.
    if (kernel == nullptr && n > 0)
        return false;
    try {
        const Convolution conv(kernel, n, divisor, offset);
        const BorderColor border = BorderOf(*this);
        if (conv.SumsFit16Bits())
            return RunWindowFilter(*this, n, [&] { return std::make_unique<ConvolutionAcc<uint16_t>>(conv, border); });
        return RunWindowFilter(*this, n, [&] { return std::make_unique<ConvolutionAcc<uint32_t>>(conv, border); });
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool CDibImage::Erode(int32_t n)
{
    if (dib == nullptr)
        return false;
    const BorderColor border = BorderOf(*this);
    return RunWindowFilter(*this, n, [&] { return std::make_unique<RankAcc<true>>(border); });
}

bool CDibImage::Dilate(int32_t n)
{
    if (dib == nullptr)
        return false;
    const BorderColor border = BorderOf(*this);
    return RunWindowFilter(*this, n, [&] { return std::make_unique<RankAcc<false>>(border); });
}
