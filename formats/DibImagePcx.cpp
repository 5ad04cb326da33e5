#include "DibImagePcx.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ByteReader.h"
#include "core/CodecError.h"
#include "core/PixelRow.h"

namespace {

constexpr size_t kHeaderSize = 128;
constexpr uint8_t kManufacturer = 10;
constexpr uint8_t kRunLength = 1;
constexpr int kPaletteSignature = 12;

const char kPlanesUnsupported[] = "Can't handle bits per pixel image with planes.";

uint16_t Word(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// The depth of the image made for a file's bits per pixel and plane count.
uint32_t ImageDepth(int bits, int planes)
{
    switch (bits) {
    case 1:
        if (planes > 4)
            ThrowCodecError("Can't handle image with more than 4 planes");
        if (planes == 0)
            ThrowCodecError(kPlanesUnsupported);
        // Two planes keep only plane 0; three planes (8 colours) and four give a 16-colour image.
        return planes <= 2 ? 1 : 4;
    case 2:
    case 4:
        if (planes == 1)
            return 4;
        if (planes == 3)
            ThrowCodecError("Can't handle more than 1 bit per pixel");
        ThrowCodecError(kPlanesUnsupported);
    case 8:
        if (planes == 1)
            return 8;
        if (planes == 3)
            return 24;
        ThrowCodecError(kPlanesUnsupported);
    default:
        ThrowCodecError(kPlanesUnsupported);
    }
}

// Expands the run-length stream line by line. A run may continue into the next line; the whole
// image holds total bytes, and a run that would pass its end is an error. Nothing is allocated
// for the compressed data, so a header that promises more than the file has costs nothing.
class RunExpander {
public:
    RunExpander(CByteReader& input, uint64_t totalBytes) : in(input), total(totalBytes) {}

    // Fills out with the next n bytes of the image data.
    void Next(uint8_t* out, size_t n)
    {
        size_t done = 0;
        while (done < n) {
            if (runLeft > 0) {
                const size_t take = std::min(runLeft, n - done);
                std::memset(out + done, runValue, take);
                runLeft -= take;
                done += take;
                continue;
            }
            const int code = in.GetByte();
            if (code < 0)
                ThrowCodecError("corrupted PCX");
            if ((code & 0xC0) != 0xC0) {
                out[done++] = uint8_t(code);
                committed++;
                continue;
            }
            const size_t count = size_t(code & 0x3F);
            const int value = in.GetByte();
            if (value < 0)
                ThrowCodecError("corrupted PCX");
            if (count > total - committed)
                ThrowCodecError("repeat count spans end of image");
            committed += count;
            runLeft = count;
            runValue = uint8_t(value);
        }
    }

private:
    CByteReader& in;
    uint64_t total;
    uint64_t committed = 0; // bytes produced or promised by a run already read
    size_t runLeft = 0;
    uint8_t runValue = 0;
};

} // namespace

void CDibImagePcx::UnpackPixels(uint8_t* out, const uint8_t* line, size_t bytesPerLine, int bitsPerPixel)
{
    if (bitsPerPixel == 8) {
        std::memcpy(out, line, bytesPerLine);
        return;
    }
    const int perByte = 8 / bitsPerPixel;
    const uint8_t mask = uint8_t((1 << bitsPerPixel) - 1);
    for (size_t i = 0; i < bytesPerLine; i++) {
        const uint8_t b = line[i];
        for (int k = 0; k < perByte; k++)
            *out++ = uint8_t((b >> (8 - bitsPerPixel * (k + 1))) & mask);
    }
}

void CDibImagePcx::PlanesToPixels(uint8_t* out, const uint8_t* line, size_t bytesPerLine, int planes)
{
    std::memset(out, 0, bytesPerLine * 8);
    for (int p = 0; p < planes; p++) {
        const uint8_t* plane = line + size_t(p) * bytesPerLine;
        const uint8_t bit = uint8_t(1 << p);
        for (size_t k = 0; k < bytesPerLine * 8; k++)
            if (plane[k >> 3] & (0x80 >> (k & 7)))
                out[k] |= bit;
    }
}

bool CDibImagePcx::Decode(CImageStream& stream)
{
    if (!stream.IsOpen())
        return false;
    return RunCodec(*this, [&] {
        uint8_t h[kHeaderSize];
        if (stream.Read(h, 1, kHeaderSize) != kHeaderSize)
            ThrowCodecError("Can't read PCX image");
        if (h[0] != kManufacturer)
            ThrowCodecError("Error: Not a PCX file");
        if (h[2] != kRunLength)
            ThrowCodecError("PCX file has unknown encoding scheme");
        const int bits = h[3];
        const int planes = h[65];
        const size_t bytesPerLine = Word(h + 66);
        const uint32_t depth = ImageDepth(bits, planes);
        const int64_t width = int64_t(Word(h + 8)) - Word(h + 4) + 1;
        const int64_t height = int64_t(Word(h + 10)) - Word(h + 6) + 1;
        if (width < 1 || height < 1)
            ThrowCodecError("Invalid PCX image size " + std::to_string(width) + " x " + std::to_string(height));
        if (!PixelCapAllows(width, height))
            ThrowCodecError(PixelCapMessage(width, height));
        const size_t lineBytes = size_t(planes) * bytesPerLine;
        const uint64_t total = uint64_t(lineBytes) * uint64_t(height);
        // The expanded data may take up to four bytes for each pixel the cap allows.
        const uint64_t limit = MaxPixels() > UINT64_MAX / 4 ? UINT64_MAX : 4 * MaxPixels();
        if (total > limit)
            ThrowCodecError("PCX image data of " + std::to_string(total) + " bytes exceeds the limit of " +
                            std::to_string(limit) + " bytes");
        // The run-length data must be able to fill both the lines it announces and the image: a
        // two-byte run gives at most 63 bytes.
        const uint64_t needed = std::max(total, uint64_t(width) * uint64_t(height) * depth / 8);
        const int64_t remaining = stream.Remaining();
        if (!InputCanFill(needed, remaining, 32))
            ThrowCodecError(TruncatedMessage("PCX", needed, remaining));
        CreateOrThrow(*this, width, height, depth, IMAGE_FORMAT_BMP);

        CByteReader in(stream);
        RunExpander expander(in, total);
        const int32_t w = GetWidth();
        const int32_t rows = GetHeight();
        std::vector<uint8_t> line(lineBytes);
        std::vector<uint8_t> pixels(std::max(size_t(w), bytesPerLine * 8));
        for (int32_t k = 0; k < rows; k++) {
            expander.Next(line.data(), lineBytes);
            uint8_t* row = RowAddress(rows - 1 - k);
            if (depth == 24) {
                // Plane order red, green, blue; columns past a short line stay 0.
                const size_t n = std::min(size_t(w), bytesPerLine);
                const uint8_t* r = line.data();
                const uint8_t* g = r + bytesPerLine;
                const uint8_t* b = g + bytesPerLine;
                for (size_t x = 0; x < n; x++) {
                    row[3 * x] = b[x];
                    row[3 * x + 1] = g[x];
                    row[3 * x + 2] = r[x];
                }
                continue;
            }
            // Pixels past what a short line holds read as 0.
            std::fill(pixels.begin(), pixels.end(), uint8_t(0));
            if (lineBytes > 0 && planes == 1)
                UnpackPixels(pixels.data(), line.data(), bytesPerLine, bits);
            else if (lineBytes > 0)
                PlanesToPixels(pixels.data(), line.data(), bytesPerLine, planes);
            for (int32_t x = 0; x < w; x++)
                WriteRowIndex(row, x, depth, pixels[size_t(x)]);
        }

        uint8_t palette[256 * 3] = {};
        std::memcpy(palette, h + 16, 48);
        if (bits == 8 && planes == 1) {
            if (in.GetByte() != kPaletteSignature)
                ThrowCodecError("bad color map signature");
            in.Read(palette, sizeof(palette));
        }
        if (bits == 1 && planes == 1) {
            static const uint8_t kBlackWhite[6] = {0, 0, 0, 255, 255, 255};
            std::memcpy(palette, kBlackWhite, sizeof(kBlackWhite));
        }
        SetPalette(palette, header.biClrUsed);
        return true;
    });
}
