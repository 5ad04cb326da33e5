#include "DibImageBmp.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "core/CodecError.h"
#include "core/DibRle.h"
#include "core/EncodeProgress.h"
#include "core/RowsObserver.h"
#include "core/ThreadPool.h"

namespace {

constexpr uint16_t kBmSignature = 0x4D42; // "BM"

// Rows of one band of a picture read from its top.
constexpr int32_t kTopFirstBand = 64;
// Below this many bytes of pixels the bands are read on the calling thread alone.
constexpr size_t kMinSharedBytes = size_t(4) << 20;

// The stream's bytes read by position, from any thread: a memory stream's buffer, or a regular
// file through pread. Neither moves the stream.
struct PositionedBytes {
    const uint8_t* data = nullptr;
    size_t size = 0;
    int fd = -1;

    bool Usable() const { return data != nullptr || fd >= 0; }

    // bytes at position at into dest; what cannot be read is cleared.
    void Read(uint64_t at, uint8_t* dest, size_t bytes) const
    {
        size_t got = 0;
        if (data != nullptr) {
            if (at < size)
                got = std::min<uint64_t>(bytes, size - at);
            std::memcpy(dest, data + at, got);
        } else {
            while (got < bytes) {
                const ssize_t n = pread(fd, dest + got, bytes - got, off_t(at + got));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                got += size_t(n);
            }
        }
        std::memset(dest + got, 0, bytes - got);
    }
};

PositionedBytes PositionedBytesOf(CImageStream& stream)
{
    PositionedBytes bytes;
    if (stream.IsMemory()) {
        bytes.data = stream.Data();
        bytes.size = stream.Size() > 0 ? size_t(stream.Size()) : 0;
        return bytes;
    }
    const int fd = stream.IsOpen() ? fileno(static_cast<FILE*>(stream.handle)) : -1;
    struct stat st {};
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        bytes.fd = fd;
    return bytes;
}

// Reads up to bytes into dest; the part the stream does not cover is cleared.
// Reads what the file has of the pixel data; the destination is a fresh zeroed buffer, so
// whatever a short file does not supply stays black.
void ReadAvailable(CImageStream& stream, uint8_t* dest, size_t bytes)
{
    if (bytes > 0)
        stream.Read(dest, 1, bytes);
}

} // namespace

bool CDibImageBmp::ReadBitmapInfo(CImageStream& stream, BITMAPINFOHEADER& header, bool* isCore)
{
    uint8_t raw[40] = {};
    if (stream.Read(raw, 1, 4) != 4)
        return false;
    uint32_t size = 0;
    std::memcpy(&size, raw, 4);
    const bool core = size == 12;
    if (isCore)
        *isCore = core;
    if (core) {
        // OS/2 core header: WORD width, height, planes, bit count.
        if (stream.Read(raw + 4, 1, 8) != 8)
            return false;
        uint16_t w[4];
        std::memcpy(w, raw + 4, 8);
        header = BITMAPINFOHEADER{};
        header.biSize = 40;
        header.biWidth = w[0];
        header.biHeight = w[1];
        header.biPlanes = w[2];
        header.biBitCount = w[3];
    } else {
        if (size < 40 || stream.Read(raw + 4, 1, 36) != 36)
            return false;
        std::memcpy(&header, raw, 40);
    }
    if (header.biSizeImage == 0) {
        uint64_t row = ((uint64_t(header.biBitCount) * uint32_t(std::abs(int64_t(header.biWidth))) + 31) / 32) * 4;
        header.biSizeImage = uint32_t(row * uint32_t(std::abs(int64_t(header.biHeight))));
    }
    if (header.biClrUsed == 0)
        header.biClrUsed = header.biBitCount <= 8 ? (1u << header.biBitCount) : 0;
    return true;
}

