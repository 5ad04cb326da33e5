// AVIF files through libavif, read only: the primary image, or frame frameToLoad of an image
// sequence (frameCount tells how many the file holds). The image is 24-bit, with an alpha plane
// when the file carries one; 10- and 12-bit pictures keep the high byte of each sample, as 16-bit
// PNG files do.
#pragma once

#include "core/DibImage.h"
#include "core/ImageStream.h"

class CDibImageAvif : public CDibImage {
public:
    using CDibImage::CDibImage;

    bool Decode(CImageStream& stream);
};
