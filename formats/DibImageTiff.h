// TIFF files through libtiff: one page (any page of a multi-page file) read, one page written
// with the compression its depth calls for.
#pragma once

#include "core/DibImage.h"
#include "core/ImageStream.h"

struct tiff;

class CDibImageTiff : public CDibImage {
public:
    using CDibImage::CDibImage;

    bool Decode(CImageStream& stream);
    bool Encode(CImageStream& stream);

    // True: every colour page goes through libtiff's RGBA reader, also the plain 8-bit RGB pages
    // that are otherwise read strip by strip or tile row by tile row (the tests compare the two).
    bool rgbaReaderOnly = false;

    // True: the strips or tiles of a large plain 8-bit RGB page are read on the calling thread's handle
    // alone, never shared out among threads with handles of their own (the tests compare the two).
    bool stripsOnOneHandle = false;

    // Whether the page libtiff has open is a plain 8-bit RGB page in strips, which Decode reads
    // strip by strip straight into the rows.
    static bool IsPlainRgbStrips(struct tiff* tif);
    // The same for a plain 8-bit RGB page in tiles, read one row of tiles at a time.
    static bool IsPlainRgbTiles(struct tiff* tif);

private:
    bool ReadFile(CImageStream& stream, const char* mode);
    void ReadPage(struct tiff* tif);
    void ReadColorPage(struct tiff* tif, uint16_t samplesPerPixel);
    void ReadPalettePage(struct tiff* tif, uint16_t photometric, uint16_t bitsPerSample, uint16_t samplesPerPixel,
                         uint32_t rowsPerStrip);
    void ReadPaletteTable(struct tiff* tif, uint16_t photometric, uint16_t bitsPerSample);
    void ApplyOrientation(uint16_t orientation);
    void TransposeColourPage(uint16_t orientation);
    bool WritePage(CImageStream& stream);

    long streamStart = 0;              // where Decode's stream started: the file's header
    struct tiff* tiffHandle = nullptr; // open only while Encode runs
    bool multiPage = false;            // Encode writes a single page
    int32_t pageCount = 0;             // pages written by the current Encode
};
