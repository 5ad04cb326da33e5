// What the program, its source managers and their sources agree on beyond the TWAIN standard,
// where the standard leaves a value to the platform. Everything here lives in one process.
//
// - Window handles (the data of DAT_PARENT / MSG_OPENDSM, TW_USERINTERFACE.hParent): the
//   program's main window as a QWidget pointer, or null. MSG_OPENDSM and MSG_CLOSEDSM take a
//   pointer to a variable holding that handle, as the standard's window handle is passed.
// - TW_EVENT.pEvent: a TwainEventRecord (below) describing one event of the program's event
//   loop. A source that posts an event of its own to one of its objects recognises it by the
//   receiver and the type, and may read its own event object through `event`.
// - Memory handles (TW_CAPABILITY.hContainer, the native transfer's handle): TwainBlock
//   handles made by TwainBlockAllocate. Whoever receives a handle frees it with TwainBlockFree:
//   the program frees the native transfer's image and the containers a source returns; the
//   source frees nothing it was given. The native transfer's block holds a packed DIB
//   (BITMAPINFOHEADER, colour table, rows bottom-up), read with CDibImage::CreateFromHANDLE
//   over TwainBlockData and TwainBlockSize.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Twain.h"

// One event of the program's event loop, as offered to an enabled source.
struct TwainEventRecord {
    uint32_t structSize = sizeof(TwainEventRecord);
    int32_t type = 0;          // the toolkit's event type number (QEvent::type())
    void* receiver = nullptr;  // the object the event is delivered to (a QObject)
    void* event = nullptr;     // the toolkit's event object (a QEvent), or null
};

// A block of memory that knows its size. The handle points at the header; the data follows it.
struct TwainBlockHeader {
    uint64_t magic;
    uint64_t size;
};

constexpr uint64_t kTwainBlockMagic = 0x4B4C42574E415754ull; // "TWANWBLK"
// No block is larger than this (a 2^28-pixel 24-bit image with its header fits).
constexpr uint64_t kTwainBlockMaxSize = (uint64_t(1) << 31);

// A zero-filled block of `size` bytes, or null when it cannot be had.
inline TW_HANDLE TwainBlockAllocate(uint64_t size)
{
    if (size > kTwainBlockMaxSize)
        return nullptr;
    void* memory = std::calloc(1, sizeof(TwainBlockHeader) + size_t(size));
    if (memory == nullptr)
        return nullptr;
    const TwainBlockHeader header{kTwainBlockMagic, size};
    std::memcpy(memory, &header, sizeof(header));
    return memory;
}

inline bool TwainBlockValid(TW_HANDLE handle)
{
    if (handle == nullptr)
        return false;
    TwainBlockHeader header;
    std::memcpy(&header, handle, sizeof(header));
    return header.magic == kTwainBlockMagic && header.size <= kTwainBlockMaxSize;
}

// Bytes the block holds; 0 for null or for memory that is not a block.
inline uint64_t TwainBlockSize(TW_HANDLE handle)
{
    if (!TwainBlockValid(handle))
        return 0;
    TwainBlockHeader header;
    std::memcpy(&header, handle, sizeof(header));
    return header.size;
}

// The block's data; null for null or for memory that is not a block.
inline uint8_t* TwainBlockData(TW_HANDLE handle)
{
    return TwainBlockValid(handle) ? static_cast<uint8_t*>(handle) + sizeof(TwainBlockHeader) : nullptr;
}

inline void TwainBlockFree(TW_HANDLE handle)
{
    if (!TwainBlockValid(handle))
        return;
    TwainBlockHeader dead{0, 0};
    std::memcpy(handle, &dead, sizeof(dead));
    std::free(handle);
}
