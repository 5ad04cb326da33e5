// WebP files. Reading: still pictures (lossy or lossless, with or without alpha) and animations,
// whose frame frameToLoad is composed on the canvas the way libwebp's animation decoder shows it;
// frameCount tells how many frames the file holds. The image is 24-bit, with an alpha plane when
// the picture carries transparency, and keeps the file's ICC profile.
// Writing: one still picture, lossless (every colour and alpha value kept, also under transparent
// pixels) unless a quality was asked for (saveQuality 0..100: lossy at that quality, alpha kept
// losslessly), with the image's ICC profile. Palette images are written as their colours.
#pragma once

#include "core/DibImage.h"
#include "core/ImageStream.h"

class CDibImageWebp : public CDibImage {
public:
    using CDibImage::CDibImage;

    bool Decode(CImageStream& stream);
    bool Encode(CImageStream& stream);
};
