// Colour depth: widening to 4, 8 or 24 bits, narrowing to 1, 4 or 8 bits with a given or the
// standard palette (with or without error diffusion), black-and-white dithering and the two
// standard palettes.
//
// The loops work on row pointers; every palette pixel written goes through one nearest-entry
// search, answered with the index GetNearestIndex would give: by CNearestPalette, or for the two
// entries of a 1-bit palette by one linear test.
#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/DibImage.h"
#include "processing/Bilevel.h"
#include "processing/NearestPalette.h"
#include "processing/PixelRows.h"
#include "processing/RowParallel.h"

namespace {

// The standard palettes, 0xRRGGBB.
constexpr uint32_t kStandard16[16] = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
    0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
};

// Twenty fixed system colours (0-9, 246-255), eighteen hue ramps of twelve (10-225) and twenty
// grays from F2 down to 0E (226-245).
constexpr uint32_t kStandard256[256] = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
    0xC0DCC0, 0xA6CAF0, 0xFFF0D4, 0xFFE2B1, 0xFFD48E, 0xFFC66B, 0xFFB848, 0xFFAA25,
    0xFFAA00, 0xDC9200, 0xB97A00, 0x966200, 0x734A00, 0x503200, 0xFFE3D4, 0xFFC7B1,
    0xFFAB8E, 0xFF8F6B, 0xFF7348, 0xFF5725, 0xFF5500, 0xDC4900, 0xB93D00, 0x963100,
    0x732500, 0x501900, 0xFFD4D4, 0xFFB1B1, 0xFF8E8E, 0xFF6B6B, 0xFF4848, 0xFF2525,
    0xFE0000, 0xDC0000, 0xB90000, 0x960000, 0x730000, 0x500000, 0xFFD4E3, 0xFFB1C7,
    0xFF8EAB, 0xFF6B8F, 0xFF4873, 0xFF2557, 0xFF0055, 0xDC0049, 0xB9003D, 0x960031,
    0x730025, 0x500019, 0xFFD4F0, 0xFFB1E2, 0xFF8ED4, 0xFF6BC6, 0xFF48B8, 0xFF25AA,
    0xFF00AA, 0xDC0092, 0xB9007A, 0x960062, 0x73004A, 0x500032, 0xFFD4FF, 0xFFB1FF,
    0xFF8EFF, 0xFF6BFF, 0xFF48FF, 0xFF25FF, 0xFE00FE, 0xDC00DC, 0xB900B9, 0x960096,
    0x730073, 0x500050, 0xF0D4FF, 0xE2B1FF, 0xD48EFF, 0xC66BFF, 0xB848FF, 0xAA25FF,
    0xAA00FF, 0x9200DC, 0x7A00B9, 0x620096, 0x4A0073, 0x320050, 0xE3D4FF, 0xC7B1FF,
    0xAB8EFF, 0x8F6BFF, 0x7348FF, 0x5725FF, 0x5500FF, 0x4900DC, 0x3D00B9, 0x310096,
    0x250073, 0x190050, 0xD4D4FF, 0xB1B1FF, 0x8E8EFF, 0x6B6BFF, 0x4848FF, 0x2525FF,
    0x0000FE, 0x0000DC, 0x0000B9, 0x000096, 0x000073, 0x000050, 0xD4E3FF, 0xB1C7FF,
    0x8EABFF, 0x6B8FFF, 0x4873FF, 0x2557FF, 0x0055FF, 0x0049DC, 0x003DB9, 0x003196,
    0x002573, 0x001950, 0xD4F0FF, 0xB1E2FF, 0x8ED4FF, 0x6BC6FF, 0x48B8FF, 0x25AAFF,
    0x00AAFF, 0x0092DC, 0x007AB9, 0x006296, 0x004A73, 0x003250, 0xD4FFFF, 0xB1FFFF,
    0x8EFFFF, 0x6BFFFF, 0x48FFFF, 0x25FFFF, 0x00FEFE, 0x00DCDC, 0x00B9B9, 0x009696,
    0x007373, 0x005050, 0xD4FFF0, 0xB1FFE2, 0x8EFFD4, 0x6BFFC6, 0x48FFB8, 0x25FFAA,
    0x00FFAA, 0x00DC92, 0x00B97A, 0x009662, 0x00734A, 0x005032, 0xD4FFE3, 0xB1FFC7,
    0x8EFFAB, 0x6BFF8F, 0x48FF73, 0x25FF57, 0x00FF55, 0x00DC49, 0x00B93D, 0x009631,
    0x007325, 0x005019, 0xD4FFD4, 0xB1FFB1, 0x8EFF8E, 0x6BFF6B, 0x48FF48, 0x25FF25,
    0x00FE00, 0x00DC00, 0x00B900, 0x009600, 0x007300, 0x005000, 0xE3FFD4, 0xC7FFB1,
    0xABFF8E, 0x8FFF6B, 0x73FF48, 0x57FF25, 0x55FF00, 0x49DC00, 0x3DB900, 0x319600,
    0x257300, 0x195000, 0xF0FFD4, 0xE2FFB1, 0xD4FF8E, 0xC6FF6B, 0xB8FF48, 0xAAFF25,
    0xAAFF00, 0x92DC00, 0x7AB900, 0x629600, 0x4A7300, 0x325000, 0xFFFFD4, 0xFFFFB1,
    0xFFFF8E, 0xFFFF6B, 0xFFFF48, 0xFFFF25, 0xFEFE00, 0xDCDC00, 0xB9B900, 0x969600,
    0x737300, 0x505000, 0xF2F2F2, 0xE6E6E6, 0xDADADA, 0xCECECE, 0xC2C2C2, 0xB6B6B6,
    0xAAAAAA, 0x9E9E9E, 0x929292, 0x868686, 0x7A7A7A, 0x6E6E6E, 0x626262, 0x565656,
    0x4A4A4A, 0x3E3E3E, 0x323232, 0x262626, 0x1A1A1A, 0x0E0E0E, 0xFFFBF0, 0xA0A0A4,
    0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
};

