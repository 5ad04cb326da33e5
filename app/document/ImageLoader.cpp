#include "app/document/ImageLoader.h"

#include <algorithm>
#include <atomic>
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

#include "app/operations/Timing.h"
#include "core/DibImage.h"
#include "core/HugePages.h"
#include "core/Limits.h"
#include "core/ReadProgress.h"
#include "core/RowsObserver.h"
#include "formats/DibImageJpeg.h"
#include "formats/ExifOrientation.h"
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
    uint64_t id = 0;
    bool done = false;
    bool taken = false;
    LoadResult result;
    // The preview: made by the worker once, handed out by TakeEarly.
    bool previewTried = false;
    std::unique_ptr<CDibImage> preview;
    int32_t previewRows = 0;
    bool previewTaken = false;
    bool abandoned = false;
    std::function<void()> whenDone;
    // Read ahead for stepping: the worker has begun it; nobody wants it any more.
    bool begun = false;
    bool dropped = false;
    // Read in the background: how far, its worker, and the overview decoded beside it.
    std::unique_ptr<CReadProgress> progress;
    std::thread thread;
    std::unique_ptr<CDibImage> overview;
    std::function<void()> whenOverview;
    // Read ahead but handed over as a read in the background (a large JPEG with an overview in
    // place of a preview, a large TIFF); the size its header gives.
    bool handOverEarly = false;
    int denominator = 1;
    int32_t width = 0;
    int32_t height = 0;
};

} // namespace

struct CImageLoader::State {
    std::mutex mutex;
    std::condition_variable finished;
    // A list: entries keep their addresses while the worker fills them.
    std::list<Entry> entries;
    bool stop = false;
    std::thread worker;
    // The rows of a preview (WantPreviews); 0: none.
    std::atomic<int32_t> previewRows{0};
    std::function<void(int32_t)> rowsHook;
    std::function<void()> backgroundHook;
    // Tickets stay unique across starts, so one from an earlier start never matches.
    uint64_t lastId = 0;
    // The neighbours read ahead (ReadAhead) and their worker, woken when one is asked.
    std::list<Entry> ahead;
    std::condition_variable wake;
    bool stopAhead = false;
    std::thread aheadWorker;
    // Large pictures read in the background, each on a worker of its own.
    std::list<Entry> background;
    std::atomic<uint64_t> backgroundPixels{CImageLoader::kBackgroundMinPixels};
    std::atomic<int32_t> overviewWidth{0};
    std::atomic<int32_t> overviewHeight{0};
    std::atomic<uint64_t> overviewPixels{CImageLoader::kOverviewMinPixels};
};

namespace {

using State = CImageLoader::State;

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
    LoadResult& r = entry.result;
    r.image = std::make_unique<CDibImage>(IMAGE_FORMAT_BMP);
    r.counterStart = CTiming::ReadCounter();
    DecodeFileUpright(*r.image, entry.path.c_str(), entry.code, r.usedCode);
    r.counterEnd = CTiming::ReadCounter();
    // A file that changed while it was read is read again by its document.
    FileIdentity after;
    if (!IdentifyRegularFile(entry.path.c_str(), after) || !(after == entry.identity))
        r.image.reset();
}

// A picture of the full size with the top rows of image and the rest black; null when the
// picture has planes a preview would leave out (alpha, selection) or a short palette.
std::unique_ptr<CDibImage> MakePreview(const CDibImage& image, int32_t rows) noexcept
{
    const int32_t height = image.GetHeight();
    const bool plain = image.GetBpp() == 24 || (image.GetBpp() == 8 && image.header.biClrUsed == 256);
    const bool extraPlanes = image.GetAlphaPlane() != nullptr || image.GetSelection() != nullptr;
    if (!image.IsValid() || !plain || extraPlanes || rows <= 0 || rows > height)
        return nullptr;
    try {
        auto preview = std::make_unique<CDibImage>(IMAGE_FORMAT_BMP);
        if (!preview->Copy(image, false, false, false) || preview->info.rowBytes != image.info.rowBytes)
            return nullptr;
        // Stored rows run bottom-up: the top rows are the last in memory.
        const size_t first = size_t(height - rows);
        std::memcpy(preview->RowAddress(int32_t(first)), image.RowAddress(int32_t(first)),
                    size_t(rows) * image.info.rowBytes);
        return preview;
    } catch (...) {
        return nullptr;
    }
}

