/*
 * Carries pictures between image objects and the plain byte buffers of codecs that work on a whole
 * file at a time. Reading gathers a stream into memory under a size limit, and StoreBgra spreads
 * decoded pixels, top row first, over the image's bottom-first rows and its separate alpha plane.
 * PixelsForWriting goes the other way: each row first gets its colours with palette or key
 * opacity, then the alpha plane is multiplied in, an order the second step depends on. Read
 * limits, failed allocation and short writes end in ThrowCodecError.
 */
#include "WholeFile.h"

#include <algorithm>
#include <string>
#include <cstring>

#include "core/CodecError.h"

namespace {

constexpr size_t kReadChunk = size_t(1) << 20;
constexpr size_t kWriteBlock = size_t(64) << 10;

struct Lookup {
    uint8_t bgra[256][4] = {};
};

// Palette entries as BGRA: opaque, or with the palette's own opacity; entries past the palette
// are opaque black.
Lookup PaletteLookup(const CDibImage& image)
{
    Lookup table;
    for (auto& entry : table.bgra)
        entry[3] = 255;
    const RGBQUAD* pal = image.GetPalette();
    const uint32_t entries = std::min<uint32_t>(image.header.biClrUsed, 256);
    for (uint32_t i = 0; pal != nullptr && i < entries; i++) {
        table.bgra[i][0] = pal[i].rgbBlue;
        table.bgra[i][1] = pal[i].rgbGreen;
        table.bgra[i][2] = pal[i].rgbRed;
        table.bgra[i][3] = image.info.alphaPaletteEnabled ? pal[i].rgbReserved : 255;
    }
    const int32_t index = image.info.transparentIndex;
    // Done after the palette's own opacity, so the transparent index wins over it.
    if (index >= 0 && index < 256)
        table.bgra[index][3] = 0;
    return table;
}

uint8_t IndexAt(const uint8_t* row, int32_t x, uint16_t bpp)
{
    switch (bpp) {
    // The leftmost pixel is the highest bit: x = 10 reads byte 1 shifted right by 5.
    case 1: return uint8_t((row[x >> 3] >> (7 - (x & 7))) & 1);
    // Even pixels are the high half of the byte, so x = 3 is the low half of byte 1.
    case 4: return uint8_t((row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15);
    default: return row[x];
    }
}

void FillPaletteRow(const CDibImage& image, const Lookup& table, int32_t y, uint8_t* out, size_t channels)
{
    const uint8_t* row = image.RowAddress(y);
    const uint16_t bpp = image.GetBpp();
    for (int32_t x = 0; x < image.GetWidth(); x++, out += channels)
        std::memcpy(out, table.bgra[IndexAt(row, x, bpp)], channels);
}

void FillRgbRow(const CDibImage& image, int32_t y, uint8_t* out, size_t channels)
{
    const uint8_t* px = image.RowAddress(y);
    const int32_t width = image.GetWidth();
    // Three channels are chosen only without a colour key or alpha plane, so the row is copied as
    // it stands.
    if (channels == 3) {
        std::memcpy(out, px, size_t(width) * 3);
        return;
    }
    const bool keyed = image.info.transparentIndex >= 0;
    const RGBQUAD key = image.GetTransColor();
    for (int32_t x = 0; x < width; x++, px += 3, out += 4) {
        out[0] = px[0];
        out[1] = px[1];
        out[2] = px[2];
        out[3] = keyed && px[0] == key.rgbBlue && px[1] == key.rgbGreen && px[2] == key.rgbRed ? 0 : 255;
    }
}

// The alpha plane (bottom row first) scaled by alphaMax, over the opacity already in the row.
void ApplyPlaneRow(const CDibImage& image, int32_t y, uint8_t* out)
{
    // The plane has one byte a pixel and no padding between rows, unlike a row reached through
    // RowAddress.
    const uint8_t* plane = image.GetAlphaPlane() + size_t(y) * size_t(image.GetWidth());
    const uint32_t alphaMax = image.info.alphaMax;
    // Both divisions round down: opacity 255 with plane value 200 and alphaMax 128 gives 200 * 128
    // / 255 = 100, then 100. A pixel already at 0 stays transparent.
    for (int32_t x = 0; x < image.GetWidth(); x++, out += 4)
        out[3] = uint8_t(uint32_t(out[3]) * (uint32_t(plane[x]) * alphaMax / 255) / 255);
}

std::string FileTooLarge(const char* format, int64_t bytes)
{
    const std::string limit = std::to_string(kMaxWholeFileBytes);
    if (bytes < 0)
        return std::string(format) + ": file exceeds the limit of " + limit + " bytes";
    return std::string(format) + ": file of " + std::to_string(bytes) + " bytes exceeds the limit of " + limit +
           " bytes";
}

} // namespace

// Appends until data holds `total` bytes, counting those already there. Growing a chunk at a time
// keeps memory near what the stream really delivers, however large `total` is.
void ReadUpTo(CImageStream& stream, std::vector<uint8_t>& data, uint64_t total)
{
    while (data.size() < total) {
        const size_t want = size_t(std::min<uint64_t>(kReadChunk, total - data.size()));
        const size_t have = data.size();
        data.resize(have + want);
        const size_t got = stream.Read(data.data() + have, 1, want);
        // Cuts off the part of the chunk that was not filled; a short read counts as the end of
        // the stream.
        data.resize(have + got);
        if (got < want)
            break;
    }
}

std::vector<uint8_t> ReadWholeFile(CImageStream& stream, const char* format)
{
    const long remaining = stream.Remaining();
    // Refuses a large file before reading it; a negative count passes on to the check after the
    // read.
    if (remaining >= 0 && uint64_t(remaining) > kMaxWholeFileBytes)
        ThrowCodecError(FileTooLarge(format, remaining));
    std::vector<uint8_t> data;
    // One byte past the limit tells a file of exactly the limit, which is accepted, from a longer
    // one.
    ReadUpTo(stream, data, kMaxWholeFileBytes + 1);
    if (data.size() > kMaxWholeFileBytes)
        ThrowCodecError(FileTooLarge(format, -1));
    if (data.empty())
        ThrowCodecError(std::string(format) + ": empty file");
    return data;
}

// The image must already have its size and three-byte pixels, as only the alpha plane is created
// here. Without `alpha` the fourth source byte is dropped.
void StoreBgra(CDibImage& image, const uint8_t* pixels, size_t stride, bool alpha)
{
    const int32_t w = image.GetWidth();
    const int32_t h = image.GetHeight();
    if (alpha && !image.AlphaCreate())
        ThrowCodecError("Can't allocate memory");
    uint8_t* plane = image.GetAlphaPlane();
    for (int32_t y = 0; y < h; y++) {
        const uint8_t* src = pixels + size_t(y) * stride;
        // Turns the picture over: with h = 3, source row 0 goes to row 2.
        const int32_t target = h - 1 - y;
        uint8_t* dest = image.RowAddress(target);
        uint8_t* a = alpha ? plane + size_t(target) * size_t(w) : nullptr;
        for (int32_t x = 0; x < w; x++, src += 4, dest += 3) {
            dest[0] = src[0];
            dest[1] = src[1];
            dest[2] = src[2];
            if (a != nullptr)
                a[x] = src[3];
        }
    }
}

bool HasTransparencySource(const CDibImage& image)
{
    return image.GetAlphaPlane() != nullptr || image.info.transparentIndex >= 0 ||
           (image.GetBpp() <= 8 && image.info.alphaPaletteEnabled);
}

WriterPixels PixelsForWriting(const CDibImage& image)
{
    if (!image.IsValid() || image.GetBits() == nullptr)
        ThrowCodecError("No image to write");
    WriterPixels out;
    out.width = image.GetWidth();
    out.height = image.GetHeight();
    const bool palette = image.GetBpp() <= 8;
    // The same test covers the alpha plane, so ApplyPlaneRow below always meets four-byte pixels.
    out.fourChannels = HasTransparencySource(image);
    const size_t channels = out.fourChannels ? 4 : 3;
    out.stride = size_t(out.width) * channels;
    out.bytes.resize(out.stride * size_t(out.height));
    const Lookup table = palette ? PaletteLookup(image) : Lookup{};
    for (int32_t top = 0; top < out.height; top++) {
        const int32_t y = out.height - 1 - top;
        uint8_t* row = out.bytes.data() + size_t(top) * out.stride;
        if (palette)
            FillPaletteRow(image, table, y, row, channels);
        else
            FillRgbRow(image, y, row, channels);
        if (image.GetAlphaPlane() != nullptr)
            ApplyPlaneRow(image, y, row);
    }
    // Looks at the fourth bytes up to the first that is not 255: a picture with a transparency
    // source but no pixel using it keeps four channels with `alpha` unset.
    for (size_t i = 3; out.fourChannels && !out.alpha && i < out.bytes.size(); i += 4)
        out.alpha = out.bytes[i] != 255;
    return out;
}

void WriteAll(CImageStream& stream, const uint8_t* data, size_t size)
{
    // In blocks, as the other writers go: a failing disk is met at the block it fails at.
    for (size_t done = 0; done < size;) {
        // The last block is what remains: 150000 bytes go out as 65536, 65536 and 18928.
        const size_t block = std::min(size - done, kWriteBlock);
        if (stream.Write(data + done, 1, block) != block)
            ThrowCodecError("Error writing file");
        done += block;
    }
}
