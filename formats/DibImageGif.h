// GIF files: reads one frame (global and local colour tables, interlacing, transparency, frame
// selection with "do not dispose" compositing) and writes a palette image as a one-frame GIF.
// The LZW coding is our own (formats/GifLzw.*); this class keeps the rest of the file's structure.
#pragma once

#include <cstdint>
#include <vector>

#include "core/DibImage.h"
#include "core/ImageStream.h"

class CDibImageGif : public CDibImage {
public:
    using CDibImage::CDibImage;

    bool Decode(CImageStream& stream);
    bool Encode(CImageStream& stream);

    // Forgets what earlier calls left behind: comment, loop count and disposal method.
    void ResetState();

    const char* GetComment() const { return comment; }
    int32_t GetLoopCount() const { return loopCount; }
    uint32_t GetDisposalMethod() const { return disposalMethod; }

private:
    // ---- container ----
    bool DecodeFile(CImageStream& stream);
    int32_t CountFrames(CImageStream& stream);
    bool ReadExtension(CImageStream& stream);
    bool DecodeFrame(CImageStream& stream, int32_t frameIndex, const uint8_t* globalTable, bool hasGlobalTable,
                     uint32_t screenColors, int32_t& frame0Transparent);
    void DecodeFrameData(CImageStream& stream, bool interlaced);
    void SetFramePalette(const uint8_t* table, uint32_t colors);
    static void OverlayFrame(CDibImage& previous, const CDibImage& frame, int32_t left, int32_t top);

    // ---- encoder ----
    void WriteScreen(CImageStream& stream);
    void WriteGraphicControl(CImageStream& stream);
    void WriteImage(CImageStream& stream);
    const uint8_t* RowIndices(int32_t y, std::vector<uint8_t>& unpacked) const;
    void PutByte(CImageStream& stream, int value);
    void PutWord(CImageStream& stream, int32_t value);

    // Graphic control extension last read or written.
    uint8_t gceFlags = 0;
    uint16_t gceDelay = 0;
    uint8_t gceTransparentIndex = 0;

    bool writeFailed = false;

    // Extensions read.
    char comment[256] = {};
    int32_t loopCount = 0;
    uint32_t disposalMethod = 0;
};
