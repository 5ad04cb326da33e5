#include "Limits.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// The fixed cap; 0: the machine's memory decides.
uint64_t CapFromEnvironment()
{
    const char* text = std::getenv("LUMACREST_MAX_PIXELS");
    if (text == nullptr || *text == '\0')
        return 0;
    char* end = nullptr;
    unsigned long long value = std::strtoull(text, &end, 10);
    if (end == text || *end != '\0')
        return 0;
    return value;
}

std::atomic<uint64_t>& Cap()
{
    static std::atomic<uint64_t> cap{CapFromEnvironment()};
    return cap;
}

// The header and the largest palette in front of the pixels of a DIB block.
constexpr uint64_t kDibOverhead = 40 + 1024;
constexpr uint64_t kMiB = uint64_t(1) << 20;

std::atomic<uint64_t> s_testMemory{0};

std::string ReadSmallFile(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        return {};
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text;
}

// A number of bytes from a control group file; 0 for "max", a missing file or no number.
uint64_t ReadCgroupBytes(const std::string& path)
{
    const std::string text = ReadSmallFile(path);
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return 0;
    return std::strtoull(text.c_str(), nullptr, 10);
}

// What the control groups above this process leave: the least of limit - usage over the
// group's path up to the root (version 2), or of the version-1 memory group; 0 for no limit.
uint64_t CgroupRoom()
{
    uint64_t room = 0;
    auto consider = [&room](uint64_t limit, uint64_t usage) {
        // Version 1 writes "no limit" as a number near 2^63.
        if (limit == 0 || limit >= (uint64_t(1) << 62))
            return;
        const uint64_t left = limit > usage ? limit - usage : 0;
        room = room == 0 ? std::max<uint64_t>(left, 1) : std::min(room, std::max<uint64_t>(left, 1));
    };
    const std::string groups = ReadSmallFile("/proc/self/cgroup");
    size_t at = groups.find("0::");
    if (at != std::string::npos && (at == 0 || groups[at - 1] == '\n')) {
        std::string path = groups.substr(at + 3);
        path = path.substr(0, path.find('\n'));
        for (;;) {
            const std::string dir = "/sys/fs/cgroup" + (path == "/" ? std::string() : path);
            consider(ReadCgroupBytes(dir + "/memory.max"), ReadCgroupBytes(dir + "/memory.current"));
            const size_t slash = path.find_last_of('/');
            if (path.empty() || path == "/" || slash == std::string::npos)
                break;
            path = slash == 0 ? "/" : path.substr(0, slash);
        }
    }
    consider(ReadCgroupBytes("/sys/fs/cgroup/memory/memory.limit_in_bytes"),
             ReadCgroupBytes("/sys/fs/cgroup/memory/memory.usage_in_bytes"));
    return room;
}

uint64_t ReadMachineMemory()
{
    uint64_t bytes = ParseMemAvailable(ReadSmallFile("/proc/meminfo"));
    const uint64_t room = CgroupRoom();
    if (room != 0 && (bytes == 0 || room < bytes))
        bytes = room;
    return bytes;
}

// The machine's memory is read at most every 100 ms: pictures are made far more often than that
// (every operation's result), and the figure moves slowly.
uint64_t MachineMemory()
{
    using Clock = std::chrono::steady_clock;
    static std::atomic<int64_t> readAt{INT64_MIN};
    static std::atomic<uint64_t> value{0};
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
    const int64_t then = readAt.load(std::memory_order_relaxed);
    if (then == INT64_MIN || now - then >= 100 || now < then) {
        value.store(ReadMachineMemory(), std::memory_order_relaxed);
        readAt.store(now, std::memory_order_relaxed);
    }
    return value.load(std::memory_order_relaxed);
}

std::string Size(int64_t width, int64_t height)
{
    return "Image of " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

std::string Megabytes(uint64_t bytes) { return std::to_string(bytes / kMiB) + " MB"; }

} // namespace

uint64_t ParseMemAvailable(const std::string& meminfo)
{
    size_t at = meminfo.find("MemAvailable:");
    if (at == std::string::npos || (at > 0 && meminfo[at - 1] != '\n'))
        return 0;
    at += std::strlen("MemAvailable:");
    while (at < meminfo.size() && meminfo[at] == ' ')
        at++;
    if (at >= meminfo.size() || meminfo[at] < '0' || meminfo[at] > '9')
        return 0;
    const uint64_t kilobytes = std::strtoull(meminfo.c_str() + at, nullptr, 10);
    return kilobytes > UINT64_MAX / 1024 ? UINT64_MAX : kilobytes * 1024;
}

uint64_t MemoryMargin(uint64_t availableBytes)
{
    // An eighth of what is free, at least 128 MB and at most 1 GB: room for the program, the
    // picture's display copies and the rest of the system.
    return std::clamp<uint64_t>(availableBytes / 8, 128 * kMiB, 1024 * kMiB);
}

uint64_t AvailableMemoryBytes()
{
    const uint64_t test = s_testMemory.load(std::memory_order_relaxed);
    const uint64_t bytes = test != 0 ? test : MachineMemory();
    const uint64_t margin = MemoryMargin(bytes);
    return bytes > margin ? bytes - margin : 0;
}

