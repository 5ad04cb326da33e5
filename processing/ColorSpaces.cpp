// Colour-space conversions (HSL, YUV), the channel splits, Colorize and the pseudo-colour palette.
//
// Packed colours reuse the bytes of an RGBQUAD: for HSL the red byte holds the hue, green the
// saturation and blue the lightness; for YUV red holds Y, green U and blue V.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "core/DibImage.h"
#include "processing/PixelRows.h"
#include "processing/RowParallel.h"

namespace {

// 1/255 and 360/255 as 32-bit floats (the former slightly above 1/255).
constexpr float kInv255 = 0.003921569f;
constexpr float kDegreesPerHueStep = 1.4117647f;
constexpr float kInv60 = 1.0f / 60.0f;
// Hue given to every gray.
constexpr uint8_t kGrayHue = 170;

// Truncates toward zero and clamps to a channel byte.
uint8_t ClampByte(double v)
{
    double t = std::trunc(v);
    if (!(t > 0))
        return 0;
    return t > 255 ? 255 : uint8_t(t);
}

// Colour of a channel value in the tinted ramp of SplitRgb: only the named channel is lit.
enum class Tint { Red, Green, Blue };

void SetTintedPalette(CDibImage& img, Tint tint)
{
    for (uint32_t i = 0; i < 256; i++) {
        uint8_t v = uint8_t(i);
        img.SetPaletteColor(v, tint == Tint::Red ? v : 0, tint == Tint::Green ? v : 0, tint == Tint::Blue ? v : 0, 0);
    }
}

// Reads the colours of one row of a picture: the palette colour for palette images, the stored
// blue, green, red for 24-bit ones (reserved bytes are not needed by the callers).
void ReadRowColors(const CDibImage& img, int32_t y, RGBQUAD* out)
{
    const int32_t width = img.GetWidth();
    const uint8_t* row = img.RowAddress(y);
    if (img.GetBpp() == 24) {
        for (int32_t x = 0; x < width; x++)
            out[x] = RGBQUAD{row[3 * x], row[3 * x + 1], row[3 * x + 2], 0};
        return;
    }
    const RGBQUAD* pal = img.GetPalette();
    for (int32_t x = 0; x < width; x++)
        out[x] = pal[pixelrows::GetIndex(row, img.GetBpp(), x)];
}

// The three channel images of a split: each target gets an 8-bit image whose indices are one
// byte of convert(colour) (red, green, blue byte in that order). Sources are read once per pixel.
template <typename Convert>
bool Split(const CDibImage& source, CDibImage* targets[3], Convert convert, void (*setPalette)(CDibImage&, int)) noexcept
try {
    if (!source.IsValid() || (targets[0] == nullptr && targets[1] == nullptr && targets[2] == nullptr))
        return false;
    const int32_t width = source.GetWidth();
    const int32_t height = source.GetHeight();
    std::unique_ptr<CDibImage> work[3];
    for (int c = 0; c < 3; c++) {
        if (targets[c] == nullptr)
            continue;
        work[c] = std::make_unique<CDibImage>(IMAGE_FORMAT_BMP);
        if (work[c]->Create(width, height, 8, IMAGE_FORMAT_BMP) == nullptr)
            return false;
        rowparallel::PreferHugePages(work[c]->GetBits(), work[c]->header.biSizeImage);
        setPalette(*work[c], c);
    }
    bool done = rowparallel::ForBands(height, uint64_t(width) * 4, [&](int32_t y0, int32_t y1) {
        std::unique_ptr<RGBQUAD[]> colors(new RGBQUAD[size_t(width) + 1]);
        for (int32_t y = y0; y < y1; y++) {
            ReadRowColors(source, y, colors.get());
            uint8_t* rows[3] = {};
            for (int c = 0; c < 3; c++) {
                if (!work[c])
                    continue;
                rows[c] = work[c]->RowAddress(y);
                std::memset(rows[c] + width, 0, work[c]->info.rowBytes - size_t(width));
            }
            for (int32_t x = 0; x < width; x++) {
                RGBQUAD v = convert(colors[x]);
                if (rows[0])
                    rows[0][x] = v.rgbRed;
                if (rows[1])
                    rows[1][x] = v.rgbGreen;
                if (rows[2])
                    rows[2][x] = v.rgbBlue;
            }
        }
    });
    if (!done)
        return false;
    for (int c = 0; c < 3; c++)
        if (targets[c] != nullptr)
            targets[c]->Transfer(*work[c]);
    return true;
} catch (const std::bad_alloc&) {
    return false; // nothing was handed over
}

void SetGrayChannelPalette(CDibImage& img, int) { img.SetGrayPalette(); }

void SetRgbChannelPalette(CDibImage& img, int channel)
{
    SetTintedPalette(img, channel == 0 ? Tint::Red : channel == 1 ? Tint::Green : Tint::Blue);
}

// Lightness byte of RgbToHsl, on its own.
inline uint8_t Lightness(uint8_t r, uint8_t g, uint8_t b)
{
    int mx = std::max(r, std::max(g, b));
    int mn = std::min(r, std::min(g, b));
    return uint8_t(((mx + mn) * 255 + 255) / 510);
}

} // namespace