bool CDibImageBmp::Decode(CImageStream& stream)
{
    if (!stream.IsOpen())
        return false;
    return RunCodec(*this, [&] {
        const long start = stream.Tell();
        BITMAPFILEHEADER fileHeader{};
        if (stream.Read(&fileHeader, 1, sizeof(fileHeader)) != sizeof(fileHeader))
            ThrowCodecError("Not a BMP");
        if (fileHeader.bfType != kBmSignature) {
            fileHeader.bfOffBits = 0;
            stream.Seek(start, SEEK_SET);
        }

        const long infoStart = stream.Tell();
        bool core = false;
        if (!ReadBitmapInfo(stream, header, &core))
            ThrowCodecError("Error reading BMP info");
        const uint32_t infoSize = header.biSize;
        const uint32_t fileClrUsed = header.biClrUsed;
        const uint32_t compression = header.biCompression;
        const uint16_t fileBpp = header.biBitCount;
        const bool topDown = header.biHeight < 0;
        const int64_t width = header.biWidth;
        const int64_t height = topDown ? -int64_t(header.biHeight) : int64_t(header.biHeight);
        if (width < 0)
            ThrowCodecError("Invalid BMP size " + std::to_string(width) + " x " + std::to_string(height));

        uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
        const bool bitfields = compression == BI_BITFIELDS && (fileBpp == 16 || fileBpp == 32);
        if (bitfields && fileBpp == 16 && stream.Read(masks, 4, 3) != 3)
            ThrowCodecError("Error reading BMP info");
        // Longer headers (V4, V5) are followed by the palette after their full length.
        if (!core && infoSize > 40 && !(bitfields && infoSize <= 52))
            stream.Seek(infoStart + long(infoSize), SEEK_SET);

        CheckDataSize(stream, width, height, fileBpp, compression);
        CreateOrThrow(*this, width, height, fileBpp, IMAGE_FORMAT_BMP);
        info.xDpi = int32_t(std::floor(header.biXPelsPerMeter * 0.0254 + 0.5));
        info.yDpi = int32_t(std::floor(header.biYPelsPerMeter * 0.0254 + 0.5));

        if (fileBpp == 1 || fileBpp == 4 || fileBpp == 8)
            ReadPalette(stream, fileBpp, core, fileClrUsed, fileHeader.bfOffBits == 0);
        if (fileHeader.bfOffBits != 0)
            stream.Seek(start + long(fileHeader.bfOffBits), SEEK_SET);

        ReadPixels(stream, fileBpp, compression, masks, topDown);
        if (topDown)
            ReverseRowOrder(*this);
        return true;
    });
}

// Uncompressed data must be there to fill the image; run-length data may expand freely.
void CDibImageBmp::CheckDataSize(CImageStream& stream, int64_t width, int64_t height, uint16_t fileBpp,
                                 uint32_t compression)
{
    if (!PixelCapAllows(width, height))
        ThrowCodecError(PixelCapMessage(width, height));
    if (compression == BI_RLE8 || compression == BI_RLE4)
        return;
    uint64_t rowBytes = ((uint64_t(width) * fileBpp + 31) / 32) * 4;
    uint64_t bytes = rowBytes * uint64_t(height);
    int64_t remaining = stream.Remaining();
    if (!InputCanFill(bytes, remaining))
        ThrowCodecError(TruncatedMessage("BMP", bytes, remaining));
}

void CDibImageBmp::ReadPalette(CImageStream& stream, uint16_t fileBpp, bool core, uint32_t fileClrUsed,
                               bool pixelsFollowPalette)
{
    const uint32_t entries = 1u << fileBpp;
    const size_t entrySize = core ? 3 : 4;
    uint8_t raw[256 * 4] = {};
    const long paletteStart = stream.Tell();
    stream.Read(raw, entrySize, entries);
    RGBQUAD* pal = GetPalette();
    for (uint32_t i = 0; i < entries && i < header.biClrUsed; i++)
        pal[i] = RGBQUAD{raw[i * entrySize], raw[i * entrySize + 1], raw[i * entrySize + 2],
                         core ? uint8_t(0) : raw[i * entrySize + 3]};
    // Without a pixel offset, the pixels of a file with a short palette start right after it.
    if (pixelsFollowPalette && fileClrUsed > 0 && fileClrUsed < entries)
        stream.Seek(paletteStart + long(entrySize * fileClrUsed), SEEK_SET);
}

// A bottom-up file keeps the picture's top rows last. When someone watches the rows arrive (a
// viewer showing the top early) and the file holds all of them, they are read from the end of
// the file back to its start, a band at a time, and each band is reported; the bytes that end up
// in the image are the same.
bool CDibImageBmp::ReadTopFirst(CImageStream& stream, bool topDown)
{
    CRowsObserver* observer = CurrentRowsObserver();
    const size_t rowBytes = info.rowBytes;
    const int32_t height = GetHeight();
    const long start = stream.Tell();
    if (observer == nullptr || topDown || height <= 0 || start < 0 ||
        stream.Remaining() < long(rowBytes * size_t(height)))
        return false;
    if (ReadTopFirstShared(stream, start, *observer))
        return true;
    constexpr int32_t kBand = kTopFirstBand;
    for (int32_t done = 0; done < height;) {
        const int32_t rows = std::min(kBand, height - done);
        const int32_t first = height - done - rows; // the band's lowest stored row
        // As a single read would, a band the stream cannot supply stays black.
        if (stream.Seek(start + long(size_t(first) * rowBytes), SEEK_SET) == 0)
            stream.Read(RowAddress(first), 1, size_t(rows) * rowBytes);
        done += rows;
        observer->TopRowsDecoded(*this, done);
    }
    return true;
}

