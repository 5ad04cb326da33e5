// A hint for picture-sized blocks of memory: the kernel backs the 2 MiB-aligned interior with
// huge pages, so the first touch of the block (a decoder filling it, read() copying a file into
// it) costs a few page faults instead of one per 4 KiB page, which on big pictures is most of the
// time of the cheaper codecs and operations. Contents are unaffected; where the call is not
// available nothing happens.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

inline void PreferHugePages(void* block, size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t kHuge = uintptr_t(1) << 21;
    if (block == nullptr || bytes < 4 * kHuge)
        return;
    const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(kHuge - 1);
    if (end > start)
        madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
    (void)block;
    (void)bytes;
#endif
}
