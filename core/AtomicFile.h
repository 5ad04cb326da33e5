// Saving without ever losing the file being replaced: the new content goes to a temporary file
// in the target's folder, which is renamed over the target only when everything was written.
// Durable where it matters, fast where it does not: a file that replaces an existing one is
// synced before the rename (and the folder after it), so after a crash either the old or the new
// content is there; a new file is not synced (nothing is lost if it goes missing in a crash), but
// still appears only whole. A batch makes its files durable at once with SyncFileSystem.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <sys/types.h>

// Writes the target through write(FILE*) atomically. False, with a one-line reason in error,
// when the target cannot be replaced or write() fails; the existing file is then untouched and
// no temporary file is left. A read-only target (judged by its mode bits, so even for root) is
// refused before anything is written; a replaced file keeps its permissions (and owner, where
// allowed); a symbolic link is followed, so the link stays and its target is replaced.
bool AtomicWriteFile(const std::string& target, const std::function<bool(FILE*)>& write, std::string& error);

// The system calls a save goes through. Tests swap in calls that fail at a chosen step; every
// member follows the convention of the call it stands for (-1 and errno on failure).
struct AtomicFileIo {
    std::function<int(char* pathTemplate)> createTemp; // mkstemp
    std::function<ssize_t(int fd, const void* data, size_t size)> write;
    std::function<int(int fd)> sync;                   // fsync
    std::function<int(int fd)> close;
    std::function<int(const char* from, const char* to)> rename;
    std::function<int(int fd)> syncFileSystem;         // syncfs
};

// Writes everything cached for the file system that holds folder to its disk (syncfs). False,
// with a one-line reason in error, when the folder cannot be opened or the sync fails.
bool SyncFileSystem(const std::string& folder, std::string& error);

// The calls in use; a default-constructed member means the real system call.
AtomicFileIo& AtomicFileCalls();
