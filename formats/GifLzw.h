// GIF's LZW coding, apart from the rest of the file: the data sub-blocks of a frame read through
// a read-ahead buffer, a decoder that turns them into lines of pixel indices handed to a row sink,
// and an encoder that turns rows of indices into sub-blocks. The file's structure (screen,
// extensions, frames, interlacing) is formats/DibImageGif.cpp's.
#pragma once

#include <cstdint>
#include <vector>

#include "core/ImageStream.h"

constexpr int kGifMaxCodes = 4096;

// The bytes of one frame's data sub-blocks, read from the stream a buffer at a time. The bytes
// read ahead and not used are handed back to the stream when the reader goes.
class CGifSubBlockReader {
public:
    explicit CGifSubBlockReader(CImageStream& stream) : stream(stream) {}
    ~CGifSubBlockReader();
    CGifSubBlockReader(const CGifSubBlockReader&) = delete;
    CGifSubBlockReader& operator=(const CGifSubBlockReader&) = delete;

    // The next byte of the stream, -1 at its end.
    int GetByte();
    // Skips the sub-blocks left, up to and with the zero-length one that ends them.
    void SkipDataBlocks();

    // How the data ends once the gathered bytes are used up.
    static constexpr int kDataMore = 0;       // more sub-blocks may follow
    static constexpr int kDataTerminator = 1; // a zero-length sub-block ended the data
    static constexpr int kDataCut = 2;        // the file ended first

    // Drops the first `used` gathered bytes and gathers whole sub-blocks after the rest while they
    // fit: the bytes of one the file cuts short are never used.
    void Gather(int32_t used);
    const uint8_t* Data() const { return data; }
    int32_t DataLength() const { return dataLength; }
    int DataEnd() const { return dataEnd; }

private:
    static constexpr int kReadBufferSize = 16384;
    static constexpr int kDataBufferSize = 8192;

    int32_t ReadAhead(uint8_t* dest, int32_t count);

    CImageStream& stream;
    int32_t readPos = kReadBufferSize + 1;
    int32_t readCount = 0;
    int32_t dataLength = 0;
    int dataEnd = kDataMore;
    bool terminatorRead = false; // the zero-length sub-block ending the frame data was consumed
    // Filled before being read: not cleared, as one reader is made for every frame.
    uint8_t readBuffer[kReadBufferSize];
    uint8_t data[kDataBufferSize];
};

// Where the decoder's lines go, a row at a time. A sink whose rows hold one byte a pixel lets
// the decoder write them in place; any other gets each line from the decoder's own buffer.
class CGifRowSink {
public:
    virtual ~CGifRowSink() = default;
    // In place: storage for the next line, cleared, at least the line's width; earlier rows stay
    // where they are while the frame is decoded, and all lie before PictureEnd. nullptr when the
    // frame has no row left.
    virtual uint8_t* TakeRow() = 0;
    // Otherwise: the first `count` pixels of a line for the next row; false when no row is left.
    virtual bool PutLine(const uint8_t* line, int32_t count) = 0;
    // Whether lines are written in place (TakeRow) or handed over (PutLine).
    virtual bool InPlace() const = 0;
    // The end of the memory that holds the rows TakeRow gives.
    virtual const uint8_t* PictureEnd() const = 0;
};

// The decoder between two codes: plain data, kept in the decoding call's own frame while it runs
// (pixel stores could otherwise alias it).
struct GifLzwDecoderState {
    // Codes and the string table.
    int minCodeSize = 0;
    int codeSize = 0;  // bits of the next code
    int clearCode = 0;
    int endCode = 0;
    int firstFree = 0; // first table entry
    int nextSlot = 0;  // entry the next string defines
    int topSlot = 0;   // entries that codes of codeSize bits reach
    int oldCode = 0;
    int firstChar = 0;
    // Bits read but not yet used, the next one lowest, and the gathered bytes they come from.
    uint64_t held = 0;
    int heldBits = 0;
    const uint8_t* data = nullptr;
    int32_t pos = 0;
    int32_t length = 0;
    // The line being filled: a row of the picture when rows are written in place, else the
    // decoder's own line.
    bool direct = false;
    uint8_t* out = nullptr;
    int32_t fill = 0;
    int32_t lineWidth = 0;
    const uint8_t* pictureEnd = nullptr;
    // The string stored last, when it is the string of oldCode, stands in one piece and stays
    // that code's string.
    const uint8_t* lastString = nullptr;
    int lastLength = 0;
    // Direct decoding's table of where entries' strings stand in the picture.
    const uint8_t** placed = nullptr;
    uint16_t* placedLength = nullptr;
    uint8_t* sound = nullptr;
};

