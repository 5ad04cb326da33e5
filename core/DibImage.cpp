/*
 * Keeps a bitmap as one heap block of info header, colour table and pixel rows, with optional
 * selection and alpha planes of one byte per pixel beside it. Create lays the block out from the
 * header field, and the palette and pixel methods find their data through that same field, so the
 * two must agree. info.ghostOf decides ownership: while it is set, the buffers belong to another
 * image and are not freed here. An image whose dib is null is empty, and the pixel and palette
 * accessors then return defaults or do nothing.
 */
#include "DibImage.h"

#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <cstring>

#include "HugePages.h"
#include "Limits.h"
#include "MaskField.h"
#include "PixelRow.h"

namespace {

// Resolutions past what the header field holds (a damaged file's) saturate instead of wrapping.
int32_t DpiToPelsPerMeter(int32_t dpi)
{
    // Adding 0.5 before floor rounds to the nearest integer: 72 dpi is 2834.65 pixels per metre
    // and becomes 2835.
    const double pels = std::floor(dpi * 39.37007874015748 + 0.5);
    // The clamp must come before the cast, because converting a double outside int32_t's range is
    // undefined.
    return int32_t(std::clamp(pels, double(INT32_MIN), double(INT32_MAX)));
}


} // namespace

// A request for zero bytes still gets one, so a null result means that the allocation failed and
// not that the image has no pixels. The caller owns the block and releases it with FreeBuffer.
uint8_t* CDibImage::AllocBuffer(size_t bytes)
{
    // Zeroed: no stale memory can reach the screen or a file through rows a decoder or an
    // operation never writes, and fresh mappings of big blocks cost nothing to clear.
    auto* block = static_cast<uint8_t*>(std::calloc(bytes ? bytes : 1, 1));
    PreferHugePages(block, bytes);
    return block;
}

void CDibImage::FreeBuffer(uint8_t* buffer) { std::free(buffer); }

CDibImage::CDibImage(uint32_t formatCode) { Init(formatCode); }

// A constructor has no result to return, so a failed Create shows only as a null dib.
CDibImage::CDibImage(int32_t width, int32_t height, uint32_t bpp, uint32_t formatCode)
{
    Init(formatCode);
    Create(width, height, bpp, formatCode);
}

CDibImage::CDibImage(const CDibImage& source, bool copyPixels, bool copySelection, bool copyAlpha)
{
    // Init has to run before Copy, which carries this object's own info.ghostOf over into the new
    // info.
    Init(source.info.formatCode);
    Copy(source, copyPixels, copySelection, copyAlpha);
}

CDibImage::~CDibImage() { Destroy(); }

// Resets the description only; the buffer pointers are not touched, so an image that owns buffers
// needs Destroy first. biSize is set at once because GetPalette and GetSize use it as an offset.
void CDibImage::Init(uint32_t formatCode)
{
    info = ImageInfo{};
    header = BITMAPINFOHEADER{};
    header.biSize = sizeof(BITMAPINFOHEADER);
    info.formatCode = formatCode;
    SetXDpi(72);
    SetYDpi(72);
}

void CDibImage::Destroy()
{
    // A ghost only forgets the borrowed pointers. Freeing them would leave the owning image with
    // dangling buffers.
    if (info.ghostOf != nullptr) {
        dib = selection = alphaPlane = nullptr;
        return;
    }
    FreeBuffer(selection);
    FreeBuffer(alphaPlane);
    FreeBuffer(dib);
    selection = alphaPlane = dib = nullptr;
}

