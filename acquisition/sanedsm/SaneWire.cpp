/*
 * Packs values into message bodies, unpacks them again, and moves whole messages over a socket.
 * Each message travels as a 32-bit length and then its body, and texts and byte runs inside a body
 * carry their own length in the same way. Fields have no type marks, so a reader must take them in
 * the order they were written. A reader that fails once stays failed, so a caller can read several
 * fields and check Ok() at the end.
 */
#include "SaneWire.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

void CWireWriter::Raw(const void* data, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    m_body.insert(m_body.end(), bytes, bytes + size);
}

void CWireWriter::Text(const std::string& text)
{
    U32(uint32_t(text.size()));
    Raw(text.data(), text.size());
}

void CWireWriter::Bytes(const uint8_t* data, size_t size)
{
    U32(uint32_t(size));
    Raw(data, size);
}

bool CWireReader::Raw(void* target, size_t size)
{
    // m_at never passes the body's size, so the subtraction cannot wrap, while m_at + size might.
    // The target is zeroed so that callers never see uninitialised values.
    if (!m_ok || size > m_body.size() - m_at) {
        m_ok = false;
        std::memset(target, 0, size);
        return false;
    }
    std::memcpy(target, m_body.data() + m_at, size);
    m_at += size;
    return true;
}

uint32_t CWireReader::U32()
{
    uint32_t value = 0;
    Raw(&value, sizeof(value));
    return value;
}

int32_t CWireReader::I32()
{
    int32_t value = 0;
    Raw(&value, sizeof(value));
    return value;
}

double CWireReader::F64()
{
    double value = 0;
    Raw(&value, sizeof(value));
    return value;
}

std::string CWireReader::Text()
{
    const uint32_t size = U32();
    // Checked before the string is built, so a false length cannot cause a large allocation or a
    // read past the body.
    if (!m_ok || size > m_body.size() - m_at) {
        m_ok = false;
        return {};
    }
    std::string text(reinterpret_cast<const char*>(m_body.data() + m_at), size);
    m_at += size;
    return text;
}

size_t CWireReader::Bytes(uint8_t* target, size_t capacity)
{
    const uint32_t size = U32();
    // A run larger than the target is refused whole, not cut, and marks the reader bad.
    if (!m_ok || size > capacity || size > m_body.size() - m_at) {
        m_ok = false;
        return 0;
    }
    std::memcpy(target, m_body.data() + m_at, size);
    m_at += size;
    return size;
}

namespace {

bool WriteAll(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        // One send may take only part of the data, so the loop goes on from there. MSG_NOSIGNAL
        // turns a closed peer into an error instead of a SIGPIPE that could end the process.
        const ssize_t written = send(fd, data, size, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= size_t(written);
    }
    return true;
}

bool ReadAll(int fd, uint8_t* data, size_t size)
{
    while (size > 0) {
        const ssize_t got = read(fd, data, size);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means that the stream ended; even part way through a message that is a failure.
        if (got <= 0)
            return false;
        data += got;
        size -= size_t(got);
    }
    return true;
}

} // namespace

bool SendWireMessage(int fd, const std::vector<uint8_t>& body)
{
    const uint32_t length = uint32_t(body.size());
    // Length and body go out from one buffer; a 12-byte body makes a 16-byte message.
    std::vector<uint8_t> message(sizeof(length) + body.size());
    std::memcpy(message.data(), &length, sizeof(length));
    if (!body.empty())
        std::memcpy(message.data() + sizeof(length), body.data(), body.size());
    return WriteAll(fd, message.data(), message.size());
}

bool ReceiveWireMessage(int fd, std::vector<uint8_t>& body)
{
    uint32_t length = 0;
    // The limit is tested before the resize, so a corrupt length cannot claim up to 4 GiB of
    // memory.
    if (!ReadAll(fd, reinterpret_cast<uint8_t*>(&length), sizeof(length)) || length > kSaneWireLimit)
        return false;
    body.resize(length);
    // An empty body is a valid message. After a failed read the body's contents must not be used.
    return length == 0 || ReadAll(fd, body.data(), length);
}
