// JPEG/JFIF files through libjpeg (6b interface): gray, RGB and CMYK/YCCK read; gray and RGB
// written with the image's quality.
#pragma once

#include "core/DibImage.h"
#include "core/ImageStream.h"

class CDibImageJpeg : public CDibImage {
public:
    using CDibImage::CDibImage;

    bool Decode(CImageStream& stream);
    bool Encode(CImageStream& stream);
};
