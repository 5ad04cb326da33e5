#include "AtomicFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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

} // namespace

bool AtomicWriteFile(const std::string& requested, const std::function<bool(FILE*)>& write, std::string& error)
{
    const std::string target = ResolveTarget(requested);
    mode_t mode = NewFileMode();
    struct stat st {};
    if (stat(target.c_str(), &st) == 0) {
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
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    fchmod(fd, mode);
    FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        error = std::strerror(errno);
        close(fd);
        unlink(temp.c_str());
        return false;
    }

    bool ok = write(file);
    if (ok && (std::fflush(file) != 0 || std::ferror(file) || fsync(fileno(file)) != 0)) {
        error = std::strerror(errno ? errno : EIO);
        ok = false;
    }
    if (std::fclose(file) != 0 && ok) {
        error = std::strerror(errno);
        ok = false;
    }
    if (ok && std::rename(temp.c_str(), target.c_str()) != 0) {
        error = std::strerror(errno);
        ok = false;
    }
    if (!ok) {
        unlink(temp.c_str());
        return false;
    }
    SyncFolder(FolderOf(target));
    return true;
}