// Discards the old pixels even when it then fails, and returns the start of the new block or null.
// The header is filled in before the allocation because GetSize and GetPaletteSize work from it.
BITMAPINFOHEADER* CDibImage::Create(int32_t width, int32_t height, uint32_t bpp, uint32_t formatCode)
{
    if (info.ghostOf == nullptr)
        FreeBuffer(dib);
    dib = nullptr;
    info.bits = nullptr;

    bpp = NormaliseBpp(bpp);
    // A palette image gets the full table for its depth, 16 entries at 4 bits. Zero stands for
    // 24-bit pixels, and other methods test biClrUsed to tell the two kinds apart.
    header.biClrUsed = bpp == 24 ? 0 : (1u << bpp);
    info.colorType = bpp == 24 ? 2 : 1;

    // Sizes that cannot be represented (negative, past the pixel cap, or a block over 4 GiB)
    // leave the image empty.
    uint64_t rowBits = 0;
    bool sane = width >= 0 && height >= 0 && PixelCapAllows(width, height) &&
                CheckedMul<uint64_t>(uint64_t(width), bpp, rowBits);
    // Rows are padded to whole 32-bit words: 5 pixels of 24 bits are 120 bits, which round up to 4
    // words or 16 bytes.
    uint64_t rowBytes = ((rowBits + 31) / 32) * 4;
    uint64_t imageBytes = 0;
    // The 40 bytes of header and 1024 of the largest colour table (256 entries of 4 bytes) are
    // counted in, so the 32-bit sum in GetSize cannot wrap.
    sane = sane && CheckedMul<uint64_t>(rowBytes, uint64_t(height), imageBytes) &&
           imageBytes + 40 + 1024 <= UINT32_MAX;

    info.rowBytes = sane ? uint32_t(rowBytes) : 0;
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = uint16_t(bpp);
    header.biCompression = BI_RGB;
    header.biSizeImage = sane ? uint32_t(imageBytes) : 0;
    header.biClrImportant = 0;
    info.formatCode = formatCode;
    if (!sane)
        return nullptr;

    dib = AllocBuffer(GetSize());
    if (dib == nullptr)
        return nullptr;
    std::memset(dib + header.biSize, 0, GetPaletteSize());
    // Both planes were sized for the former dimensions and cannot outlive them. This runs after
    // the header update, since SelectionDelete takes its box and AlphaDelete its colour type from
    // the new header.
    if (selection != nullptr)
        SelectionDelete();
    if (alphaPlane != nullptr)
        AlphaDelete();
    std::memcpy(dib, &header, sizeof(header));
    info.bits = dib + header.biSize + GetPaletteSize();
    return reinterpret_cast<BITMAPINFOHEADER*>(dib);
}

// Copying an image onto itself changes nothing and reports whether it has pixels. A selection or
// alpha plane that cannot be allocated is left out, and the copy still succeeds.
bool CDibImage::Copy(const CDibImage& source, bool copyPixels, bool copySelection, bool copyAlpha)
{
    if (&source == this)
        return dib != nullptr;
    // ghostOf says who owns this object's buffers, so it must survive the overwrite: Create
    // consults it before freeing the old block. info.bits is cleared because the copied value
    // points into the source's block.
    CDibImage* ghost = info.ghostOf;
    info = source.info;
    info.ghostOf = ghost;
    info.bits = nullptr;
    if (Create(source.header.biWidth, source.header.biHeight, source.header.biBitCount,
               source.info.formatCode) == nullptr)
        return false;
    // Create used the source's dimensions and depth, so both blocks have the same size and one
    // memcpy carries header, palette and rows. Without pixels only the palette is taken, and
    // SetPalette cuts the 256 down to the table's real length.
    if (copyPixels && source.dib != nullptr)
        std::memcpy(dib, source.dib, source.GetSize());
    else
        SetPalette(source.GetPalette(), 256);
    size_t plane = PixelCount();
    if (copySelection && source.selection != nullptr) {
        selection = AllocBuffer(plane);
        if (selection != nullptr)
            std::memcpy(selection, source.selection, plane);
    }
    if (copyAlpha && source.alphaPlane != nullptr) {
        uint8_t* copy = AllocBuffer(plane);
        if (copy != nullptr)
            std::memcpy(copy, source.alphaPlane, plane);
        // Going through ReplaceAlphaPlane also sets the colour type again, which Create has just
        // put back to the value without alpha.
        ReplaceAlphaPlane(copy);
    }
    return true;
}

// Works only on an empty image, since info holds values such as rowBytes that describe an existing
// block. The header is not copied.
void CDibImage::CopyInfo(const CDibImage& source)
{
    if (dib != nullptr)
        return;
    CDibImage* ghost = info.ghostOf;
    info = source.info;
    info.ghostOf = ghost;
    info.bits = nullptr;
}

