// Painting an image onto a DrawSurface: the visible part only, nearest-pixel sampling for any
// zoom, and composition with the colour key, the alpha plane, alphaMax and palette alpha.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "DibImage.h"
#include "DrawSurface.h"
#include "ThreadPool.h"

namespace {

// The destination pixels that are painted, in drawing coordinates (x1 and y1 exclusive).
struct Visible {
    int64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    bool Empty() const { return x0 >= x1 || y0 >= y1; }
};

int64_t Clamp(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The rectangle (x, y, cx, cy) clamped into the clip box, which is first cut to the surface.
Visible VisiblePart(const DrawSurface& s, int64_t x, int64_t y, int64_t cx, int64_t cy)
{
    const int64_t left = std::max<int64_t>(s.clip.left, -int64_t(s.originX));
    const int64_t right = std::min<int64_t>(s.clip.right, int64_t(s.width) - s.originX);
    const int64_t top = std::max<int64_t>(s.clip.top, -int64_t(s.originY));
    const int64_t bottom = std::min<int64_t>(s.clip.bottom, int64_t(s.height) - s.originY);
    if (left >= right || top >= bottom)
        return {};
    Visible v;
    v.x0 = Clamp(x, left, right);
    v.x1 = Clamp(x + cx, left, right);
    v.y0 = Clamp(y, top, bottom);
    v.y1 = Clamp(y + cy, top, bottom);
    return v;
}

// Source column of every visible destination column and source row (counted from the bottom)
// of every visible destination row. The steps are 32-bit floats; the products are exact in
// double, so floor and ceil see the true values.
struct SampleMap {
    std::vector<int32_t> columns;
    std::vector<int32_t> rows;
};

SampleMap MapSamples(const Visible& v, int64_t x, int64_t y, int64_t cx, int64_t cy, int32_t width,
                     int32_t height)
{
    const float fx = float(double(width) / double(cx));
    const float fy = float(double(height) / double(cy));
    SampleMap map;
    map.columns.resize(size_t(v.x1 - v.x0));
    map.rows.resize(size_t(v.y1 - v.y0));
    for (int64_t X = v.x0; X < v.x1; X++) {
        const int64_t sx = int64_t(std::floor(double(X - x) * double(fx)));
        // Only a destination wider than 2^24 pixels could round past the last column.
        map.columns[size_t(X - v.x0)] = int32_t(std::min<int64_t>(sx, width - 1));
    }
    for (int64_t Y = v.y0; Y < v.y1; Y++) {
        const int64_t r = Y - y;
        const int64_t sy = int64_t(height) - int64_t(std::ceil(double(r + 1) * double(fy)));
        map.rows[size_t(Y - v.y0)] = int32_t(Clamp(sy, 0, height - 1));
    }
    return map;
}

constexpr uint32_t kOpaqueX = uint32_t(kSurfaceOpaque) << 24;

uint32_t PackBgr(uint8_t b, uint8_t g, uint8_t r) { return uint32_t(b) | (uint32_t(g) << 8) | (uint32_t(r) << 16); }

inline void PutPixel(uint8_t* d, uint32_t bgrx) { std::memcpy(d, &bgrx, 4); }

// (c × a + background × (255 − a)) / 256 per channel for 0 < a < 255; the background itself
// for a = 0 and c itself for a = 255. All three cases are (c × wc + background × wb) / 256 with
// the weights below, so no lane sum passes 255 × 256.
inline uint32_t WeightC(uint32_t a) { return a == 255 ? 256 : a; }
inline uint32_t WeightB(uint32_t a) { return a == 0 ? 256 : 255 - a; }

// One pixel: source colour c (BGRX) over the destination with opacity a.
inline void BlendPixel(uint8_t* d, uint32_t c, uint8_t a)
{
    const uint32_t wc = WeightC(a), wb = WeightB(a);
    uint32_t out = kOpaqueX;
    for (int k = 0; k < 3; k++)
        out |= ((((c >> (8 * k)) & 0xFF) * wc + d[k] * wb) >> 8) << (8 * k);
    PutPixel(d, out);
}

// A row of source colours (BGRX) with their opacities over the destination row.
void BlendRow(uint8_t* d, const uint32_t* colors, const uint8_t* alphas, size_t n)
{
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i opaque = _mm_set1_epi32(int32_t(kOpaqueX));
    const __m128i full = _mm_set1_epi16(255);
    for (; i + 4 <= n; i += 4) {
        const __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i*>(colors + i));
        const __m128i dst = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 4 * i));
        // Each of the four opacities repeated over the four bytes of its pixel, in 16-bit lanes.
        int32_t four;
        std::memcpy(&four, alphas + i, 4);
        __m128i a = _mm_cvtsi32_si128(four);
        a = _mm_unpacklo_epi8(a, a);
        a = _mm_unpacklo_epi16(a, a);
        const __m128i aLo = _mm_unpacklo_epi8(a, zero);
        const __m128i aHi = _mm_unpackhi_epi8(a, zero);
        // wc = a, or 256 for 255; wb = 255 - a, or 256 for 0 (a compare gives -1 where it holds).
        const __m128i wcLo = _mm_sub_epi16(aLo, _mm_cmpeq_epi16(aLo, full));
        const __m128i wcHi = _mm_sub_epi16(aHi, _mm_cmpeq_epi16(aHi, full));
        const __m128i wbLo = _mm_sub_epi16(_mm_sub_epi16(full, aLo), _mm_cmpeq_epi16(aLo, zero));
        const __m128i wbHi = _mm_sub_epi16(_mm_sub_epi16(full, aHi), _mm_cmpeq_epi16(aHi, zero));
        const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(src, zero), wcLo),
                                                        _mm_mullo_epi16(_mm_unpacklo_epi8(dst, zero), wbLo)),
                                          8);
        const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(src, zero), wcHi),
                                                        _mm_mullo_epi16(_mm_unpackhi_epi8(dst, zero), wbHi)),
                                          8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * i), _mm_or_si128(_mm_packus_epi16(lo, hi), opaque));
    }