// Makes the entry's preview once the decode has the rows WantPreviews asks for.
class CPreviewMaker : public CRowsObserver {
public:
    CPreviewMaker(State& state, Entry& entry) : m_state(state), m_entry(entry) {}

    void TopRowsDecoded(const CDibImage& image, int32_t rows) override
    {
        Consider(image, rows);
        if (m_state.rowsHook)
            m_state.rowsHook(rows);
    }

private:
    void Consider(const CDibImage& image, int32_t rows)
    {
        const int32_t wanted = m_state.previewRows.load();
        {
            std::lock_guard lock(m_state.mutex);
            // A picture the view holds whole is handed out whole, a moment later.
            if (m_entry.previewTried || wanted <= 0 || rows < wanted || rows >= image.GetHeight())
                return;
            m_entry.previewTried = true;
        }
        std::unique_ptr<CDibImage> preview = MakePreview(image, rows);
        std::lock_guard lock(m_state.mutex);
        m_entry.preview = std::move(preview);
        m_entry.previewRows = rows;
        m_state.finished.notify_all();
    }

    State& m_state;
    Entry& m_entry;
};

int OverviewDenominator(const State& state, const std::string& path, int32_t& width, int32_t& height);
void ReadWithOverview(State& state, Entry& entry, int denominator);

// The entry's read has ended (state's mutex held): an overview no longer wanted, the picture of
// an abandoned entry dropped, whoever waits for it told.
void FinishEntry(State& state, Entry& entry)
{
    entry.done = true;
    entry.overview.reset();
    entry.whenOverview = nullptr;
    if (entry.abandoned)
        entry.result.image.reset();
    if (entry.whenDone)
        entry.whenDone();
    entry.whenDone = nullptr;
    state.finished.notify_all();
}

// A TIFF file (by its first bytes) of at least as many bytes as a picture read in the background
// has pixels.
bool IsLargeTiff(const State& state, const Entry& entry)
{
    const uint64_t minimum = state.backgroundPixels.load();
    if (minimum == 0 || uint64_t(entry.identity.size) < minimum)
        return false;
    FILE* file = std::fopen(entry.path.c_str(), "rb");
    unsigned char head[4] = {};
    const bool read = file != nullptr && std::fread(head, 1, 4, file) == 4;
    if (file != nullptr)
        std::fclose(file);
    return read && ((head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0) ||
                    (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42));
}

// Before the worker starts, from the headers alone: a large JPEG picture shows an overview in
// place of its top rows (the whole is then decoded unwatched, in two parts where it can be, and
// no preview copy is made); a large TIFF picture, which has no top rows to show, is handed over
// before it is read too. Such a picture's document opens at once, whichever file the worker
// reads first, so the window never waits for it.
void DecideHandOver(const State& state, Entry& entry)
{
    if (entry.code == IMAGE_FORMAT_RAW)
        return;
    entry.denominator = OverviewDenominator(state, entry.path, entry.width, entry.height);
    if (entry.denominator <= 1 && !IsLargeTiff(state, entry))
        return;
    entry.handOverEarly = true;
    entry.previewTried = true;
    entry.progress = std::make_unique<CReadProgress>();
}