// Ordered-dither thresholds, indexed by (x mod 4) + 4 (y mod 4).
constexpr uint8_t kOrderMatrix[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};

RGBQUAD FromRgb(uint32_t rgb) { return RGBQUAD{uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16), 0}; }


int32_t Percent(int32_t y, int32_t height) { return int32_t(int64_t(y) * 100 / height); }

// An int, not a byte: the loops that use it stay in 32-bit lanes.
int32_t ClampByte(int32_t v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Rows a stop request left unvisited are cleared, so the partial result holds no stale bytes.
void ClearRowsFrom(CDibImage& img, int32_t y)
{
    if (y < img.GetHeight())
        std::memset(img.RowAddress(y), 0, size_t(img.GetHeight() - y) * img.info.rowBytes);
}

void SetReducedPalette(CDibImage& work, uint32_t bpp, const RGBQUAD* palette)
{
    if (palette != nullptr) {
        // One bit per pixel keeps the first two entries of the table.
        work.SetPalette(palette, bpp == 8 ? 256 : 16);
    } else if (bpp == 1) {
        bilevel::SetPalette(work);
    } else {
        work.SetStdPalette();
    }
}

// Each pixel to its nearest entry of the working palette.
bool MapNearest(CDibImage& src, CDibImage& work)
{
    const int32_t width = src.GetWidth();
    const uint32_t from = src.GetBpp();
    const uint32_t to = work.GetBpp();
    if (from == 24) {
        const CNearestPalette prototype(work);
        return rowparallel::RunRows(src.info, src.GetHeight(), uint64_t(width), [&] {
            return [&, nearest = prototype](int32_t y) mutable {
                const uint8_t* p = src.RowAddress(y);
                uint8_t* dst = work.RowAddress(y);
                for (int32_t x = 0; x < width; x++, p += 3)
                    pixelrows::PutIndex(dst, to, x, nearest.Find(p[2], p[1], p[0]));
            };
        });
    }
    // A palette source has at most 256 colours: each entry is looked up once.
    uint8_t toIndex[256] = {};
    const RGBQUAD* pal = src.GetPalette();
    for (uint32_t i = 0; i < src.header.biClrUsed; i++)
        toIndex[i] = work.GetNearestIndex(pal[i]);
    return rowparallel::RunRows(src.info, src.GetHeight(), uint64_t(width), [&] {
        return [&](int32_t y) {
            const uint8_t* row = src.RowAddress(y);
            uint8_t* dst = work.RowAddress(y);
            for (int32_t x = 0; x < width; x++)
                pixelrows::PutIndex(dst, to, x, toIndex[pixelrows::GetIndex(row, from, x)]);
        };
    });
}

// ---- error diffusion ----

// The nearest of the two entries of a one-bit palette, as GetNearestIndex chooses it (entry 1
// only when strictly nearer): |c - p1|^2 < |c - p0|^2 is the linear test
// 2 c . (p0 - p1) < |p0|^2 - |p1|^2.
class TwoEntries {
public:
    explicit TwoEntries(const RGBQUAD* pal)
    {
        const RGBQUAD& p0 = pal[0];
        const RGBQUAD& p1 = pal[1];
        entries[0] = p0;
        entries[1] = p1;
        kBlue = 2 * (p0.rgbBlue - p1.rgbBlue);
        kGreen = 2 * (p0.rgbGreen - p1.rgbGreen);
        kRed = 2 * (p0.rgbRed - p1.rgbRed);
        bound = Square(p0.rgbBlue) + Square(p0.rgbGreen) + Square(p0.rgbRed) - Square(p1.rgbBlue) -
                Square(p1.rgbGreen) - Square(p1.rgbRed);
    }
    uint8_t Find(int32_t red, int32_t green, int32_t blue) const
    {
        return blue * kBlue + green * kGreen + red * kRed < bound ? 1 : 0;
    }
    RGBQUAD Entry(uint8_t index) const { return entries[index & 1]; }

    int32_t kBlue = 0, kGreen = 0, kRed = 0, bound = 0;

private:
    static int32_t Square(int32_t v) { return v * v; }
    RGBQUAD entries[2];
};

// The nearest of up to 256 entries, through the fast search.
class ManyEntries {
public:
    explicit ManyEntries(const CDibImage& work) : search(work), pal(work.GetPalette()) {}
    uint8_t Find(int32_t red, int32_t green, int32_t blue)
    {
        return search.Find(uint8_t(red), uint8_t(green), uint8_t(blue));
    }
    RGBQUAD Entry(uint8_t index) const { return pal[index]; }

private:
    CNearestPalette search;
    const RGBQUAD* pal;
};

// Writes the indices of one row: packed bits and nibbles are collected in a byte and stored
// whole (the row starts cleared).
template <uint32_t Bpp> class IndexWriter {
public:
    explicit IndexWriter(uint8_t* row) : row(row) {}
    void Put(int32_t x, uint8_t index)
    {
        if constexpr (Bpp == 8) {
            row[x] = index;
        } else {
            constexpr int32_t perByte = 8 / Bpp;
            pending = uint8_t((pending << Bpp) | (index & ((1 << Bpp) - 1)));
            if (x % perByte == perByte - 1) {
                row[x / perByte] = pending;
                pending = 0;
            }
        }
    }
    // Stores the last, partly filled byte of a row of width pixels.
    void Finish(int32_t width)
    {
        if constexpr (Bpp != 8) {
            constexpr int32_t perByte = 8 / Bpp;
            const int32_t used = width % perByte;
            if (used != 0)
                row[width / perByte] = uint8_t(pending << (Bpp * (perByte - used)));
        }
    }

private:
    uint8_t* row;
    uint8_t pending = 0;
};

// value + error * weight / 16 (division toward zero), clamped to a byte.
inline int32_t SpreadValue(int32_t value, int32_t error, int32_t weight)
{
    return ClampByte(value + error * weight / 16);
}

// Rows of a 24-bit source are diffused on several threads at once, each row behind the one
// below it: a pixel's error reaches the next row up to one column to the right, so pixel x of a
// row may be quantized once the row below has finished pixel x + 2 and stored its shares. Each
// row publishes how far it has got every kDiffusionStep pixels.
constexpr int32_t kDiffusionStep = 128;
// A pool thread that slept this many times within a window of rows leaves them to the caller.
constexpr int kLeaveWindow = 16;
constexpr int kLeaveSleeps = 4;

class DiffusionGate {
public:
    DiffusionGate(int32_t width, int32_t height) : width(width), done(size_t(height)) {}
    // Waits until row y - 1 has finished `pixels` pixels (or the whole row): a short spin, as the
    // row below is usually just ahead, then asleep, so that a thread whose partner lost its core
    // gives its own up. Returns whether it had to sleep.
    bool WaitBelow(int32_t y, int32_t pixels)
    {
        if (y == 0)
            return false;
        pixels = std::min(pixels, width);
        const std::atomic<int32_t>& below = done[size_t(y - 1)];
        for (int spins = 0; spins < kSpins; spins++) {
            if (below.load(std::memory_order_acquire) >= pixels)
                return false;
            Pause();
        }
        std::unique_lock<std::mutex> lock(mutex);
        sleepers++;
        // Sequentially consistent with Publish: either it sees a sleeper or this sees its row.
        wake.wait(lock, [&] { return below.load(std::memory_order_seq_cst) >= pixels; });
        sleepers--;
        return true;
    }
    void Publish(int32_t y, int32_t pixels)
    {
        done[size_t(y)].store(pixels, std::memory_order_seq_cst);
        if (sleepers.load(std::memory_order_seq_cst) > 0) {
            { std::lock_guard<std::mutex> lock(mutex); }
            wake.notify_all();
        }
    }

private:
    static constexpr int kSpins = 300;
    static void Pause()
    {
#if defined(__SSE2__)
        _mm_pause();
#endif
    }
    int32_t width;
    std::vector<std::atomic<int32_t>> done;
    std::atomic<int32_t> sleepers{0};
    std::mutex mutex;
    std::condition_variable wake;
};

// error x weight / 16 truncated toward zero, for the weights 1, 2, 4 and 8 sixteenths (shift
// 4, 3, 2, 1): the shift of a negative error is made to round toward zero.
template <int Shift> inline int32_t ShiftShare(int32_t error)
{
    return (error + ((error >> 31) & ((1 << Shift) - 1))) >> Shift;
}

// The next row's shares of a row's errors, for its bytes first .. last - 1 (blue, green, red
// interleaved): 1, 4 and then 2 sixteenths of the errors of the pixels below-left, below and
// below-right of each, clamped after each addition. errors holds one blue, green, red triple
// per pixel with a zero triple before the first and after the last pixel; a zero error changes
// nothing, so the row's ends need no special case. Every byte stands alone, so this loop is
// vectorised.
void SpreadUp(uint8_t* next, const int16_t* errors, size_t first, size_t last)
{
    for (size_t k = first; k < last; k++) {
        int32_t v = next[k];
        v = ClampByte(v + ShiftShare<4>(errors[k]));
        v = ClampByte(v + ShiftShare<2>(errors[k + 3]));
        v = ClampByte(v + ShiftShare<3>(errors[k + 6]));
        next[k] = uint8_t(v);
    }
}

// Quantizes pixels x0 .. x1 - 1 of a row: each pixel's index and error, and the next pixel with
// 7/16 of the error added. cur holds the pixel being quantized.
template <typename Nearest, typename Writer>
void QuantizeMany(const uint8_t* p, int16_t* errors, int32_t width, int32_t x0, int32_t x1, Nearest& nearest,
                  Writer& out, int32_t cur[3])
{
    for (int32_t x = x0; x < x1; x++) {
        const uint8_t index = nearest.Find(cur[2], cur[1], cur[0]);
        out.Put(x, index);
        const RGBQUAD q = nearest.Entry(index);
        const int32_t error[3] = {cur[0] - q.rgbBlue, cur[1] - q.rgbGreen, cur[2] - q.rgbRed};
        int16_t* e = errors + 3 * size_t(x);
        for (int ch = 0; ch < 3; ch++)
            e[ch] = int16_t(error[ch]);
        if (x + 1 < width) {
            const uint8_t* after = p + 3 * size_t(x) + 3;
            for (int ch = 0; ch < 3; ch++)
                cur[ch] = ClampByte(after[ch] + error[ch] * 7 / 16);
        }
    }
}

#if defined(__SSE2__)
// The same with two entries, in 16-bit lanes: the next pixel is worked out for both entries while
// the choice is made, and then picked without a branch (the choice is unpredictable), which
// keeps the chain from one pixel to the next short.
template <typename Writer>
void QuantizeTwo(const uint8_t* p, int16_t* errors, int32_t width, int32_t x0, int32_t x1, const TwoEntries& two,
                 Writer& out, int32_t cur[3])
{
    const RGBQUAD e0 = two.Entry(0), e1 = two.Entry(1);
    // Lanes 0-2 blue, green, red for entry 0, lanes 4-6 for entry 1.
    const __m128i entries = _mm_setr_epi16(e0.rgbBlue, e0.rgbGreen, e0.rgbRed, 0, e1.rgbBlue, e1.rgbGreen, e1.rgbRed, 0);
    const __m128i weights = _mm_setr_epi16(int16_t(two.kBlue), int16_t(two.kGreen), int16_t(two.kRed), 0, 0, 0, 0, 0);
    const __m128i bound = _mm_set1_epi32(two.bound);
    const __m128i zero = _mm_setzero_si128();
    const __m128i byteMax = _mm_set1_epi16(255);
    const __m128i fifteen = _mm_set1_epi16(15);
    // The pixel being quantized, in both halves.
    __m128i c = _mm_setr_epi16(int16_t(cur[0]), int16_t(cur[1]), int16_t(cur[2]), 0, int16_t(cur[0]),
                               int16_t(cur[1]), int16_t(cur[2]), 0);
    // The last pixel of the row has no right neighbour; it is done below.
    const int32_t end = std::min(x1, width - 1);
    int32_t x = x0;
    for (; x < end; x++) {
        // Entry 1 when 2 c . (p0 - p1) < |p0|^2 - |p1|^2: the mask is all ones in every lane.
        __m128i dot = _mm_madd_epi16(c, weights);
        dot = _mm_add_epi32(dot, _mm_shuffle_epi32(dot, 0x55));
        const __m128i one = _mm_shuffle_epi32(_mm_cmplt_epi32(dot, bound), 0x00);
        // Both errors, and the right neighbour with 7/16 of each added (truncated toward zero:
        // a negative error's product is raised by 15 before the shift).
        const __m128i both = _mm_sub_epi16(c, entries);
        const __m128i seven = _mm_sub_epi16(_mm_slli_epi16(both, 3), both);
        const __m128i share = _mm_srai_epi16(_mm_add_epi16(seven, _mm_and_si128(_mm_srai_epi16(both, 15), fifteen)), 4);
        uint32_t bytes;
        std::memcpy(&bytes, p + 3 * size_t(x) + 2, 4); // the last byte of this pixel and the next pixel
        __m128i after = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(bytes >> 8)), zero);
        after = _mm_unpacklo_epi64(after, after);
        const __m128i next = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(after, share), zero), byteMax);
        // Entry 1 takes the high half, entry 0 the low half, into both halves.
        c = _mm_or_si128(_mm_andnot_si128(one, _mm_unpacklo_epi64(next, next)),
                         _mm_and_si128(one, _mm_unpackhi_epi64(next, next)));
        const __m128i error = _mm_or_si128(_mm_andnot_si128(one, both), _mm_and_si128(one, _mm_unpackhi_epi64(both, both)));
        out.Put(x, uint8_t(_mm_cvtsi128_si32(one) & 1));
        // Four lanes go out; the fourth is zero and is overwritten by the next pixel's blue.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(errors + 3 * size_t(x)), error);
    }
    cur[0] = _mm_extract_epi16(c, 0);
    cur[1] = _mm_extract_epi16(c, 1);
    cur[2] = _mm_extract_epi16(c, 2);
    if (x < x1)
        QuantizeMany(p, errors, width, x, x1, two, out, cur);
}
#else
template <typename Writer>
void QuantizeTwo(const uint8_t* p, int16_t* errors, int32_t width, int32_t x0, int32_t x1, const TwoEntries& two,
                 Writer& out, int32_t cur[3])
{
    QuantizeMany(p, errors, width, x0, x1, two, out, cur);
}
#endif

