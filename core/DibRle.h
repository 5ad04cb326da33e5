// Row helpers shared by the BMP reader and the packed-DIB paste: run-length decoding of BI_RLE8
// and BI_RLE4 data, and turning top-down rows the right way up.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "DibImage.h"
#include "ImageStream.h"

// Byte sources for the decoder: Next() gives a byte or -1 at the end; Take(n) gives n bytes or
// null when fewer remain.
class StreamRleSource {
public:
    explicit StreamRleSource(CImageStream& stream) : stream(stream) {}
    int Next() { return stream.GetC(); }
    const uint8_t* Take(size_t n) { return stream.Read(buffer, 1, n) == n ? buffer : nullptr; }

private:
    CImageStream& stream;
    uint8_t buffer[256];
};

class MemoryRleSource {
public:
    MemoryRleSource(const uint8_t* data, size_t length) : data(data), length(length) {}
    int Next() { return pos < length ? data[pos++] : -1; }
    const uint8_t* Take(size_t n)
    {
        if (length - pos < n)
            return nullptr;
        pos += n;
        return data + pos - n;
    }

private:
    const uint8_t* data;
    size_t length;
    size_t pos = 0;
};

// Decodes run-length pairs into a palette image from the bottom row up. Pixels outside the image
// are read and dropped; the end of the data ends the picture as an end-of-bitmap mark would.
template <typename Source> class RleDecoder {
public:
    RleDecoder(CDibImage& image, Source& source, bool nibbles)
        : image(image), source(source), nibbles(nibbles), width(image.GetWidth()), height(image.GetHeight())
    {
    }

    void Run()
    {
        while (y < height) {
            const int first = source.Next();
            const int second = source.Next();
            if (first < 0 || second < 0)
                return;
            if (first > 0) {
                for (int i = 0; i < first; i++)
                    Put(nibbles ? ((i & 1) ? (second & 0x0F) : (second >> 4)) : second);
            } else if (second == 0) {
                x = 0;
                y++;
            } else if (second == 1) {
                return;
            } else if (second == 2) {
                const int dx = source.Next();
                const int dy = source.Next();
                if (dx < 0 || dy < 0)
                    return;
                x += dx;
                y += dy;
            } else if (!AbsoluteRun(second)) {
                return;
            }
        }
    }

private:
    void Put(int index)
    {
        if (x < width)
            image.SetPixelIndex(int32_t(x), int32_t(y), uint8_t(index));
        x++;
    }

    // n pixels stored as they are, padded to a whole 16-bit word.
    bool AbsoluteRun(int n)
    {
        const size_t bytes = size_t(nibbles ? (n + 1) / 2 : n);
        const uint8_t* run = source.Take(bytes);
        if (run == nullptr)
            return false;
        for (int i = 0; i < n; i++)
            Put(nibbles ? ((i & 1) ? (run[i / 2] & 0x0F) : (run[i / 2] >> 4)) : run[i]);
        if (bytes & 1)
            source.Next();
        return true;
    }

    CDibImage& image;
    Source& source;
    bool nibbles;
    int64_t width;
    int64_t height;
    int64_t x = 0;
    int64_t y = 0;
};

template <typename Source> void DecodeRle(CDibImage& image, Source& source, bool nibbles)
{
    RleDecoder<Source>(image, source, nibbles).Run();
}

// Reverses the order of the stored rows in place (top-down data read bottom-up).
inline void ReverseRowOrder(CDibImage& image)
{
    const size_t rowBytes = image.info.rowBytes;
    if (rowBytes == 0 || image.GetHeight() < 2)
        return;
    uint8_t* low = image.GetBits();
    uint8_t* high = low + rowBytes * size_t(image.GetHeight() - 1);
    for (; low < high; low += rowBytes, high -= rowBytes)
        std::swap_ranges(low, low + rowBytes, high);
}
