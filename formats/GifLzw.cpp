// The GIF codec's LZW decoder (variable-width codes read from data sub-blocks through a
// read-ahead buffer) and encoder (open-addressing hash table, 254-byte packets).
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "DibImageGif.h"

// ---------------------------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------------------------

void CDibImageGif::ResetReadBuffer()
{
    readPos = kReadBufferSize + 1;
    readCount = 0;
    dataLength = 0;
    dataPos = 0;
    dataEnd = kDataMore;
    terminatorRead = false;
}

void CDibImageGif::ReleaseReadBuffer(CImageStream& stream)
{
    // Hand the bytes read ahead but not consumed back to the stream.
    if (readPos < readCount)
        stream.Seek(-long(readCount - readPos), SEEK_CUR);
    readPos = kReadBufferSize + 1;
    readCount = 0;
}

int CDibImageGif::GetByte(CImageStream& stream)
{
    if (readPos >= kReadBufferSize) {
        readCount = int32_t(stream.Read(readBuffer, 1, kReadBufferSize));
        readPos = 0;
    }
    if (readPos >= readCount)
        return -1;
    return readBuffer[readPos++];
}

int32_t CDibImageGif::ReadAhead(CImageStream& stream, uint8_t* dest, int32_t count)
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

void CDibImageGif::SkipDataBlocks(CImageStream& stream)
{
    if (terminatorRead)
        return;
    for (;;) {
        const int size = GetByte(stream);
        if (size <= 0) {
            terminatorRead = size == 0;
            return;
        }
        if (ReadAhead(stream, nullptr, size) != size)
            return;
    }
}

void CDibImageGif::InitDecoder(int minCodeSize)
{
    codeSize = minCodeSize + 1;
    topSlot = 1 << codeSize;
    clearCode = 1 << minCodeSize;
    endCode = clearCode + 1;
    firstFreeCode = nextSlot = clearCode + 2;
    dataLength = 0;
    dataPos = 0;
    dataEnd = kDataMore;
    std::fill(stack, stack + kMaxCodes, uint8_t(0));
    std::fill(suffix, suffix + kMaxCodes, uint8_t(0));
    std::fill(prefix, prefix + kMaxCodes, uint16_t(0));
}

void CDibImageGif::FillData(CImageStream& stream)
{
    // Whole sub-blocks only: the bytes of one the file cuts short are never used.
    std::memmove(dataBuffer, dataBuffer + dataPos, size_t(dataLength - dataPos));
    dataLength -= dataPos;
    dataPos = 0;
    while (dataEnd == kDataMore && dataLength + 255 <= kDataBufferSize) {
        const int size = GetByte(stream);
        if (size <= 0) {
            dataEnd = size == 0 ? kDataTerminator : kDataCut;
            terminatorRead = size == 0;
            return;
        }
        if (ReadAhead(stream, dataBuffer + dataLength, size) != size) {
            dataEnd = kDataCut;
            return;
        }
        dataLength += size;
    }
}

