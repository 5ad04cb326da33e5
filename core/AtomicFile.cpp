#include "AtomicFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int CreateTemp(char* path)
{
    const AtomicFileIo& io = AtomicFileCalls();
    return io.createTemp ? io.createTemp(path) : mkstemp(path);
}

ssize_t WriteSome(int fd, const void* data, size_t size)
{
    const AtomicFileIo& io = AtomicFileCalls();
    return io.write ? io.write(fd, data, size) : ::write(fd, data, size);
}

int SyncFile(int fd)
{
    const AtomicFileIo& io = AtomicFileCalls();
    return io.sync ? io.sync(fd) : fsync(fd);
}

int SyncWholeFileSystem(int fd)
{
    const AtomicFileIo& io = AtomicFileCalls();
    return io.syncFileSystem ? io.syncFileSystem(fd) : syncfs(fd);
}

int CloseFile(int fd)
{
    const AtomicFileIo& io = AtomicFileCalls();
    return io.close ? io.close(fd) : ::close(fd);
}

int RenameFile(const char* from, const char* to)
{
    const AtomicFileIo& io = AtomicFileCalls();
    return io.rename ? io.rename(from, to) : std::rename(from, to);
}

// The file a save really replaces: a symbolic link is followed so the link survives.
std::string ResolveTarget(const std::string& target)
{
    struct stat st {};
    if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return target;
    char resolved[PATH_MAX];
    if (realpath(target.c_str(), resolved) != nullptr)
        return resolved;
    // A dangling link: write where it points.
    ssize_t n = readlink(target.c_str(), resolved, sizeof(resolved) - 1);
    if (n <= 0)
        return target;
    resolved[n] = '\0';
    std::string link(resolved);
    if (link[0] == '/')
        return link;
    size_t slash = target.rfind('/');
    return slash == std::string::npos ? link : target.substr(0, slash + 1) + link;
}

std::string FolderOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

void SyncFolder(const std::string& folder)
{
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

mode_t NewFileMode()
{
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// The temporary file as a stdio stream whose writes go through the I/O layer, whole or failed:
// a short write is retried, an error (a full disk) stays with the stream.
struct TempStream {
    int fd;
    bool durable;        // the file is synced before it is renamed
    int error = 0;
    size_t unsynced = 0; // bytes written since writeback was last started
};

// Large files are handed to the disk while they are still being written, so the final sync
// waits only for the last stretch instead of the whole file.
constexpr size_t kWritebackStep = size_t(4) << 20;

void StartWriteback(TempStream& stream, size_t written)
{
    if (!stream.durable)
        return;
    stream.unsynced += written;
    if (stream.unsynced < kWritebackStep)
        return;
    stream.unsynced = 0;
    sync_file_range(stream.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

ssize_t CookieWrite(void* cookie, const char* data, size_t size)
{
    auto* stream = static_cast<TempStream*>(cookie);
    size_t done = 0;
    while (done < size) {
        // Pieces of one writeback step, so a single large write is handed on as it goes.
        const ssize_t n = WriteSome(stream->fd, data + done, std::min(size - done, kWritebackStep));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            stream->error = n < 0 ? errno : ENOSPC;
            return done > 0 ? ssize_t(done) : -1;
        }
        done += size_t(n);
        StartWriteback(*stream, size_t(n));
    }
    return ssize_t(done);
}

// Writers that patch earlier bytes (TIFF directories) move about the file.
int CookieSeek(void* cookie, off64_t* offset, int whence)
{
    const off_t at = lseek(static_cast<TempStream*>(cookie)->fd, off_t(*offset), whence);
    if (at < 0)
        return -1;
    *offset = at;
    return 0;
}

std::string Reason(int code, const char* step)
{
    return std::string(step) + ": " + std::strerror(code ? code : EIO);
}

// Writes and flushes the temporary file, syncs it when durable, then closes it; false with error
// on any failure.
bool WriteTemp(int fd, bool durable, const std::function<bool(FILE*)>& write, std::string& error)
{
    TempStream state{fd, durable};
    cookie_io_functions_t calls{};
    calls.write = CookieWrite;
    calls.seek = CookieSeek;
    FILE* file = fopencookie(&state, "wb", calls);
    if (file == nullptr) {
        error = Reason(errno, "Can't write the temporary file");
        CloseFile(fd);
        return false;
    }
    std::setvbuf(file, nullptr, _IOFBF, 1 << 16);
    bool ok = write(file);
    const bool flushed = std::fflush(file) == 0 && !std::ferror(file) && state.error == 0;
    // A writer that failed because the file could not take its bytes gets the reason too.
    if (!flushed && (ok || state.error != 0))
        error = Reason(state.error ? state.error : errno, "Can't write the file");
    ok = ok && flushed;
    std::fclose(file); // the cookie stream owns no descriptor
    if (ok && durable && SyncFile(fd) != 0) {
        error = Reason(errno, "Can't write the file");
        ok = false;
    }
    if (CloseFile(fd) != 0 && ok) {
        error = Reason(errno, "Can't write the file");
        ok = false;
    }
    return ok;
}

} // namespace

AtomicFileIo& AtomicFileCalls()
{
    static AtomicFileIo calls;
    return calls;
}

bool AtomicWriteFile(const std::string& requested, const std::function<bool(FILE*)>& write, std::string& error)
{
    const std::string target = ResolveTarget(requested);
    mode_t mode = NewFileMode();
    struct stat st {};
    const bool exists = stat(target.c_str(), &st) == 0;
    if (exists) {
        if (S_ISDIR(st.st_mode)) {
            error = "Is a directory";
            return false;
        }
        // Judged by the mode bits, so a read-only file stays protected even for root.
        if ((st.st_mode & 0222) == 0) {
            error = "The file is read-only";
            return false;
        }
        mode = st.st_mode & 07777;
    }

    std::string temp = target + ".XXXXXX";
    int fd = CreateTemp(temp.data());
    if (fd < 0) {
        error = Reason(errno, "Can't create a temporary file beside the target");
        return false;
    }
    fchmod(fd, mode);
    // Root may hand the file back to its owner; anyone else keeps what the folder gives.
    if (exists && (st.st_uid != geteuid() || st.st_gid != getegid()) && fchown(fd, st.st_uid, st.st_gid) != 0)
        fchmod(fd, mode & 0777);

    // Only a file that replaces another is worth a sync: a crash then keeps one of the two.
    bool ok = WriteTemp(fd, exists, write, error);
    if (ok && RenameFile(temp.c_str(), target.c_str()) != 0) {
        error = Reason(errno, "Can't replace the file");
        ok = false;
    }
    if (!ok) {
        unlink(temp.c_str());
        return false;
    }
    if (exists)
        SyncFolder(FolderOf(target));
    return true;
}

bool SyncFileSystem(const std::string& folder, std::string& error)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        error = Reason(errno, "Can't open the folder");
        return false;
    }
    const bool ok = SyncWholeFileSystem(fd) == 0;
    if (!ok)
        error = Reason(errno, "Can't write the files to disk");
    close(fd);
    return ok;
}
