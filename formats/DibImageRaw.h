// DLR camera pictures: headerless 8-bit gray rows, top row first, optionally after a text header.
// Writing dumps the packed DIB block as it is.
#pragma once

#include "core/DibImage.h"
#include "core/ImageStream.h"

class CDibImageRaw : public CDibImage {
public:
    using CDibImage::CDibImage;

    bool Decode(CImageStream& stream);
    bool Encode(CImageStream& stream);
};
