// The GIF codec's LZW decoder (variable-width codes read from data sub-blocks through a
// read-ahead buffer) and encoder (open-addressing hash table, 254-byte packets).
#include <algorithm>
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
    blockBytesLeft = 0;
    bitsLeft = 0;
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
        for (int i = 0; i < size; i++)
            if (GetByte(stream) < 0)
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
    bitsLeft = 0;
    blockBytesLeft = 0;
    std::fill(stack, stack + kMaxCodes, uint8_t(0));
    std::fill(suffix, suffix + kMaxCodes, uint8_t(0));
    std::fill(prefix, prefix + kMaxCodes, uint16_t(0));
}

int CDibImageGif::StartSubBlock(CImageStream& stream)
{
    blockPointer = blockBuffer;
    const int size = GetByte(stream);
    if (size < 0)
        return size;
    if (size == 0)
        terminatorRead = true;
    blockBytesLeft = size;
    for (int i = 0; i < size; i++) {
        const int b = GetByte(stream);
        if (b < 0)
            return b;
        blockBuffer[i] = uint8_t(b);
    }
    return 0;
}

int CDibImageGif::GetNextCode(CImageStream& stream)
{
    if (bitsLeft == 0) {
        if (blockBytesLeft <= 0) {
            const int status = StartSubBlock(stream);
            if (status < 0)
                return status;
        }
        currentByte = *blockPointer++;
        blockBytesLeft--;
        bitsLeft = 8;
    }
    // A zero-length sub-block ends the data.
    if (blockBytesLeft < 0)
        return endCode;

    uint32_t value = uint32_t(currentByte) >> (8 - bitsLeft);
    while (codeSize > bitsLeft) {
        if (blockBytesLeft <= 0) {
            const int status = StartSubBlock(stream);
            if (status < 0)
                return status;
            if (blockBytesLeft == 0)
                return endCode;
        }
        currentByte = *blockPointer++;
        value |= uint32_t(currentByte) << bitsLeft;
        bitsLeft += 8;
        blockBytesLeft--;
    }
    bitsLeft -= codeSize;
    return int(value & ((1u << codeSize) - 1));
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

    std::vector<uint8_t> line;
    try {
        line.resize(size_t(lineWidth) + 1);
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
    int32_t fill = 0;
    int oldCode = 0;
    int firstChar = 0;

    // Stores one pixel; a full line goes to the row writer.
    auto emit = [&](uint8_t pixel) -> int {
        line[size_t(fill++)] = pixel;
        if (fill < lineWidth)
            return kDone;
        fill = 0;
        return OutputLine(writer, line.data(), lineWidth);
    };

    for (;;) {
        int c = GetNextCode(stream);
        if (c == endCode)
            break;
        if (c < 0)
            return kDone;

        if (c == clearCode) {
            codeSize = minCodeSize + 1;
            nextSlot = firstFreeCode;
            topSlot = 1 << codeSize;
            do {
                c = GetNextCode(stream);
            } while (c == clearCode);
            if (c == endCode)
                break;
            if (c < 0)
                return kDone;
            if (c >= nextSlot)
                c = 0;
            oldCode = firstChar = c;
            const int status = emit(uint8_t(c));
            if (status < 0)
                return status;
            continue;
        }

        int code = c;
        int depth = 0;
        if (code >= nextSlot) {
            // The string being defined by this very code: the previous one plus its first pixel.
            stack[depth++] = uint8_t(firstChar);
            code = oldCode;
        }
        while (code >= firstFreeCode) {
            // Damaged data can chain entries into a loop; no real string is this long.
            if (depth >= kMaxCodes - 1)
                return kDone;
            stack[depth++] = suffix[code];
            code = prefix[code];
        }
        stack[depth++] = uint8_t(code);
        if (nextSlot < topSlot) {
            suffix[nextSlot] = uint8_t(code);
            firstChar = code;
            prefix[nextSlot] = uint16_t(oldCode);
            nextSlot++;
            oldCode = c;
        }
        if (nextSlot >= topSlot && codeSize < 12) {
            topSlot <<= 1;
            codeSize++;
        }
        while (depth > 0) {
            const int status = emit(stack[--depth]);
            if (status < 0)
                return status;
        }
    }
    if (fill > 0)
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