// One row of error diffusion from a 24-bit source. Along the row the pixel being quantized, with
// its left neighbour's 7/16 already added, is kept in registers, and the errors are kept for the
// next row, which receives its shares a stretch at a time once the errors on both sides of each
// of its pixels are known. Nothing reads this row of the source again, so it is not written back.
// Returns how many times it had to sleep waiting for the row below.
template <uint32_t Bpp, typename Nearest>
int DiffuseRow24(const uint8_t* p, uint8_t* next, uint8_t* dst, int32_t width, Nearest& nearest,
                 int16_t* errors, DiffusionGate& gate, int32_t y)
{
    IndexWriter<Bpp> out(dst);
    int16_t* rowErrors = errors + 3; // pixel -1 and pixel width are zero
    int sleeps = gate.WaitBelow(y, std::min(width, kDiffusionStep) + 2) ? 1 : 0;
    int32_t cur[3] = {p[0], p[1], p[2]};
    size_t spread = 0; // bytes of the next row that have all their shares
    for (int32_t x0 = 0; x0 < width; x0 += kDiffusionStep) {
        const int32_t x1 = std::min(width, x0 + kDiffusionStep);
        if (x0 > 0 && gate.WaitBelow(y, x1 + 2))
            sleeps++;
        if constexpr (Bpp == 1)
            QuantizeTwo(p, rowErrors, width, x0, x1, nearest, out, cur);
        else
            QuantizeMany(p, rowErrors, width, x0, x1, nearest, out, cur);
        // Pixels 0 .. x1 - 1 are done, so the next row's pixels before x1 - 1 have every share.
        const size_t ready = x1 < width ? 3 * size_t(x1 - 1) : 3 * size_t(width);
        if (next != nullptr) {
            SpreadUp(next, errors, spread, ready);
            spread = ready;
        }
        gate.Publish(y, x1 < width ? x1 : width);
    }
    out.Finish(width);
    return sleeps;
}

