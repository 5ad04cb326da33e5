// Reading the files named on the command line while the toolkit starts. From the first line of
// main a worker thread decodes each named picture whose format needs no questions, exactly as
// opening it would; a DLR picture asks for its size first, so only its bytes are fetched. The
// document that then opens the same file (same device, inode, size and modification time, same
// format, same pixel cap) takes the finished picture instead of reading the file again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class CDibImage;

struct ReadAheadResult {
    // The picture as the read left it: valid, or empty with its lastError.
    std::unique_ptr<CDibImage> image;
    // The format that was read (see DecodeFile).
    uint32_t usedCode = 0;
    // Clock readings (QueryPerformanceCounter) around the read.
    int64_t counterStart = 0;
    int64_t counterEnd = 0;
};

class CReadAhead {
public:
    // Starts the worker over argv[1..]: every argument naming a regular file, in order, skipping
    // the value of --max-pixels, which sets the pixel cap first. Nothing when no file is named.
    static void Start(int argc, char** argv);
    // The picture read ahead for path in format code, waiting until the worker has it; false when
    // there is none (a file not named, a DLR picture, a file changed since, already taken).
    static bool Take(const std::string& path, uint32_t code, ReadAheadResult& result);
    // Drops what no document took and ends the worker.
    static void Finish();
};
