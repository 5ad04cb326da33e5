#include "WholeFile.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/CodecError.h"

namespace {

constexpr size_t kReadChunk = size_t(1) << 20;

std::string FileTooLarge(const char* format, int64_t bytes)
{
    const std::string limit = std::to_string(kMaxWholeFileBytes);
    if (bytes < 0)
        return std::string(format) + ": file exceeds the limit of " + limit + " bytes";
    return std::string(format) + ": file of " + std::to_string(bytes) + " bytes exceeds the limit of " + limit +
           " bytes";
}

} // namespace

void ReadUpTo(CImageStream& stream, std::vector<uint8_t>& data, uint64_t total)
{
    while (data.size() < total) {
        const size_t want = size_t(std::min<uint64_t>(kReadChunk, total - data.size()));
        const size_t have = data.size();
        data.resize(have + want);
        const size_t got = stream.Read(data.data() + have, 1, want);
        data.resize(have + got);
        if (got < want)
            break;
    }
}

std::vector<uint8_t> ReadWholeFile(CImageStream& stream, const char* format)
{
    const long remaining = stream.Remaining();
    if (remaining >= 0 && uint64_t(remaining) > kMaxWholeFileBytes)
        ThrowCodecError(FileTooLarge(format, remaining));
    std::vector<uint8_t> data;
    ReadUpTo(stream, data, kMaxWholeFileBytes + 1);
    if (data.size() > kMaxWholeFileBytes)
        ThrowCodecError(FileTooLarge(format, -1));
    if (data.empty())
        ThrowCodecError(std::string(format) + ": empty file");
    return data;
}

void NarrowTo8(std::vector<uint8_t>& samples)
{
    const size_t count = samples.size() / 2;
    for (size_t i = 0; i < count; i++) {
        uint16_t v;
        std::memcpy(&v, samples.data() + 2 * i, 2);
        samples[i] = uint8_t(v >> 8);
    }
    samples.resize(count);
}

void StoreBgra(CDibImage& image, const uint8_t* pixels, size_t stride, bool alpha)
{
    const int32_t w = image.GetWidth();
    const int32_t h = image.GetHeight();
    if (alpha && !image.AlphaCreate())
        ThrowCodecError("Can't allocate memory");
    uint8_t* plane = image.GetAlphaPlane();
    for (int32_t y = 0; y < h; y++) {
        const uint8_t* src = pixels + size_t(y) * stride;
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
