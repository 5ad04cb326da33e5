// JPEG/JFIF files through libjpeg (6b interface): gray, RGB and CMYK/YCCK read; gray and RGB
// written with the image's quality.
#pragma once

#include <cstdint>

#include "core/DibImage.h"
#include "core/ImageStream.h"

class CDibImageJpeg : public CDibImage {
public:
    using CDibImage::CDibImage;

    // Reads from the stream's position. A large baseline picture is decoded in two parts on two
    // threads when the stream can lend its bytes (a memory stream, a regular file).
    bool Decode(CImageStream& stream);
    bool Encode(CImageStream& stream);

    // Reads the picture reduced by libjpeg's DCT scaling to 1/denominator (2, 4 or 8) of its
    // width and height, rounded up: an overview for a fraction of the full decode's work, in the
    // same layout as Decode gives (the pixel cap weighs the reduced size).
    bool DecodeScaled(CImageStream& stream, int denominator);
    // The picture's size from its header alone; false (with lastError) for no JPEG header.
    bool ReadSize(CImageStream& stream, int32_t& width, int32_t& height);
    // The denominator (8, 4 or 2) of the smallest scaled picture that is still at least as large
    // as the width x height picture fitted into room (aspect kept, never enlarged); 1 when even
    // half the size would be smaller, so no overview is worth making.
    static int OverviewScale(int64_t width, int64_t height, int64_t roomWidth, int64_t roomHeight);

    // The two-part decode on (the default) or off, for the whole program; tests compare both.
    static void SetSplitDecode(bool enabled);
    // How many decodes of this run were done in two parts, both clean.
    static uint64_t TwoPartDecodes();
};
