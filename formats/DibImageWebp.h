// WebP files, read only: still pictures (lossy or lossless, with or without alpha) and
// animations, whose frame frameToLoad is composed on the canvas the way libwebp's animation
// decoder shows it; frameCount tells how many frames the file holds. The image is 24-bit, with an
// alpha plane when the picture carries transparency.
#pragma once

#include "core/DibImage.h"
#include "core/ImageStream.h"

class CDibImageWebp : public CDibImage {
public:
    using CDibImage::CDibImage;

    bool Decode(CImageStream& stream);
};
