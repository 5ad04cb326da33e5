// Failures inside a codec travel as a CodecError to the codec's own Decode or Encode, which turns
// them into lastError and a false result; nothing escapes a codec.
#pragma once

#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "DibImage.h"
#include "Limits.h"

struct CodecError {
    std::string message;
};

[[noreturn]] inline void ThrowCodecError(std::string message) { throw CodecError{std::move(message)}; }

// Runs body() (which returns bool) and reports any CodecError or allocation failure in
// image.lastError.
template <typename Body> bool RunCodec(CDibImage& image, Body&& body) noexcept
{
    try {
        return body();
    } catch (const CodecError& e) {
        image.SetLastError(e.message.c_str());
    } catch (const std::bad_alloc&) {
        image.SetLastError("Can't allocate memory");
    } catch (...) {
        image.SetLastError("Unexpected failure");
    }
    return false;
}

// Create for a reader: refuses sizes past the pixel cap with a message naming them, and reports
// an allocation failure with allocMessage. The new pixels start at 0, so whatever a damaged or
// short file does not reach is black, never leftover memory.
inline void CreateOrThrow(CDibImage& image, int64_t width, int64_t height, uint32_t bpp, uint32_t formatCode,
                          const char* allocMessage = "Can't allocate memory")
{
    if (width < 0 || height < 0 || width > INT32_MAX || height > INT32_MAX || !PixelCapAllows(width, height))
        ThrowCodecError(PixelCapMessage(width, height));
    if (image.Create(int32_t(width), int32_t(height), bpp, formatCode) == nullptr)
        ThrowCodecError(allocMessage);
}
