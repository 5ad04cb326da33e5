#include "Limits.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace {

constexpr uint64_t kDefaultMaxPixels = uint64_t(1) << 28;

uint64_t CapFromEnvironment()
{
    const char* text = std::getenv("LUMACREST_MAX_PIXELS");
    if (text == nullptr || *text == '\0')
        return kDefaultMaxPixels;
    char* end = nullptr;
    unsigned long long value = std::strtoull(text, &end, 10);
    if (end == text || *end != '\0' || value == 0)
        return kDefaultMaxPixels;
    return value;
}

std::atomic<uint64_t>& Cap()
{
    static std::atomic<uint64_t> cap{CapFromEnvironment()};
    return cap;
}

} // namespace

uint64_t MaxPixels() { return Cap().load(std::memory_order_relaxed); }

void SetMaxPixels(uint64_t pixels) { Cap().store(pixels, std::memory_order_relaxed); }

bool PixelCapAllows(int64_t width, int64_t height)
{
    if (width < 0 || height < 0)
        return false;
    // An empty side still counts as one: a 0 x 2^30 image holds no pixel, but every reader would
    // walk its 2^30 rows.
    uint64_t pixels = 0;
    if (!CheckedMul(uint64_t(std::max<int64_t>(width, 1)), uint64_t(std::max<int64_t>(height, 1)), pixels))
        return false;
    return pixels <= MaxPixels();
}

std::string PixelCapMessage(int64_t width, int64_t height)
{
    if (width < 0 || height < 0)
        return "Invalid image size " + std::to_string(width) + " x " + std::to_string(height);
    return "Image of " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels exceeds the limit of " + std::to_string(MaxPixels()) + " pixels";
}

bool InputCanFill(uint64_t bufferBytes, int64_t remaining) { return InputCanFill(bufferBytes, remaining, 1); }

bool InputCanFill(uint64_t bufferBytes, int64_t remaining, uint64_t maxExpansion)
{
    constexpr uint64_t kSlack = uint64_t(1) << 20;
    if (remaining < 0)
        return true;
    uint64_t fillable = 0;
    if (!CheckedMul(uint64_t(remaining), maxExpansion, fillable))
        return true;
    return bufferBytes <= kSlack || bufferBytes / 2 <= fillable;
}

uint64_t LzwMaxPixels(uint64_t dataBytes)
{
    constexpr uint64_t kTable = 4096;
    const uint64_t codes = dataBytes > UINT64_MAX / 8 ? UINT64_MAX / 3 : dataBytes * 8 / 3;
    if (codes <= kTable)
        return codes * (codes + 1) / 2;
    const uint64_t rest = codes - kTable;
    return rest > (UINT64_MAX >> 13) ? UINT64_MAX : kTable * (kTable + 1) / 2 + rest * kTable;
}

uint64_t FrameReachBudget()
{
    constexpr uint64_t kFactor = 8;
    return MaxPixels() > UINT64_MAX / kFactor ? UINT64_MAX : kFactor * MaxPixels();
}

std::string CountCapMessage(const char* what, int64_t count, int64_t cap)
{
    return std::string(what) + " (" + std::to_string(count) + ", the limit is " + std::to_string(cap) + ")";
}

std::string TruncatedMessage(const char* format, uint64_t bufferBytes, int64_t remaining)
{
    return std::string("Truncated ") + format + " file: " + std::to_string(bufferBytes) +
           " bytes of pixel data announced, " + std::to_string(remaining) + " present";
}