void CDibImage::Transfer(CDibImage& source)
{
    if (&source == this)
        return;
    // The buffers are taken as Ghost takes them, and then owned as the source owned them.
    Ghost(source);
    // If the source owned its buffers this becomes null and this image will free them; if the
    // source was itself a ghost, this one now borrows from the same owner.
    info.ghostOf = source.info.ghostOf;
    source.header = BITMAPINFOHEADER{};
    source.info = ImageInfo{};
    // The emptied source is not in the state Init gives: its biSize and resolution are zero, and
    // transparentIndex is 0, where -1 would mean none. Create sets biSize again before it
    // allocates.
    source.info.transparentIndex = 0;
    source.info.jpegQuality = 0;
    source.info.xDpi = source.info.yDpi = 0;
    source.info.alphaMax = 0;
    source.info.drawEnabled = false;
    // Without this the source's destructor would free buffers that now belong to this image.
    source.dib = source.selection = source.alphaPlane = nullptr;
}

// Borrows the source's buffers without copying them, so the source must outlive the ghost and keep
// its block. Pixel and palette writes are seen by both, while header and info are separate copies.
void CDibImage::Ghost(const CDibImage& source)
{
    Destroy();
    header = source.header;
    info = source.info;
    dib = source.dib;
    selection = source.selection;
    alphaPlane = source.alphaPlane;
    info.ghostOf = const_cast<CDibImage*>(&source);
}

// Returns null for an empty image and for 24-bit pixels, and the palette methods use that as their
// test for having a table.
RGBQUAD* CDibImage::GetPalette() const
{
    if (dib == nullptr || header.biClrUsed == 0)
        return nullptr;
    return reinterpret_cast<RGBQUAD*>(dib + header.biSize);
}

uint32_t CDibImage::GetSize() const { return header.biSize + GetPaletteSize() + header.biSizeImage; }

bool CDibImage::IsInside(int32_t x, int32_t y) const
{
    return dib != nullptr && x >= 0 && y >= 0 && x < header.biWidth && y < header.biHeight;
}

// Accepts only the ramp in which entry i is (i, i, i), so that an index equals its brightness. A
// two-entry black and white table fails, because its entry 1 is 255.
bool CDibImage::IsGrayScale() const
{
    const RGBQUAD* pal = GetPalette();
    if (pal == nullptr)
        return false;
    for (uint32_t i = 0; i < header.biClrUsed; i++)
        if (pal[i].rgbBlue != i || pal[i].rgbGreen != i || pal[i].rgbRed != i)
            return false;
    return true;
}

// A transparentIndex of -1 means that no index is transparent; the stored transparentColor is used
// then, as it is for images without a palette.
RGBQUAD CDibImage::GetTransColor() const
{
    if (GetPalette() != nullptr && info.transparentIndex != -1)
        return GetPaletteColor(uint8_t(info.transparentIndex));
    return info.transparentColor;
}

void CDibImage::SetXDpi(int32_t dpi)
{
    info.xDpi = dpi;
    header.biXPelsPerMeter = DpiToPelsPerMeter(dpi);
}

void CDibImage::SetYDpi(int32_t dpi)
{
    info.yDpi = dpi;
    header.biYPelsPerMeter = DpiToPelsPerMeter(dpi);
}

void CDibImage::SetLastError(const char* text)
{
    std::snprintf(info.lastError, sizeof(info.lastError), "%s", text ? text : "");
}

// ---- palette ----

RGBQUAD CDibImage::GetPaletteColor(uint8_t index) const
{
    const RGBQUAD* pal = GetPalette();
    if (pal == nullptr || index >= header.biClrUsed)
        return RGBQUAD{0, 0, 0, 0};
    return pal[index];
}

// Any of the output pointers may be null, and none is written when the result is false.
bool CDibImage::GetPaletteColor(uint8_t index, uint8_t* red, uint8_t* green, uint8_t* blue) const
{
    const RGBQUAD* pal = GetPalette();
    if (pal == nullptr || index >= header.biClrUsed)
        return false;
    if (red)
        *red = pal[index].rgbRed;
    if (green)
        *green = pal[index].rgbGreen;
    if (blue)
        *blue = pal[index].rgbBlue;
    return true;
}

void CDibImage::SetPaletteColor(uint8_t index, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha)
{
    SetPaletteColor(index, RGBQUAD{blue, green, red, alpha});
}

void CDibImage::SetPaletteColor(uint8_t index, RGBQUAD color)
{
    RGBQUAD* pal = GetPalette();
    if (pal == nullptr || index >= header.biClrUsed)
        return;
    pal[index] = color;
}

