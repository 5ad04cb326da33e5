// DLR camera pictures: headerless 8-bit gray rows, top row first, optionally after a text header.
// Writing dumps the packed DIB block as it is.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/DibImage.h"
#include "core/ImageStream.h"

class CDibImageRaw : public CDibImage {
public:
    using CDibImage::CDibImage;

    bool Decode(CImageStream& stream);
    bool Encode(CImageStream& stream);

    // Decodes the rows that start at pixelOffset (the header already found): the second half of
    // Decode, also used by previews that read a part of a file.
    bool DecodeFrom(CImageStream& stream, uint32_t pixelOffset);

    // Offset just after the last CR LF pair from the stream's position to its end, or 0 when
    // there is none. A set stop flag ends the search early (the result is then meaningless).
    static uint32_t LastLineEnd(CImageStream& stream, const std::atomic<bool>* stop = nullptr);
    // Where the pixels start: the last line end when the header is skipped and it lies before
    // the maximum (a strict comparison), otherwise 0.
    static uint32_t PixelOffset(uint32_t lastLineEnd, bool skipHeader, uint32_t maxHeader)
    {
        return skipHeader && lastLineEnd < maxHeader ? lastLineEnd : 0;
    }
};
