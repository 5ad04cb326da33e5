// The pixel cap every reader shares, and overflow-checked size arithmetic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Largest width x height any reader or operation may allocate. Defaults to 2^28 pixels;
// LUMACREST_MAX_PIXELS in the environment or SetMaxPixels (the --max-pixels option) changes it.
uint64_t MaxPixels();
void SetMaxPixels(uint64_t pixels);

// True when a width x height image is within the cap (both non-negative; a side of 0 counts as 1).
bool PixelCapAllows(int64_t width, int64_t height);

// One-line refusal naming the size and the cap.
std::string PixelCapMessage(int64_t width, int64_t height);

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

// Most pixels a reader decodes or composes, in all, to reach one frame of an animation or image
// sequence (WebP, AVIF): eight times the pixel cap.
uint64_t FrameReachBudget();

// One-line refusal for a count past one of the caps above: "<what> (<count>, the limit is <cap>)".
std::string CountCapMessage(const char* what, int64_t count, int64_t cap);
