/*
 * Puts one set of stdio-like calls over two backings, a FILE or a heap block, both held in handle
 * and told apart by kind. File calls go to the C runtime; memory calls work on position, size and
 * capacity and enlarge the block through Grow. A null handle means a closed stream, or a fresh
 * memory stream whose first write allocates the block.
 */
#include "ImageStream.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {
constexpr int64_t kPage = 4096;
}

CImageStream::CImageStream(FILE* file) : handle(file), kind(FileKind), attached(1) {}

CImageStream::CImageStream(Kind k) : kind(k) {}

CImageStream::CImageStream(const void* data, size_t length) : kind(MemoryKind)
{
    // The page of headroom keeps Grow's rounding up to whole pages within int32_t; a longer buffer
    // leaves the stream without a handle.
    if (length > size_t(INT32_MAX) - kPage)
        return;
    if (length == 0) {
        // An empty buffer still makes an open stream that reads nothing.
        Grow(1);
        return;
    }
    if (Write(data, 1, length) == length)
        position = 0;
}

CImageStream::CImageStream(CImageStream&& other) noexcept
    : handle(other.handle), kind(other.kind), position(other.position), size(other.size),
      capacity(other.capacity), attached(other.attached)
{
    // Ownership moves with the handle: the source now counts as closed and its destructor releases
    // nothing.
    other.handle = nullptr;
}

CImageStream::~CImageStream() { Close(); }

size_t CImageStream::Read(void* dest, size_t elementSize, size_t count)
{
    if (handle == nullptr)
        return 0;
    if (kind == FileKind)
        return std::fread(dest, elementSize, count, File());
    size_t n = 0;
    if (dest == nullptr || position > size || __builtin_mul_overflow(elementSize, count, &n) || n == 0)
        return 0;
    size_t available = size_t(size - position);
    size_t copy = n < available ? n : available;
    std::memcpy(dest, Buffer() + position, copy);
    // A short read still consumes a trailing partial element: with 10 bytes left, 3 elements of 4
    // copy all 10, advance position by 10 and return 2.
    position += int32_t(copy);
    return copy / elementSize;
}

size_t CImageStream::Write(const void* src, size_t elementSize, size_t count)
{
    if (handle == nullptr && kind == FileKind)
        return 0;
    if (kind == FileKind)
        return std::fwrite(src, elementSize, count, File());
    size_t n = 0;
    if (src == nullptr || __builtin_mul_overflow(elementSize, count, &n) || n == 0)
        return 0;
    if (n > size_t(INT32_MAX) - size_t(position) - kPage)
        return 0;
    if (Grow(size_t(position) + n) == nullptr)
        return 0;
    std::memcpy(Buffer() + position, src, n);
    position += int32_t(n);
    if (position > size)
        size = position;
    return count;
}

int CImageStream::Seek(long offset, int origin)
{
    if (handle == nullptr)
        return 0;
    if (kind == FileKind)
        return std::fseek(File(), offset, origin);
    int64_t base = 0;
    switch (origin) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = position; break;
    case SEEK_END: base = size; break;
    default: return -1;
    }
    int64_t result = base + int64_t(offset);
    // Positions past size are accepted in memory, up to INT32_MAX; reads there yield nothing, and
    // size itself changes only on a write.
    if (result < 0 || result > INT32_MAX)
        return -1;
    position = int32_t(result);
    return 0;
}

long CImageStream::Tell()
{
    if (handle == nullptr)
        return -1;
    return kind == FileKind ? std::ftell(File()) : long(position);
}

int CImageStream::Flush()
{
    if (handle == nullptr)
        return -1;
    return kind == FileKind ? std::fflush(File()) : 0;
}

int CImageStream::Eof()
{
    if (handle == nullptr)
        return -1;
    // feof turns true only after a read has hit the end, whereas a memory stream reports it as
    // soon as position reaches size.
    return kind == FileKind ? std::feof(File()) : (position >= size ? 1 : 0);
}

int CImageStream::Error()
{
    if (handle == nullptr)
        return -1;
    if (kind == FileKind)
        return std::ferror(File());
    return (position >= size || memoryFailed) ? 1 : 0;
}

int CImageStream::PutC(uint8_t byte)
{
    if (kind == FileKind)
        return handle ? std::fputc(byte, File()) : -1;
    return Write(&byte, 1, 1) == 1 ? byte : -1;
}

int CImageStream::GetC()
{
    if (handle == nullptr)
        return -1;
    // Skips the stdio lock on each byte, so one file must not be read from two threads at once.
    if (kind == FileKind)
        return getc_unlocked(File());
    if (position >= size)
        return -1;
    return Buffer()[position++];
}

uint8_t* CImageStream::Grow(size_t bytes)
{
    if (kind == FileKind)
        return nullptr;
    if (int64_t(capacity) >= int64_t(bytes) && handle != nullptr)
        return Buffer();
    // Growth is by whole pages beyond the current capacity: with capacity 4096 and 5000 bytes
    // asked for, pages is (904 + 4095) / 4096 = 1 and the block becomes 8192.
    int64_t pages = (int64_t(bytes) - capacity + kPage - 1) / kPage;
    int64_t newCapacity = capacity + pages * kPage;
    if (newCapacity > INT32_MAX) {
        memoryFailed = true;
        return nullptr;
    }
    void* grown = std::realloc(handle, size_t(newCapacity));
    // realloc leaves the old block intact on failure, so handle stays valid and the bytes already
    // written survive.
    if (grown == nullptr) {
        memoryFailed = true;
        return nullptr;
    }
    handle = grown;
    capacity = int32_t(newCapacity);
    return Buffer();
}

int CImageStream::Close()
{
    if (handle == nullptr)
        return 0;
    if (attached)
        return -1;
    int result = 0;
    if (kind == FileKind)
        result = std::fclose(File());
    else
        std::free(handle);
    handle = nullptr;
    return result;
}

long CImageStream::Remaining()
{
    if (handle == nullptr)
        return -1;
    if (kind == MemoryKind)
        return position >= size ? 0 : long(size - position);
    struct stat st {};
    long here = std::ftell(File());
    // Only a regular file has a size to set against the position; InputCanFill takes the -1 as
    // unknown and lets it pass.
    if (here < 0 || fstat(fileno(File()), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return st.st_size > here ? long(st.st_size - here) : 0;
}
