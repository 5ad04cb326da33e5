// Colour depth: widening to 4, 8 or 24 bits, narrowing to 1, 4 or 8 bits with a given or the
// standard palette (with or without error diffusion), black-and-white dithering and the two
// standard palettes.
//
// The loops work on row pointers; every palette pixel written goes through one nearest-entry
// search, answered by CNearestPalette with the index GetNearestIndex would give.
#include <cstring>

#include "core/DibImage.h"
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

uint8_t ClampByte(int32_t v) { return v < 0 ? 0 : v > 255 ? 255 : uint8_t(v); }

// Adds weight / 16 of the error (integer division, toward zero) to the three bytes of a
// blue, green, red pixel.
inline void Spread(uint8_t* p, const int32_t error[3], int32_t weight)
{
    p[0] = ClampByte(p[0] + error[0] * weight / 16);
    p[1] = ClampByte(p[1] + error[1] * weight / 16);
    p[2] = ClampByte(p[2] + error[2] * weight / 16);
}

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
        work.SetPaletteColor(0, 0, 0, 0, 0);
        work.SetPaletteColor(1, 255, 255, 255, 0);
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

// Error diffusion from a 24-bit source: the error of each pixel goes into the source pixels to
// its right and in the next row (7, 2, 4, 1 sixteenths), which are quantized later.
void Diffuse24(CDibImage& src, CDibImage& work)
{
    const int32_t width = src.GetWidth();
    const int32_t height = src.GetHeight();
    const uint32_t to = work.GetBpp();
    const RGBQUAD* pal = work.GetPalette();
    CNearestPalette nearest(work);
    int32_t y = 0;
    for (; y < height; y++) {
        if (src.info.escape != 0)
            break;
        src.info.progress = Percent(y, height);
        const uint8_t* p = src.RowAddress(y);
        uint8_t* next = y + 1 < height ? src.RowAddress(y + 1) : nullptr;
        uint8_t* dst = work.RowAddress(y);
        // The pixel being quantized, with the error of its left neighbour already added, is kept
        // in registers; nothing reads this row of the source again, so it is not written back.
        uint8_t current[3] = {p[0], p[1], p[2]};
        for (int32_t x = 0; x < width; x++, p += 3) {
            const uint8_t index = nearest.Find(current[2], current[1], current[0]);
            pixelrows::PutIndex(dst, to, x, index);
            const RGBQUAD& q = pal[index];
            const int32_t error[3] = {current[0] - q.rgbBlue, current[1] - q.rgbGreen, current[2] - q.rgbRed};
            if (x + 1 < width) {
                current[0] = p[3];
                current[1] = p[4];
                current[2] = p[5];
                Spread(current, error, 7);
            }
            if (next == nullptr)
                continue;
            uint8_t* below = next + size_t(x) * 3;
            if (x > 0)
                Spread(below - 3, error, 2);
            Spread(below, error, 4);
            if (x + 1 < width)
                Spread(below + 3, error, 1);
        }
    }
}

// Error diffusion from a palette source: the spread colours are written back into the source,
// so they become the source's own nearest entries, as SetPixelColor on it would store them.
void DiffusePalette(CDibImage& src, CDibImage& work)
{
    const int32_t width = src.GetWidth();
    const int32_t height = src.GetHeight();
    CNearestPalette toWork(work);
    CNearestPalette toSource(src);
    struct Neighbour {
        int32_t dx, dy, weight;
    };
    constexpr Neighbour kNeighbours[4] = {{1, 0, 7}, {-1, 1, 2}, {0, 1, 4}, {1, 1, 1}};
    for (int32_t y = 0; y < height; y++) {
        if (src.info.escape != 0)
            break;
        src.info.progress = Percent(y, height);
        for (int32_t x = 0; x < width; x++) {
            const RGBQUAD c = src.GetPixelColor(x, y);
            work.SetPixelIndex(x, y, toWork.Find(c));
            const RGBQUAD q = work.GetPixelColor(x, y);
            const int32_t error[3] = {c.rgbBlue - q.rgbBlue, c.rgbGreen - q.rgbGreen, c.rgbRed - q.rgbRed};
            for (const Neighbour& n : kNeighbours) {
                if (!src.IsInside(x + n.dx, y + n.dy))
                    continue;
                const RGBQUAD v = src.GetPixelColor(x + n.dx, y + n.dy);
                uint8_t bgr[3] = {v.rgbBlue, v.rgbGreen, v.rgbRed};
                Spread(bgr, error, n.weight);
                src.SetPixelIndex(x + n.dx, y + n.dy, toSource.Find(bgr[2], bgr[1], bgr[0]));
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
    // Packed rows are built bit by bit; rows a stop request leaves unvisited stay index 0.
    std::memset(work.GetBits(), 0, work.header.biSizeImage);

    if (!errorDiffusion) {
        if (!MapNearest(*this, work))
            return false;
    } else if (header.biBitCount == 24) {
        Diffuse24(*this, work);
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
    if (work.Create(width, height, 1, info.formatCode) == nullptr)
        return false;
    if (alphaPlane != nullptr && !work.AlphaCopy(*this))
        return false;
    std::memset(work.GetBits(), 0, work.header.biSizeImage);
    work.SetPaletteColor(0, 0, 0, 0, 0);
    work.SetPaletteColor(1, 255, 255, 255, 0);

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
