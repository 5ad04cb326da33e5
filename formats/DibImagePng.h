// PNG files through libpng: every colour type and bit depth read; palette, RGB and RGBA written.
#pragma once

#include "core/DibImage.h"
#include "core/ImageStream.h"

class CDibImagePng : public CDibImage {
public:
    using CDibImage::CDibImage;

    bool Decode(CImageStream& stream);
    bool Encode(CImageStream& stream);
};
