// What every reader target does with one input: decode it from memory through CImageStream with a
// 16-million-pixel cap, read back every byte the image holds, and for files with several frames
// or pages decode the last one as well.
#pragma once

#include <cstddef>
#include <cstdint>

#include <string>

#include "core/ColorProfile.h"
#include "core/DibImage.h"
#include "core/ImageStream.h"
#include "core/Limits.h"

namespace fuzz {

// Small enough that a legal large image never looks like an out-of-memory finding.
constexpr uint64_t kFuzzMaxPixels = uint64_t(16) << 20;

inline void UseCap()
{
    static const bool set = (SetMaxPixels(kFuzzMaxPixels), true);
    (void)set;
}

// Reads the first and the last byte of the pixel rows and of the alpha plane and every palette
// entry, so a buffer the reader made too short shows up (reading all of a 16-million-pixel image
// would cost the fuzzer seconds; the unit tests read every byte).
inline uint32_t Touch(const CDibImage& image)
{
    if (!image.IsValid())
        return 0;
    uint32_t sum = 0;
    const size_t bytes = size_t(image.info.rowBytes) * size_t(image.GetHeight());
    if (bytes > 0)
        sum += image.GetBits()[0] + image.GetBits()[bytes - 1];
    if (const uint8_t* alpha = image.GetAlphaPlane(); alpha != nullptr && image.PixelCount() > 0)
        sum += alpha[0] + alpha[image.PixelCount() - 1];
    if (const RGBQUAD* pal = image.GetPalette())
        for (uint32_t i = 0; i < image.header.biClrUsed; i++)
            sum += pal[i].rgbRed + pal[i].rgbGreen + pal[i].rgbBlue + pal[i].rgbReserved;
    return sum;
}

// Where Touch's sum goes, so the reads are not optimised away.
inline volatile uint32_t touched = 0;

// A profile the file embeds goes to Little CMS as drawing would take it: its description and
// a transform to sRGB (transforms are cached: the pixels are not converted here).
inline void UseProfile(const CDibImage& image)
{
    if (!image.info.iccProfile)
        return;
    std::string why;
    touched = uint32_t(ProfileDescription(*image.info.iccProfile).size());
    (void)CColorTransform::Find(*image.info.iccProfile, {}, why);
}

// A successful decode must give a whole image with a buffer behind it.
inline void CheckImage(const CDibImage& image)
{
    if (!image.IsValid() || image.GetBits() == nullptr || image.GetWidth() < 0 || image.GetHeight() < 0)
        __builtin_trap();
    touched = Touch(image);
    UseProfile(image);
}

inline bool DecodeFrame(const uint8_t* data, size_t size, uint32_t code, int32_t frame, int32_t* frameCount)
{
    CImageStream stream(data, size);
    CDibImage image(code);
    image.info.frameToLoad = frame;
    const bool ok = image.Decode(stream, code);
    if (ok)
        CheckImage(image);
    else if (image.GetLastError()[0] == '\0')
        __builtin_trap(); // a refusal always says why
    if (frameCount != nullptr)
        *frameCount = ok ? image.info.frameCount : 0;
    return ok;
}

inline int Decode(const uint8_t* data, size_t size, uint32_t code)
{
    UseCap();
    int32_t frames = 0;
    if (DecodeFrame(data, size, code, 0, &frames) && frames > 1)
        DecodeFrame(data, size, code, frames - 1, nullptr);
    return 0;
}

// DLR files state nothing about themselves: the first four bytes stand for the parameters the
// user gives (sizes up to 1024 x 1024, as the dialog accepts), the rest is the file.
inline int DecodeRaw(const uint8_t* data, size_t size)
{
    UseCap();
    if (size < 4)
        return 0;
    CImageStream stream(data + 4, size - 4);
    CDibImage image(IMAGE_FORMAT_RAW);
    image.info.rawWidth = int32_t(((data[0] | (data[1] << 8)) & 0x7FF) % 1025);
    image.info.rawHeight = int32_t(((data[2] | (data[3] << 8)) & 0x7FF) % 1025);
    image.info.rawSkipHeader = (data[1] & 0x80) != 0;
    image.info.rawMaxHeader = (data[3] & 0x80) ? 1024 : 64;
    if (!image.Decode(stream, IMAGE_FORMAT_RAW)) {
        if (image.GetLastError()[0] == '\0')
            __builtin_trap();
        return 0;
    }
    CheckImage(image);
    return 0;
}

} // namespace fuzz
