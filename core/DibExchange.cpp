// Packed DIBs in and out of an image (clipboard and scanner transfers), their BMP file images,
// and grabbed screen images. A pasted block comes from another program: every offset and length
// in it is checked against the block's size before anything is read.
#include "DibExchange.h"
#include "DibRle.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "DibImage.h"
#include "Limits.h"
#include "MaskField.h"

namespace {

uint32_t ReadU32(const uint8_t* p)
{
    uint32_t v = 0;
    std::memcpy(&v, p, 4);
    return v;
}

bool MasksUsable(const uint32_t masks[3])
{
    return MaskField(masks[0]).Contiguous() && MaskField(masks[1]).Contiguous() && MaskField(masks[2]).Contiguous();
}

constexpr uint32_t kMasks555[3] = {0x7C00, 0x03E0, 0x001F};
constexpr uint32_t kMasks888[3] = {0x00FF0000, 0x0000FF00, 0x000000FF};

// What a packed DIB's info header says about the layout of its block.
struct DibLayout {
    BITMAPINFOHEADER header{};
    int32_t width = 0;
    int32_t height = 0; // number of rows, positive
    bool topDown = false;
    uint16_t bpp = 0;
    uint32_t compression = BI_RGB;
    uint32_t masks[3] = {0, 0, 0};
    size_t paletteOffset = 0;
    uint64_t paletteEntries = 0; // colour table entries stored in the block
    size_t pixelOffset = 0;
    uint64_t rowBytes = 0;       // stride of uncompressed rows
};

bool DepthSupported(uint16_t bpp)
{
    return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
}

bool CompressionSupported(uint16_t bpp, uint32_t compression, bool topDown)
{
    switch (compression) {
    case BI_RGB:
        return true;
    case BI_RLE8:
        return bpp == 8 && !topDown;
    case BI_RLE4:
        return bpp == 4 && !topDown;
    case BI_BITFIELDS:
        return bpp == 16 || bpp == 32;
    default:
        return false;
    }
}

// Reads the info header (40 bytes or longer) and locates the masks, colour table and pixels.
// False when the header is cut off, describes a bitmap this program cannot hold, or the colour
// table runs past the block.
bool ParseLayout(const uint8_t* block, size_t size, DibLayout& out)
{
    if (block == nullptr || size < sizeof(BITMAPINFOHEADER))
        return false;
    const uint32_t headerSize = ReadU32(block);
    if (headerSize < sizeof(BITMAPINFOHEADER) || headerSize > size)
        return false;
    std::memcpy(&out.header, block, sizeof(BITMAPINFOHEADER));
    const BITMAPINFOHEADER& h = out.header;
    if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN)
        return false;
    out.width = h.biWidth;
    out.topDown = h.biHeight < 0;
    out.height = out.topDown ? -h.biHeight : h.biHeight;
    out.bpp = h.biBitCount;
    out.compression = h.biCompression;
    if (!DepthSupported(out.bpp) || !CompressionSupported(out.bpp, out.compression, out.topDown))
        return false;

    size_t tableStart = headerSize;
    if (out.compression == BI_BITFIELDS) {
        // A 40-byte header is followed by the three masks; longer headers hold them at 40..51.
        if (headerSize == sizeof(BITMAPINFOHEADER)) {
            if (size < tableStart + 12)
                return false;
            tableStart += 12;
        } else if (headerSize < sizeof(BITMAPINFOHEADER) + 12) {
            return false;
        }
        for (int i = 0; i < 3; i++)
            out.masks[i] = ReadU32(block + sizeof(BITMAPINFOHEADER) + 4 * i);
        // Some writers leave the masks at zero; they mean the usual layout then.
        if ((out.masks[0] | out.masks[1] | out.masks[2]) == 0)
            std::memcpy(out.masks, out.bpp == 16 ? kMasks555 : kMasks888, sizeof(out.masks));
    } else if (out.bpp == 16) {
        std::memcpy(out.masks, kMasks555, sizeof(out.masks));
    } else if (out.bpp == 32) {
        std::memcpy(out.masks, kMasks888, sizeof(out.masks));
    }