void Work(State& state)
{
    for (Entry& entry : state.entries) {
        {
            std::lock_guard lock(state.mutex);
            if (state.stop)
                break;
        }
        const bool early = entry.handOverEarly;
        const int denominator = entry.denominator;
        try {
            CPreviewMaker maker(state, entry);
            CObserveRows observe(early ? nullptr : &maker);
            CNoHugePages ordinaryPages;
            if (early)
                ReadWithOverview(state, entry, denominator);
            else
                Read(entry);
        } catch (...) {
            // Out of memory: the document reads the file itself.
            entry.result.image.reset();
        }
        std::lock_guard lock(state.mutex);
        FinishEntry(state, entry);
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

std::list<Entry>::iterator FirstWaiting(State& state)
{
    return std::find_if(state.ahead.begin(), state.ahead.end(),
                        [](const Entry& entry) { return !entry.begun && !entry.dropped; });
}

void WorkAhead(State& state)
{
    std::unique_lock lock(state.mutex);
    for (;;) {
        state.wake.wait(lock, [&state] { return state.stopAhead || FirstWaiting(state) != state.ahead.end(); });
        if (state.stopAhead)
            return;
        const auto it = FirstWaiting(state);
        it->begun = true;
        lock.unlock();
        try {
            CNoHugePages ordinaryPages;
            Read(*it);
        } catch (...) {
            it->result.image.reset();
        }
        lock.lock();
        it->done = true;
        if (it->dropped)
            state.ahead.erase(it);
        state.finished.notify_all();
    }
}

// The size a file's header gives, without decoding: JPEG by libjpeg, PNG from its IHDR chunk.
bool HeaderSize(const std::string& path, int32_t& width, int32_t& height)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    bool known = false;
    {
        CImageStream stream(file);
        CDibImageJpeg jpeg(IMAGE_FORMAT_JPG);
        known = jpeg.ReadSize(stream, width, height);
    }
    if (!known) {
        unsigned char head[24] = {};
        static const unsigned char kPng[16] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
        auto be32 = [&head](int at) {
            return (uint32_t(head[at]) << 24) | (uint32_t(head[at + 1]) << 16) | (uint32_t(head[at + 2]) << 8) |
                   uint32_t(head[at + 3]);
        };
        if (std::fseek(file, 0, SEEK_SET) == 0 && std::fread(head, 1, sizeof(head), file) == sizeof(head) &&
            std::memcmp(head, kPng, sizeof(kPng)) == 0 && be32(16) <= uint32_t(INT32_MAX) && be32(20) <= uint32_t(INT32_MAX)) {
            width = int32_t(be32(16));
            height = int32_t(be32(20));
            known = true;
        }
    }
    std::fclose(file);
    return known;
}

// The overview of a JPEG file: decoded at 1/denominator and turned upright as the whole will be.
std::unique_ptr<CDibImage> ReadOverview(const std::string& path, int denominator)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return nullptr;
    auto overview = std::make_unique<CDibImageJpeg>(IMAGE_FORMAT_JPG);
    bool ok = false;
    {
        CImageStream stream(file);
        ok = overview->DecodeScaled(stream, denominator);
    }
    std::fclose(file);
    const int orientation = ExifOrientationOfFile(path.c_str());
    if (!ok || (orientation != 1 && !overview->Orient(orientation)))
        return nullptr;
    return overview;
}

// The whole picture on this thread, with the entry's progress, and the overview (when
// denominator > 1) on a second one, both from the file.
void ReadWithOverview(State& state, Entry& entry, int denominator)
{
    std::thread overviewThread;
    if (denominator > 1) {
        overviewThread = std::thread([&state, &entry, denominator] {
            std::unique_ptr<CDibImage> overview;
            try {
                overview = ReadOverview(entry.path, denominator);
            } catch (...) {
                overview.reset();
            }
            std::lock_guard lock(state.mutex);
            // Once the whole is read (all its rows decoded), an overview comes too late.
            if (!overview || entry.abandoned || (entry.progress && entry.progress->Percent() >= 99))
                return;
            entry.overview = std::move(overview);
            if (entry.whenOverview)
                entry.whenOverview();
            entry.whenOverview = nullptr;
        });
    }
    if (state.backgroundHook)
        state.backgroundHook();
    try {
        CReportReadProgress report(entry.progress.get());
        Read(entry);
    } catch (...) {
        entry.result.image.reset();
    }
    if (overviewThread.joinable())
        overviewThread.join();
}

