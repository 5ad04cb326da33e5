// One conversion as lumacrest-cli does it: read a file with the read options, apply the planned
// operations left to right and save the result by its format code. Shared by the single-file
// and the batch forms of "convert"; messages are handed back instead of printed, so a batch can
// print them between its progress lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CliOperations.h"
#include "core/DibImage.h"

// Exit statuses: success, a file could not be read or written, a usage error.
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

struct ReadOptions {
    int32_t frame = 0;
    int32_t rawWidth = 512;
    int32_t rawHeight = 256;
    bool rawSkipHeader = true;
    uint32_t rawMaxHeader = 1024;
    int quality = -1;
    int32_t xDpi = -1;
    int32_t yDpi = -1;
    // A JPEG picture turned upright by its Exif orientation; otherwise its pixels in the file's order.
    bool autoOrient = false;
};

struct PlannedOp {
    std::string name;
    OpAction action;
    std::vector<std::string> outputSuffixes = {}; // further files it writes beside the output
};

// Lines for stderr, each already starting with "lumacrest-cli: ".
using Messages = std::vector<std::string>;

// Reads path by its extension (rescued by content when the extension lies). On failure the
// reason is added to messages; a rescue adds a note and succeeds. With autoOrient a JPEG
// picture is turned upright as its Exif orientation says.
bool ReadImage(CDibImage& image, const std::string& path, const ReadOptions& opt, Messages& messages);

// Reads in, applies the options and the plan and writes out (atomically) in outFormat. A failing
// operation's message starts with opPrefix (the batch form names the input there).
bool ConvertFile(const std::string& in, const std::string& out, uint32_t outFormat, const ReadOptions& opt,
                 const std::vector<PlannedOp>& plan, const std::string& opPrefix, Messages& messages);

void PrintMessages(const Messages& messages);
