// HEIF files (HEIC and other HEIF brands) through libheif, read only: the primary image is frame
// 0 and every further top-level image a further frame (frameToLoad picks one, frameCount tells
// how many the file holds). The image is 24-bit, with an alpha plane when the picture carries one
// (premultiplied colours made straight); samples of more than 8 bits keep their high byte once
// scaled to 16 bits, as 16-bit PNG files do. The file's ICC profile, when it has one, travels in
// info.iccProfile.
#pragma once

#include "core/DibImage.h"
#include "core/ImageStream.h"

class CDibImageHeif : public CDibImage {
public:
    using CDibImage::CDibImage;

    bool Decode(CImageStream& stream);
};
