// Reading the files named on the command line while the toolkit starts. From the first line of
// main a worker thread decodes each named picture whose format needs no questions, exactly as
// opening it would; a DLR picture asks for its size first, so only its bytes are fetched. The
// document that then opens the same file (same device, inode, size and modification time, same
// format, same pixel cap) takes the finished picture instead of reading the file again, or, for
// a picture decoded from the top, its top rows first and the rest when they are done.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CDibImage;

struct ReadAheadResult {
    // The picture as the read left it: valid, or empty with its lastError. For a preview: a
    // picture of the full size whose top rows are decoded and the rest still black.
    std::unique_ptr<CDibImage> image;
    // The format that was read (see DecodeFile).
    uint32_t usedCode = 0;
    // Clock readings (QueryPerformanceCounter) around the read.
    int64_t counterStart = 0;
    int64_t counterEnd = 0;
    // For a preview: what TakeRest and Abandon are given.
    uint64_t ticket = 0;
};

enum class ReadAheadTaken {
    Nothing, // not read ahead: the document reads the file itself
    Whole,   // the finished picture
    Preview, // the top of the picture; the rest follows through TakeRest
};

class CReadAhead {
public:
    // Starts the worker over argv[1..]: every argument naming a regular file, in order, skipping
    // the value of --max-pixels, which sets the pixel cap first. Nothing when no file is named.
    static void Start(int argc, char** argv);
    // The picture read ahead for path in format code, waiting until the worker has it; false when
    // there is none (a file not named, a DLR picture, a file changed since, already taken).
    static bool Take(const std::string& path, uint32_t code, ReadAheadResult& result);
    // From now on a picture decoded from the top (JPEG, non-interlaced PNG, bottom-up BMP, without
    // alpha) is also copied into a preview once its top `rows` rows are done and more remain; 0:
    // no previews. May be called before Start and again later: a preview with fewer rows than
    // the last call asks for is not handed out (TakeEarly waits for the whole picture instead).
    static void WantPreviews(int32_t rows);
    // As Take, but hands out the preview when there is one before the whole picture. whenDone
    // then runs once, on the worker thread, when the rest is read (unless abandoned first); it
    // should only post to the user-interface thread, which then calls TakeRest.
    static ReadAheadTaken TakeEarly(const std::string& path, uint32_t code, ReadAheadResult& result,
                                    std::function<void()> whenDone);
    // The whole picture after a preview, waiting for it if need be; false when there is none
    // (the file changed while it was read, memory ran out): the document reads it itself.
    static bool TakeRest(uint64_t ticket, ReadAheadResult& result);
    // The preview's document is closing: whenDone will not run and the rest is dropped.
    static void Abandon(uint64_t ticket);
    // No more documents will take pictures: the files not begun are skipped and what nobody took
    // is freed. A picture being read for a preview goes on.
    static void DropUntaken();
    // Drops what no document took and ends the worker (waiting for a read under way).
    static void Finish();
    // For tests: called on the worker with each count of top rows decoded, after the preview.
    static void SetRowsHookForTests(std::function<void(int32_t rows)> hook);
};
