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

// Whether the calling thread asks for huge pages (see CNoHugePages).
inline thread_local bool t_preferHugePages = true;

// For the guard's lifetime the calling thread's blocks take ordinary pages. A huge-page fault
// clears 2 MiB at once and may wait for the kernel to compact memory (and, in a virtual machine,
// for the host to back it), stalls a thread racing the toolkit's start cannot afford; ordinary
// pages spread that cost over the decode.
class CNoHugePages {
public:
    CNoHugePages() : m_previous(t_preferHugePages) { t_preferHugePages = false; }
    ~CNoHugePages() { t_preferHugePages = m_previous; }
    CNoHugePages(const CNoHugePages&) = delete;
    CNoHugePages& operator=(const CNoHugePages&) = delete;

private:
    bool m_previous;
};

inline void PreferHugePages(void* block, size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t kHuge = uintptr_t(1) << 21;
    if (block == nullptr || bytes < 4 * kHuge || !t_preferHugePages)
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