void CDibImage::SetPalette(const RGBQUAD* table, uint32_t count)
{
    RGBQUAD* pal = GetPalette();
    if (pal == nullptr || table == nullptr)
        return;
    // The product is taken in 64 bits so that a huge count is capped and does not wrap to a small
    // one. A short table leaves the remaining entries as they were.
    uint64_t bytes = std::min<uint64_t>(uint64_t(count) * 4, GetPaletteSize());
    // memmove, because the table may overlap this image's own palette.
    std::memmove(pal, table, size_t(bytes));
}

void CDibImage::SetPalette(const uint8_t* rgbTriples, uint32_t count)
{
    RGBQUAD* pal = GetPalette();
    if (pal == nullptr || rgbTriples == nullptr)
        return;
    // Entries past the shorter of the two tables keep their colours, and rgbReserved is not
    // touched.
    uint32_t n = std::min(count, header.biClrUsed);
    for (uint32_t i = 0; i < n; i++) {
        pal[i].rgbRed = rgbTriples[3 * i];
        pal[i].rgbGreen = rgbTriples[3 * i + 1];
        pal[i].rgbBlue = rgbTriples[3 * i + 2];
    }
}

void CDibImage::SetPalette(uint32_t count, const uint8_t* reds, const uint8_t* greens, const uint8_t* blues)
{
    RGBQUAD* pal = GetPalette();
    if (pal == nullptr || reds == nullptr)
        return;
    // The order of the two fallbacks matters: with only reds given, greens become reds first and
    // blues then follow, which yields a gray table.
    if (greens == nullptr)
        greens = reds;
    if (blues == nullptr)
        blues = greens;
    uint32_t n = std::min(count, header.biClrUsed);
    for (uint32_t i = 0; i < n; i++) {
        pal[i].rgbRed = reds[i];
        pal[i].rgbGreen = greens[i];
        pal[i].rgbBlue = blues[i];
    }
}

void CDibImage::SetGrayPalette()
{
    RGBQUAD* pal = GetPalette();
    if (pal == nullptr)
        return;
    uint32_t n = header.biClrUsed;
    // The step is 255 for 2 entries, 17 for 16 and 1 for 256, so each of these ramps ends exactly
    // at 255. A single entry gets step 0, which avoids dividing by zero.
    uint32_t step = n > 1 ? 255 / (n - 1) : 0;
    for (uint32_t i = 0; i < n; i++) {
        uint8_t v = uint8_t(step * i);
        pal[i].rgbBlue = pal[i].rgbGreen = pal[i].rgbRed = v;
    }
}

uint8_t CDibImage::GetNearestIndex(RGBQUAD color) const
{
    const RGBQUAD* pal = GetPalette();
    if (pal == nullptr)
        return 0;
    // Starts above the largest possible squared distance, 3 * 255 * 255 = 195075, so the first
    // entry is always accepted. On a tie the lower index stays, as only a smaller distance
    // replaces it.
    int32_t best = 200000;
    uint32_t bestIndex = 0;
    for (uint32_t i = 0; i < header.biClrUsed; i++) {
        int32_t db = int32_t(pal[i].rgbBlue) - color.rgbBlue;
        int32_t dg = int32_t(pal[i].rgbGreen) - color.rgbGreen;
        int32_t dr = int32_t(pal[i].rgbRed) - color.rgbRed;
        int32_t d = db * db + dg * dg + dr * dr;
        if (d == 0)
            return uint8_t(i);
        if (d < best) {
            best = d;
            bestIndex = i;
        }
    }
    return uint8_t(bestIndex);
}

// Exchanges the two colours and then renumbers the pixels that use them, so the picture looks the
// same afterwards. Doing only one of the two would swap the colours on screen.
void CDibImage::SwapIndex(uint8_t index1, uint8_t index2)
{
    RGBQUAD* pal = GetPalette();
    if (pal == nullptr || index1 >= header.biClrUsed || index2 >= header.biClrUsed)
        return;
    std::swap(pal[index1], pal[index2]);
    for (int32_t y = 0; y < header.biHeight; y++)
        for (int32_t x = 0; x < header.biWidth; x++) {
            uint8_t i = GetPixelIndex(x, y);
            if (i == index1)
                SetPixelIndex(x, y, index2);
            else if (i == index2)
                SetPixelIndex(x, y, index1);
        }
}

// ---- pixels ----

