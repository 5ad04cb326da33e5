// The loader the application owns: it reads every picture a document opens. The files named on
// the command line are read ahead, from the first line of main, on a worker thread while the
// toolkit starts: each picture whose format needs no questions is decoded exactly as opening it
// would; a DLR picture asks for its size first, so only its bytes are fetched. The document that
// then opens the same file (same device, inode, size and modification time, same format, same
// pixel cap) takes the finished picture instead of reading the file again, or, for a picture
// decoded from the top, its top rows first and the rest when they are done. Any other picture
// is read when it is opened.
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
    // For a preview: what LoadRest and Abandon are given.
    uint64_t ticket = 0;
};

enum class LoadTaken {
    Nothing, // not read ahead: Load read the file itself
    Whole,   // the finished picture
    Preview, // the top of the picture; the rest follows through LoadRest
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

    // Opens path in format code into `image` (prepared with the DLR values for a DLR picture):
    // the picture read ahead when there is one, its preview when that comes first, otherwise a
    // read now. For a preview, whenRestReady runs once on the worker thread when the rest is read
    // (unless abandoned first); it should only post to the user-interface thread, which then
    // calls LoadRest. result.image is the picture, valid or with its lastError.
    LoadTaken Load(const std::string& path, uint32_t code, std::unique_ptr<CDibImage> image, LoadResult& result,
                   std::function<void()> whenRestReady);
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
    // As Take, but hands out the preview when there is one before the whole picture.
    LoadTaken TakeEarly(const std::string& path, uint32_t code, LoadResult& result, std::function<void()> whenDone);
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

    struct State;

private:
    std::unique_ptr<State> m_state;
};