void SetAvailableMemoryForTests(uint64_t bytes) { s_testMemory.store(bytes, std::memory_order_relaxed); }

PixelJudgement JudgePicture(int64_t width, int64_t height, uint64_t fixedCap, uint64_t availableBytes)
{
    PixelJudgement j;
    j.cap = fixedCap;
    j.availableBytes = availableBytes;
    if (width < 0 || height < 0) {
        j.verdict = PixelVerdict::InvalidSize;
        return j;
    }
    // An empty side still counts as one: a 0 x 2^30 image holds no pixel, but every reader would
    // walk its 2^30 rows.
    const uint64_t w = uint64_t(std::max<int64_t>(width, 1));
    const uint64_t h = uint64_t(std::max<int64_t>(height, 1));
    uint64_t pixels = 0;
    if (fixedCap != 0 && (!CheckedMul(w, h, pixels) || pixels > fixedCap)) {
        j.verdict = PixelVerdict::OverCap;
        return j;
    }
    // A row as the widest depth (24 bits) stores it, padded to four bytes.
    const uint64_t rowBytes = (w > (UINT64_MAX - 31) / 24) ? UINT64_MAX : (w * 24 + 31) / 32 * 4;
    if (rowBytes > uint64_t(INT32_MAX)) {
        j.verdict = PixelVerdict::RowTooLong;
        return j;
    }
    uint64_t block = 0;
    if (!CheckedMul(rowBytes, h, block) || block + kDibOverhead > UINT32_MAX) {
        j.neededBytes = CheckedMul(rowBytes, h, block) ? block : UINT64_MAX;
        j.verdict = PixelVerdict::PictureTooLarge;
        return j;
    }
    j.neededBytes = block;
    if (fixedCap == 0 && block > availableBytes)
        j.verdict = PixelVerdict::MemoryShort;
    return j;
}

std::string JudgementMessage(int64_t width, int64_t height, const PixelJudgement& j)
{
    switch (j.verdict) {
    case PixelVerdict::InvalidSize:
        return "Invalid image size " + std::to_string(width) + " x " + std::to_string(height);
    case PixelVerdict::RowTooLong:
        return Size(width, height) + " is too wide: a row would exceed the 2 GB an image row can hold";
    case PixelVerdict::PictureTooLarge:
        return Size(width, height) + " is too large: its pixels would exceed the 4 GB an image can hold";
    case PixelVerdict::OverCap:
        return Size(width, height) + " exceeds the limit of " + std::to_string(j.cap) + " pixels";
    case PixelVerdict::MemoryShort:
        return Size(width, height) + " needs " + Megabytes(j.neededBytes) + ", more than the " +
               Megabytes(j.availableBytes) + " of memory available";
    case PixelVerdict::Fits:
        break;
    }
    return Size(width, height) + " fits";
}

uint64_t FixedPixelCap() { return Cap().load(std::memory_order_relaxed); }

uint64_t MaxPixels()
{
    const uint64_t cap = FixedPixelCap();
    if (cap != 0)
        return cap;
    // 24-bit pixels of the memory available, within the largest DIB block.
    const uint64_t bytes = std::min<uint64_t>(AvailableMemoryBytes(), UINT32_MAX - kDibOverhead);
    return std::max<uint64_t>(bytes / 3, 1);
}

void SetMaxPixels(uint64_t pixels) { Cap().store(pixels, std::memory_order_relaxed); }

namespace {

PixelJudgement JudgeNow(int64_t width, int64_t height)
{
    const uint64_t cap = FixedPixelCap();
    // The memory is only read for a picture the fixed sizes allow.
    PixelJudgement j = JudgePicture(width, height, cap, UINT64_MAX);
    if (j.verdict == PixelVerdict::Fits && cap == 0)
        j = JudgePicture(width, height, 0, AvailableMemoryBytes());
    return j;
}

} // namespace

bool PixelCapAllows(int64_t width, int64_t height) { return JudgeNow(width, height).verdict == PixelVerdict::Fits; }

std::string PixelCapMessage(int64_t width, int64_t height)
{
    return JudgementMessage(width, height, JudgeNow(width, height));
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
    // With maxExpansion 1, a 4 MiB buffer needs at least 2 MiB of remaining input; buffers up to 1
    // MiB pass whatever remains.
    return bufferBytes <= kSlack || bufferBytes / 2 <= fillable;
}

uint64_t LzwMaxPixels(uint64_t dataBytes)
{
    constexpr uint64_t kTable = 4096;
    // Counts codes at 3 bits each. While the table fills, the n-th code adds at most n pixels;
    // after 4096 codes each adds at most 4096. So 3 bytes give 24 / 3 = 8 codes and 8 x 9 / 2 = 36
    // pixels.
    const uint64_t codes = dataBytes > UINT64_MAX / 8 ? UINT64_MAX / 3 : dataBytes * 8 / 3;
    if (codes <= kTable)
        return codes * (codes + 1) / 2;
    const uint64_t rest = codes - kTable;
    // kTable is 2^12, so testing against a shift of 13 leaves room for the first term too; larger
    // input saturates instead of wrapping.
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
