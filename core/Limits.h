// The pixel cap every reader shares, and overflow-checked size arithmetic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Largest width x height any reader or operation may allocate. Defaults to 2^28 pixels;
// LUMACREST_MAX_PIXELS in the environment or SetMaxPixels (the --max-pixels option) changes it.
uint64_t MaxPixels();
void SetMaxPixels(uint64_t pixels);

// True when a width x height image is within the cap (both non-negative).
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

// One-line refusal for a file that cannot fill what its header announces.
std::string TruncatedMessage(const char* format, uint64_t bufferBytes, int64_t remaining);
