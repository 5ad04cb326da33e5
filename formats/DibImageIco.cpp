/*
 * Reads and writes icon files, in which a directory of fixed-size entries points to images that
 * are either bitmaps or whole PNG files. Decode looks up one entry, reads the first 40 bytes of
 * its image and hands a PNG to DecodeEmbeddedPng; for a bitmap it goes on reading from that same
 * stream position, so palette, colour rows and mask have to be consumed in exactly that order.
 * Encode collects every header and the palette in memory, then writes them, the colour rows and
 * the mask in the same order. In both directions failures inside the RunCodec lambda are raised
 * through ThrowCodecError.
 */
#include "DibImageIco.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/CodecError.h"
#include "core/EncodeProgress.h"
#include "formats/DibImagePng.h"

namespace {

constexpr size_t kDirectorySize = 6;
constexpr size_t kEntrySize = 16;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Icon fields are little-endian: the bytes 34 12 (hex) give 0x1234, whatever the byte order of the
// machine.
uint16_t Word(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

uint32_t Dword(const uint8_t* p) { return uint32_t(Word(p)) | (uint32_t(Word(p + 2)) << 16); }

// Appends the low 16 bits, low byte first; higher bits of v are dropped, which PutDword relies on
// for its two halves.
void PutWord(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void PutDword(std::vector<uint8_t>& out, uint32_t v)
{
    PutWord(out, v & 0xFFFF);
    PutWord(out, v >> 16);
}

// The depth an entry's colour count and bit count call for.
uint32_t DepthFromEntry(uint8_t colorCount, uint16_t bitCount)
{
    // A count of 0 means 256 colours or more, so only here does the bit count matter: 24 stays 24,
    // while 0 or 4 becomes 8.
    if (colorCount == 0)
        return bitCount > 8 ? bitCount : 8;
    // A nonzero colour count wins over the bit count: 16 colours with a bit count of 24 still
    // gives depth 4.
    if (colorCount <= 2)
        return 1;
    if (colorCount <= 16)
        return 4;
    return 8;
}

// 16 bits is left out: an entry with colour count 0 and bit count 16 gets depth 16 and is refused
// by Decode.
bool IsIconDepth(uint32_t bpp) { return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 24 || bpp == 32; }

// One bit a pixel, rounded up to whole 32-bit units: widths 1 to 32 take 4 bytes, width 33 takes
// 8.
size_t MaskRowBytes(int32_t width) { return size_t((width + 31) / 32) * 4; }

} // namespace

// Newer icons store their large images as a whole PNG file inside the icon.
bool CDibImageIco::DecodeEmbeddedPng(CImageStream& stream, long start, uint32_t bytes, int32_t count)
{
    // Decode has already read past the PNG signature, so the stream goes back to the image's
    // start. A negative value means the remaining length is unknown.
    const long remaining = stream.Seek(start, SEEK_SET) == 0 ? stream.Remaining() : -1;
    constexpr uint32_t kUnknownSizeLimit = 64u << 20;
    size_t length = bytes;
    // The entry can claim up to 4 GB; cutting the claim to what the stream still holds keeps a
    // damaged size from causing a huge allocation.
    if (remaining >= 0 && size_t(remaining) < length)
        length = size_t(remaining);
    if (remaining < 0 && length > kUnknownSizeLimit)
        length = kUnknownSizeLimit;
    std::vector<uint8_t> data(length);
    // Shrinks the buffer to the bytes that really arrived, so the PNG decoder never takes zero
    // filling for file data.
    data.resize(length ? stream.Read(data.data(), 1, length) : 0);
    CImageStream png(data.data(), data.size());
    CDibImagePng image(IMAGE_FORMAT_ICO);
    if (!image.Decode(png))
        ThrowCodecError(image.GetLastError()[0] ? image.GetLastError() : "Can't read the PNG image of the icon");
    Transfer(image);
    // Set after Transfer, so that the count of the icon's directory and the icon format stand,
    // whatever the PNG image brought along.
    info.frameCount = count;
    info.formatCode = IMAGE_FORMAT_ICO;
    return true;
}

bool CDibImageIco::Decode(CImageStream& stream)
{
    if (!stream.IsOpen())
        return false;
    return RunCodec(*this, [&] {
        // Offsets in the directory count from the icon's first byte, which need not be the
        // stream's start; a position that can't be told counts as 0.
        long base = stream.Tell();
        if (base < 0)
            base = 0;
        uint8_t directory[kDirectorySize];
        if (stream.Read(directory, 1, kDirectorySize) != kDirectorySize || Word(directory) != 0 ||
            Word(directory + 2) != 1)
            ThrowCodecError("Not an icon file");
        const int32_t count = Word(directory + 4);
        // Stored before the checks below can throw, so the count is already set when the requested
        // frame turns out not to exist.
        info.frameCount = count;
        if (count == 0)
            ThrowCodecError("Icon file holds no image");
        if (info.frameToLoad < 0 || info.frameToLoad >= count)
            ThrowCodecError("Icon " + std::to_string(info.frameToLoad) + " not found: the file holds " +
                            std::to_string(count) + (count == 1 ? " image" : " images"));

        uint8_t entry[kEntrySize];
        // Entries follow the directory header without gaps: frame 2 is at 6 + 16 * 2 = 38 bytes
        // from the base.
        if (stream.Seek(base + long(kDirectorySize + kEntrySize * size_t(info.frameToLoad)), SEEK_SET) != 0 ||
            stream.Read(entry, 1, kEntrySize) != kEntrySize)
            ThrowCodecError("Truncated icon directory");
        // A size byte of 0 stands for 256 pixels.
        const int32_t width = entry[0] != 0 ? entry[0] : 256;
        const int32_t height = entry[1] != 0 ? entry[1] : 256;
        const uint8_t colorCount = entry[2];
        const uint16_t bitCount = Word(entry + 6);
        const uint32_t offset = Dword(entry + 12);

        uint8_t stored[kInfoHeaderSize];
        if (stream.Seek(base + long(offset), SEEK_SET) != 0)
            ThrowCodecError("Truncated icon image");
        // One read serves both cases: the signature test needs 8 bytes, the bitmap header all 40.
        // A short read is therefore refused only after the PNG test, and for a bitmap the stream
        // now stands at the palette.
        const size_t got = stream.Read(stored, 1, sizeof(stored));
        if (got >= sizeof(kPngSignature) && std::memcmp(stored, kPngSignature, sizeof(kPngSignature)) == 0)
            return DecodeEmbeddedPng(stream, base + long(offset), Dword(entry + 8), count);
        if (got != sizeof(stored))
            ThrowCodecError("Truncated icon image");

        // The directory decides the depth; when it says nothing at all (colour count and bit
        // count 0), the image's own header does.
        uint32_t depth = DepthFromEntry(colorCount, bitCount);
        const uint16_t storedBpp = Word(stored + 14);
        // The bit count is at byte 14 only in a 40-byte header, hence the size test; a depth
        // outside the supported set leaves the 8 from DepthFromEntry in place.
        if (colorCount == 0 && bitCount == 0 && Dword(stored) == kInfoHeaderSize && IsIconDepth(storedBpp))
            depth = storedBpp;
        if (!IsIconDepth(depth))
            ThrowCodecError("Can't read icons of " + std::to_string(depth) + " bits per pixel");

        // The size comes from the directory, as the height in the stored header counts the colour
        // and the mask rows together.
        CreateOrThrow(*this, width, height, depth, IMAGE_FORMAT_ICO);

        // This header belongs to the image just created, not to the file. Entries that a short
        // file doesn't supply stay zero, which is black.
        if (header.biClrUsed > 0) {
            RGBQUAD palette[256] = {};
            stream.Read(palette, sizeof(RGBQUAD), header.biClrUsed);
            SetPalette(palette, header.biClrUsed);
        }

        const size_t pixels = PixelCount();
        // Below 32 bits the file's rows have the layout of the image's own, bottom row first and
        // padded to 4 bytes, so they are read in one block.
        if (depth != 32) {
            if (header.biSizeImage > 0)
                stream.Read(GetBits(), 1, header.biSizeImage);
        } else {
            // Rows of 4-byte pixels need no padding. Each pixel is split: blue, green and red go
            // to the image row, the fourth byte to the alpha plane.
            std::vector<uint8_t> bgra(pixels * 4);
            if (!bgra.empty())
                stream.Read(bgra.data(), 1, bgra.size());
            if (!AlphaCreate())
                ThrowCodecError("Can't allocate memory");
            for (int32_t y = 0; y < height; y++) {
                uint8_t* dest = RowAddress(y);
                const uint8_t* src = bgra.data() + size_t(y) * size_t(width) * 4;
                uint8_t* alpha = alphaPlane + size_t(y) * size_t(width);
                for (int32_t x = 0; x < width; x++) {
                    std::memcpy(dest + 3 * size_t(x), src + 4 * size_t(x), 3);
                    alpha[x] = src[4 * size_t(x) + 3];
                }
            }
        }

        const size_t maskRow = MaskRowBytes(width);
        // Starts as zeros, so mask rows missing from a short file count as opaque.
        std::vector<uint8_t> mask(maskRow * size_t(height));
        if (!mask.empty())
            stream.Read(mask.data(), 1, mask.size());

        // Noted before the plane is created below, since afterwards an alpha plane exists in
        // either case and the last step must tell them apart.
        const bool hadAlpha = alphaPlane != nullptr;
        if (!hadAlpha) {
            if (!AlphaCreate())
                ThrowCodecError("Can't allocate memory");
            AlphaSet(255);
        }
        bool anyMasked = false;
        for (int32_t y = 0; y < height; y++) {
            const uint8_t* bits = mask.data() + size_t(y) * maskRow;
            uint8_t* alpha = alphaPlane + size_t(y) * size_t(width);
            for (int32_t x = 0; x < width; x++)
                if (bits[x >> 3] & (0x80 >> (x & 7))) {
                    // The mask overrides the alpha read from a 32-bit image; unmasked pixels keep
                    // theirs. The leftmost pixel is the highest bit: x = 10 tests 0x20 in byte 1.
                    alpha[x] = 0;
                    anyMasked = true;
                }
        }
        // An icon without transparent pixels reads as a plain image.
        if (!hadAlpha && !anyMasked)
            AlphaDelete();
        return true;
    });
}

bool CDibImageIco::Encode(CImageStream& stream)
{
    // Only a file stream has to be open beforehand; a memory stream passes on to the writing.
    if (!stream.IsOpen() && stream.kind == CImageStream::FileKind)
        return false;
    return RunCodec(*this, [&] {
        if (!IsValid())
            ThrowCodecError("No image to write");
        const int32_t width = GetWidth();
        const int32_t height = GetHeight();
        // The directory keeps each side in one byte where 0 stands for 256; sizes are limited to
        // what the byte holds directly, which also keeps the 32-bit byte counts below far from
        // overflowing.
        if (width > 255 || height > 255 || width < 1 || height < 1)
            ThrowCodecError("Can't save this image as icon");

        const uint16_t bpp = GetBpp();
        // Only 24-bit images are written with full alpha, as 32-bit pixels; a palette image's
        // alpha plane reaches the file through the mask alone.
        const bool withAlpha = bpp == 24 && alphaPlane != nullptr;
        const uint16_t bits = withAlpha ? 32 : bpp;
        const uint32_t paletteBytes = GetPaletteSize();
        const size_t colorRow = withAlpha ? size_t(width) * 4 : info.rowBytes;
        const uint32_t colorBytes = uint32_t(colorRow * size_t(height));
        const size_t maskRow = MaskRowBytes(width);
        const uint32_t maskBytes = uint32_t(maskRow * size_t(height));

        std::vector<uint8_t> head;
        PutWord(head, 0); // reserved
        PutWord(head, 1); // icon
        PutWord(head, 1); // one image
        head.push_back(uint8_t(width));
        head.push_back(uint8_t(height));
        // 256 doesn't fit in the byte and is written as 0, as is the 0 of an image without
        // palette; the bit count then tells the two apart when read back.
        head.push_back(uint8_t(header.biClrUsed == 256 ? 0 : header.biClrUsed));
        head.push_back(0);
        PutWord(head, 0); // planes
        PutWord(head, bits);
        // The entry's size covers header, palette and both bitmaps: 16 x 16 pixels with alpha give
        // 40 + 0 + 1024 + 64 = 1128.
        PutDword(head, kInfoHeaderSize + paletteBytes + colorBytes + maskBytes);
        PutDword(head, uint32_t(kDirectorySize + kEntrySize));
        PutDword(head, kInfoHeaderSize);
        PutDword(head, uint32_t(width));
        // Doubled because the colour rows and the mask rows are stored as one stack.
        PutDword(head, uint32_t(2 * height));
        PutWord(head, 1);
        PutWord(head, bits);
        PutDword(head, 0); // BI_RGB
        PutDword(head, colorBytes);
        // Both resolutions, the colours used and the important colours; 0 colours used means the
        // full palette of the depth.
        for (int i = 0; i < 4; i++)
            PutDword(head, 0);
        if (paletteBytes > 0) {
            const uint8_t* pal = reinterpret_cast<const uint8_t*>(GetPalette());
            head.insert(head.end(), pal, pal + paletteBytes);
        }
        EncodeProgressOrThrow(*this, 0, 2);
        // A failed write is remembered in ok and raised once at the end; the later writes put the
        // call before "&& ok", so they are still attempted.
        bool ok = stream.Write(head.data(), 1, head.size()) == head.size();

        if (!withAlpha) {
            ok = (colorBytes == 0 || stream.Write(GetBits(), 1, colorBytes) == colorBytes) && ok;
        } else {
            std::vector<uint8_t> row(colorRow);
            for (int32_t y = 0; y < height; y++) {
                const uint8_t* src = RowAddress(y);
                const uint8_t* alpha = alphaPlane + size_t(y) * size_t(width);
                for (int32_t x = 0; x < width; x++) {
                    std::memcpy(&row[4 * size_t(x)], src + 3 * size_t(x), 3);
                    row[4 * size_t(x) + 3] = alpha[x];
                }
                ok = stream.Write(row.data(), 1, row.size()) == row.size() && ok;
            }
        }

        // Mask bit 1 = transparent: alpha 0 (a palette image's alpha plane counts too, so an icon
        // read with a mask keeps it), a palette entry with opacity 0 (when the palette carries
        // opacities), or the transparent colour.
        EncodeProgressOrThrow(*this, 1, 2);
        // Zeroed, so each pixel is opaque until one of the tests below sets its bit.
        std::vector<uint8_t> mask(maskBytes);
        const bool paletteAlpha = HasPaletteAlpha();
        const RGBQUAD* pal = GetPalette();
        const bool keyed = info.transparentIndex != -1;
        const RGBQUAD transColor = GetTransColor();
        for (int32_t y = 0; y < height; y++) {
            uint8_t* maskBits = mask.data() + size_t(y) * maskRow;
            for (int32_t x = 0; x < width; x++) {
                bool transparent = alphaPlane != nullptr && alphaPlane[size_t(y) * size_t(width) + size_t(x)] == 0;
                if (!transparent && paletteAlpha && pal[GetPixelIndex(x, y)].rgbReserved == 0)
                    transparent = true;
                if (!transparent && keyed && GetPixelColor(x, y) == transColor)
                    transparent = true;
                // Same bit order as in Decode: x = 10 sets 0x20 in byte 1. Padding bits at the
                // row's end stay 0.
                if (transparent)
                    maskBits[x >> 3] |= uint8_t(0x80 >> (x & 7));
            }
        }
        ok = stream.Write(mask.data(), 1, mask.size()) == mask.size() && ok;
        if (!ok)
            ThrowCodecError("Error writing icon file");
        return true;
    });
}
