// Truevision TGA files: reads colour-mapped, true-colour and gray images, uncompressed or
// run-length encoded, at 8, 15, 16, 24 and 32 bits (alpha of 16- and 32-bit files kept in the
// alpha plane); writes uncompressed 8-bit colour-mapped, 24-bit or 32-bit files.
#pragma once

#include "core/DibImage.h"
#include "core/ImageStream.h"

class CDibImageTga : public CDibImage {
public:
    using CDibImage::CDibImage;

    bool Decode(CImageStream& stream);
    bool Encode(CImageStream& stream);
};