    // Palette depths have 2^bpp entries unless biClrUsed says fewer (or more); deeper pixels
    // may still carry an optional table of biClrUsed entries before the rows.
    out.paletteEntries = h.biClrUsed != 0 ? h.biClrUsed : (out.bpp <= 8 ? (1u << out.bpp) : 0);
    out.paletteOffset = tableStart;
    const uint64_t tableEnd = uint64_t(tableStart) + 4 * out.paletteEntries;
    if (tableEnd > size)
        return false;
    out.pixelOffset = size_t(tableEnd);
    out.rowBytes = ((uint64_t(out.width) * out.bpp + 31) / 32) * 4;
    return true;
}


// 16, 24 or 32-bit little-endian pixels of one row into a 24-bit row through the masks.
void MaskedRowToRgb(const uint8_t* src, uint8_t* dst, int32_t width, int bytesPerPixel, const uint32_t masks[3])
{
    const MaskField red(masks[0]), green(masks[1]), blue(masks[2]);
    for (int32_t x = 0; x < width; x++, src += bytesPerPixel, dst += 3) {
        uint32_t v = 0;
        for (int b = 0; b < bytesPerPixel; b++)
            v |= uint32_t(src[b]) << (8 * b);
        dst[0] = blue.Extract(v);
        dst[1] = green.Extract(v);
        dst[2] = red.Extract(v);
    }
}

} // namespace

// ---- packed DIB out ----

std::vector<uint8_t> CDibImage::CopyToHandle() const
{
    if (dib == nullptr)
        return {};
    try {
        std::vector<uint8_t> block(dib, dib + GetSize());
        // The header field is the current description (resolution included); the copy at the
        // start of the block is only refreshed when the image is created or written.
        std::memcpy(block.data(), &header, sizeof(header));
        return block;
    } catch (const std::bad_alloc&) {
        return {};
    }
}

// ---- packed DIB in ----

bool CDibImage::CreateFromHANDLE(const uint8_t* block, size_t size)
{
    Destroy();
    info.bits = nullptr;
    DibLayout layout;
    if (!ParseLayout(block, size, layout) || !PixelCapAllows(layout.width, layout.height))
        return false;
    const bool rle = layout.compression == BI_RLE8 || layout.compression == BI_RLE4;
    const size_t available = size - layout.pixelOffset;
    uint64_t needed = 0;
    if (!rle && (!CheckedMul<uint64_t>(layout.rowBytes, uint64_t(layout.height), needed) || needed > available))
        return false;
    if ((layout.bpp == 16 || layout.bpp == 32) && !MasksUsable(layout.masks))
        return false;

    header = layout.header;
    header.biSize = sizeof(BITMAPINFOHEADER);
    if (Create(layout.width, layout.height, layout.bpp, 0) == nullptr)
        return false;
    SetXDpi(int32_t(std::floor(layout.header.biXPelsPerMeter * 0.0254 + 0.5)));
    SetYDpi(int32_t(std::floor(layout.header.biYPelsPerMeter * 0.0254 + 0.5)));

    const uint8_t* pixels = block + layout.pixelOffset;
    if (layout.bpp <= 8) {
        const uint64_t entries = std::min<uint64_t>(layout.paletteEntries, header.biClrUsed);
        std::memcpy(GetPalette(), block + layout.paletteOffset, size_t(entries) * 4);
    }
    const int32_t height = layout.height;
    if (rle) {
        const size_t length =
            layout.header.biSizeImage != 0 ? std::min<size_t>(available, layout.header.biSizeImage) : available;
        MemoryRleSource source(pixels, length);
        DecodeRle(*this, source, layout.compression == BI_RLE4);
    } else if (layout.bpp <= 8 || layout.bpp == 24) {
        for (int32_t i = 0; i < height; i++)
            std::memcpy(RowAddress(layout.topDown ? height - 1 - i : i), pixels + size_t(i) * info.rowBytes,
                        info.rowBytes);
    } else {
        const bool plain32 = layout.bpp == 32 && std::equal(layout.masks, layout.masks + 3, kMasks888);
        if (layout.bpp == 16 || plain32) {
            BitfieldsToRgb(pixels, layout.masks[0], layout.masks[1], layout.masks[2], uint8_t(layout.bpp));
        } else {
            for (int32_t y = 0; y < height; y++)
                MaskedRowToRgb(pixels + size_t(y) * layout.rowBytes, RowAddress(y), layout.width, 4, layout.masks);
        }
        if (layout.topDown)
            ReverseRowOrder(*this);
    }
    std::memcpy(dib, &header, sizeof(header));
    return true;
}

