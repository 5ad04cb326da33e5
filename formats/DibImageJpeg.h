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

    // The two-part decode on (the default) or off, for the whole program; tests compare both.
    static void SetSplitDecode(bool enabled);
    // How many decodes of this run were done in two parts, both clean.
    static uint64_t TwoPartDecodes();
};