// Turns one frame's LZW data into lines of pixel indices.
class CGifLzwDecoder {
public:
    // Status values of Decode.
    static constexpr int kDone = 0;
    static constexpr int kSinkRefused = -1;
    static constexpr int kOutOfMemory = -10;
    static constexpr int kBadCodeSize = -20;

    // Decodes the data from its minimum code size byte on into lines of lineWidth pixels. Damaged
    // or cut data ends decoding with the pixels decoded so far, less the line being filled; the
    // end code or the sub-blocks' end keeps that line's pixels too.
    int Decode(CGifSubBlockReader& blocks, CGifRowSink& sink, int32_t lineWidth);

private:
    using State = GifLzwDecoderState;
    // Results of the steps besides the status values: go on, or the data's end was reached.
    static constexpr int kNextCode = 1;
    static constexpr int kEndOfData = 2;

    int Start(State& s, CGifRowSink& sink, int32_t lineWidth);
    bool Allocate(bool direct, int32_t lineWidth);
    int Run(State& s, CGifSubBlockReader& blocks, CGifRowSink& sink);
    int Finish(State& s, CGifRowSink& sink);
    int NextCode(State& s, CGifSubBlockReader& blocks);
    int Restart(State& s, CGifSubBlockReader& blocks, CGifRowSink& sink);
    int OneCode(State& s, int code, CGifRowSink& sink);
    int CopyPlaced(State& s, int code, CGifRowSink& sink);
    int RepeatLast(State& s, int code, CGifRowSink& sink);
    int FollowChain(State& s, int code, CGifRowSink& sink);
    void AddEntry(State& s, int code, int first);
    int Emit(State& s, const uint8_t* reversed, int depth, CGifRowSink& sink);
    int LineFull(State& s, CGifRowSink& sink);
    void ClearTail(State& s);
    int DropLine(State& s);

    uint8_t stack[kGifMaxCodes];
    uint8_t suffix[kGifMaxCodes];
    uint16_t prefix[kGifMaxCodes];
    std::vector<uint8_t> line;
    std::vector<const uint8_t*> placed;
    std::vector<uint16_t> placedLength;
    std::vector<uint8_t> sound;
};

// The encoder's state: the string table, the code being grown and the bits and packet not yet
// written. Plain data.
struct GifLzwEncoderState {
    static constexpr int kHashSize = 5003;
    int initBits = 0;
    int codeBits = 0;
    int maxCode = 0;
    int nextCode = 0;
    int clearCode = 0;
    int endCode = 0;
    bool clearFlag = false;
    int prefixCode = -1; // the string being grown, -1 before the first pixel
    uint32_t bitAccumulator = 0;
    int32_t bitCount = 0;
    int32_t packetLength = 0;
    uint8_t packet[256];
    int32_t hashTable[kHashSize];
    uint16_t codeTable[kHashSize];
};

// Turns rows of pixel indices, one byte each, into a frame's data sub-blocks (254-byte packets;
// the minimum code size byte before them and the terminator after them are the caller's).
class CGifLzwEncoder {
public:
    CGifLzwEncoder(CImageStream& stream, int initialBits);
    void Add(const uint8_t* pixels, int32_t count);
    // Writes the last codes and the end code; false when some write failed.
    bool Finish();

private:
    using State = GifLzwEncoderState;
    int Lookup(int32_t key, int& slot) const;
    void AddString(int32_t key, int slot);
    void ClearHash();
    void OutputCode(int code);
    void CharOut(uint8_t byte);
    void FlushPacket();

    CImageStream& stream;
    bool writeFailed = false;
    State s;
};
