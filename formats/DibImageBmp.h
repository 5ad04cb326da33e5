// Windows bitmap files: reader (file header optional, OS/2 core headers, RLE4/RLE8, 16 and
// 32 bits) and writer (uncompressed 1, 4, 8 or 24 bits).
#pragma once

#include "core/DibImage.h"
#include "core/ImageStream.h"

class CRowsObserver;

class CDibImageBmp : public CDibImage {
public:
    using CDibImage::CDibImage;

    bool Decode(CImageStream& stream);
    bool Encode(CImageStream& stream);

    // Reads the info header into header, turning a 12-byte core header into a 40-byte one;
    // isCore tells which it was. False when the header cannot be read.
    static bool ReadBitmapInfo(CImageStream& stream, BITMAPINFOHEADER& header, bool* isCore = nullptr);

private:
    void CheckDataSize(CImageStream& stream, int64_t width, int64_t height, uint16_t fileBpp, uint32_t compression);
    void ReadPalette(CImageStream& stream, uint16_t fileBpp, bool core, uint32_t fileClrUsed, bool pixelsFollowPalette);
    void ReadPixels(CImageStream& stream, uint16_t fileBpp, uint32_t compression, const uint32_t masks[3],
                    bool topDown);
    // Plain rows stored bottom-up, read back to front so that the picture's top comes first.
    bool ReadTopFirst(CImageStream& stream, bool topDown);
    bool ReadTopFirstShared(CImageStream& stream, long start, CRowsObserver& observer);
};
