// GIF's LZW: the data sub-blocks read through a read-ahead buffer, the decoder (variable-width
// codes, strings copied from where they already stand in the picture) and the encoder
// (open-addressing hash table, 254-byte packets).
#include "GifLzw.h"

#include <algorithm>
#include <cstring>
#include <new>

// ---------------------------------------------------------------------------------------------
// Data sub-blocks
// ---------------------------------------------------------------------------------------------

CGifSubBlockReader::~CGifSubBlockReader()
{
    // Hand the bytes read ahead but not consumed back to the stream.
    if (readPos < readCount)
        stream.Seek(-long(readCount - readPos), SEEK_CUR);
}

int CGifSubBlockReader::GetByte()
{
    if (readPos >= kReadBufferSize) {
        readCount = int32_t(stream.Read(readBuffer, 1, kReadBufferSize));
        readPos = 0;
    }
    if (readPos >= readCount)
        return -1;
    return readBuffer[readPos++];
}

int32_t CGifSubBlockReader::ReadAhead(uint8_t* dest, int32_t count)
{
    // As many GetByte calls, a run of bytes at a time; without a destination the bytes are
    // skipped.
    int32_t got = 0;
    while (got < count) {
        if (readPos >= kReadBufferSize) {
            readCount = int32_t(stream.Read(readBuffer, 1, kReadBufferSize));
            readPos = 0;
        }
        if (readPos >= readCount)
            break;
        const int32_t take = std::min(count - got, readCount - readPos);
        if (dest != nullptr)
            std::memcpy(dest + got, readBuffer + readPos, size_t(take));
        readPos += take;
        got += take;
    }
    return got;
}

void CGifSubBlockReader::SkipDataBlocks()
{
    if (terminatorRead)
        return;
    for (;;) {
        const int size = GetByte();
        if (size <= 0) {
            terminatorRead = size == 0;
            return;
        }
        if (ReadAhead(nullptr, size) != size)
            return;
    }
}

void CGifSubBlockReader::Gather(int32_t used)
{
    std::memmove(data, data + used, size_t(dataLength - used));
    dataLength -= used;
    while (dataEnd == kDataMore && dataLength + 255 <= kDataBufferSize) {
        const int size = GetByte();
        if (size <= 0) {
            dataEnd = size == 0 ? kDataTerminator : kDataCut;
            terminatorRead = size == 0;
            return;
        }
        if (ReadAhead(data + dataLength, size) != size) {
            dataEnd = kDataCut;
            return;
        }
        dataLength += size;
    }
}

// ---------------------------------------------------------------------------------------------
// Decoding
//
// An 8-bit frame is decoded straight into its rows (each row is written once, and was cleared
// when the image was made); packed frames go through a line that the sink packs when complete.
// Direct decoding also remembers where the string of each table entry already stands in the
// picture, when it stands there in one piece, and copies it from there instead of following the
// entry's chain of prefixes one pixel at a time. That is only done for sound entries: those
// whose chain runs through lower entries only, down to a single pixel. Damaged data can make an
// entry's prefix a code not yet defined, whose string changes when it is defined.
//
// The steps below are inline so that the state stays in the decoding call's registers.
// ---------------------------------------------------------------------------------------------

int CGifLzwDecoder::Decode(CGifSubBlockReader& blocks, CGifRowSink& sink, int32_t lineWidth)
{
    const int minCodeSize = blocks.GetByte();
    if (minCodeSize < 0)
        return minCodeSize;
    if (minCodeSize < 2 || minCodeSize > 9)
        return kBadCodeSize;
    std::fill(stack, stack + kGifMaxCodes, uint8_t(0));
    std::fill(suffix, suffix + kGifMaxCodes, uint8_t(0));
    std::fill(prefix, prefix + kGifMaxCodes, uint16_t(0));
    if (lineWidth <= 0)
        return kSinkRefused;

    State s;
    s.minCodeSize = minCodeSize;
    s.data = blocks.Data();
    const int started = Start(s, sink, lineWidth);
    if (started < 0)
        return started;
    for (;;) {
        const int c = NextCode(s, blocks);
        if (c == s.endCode)
            break;
        if (c < 0)
            return DropLine(s);
        const int status = c == s.clearCode ? Restart(s, blocks, sink) : OneCode(s, c, sink);
        if (status == kEndOfData)
            break;
        if (status != kNextCode)
            return status;
    }
    return Finish(s, sink);
}

