// The pixel cap every reader shares, and overflow-checked size arithmetic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What a picture may be. Always: each row and the whole pixel block within the 32-bit sizes
// of the DIB. Then, with a fixed cap (LUMACREST_MAX_PIXELS in the environment, the --max-pixels
// option, SetMaxPixels), at most that many pixels; without one, its pixels as 24-bit rows within
// the memory the machine has available now (MemAvailable, or the control group's limit when
// lower, less a margin).
//
// The largest width x height allowed now: the fixed cap, or the 24-bit pixels of the memory
// available (within the DIB's sizes).
uint64_t MaxPixels();
// A fixed cap of pixels; 0 goes back to the machine's memory.
void SetMaxPixels(uint64_t pixels);
// The fixed cap, 0 when the machine's memory decides (what a picture read ahead was read under).
uint64_t FixedPixelCap();

// True when a width x height image may be made now (both non-negative; a side of 0 counts as 1).
bool PixelCapAllows(int64_t width, int64_t height);

// One-line refusal naming the size and what it exceeds.
std::string PixelCapMessage(int64_t width, int64_t height);

// The judgement behind both, for given facts (fixedCap 0: none; availableBytes: the memory that
// may be used).
enum class PixelVerdict { Fits, InvalidSize, RowTooLong, PictureTooLarge, OverCap, MemoryShort };
struct PixelJudgement {
    PixelVerdict verdict = PixelVerdict::Fits;
    uint64_t neededBytes = 0;    // the picture's 24-bit pixel block
    uint64_t availableBytes = 0; // the memory it was weighed against (no fixed cap)
    uint64_t cap = 0;            // the fixed cap it was weighed against
};
PixelJudgement JudgePicture(int64_t width, int64_t height, uint64_t fixedCap, uint64_t availableBytes);
std::string JudgementMessage(int64_t width, int64_t height, const PixelJudgement& judgement);

// Memory a new picture may take now: MemAvailable of /proc/meminfo, or what the control group's
// limit leaves when that is less, minus a margin for the program and the system.
uint64_t AvailableMemoryBytes();
// The margin kept free out of available bytes.
uint64_t MemoryMargin(uint64_t availableBytes);
// MemAvailable of a /proc/meminfo text in bytes; 0 when it has none.
uint64_t ParseMemAvailable(const std::string& meminfo);
// For tests: the memory AvailableMemoryBytes reports (before the margin) in place of the
// machine's; 0 reads the machine again.
void SetAvailableMemoryForTests(uint64_t bytes);

// a * b and a + b without wrap-around; false when the result does not fit.
template <typename T> bool CheckedMul(T a, T b, T& out) { return !__builtin_mul_overflow(a, b, &out); }
template <typename T> bool CheckedAdd(T a, T b, T& out) { return !__builtin_add_overflow(a, b, &out); }

// Whether a file with remaining unread bytes (-1 = unknown) can plausibly fill a buffer of
// bufferBytes of uncompressed pixel data. A short file still reads (its missing part stays
// blank), but a header cannot buy a buffer far larger than the data behind it.
bool InputCanFill(uint64_t bufferBytes, int64_t remaining);

// The same for compressed data, where one input byte yields at most maxExpansion output bytes.
bool InputCanFill(uint64_t bufferBytes, int64_t remaining, uint64_t maxExpansion);

// Most pixels an LZW stream of dataBytes can produce: codes take at least 3 bits, and the k-th
// code after a clear stands for at most k pixels (never more than the 4096 entries of a table).
uint64_t LzwMaxPixels(uint64_t dataBytes);

// One-line refusal for a file that cannot fill what its header announces.
std::string TruncatedMessage(const char* format, uint64_t bufferBytes, int64_t remaining);

// Counts the readers stop at, so a looping or endless file cannot keep them busy.
constexpr int32_t kMaxGifFrames = 4096;       // GIF frames counted and walked
constexpr int32_t kMaxTiffDirectories = 4096; // TIFF directories scanned
constexpr int kMaxJpegScans = 100;            // scans of a progressive JPEG file
constexpr int32_t kMaxWebpFrames = 4096;      // WebP animation frames counted and reachable
constexpr int32_t kMaxAvifFrames = 4096;      // frames of an AVIF image sequence
constexpr int32_t kMaxHeifImages = 4096;      // top-level images of a HEIF file, read as frames
constexpr int32_t kMaxJxlFrames = 4096;       // JPEG XL animation frames counted and reachable
constexpr int32_t kMaxJxlLayers = 65536;      // JPEG XL layers (composed into frames) walked

// Most pixels a reader decodes or composes, in all, to reach one frame of an animation or image
// sequence (WebP, AVIF, JPEG XL): eight times MaxPixels.
uint64_t FrameReachBudget();

// One-line refusal for a count past one of the caps above: "<what> (<count>, the limit is <cap>)".
std::string CountCapMessage(const char* what, int64_t count, int64_t cap);