uint8_t CDibImage::GetPixelIndex(int32_t x, int32_t y) const
{
    if (dib == nullptr || header.biClrUsed == 0)
        return 0;
    // Positions outside the image read as the transparent index, or 0 when there is none.
    if (!IsInside(x, y))
        return info.transparentIndex != -1 ? uint8_t(info.transparentIndex) : 0;
    return ReadRowIndex(RowAddress(y), x, header.biBitCount);
}

RGBQUAD CDibImage::GetPixelColor(int32_t x, int32_t y) const
{
    if (!IsInside(x, y))
        return GetTransColor();
    if (header.biClrUsed != 0)
        return GetPaletteColor(GetPixelIndex(x, y));
    // 24-bit pixels lie in memory as blue, green, red, the same order as RGBQUAD's first members.
    // They have no fourth byte, so it comes from transparentColor.
    const uint8_t* p = RowAddress(y) + size_t(x) * 3;
    return RGBQUAD{p[0], p[1], p[2], info.transparentColor.rgbReserved};
}

void CDibImage::SetPixelIndex(int32_t x, int32_t y, uint8_t index)
{
    if (header.biClrUsed == 0 || !IsInside(x, y))
        return;
    WriteRowIndex(RowAddress(y), x, header.biBitCount, index);
}

void CDibImage::SetPixelColor(int32_t x, int32_t y, RGBQUAD color)
{
    if (!IsInside(x, y))
        return;
    if (header.biClrUsed != 0) {
        // The table is not extended for a new colour; the pixel takes the closest existing entry.
        SetPixelIndex(x, y, GetNearestIndex(color));
        return;
    }
    uint8_t* p = RowAddress(y) + size_t(x) * 3;
    p[0] = color.rgbBlue;
    p[1] = color.rgbGreen;
    p[2] = color.rgbRed;
}

void CDibImage::SetPixelColor(int32_t x, int32_t y, COLORREF color)
{
    SetPixelColor(x, y, RgbToRgbQuad(color));
}

// COLORREF holds red in its low byte and blue in the third: 0x00102030 gives blue 0x10, green 0x20
// and red 0x30.
RGBQUAD CDibImage::RgbToRgbQuad(COLORREF color)
{
    return RGBQUAD{uint8_t(color >> 16), uint8_t(color >> 8), uint8_t(color), 0};
}

// Exchanges the first and third byte of each triple, so a second call restores the buffer. It
// takes one row at most, bounded by rowBytes, and acts only when this image is 24-bit.
void CDibImage::RgbToBgr(uint8_t* buffer, uint32_t length) const
{
    if (dib == nullptr || header.biBitCount != 24 || buffer == nullptr)
        return;
    uint32_t limit = std::min(length, info.rowBytes);
    // Only whole triples that lie inside the buffer are swapped.
    for (uint32_t i = 0; i < limit && i + 2 < length; i += 3)
        std::swap(buffer[i], buffer[i + 2]);
}

// ---- alpha plane ----

void CDibImage::ReplaceAlphaPlane(uint8_t* plane)
{
    // Takes over the given plane, which must come from AllocBuffer; null removes the current one.
    // A borrowed plane is dropped without being freed.
    if (info.ghostOf == nullptr)
        FreeBuffer(alphaPlane);
    alphaPlane = plane;
    // For 24-bit images the colour type follows the plane, 4 with alpha and 2 without. Palette
    // images keep theirs.
    if (header.biBitCount == 24)
        info.colorType = plane != nullptr ? 4 : 2;
}

bool CDibImage::AlphaCreate()
{
    if (dib == nullptr)
        return false;
    // The new plane is allocated before the old one is released, so a failure leaves the existing
    // alpha in place.
    uint8_t* plane = AllocBuffer(PixelCount());
    if (plane == nullptr)
        return false;
    std::memset(plane, 0, PixelCount());
    ReplaceAlphaPlane(plane);
    return true;
}

void CDibImage::AlphaDelete() { ReplaceAlphaPlane(nullptr); }

void CDibImage::AlphaClear() { AlphaSet(0); }

void CDibImage::AlphaSet(uint8_t level)
{
    if (alphaPlane != nullptr)
        std::memset(alphaPlane, level, PixelCount());
}

