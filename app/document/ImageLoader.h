// The loader the application owns: it reads every picture a document opens. The files named on
// the command line are read ahead, from the first line of main, on a worker thread while the
// toolkit starts: each picture whose format needs no questions is decoded exactly as opening it
// would; a DLR picture asks for its size first, so only its bytes are fetched. The document that
// then opens the same file (same device, inode, size and modification time, same format, same
// pixel cap) takes the finished picture instead of reading the file again, or, for a picture
// decoded from the top, its top rows first and the rest when they are done (a large JPEG picture:
// an overview first, as below). Any other picture is read when it is opened.
//
// A large picture opened at any other time is read on a worker (Load answers Background at
// once): its document shows the read's progress, then the whole picture. A large JPEG file also
// gives an overview first, decoded reduced by libjpeg's DCT scaling on a second worker beside
// the whole one, about the size the window shows the picture fitted at.
//
// Later the loader also reads ahead the pictures a user is about to step to (the neighbours of
// the picture shown): a second worker decodes the few files ReadAhead names, and LoadWhole hands
// such a picture over finished.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CDibImage;

struct LoadResult {
    // The picture as the read left it: valid, or empty with its lastError. For a preview: a
    // picture of the full size whose top rows are decoded and the rest still black.
    std::unique_ptr<CDibImage> image;
    // The format that was read (see DecodeFile).
    uint32_t usedCode = 0;
    // Counter readings (CTiming::ReadCounter) around the read.
    uint64_t counterStart = 0;
    uint64_t counterEnd = 0;
    // For a preview or a read in the background: what LoadRest, Abandon, TakeOverview and
    // Progress are given.
    uint64_t ticket = 0;
    // For a read in the background: the picture's size from its header (0 x 0 when the format
    // tells it only by decoding).
    int32_t fullWidth = 0;
    int32_t fullHeight = 0;
};

enum class LoadTaken {
    Nothing, // not read ahead: Load read the file itself
    Whole,   // the finished picture
    Preview, // the top of the picture; the rest follows through LoadRest
    Background, // nothing yet: an overview may follow (TakeOverview), the whole through LoadRest
};

class CImageLoader {
public:
    CImageLoader();
    // Drops what no document took and ends the worker (waiting for a read under way).
    ~CImageLoader();
    CImageLoader(const CImageLoader&) = delete;
    CImageLoader& operator=(const CImageLoader&) = delete;

    // Starts the worker over argv[1..]: every argument naming a regular file, in order, skipping
    // the value of --max-pixels, which sets the pixel cap first. Nothing when no file is named or
    // a worker has already started.
    void Start(int argc, char** argv);
    // From now on a picture decoded from the top (JPEG, non-interlaced PNG, bottom-up BMP, without
    // alpha) is also copied into a preview once its top `rows` rows are done and more remain; 0:
    // no previews. May be called before Start and again later: a preview with fewer rows than
    // the last call asks for is not handed out (Load waits for the whole picture instead).
    void WantPreviews(int32_t rows);

    // Pictures of this size take long enough to read (tens of milliseconds and up) to be read in
    // the background; from this size on an overview comes first.
    static constexpr uint64_t kBackgroundMinPixels = uint64_t(4) << 20;
    static constexpr uint64_t kOverviewMinPixels = uint64_t(24) << 20;

    // Pictures Load opens from now on are read in the background when their header gives at
    // least minPixels pixels (or, for a format whose header is not looked at, the file holds at
    // least minPixels bytes); 0: never.
    void ReadLargeInBackground(uint64_t minPixels);
    // A JPEG picture read in the background of at least minPixels pixels gets an overview that
    // covers it fitted into a room of this size (OverviewScale); a room of 0: no overviews.
    void WantOverviews(int32_t roomWidth, int32_t roomHeight, uint64_t minPixels);

    // Opens path in format code into `image` (prepared with the DLR values for a DLR picture):
    // the picture read ahead when there is one, its preview when that comes first, a large
    // picture in the background, otherwise a read now. For a preview or a read in the
    // background, whenRestReady runs once on a worker thread when the whole is read (unless
    // abandoned first) and whenOverviewReady when an overview is (never after the whole); both
    // should only post to the user-interface thread, which then calls LoadRest or TakeOverview.
    // result.image is the picture, valid or with its lastError; null for Background.
    LoadTaken Load(const std::string& path, uint32_t code, std::unique_ptr<CDibImage> image, LoadResult& result,
                   std::function<void()> whenRestReady, std::function<void()> whenOverviewReady = {});
    // The overview of a read in the background, once whenOverviewReady has run; false when there
    // is none (any more).
    bool TakeOverview(uint64_t ticket, LoadResult& result);
    // How far a read in the background has got: 0..99, or -1 when its codec does not tell.
    int32_t Progress(uint64_t ticket) const;
    // The whole picture after a preview, waiting for it if need be; read now when the worker has
    // none after all (the file changed while it was read, memory ran out there).
    void LoadRest(uint64_t ticket, const std::string& path, uint32_t code, LoadResult& result);
    // The preview's document is closing: whenRestReady will not run and the rest is dropped.
    void Abandon(uint64_t ticket);
    // No more documents will take pictures read ahead: the files not begun are skipped and what
    // nobody took is freed. A picture being read for a preview goes on.
    void DropUntaken();

    // The picture read ahead for path in format code, waiting until the worker has it; false when
    // there is none (a file not named, a DLR picture, a file changed since, already taken).
    bool Take(const std::string& path, uint32_t code, LoadResult& result);
    // As Take, but hands out the preview when there is one before the whole picture, or, for a
    // large JPEG picture, nothing yet (Background): its overview follows, then the whole.
    LoadTaken TakeEarly(const std::string& path, uint32_t code, LoadResult& result, std::function<void()> whenDone,
                        std::function<void()> whenOverview = {});
    // The whole picture after a preview from the worker; false when it has none.
    bool TakeRest(uint64_t ticket, LoadResult& result);
    // Decodes these files ahead on the neighbours' worker, in order, in place of the ones asked
    // before: a picture already read or being read is kept, the others are freed (one being read
    // when it is done). DLR pictures and files that are not regular are left out.
    void ReadAhead(const std::vector<std::string>& paths);
    // Opens path in format code whole: the picture read ahead (at start or by ReadAhead), waiting
    // for it if it is being read, otherwise a read now into `image`.
    void LoadWhole(const std::string& path, uint32_t code, std::unique_ptr<CDibImage> image, LoadResult& result);
    // The files ReadAhead holds or reads now, in order (for tests).
    std::vector<std::string> AheadPaths() const;

    // Drops what no document took and ends the workers; a later Start may begin again.
    void Finish();
    // For tests: called on the worker with each count of top rows decoded, after the preview.
    void SetRowsHookForTests(std::function<void(int32_t rows)> hook);
    // For tests: called on a background read's worker just before it reads the whole picture
    // (its overview is being read meanwhile).
    void SetBackgroundHookForTests(std::function<void()> hook);

    struct State;

private:
    // Starts the read of a large picture on a worker; false when it is not large.
    bool StartInBackground(const std::string& path, uint32_t code, LoadResult& result, std::function<void()> whenDone,
                           std::function<void()> whenOverview);

    std::unique_ptr<State> m_state;
};
