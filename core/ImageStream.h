// The byte stream every codec reads and writes: a C runtime file or a growable memory buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

class CImageStream {
public:
    enum Kind : int32_t { FileKind = 0, MemoryKind = 1 };

    // Attached stream over an open file: Close never closes it.
    explicit CImageStream(FILE* file);
    // Empty, unattached stream of the given kind.
    explicit CImageStream(Kind kind = MemoryKind);
    // Memory stream holding a copy of data, positioned at its start (reading from memory).
    CImageStream(const void* data, size_t length);
    CImageStream(CImageStream&& other) noexcept;
    CImageStream(const CImageStream&) = delete;
    CImageStream& operator=(const CImageStream&) = delete;
    CImageStream& operator=(CImageStream&&) = delete;
    ~CImageStream();

    size_t Read(void* dest, size_t elementSize, size_t count);
    size_t Write(const void* src, size_t elementSize, size_t count);
    int Seek(long offset, int origin);
    long Tell();
    int Flush();
    int Eof();
    int Error();
    int PutC(uint8_t byte);
    int GetC();
    uint8_t* Grow(size_t bytes);
    int Close();

    bool IsOpen() const { return handle != nullptr; }
    bool IsMemory() const { return kind == MemoryKind; }
    // Memory kind: the valid bytes written so far.
    const uint8_t* Data() const { return kind == MemoryKind ? static_cast<const uint8_t*>(handle) : nullptr; }
    int32_t Size() const { return size; }
    // Bytes from the position to the end, or -1 when that cannot be told (a pipe).
    long Remaining();

    void* handle = nullptr;
    int32_t kind = MemoryKind;
    int32_t position = 0;
    int32_t size = 0;
    int32_t capacity = 0;
    int32_t attached = 0;

private:
    FILE* File() const { return static_cast<FILE*>(handle); }
    uint8_t* Buffer() const { return static_cast<uint8_t*>(handle); }
    bool memoryFailed = false;
};
