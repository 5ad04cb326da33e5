// AVIF files through libavif. Reading: the primary image, or frame frameToLoad of an image
// sequence (frameCount tells how many the file holds). The image is 24-bit, with an alpha plane
// when the file carries one, and keeps the file's ICC profile; 10- and 12-bit pictures keep the
// high byte of each sample, as 16-bit PNG files do.
// Writing: one 8-bit still picture, YUV 4:4:4 at full range, coded by aom at speed 6. The quality
// (saveQuality 0..100) sets the colour quantizer to (100 - quality) x 63 / 100, rounded; quality
// 100 is lossless (quantizer 0 with the identity matrix, RGB kept exactly). No quality asked for:
// quantizers 24 to 26, as avifenc chooses by default. Alpha is always coded losslessly. The
// image's ICC profile goes into the file. Palette images are written as their colours.
#pragma once

#include "core/DibImage.h"
#include "core/ImageStream.h"

class CDibImageAvif : public CDibImage {
public:
    using CDibImage::CDibImage;

    bool Decode(CImageStream& stream);
    bool Encode(CImageStream& stream);
};

// The colour quantizer (0 lossless .. 63) the writer uses for a quality of 0..100.
int AvifQuantizerForQuality(int quality);