// Error diffusion from a 24-bit source: the error of each pixel goes into the source pixels to
// its right and in the next row (7, 2, 4, 1 sixteenths), which are quantized later. Rows are
// handed out in order, a row only once the one below it has been handed out, so every row taken
// is finished and no thread waits for a row nobody took; a stop request ends the handing out.
// The rows only go faster on two threads while both have a core: a pool thread that keeps having
// to sleep for its partner's rows (a busy machine) stops taking rows and leaves them to the
// calling thread, which never stops. Returns false when a thread could not allocate its search
// tables.
template <uint32_t Bpp, typename MakeNearest> bool Diffuse24(CDibImage& src, CDibImage& work, MakeNearest makeNearest)
{
    const int32_t width = src.GetWidth();
    const int32_t height = src.GetHeight();
    DiffusionGate gate(width, height);
    std::atomic<int32_t> nextRow{0};
    std::atomic<bool> failed{false};
    const std::thread::id caller = std::this_thread::get_id();
    auto task = [&] {
        auto nearest = makeNearest();
        std::vector<int16_t> errors(3 * (size_t(width) + 2), 0);
        const bool mayLeave = std::this_thread::get_id() != caller;
        int rows = 0, sleeps = 0;
        for (;;) {
            if (mayLeave && ++rows % kLeaveWindow == 0) {
                if (sleeps >= kLeaveSleeps)
                    return;
                sleeps = 0;
            }
            // Taking a row and checking the stop request happen together, so the rows taken are
            // 0 .. k - 1 and each of them is finished.
            int32_t y = nextRow.load(std::memory_order_relaxed);
            do {
                if (y >= height || src.info.escape != 0)
                    return;
            } while (!nextRow.compare_exchange_weak(y, y + 1, std::memory_order_relaxed));
            src.info.progress = Percent(y, height);
            uint8_t* next = y + 1 < height ? src.RowAddress(y + 1) : nullptr;
            try {
                sleeps += DiffuseRow24<Bpp>(src.RowAddress(y), next, work.RowAddress(y), width, nearest, errors.data(), gate, y);
            } catch (...) {
                // A search table could not grow: the row counts as finished, so no row above
                // waits for it, and the operation fails.
                failed = true;
                gate.Publish(y, width);
                return;
            }
        }
    };
    const int threads = rowparallel::ThreadsFor(height, uint64_t(width) * 16);
    return rowparallel::RunOnThreads(threads, task) && !failed;
}

