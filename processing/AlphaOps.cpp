// Alpha plane operations: inverting and copying the plane, and flattening every kind of alpha
// (plane, global opacity, palette opacities) into the pixels over the transparent colour.
#include <cstring>

#include "core/DibImage.h"
#include "processing/PixelRows.h"

void CDibImage::AlphaInvert()
{
    if (alphaPlane == nullptr)
        return;
    const size_t count = PixelCount();
    for (size_t i = 0; i < count; i++)
        alphaPlane[i] = uint8_t(255 - alphaPlane[i]);
}

bool CDibImage::AlphaCopy(const CDibImage& source)
{
    // Both planes are width x height bytes, so the sizes must agree in both directions.
    if (source.alphaPlane == nullptr || dib == nullptr || source.GetWidth() != GetWidth() ||
        source.GetHeight() != GetHeight())
        return false;
    if (&source == this)
        return true;
    const size_t count = PixelCount();
    if (alphaPlane == nullptr) {
        uint8_t* plane = AllocBuffer(count);
        if (plane == nullptr)
            return false;
        ReplaceAlphaPlane(plane);
    }
    std::memcpy(alphaPlane, source.alphaPlane, count);
    info.alphaMax = source.info.alphaMax;
    return true;
}

namespace {

// One channel over the transparent colour's channel t at opacity a (0..255).
inline uint8_t Blend(uint32_t t, uint32_t c, uint32_t a) { return uint8_t((t * (255 - a) + c * a) / 255); }

} // namespace

void CDibImage::AlphaStrip()
{
    const bool plane = alphaPlane != nullptr;
    const bool paletteAlpha = HasPaletteAlpha();
    if (dib == nullptr || (!plane && !paletteAlpha))
        return;
    const int32_t width = GetWidth();
    const int32_t height = GetHeight();
    const uint32_t alphaMax = info.alphaMax;
    const RGBQUAD t = info.transparentColor;
    auto opacity = [&](int32_t x, int32_t y) -> uint32_t {
        return plane ? alphaPlane[size_t(y) * width + x] * alphaMax / 255 : alphaMax;
    };

    if (header.biBitCount == 24) {
        for (int32_t y = 0; y < height; y++) {
            uint8_t* p = RowAddress(y);
            for (int32_t x = 0; x < width; x++, p += 3) {
                const uint32_t a = opacity(x, y);
                p[0] = Blend(t.rgbBlue, p[0], a);
                p[1] = Blend(t.rgbGreen, p[1], a);
                p[2] = Blend(t.rgbRed, p[2], a);
            }
        }
        AlphaDelete();
        return;
    }

    // A palette image becomes a new 24-bit image with the settings of a new image.
    CDibImage result(IMAGE_FORMAT_BMP);
    if (result.Create(width, height, 24, IMAGE_FORMAT_BMP) == nullptr)
        return;
    const RGBQUAD* pal = GetPalette();
    const uint32_t bpp = header.biBitCount;
    for (int32_t y = 0; y < height; y++) {
        const uint8_t* row = RowAddress(y);
        uint8_t* p = result.RowAddress(y);
        std::memset(p + size_t(width) * 3, 0, result.info.rowBytes - size_t(width) * 3);
        for (int32_t x = 0; x < width; x++, p += 3) {
            const RGBQUAD c = pal[pixelrows::GetIndex(row, bpp, x)];
            uint32_t a = opacity(x, y);
            if (paletteAlpha)
                a = c.rgbReserved * a / 255;
            p[0] = Blend(t.rgbBlue, c.rgbBlue, a);
            p[1] = Blend(t.rgbGreen, c.rgbGreen, a);
            p[2] = Blend(t.rgbRed, c.rgbRed, a);
        }
    }
    Transfer(result);
}