int CDibImageGif::DecodeLzw(CImageStream& stream, GifRowWriter& writer, int32_t lineWidth)
{
    const int minCodeSize = GetByte(stream);
    if (minCodeSize < 0)
        return minCodeSize;
    if (minCodeSize < 2 || minCodeSize > 9)
        return kBadCodeSize;
    InitDecoder(minCodeSize);
    if (lineWidth <= 0)
        return kWriterRefused;

    // An 8-bit frame is decoded straight into its rows (each row is written once, and was cleared
    // when the image was made); packed frames go through a line that is packed when complete.
    const bool direct = writer.image->GetBpp() == 8;
    std::vector<uint8_t> line;
    // Direct decoding also remembers where the string of each table entry already stands in the
    // picture, when it stands there in one piece, and copies it from there instead of following
    // the entry's chain of prefixes one pixel at a time. That is only done for sound entries:
    // those whose chain runs through lower entries only, down to a single pixel. Damaged data can
    // make an entry's prefix a code not yet defined, whose string changes when it is defined.
    std::vector<const uint8_t*> placed;
    std::vector<uint16_t> placedLength;
    std::vector<uint8_t> sound;
    try {
        if (direct) {
            placed.assign(kMaxCodes, nullptr);
            placedLength.assign(kMaxCodes, 0);
            sound.assign(kMaxCodes, 0);
        } else {
            line.resize(size_t(lineWidth) + 1);
        }
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
    uint8_t* out = direct ? TakeRow(writer) : line.data();
    if (out == nullptr)
        return kWriterRefused;
    // Short strings are copied sixteen bytes at a time where both ends have room for that.
    const uint8_t* const pictureEnd = writer.image->GetBits() + writer.image->header.biSizeImage;
    int32_t fill = 0;

    // The decoder's state lives in locals while it runs: pixel stores could otherwise alias it.
    int size = codeSize;
    int next = nextSlot;
    int top = topSlot;
    const int clear = clearCode;
    const int end = endCode;
    const int firstFree = firstFreeCode;
    uint64_t held = 0; // bits read but not yet used, the next one lowest
    int heldBits = 0;
    int32_t pos = 0, length = 0;

    // The next code of `size` bits. When the data runs out first, a zero-length sub-block makes
    // that the end code and the end of the file -1.
    auto nextCode = [&]() -> int {
        while (heldBits < size) {
            if (length - pos >= 8) {
                // Eight bytes at once; the bytes that do not fit whole are loaded again next
                // time, and the bits of them already held are the same bits.
                uint64_t word;
                std::memcpy(&word, dataBuffer + pos, 8);
                held |= word << heldBits;
                const int bytes = (64 - heldBits) >> 3;
                pos += bytes;
                heldBits += 8 * bytes;
            } else if (pos < length) {
                held |= uint64_t(dataBuffer[pos++]) << heldBits;
                heldBits += 8;
            } else if (dataEnd != kDataMore) {
                return dataEnd == kDataTerminator ? end : -1;
            } else {
                dataPos = pos;
                dataLength = length;
                FillData(stream);
                pos = dataPos;
                length = dataLength;
            }
        }
        const int code = int(held & ((uint64_t(1) << size) - 1));
        held >>= size;
        heldBits -= size;
        return code;
    };

    // Stores a string given last pixel first; a full line goes to its row, and the next row is
    // taken. Past the last row the frame is complete and decoding stops.
    auto emit = [&](const uint8_t* reversed, int depth) -> int {
        while (depth > 0) {
            const int n = std::min(depth, int(lineWidth - fill));
            uint8_t* d = out + fill;
            for (int i = 0; i < n; i++)
                d[i] = reversed[depth - 1 - i];
            fill += n;
            depth -= n;
            if (fill < lineWidth)
                continue;
            fill = 0;
            if (!direct) {
                const int status = OutputLine(writer, line.data(), lineWidth);
                if (status < 0)
                    return status;
                continue;
            }
            out = TakeRow(writer);
            if (out == nullptr)
                return kWriterRefused;
        }
        return kDone;
    };
    // The copies below may run up to 15 bytes past the end of the line so far; when decoding
    // ends those bytes are cleared again.
    auto clearTail = [&] {
        if (direct)
            std::fill(out + fill, out + std::min(lineWidth, fill + 16), uint8_t(0));
    };
    // Damaged or cut data: the line being filled is dropped, as if it had never been started.
    auto dropLine = [&] {
        clearTail();
        if (direct)
            std::fill(out, out + fill, uint8_t(0));
        return kDone;
    };

    int oldCode = 0;
    int firstChar = 0;
    // The string stored last, when it is the string of oldCode, stands in one piece and stays
    // that code's string.
    const uint8_t* lastString = nullptr;
    int lastLength = 0;
    for (;;) {
        int c = nextCode();
        if (c == end)
            break;
        if (c < 0)
            return dropLine();

        if (c == clear) {
            size = minCodeSize + 1;
            next = firstFree;
            top = 1 << size;
            do {
                c = nextCode();
            } while (c == clear);
            if (c == end)
                break;
            if (c < 0)
                return dropLine();
            if (c >= next)
                c = 0;
            oldCode = firstChar = c;
            const uint8_t pixel = uint8_t(c);
            lastString = out + fill;
            lastLength = 1;
            const int status = emit(&pixel, 1);
            if (status < 0)
                return status;
            continue;
        }

        uint8_t* start = out + fill;
        // Adds the entry for the last string followed by this one's first pixel: standing in one
        // piece when this string starts right after the last.
        auto addEntry = [&](int first) {
            if (next < top) {
                suffix[next] = uint8_t(first);
                firstChar = first;
                prefix[next] = uint16_t(oldCode);
                if (direct) {
                    const bool isSound = oldCode < firstFree || (oldCode < next && sound[size_t(oldCode)] != 0);
                    const bool joined = isSound && lastString != nullptr && lastString + lastLength == start;
                    sound[size_t(next)] = isSound ? 1 : 0;
                    placed[size_t(next)] = joined ? lastString : nullptr;
                    placedLength[size_t(next)] = uint16_t(joined ? lastLength + 1 : 0);
                }
                next++;
                oldCode = c;
            }
            if (next >= top && size < 12) {
                top <<= 1;
                size++;
            }
        };
        // A full line after a string stored in place goes to its row, or the next row is taken.
        auto lineFull = [&]() -> int {
            fill = 0;
            if (!direct)
                return OutputLine(writer, line.data(), lineWidth);
            out = TakeRow(writer);
            return out == nullptr ? kWriterRefused : kDone;
        };

        if (c < firstFree) {
            // A single pixel.
            addEntry(c);
            *start = uint8_t(c);
            lastString = start;
            lastLength = 1;
            if (++fill == lineWidth) {
                const int status = lineFull();
                if (status < 0)
                    return status;
            }
            continue;
        }
        const bool known = c < next;
        if (direct && known && placed[size_t(c)] != nullptr && placedLength[size_t(c)] <= lineWidth - fill) {
            const uint8_t* from = placed[size_t(c)];
            const int count = placedLength[size_t(c)];
            addEntry(from[0]); // the string's first pixel, where its chain ends
            // The source was stored earlier and ends before start. The 16-byte copy may reach
            // past the string into start's bytes (overwritten later), so it must allow overlap.
            if (count <= 16 && lineWidth - fill >= 16 && pictureEnd - from >= 16)
                std::memmove(start, from, 16);
            else
                std::memcpy(start, from, size_t(count));
            fill += count;
            lastString = start;
            lastLength = count;
            if (fill == lineWidth) {
                const int status = lineFull();
                if (status < 0)
                    return status;
            }
            continue;
        }

        if (direct && !known && lastString != nullptr && lastLength < lineWidth - fill) {
            // A code past the table: the last string again, then firstChar. The last string is
            // that of oldCode, so this is what following oldCode's chain gives.
            const uint8_t* from = lastString;
            const int count = lastLength;
            const uint8_t last = uint8_t(firstChar);
            const bool defined = c == next && next < top; // this code is the entry added now
            addEntry(from[0]);
            std::memcpy(start, from, size_t(count));
            start[count] = last;
            fill += count + 1;
            // It is the string of the new entry when that entry ends with the same pixel.
            const bool same = defined && sound[size_t(c)] != 0 && last == from[0];
            lastString = same ? start : nullptr;
            lastLength = count + 1;
            if (fill == lineWidth) {
                const int status = lineFull();
                if (status < 0)
                    return status;
            }
            continue;
        }

        int code = c;
        int depth = 0;
        if (!known) {
            // The string being defined by this very code: the previous one plus its first pixel.
            stack[depth++] = uint8_t(firstChar);
            code = oldCode;
        }
        while (code >= firstFree) {
            // Damaged data can chain entries into a loop; no real string is this long.
            if (depth >= kMaxCodes - 1)
                return dropLine();
            stack[depth++] = suffix[code];
            code = prefix[code];
        }
        stack[depth++] = uint8_t(code);
        addEntry(code);
        // A string that wraps onto the next line does not stand in one piece, one that is not
        // the string of its code or of a sound entry may not stay it.
        lastString = direct && known && sound[size_t(c)] != 0 && depth <= lineWidth - fill ? start : nullptr;
        lastLength = depth;
        const int status = emit(stack, depth);
        if (status < 0)
            return status;
    }
    // The end of the data: a partly filled line keeps the pixels it has.
    clearTail();
    if (fill > 0 && !direct)
        return OutputLine(writer, line.data(), fill);
    return kDone;
}

// ---------------------------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------------------------

void CDibImageGif::ClearHash() { std::fill(hashTable, hashTable + kHashSize, -1); }

void CDibImageGif::FlushPacket()
{
    if (packetLength <= 0)
        return;
    PutByte(*outStream, packetLength);
    if (outStream->Write(packet, 1, size_t(packetLength)) != size_t(packetLength))
        writeFailed = true;
    packetLength = 0;
}

void CDibImageGif::CharOut(uint8_t byte)
{
    packet[packetLength++] = byte;
    if (packetLength >= 254)
        FlushPacket();
}

void CDibImageGif::OutputCode(int code)
{
    if (bitCount > 0)
        bitAccumulator = (bitAccumulator & ((1u << bitCount) - 1)) | (uint32_t(code) << bitCount);
    else
        bitAccumulator = uint32_t(code);
    bitCount += codeBits;
    while (bitCount >= 8) {
        CharOut(uint8_t(bitAccumulator & 0xFF));
        bitAccumulator >>= 8;
        bitCount -= 8;
    }

    if (nextCode > maxCode || clearFlag) {
        if (clearFlag) {
            codeBits = initBits;
            maxCode = (1 << initBits) - 1;
            clearFlag = 0;
        } else {
            codeBits++;
            maxCode = codeBits == 12 ? kMaxCodes : (1 << codeBits) - 1;
        }
    }

    if (code == encEndCode) {
        while (bitCount > 0) {
            CharOut(uint8_t(bitAccumulator & 0xFF));
            bitAccumulator >>= 8;
            bitCount -= 8;
        }
        bitCount = 0;
        FlushPacket();
        if (outStream->Flush() != 0)
            writeFailed = true;
        if (outStream->kind == CImageStream::FileKind && outStream->Error() != 0)
            writeFailed = true;
    }
}

void CDibImageGif::Compress(int initialBits, CImageStream& stream)
{
    initBits = codeBits = initialBits;
    outStream = &stream;
    clearFlag = 0;
    bitCount = 0;
    bitAccumulator = 0;
    maxCode = (1 << initialBits) - 1;
    packetLength = 0;
    encClearCode = 1 << (initialBits - 1);
    encEndCode = encClearCode + 1;
    nextCode = encClearCode + 2;

    int prefixCode = NextPixel();
    ClearHash();
    OutputCode(encClearCode);

    for (int c = NextPixel(); c >= 0; c = NextPixel()) {
        const int32_t key = (int32_t(c) << 12) + prefixCode;
        int slot = (c << 4) ^ prefixCode;
        if (hashTable[slot] == key) {
            prefixCode = codeTable[slot];
            continue;
        }
        if (hashTable[slot] >= 0) {
            const int step = slot == 0 ? 1 : kHashSize - slot;
            bool found = false;
            do {
                slot -= step;
                if (slot < 0)
                    slot += kHashSize;
                if (hashTable[slot] == key) {
                    found = true;
                    break;
                }
            } while (hashTable[slot] > 0);
            if (found) {
                prefixCode = codeTable[slot];
                continue;
            }
        }
        OutputCode(prefixCode);
        prefixCode = c;
        if (nextCode < kMaxCodes) {
            codeTable[slot] = uint16_t(nextCode++);
            hashTable[slot] = key;
        } else {
            ClearHash();
            nextCode = encClearCode + 2;
            clearFlag = 1;
            OutputCode(encClearCode);
        }
    }
    if (prefixCode >= 0)
        OutputCode(prefixCode);
    OutputCode(encEndCode);
}
