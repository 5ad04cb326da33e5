// libFuzzer target: a palette image made from the input is written as GIF and read back; the
// pixels, the palette entries in use and the transparent index must come back unchanged.
#include <cstring>

#include "FuzzDecode.h"

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    uint8_t Next() { return pos < size ? data[pos++] : 0; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::UseCap();
    Input in{data, size};
    static const uint32_t kDepths[3] = {1, 4, 8};
    const uint32_t bpp = kDepths[in.Next() % 3];
    const int32_t width = 1 + in.Next() % 96;
    const int32_t height = 1 + in.Next() % 96;
    const uint8_t transparency = in.Next();

    CDibImage image(width, height, bpp, IMAGE_FORMAT_GIF);
    if (!image.IsValid())
        return 0;
    const uint32_t colors = image.header.biClrUsed;
    for (uint32_t i = 0; i < colors; i++)
        image.SetPaletteColor(uint8_t(i), in.Next(), in.Next(), in.Next());
    // Pixels: the rest of the input, repeated, so runs and noise both reach the encoder.
    const size_t start = in.pos;
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++) {
            const size_t k = size > start ? start + (size_t(y) * size_t(width) + size_t(x)) % (size - start) : 0;
            image.SetPixelIndex(x, y, uint8_t(k < size ? data[k] % colors : 0));
        }
    if (transparency & 1)
        image.info.transparentIndex = int32_t((transparency >> 1) % colors);

    CImageStream out(CImageStream::MemoryKind);
    if (!image.Encode(out, IMAGE_FORMAT_GIF))
        __builtin_trap();
    CImageStream back(out.Data(), size_t(out.Size()));
    CDibImage decoded(IMAGE_FORMAT_GIF);
    if (!decoded.Decode(back, IMAGE_FORMAT_GIF))
        __builtin_trap();
    if (decoded.GetWidth() != width || decoded.GetHeight() != height ||
        decoded.info.transparentIndex != image.info.transparentIndex)
        __builtin_trap();
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++) {
            const uint8_t index = image.GetPixelIndex(x, y);
            if (decoded.GetPixelIndex(x, y) != index)
                __builtin_trap();
            const RGBQUAD a = image.GetPaletteColor(index), b = decoded.GetPaletteColor(index);
            // A transparent file whose table holds no white gets white in its last entry.
            const bool whitened = image.info.transparentIndex != -1 && index == 255 && b.rgbRed == 255 &&
                                  b.rgbGreen == 255 && b.rgbBlue == 255;
            if (!whitened && (a.rgbRed != b.rgbRed || a.rgbGreen != b.rgbGreen || a.rgbBlue != b.rgbBlue))
                __builtin_trap();
        }
    return 0;
}