#endif
    for (; i < n; i++)
        BlendPixel(d + 4 * i, colors[i], alphas[i]);
}

template <int Bpp> inline uint8_t IndexAt(const uint8_t* row, int32_t sx)
{
    if constexpr (Bpp == 8)
        return row[sx];
    else if constexpr (Bpp == 4)
        return (sx & 1) ? uint8_t(row[sx >> 1] & 0x0F) : uint8_t(row[sx >> 1] >> 4);
    else
        return uint8_t((row[sx >> 3] >> (7 - (sx & 7))) & 1);
}

// Everything one call needs, worked out once.
struct Renderer {
    const CDibImage& image;
    const DrawSurface& surface;
    Visible v;
    SampleMap map;
    bool compose = false;

    // Palette images: colour of each index (BGRX) and its opacity factor: the palette opacity + 1
    // (256 without palette alpha), or 0 for an entry the colour key hides.
    uint32_t color[256] = {};
    uint16_t factor[256] = {};
    // 24-bit images: the keyed colour, when keying applies.
    bool keyOn = false;
    uint32_t keyBgr = 0;
    // Alpha plane value → value × (alphaMax + 1) / 256.
    uint8_t alphaScale[256] = {};
    // Leading visible columns whose source pixel is not the last of its row.
    size_t wideLoads = 0;

    Renderer(const CDibImage& img, const DrawSurface& s) : image(img), surface(s) {}