// The reduction of the overview a JPEG picture of the header's width x height gets; 1: none.
int OverviewDenominator(const State& state, const std::string& path, int32_t& width, int32_t& height)
{
    const int32_t roomWidth = state.overviewWidth.load(), roomHeight = state.overviewHeight.load();
    if (roomWidth <= 0 || roomHeight <= 0 || !HeaderSize(path, width, height) ||
        uint64_t(width) * uint64_t(height) < state.overviewPixels.load() || !PixelCapAllows(width, height))
        return 1;
    // Only a JPEG file has the reduced read (a PNG header tells the size too).
    FILE* file = std::fopen(path.c_str(), "rb");
    unsigned char head[2] = {};
    const bool jpeg = file != nullptr && std::fread(head, 1, 2, file) == 2 && head[0] == 0xFF && head[1] == 0xD8;
    if (file != nullptr)
        std::fclose(file);
    if (!jpeg)
        return 1;
    // The overview stands as the whole will: sides exchanged for a picture turned a quarter.
    const bool turned = ExifOrientationOfFile(path.c_str()) >= 5;
    return CDibImageJpeg::OverviewScale(turned ? height : width, turned ? width : height, roomWidth, roomHeight);
}

// The worker of a picture read in the background.
void ReadInBackground(State& state, Entry& entry, int denominator)
{
    {
        // Ordinary pages: a huge-page fault may wait for the kernel to compact memory, which
        // made a 300-megapixel read a third slower here.
        CNoHugePages ordinaryPages;
        ReadWithOverview(state, entry, denominator);
    }
    std::lock_guard lock(state.mutex);
    FinishEntry(state, entry);
}

// Ends the workers of the background reads that are over and taken (all of them when every is
// set, after asking those still reading to stop).
void ReapBackground(State& state, bool every)
{
    std::list<Entry> over;
    {
        std::lock_guard lock(state.mutex);
        for (auto it = state.background.begin(); it != state.background.end();) {
            if (every && !it->done)
                it->progress->Stop();
            if (every || (it->done && it->taken)) {
                auto next = std::next(it);
                over.splice(over.end(), state.background, it);
                it = next;
            } else {
                ++it;
            }
        }
    }
    for (Entry& entry : over)
        if (entry.thread.joinable())
            entry.thread.join();
}

} // namespace

namespace {

// The entry read ahead for path in format code that nobody has taken; null when there is none.
Entry* FindUntaken(State& state, const std::string& path, uint32_t code)
{
    FileIdentity identity;
    if (code == IMAGE_FORMAT_RAW || !IdentifyRegularFile(path.c_str(), identity))
        return nullptr;
    for (Entry& entry : state.entries) {
        if (!entry.taken && !entry.previewTaken && entry.code == code && entry.identity == identity &&
            entry.pixelCap == FixedPixelCap())
            return &entry;
    }
    return nullptr;
}

Entry* FindTicket(State& state, uint64_t ticket)
{
    for (std::list<Entry>* list : {&state.entries, &state.background}) {
        for (Entry& entry : *list) {
            if (entry.id == ticket && entry.previewTaken && !entry.taken)
                return &entry;
        }
    }
    return nullptr;
}

// Hands the finished entry's picture over; false when there is none.
bool TakeFinished(Entry& entry, LoadResult& result)
{
    entry.taken = true;
    entry.preview.reset();
    if (!entry.result.image)
        return false;
    result = std::move(entry.result);
    return true;
}

// A read now, timed, into the prepared image.
void ReadNow(const std::string& path, uint32_t code, std::unique_ptr<CDibImage> image, LoadResult& result)
{
    result.image = std::move(image);
    result.usedCode = code;
    result.counterStart = CTiming::ReadCounter();
    DecodeFileUpright(*result.image, path.c_str(), code, result.usedCode);
    result.counterEnd = CTiming::ReadCounter();
}

} // namespace

CImageLoader::CImageLoader() : m_state(std::make_unique<State>()) {}

CImageLoader::~CImageLoader() { Finish(); }

