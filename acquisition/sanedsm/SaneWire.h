// The messages between the source manager and its SANE helper process: a 32-bit length, then
// the body; a request's body starts with its operation, an answer's with a SANE status.
// Integers are the machine's own (both ends are built together and run on one machine).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class SaneOp : uint32_t {
    Init = 1,
    Exit,
    Devices,
    Open,
    Close,
    Options,
    SetMode,
    SetResolution,
    Start,
    Parameters,
    Read,
    EndScan,
};

// The largest message either end accepts (a read is at most 64 KiB of picture).
constexpr uint32_t kSaneWireLimit = 1u << 20;

// The helper's file descriptors: requests and answers, and the cancel requests that arrive
// while a call (a read) is still running.
constexpr int kSaneHelperRequestFd = 3;
constexpr int kSaneHelperCancelFd = 4;

class CWireWriter {
public:
    void U32(uint32_t value) { Raw(&value, sizeof(value)); }
    void I32(int32_t value) { Raw(&value, sizeof(value)); }
    void F64(double value) { Raw(&value, sizeof(value)); }
    void Text(const std::string& text);
    void Bytes(const uint8_t* data, size_t size);
    const std::vector<uint8_t>& Body() const { return m_body; }

private:
    void Raw(const void* data, size_t size);
    std::vector<uint8_t> m_body;
};

// Reads a body; a read past its end gives zeros and marks the reader bad.
class CWireReader {
public:
    explicit CWireReader(const std::vector<uint8_t>& body) : m_body(body) {}
    uint32_t U32();
    int32_t I32();
    double F64();
    std::string Text();
    // A length-prefixed run of bytes, at most `capacity` of them.
    size_t Bytes(uint8_t* target, size_t capacity);
    bool Ok() const { return m_ok; }

private:
    bool Raw(void* target, size_t size);
    const std::vector<uint8_t>& m_body;
    size_t m_at = 0;
    bool m_ok = true;
};

// Writes a whole message; false when the other end is gone.
bool SendWireMessage(int fd, const std::vector<uint8_t>& body);
// Reads a whole message, blocking; false at the end of the stream or on a bad length.
bool ReceiveWireMessage(int fd, std::vector<uint8_t>& body);
