/*
 * Loads headerless gray pixels into an 8-bit DIB and dumps a DIB back to a stream. Decode settles
 * where the pixels begin and hands that offset to DecodeFrom, which creates the image from the
 * width and height in info, so those must be set beforehand. Encode writes what precedes the
 * pixels in the block first, then the pixels.
 */
#include "DibImageRaw.h"

#include <cmath>
#include <cstring>

#include "core/CodecError.h"
#include "core/EncodeProgress.h"

uint32_t CDibImageRaw::LastLineEnd(CImageStream& stream, const std::atomic<bool>* stop)
{
    uint32_t end = 0;
    uint32_t offset = 0;
    int previous = -1;
    for (int c = stream.GetC(); c != -1; c = stream.GetC()) {
        offset++;
        // For the bytes A, CR, LF, B the match comes at the third byte, so end becomes 3, the
        // offset of B.
        if (previous == 0x0D && c == 0x0A)
            end = offset;
        previous = c;
        if (stop && (offset & 0xFFFF) == 0 && stop->load(std::memory_order_relaxed))
            break;
    }
    return end;
}

bool CDibImageRaw::Decode(CImageStream& stream)
{
    if (!stream.IsOpen())
        return false;
    uint32_t offset = 0;
    if (info.rawSkipHeader) {
        // LastLineEnd counts from the current position but DecodeFrom seeks from the start, so the
        // two offsets agree only when the search begins at 0.
        stream.Seek(0, SEEK_SET);
        offset = PixelOffset(LastLineEnd(stream), true, info.rawMaxHeader);
    }
    return DecodeFrom(stream, offset);
}

bool CDibImageRaw::DecodeFrom(CImageStream& stream, uint32_t pixelOffset)
{
    if (!stream.IsOpen())
        return false;
    return RunCodec(*this, [&] {
        header.biXPelsPerMeter = 0;
        header.biYPelsPerMeter = 0;
        CreateOrThrow(*this, info.rawWidth, info.rawHeight, 8, IMAGE_FORMAT_BMP);
        info.xDpi = int32_t(std::floor(header.biXPelsPerMeter * 0.0254 + 0.5));
        info.yDpi = int32_t(std::floor(header.biYPelsPerMeter * 0.0254 + 0.5));
        SetGrayPalette();

        stream.Seek(long(pixelOffset), SEEK_SET);
        // The file runs top-down; each row goes straight to its bottom-up place. Rows a short
        // file does not reach stay black (new pixels start at 0).
        const int32_t height = GetHeight();
        for (int32_t y = 0; y < height && info.rowBytes > 0; y++)
            if (stream.Read(RowAddress(height - 1 - y), 1, info.rowBytes) < info.rowBytes)
                break;
        return true;
    });
}

bool CDibImageRaw::Encode(CImageStream& stream)
{
    if (!stream.IsOpen() && stream.kind == CImageStream::FileKind)
        return false;
    if (GetDib() == nullptr) {
        SetLastError("No image to write");
        return false;
    }
    const size_t head = size_t(GetSize()) - header.biSizeImage;
    if (stream.Write(GetDib(), 1, head) != head)
        return false;
    return WriteRowBands(*this, stream, GetBits(), header.biSizeImage);
}