// The code table as it is before the first clear code, and the line to fill first.
inline int CGifLzwDecoder::Start(State& s, CGifRowSink& sink, int32_t lineWidth)
{
    s.codeSize = s.minCodeSize + 1;
    s.topSlot = 1 << s.codeSize;
    s.clearCode = 1 << s.minCodeSize;
    s.endCode = s.clearCode + 1;
    s.firstFree = s.nextSlot = s.clearCode + 2;
    s.lineWidth = lineWidth;
    s.direct = sink.InPlace();
    // Short strings are copied sixteen bytes at a time where both ends have room for that.
    s.pictureEnd = sink.PictureEnd();
    if (!Allocate(s.direct, lineWidth))
        return kOutOfMemory;
    s.placed = placed.data();
    s.placedLength = placedLength.data();
    s.sound = sound.data();
    s.out = s.direct ? sink.TakeRow() : line.data();
    return s.out == nullptr ? kSinkRefused : kDone;
}

// The tables of direct decoding, or the line of packed decoding.
bool CGifLzwDecoder::Allocate(bool direct, int32_t lineWidth)
{
    try {
        if (direct) {
            placed.assign(kGifMaxCodes, nullptr);
            placedLength.assign(kGifMaxCodes, 0);
            sound.assign(kGifMaxCodes, 0);
        } else {
            line.resize(size_t(lineWidth) + 1);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// The end of the data: a partly filled line keeps the pixels it has.
inline int CGifLzwDecoder::Finish(State& s, CGifRowSink& sink)
{
    ClearTail(s);
    if (s.fill > 0 && !s.direct)
        return sink.PutLine(s.out, s.fill) ? kDone : kSinkRefused;
    return kDone;
}

// The next code of codeSize bits. When the data runs out first, a zero-length sub-block makes
// that the end code and the end of the file -1.
inline int CGifLzwDecoder::NextCode(State& s, CGifSubBlockReader& blocks)
{
    while (s.heldBits < s.codeSize) {
        if (s.length - s.pos >= 8) {
            // Eight bytes at once; the bytes that do not fit whole are loaded again next time,
            // and the bits of them already held are the same bits.
            uint64_t word;
            std::memcpy(&word, s.data + s.pos, 8);
            s.held |= word << s.heldBits;
            const int bytes = (64 - s.heldBits) >> 3;
            s.pos += bytes;
            s.heldBits += 8 * bytes;
        } else if (s.pos < s.length) {
            s.held |= uint64_t(s.data[s.pos++]) << s.heldBits;
            s.heldBits += 8;
        } else if (blocks.DataEnd() != CGifSubBlockReader::kDataMore) {
            return blocks.DataEnd() == CGifSubBlockReader::kDataTerminator ? s.endCode : -1;
        } else {
            blocks.Gather(s.pos);
            s.pos = 0;
            s.length = blocks.DataLength();
        }
    }
    const int code = int(s.held & ((uint64_t(1) << s.codeSize) - 1));
    s.held >>= s.codeSize;
    s.heldBits -= s.codeSize;
    return code;
}

// After a clear code: the table starts again, and the first code after it (past any further
// clear codes) is a single pixel.
inline int CGifLzwDecoder::Restart(State& s, CGifSubBlockReader& blocks, CGifRowSink& sink)
{
    s.codeSize = s.minCodeSize + 1;
    s.nextSlot = s.firstFree;
    s.topSlot = 1 << s.codeSize;
    int c;
    do {
        c = NextCode(s, blocks);
    } while (c == s.clearCode);
    if (c == s.endCode)
        return kEndOfData;
    if (c < 0)
        return DropLine(s);
    if (c >= s.nextSlot)
        c = 0;
    s.oldCode = s.firstChar = c;
    const uint8_t pixel = uint8_t(c);
    s.lastString = s.out + s.fill;
    s.lastLength = 1;
    const int status = Emit(s, &pixel, 1, sink);
    return status < 0 ? status : kNextCode;
}

// A code that is not the clear code, stored the quickest way its string allows.
inline int CGifLzwDecoder::OneCode(State& s, int c, CGifRowSink& sink)
{
    if (c < s.firstFree) {
        // A single pixel.
        uint8_t* start = s.out + s.fill;
        AddEntry(s, c, c);
        *start = uint8_t(c);
        s.lastString = start;
        s.lastLength = 1;
        return ++s.fill == s.lineWidth ? LineFull(s, sink) : kNextCode;
    }
    const bool known = c < s.nextSlot;
    if (s.direct && known && s.placed[c] != nullptr && s.placedLength[c] <= s.lineWidth - s.fill)
        return CopyPlaced(s, c, sink);
    if (s.direct && !known && s.lastString != nullptr && s.lastLength < s.lineWidth - s.fill)
        return RepeatLast(s, c, sink);
    return FollowChain(s, c, sink);
}

// A known code whose string stands in one piece earlier in the picture and fits the line.
inline int CGifLzwDecoder::CopyPlaced(State& s, int c, CGifRowSink& sink)
{
    uint8_t* start = s.out + s.fill;
    const uint8_t* from = s.placed[c];
    const int count = s.placedLength[c];
    AddEntry(s, c, from[0]); // the string's first pixel, where its chain ends
    // The source was stored earlier and ends before start. The 16-byte copy may reach past the
    // string into start's bytes (overwritten later), so it must allow overlap.
    if (count <= 16 && s.lineWidth - s.fill >= 16 && s.pictureEnd - from >= 16)
        std::memmove(start, from, 16);
    else
        std::memcpy(start, from, size_t(count));
    s.fill += count;
    s.lastString = start;
    s.lastLength = count;
    return s.fill == s.lineWidth ? LineFull(s, sink) : kNextCode;
}

// A code past the table: the last string again, then firstChar. The last string is that of
// oldCode, so this is what following oldCode's chain gives.
inline int CGifLzwDecoder::RepeatLast(State& s, int c, CGifRowSink& sink)
{
    uint8_t* start = s.out + s.fill;
    const uint8_t* from = s.lastString;
    const int count = s.lastLength;
    const uint8_t last = uint8_t(s.firstChar);
    const bool defined = c == s.nextSlot && s.nextSlot < s.topSlot; // this code is the entry added now
    AddEntry(s, c, from[0]);
    std::memcpy(start, from, size_t(count));
    start[count] = last;
    s.fill += count + 1;
    // It is the string of the new entry when that entry ends with the same pixel.
    const bool same = defined && s.sound[c] != 0 && last == from[0];
    s.lastString = same ? start : nullptr;
    s.lastLength = count + 1;
    return s.fill == s.lineWidth ? LineFull(s, sink) : kNextCode;
}

// Any other code: its string gathered last pixel first by following the chain of prefixes.
inline int CGifLzwDecoder::FollowChain(State& s, int c, CGifRowSink& sink)
{
    uint8_t* start = s.out + s.fill;
    const bool known = c < s.nextSlot;
    int code = c;
    int depth = 0;
    if (!known) {
        // The string being defined by this very code: the previous one plus its first pixel.
        stack[depth++] = uint8_t(s.firstChar);
        code = s.oldCode;
    }
    while (code >= s.firstFree) {
        // Damaged data can chain entries into a loop; no real string is this long.
        if (depth >= kGifMaxCodes - 1)
            return DropLine(s);
        stack[depth++] = suffix[code];
        code = prefix[code];
    }
    stack[depth++] = uint8_t(code);
    AddEntry(s, c, code);
    // A string that wraps onto the next line does not stand in one piece, one that is not the
    // string of its code or of a sound entry may not stay it.
    s.lastString = s.direct && known && s.sound[c] != 0 && depth <= s.lineWidth - s.fill ? start : nullptr;
    s.lastLength = depth;
    const int status = Emit(s, stack, depth, sink);
    return status < 0 ? status : kNextCode;
}

// Adds the entry for the last string followed by this one's first pixel: standing in one piece
// when this string starts right after the last. Called before the string is stored.
inline void CGifLzwDecoder::AddEntry(State& s, int c, int first)
{
    const int next = s.nextSlot;
    if (next < s.topSlot) {
        suffix[next] = uint8_t(first);
        s.firstChar = first;
        prefix[next] = uint16_t(s.oldCode);
        if (s.direct) {
            const uint8_t* start = s.out + s.fill;
            const int old = s.oldCode;
            const bool isSound = old < s.firstFree || (old < next && s.sound[old] != 0);
            const bool joined = isSound && s.lastString != nullptr && s.lastString + s.lastLength == start;
            s.sound[next] = isSound ? 1 : 0;
            s.placed[next] = joined ? s.lastString : nullptr;
            s.placedLength[next] = uint16_t(joined ? s.lastLength + 1 : 0);
        }
        s.nextSlot = next + 1;
        s.oldCode = c;
    }
    if (s.nextSlot >= s.topSlot && s.codeSize < 12) {
        s.topSlot <<= 1;
        s.codeSize++;
    }
}

// Stores a string given last pixel first; a full line goes to its row, and the next row is
// taken. Past the last row the frame is complete and decoding stops.
inline int CGifLzwDecoder::Emit(State& s, const uint8_t* reversed, int depth, CGifRowSink& sink)
{
    while (depth > 0) {
        const int n = std::min(depth, int(s.lineWidth - s.fill));
        uint8_t* d = s.out + s.fill;
        for (int i = 0; i < n; i++)
            d[i] = reversed[depth - 1 - i];
        s.fill += n;
        depth -= n;
        if (s.fill < s.lineWidth)
            continue;
        const int status = LineFull(s, sink);
        if (status < 0)
            return status;
    }
    return kDone;
}

// A full line goes to its row, or the next row is taken; kNextCode when there is one.
inline int CGifLzwDecoder::LineFull(State& s, CGifRowSink& sink)
{
    s.fill = 0;
    if (!s.direct)
        return sink.PutLine(s.out, s.lineWidth) ? kNextCode : kSinkRefused;
    s.out = sink.TakeRow();
    return s.out == nullptr ? kSinkRefused : kNextCode;
}

// The copies may run up to 15 bytes past the end of the line so far; when decoding ends those
// bytes are cleared again.
inline void CGifLzwDecoder::ClearTail(State& s)
{
    if (s.direct)
        std::fill(s.out + s.fill, s.out + std::min(s.lineWidth, s.fill + 16), uint8_t(0));
}

// Damaged or cut data: the line being filled is dropped, as if it had never been started.
inline int CGifLzwDecoder::DropLine(State& s)
{
    ClearTail(s);
    if (s.direct)
        std::fill(s.out, s.out + s.fill, uint8_t(0));
    return kDone;
}

// ---------------------------------------------------------------------------------------------
// Encoding
// ---------------------------------------------------------------------------------------------

CGifLzwEncoder::CGifLzwEncoder(CImageStream& stream, int initialBits) : stream(stream)
{
    s.initBits = s.codeBits = initialBits;
    s.maxCode = (1 << initialBits) - 1;
    s.clearCode = 1 << (initialBits - 1);
    s.endCode = s.clearCode + 1;
    s.nextCode = s.clearCode + 2;
    ClearHash();
    OutputCode(s.clearCode);
}

void CGifLzwEncoder::Add(const uint8_t* pixels, int32_t count)
{
    int32_t i = 0;
    if (s.prefixCode < 0 && count > 0)
        s.prefixCode = pixels[i++];
    // In a local while the row runs: the table's stores could otherwise alias it.
    int prefixCode = s.prefixCode;
    for (; i < count; i++) {
        const int c = pixels[i];
        const int32_t key = (int32_t(c) << 12) + prefixCode;
        int slot = (c << 4) ^ prefixCode;
        const int found = Lookup(key, slot);
        if (found >= 0) {
            prefixCode = found;
            continue;
        }
        OutputCode(prefixCode);
        prefixCode = c;
        AddString(key, slot);
    }
    s.prefixCode = prefixCode;
}

bool CGifLzwEncoder::Finish()
{
    if (s.prefixCode >= 0)
        OutputCode(s.prefixCode);
    OutputCode(s.endCode);
    while (s.bitCount > 0) {
        CharOut(uint8_t(s.bitAccumulator & 0xFF));
        s.bitAccumulator >>= 8;
        s.bitCount -= 8;
    }
    s.bitCount = 0;
    FlushPacket();
    if (stream.Flush() != 0)
        writeFailed = true;
    if (stream.kind == CImageStream::FileKind && stream.Error() != 0)
        writeFailed = true;
    return !writeFailed;
}

// The code of the string `key` stands for, -1 when the table lacks it; slot is left where the
// probing stopped, the place for a new entry.
inline int CGifLzwEncoder::Lookup(int32_t key, int& slot) const
{
    if (s.hashTable[slot] == key)
        return s.codeTable[slot];
    if (s.hashTable[slot] < 0)
        return -1;
    const int step = slot == 0 ? 1 : State::kHashSize - slot;
    do {
        slot -= step;
        if (slot < 0)
            slot += State::kHashSize;
        if (s.hashTable[slot] == key)
            return s.codeTable[slot];
    } while (s.hashTable[slot] > 0);
    return -1;
}

// A new table entry for `key` at slot; a full table is cleared instead and a clear code sent.
inline void CGifLzwEncoder::AddString(int32_t key, int slot)
{
    if (s.nextCode < kGifMaxCodes) {
        s.codeTable[slot] = uint16_t(s.nextCode++);
        s.hashTable[slot] = key;
        return;
    }
    ClearHash();
    s.nextCode = s.clearCode + 2;
    s.clearFlag = true;
    OutputCode(s.clearCode);
}

void CGifLzwEncoder::ClearHash() { std::fill(s.hashTable, s.hashTable + State::kHashSize, -1); }

void CGifLzwEncoder::OutputCode(int code)
{
    if (s.bitCount > 0)
        s.bitAccumulator = (s.bitAccumulator & ((1u << s.bitCount) - 1)) | (uint32_t(code) << s.bitCount);
    else
        s.bitAccumulator = uint32_t(code);
    s.bitCount += s.codeBits;
    while (s.bitCount >= 8) {
        CharOut(uint8_t(s.bitAccumulator & 0xFF));
        s.bitAccumulator >>= 8;
        s.bitCount -= 8;
    }
    if (s.clearFlag) {
        s.codeBits = s.initBits;
        s.maxCode = (1 << s.initBits) - 1;
        s.clearFlag = false;
    } else if (s.nextCode > s.maxCode) {
        s.codeBits++;
        s.maxCode = s.codeBits == 12 ? kGifMaxCodes : (1 << s.codeBits) - 1;
    }
}

void CGifLzwEncoder::CharOut(uint8_t byte)
{
    s.packet[s.packetLength++] = byte;
    if (s.packetLength >= 254)
        FlushPacket();
}

void CGifLzwEncoder::FlushPacket()
{
    if (s.packetLength <= 0)
        return;
    if (stream.PutC(uint8_t(s.packetLength)) < 0)
        writeFailed = true;
    if (stream.Write(s.packet, 1, size_t(s.packetLength)) != size_t(s.packetLength))
        writeFailed = true;
    s.packetLength = 0;
}