    void Prepare()
    {
        const ImageInfo& info = image.info;
        for (uint32_t a = 0; a < 256; a++)
            alphaScale[a] = uint8_t((a * (uint32_t(info.alphaMax) + 1)) / 256);
        const bool keying = info.transparentIndex != -1;
        const RGBQUAD trans = image.GetTransColor();
        if (image.GetPalette() != nullptr) {
            for (uint32_t i = 0; i < 256; i++) {
                const RGBQUAD c = image.GetPaletteColor(uint8_t(i));
                color[i] = PackBgr(c.rgbBlue, c.rgbGreen, c.rgbRed) | kOpaqueX;
                const bool keyed = keying && c == trans;
                factor[i] = uint16_t(keyed ? 0 : info.alphaPaletteEnabled ? c.rgbReserved + 1 : 256);
            }
        } else {
            // A 24-bit pixel has a reserved byte of 0, so only such a key colour can match.
            keyOn = keying && trans.rgbReserved == 0;
            keyBgr = PackBgr(trans.rgbBlue, trans.rgbGreen, trans.rgbRed);
        }
        // Source columns never decrease from left to right.
        wideLoads = size_t(std::lower_bound(map.columns.begin(), map.columns.end(), image.GetWidth() - 1) -
                           map.columns.begin());
    }

    uint8_t* DestRow(int64_t Y) const { return surface.PixelAddress(v.x0 + surface.originX, Y + surface.originY); }

    const uint8_t* AlphaRow(int32_t sy) const
    {
        const uint8_t* plane = image.GetAlphaPlane();
        return plane ? plane + size_t(sy) * size_t(image.GetWidth()) : nullptr;
    }

    // Destination rows first to last - 1 of the visible part (counted from its top).
    template <int Bpp> void Run(size_t first, size_t last) const
    {
        const size_t w = map.columns.size();
        // One sampled source row: colours and final opacities of the visible columns.
        std::vector<uint32_t> colors(compose ? w : 0);
        std::vector<uint8_t> alphas(compose ? w : 0);
        int32_t sampledRow = -1;
        for (size_t j = first; j < last; j++) {
            const int32_t sy = map.rows[j];
            uint8_t* d = DestRow(v.y0 + int64_t(j));
            if (!compose) {
                // A plain row depends only on its source row: repeat the one above when they share it.
                if (j > first && map.rows[j - 1] == sy)
                    std::memmove(d, d - surface.stride, w * 4);
                else
                    CopyRow<Bpp>(d, image.RowAddress(sy));
                continue;
            }
            if (sy != sampledRow) {
                SampleRow<Bpp>(image.RowAddress(sy), AlphaRow(sy), colors.data(), alphas.data());
                sampledRow = sy;
            }
            BlendRow(d, colors.data(), alphas.data(), w);
        }
    }

    template <int Bpp> void CopyRow(uint8_t* d, const uint8_t* src) const
    {
        const int32_t* cols = map.columns.data();
        for (size_t i = 0; i < map.columns.size(); i++, d += 4) {
            if constexpr (Bpp == 24)
                PutPixel(d, Bgr24At(src, cols[i], i < wideLoads) | kOpaqueX);
            else
                PutPixel(d, color[IndexAt<Bpp>(src, cols[i])]);
        }
    }

    // Colours and opacities (alpha plane, alphaMax, palette alpha, colour key) of one source row
    // at the visible columns.
    template <int Bpp>
    void SampleRow(const uint8_t* src, const uint8_t* alpha, uint32_t* rowColors, uint8_t* rowAlphas) const
    {
        const int32_t* cols = map.columns.data();
        const uint8_t planeless = alphaScale[255];
        for (size_t i = 0; i < map.columns.size(); i++) {
            const int32_t sx = cols[i];
            const uint32_t a = alpha ? alphaScale[alpha[sx]] : planeless;
            if constexpr (Bpp == 24) {
                const uint32_t c = Bgr24At(src, sx, i < wideLoads);
                rowColors[i] = c | kOpaqueX;
                rowAlphas[i] = (keyOn && c == keyBgr) ? 0 : uint8_t(a);
            } else {
                const uint8_t index = IndexAt<Bpp>(src, sx);
                rowColors[i] = color[index];
                rowAlphas[i] = uint8_t((a * factor[index]) >> 8);
            }
        }
    }