// ---- grabbed screen image in ----

bool CDibImage::CreateFromHBITMAP(const GrabbedBitmap* bitmap)
{
    Destroy();
    info.bits = nullptr;
    if (bitmap == nullptr)
        return false;
    const GrabbedBitmap& bm = *bitmap;
    if (bm.width <= 0 || bm.height <= 0 || !PixelCapAllows(bm.width, bm.height) ||
        Create(bm.width, bm.height, bm.bitsPerPixel, 0) == nullptr) {
        SetLastError("GetDIBits failed");
        return false;
    }

    const uint64_t rowBits = uint64_t(bm.width) * bm.bitsPerPixel;
    const uint64_t usedRowBytes = (rowBits + 7) / 8;
    const uint64_t span = uint64_t(bm.stride) * uint64_t(bm.height - 1) + usedRowBytes;
    const bool paletted = bm.bitsPerPixel == 1 || bm.bitsPerPixel == 4 || bm.bitsPerPixel == 8;
    const bool masked = bm.bitsPerPixel == 16 || bm.bitsPerPixel == 24 || bm.bitsPerPixel == 32;
    const uint32_t masks[3] = {bm.redMask, bm.greenMask, bm.blueMask};
    if (bm.rows == nullptr || bm.stride < 0 || uint64_t(bm.stride) < usedRowBytes || span > bm.size ||
        !(paletted || (masked && MasksUsable(masks)))) {
        SetLastError("GetDIBits failed");
        return false;
    }

    for (int32_t i = 0; i < bm.height; i++) {
        const uint8_t* src = bm.rows + size_t(i) * size_t(bm.stride);
        uint8_t* dst = RowAddress(bm.topDown ? bm.height - 1 - i : i);
        if (paletted)
            std::memcpy(dst, src, size_t(usedRowBytes));
        else
            MaskedRowToRgb(src, dst, bm.width, bm.bitsPerPixel / 8, masks);
    }
    if (paletted) {
        if (bm.palette != nullptr && bm.paletteEntries > 0)
            SetPalette(bm.palette, std::min(bm.paletteEntries, header.biClrUsed));
        else
            SetGrayPalette();
    }
    return true;
}

// ---- BMP file images ----

std::vector<uint8_t> PackedDibToBmpFile(const uint8_t* dib, size_t size)
{
    DibLayout layout;
    if (!ParseLayout(dib, size, layout) || size > UINT32_MAX - sizeof(BITMAPFILEHEADER))
        return {};
    BITMAPFILEHEADER fileHeader{};
    fileHeader.bfType = 0x4D42; // "BM"
    fileHeader.bfSize = uint32_t(sizeof(BITMAPFILEHEADER) + size);
    fileHeader.bfOffBits = uint32_t(sizeof(BITMAPFILEHEADER) + layout.pixelOffset);
    try {
        std::vector<uint8_t> file(sizeof(BITMAPFILEHEADER) + size);
        std::memcpy(file.data(), &fileHeader, sizeof(fileHeader));
        std::memcpy(file.data() + sizeof(fileHeader), dib, size);
        return file;
    } catch (const std::bad_alloc&) {
        return {};
    }
}

std::vector<uint8_t> BmpFileToPackedDib(const uint8_t* file, size_t size)
{
    constexpr size_t kFileHeader = sizeof(BITMAPFILEHEADER);
    if (file == nullptr || size < kFileHeader || file[0] != 'B' || file[1] != 'M')
        return {};
    const uint8_t* dib = file + kFileHeader;
    const size_t dibSize = size - kFileHeader;
    DibLayout layout;
    if (!ParseLayout(dib, dibSize, layout))
        return {};
    const uint32_t offBits = ReadU32(file + 10);
    try {
        if (offBits == 0 || offBits == kFileHeader + layout.pixelOffset)
            return std::vector<uint8_t>(dib, dib + dibSize);
        // Pixels placed elsewhere: the packed form needs them right after the colour table.
        if (offBits < kFileHeader + layout.pixelOffset || offBits > size)
            return {};
        std::vector<uint8_t> packed(dib, dib + layout.pixelOffset);
        packed.insert(packed.end(), file + offBits, file + size);
        return packed;
    } catch (const std::bad_alloc&) {
        return {};
    }
}
