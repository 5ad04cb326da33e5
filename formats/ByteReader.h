// Buffered reading for the codecs that walk their input byte by byte (TGA, PCX): bytes come from
// a CImageStream through a 64 KiB buffer, and every read past the end fails cleanly.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/ImageStream.h"

class CByteReader {
public:
    explicit CByteReader(CImageStream& source) : stream(source), buffer(kBufferSize) {}

    // True when no byte is left.
    bool AtEnd() { return pos >= count && !Refill(); }

    // The next byte, or -1 at the end.
    int GetByte()
    {
        if (pos >= count && !Refill())
            return -1;
        return buffer[pos++];
    }

    // Copies up to n bytes into dest; returns how many there were.
    size_t Read(uint8_t* dest, size_t n)
    {
        size_t done = 0;
        while (done < n) {
            if (pos >= count && !Refill())
                break;
            const size_t take = std::min(n - done, count - pos);
            std::memcpy(dest + done, buffer.data() + pos, take);
            pos += take;
            done += take;
        }
        return done;
    }

    // Passes over n bytes; false when the input ends first.
    bool Skip(size_t n)
    {
        while (n > 0) {
            if (pos >= count && !Refill())
                return false;
            const size_t take = std::min(n, count - pos);
            pos += take;
            n -= take;
        }
        return true;
    }

private:
    static constexpr size_t kBufferSize = 65536;

    bool Refill()
    {
        count = stream.Read(buffer.data(), 1, buffer.size());
        pos = 0;
        return count > 0;
    }

    CImageStream& stream;
    std::vector<uint8_t> buffer;
    size_t pos = 0;
    size_t count = 0;
};
