// Point operations: each pixel changes from its own value alone (negative, gray scale, threshold,
// brightness/contrast) and the mean gray level.
//
// Palette images are changed through their palette where the result allows it; pixel rows are
// walked through row pointers, split across two threads for large images.
#include <cmath>
#include <cstring>
#include <vector>

#include "core/DibImage.h"
#include "processing/Bilevel.h"
#include "processing/PixelRows.h"
#include "processing/RowParallel.h"

namespace {

// Truncates toward zero and clamps to a channel byte.
uint8_t ClampByte(double v)
{
    double t = std::trunc(v);
    if (!(t > 0))
        return 0;
    return t > 255 ? 255 : uint8_t(t);
}

// Gray value of every palette entry (entries past the palette read as black, gray 0).
void PaletteGrays(const CDibImage& img, uint8_t gray[256])
{
    std::memset(gray, 0, 256);
    const RGBQUAD* pal = img.GetPalette();
    for (uint32_t i = 0; pal != nullptr && i < img.header.biClrUsed; i++)
        gray[i] = pixelrows::Gray(pal[i].rgbRed, pal[i].rgbGreen, pal[i].rgbBlue);
}

// Gray values of one row of any depth into an 8-bit row.
void GrayRow(const uint8_t* src, uint32_t bpp, int32_t width, const uint8_t gray[256], uint8_t* dst)
{
    if (bpp == 24) {
        for (int32_t x = 0; x < width; x++, src += 3)
            dst[x] = pixelrows::Gray(src[2], src[1], src[0]);
        return;
    }
    for (int32_t x = 0; x < width; x++)
        dst[x] = gray[pixelrows::GetIndex(src, bpp, x)];
}

} // namespace

bool CDibImage::Negative()
{
    if (dib == nullptr)
        return false;
    const int32_t height = GetHeight();
    const uint32_t rowBytes = info.rowBytes;

    if (header.biBitCount == 24) {
        // Every byte of the pixel block, row padding included.
        rowparallel::ForBands(height, rowBytes, [&](int32_t y0, int32_t y1) {
            uint8_t* p = RowAddress(y0);
            const size_t count = size_t(y1 - y0) * rowBytes;
            for (size_t i = 0; i < count; i++)
                p[i] = uint8_t(255 - p[i]);
        });
        RGBQUAD& t = info.transparentColor;
        t.rgbBlue = uint8_t(255 - t.rgbBlue);
        t.rgbGreen = uint8_t(255 - t.rgbGreen);
        t.rgbRed = uint8_t(255 - t.rgbRed);
        return true;
    }

    if (!IsGrayScale()) {
        RGBQUAD* pal = GetPalette();
        for (uint32_t i = 0; i < header.biClrUsed; i++) {
            pal[i].rgbBlue = uint8_t(255 - pal[i].rgbBlue);
            pal[i].rgbGreen = uint8_t(255 - pal[i].rgbGreen);
            pal[i].rgbRed = uint8_t(255 - pal[i].rgbRed);
        }
        return true;
    }

    // Identity gray ramp: index i becomes 255 - i kept to the depth (15 - i, 1 - i), which is
    // every bit of the pixel flipped. Row padding is left as it is.
    const uint64_t usedBits = uint64_t(GetWidth()) * header.biBitCount;
    const size_t fullBytes = size_t(usedBits / 8);
    const uint8_t lastMask = uint8_t(0xFF00 >> (usedBits % 8));
    rowparallel::ForBands(height, rowBytes, [&](int32_t y0, int32_t y1) {
        for (int32_t y = y0; y < y1; y++) {
            uint8_t* row = RowAddress(y);
            for (size_t i = 0; i < fullBytes; i++)
                row[i] = uint8_t(~row[i]);
            if (lastMask != 0)
                row[fullBytes] ^= lastMask;
        }
    });
    return true;
}

