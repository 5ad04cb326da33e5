// For the codecs whose library works on a whole file held in memory (WebP, AVIF, HEIF, JPEG XL):
// the file's bytes read from the stream a chunk at a time, 16-bit samples brought down to 8, the
// library's BGRA rows stored in the image, and the image's pixels as BGR or BGRA rows for the
// writers.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/CodecError.h"
#include "core/DibImage.h"
#include "core/ImageStream.h"
#include "core/ThreadPool.h"

// Largest file these readers hold in memory.
constexpr uint64_t kMaxWholeFileBytes = uint64_t(1) << 30;

// Reads up to total bytes into data (which holds the first bytes already), a chunk at a time, so a
// size that lies buys no more memory than the data behind it. Stops early at the end of the stream.
void ReadUpTo(CImageStream& stream, std::vector<uint8_t>& data, uint64_t total);

// The whole stream, at most kMaxWholeFileBytes: refused up front when the stream tells its size.
// Throws a CodecError naming the format ("AVIF: empty file") when the file is empty or too large.
std::vector<uint8_t> ReadWholeFile(CImageStream& stream, const char* format);

// Native 16-bit samples to 8 in place, keeping the high byte as the PNG reader's 16-bit rule does.
void NarrowTo8(std::vector<uint8_t>& samples);

// Calls store(y) for every row y of 0 .. rows - 1 of a decoded picture being stored in the image,
// the rows shared out among the program's threads from about a megabyte of them on (a first touch
// of the image's fresh memory and a shuffle of the samples: on a large picture a fair part of the
// read). store must only write row y's own bytes. Throws a CodecError when a run failed.
template <typename Store> void StoreRowsOnThreads(size_t rows, size_t rowBytes, Store&& store)
{
    constexpr size_t kRowsPerTake = 16;
    std::atomic<size_t> next{0};
    auto task = [&] {
        for (size_t y0 = next.fetch_add(kRowsPerTake); y0 < rows; y0 = next.fetch_add(kRowsPerTake))
            for (size_t y = y0; y < std::min(rows, y0 + kRowsPerTake); y++)
                store(y);
    };
    CThreadPool& pool = CThreadPool::Shared();
    const size_t runs = std::clamp<size_t>(rows * rowBytes >> 20, 1, pool.Width());
    if (!pool.Run(unsigned(runs), task))
        ThrowCodecError("Can't allocate memory");
}

// BGRA pixels, top row first, into the 24-bit image's rows (bottom-up) and, when alpha is given,
// its alpha plane (created here). Throws a CodecError when the plane cannot be allocated.
void StoreBgra(CDibImage& image, const uint8_t* pixels, size_t stride, bool alpha);

// The image's pixels as its writers give them to a library: top row first, BGR (stride 3 x width)
// or, when the image has any source of transparency, BGRA (stride 4 x width). Palette images are
// looked up. The opacity is the alpha plane scaled by alphaMax, times the palette entry's own
// opacity when the palette carries it, and 0 at the transparent index (palette images) or at
// pixels of the transparent colour (24-bit images). alpha tells whether any pixel is less than
// opaque.
struct WriterPixels {
    int32_t width = 0;
    int32_t height = 0;
    bool fourChannels = false;
    bool alpha = false;
    size_t stride = 0;
    std::vector<uint8_t> bytes;
};

// Throws a CodecError for an empty image; std::bad_alloc when the rows cannot be allocated.
WriterPixels PixelsForWriting(const CDibImage& image);

// Whether the image has any source of transparency (then PixelsForWriting gives BGRA).
bool HasTransparencySource(const CDibImage& image);

// Writes all of data to the stream; throws a CodecError when the stream takes less.
void WriteAll(CImageStream& stream, const uint8_t* data, size_t size);