void CImageLoader::Start(int argc, char** argv)
{
    if (m_state->worker.joinable())
        return;
    std::list<Entry> entries;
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
        entries.push_back(std::move(entry));
    }
    if (entries.empty())
        return;
    const uint64_t cap = FixedPixelCap();
    for (Entry& entry : entries) {
        entry.pixelCap = cap;
        entry.id = ++m_state->lastId;
        DecideHandOver(*m_state, entry);
    }
    m_state->entries = std::move(entries);
    m_state->stop = false;
    m_state->worker = std::thread([state = m_state.get()] { Work(*state); });
}

void CImageLoader::WantPreviews(int32_t rows) { m_state->previewRows.store(std::max(rows, 0)); }

void CImageLoader::ReadLargeInBackground(uint64_t minPixels) { m_state->backgroundPixels.store(minPixels); }

void CImageLoader::WantOverviews(int32_t roomWidth, int32_t roomHeight, uint64_t minPixels)
{
    m_state->overviewWidth.store(std::max(roomWidth, 0));
    m_state->overviewHeight.store(std::max(roomHeight, 0));
    m_state->overviewPixels.store(minPixels);
}

LoadTaken CImageLoader::Load(const std::string& path, uint32_t code, std::unique_ptr<CDibImage> image,
                             LoadResult& result, std::function<void()> whenRestReady,
                             std::function<void()> whenOverviewReady)
{
    LoadTaken taken = TakeEarly(path, code, result, whenRestReady, whenOverviewReady);
    if (taken != LoadTaken::Nothing)
        return taken;
    if (StartInBackground(path, code, result, std::move(whenRestReady), std::move(whenOverviewReady)))
        return LoadTaken::Background;
    ReadNow(path, code, std::move(image), result);
    return LoadTaken::Nothing;
}

bool CImageLoader::StartInBackground(const std::string& path, uint32_t code, LoadResult& result,
                                     std::function<void()> whenDone, std::function<void()> whenOverview)
{
    State& state = *m_state;
    const uint64_t minPixels = state.backgroundPixels.load();
    FileIdentity identity;
    if (minPixels == 0 || code == IMAGE_FORMAT_RAW || !IdentifyRegularFile(path.c_str(), identity))
        return false;
    int32_t width = 0, height = 0;
    const bool known = HeaderSize(path, width, height);
    // A picture refused by its size is refused now, by the read itself.
    if (known && (uint64_t(width) * uint64_t(height) < minPixels || !PixelCapAllows(width, height)))
        return false;
    if (!known && uint64_t(identity.size) < minPixels)
        return false;
    int32_t w = 0, h = 0;
    const int denominator = known ? OverviewDenominator(state, path, w, h) : 1;
    ReapBackground(state, false);
    std::lock_guard lock(state.mutex);
    Entry& entry = state.background.emplace_back();
    entry.path = path;
    entry.identity = identity;
    entry.code = code;
    entry.pixelCap = FixedPixelCap();
    entry.id = ++state.lastId;
    entry.previewTaken = true;
    entry.progress = std::make_unique<CReadProgress>();
    entry.whenDone = std::move(whenDone);
    entry.whenOverview = std::move(whenOverview);
    entry.thread = std::thread([&state, &entry, denominator] { ReadInBackground(state, entry, denominator); });
    result = LoadResult{};
    result.ticket = entry.id;
    result.usedCode = code;
    if (known) {
        result.fullWidth = width;
        result.fullHeight = height;
    }
    return true;
}

bool CImageLoader::TakeOverview(uint64_t ticket, LoadResult& result)
{
    std::lock_guard lock(m_state->mutex);
    Entry* entry = FindTicket(*m_state, ticket);
    if (entry == nullptr || !entry->overview)
        return false;
    result.image = std::move(entry->overview);
    result.ticket = ticket;
    return true;
}

int32_t CImageLoader::Progress(uint64_t ticket) const
{
    std::lock_guard lock(m_state->mutex);
    for (const std::list<Entry>* list : {&m_state->entries, &m_state->background}) {
        for (const Entry& entry : *list) {
            if (entry.id == ticket && entry.progress) {
                const int32_t percent = entry.progress->Percent();
                return percent == 0 && !entry.done ? -1 : percent;
            }
        }
    }
    return -1;
}