// The bands of a large picture read at once on the pool's threads, each from its position in
// the file, the top band first: the new pages of a picture this size cost more to fill than the
// bytes cost to copy, and several threads fill them at once. The calling thread reports the top
// rows whenever the bands above them are all in.
bool CDibImageBmp::ReadTopFirstShared(CImageStream& stream, long start, CRowsObserver& observer)
{
    const size_t rowBytes = info.rowBytes;
    const int32_t height = GetHeight();
    CThreadPool& pool = CThreadPool::Shared();
    const PositionedBytes bytes = PositionedBytesOf(stream);
    if (rowBytes * size_t(height) < kMinSharedBytes || pool.Width() < 2 || !bytes.Usable())
        return false;
    const int32_t bands = (height + kTopFirstBand - 1) / kTopFirstBand;
    std::unique_ptr<std::atomic<bool>[]> read(new std::atomic<bool>[size_t(bands)]);
    for (int32_t k = 0; k < bands; k++)
        read[size_t(k)].store(false, std::memory_order_relaxed);
    std::atomic<int32_t> next{0};
    int32_t reported = 0; // bands from the top reported, touched by the calling thread only
    auto report = [&] {
        int32_t k = reported;
        while (k < bands && read[size_t(k)].load(std::memory_order_acquire))
            k++;
        if (k == reported)
            return;
        reported = k;
        observer.TopRowsDecoded(*this, std::min(height, k * kTopFirstBand));
    };
    const std::thread::id caller = std::this_thread::get_id();
    auto task = [&] {
        const bool reports = std::this_thread::get_id() == caller;
        for (int32_t k = next++; k < bands; k = next++) {
            const int32_t done = k * kTopFirstBand;
            const int32_t rows = std::min(kTopFirstBand, height - done);
            const int32_t first = height - done - rows; // the band's lowest stored row
            bytes.Read(uint64_t(start) + uint64_t(first) * rowBytes, RowAddress(first), size_t(rows) * rowBytes);
            read[size_t(k)].store(true, std::memory_order_release);
            if (reports)
                report();
        }
    };
    pool.Run(unsigned(std::min<int32_t>(bands, int32_t(pool.Width()))), task);
    report();
    return true;
}

void CDibImageBmp::ReadPixels(CImageStream& stream, uint16_t fileBpp, uint32_t compression, const uint32_t masks[3],
                              bool topDown)
{
    const size_t imageBytes = header.biSizeImage;
    if ((fileBpp == 8 || fileBpp == 24) && compression == BI_RGB && ReadTopFirst(stream, topDown))
        return;
    switch (fileBpp) {
    case 1:
    case 4:
    case 8:
        if (compression == BI_RGB) {
            ReadAvailable(stream, GetBits(), imageBytes);
        } else if (compression == BI_RLE8 || compression == BI_RLE4) {
            StreamRleSource source(stream);
            DecodeRle(*this, source, compression == BI_RLE4);
        } else {
            ThrowCodecError("compression type not supported");
        }
        return;
    case 16: {
        if (compression != BI_RGB && compression != BI_BITFIELDS)
            ThrowCodecError("unknown compression");
        const size_t rowBytes16 = size_t((GetWidth() + 1) / 2) * 4;
        ReadAvailable(stream, GetBits(), rowBytes16 * size_t(GetHeight()));
        BitfieldsToRgb(GetBits(), masks[0], masks[1], masks[2], 16);
        return;
    }
    case 24:
        if (compression != BI_RGB)
            ThrowCodecError("unknown compression");
        ReadAvailable(stream, GetBits(), imageBytes);
        return;
    case 32: {
        if (compression != BI_RGB && compression != BI_BITFIELDS)
            ThrowCodecError("unknown compression");
        const size_t bytes = PixelCount() * 4;
        std::unique_ptr<uint8_t, decltype(&FreeBuffer)> buffer(AllocBuffer(bytes), &FreeBuffer);
        if (buffer == nullptr)
            ThrowCodecError("can't allocate memory");
        ReadAvailable(stream, buffer.get(), bytes);
        BitfieldsToRgb(buffer.get(), 0, 0, 0, 32);
        return;
    }
    default:
        // Depths the format does not define carry no pixel data we can read (the pixels stay 0).
        return;
    }
}

bool CDibImageBmp::Encode(CImageStream& stream)
{
    if (!stream.IsOpen() && stream.kind == CImageStream::FileKind)
        return false;
    if (GetDib() == nullptr) {
        SetLastError("No image to write");
        return false;
    }
    BITMAPFILEHEADER fileHeader{};
    fileHeader.bfType = kBmSignature;
    fileHeader.bfSize = 14 + GetSize();
    fileHeader.bfOffBits = 14 + header.biSize + GetPaletteSize();
    // The resolution written is the image's own: transforms rebuild the header, so its
    // pels-per-metre fields may lag behind xDpi and yDpi.
    SetXDpi(info.xDpi);
    SetYDpi(info.yDpi);
    std::memcpy(GetDib(), &header, sizeof(header));
    if (stream.Write(&fileHeader, 1, sizeof(fileHeader)) != sizeof(fileHeader))
        return false;
    // The header and palette, then the rows a band at a time, so a save can tell how far it is
    // and stop between bands.
    const size_t head = size_t(GetSize()) - header.biSizeImage;
    if (stream.Write(GetDib(), 1, head) != head)
        return false;
    return WriteRowBands(*this, stream, GetBits(), header.biSizeImage);
}
