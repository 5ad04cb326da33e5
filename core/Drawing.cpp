// Painting an image onto a DrawSurface: the visible part only, nearest-pixel sampling for any
// zoom, and composition with the colour key, the alpha plane, alphaMax and palette alpha.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "DibImage.h"
#include "DrawSurface.h"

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

// (c × a + background × (255 − a)) / 256 per channel, 0 < a < 255.
inline void BlendPixel(uint8_t* d, uint32_t bgr, uint32_t a)
{
    const uint32_t na = 255 - a;
    d[0] = uint8_t(((bgr & 0xFF) * a + d[0] * na) >> 8);
    d[1] = uint8_t((((bgr >> 8) & 0xFF) * a + d[1] * na) >> 8);
    d[2] = uint8_t((((bgr >> 16) & 0xFF) * a + d[2] * na) >> 8);
    d[3] = kSurfaceOpaque;
}

// Applies opacity a (already scaled) to one destination pixel.
inline void ComposePixel(uint8_t* d, uint32_t bgr, uint32_t a)
{
    if (a == 0)
        return;
    if (a == 255)
        PutPixel(d, bgr | kOpaqueX);
    else
        BlendPixel(d, bgr, a);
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

    // Palette images: colour, palette opacity factor and colour-key flag of each index.
    uint32_t color[256] = {};
    uint16_t factor[256] = {};
    bool keyed[256] = {};
    // 24-bit images: the keyed colour, when keying applies.
    bool keyOn = false;
    uint32_t keyBgr = 0;
    // Alpha plane value → value × (alphaMax + 1) / 256.
    uint8_t alphaScale[256] = {};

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
                color[i] = PackBgr(c.rgbBlue, c.rgbGreen, c.rgbRed);
                factor[i] = uint16_t(info.alphaPaletteEnabled ? c.rgbReserved + 1 : 256);
                keyed[i] = keying && c == trans;
            }
        } else {
            // A 24-bit pixel has a reserved byte of 0, so only such a key colour can match.
            keyOn = keying && trans.rgbReserved == 0;
            keyBgr = PackBgr(trans.rgbBlue, trans.rgbGreen, trans.rgbRed);
        }
    }

    uint8_t* DestRow(int64_t Y) const { return surface.PixelAddress(v.x0 + surface.originX, Y + surface.originY); }

    const uint8_t* AlphaRow(int32_t sy) const
    {
        const uint8_t* plane = image.GetAlphaPlane();
        return plane ? plane + size_t(sy) * size_t(image.GetWidth()) : nullptr;
    }

    template <int Bpp> void Run()
    {
        const size_t w = map.columns.size();
        const int32_t* cols = map.columns.data();
        for (size_t j = 0; j < map.rows.size(); j++) {
            const int32_t sy = map.rows[j];
            uint8_t* d = DestRow(v.y0 + int64_t(j));
            // A plain row depends only on its source row: repeat the one above when they share it.
            if (!compose && j > 0 && map.rows[j - 1] == sy) {
                std::memmove(d, d - surface.stride, w * 4);
                continue;
            }
            const uint8_t* src = image.RowAddress(sy);
            if (compose)
                ComposeRow<Bpp>(d, src, AlphaRow(sy), cols, w);
            else
                CopyRow<Bpp>(d, src, cols, w);
        }
    }

    template <int Bpp> void CopyRow(uint8_t* d, const uint8_t* src, const int32_t* cols, size_t w) const
    {
        for (size_t i = 0; i < w; i++, d += 4) {
            const int32_t sx = cols[i];
            if constexpr (Bpp == 24) {
                const uint8_t* p = src + size_t(sx) * 3;
                PutPixel(d, PackBgr(p[0], p[1], p[2]) | kOpaqueX);
            } else {
                PutPixel(d, color[IndexAt<Bpp>(src, sx)] | kOpaqueX);
            }
        }
    }

    template <int Bpp>
    void ComposeRow(uint8_t* d, const uint8_t* src, const uint8_t* alpha, const int32_t* cols, size_t w) const
    {
        const uint32_t planeless = alphaScale[255];
        for (size_t i = 0; i < w; i++, d += 4) {
            const int32_t sx = cols[i];
            const uint32_t a = alpha ? alphaScale[alpha[sx]] : planeless;
            if constexpr (Bpp == 24) {
                const uint8_t* p = src + size_t(sx) * 3;
                const uint32_t c = PackBgr(p[0], p[1], p[2]);
                if (keyOn && c == keyBgr)
                    continue;
                ComposePixel(d, c, a);
            } else {
                const uint8_t index = IndexAt<Bpp>(src, sx);
                if (keyed[index])
                    continue;
                ComposePixel(d, color[index], (a * factor[index]) >> 8);
            }
        }
    }

    void Render()
    {
        switch (image.GetBpp()) {
        case 1:
            Run<1>();
            break;
        case 4:
            Run<4>();
            break;
        case 8:
            Run<8>();
            break;
        case 24:
            Run<24>();
            break;
        default:
            break;
        }
    }
};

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
        renderer.Render();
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