RGBQUAD CDibImage::RgbToHsl(RGBQUAD color)
{
    const int r = color.rgbRed, g = color.rgbGreen, b = color.rgbBlue;
    const int mx = std::max(r, std::max(g, b));
    const int mn = std::min(r, std::min(g, b));
    const int l = ((mx + mn) * 255 + 255) / 510;
    if (mx == mn)
        return RGBQUAD{uint8_t(l), 0, kGrayHue, 0};

    const int d = mx - mn;
    int s;
    if (l <= 127)
        s = (d * 255 + (mx + mn) / 2) / (mx + mn);
    else
        s = (d * 255 + (510 - mx - mn) / 2) / (510 - mx - mn);
    const int rd = ((mx - r) * 42 + d / 2) / d;
    const int gd = ((mx - g) * 42 + d / 2) / d;
    const int bd = ((mx - b) * 42 + d / 2) / d;
    int h;
    if (r == mx)
        h = bd - gd;
    else if (g == mx)
        h = 85 + rd - bd;
    else
        h = 170 + gd - rd;
    // Stored as a byte: a negative hue wraps modulo 256.
    return RGBQUAD{uint8_t(l), uint8_t(s), uint8_t(h & 0xFF), 0};
}

float CDibImage::HueToRgb(float p, float q, float hue)
{
    if (hue > 360)
        hue = float(double(hue) - 360);
    else if (hue < 0)
        hue = float(double(hue) + 360);
    if (hue < 60)
        return float(double(p) + (double(q) - double(p)) * double(hue) * double(kInv60));
    if (hue < 180)
        return q;
    if (hue < 240)
        return float(double(p) + (double(q) - double(p)) * (240.0 - double(hue)) * double(kInv60));
    return p;
}

RGBQUAD CDibImage::HslToRgb(RGBQUAD hsl)
{
    // The hue, lightness and the two helper values are 32-bit floats; each is computed in double
    // and rounded when stored. The saturation stays in double.
    const float h = float(hsl.rgbRed * double(kDegreesPerHueStep));
    const double s = hsl.rgbGreen * double(kInv255);
    const float l = float(hsl.rgbBlue * double(kInv255));
    if (s == 0) {
        uint8_t v = uint8_t(std::trunc(double(l) * 255));
        return RGBQUAD{v, v, v, 0};
    }
    const float m2 = l <= 0.5f ? float(double(l) * (1 + s)) : float(double(l) + s - double(l) * s);
    const float m1 = float(2 * double(l) - double(m2));
    auto channel = [&](double hue) { return ClampByte(double(HueToRgb(m1, m2, float(hue))) * 255); };
    const uint8_t red = channel(double(h) + 120);
    const uint8_t green = channel(h);
    const uint8_t blue = channel(double(h) - 120);
    return RGBQUAD{blue, green, red, 0};
}

RGBQUAD CDibImage::RgbToYuv(RGBQUAD color)
{
    const double r = color.rgbRed, g = color.rgbGreen, b = color.rgbBlue;
    const uint8_t y = ClampByte(0.257 * r + 0.504 * g + 0.098 * b + 16);
    const uint8_t u = ClampByte(0.439 * b - (0.148 * r + 0.291 * g) + 128);
    const uint8_t v = ClampByte(0.439 * r - 0.368 * g - 0.071 * b + 128);
    // Packed as red = Y, green = U, blue = V.
    return RGBQUAD{v, u, y, 0};
}

bool CDibImage::SplitRgb(CDibImage* red, CDibImage* green, CDibImage* blue)
{
    CDibImage* targets[3] = {red, green, blue};
    return Split(*this, targets, [](RGBQUAD c) { return c; }, SetRgbChannelPalette);
}

bool CDibImage::SplitYuv(CDibImage* y, CDibImage* u, CDibImage* v)
{
    CDibImage* targets[3] = {y, u, v};
    return Split(*this, targets, [](RGBQUAD c) { return RgbToYuv(c); }, SetGrayChannelPalette);
}

bool CDibImage::SplitHsl(CDibImage* hue, CDibImage* saturation, CDibImage* lightness)
{
    CDibImage* targets[3] = {hue, saturation, lightness};
    return Split(*this, targets, [](RGBQUAD c) { return RgbToHsl(c); }, SetGrayChannelPalette);
}

bool CDibImage::Colorize(uint8_t hue, uint8_t saturation)
{
    if (dib == nullptr)
        return false;
    // With hue and saturation fixed, the result depends on the lightness alone.
    RGBQUAD byLightness[256];
    for (int l = 0; l < 256; l++)
        byLightness[l] = HslToRgb(RGBQUAD{uint8_t(l), saturation, hue, 0});

    if (RGBQUAD* pal = GetPalette()) {
        for (uint32_t i = 0; i < header.biClrUsed; i++)
            pal[i] = byLightness[Lightness(pal[i].rgbRed, pal[i].rgbGreen, pal[i].rgbBlue)];
        return true;
    }
    const int32_t width = GetWidth();
    rowparallel::ForBands(GetHeight(), uint64_t(width) * 3, [&](int32_t y0, int32_t y1) {
        for (int32_t y = y0; y < y1; y++) {
            uint8_t* p = RowAddress(y);
            for (int32_t x = 0; x < width; x++, p += 3) {
                const RGBQUAD& c = byLightness[Lightness(p[2], p[1], p[0])];
                p[0] = c.rgbBlue;
                p[1] = c.rgbGreen;
                p[2] = c.rgbRed;
            }
        }
    });
    return true;
}

void CDibImage::HuePalette(float correction)
{
    RGBQUAD* pal = GetPalette();
    if (pal == nullptr)
        return;
    const uint32_t n = header.biClrUsed;
    const uint32_t step = 255 / (n - 1);
    for (uint32_t i = 0; i < n; i++) {
        // The low byte of the truncated product (taken modulo 256, so any finite value is safe).
        double product = std::trunc(double(step * i) * double(correction));
        double low = std::isfinite(product) ? std::fmod(product, 256.0) : 0.0;
        if (low < 0)
            low += 256;
        pal[i] = HslToRgb(RGBQUAD{120, 240, uint8_t(low), 0});
    }
}