bool CDibImage::GrayScale()
{
    if (dib == nullptr)
        return false;
    const int32_t width = GetWidth();
    const int32_t height = GetHeight();
    const uint32_t bpp = header.biBitCount;

    uint8_t gray[256];
    PaletteGrays(*this, gray);

    if (bpp == 8) {
        if (info.transparentIndex != -1)
            info.transparentIndex = gray[uint8_t(info.transparentIndex)];
        // Every byte of the pixel block, padding included, through the entry it indexes.
        const uint32_t rowBytes = info.rowBytes;
        rowparallel::ForBands(height, rowBytes, [&](int32_t y0, int32_t y1) {
            uint8_t* p = RowAddress(y0);
            const size_t count = size_t(y1 - y0) * rowBytes;
            for (size_t i = 0; i < count; i++)
                p[i] = gray[p[i]];
        });
        SetGrayPalette();
        return true;
    }

    // 1, 4 and 24 bits: a new 8-bit image with default settings.
    CDibImage result(info.formatCode);
    if (result.Create(width, height, 8, info.formatCode) == nullptr)
        return false;
    rowparallel::PreferHugePages(result.GetBits(), result.header.biSizeImage);
    result.SetGrayPalette();
    // The alpha plane and its global opacity go with the picture.
    if (bpp == 24 && alphaPlane != nullptr && !result.AlphaCopy(*this))
        return false;
    rowparallel::ForBands(height, uint64_t(width) * (bpp == 24 ? 3 : 1), [&](int32_t y0, int32_t y1) {
        for (int32_t y = y0; y < y1; y++) {
            uint8_t* dst = result.RowAddress(y);
            GrayRow(RowAddress(y), bpp, width, gray, dst);
            std::memset(dst + width, 0, result.info.rowBytes - size_t(width));
        }
    });
    rowparallel::CarryRunState(*this, result);
    Transfer(result);
    return true;
}

bool CDibImage::Threshold(uint8_t level)
{
    if (dib == nullptr)
        return false;
    if (header.biBitCount == 1)
        return true;
    if (!GrayScale())
        return false;

    const int32_t width = GetWidth();
    const int32_t height = GetHeight();
    // Rows a stop request leaves unvisited stay black.
    CDibImage result(IMAGE_FORMAT_BMP);
    if (!bilevel::Create(result, width, height, IMAGE_FORMAT_BMP))
        return false;

    rowparallel::RunRows(info, height, uint64_t(width), [&] {
        return [&](int32_t y) {
            const uint8_t* src = RowAddress(y);
            uint8_t* dst = result.RowAddress(y);
            for (int32_t x0 = 0; x0 < width; x0 += 8) {
                uint8_t byte = 0;
                const int32_t x1 = std::min(width, x0 + 8);
                for (int32_t x = x0; x < x1; x++)
                    if (src[x] > level)
                        byte = uint8_t(byte | (0x80 >> (x - x0)));
                dst[x0 >> 3] = byte;
            }
        };
    });
    rowparallel::CarryRunState(*this, result);
    Transfer(result);
    return true;
}

bool CDibImage::Light(int32_t brightness, int32_t contrast)
{
    if (dib == nullptr)
        return false;
    // The contrast factor is a 32-bit float: 100 gives exactly 1, 120 gives 1.1999999.
    const float factor = float(double(float(contrast)) * double(0.01f));
    uint8_t map[256];
    for (int v = 0; v < 256; v++)
        map[v] = ClampByte((v - 128) * double(factor) + double(brightness) + 128);

    if (RGBQUAD* pal = GetPalette()) {
        for (uint32_t i = 0; i < header.biClrUsed; i++) {
            pal[i].rgbBlue = map[pal[i].rgbBlue];
            pal[i].rgbGreen = map[pal[i].rgbGreen];
            pal[i].rgbRed = map[pal[i].rgbRed];
        }
        return true;
    }
    // Pixel bytes only; the row padding is not a pixel.
    const size_t pixelBytes = size_t(GetWidth()) * 3;
    rowparallel::ForBands(GetHeight(), pixelBytes, [&](int32_t y0, int32_t y1) {
        for (int32_t y = y0; y < y1; y++) {
            uint8_t* p = RowAddress(y);
            for (size_t i = 0; i < pixelBytes; i++)
                p[i] = map[p[i]];
        }
    });
    return true;
}

float CDibImage::Mean() const
{
    if (dib == nullptr)
        return 0;
    const int32_t width = GetWidth();
    const int32_t height = GetHeight();
    if (width == 0 || height == 0)
        return 0;
    // The gray value of every pixel, as the gray-scale conversion would store it; the sum is an
    // integer, so adding in any order gives the same total.
    uint8_t gray[256];
    PaletteGrays(*this, gray);
    const uint32_t bpp = header.biBitCount;
    std::atomic<uint64_t> total{0};
    bool done = rowparallel::ForBands(height, uint64_t(width), [&](int32_t y0, int32_t y1) {
        std::vector<uint8_t> row(static_cast<size_t>(width));
        uint64_t sum = 0;
        for (int32_t y = y0; y < y1; y++) {
            GrayRow(RowAddress(y), bpp, width, gray, row.data());
            for (uint8_t v : row)
                sum += v;
        }
        total.fetch_add(sum, std::memory_order_relaxed);
    });
    if (!done)
        return 0;
    return float(double(total.load()) / width / height);
}