bool Diffuse24(CDibImage& src, CDibImage& work)
{
    const uint32_t to = work.GetBpp();
    if (to == 1) {
        const TwoEntries two(work.GetPalette());
        return Diffuse24<1>(src, work, [&] { return two; });
    }
    const ManyEntries prototype(work);
    auto copy = [&] { return prototype; };
    return to == 4 ? Diffuse24<4>(src, work, copy) : Diffuse24<8>(src, work, copy);
}

// Error diffusion from a palette source: the spread colours are written back into the source,
// so they become the source's own nearest entries, as SetPixelColor on it would store them.
void DiffusePalette(CDibImage& src, CDibImage& work)
{
    const int32_t width = src.GetWidth();
    const int32_t height = src.GetHeight();
    const uint32_t from = src.GetBpp();
    const uint32_t to = work.GetBpp();
    // The colour of every index, as GetPaletteColor gives it (black past the used entries).
    RGBQUAD srcPal[256], workPal[256];
    for (uint32_t i = 0; i < 256; i++) {
        srcPal[i] = src.GetPaletteColor(uint8_t(i));
        workPal[i] = work.GetPaletteColor(uint8_t(i));
    }
    CNearestPalette toWork(work);
    CNearestPalette toSource(src);
    // Neighbours in the order the shares are given: right, then up-left, up, up-right.
    struct Neighbour {
        int32_t dx, dy, weight;
    };
    constexpr Neighbour kNeighbours[4] = {{1, 0, 7}, {-1, 1, 2}, {0, 1, 4}, {1, 1, 1}};
    for (int32_t y = 0; y < height; y++) {
        if (src.info.escape != 0)
            break;
        src.info.progress = Percent(y, height);
        uint8_t* rows[2] = {src.RowAddress(y), y + 1 < height ? src.RowAddress(y + 1) : nullptr};
        uint8_t* dst = work.RowAddress(y);
        for (int32_t x = 0; x < width; x++) {
            const RGBQUAD c = srcPal[pixelrows::GetIndex(rows[0], from, x)];
            const uint8_t index = toWork.Find(c);
            pixelrows::PutIndex(dst, to, x, index);
            const RGBQUAD q = workPal[pixelrows::GetIndex(dst, to, x)];
            const int32_t error[3] = {c.rgbBlue - q.rgbBlue, c.rgbGreen - q.rgbGreen, c.rgbRed - q.rgbRed};
            for (const Neighbour& n : kNeighbours) {
                const int32_t nx = x + n.dx;
                uint8_t* row = rows[n.dy];
                if (row == nullptr || nx < 0 || nx >= width)
                    continue;
                const RGBQUAD v = srcPal[pixelrows::GetIndex(row, from, nx)];
                const uint8_t spread = toSource.Find(uint8_t(SpreadValue(v.rgbRed, error[2], n.weight)),
                                                     uint8_t(SpreadValue(v.rgbGreen, error[1], n.weight)),
                                                     uint8_t(SpreadValue(v.rgbBlue, error[0], n.weight)));
                pixelrows::PutIndex(row, from, nx, spread);
            }
        }
    }
}

} // namespace

