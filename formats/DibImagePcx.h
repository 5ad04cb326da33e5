// ZSoft PCX files, read only: monochrome, 4-colour, 8- and 16-colour (packed or as bit planes),
// 256-colour and 24-bit (three byte planes) images, all run-length encoded. The decoded image
// carries the BMP format code, since it can only be saved as something else.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/DibImage.h"
#include "core/ImageStream.h"

class CDibImagePcx : public CDibImage {
public:
    using CDibImage::CDibImage;

    bool Decode(CImageStream& stream);

    // One plane of packed 1-, 2-, 4- or 8-bit pixels into one byte per pixel, leftmost pixel
    // from the most significant bits; out holds bytesPerLine * 8 / bitsPerPixel bytes.
    static void UnpackPixels(uint8_t* out, const uint8_t* line, size_t bytesPerLine, int bitsPerPixel);
    // 1-bit planes into one byte per pixel, plane p giving bit p; out holds bytesPerLine * 8 bytes.
    static void PlanesToPixels(uint8_t* out, const uint8_t* line, size_t bytesPerLine, int planes);
};
