// GIF files: reads one frame (global and local colour tables, interlacing, transparency, frame
// selection with "do not dispose" compositing) and writes a palette image as a one-frame GIF.
// The LZW decoder and encoder are our own (formats/GifLzw.cpp).
#pragma once

#include <cstdint>

#include "core/DibImage.h"
#include "core/ImageStream.h"

// Where decoded lines go: the stored row of the next line of a non-interlaced frame.
struct GifRowWriter {
    int32_t x = 0;
    int32_t y = 0; // stored row of the next line (rows are stored bottom-up)
    uint8_t* rowPointer = nullptr;
    CDibImage* image = nullptr;
};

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

    // Status values of DecodeLzw.
    static constexpr int kDone = 0;
    static constexpr int kOutOfMemory = -10;
    static constexpr int kBadCodeSize = -20;
    static constexpr int kWriterRefused = -1;

private:
    static constexpr int kReadBufferSize = 16384;
    static constexpr int kMaxCodes = 4096;
    static constexpr int kHashSize = 5003;

    // ---- container ----
    bool DecodeFile(CImageStream& stream);
    int32_t CountFrames(CImageStream& stream);
    bool ReadExtension(CImageStream& stream);
    bool DecodeFrame(CImageStream& stream, int32_t frameIndex, const uint8_t* globalTable, bool hasGlobalTable,
                     uint32_t screenColors, int32_t& frame0Transparent);
    void SetFramePalette(const uint8_t* table, uint32_t colors);
    void StartInterlace(int32_t height, bool isInterlaced);
    uint8_t* TakeRow(GifRowWriter& writer);
    int OutputLine(GifRowWriter& writer, const uint8_t* line, int32_t n);
    static void StoreLine(CDibImage& image, uint8_t* row, const uint8_t* line, int32_t n);
    static void OverlayFrame(CDibImage& previous, const CDibImage& frame, int32_t left, int32_t top);

    // ---- LZW decoder (GifLzw.cpp) ----
    void ResetReadBuffer();
    void ReleaseReadBuffer(CImageStream& stream);
    int GetByte(CImageStream& stream);
    void SkipDataBlocks(CImageStream& stream);
    int32_t ReadAhead(CImageStream& stream, uint8_t* dest, int32_t count);
    void InitDecoder(int minCodeSize);
    void FillData(CImageStream& stream);
    int DecodeLzw(CImageStream& stream, GifRowWriter& writer, int32_t lineWidth);

    // ---- encoder ----
    void WriteScreen(CImageStream& stream);
    void WriteGraphicControl(CImageStream& stream);
    void WriteImage(CImageStream& stream);
    int NextPixel();
    void PutByte(CImageStream& stream, int value);
    void PutWord(CImageStream& stream, int32_t value);
    // LZW encoder (GifLzw.cpp)
    void Compress(int initialBits, CImageStream& stream);
    void OutputCode(int code);
    void ClearHash();
    void CharOut(uint8_t byte);
    void FlushPacket();

    // Graphic control extension last read or written.
    uint8_t gceFlags = 0;
    uint16_t gceDelay = 0;
    uint8_t gceTransparentIndex = 0;

    // Encoder: pixel feed and bit packing.
    int32_t curX = 0;
    int32_t curY = 0;
    int64_t pixelsLeft = 0;
    uint32_t bitAccumulator = 0;
    int32_t bitCount = 0;

    // Decoder: interlace passes of the current frame.
    int32_t interlaced = 0;
    int32_t interlaceRow = 0;
    int32_t interlaceStep = 8;
    int32_t interlaceHeight = 0;
    int32_t interlacePass = 0;

    // Decoder: read-ahead buffer.
    int32_t readPos = kReadBufferSize + 1;
    int32_t readCount = 0;
    uint8_t readBuffer[kReadBufferSize] = {};

    // Decoder: the bytes of whole data sub-blocks, gathered a few at a time, and how the data
    // ends once they are used up.
    static constexpr int kDataBufferSize = 8192;
    static constexpr int kDataMore = 0;       // more sub-blocks may follow
    static constexpr int kDataTerminator = 1; // a zero-length sub-block ended the data
    static constexpr int kDataCut = 2;        // the file ended first
    uint8_t dataBuffer[kDataBufferSize] = {};
    int32_t dataLength = 0;
    int32_t dataPos = 0;
    int32_t dataEnd = kDataMore;
    bool terminatorRead = false; // the zero-length sub-block ending the frame data was consumed

    // Decoder: string table.
    int32_t codeSize = 0;
    int32_t clearCode = 0;
    int32_t endCode = 0;
    int32_t firstFreeCode = 0;
    int32_t topSlot = 0;
    int32_t nextSlot = 0;
    uint8_t stack[kMaxCodes] = {};
    uint8_t suffix[kMaxCodes] = {};
    uint16_t prefix[kMaxCodes] = {};

    // Encoder: string table and output packets.
    int32_t hashTable[kHashSize] = {};
    uint16_t codeTable[kHashSize] = {};
    int32_t codeBits = 0;
    int32_t maxCode = 0;
    int32_t nextCode = 0;
    int32_t clearFlag = 0;
    int32_t initBits = 0;
    CImageStream* outStream = nullptr;
    int32_t encClearCode = 0;
    int32_t encEndCode = 0;
    int32_t packetLength = 0;
    uint8_t packet[256] = {};
    bool writeFailed = false;

    // Extensions read.
    char comment[256] = {};
    int32_t loopCount = 0;
    uint32_t disposalMethod = 0;
};
