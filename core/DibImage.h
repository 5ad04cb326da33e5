// The one image type: a packed DIB with palette, optional alpha plane and selection mask,
// and the settings record that travels with it.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "DibTypes.h"
#include "ImageFormat.h"

class CImageStream;
class CDibImage;

// The depth an image of a requested bit count gets: 1, 4, 8 or 24 (16 and 32 become 24).
constexpr uint32_t NormaliseBpp(uint32_t bpp) { return bpp <= 1 ? 1 : bpp <= 4 ? 4 : bpp <= 8 ? 8 : 24; }
struct DrawSurface;
struct GrabbedBitmap;

// A 32-bit field that one thread writes and another reads (progress, escape). Relaxed ordering:
// a late or early read is harmless. Copies take the current value, so ImageInfo copies as a unit.
class RelaxedInt32 {
public:
    RelaxedInt32(int32_t v = 0) : value(v) {}
    RelaxedInt32(const RelaxedInt32& o) : value(o.load()) {}
    RelaxedInt32& operator=(const RelaxedInt32& o) { store(o.load()); return *this; }
    RelaxedInt32& operator=(int32_t v) { store(v); return *this; }
    operator int32_t() const { return load(); }
    int32_t load() const { return value.load(std::memory_order_relaxed); }
    void store(int32_t v) { value.store(v, std::memory_order_relaxed); }

private:
    std::atomic<int32_t> value;
};

struct ImageInfo {
    uint32_t rowBytes = 0;
    uint8_t* bits = nullptr;
    CDibImage* ghostOf = nullptr;
    uint32_t formatCode = 0;
    uint8_t colorType = 0;
    char lastError[256] = {};
    RelaxedInt32 progress = 0;
    RelaxedInt32 escape = 0;
    int32_t transparentIndex = -1;
    RGBQUAD transparentColor = {0, 0, 0, 0};
    uint8_t jpegQuality = 75;
    // The quality asked for (0..100, by the command line's --quality or the Options dialog) for
    // the formats that save losslessly unless told otherwise; -1: none asked, each such format
    // saves with its own default (lossless WebP, for instance). JPEG keeps to jpegQuality.
    int16_t saveQuality = -1;
    int32_t frameToLoad = 0;
    int32_t frameCount = 0;
    uint32_t frameDelay = 0;
    int32_t xDpi = 72;
    int32_t yDpi = 72;
    RECT selectionBox = {0, 0, 0, 0};
    uint8_t alphaMax = 255;
    bool alphaPaletteEnabled = false;
    bool drawEnabled = true;
    int32_t xOffset = 0;
    int32_t yOffset = 0;
    int32_t rawWidth = 0;
    int32_t rawHeight = 0;
    bool rawSkipHeader = false;
    uint32_t rawMaxHeader = 0;
    // The ICC colour profile the file embedded; empty when it had none (its pixels are then
    // taken as sRGB). Copies of an image share one profile, which is never changed in place:
    // a new profile is a new block.
    std::shared_ptr<const std::vector<uint8_t>> iccProfile;
};

class CDibImage {
public:
    explicit CDibImage(uint32_t formatCode = IMAGE_FORMAT_BMP);
    CDibImage(int32_t width, int32_t height, uint32_t bpp, uint32_t formatCode);
    CDibImage(const CDibImage& source, bool copyPixels, bool copySelection, bool copyAlpha);
    CDibImage(const CDibImage&) = delete;
    CDibImage& operator=(const CDibImage&) = delete;
    virtual ~CDibImage();

    // ---- lifetime ----
    void Destroy();
    BITMAPINFOHEADER* Create(int32_t width, int32_t height, uint32_t bpp, uint32_t formatCode);
    bool Copy(const CDibImage& source, bool copyPixels, bool copySelection, bool copyAlpha);
    void CopyInfo(const CDibImage& source);
    void Transfer(CDibImage& source);
    void Ghost(const CDibImage& source);

