// JPEG XL files through libjxl. Reading: the picture, or frame frameToLoad of an animation (each
// frame whole, composed by libjxl; frameCount tells how many the file holds). Gray pictures become
// 8-bit gray palette images, colour ones and gray ones with alpha 24-bit with an alpha plane when
// the file has one; samples past 8 bits keep their high byte, as 16-bit PNG files do. The colour
// profile of the decoded pixels is kept in info.iccProfile unless they are plain sRGB.
// Writing: 24-bit and palette images (gray palettes as gray), the alpha plane, colour key and
// palette opacity as alpha, the ICC profile; lossless unless a quality below 100 was asked for
// (info.saveQuality), then lossy at the distance JxlDistanceForQuality gives.
#pragma once

#include "core/DibImage.h"
#include "core/ImageStream.h"

class CDibImageJxl : public CDibImage {
public:
    using CDibImage::CDibImage;

    bool Decode(CImageStream& stream);
    bool Encode(CImageStream& stream);
};

// libjxl's distance (0 = lossless, 1 = visually lossless, at most 25) for a quality of 0 to 100,
// as cjxl maps its --quality: 100 is lossless, 30 to 99 fall on a line from 0.1 to 6.4, lower
// qualities rise steeply, capped at the largest distance libjxl accepts.
float JxlDistanceForQuality(int quality);
