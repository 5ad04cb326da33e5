/*
 * Converts between TGA streams and DIB images. Decode parses the fixed header, checks that the
 * input can fill the stated size, creates the image, reads the colour map and then lets one
 * TgaPixelReader fill the rows in file order. That reader keeps its packet state between rows, so
 * the same object must serve the whole image. Encode writes uncompressed files only: 8-bit images
 * with a 256-entry map, 24-bit ones as BGR, or as BGRA when there is an alpha plane. Failures
 * inside either method are thrown and end in RunCodec.
 */
#include "DibImageTga.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ByteReader.h"
#include "core/CodecError.h"
#include "core/EncodeProgress.h"

namespace {

constexpr size_t kHeaderSize = 18;

struct TgaHeader {
    uint8_t idLength;
    uint8_t colorMapType;
    uint8_t imageType;
    uint16_t mapFirst;
    uint16_t mapLength;
    uint8_t mapEntrySize;
    uint16_t width;
    uint16_t height;
    uint8_t depth;
    uint8_t descriptor;
};

// Low byte first: the bytes 0x80, 0x02 give 640.
uint16_t Word(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

TgaHeader ParseHeader(const uint8_t* h)
{
    // Bytes 8 to 11, the image origin, are left out.
    return TgaHeader{h[0], h[1], h[2], Word(h + 3), Word(h + 5), h[7], Word(h + 12), Word(h + 14), h[16], h[17]};
}

// Bytes one pixel takes in the file; 0 for depths the reader does not know.
size_t PixelBytes(uint8_t depth)
{
    switch (depth) {
    case 8: return 1;
    case 15:
    case 16: return 2;
    case 24: return 3;
    case 32: return 4;
    default: return 0;
    }
}

// A 5-5-5 word as blue, green, red.
void Expand555(uint16_t w, uint8_t* bgr)
{
    // Each 5-bit channel moves to the top of its byte, so full intensity 31 becomes 248, not 255.
    // The masks also drop bit 15, which Store reads separately as alpha.
    bgr[0] = uint8_t((w & 0x1F) * 8);
    bgr[1] = uint8_t((w / 4) & 0xF8);
    bgr[2] = uint8_t((w / 128) & 0xF8);
}

// Reads the colour map by its real entry size; only the first 256 entries can be used by 8-bit
// pixels, the rest are passed over.
void ReadColorMap(CDibImage& image, CByteReader& in, const TgaHeader& h)
{
    const size_t entryBytes = (h.mapEntrySize == 15 || h.mapEntrySize == 16) ? 2 : h.mapEntrySize == 32 ? 4 : 3;
    uint8_t entry[4];
    for (uint32_t i = 0; i < h.mapLength; i++) {
        if (in.Read(entry, entryBytes) != entryBytes)
            return;
        // Surplus entries must still be read, because the pixel data starts right after the last
        // one.
        if (i >= 256)
            continue;
        uint8_t bgr[3] = {entry[0], entry[1], entry[2]};
        if (entryBytes == 2)
            Expand555(Word(entry), bgr);
        image.SetPaletteColor(uint8_t(i), bgr[2], bgr[1], bgr[0], 0);
    }
}

// Pixel rows of a TGA file, uncompressed or as run-length packets. A packet that runs past the
// end of a row carries on into the next one.
class TgaPixelReader {
public:
    // The width and the alpha plane are captured here, so the image and its alpha plane must exist
    // before the reader is built.
    TgaPixelReader(CDibImage& image, CByteReader& in, const TgaHeader& h)
        : image(image), in(in), depth(h.depth), pixelBytes(PixelBytes(h.depth)),
          rle(h.imageType >= 9), width(image.GetWidth()), alpha(image.GetAlphaPlane())
    {
        if (!rle)
            row.resize(size_t(width) * pixelBytes);
    }

    // True while a packet begun on an earlier row still has pixels to give.
    bool PacketPending() const { return packetLeft > 0; }

    void ReadRow(int32_t y)
    {
        uint8_t* dest = image.RowAddress(y);
        uint8_t* alphaRow = alpha ? alpha + size_t(y) * size_t(width) : nullptr;
        if (!rle) {
            // A short read keeps only whole pixels: 10 bytes at 3 bytes a pixel store 3 pixels,
            // and the rest of the row is left untouched.
            const size_t got = pixelBytes ? in.Read(row.data(), row.size()) : 0;
            const size_t pixels = pixelBytes ? got / pixelBytes : 0;
            for (size_t x = 0; x < pixels; x++)
                Store(dest, alphaRow, x, row.data() + x * pixelBytes);
            return;
        }
        int32_t x = 0;
        while (x < width) {
            if (packetLeft == 0 && !StartPacket())
                return;
            // Take only what fits in this row. With a width of 100, a packet of 128 gives 100
            // pixels here and leaves 28 in packetLeft for the next call.
            const int32_t n = packetLeft < width - x ? packetLeft : width - x;
            for (int32_t i = 0; i < n; i++, x++) {
                if (pixelBytes == 0)
                    continue;
                // A repeat packet had its pixel read once by StartPacket; a literal packet reads a
                // new one each time.
                if (!repeat && in.Read(value, pixelBytes) != pixelBytes) {
                    packetLeft = 0;
                    return;
                }
                Store(dest, alphaRow, size_t(x), value);
            }
            packetLeft -= n;
        }
    }

private:
    bool StartPacket()
    {
        const int h = in.GetByte();
        if (h < 0)
            return false;
        repeat = (h & 0x80) != 0;
        // Both kinds hold 1 to 128 pixels: 0x80 gives 128 - 127 = 1 and 0xFF gives 128, while
        // literal headers 0 and 127 give 1 and 128.
        packetLeft = repeat ? h - 127 : h + 1;
        if (repeat && pixelBytes > 0 && in.Read(value, pixelBytes) != pixelBytes) {
            packetLeft = 0;
            return false;
        }
        return true;
    }

    void Store(uint8_t* dest, uint8_t* alphaRow, size_t x, const uint8_t* p) const
    {
        switch (depth) {
        case 8:
            dest[x] = p[0];
            return;
        case 15:
        case 16: {
            const uint16_t w = Word(p);
            Expand555(w, dest + 3 * x);
            // The single alpha bit becomes 0x80 or 0.
            if (alphaRow != nullptr)
                alphaRow[x] = (w & 0x8000) ? 0x80 : 0;
            return;
        }
        case 24:
            std::memcpy(dest + 3 * x, p, 3);
            return;
        case 32:
            std::memcpy(dest + 3 * x, p, 3);
            if (alphaRow != nullptr)
                alphaRow[x] = p[3];
            return;
        default:
            return;
        }
    }

    CDibImage& image;
    CByteReader& in;
    const uint8_t depth;
    const size_t pixelBytes;
    const bool rle;
    const int32_t width;
    uint8_t* const alpha;
    std::vector<uint8_t> row;
    // Pixels of the current packet not yet stored. It is cleared when input runs out, so
    // PacketPending then reports false and Decode can notice the end of the data.
    int32_t packetLeft = 0;
    bool repeat = false;
    // Holds the repeated pixel for the life of its packet, across row ends too.
    uint8_t value[4] = {};
};

// The pixel data must be able to fill the image: raw pixels take their own bytes, and a
// run-length packet of at least two bytes stands for at most 128 pixels.
void CheckDataSize(const TgaHeader& h, int64_t remaining)
{
    if (!PixelCapAllows(h.width, h.height))
        ThrowCodecError(PixelCapMessage(h.width, h.height));
    const uint64_t pixels = uint64_t(h.width) * h.height;
    const bool rle = h.imageType >= 9;
    // A depth without a known pixel size still counts as one byte a pixel. Raw 100 x 50 at 24 bits
    // needs 15000 bytes.
    const uint64_t bytes = rle ? pixels : pixels * std::max<size_t>(PixelBytes(h.depth), 1);
    if (!InputCanFill(bytes, remaining, rle ? 64 : 1))
        ThrowCodecError(TruncatedMessage("TGA", bytes, remaining));
}

} // namespace

bool CDibImageTga::Decode(CImageStream& stream)
{
    if (!stream.IsOpen())
        return false;
    return RunCodec(*this, [&] {
        uint8_t raw[kHeaderSize];
        if (stream.Read(raw, 1, kHeaderSize) != kHeaderSize)
            ThrowCodecError("Not a TGA");
        const TgaHeader h = ParseHeader(raw);
        // Done before the image is created, so a header claiming more pixels than the input could
        // hold fails without allocating them.
        CheckDataSize(h, stream.Remaining());
        CByteReader in(stream);
        in.Skip(h.idLength);

        // These depths carry alpha, so the colour goes to a 24-bit image and the alpha to a
        // separate plane.
        if (h.depth == 16 || h.depth == 32) {
            CreateOrThrow(*this, h.width, h.height, 24, IMAGE_FORMAT_TGA, "TGA Create failed");
            if (!AlphaCreate())
                ThrowCodecError("TGA Create failed");
        } else {
            CreateOrThrow(*this, h.width, h.height, h.depth, IMAGE_FORMAT_TGA, "TGA Create failed");
        }

        if (h.colorMapType != 0)
            ReadColorMap(*this, in, h);
        // Comes after the colour map, so a gray type ends with the gray palette even if the file
        // brought a map.
        if (h.imageType == 3 || h.imageType == 11)
            SetGrayPalette();
        const bool known = (h.imageType >= 1 && h.imageType <= 3) || (h.imageType >= 9 && h.imageType <= 11);
        if (!known)
            ThrowCodecError("Unknown TGA image type");

        // Row 0 of the image is the bottom one. For a height of 3, a top-first file fills rows 2,
        // 1, 0.
        const bool topFirst = (h.descriptor & 0x20) != 0;
        TgaPixelReader pixels(*this, in, h);
        for (int32_t k = 0; k < GetHeight(); k++) {
            // Exhausted input is fine while a packet is pending, since a repeat packet can fill
            // further rows without reading another byte.
            if (!pixels.PacketPending() && in.AtEnd())
                ThrowCodecError("corrupted TGA");
            pixels.ReadRow(topFirst ? GetHeight() - 1 - k : k);
        }
        // Rows are stored in file order, so a right-to-left file is flipped once all of them are
        // in.
        if ((h.descriptor & 0x10) && !Mirror())
            ThrowCodecError("Can't mirror TGA image");
        return true;
    });
}

bool CDibImageTga::Encode(CImageStream& stream)
{
    if (!stream.IsOpen() && stream.kind == CImageStream::FileKind)
        return false;
    return RunCodec(*this, [&] {
        if (!IsValid())
            ThrowCodecError("No image to write");
        const uint16_t bpp = GetBpp();
        if (bpp == 1 || bpp == 4)
            ThrowCodecError("Bit depth must be 8 or 24");
        const int32_t width = GetWidth();
        const int32_t height = GetHeight();
        // The file stores sizes in 16 bits.
        if (width > 65535 || height > 65535)
            ThrowCodecError("Image too large for TGA (at most 65535 x 65535 pixels)");
        const bool withAlpha = bpp == 24 && GetAlphaPlane() != nullptr;
        const bool mapped = bpp == 8;

        // Bytes not set below stay 0. A zero descriptor direction means bottom row first, left to
        // right, which matches the row loop below.
        uint8_t h[kHeaderSize] = {};
        h[1] = mapped ? 1 : 0;
        h[2] = mapped ? 1 : 2;
        h[5] = 0;
        h[6] = mapped ? 1 : 0; // 256 entries
        h[7] = mapped ? 24 : 0;
        // Low byte first, as Word reads it: 640 is stored as 0x80, 0x02.
        h[12] = uint8_t(width);
        h[13] = uint8_t(width >> 8);
        h[14] = uint8_t(height);
        h[15] = uint8_t(height >> 8);
        h[16] = uint8_t(withAlpha ? 32 : bpp);
        bool ok = stream.Write(h, 1, kHeaderSize) == kHeaderSize;

        if (mapped) {
            uint8_t map[256 * 3];
            const RGBQUAD* pal = GetPalette();
            for (int i = 0; i < 256; i++) {
                map[3 * i] = pal[i].rgbBlue;
                map[3 * i + 1] = pal[i].rgbGreen;
                map[3 * i + 2] = pal[i].rgbRed;
            }
            // The write stands before ok so that it runs even after an earlier failure; the error
            // is raised once, at the end.
            ok = stream.Write(map, 1, sizeof(map)) == sizeof(map) && ok;
        }

        // File rows carry no padding: 5 pixels take 15 bytes, or 20 with alpha.
        const size_t rowOut = size_t(width) * (withAlpha ? 4 : bpp / 8);
        std::vector<uint8_t> row(rowOut);
        const uint8_t* alpha = GetAlphaPlane();
        for (int32_t y = 0; y < height && rowOut > 0; y++) {
            EncodeProgressOrThrow(*this, y, height);
            const uint8_t* src = RowAddress(y);
            if (withAlpha) {
                const uint8_t* a = alpha + size_t(y) * size_t(width);
                for (int32_t x = 0; x < width; x++) {
                    // Scales the plane by the image-wide alphaMax, rounding down: 128 with an
                    // alphaMax of 200 gives 25600 / 255 = 100.
                    std::memcpy(&row[4 * size_t(x)], src + 3 * size_t(x), 3);
                    row[4 * size_t(x) + 3] = uint8_t(a[x] * info.alphaMax / 255);
                }
                ok = stream.Write(row.data(), 1, rowOut) == rowOut && ok;
            } else {
                ok = stream.Write(src, 1, rowOut) == rowOut && ok;
            }
        }
        if (!ok)
            ThrowCodecError("Error writing TGA file");
        return true;
    });
}