uint8_t CDibImage::AlphaGetPixel(int32_t x, int32_t y) const
{
    if (alphaPlane == nullptr || !IsInside(x, y))
        return 0;
    // The planes have no row padding, unlike the pixel rows: at width 5, pixel (2, 3) is byte 17.
    // The size_t cast keeps the product from overflowing 32 bits.
    return alphaPlane[size_t(y) * header.biWidth + x];
}

void CDibImage::AlphaSetPixel(int32_t x, int32_t y, uint8_t level)
{
    if (alphaPlane == nullptr || !IsInside(x, y))
        return;
    alphaPlane[size_t(y) * header.biWidth + x] = level;
}

bool CDibImage::HasPaletteAlpha() const
{
    const RGBQUAD* pal = GetPalette();
    if (pal == nullptr)
        return false;
    for (uint32_t i = 0; i < header.biClrUsed; i++)
        if (pal[i].rgbReserved != 0)
            return true;
    return false;
}

// ---- selection ----

void CDibImage::SelectionDelete()
{
    if (info.ghostOf == nullptr)
        FreeBuffer(selection);
    selection = nullptr;
    // Left starts at the width and right at 0, an inverted box that contains no pixel.
    info.selectionBox = RECT{header.biWidth, 0, 0, header.biHeight};
}

bool CDibImage::SelectionIsInside(int32_t x, int32_t y) const
{
    if (!IsInside(x, y))
        return false;
    // Without a selection plane every pixel of the image counts as selected.
    return selection == nullptr || selection[size_t(y) * header.biWidth + x] != 0;
}

bool CDibImage::SelectionCopy(const CDibImage& source)
{
    // The plane is indexed by width and height, so it fits only an image of identical dimensions.
    if (source.selection == nullptr || dib == nullptr || source.header.biWidth != header.biWidth ||
        source.header.biHeight != header.biHeight)
        return false;
    uint8_t* copy = AllocBuffer(PixelCount());
    if (copy == nullptr)
        return false;
    // Copying before the old plane is freed also keeps this correct when the source is this same
    // image.
    std::memcpy(copy, source.selection, PixelCount());
    if (info.ghostOf == nullptr)
        FreeBuffer(selection);
    selection = copy;
    info.selectionBox = source.info.selectionBox;
    return true;
}

// ---- 16/32-bit conversion ----

void CDibImage::BitfieldsToRgb(const uint8_t* source, uint32_t redMask, uint32_t greenMask,
                               uint32_t blueMask, uint8_t bpp)
{
    if (dib == nullptr || source == nullptr || header.biBitCount != 24 || header.biWidth <= 0)
        return;
    const int32_t width = header.biWidth;
    const int32_t height = header.biHeight;
    if (bpp == 16) {
        // 16-bit rows are padded to 4 bytes as well: width 5 takes 12 bytes, of which 10 hold
        // pixels.
        const size_t srcRow = size_t((width + 1) / 2) * 4;
        const MaskField red(redMask & 0xFFFF), green(greenMask & 0xFFFF), blue(blueMask & 0xFFFF);
        // In place from the last pixel back: a 24-bit pixel never overtakes its 16-bit source.
        for (int32_t y = height - 1; y >= 0; y--) {
            // Both pointers start just past the row's last pixel and are moved back before each
            // use.
            const uint8_t* src = source + size_t(y) * srcRow + 2 * size_t(width);
            uint8_t* dst = RowAddress(y) + 3 * size_t(width);
            for (const uint8_t* first = src - 2 * size_t(width); src != first;) {
                src -= 2;
                dst -= 3;
                const uint32_t w = uint32_t(src[0]) | (uint32_t(src[1]) << 8);
                dst[0] = blue.Extract(w);
                dst[1] = green.Extract(w);
                dst[2] = red.Extract(w);
            }
        }
    } else if (bpp == 32) {
        // 32-bit rows need no padding. The masks are not used in this branch: the bytes are taken
        // as blue, green, red and an ignored fourth, so callers with another layout must convert
        // the rows themselves, as CreateFromHANDLE does.
        const size_t srcRow = size_t(width) * 4;
        for (int32_t y = height - 1; y >= 0; y--) {
            const uint8_t* src = source + size_t(y) * srcRow;
            uint8_t* dst = RowAddress(y);
            for (int32_t x = width - 1; x >= 0; x--) {
                dst[3 * x] = src[4 * x];
                dst[3 * x + 1] = src[4 * x + 1];
                dst[3 * x + 2] = src[4 * x + 2];
            }
        }
    }
}
