// Windows icon files: reads the image that frameToLoad selects (the AND mask becomes the alpha
// plane) and reports the number of images in frameCount; writes a single-image icon whose mask
// comes from the alpha plane, the palette alpha and the transparent colour.
#pragma once

#include "core/DibImage.h"
#include "core/ImageStream.h"

class CDibImageIco : public CDibImage {
public:
    using CDibImage::CDibImage;

    bool Decode(CImageStream& stream);
    bool Encode(CImageStream& stream);

private:
    bool DecodeEmbeddedPng(CImageStream& stream, long start, uint32_t bytes, int32_t count);
};