    // ---- queries ----
    bool IsValid() const { return dib != nullptr; }
    uint8_t* GetBits() const { return dib ? info.bits : nullptr; }
    uint8_t* GetDib() const { return dib; }
    // Start of stored row y (y = 0 is the bottom row); no range check.
    uint8_t* RowAddress(int32_t y) const { return info.bits + size_t(y) * info.rowBytes; }
    size_t PixelCount() const { return size_t(GetWidth()) * size_t(GetHeight()); }
    int32_t GetWidth() const { return dib ? header.biWidth : 0; }
    int32_t GetHeight() const { return dib ? header.biHeight : 0; }
    uint16_t GetBpp() const { return dib ? header.biBitCount : 0; }
    uint32_t GetPaletteSize() const { return 4 * header.biClrUsed; }
    RGBQUAD* GetPalette() const;
    uint32_t GetSize() const;
    bool IsInside(int32_t x, int32_t y) const;
    bool IsGrayScale() const;
    RGBQUAD GetTransColor() const;
    void SetXDpi(int32_t dpi);
    void SetYDpi(int32_t dpi);
    const char* GetLastError() const { return info.lastError; }
    void SetLastError(const char* text);

    // ---- palette ----
    RGBQUAD GetPaletteColor(uint8_t index) const;
    bool GetPaletteColor(uint8_t index, uint8_t* red, uint8_t* green, uint8_t* blue) const;
    void SetPaletteColor(uint8_t index, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha = 0);
    void SetPaletteColor(uint8_t index, RGBQUAD color);
    void SetPalette(const RGBQUAD* table, uint32_t count = 256);
    void SetPalette(const uint8_t* rgbTriples, uint32_t count);
    void SetPalette(uint32_t count, const uint8_t* reds, const uint8_t* greens, const uint8_t* blues);
    void SetGrayPalette();
    uint8_t GetNearestIndex(RGBQUAD color) const;
    void SwapIndex(uint8_t index1, uint8_t index2);

    // ---- pixels ----
    uint8_t GetPixelIndex(int32_t x, int32_t y) const;
    RGBQUAD GetPixelColor(int32_t x, int32_t y) const;
    void SetPixelIndex(int32_t x, int32_t y, uint8_t index);
    void SetPixelColor(int32_t x, int32_t y, RGBQUAD color);
    void SetPixelColor(int32_t x, int32_t y, COLORREF color);
    static RGBQUAD RgbToRgbQuad(COLORREF color);
    void RgbToBgr(uint8_t* buffer, uint32_t length) const;

    // ---- alpha plane ----
    bool AlphaCreate();
    void AlphaDelete();
    void AlphaClear();
    void AlphaSet(uint8_t level);
    uint8_t AlphaGetPixel(int32_t x, int32_t y) const;
    void AlphaSetPixel(int32_t x, int32_t y, uint8_t level);
    bool HasPaletteAlpha() const;
    uint8_t* GetAlphaPlane() const { return alphaPlane; }

    // ---- selection ----
    void SelectionDelete();
    bool SelectionIsInside(int32_t x, int32_t y) const;
    bool SelectionCopy(const CDibImage& source);
    uint8_t* GetSelection() const { return selection; }

    // ---- file access (format dispatch) ----
    bool Decode(const char* fileName, uint32_t code);
    bool Decode(FILE* file, uint32_t code);
    bool Decode(CImageStream& stream, uint32_t code);
    bool Encode(const char* fileName, uint32_t code);
    bool Encode(FILE* file, uint32_t code);
    bool Encode(CImageStream& stream, uint32_t code);

    // ---- 16- and 32-bit pixels into the image's 24-bit rows (BMP reader, pasted DIBs) ----
    void BitfieldsToRgb(const uint8_t* source, uint32_t redMask, uint32_t greenMask,
                        uint32_t blueMask, uint8_t bpp);

    // ---- geometric transforms (processing/Transforms.cpp) ----
    bool Mirror();
    bool Flip();
    bool AlphaMirror();
    bool AlphaFlip();
    bool RotateLeft();
    bool RotateRight();
    bool Rotate(float angle);
    // Turns and mirrors the picture as an Exif orientation (2..8) asks, so that it stands upright;
    // the alpha plane and the selection follow. 1 or any other value: nothing. False when memory
    // ran out (the picture may then be half done).
    bool Orient(int orientation);
    bool Resample(int32_t newWidth, int32_t newHeight, bool fast);
    bool Crop(int32_t left, int32_t top, int32_t right, int32_t bottom);

