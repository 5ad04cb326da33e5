// Failures of the file layer under a save, one per step of the atomic write: the temporary file
// cannot be made, writes fail (at once, later, with a full disk), sync, close or rename fail.
// Each installs itself in AtomicFileCalls() and names the message the save reports.
#pragma once

#include <algorithm>
#include <cerrno>
#include <unistd.h>

#include "core/AtomicFile.h"

namespace filefaults {

// Restores the real system calls when a test ends.
struct FaultyCalls {
    FaultyCalls() { AtomicFileCalls() = AtomicFileIo{}; }
    ~FaultyCalls() { AtomicFileCalls() = AtomicFileIo{}; }
};

struct Fault {
    const char* name;
    void (*install)(AtomicFileIo& io);
    const char* message; // what the failed save reports
    bool midFile = false; // strikes only inside a file of more than a few 64 KB blocks
};

// What the faulty writes have seen; Reset() before each case.
inline int writes = 0;
inline size_t written = 0;

inline void Reset()
{
    writes = 0;
    written = 0;
}

inline const Fault kFaults[] = {
    {"temporary file not creatable",
     [](AtomicFileIo& io) { io.createTemp = [](char*) { errno = EACCES; return -1; }; },
     "Can't create a temporary file beside the target: Permission denied"},
    {"first write fails",
     [](AtomicFileIo& io) { io.write = [](int, const void*, size_t) -> ssize_t { errno = EIO; return -1; }; },
     "Can't write the file: Input/output error"},
    {"third write fails",
     [](AtomicFileIo& io) {
         io.write = [](int fd, const void* data, size_t size) -> ssize_t {
             if (++writes == 3) {
                 errno = EIO;
                 return -1;
             }
             return ::write(fd, data, size);
         };
     },
     "Can't write the file: Input/output error", true},
    {"disk full after 10000 bytes",
     [](AtomicFileIo& io) {
         io.write = [](int fd, const void* data, size_t size) -> ssize_t {
             if (written >= 10000) {
                 errno = ENOSPC;
                 return -1;
             }
             const ssize_t n = ::write(fd, data, std::min(size, 10000 - written));
             if (n > 0)
                 written += size_t(n);
             return n;
         };
     },
     "Can't write the file: No space left on device", true},
    {"sync fails", [](AtomicFileIo& io) { io.sync = [](int) { errno = EIO; return -1; }; },
     "Can't write the file: Input/output error"},
    {"close fails",
     [](AtomicFileIo& io) {
         io.close = [](int fd) {
             ::close(fd);
             errno = EIO;
             return -1;
         };
     },
     "Can't write the file: Input/output error"},
    {"rename fails",
     [](AtomicFileIo& io) { io.rename = [](const char*, const char*) { errno = EXDEV; return -1; }; },
     "Can't replace the file: Invalid cross-device link"},
};

} // namespace filefaults