void CImageLoader::LoadRest(uint64_t ticket, const std::string& path, uint32_t code, LoadResult& result)
{
    if (!TakeRest(ticket, result))
        ReadNow(path, code, std::make_unique<CDibImage>(IMAGE_FORMAT_BMP), result);
}

bool CImageLoader::Take(const std::string& path, uint32_t code, LoadResult& result)
{
    std::unique_lock lock(m_state->mutex);
    Entry* entry = FindUntaken(*m_state, path, code);
    if (entry == nullptr)
        return false;
    m_state->finished.wait(lock, [entry] { return entry->done; });
    return TakeFinished(*entry, result);
}

LoadTaken CImageLoader::TakeEarly(const std::string& path, uint32_t code, LoadResult& result,
                                  std::function<void()> whenDone, std::function<void()> whenOverview)
{
    std::unique_lock lock(m_state->mutex);
    Entry* entry = FindUntaken(*m_state, path, code);
    if (entry == nullptr)
        return LoadTaken::Nothing;
    // A preview made for a smaller window than the one now asking would leave rows black: the
    // whole picture is waited for instead.
    const int32_t wanted = m_state->previewRows.load();
    m_state->finished.wait(lock, [entry, wanted] {
        return entry->done || entry->handOverEarly || (entry->preview != nullptr && entry->previewRows >= wanted);
    });
    if (entry->done)
        return TakeFinished(*entry, result) ? LoadTaken::Whole : LoadTaken::Nothing;
    if (entry->handOverEarly) {
        // Taken as a read in the background: the overview and the whole follow.
        result = LoadResult{};
        result.ticket = entry->id;
        result.usedCode = code;
        result.fullWidth = entry->width;
        result.fullHeight = entry->height;
        entry->previewTaken = true;
        entry->whenDone = std::move(whenDone);
        entry->whenOverview = std::move(whenOverview);
        if (entry->overview && entry->whenOverview) {
            entry->whenOverview();
            entry->whenOverview = nullptr;
        }
        return LoadTaken::Background;
    }
    result.image = std::move(entry->preview);
    result.ticket = entry->id;
    entry->previewTaken = true;
    entry->whenDone = std::move(whenDone);
    return LoadTaken::Preview;
}

bool CImageLoader::TakeRest(uint64_t ticket, LoadResult& result)
{
    std::unique_lock lock(m_state->mutex);
    Entry* entry = FindTicket(*m_state, ticket);
    if (entry == nullptr)
        return false;
    entry->whenDone = nullptr;
    m_state->finished.wait(lock, [entry] { return entry->done; });
    return TakeFinished(*entry, result);
}

void CImageLoader::Abandon(uint64_t ticket)
{
    std::lock_guard lock(m_state->mutex);
    Entry* entry = FindTicket(*m_state, ticket);
    if (entry == nullptr)
        return;
    entry->whenDone = nullptr;
    entry->whenOverview = nullptr;
    entry->overview.reset();
    entry->abandoned = true;
    entry->taken = true;
    // A read in the background stops at its next rows.
    if (entry->progress)
        entry->progress->Stop();
    // A picture still being decoded is freed by the worker when it is done.
    if (entry->done)
        entry->result.image.reset();
}

void CImageLoader::DropUntaken()
{
    std::lock_guard lock(m_state->mutex);
    m_state->stop = true;
    for (Entry& entry : m_state->entries) {
        if (entry.done && !entry.taken && !entry.previewTaken) {
            entry.taken = true;
            entry.result.image.reset();
            entry.preview.reset();
        }
    }
}

void CImageLoader::SetRowsHookForTests(std::function<void(int32_t rows)> hook)
{
    // Set while no worker runs (the tests set it before Start and clear it after Finish).
    m_state->rowsHook = std::move(hook);
}