    // ---- colour spaces and channel split (processing/ColorSpaces.cpp) ----
    static RGBQUAD RgbToHsl(RGBQUAD color);
    static RGBQUAD HslToRgb(RGBQUAD hsl);
    static float HueToRgb(float p, float q, float hue);
    static RGBQUAD RgbToYuv(RGBQUAD color);
    bool SplitRgb(CDibImage* red, CDibImage* green, CDibImage* blue);
    bool SplitYuv(CDibImage* y, CDibImage* u, CDibImage* v);
    bool SplitHsl(CDibImage* hue, CDibImage* saturation, CDibImage* lightness);
    bool Colorize(uint8_t hue, uint8_t saturation);
    void HuePalette(float correction);

    // ---- point operations (processing/PointOps.cpp) ----
    bool Negative();
    bool GrayScale();
    bool Threshold(uint8_t level);
    bool Light(int32_t brightness, int32_t contrast);
    float Mean() const;

    // ---- neighbourhood filters (processing/Filters.cpp) ----
    bool Filter(const int32_t* kernel, int32_t n, int32_t divisor, int32_t offset);
    bool Erode(int32_t n);
    bool Dilate(int32_t n);

    // ---- colour depth (processing/ColorDepth.cpp) ----
    void SetStdPalette();
    bool IncreaseBpp(uint32_t bpp);
    bool DecreaseBpp(uint32_t bpp, bool errorDiffusion, const RGBQUAD* palette);
    bool Dither(int32_t method);

    // ---- alpha operations (processing/AlphaOps.cpp) ----
    void AlphaInvert();
    bool AlphaCopy(const CDibImage& source);
    void AlphaStrip();

    // ---- drawing and bitmap exchange (core/Drawing.cpp, core/DibExchange.cpp) ----
    // Paints the image at (x, y) with size cx x cy (below 0: the image's own size), zoomed,
    // colour-keyed and alpha-blended over the surface. False for an empty image, an unusable
    // surface, cx or cy of 0, or drawEnabled false.
    bool Draw(const DrawSurface& surface, int32_t x, int32_t y, int32_t cx = -1, int32_t cy = -1) const;
    // The whole image stretched into the rectangle, ignoring transparency and alpha (printing).
    bool Stretch(const DrawSurface& surface, int32_t x, int32_t y, int32_t cx, int32_t cy) const;
    // The packed DIB (header, palette, rows); empty when the image is empty.
    std::vector<uint8_t> CopyToHandle() const;
    // Replaces the image with a packed DIB read from a block of size bytes; false when the block
    // is not one this image can hold (the image is then empty).
    bool CreateFromHANDLE(const uint8_t* block, size_t size);
    bool CreateFromHANDLE(const std::vector<uint8_t>& block) { return CreateFromHANDLE(block.data(), block.size()); }
    // Replaces the image with a grabbed screen image: 24 bits, or 1, 4, 8 bits with the palette.
    bool CreateFromHBITMAP(const GrabbedBitmap* bitmap);

    ImageInfo info;

protected:
    uint8_t* dib = nullptr;

public:
    BITMAPINFOHEADER header{};

protected:
    uint8_t* selection = nullptr;
    uint8_t* alphaPlane = nullptr;

protected:
    // The image's buffers are allocated and freed only through these (plain heap blocks, because
    // Ghost shares them and Transfer hands them on).
    static uint8_t* AllocBuffer(size_t bytes);
    static void FreeBuffer(uint8_t* buffer);
    // Frees the alpha plane (unless a ghost) and takes ownership of plane.
    void ReplaceAlphaPlane(uint8_t* plane);

private:
    void Init(uint32_t formatCode);
};

// Replaces the image with its ellipse transform: the whole picture squeezed into the ellipse
// inscribed in its rectangle (processing/Transforms.cpp).
void EllipseTransform(CDibImage& image);

// Point mapping used by EllipseTransform: the disc onto the square.
void DiscToSquare(float u, float v, float& uOut, float& vOut);