void CDibImage::SetStdPalette()
{
    RGBQUAD* pal = GetPalette();
    if (pal == nullptr)
        return;
    if (header.biBitCount == 4) {
        for (uint32_t i = 0; i < 16; i++)
            pal[i] = FromRgb(kStandard16[i]);
    } else if (header.biBitCount == 8) {
        for (uint32_t i = 0; i < 256; i++)
            pal[i] = FromRgb(kStandard256[i]);
    }
}

bool CDibImage::IncreaseBpp(uint32_t bpp)
{
    if (dib == nullptr || (bpp != 4 && bpp != 8 && bpp != 24))
        return false;
    const uint32_t from = header.biBitCount;
    if (from > bpp)
        return false;
    if (from == bpp)
        return true;

    const int32_t width = GetWidth();
    const int32_t height = GetHeight();
    CDibImage work(info.formatCode);
    if (work.Create(width, height, bpp, info.formatCode) == nullptr)
        return false;
    // The old entries keep their indices; the new ones stay black.
    if (bpp != 24)
        work.SetPalette(GetPalette(), header.biClrUsed);
    // The colours stay what they were: so does the profile they are in.
    work.info.iccProfile = info.iccProfile;
    if (alphaPlane != nullptr && !work.AlphaCopy(*this))
        return false;

    // The source is a palette image (nothing is wider than 24 bits): each entry is converted
    // once, to the nearest entry of the wider palette (its own index unless a lower entry has
    // the same colour) or to its colour.
    const RGBQUAD* pal = GetPalette();
    uint8_t toIndex[256] = {};
    for (uint32_t i = 0; i < header.biClrUsed; i++)
        toIndex[i] = work.GetNearestIndex(pal[i]);
    int32_t y = 0;
    for (; y < height; y++) {
        if (info.escape != 0)
            break;
        const uint8_t* src = RowAddress(y);
        uint8_t* dst = work.RowAddress(y);
        std::memset(dst, 0, work.info.rowBytes);
        for (int32_t x = 0; x < width; x++) {
            const uint8_t index = pixelrows::GetIndex(src, from, x);
            if (bpp == 24) {
                dst[3 * x] = pal[index].rgbBlue;
                dst[3 * x + 1] = pal[index].rgbGreen;
                dst[3 * x + 2] = pal[index].rgbRed;
            } else {
                pixelrows::PutIndex(dst, bpp, x, toIndex[index]);
            }
        }
    }
    ClearRowsFrom(work, y);
    rowparallel::CarryRunState(*this, work);
    Transfer(work);
    return true;
}