    // Blue, green, red of a 24-bit pixel. Away from the last pixel of a row one 4-byte load stays
    // inside the row; the last one is read byte by byte, as it may end the whole block.
    static uint32_t Bgr24At(const uint8_t* row, int32_t sx, bool wide)
    {
        const uint8_t* p = row + size_t(sx) * 3;
        if (wide) {
            uint32_t v;
            std::memcpy(&v, p, 4);
            return v & 0x00FFFFFF;
        }
        return PackBgr(p[0], p[1], p[2]);
    }

    void Render(size_t first, size_t last) const noexcept
    {
        try {
            switch (image.GetBpp()) {
            case 1:
                Run<1>(first, last);
                break;
            case 4:
                Run<4>(first, last);
                break;
            case 8:
                Run<8>(first, last);
                break;
            case 24:
                Run<24>(first, last);
                break;
            default:
                break;
            }
        } catch (const std::bad_alloc&) {
            // Without room for a row buffer this band stays unpainted.
        }
    }
};

// Large areas are painted in horizontal bands on the pool's threads; every band gives the same
// bytes as painting it alone.
constexpr size_t kBandedArea = size_t(1) << 18;
constexpr unsigned kMaxBands = 4;

void RenderInBands(const Renderer& renderer)
{
    const size_t rows = renderer.map.rows.size();
    CThreadPool& pool = CThreadPool::Shared();
    unsigned bands = 1;
    if (rows * renderer.map.columns.size() >= kBandedArea)
        bands = std::min(pool.Width(), kMaxBands);
    bands = unsigned(std::min<size_t>(bands, rows));
    std::atomic<unsigned> nextBand{0};
    auto task = [&] {
        for (unsigned b = nextBand.fetch_add(1); b < bands; b = nextBand.fetch_add(1))
            renderer.Render(rows * b / bands, rows * (b + 1) / bands);
    };
    pool.Run(bands, task);
}

// Samples the image into the visible part of the rectangle; compose blends over the surface.
void Paint(const CDibImage& image, const DrawSurface& surface, int64_t x, int64_t y, int64_t cx, int64_t cy,
           bool compose)
{
    const Visible v = VisiblePart(surface, x, y, cx, cy);
    if (v.Empty())
        return;
    try {
        Renderer renderer(image, surface);
        renderer.v = v;
        renderer.map = MapSamples(v, x, y, cx, cy, image.GetWidth(), image.GetHeight());
        renderer.compose = compose;
        renderer.Prepare();
        RenderInBands(renderer);
    } catch (const std::bad_alloc&) {
        // Without room for the sample tables nothing is painted, as when no buffer can be had.
    }
}

} // namespace

bool CDibImage::Draw(const DrawSurface& surface, int32_t x, int32_t y, int32_t cx, int32_t cy) const
{
    if (dib == nullptr || !surface.IsValid() || cx == 0 || cy == 0 || !info.drawEnabled)
        return false;
    if (cx < 0)
        cx = GetWidth();
    if (cy < 0)
        cy = GetHeight();
    if (cx == 0 || cy == 0)
        return true; // an image without pixels paints nothing
    const bool plain = info.transparentIndex == -1 && alphaPlane == nullptr && !info.alphaPaletteEnabled;
    Paint(*this, surface, x, y, cx, cy, !plain);
    return true;
}

bool CDibImage::Stretch(const DrawSurface& surface, int32_t x, int32_t y, int32_t cx, int32_t cy) const
{
    if (dib == nullptr || !surface.IsValid())
        return false;
    if (cx > 0 && cy > 0 && GetWidth() > 0 && GetHeight() > 0)
        Paint(*this, surface, x, y, cx, cy, false);
    return true;
}
