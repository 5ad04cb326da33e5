#include "ReadAhead.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#if defined(LUMACREST_HAVE_FONTCONFIG)
#include <fontconfig/fontconfig.h>
#endif

#include "LumacrestDoc.h"
#include "core/DibImage.h"
#include "core/Limits.h"
#include "formats/FormatRegistry.h"

namespace {

// What makes two names the same unchanged file.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanoseconds = 0;

    bool operator==(const FileIdentity&) const = default;
};

bool IdentifyRegularFile(const char* path, FileIdentity& id)
{
    struct stat st {};
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    id = FileIdentity{st.st_dev, st.st_ino, st.st_size, int64_t(st.st_mtim.tv_sec), int64_t(st.st_mtim.tv_nsec)};
    return true;
}

struct Entry {
    std::string path;
    FileIdentity identity;
    uint32_t code = 0;
    uint64_t pixelCap = 0;
    bool done = false;
    bool taken = false;
    ReadAheadResult result;
};

struct State {
    std::mutex mutex;
    std::condition_variable finished;
    // A list: entries keep their addresses while the worker fills them.
    std::list<Entry> entries;
    bool stop = false;
    std::thread worker;
};

std::unique_ptr<State> s_state;

// The kernel starts fetching the file into the page cache and the call returns at once.
void FetchBytes(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    posix_fadvise(fd, 0, 0, POSIX_FADV_WILLNEED);
    close(fd);
}

void Read(Entry& entry)
{
    if (entry.code == IMAGE_FORMAT_RAW) {
        FetchBytes(entry.path);
        return;
    }
    ReadAheadResult& r = entry.result;
    r.image = std::make_unique<CDibImage>(IMAGE_FORMAT_BMP);
    r.counterStart = QueryPerformanceCounter();
    DecodeFile(*r.image, entry.path.c_str(), entry.code, r.usedCode);
    r.counterEnd = QueryPerformanceCounter();
    // A file that changed while it was read is read again by its document.
    FileIdentity after;
    if (!IdentifyRegularFile(entry.path.c_str(), after) || !(after == entry.identity))
        r.image.reset();
}

void Work(State& state)
{
    for (Entry& entry : state.entries) {
        {
            std::lock_guard lock(state.mutex);
            if (state.stop)
                break;
        }
        try {
            Read(entry);
        } catch (...) {
            // Out of memory: the document reads the file itself.
            entry.result.image.reset();
        }
        std::lock_guard lock(state.mutex);
        entry.done = true;
        state.finished.notify_all();
    }
    {
        std::lock_guard lock(state.mutex);
        for (Entry& entry : state.entries)
            entry.done = true;
        state.finished.notify_all();
    }
#if defined(LUMACREST_HAVE_FONTCONFIG)
    // The toolkit's first text needs the font configuration; loading it here, while the
    // user-interface thread is still starting, takes that work off the way to the first paint.
    // The library is thread-safe and keeps the first configuration loaded.
    FcInit();
#endif
}

} // namespace

void CReadAhead::Start(int argc, char** argv)
{
    if (s_state)
        return;
    auto state = std::make_unique<State>();
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--max-pixels") == 0 && i + 1 < argc) {
            char* end = nullptr;
            const unsigned long long cap = std::strtoull(argv[++i], &end, 10);
            if (end && *end == '\0' && cap > 0)
                SetMaxPixels(cap);
            continue;
        }
        Entry entry;
        if (!IdentifyRegularFile(argv[i], entry.identity))
            continue;
        entry.path = argv[i];
        entry.code = FormatForOpening(entry.path);
        state->entries.push_back(std::move(entry));
    }
    if (state->entries.empty())
        return;
    const uint64_t cap = MaxPixels();
    for (Entry& entry : state->entries)
        entry.pixelCap = cap;
    s_state = std::move(state);
    s_state->worker = std::thread([state = s_state.get()] { Work(*state); });
}

bool CReadAhead::Take(const std::string& path, uint32_t code, ReadAheadResult& result)
{
    FileIdentity identity;
    if (!s_state || code == IMAGE_FORMAT_RAW || !IdentifyRegularFile(path.c_str(), identity))
        return false;
    std::unique_lock lock(s_state->mutex);
    for (Entry& entry : s_state->entries) {
        if (entry.taken || entry.code != code || !(entry.identity == identity) || entry.pixelCap != MaxPixels())
            continue;
        s_state->finished.wait(lock, [&entry] { return entry.done; });
        entry.taken = true;
        if (!entry.result.image)
            return false;
        result = std::move(entry.result);
        return true;
    }
    return false;
}

void CReadAhead::Finish()
{
    if (!s_state)
        return;
    {
        std::lock_guard lock(s_state->mutex);
        s_state->stop = true;
    }
    s_state->worker.join();
    s_state.reset();
}