bool CDibImage::DecreaseBpp(uint32_t bpp, bool errorDiffusion, const RGBQUAD* palette)
{
    if (dib == nullptr)
        return false;
    bpp = NormaliseBpp(bpp);
    if (bpp == 24 || header.biBitCount < bpp)
        return false;
    if (header.biBitCount == bpp)
        return true;

    CDibImage work(info.formatCode);
    if (work.Create(GetWidth(), GetHeight(), bpp, info.formatCode) == nullptr)
        return false;
    if (alphaPlane != nullptr && !work.AlphaCopy(*this))
        return false;
    SetReducedPalette(work, bpp, palette);
    work.info.iccProfile = info.iccProfile;
    // Packed rows are built bit by bit; rows a stop request leaves unvisited stay index 0.
    std::memset(work.GetBits(), 0, work.header.biSizeImage);

    if (!errorDiffusion) {
        if (!MapNearest(*this, work))
            return false;
    } else if (header.biBitCount == 24) {
        if (!Diffuse24(*this, work))
            return false;
    } else {
        DiffusePalette(*this, work);
    }
    rowparallel::CarryRunState(*this, work);
    Transfer(work);
    return true;
}

bool CDibImage::Dither(int32_t method)
{
    if (dib == nullptr)
        return false;
    if (header.biBitCount == 1)
        return true;
    // The image itself becomes 8-bit gray, whose indices are the gray levels.
    if (!GrayScale())
        return false;

    const int32_t width = GetWidth();
    const int32_t height = GetHeight();
    CDibImage work(info.formatCode);
    if (!bilevel::Create(work, width, height, info.formatCode))
        return false;
    if (alphaPlane != nullptr && !work.AlphaCopy(*this))
        return false;

    const bool ordered = method == 1;
    for (int32_t y = 0; y < height; y++) {
        info.progress = Percent(y, height);
        if (info.escape != 0)
            break;
        uint8_t* gray = RowAddress(y);
        uint8_t* next = y + 1 < height ? RowAddress(y + 1) : nullptr;
        uint8_t* dst = work.RowAddress(y);
        const uint8_t* thresholds = kOrderMatrix + 4 * (y & 3);
        for (int32_t x = 0; x < width; x++) {
            const int32_t g = gray[x];
            bool white;
            if (ordered) {
                white = g == 255 || thresholds[x & 3] < g * 16 / 255;
            } else {
                white = g > 128;
                const int32_t error = white ? g - 255 : g;
                if (x + 1 < width)
                    gray[x + 1] = ClampByte(gray[x + 1] + error * 7 / 16);
                if (next != nullptr) {
                    if (x > 0)
                        next[x - 1] = ClampByte(next[x - 1] + error * 3 / 16);
                    next[x] = ClampByte(next[x] + error * 5 / 16);
                    if (x + 1 < width)
                        next[x + 1] = ClampByte(next[x + 1] + error / 16);
                }
            }
            if (white)
                dst[x >> 3] = uint8_t(dst[x >> 3] | (0x80 >> (x & 7)));
        }
    }
    rowparallel::CarryRunState(*this, work);
    Transfer(work);
    return true;
}