void CImageLoader::SetBackgroundHookForTests(std::function<void()> hook)
{
    // Set while no background read runs.
    m_state->backgroundHook = std::move(hook);
}

void CImageLoader::ReadAhead(const std::vector<std::string>& paths)
{
    struct Wanted {
        std::string path;
        FileIdentity identity;
        uint32_t code;
    };
    std::vector<Wanted> wanted;
    for (const std::string& path : paths) {
        Wanted w{path, {}, FormatForOpening(path)};
        if (w.code != IMAGE_FORMAT_RAW && IdentifyRegularFile(path.c_str(), w.identity))
            wanted.push_back(std::move(w));
    }
    const uint64_t cap = FixedPixelCap();
    State& state = *m_state;
    std::lock_guard lock(state.mutex);
    auto matches = [cap](const Entry& entry, const Wanted& w) {
        return entry.code == w.code && entry.identity == w.identity && entry.pixelCap == cap && entry.path == w.path;
    };
    // What is no longer wanted goes now, or when its read ends.
    for (auto it = state.ahead.begin(); it != state.ahead.end();) {
        const bool keep = std::any_of(wanted.begin(), wanted.end(), [&](const Wanted& w) { return matches(*it, w); });
        it->dropped = !keep;
        if (keep || (it->begun && !it->done)) {
            ++it;
            continue;
        }
        it = state.ahead.erase(it);
    }
    // The wanted files in their order, after those being dropped.
    for (const Wanted& w : wanted) {
        auto it = std::find_if(state.ahead.begin(), state.ahead.end(),
                               [&](const Entry& entry) { return !entry.dropped && matches(entry, w); });
        if (it == state.ahead.end()) {
            Entry entry;
            entry.path = w.path;
            entry.identity = w.identity;
            entry.code = w.code;
            entry.pixelCap = cap;
            entry.id = ++state.lastId;
            state.ahead.push_back(std::move(entry));
        } else {
            state.ahead.splice(state.ahead.end(), state.ahead, it);
        }
    }
    if (!state.aheadWorker.joinable()) {
        state.stopAhead = false;
        state.aheadWorker = std::thread([&state] { WorkAhead(state); });
    }
    state.wake.notify_all();
}

void CImageLoader::LoadWhole(const std::string& path, uint32_t code, std::unique_ptr<CDibImage> image,
                             LoadResult& result)
{
    if (Take(path, code, result))
        return;
    FileIdentity identity;
    if (code != IMAGE_FORMAT_RAW && IdentifyRegularFile(path.c_str(), identity)) {
        State& state = *m_state;
        std::unique_lock lock(state.mutex);
        auto it = std::find_if(state.ahead.begin(), state.ahead.end(), [&](const Entry& entry) {
            return !entry.dropped && entry.code == code && entry.identity == identity &&
                   entry.pixelCap == FixedPixelCap() && entry.path == path;
        });
        if (it != state.ahead.end() && it->begun) {
            state.finished.wait(lock, [&it] { return it->done; });
            const bool read = it->result.image != nullptr;
            if (read)
                result = std::move(it->result);
            state.ahead.erase(it);
            if (read)
                return;
        } else if (it != state.ahead.end()) {
            // Not begun yet: read here rather than wait behind another file.
            state.ahead.erase(it);
        }
    }
    ReadNow(path, code, std::move(image), result);
}

std::vector<std::string> CImageLoader::AheadPaths() const
{
    std::lock_guard lock(m_state->mutex);
    std::vector<std::string> paths;
    for (const Entry& entry : m_state->ahead)
        if (!entry.dropped)
            paths.push_back(entry.path);
    return paths;
}

void CImageLoader::Finish()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stop = true;
        m_state->stopAhead = true;
        m_state->wake.notify_all();
    }
    if (m_state->worker.joinable())
        m_state->worker.join();
    if (m_state->aheadWorker.joinable())
        m_state->aheadWorker.join();
    ReapBackground(*m_state, true);
    std::lock_guard lock(m_state->mutex);
    m_state->entries.clear();
    m_state->ahead.clear();
}
