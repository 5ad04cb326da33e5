// The malformed-file suite: manifest.txt beside the crafted files lists, for each file, how it is
// read (frame, DLR parameters) and what reading must give: a refusal with its exact message, or an
// image of a given size and depth whose pixels hash to a given value (the documented partial
// image). Shared by the unit test and the plain replay program used under valgrind.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/DibImage.h"
#include "core/ImageStream.h"
#include "core/Limits.h"

namespace malformed {

struct Case {
    std::string file;    // <format>/<name>, relative to the suite folder
    int32_t frame = 0;
    int32_t rawWidth = 0, rawHeight = 0;
    bool rawSkip = false;
    uint32_t rawMax = 0;
    bool expectImage = false;
    std::string message;  // expected refusal
    std::string size;     // expected "<width>x<height>x<bpp>"
    std::string hash;     // expected pixel hash, 8 hex digits
    int line = 0;
};

struct Outcome {
    bool ok = false;
    std::string message;
    std::string size;
    std::string hash;
};

// The folder of pasted packed DIBs: read by the clipboard reader, which refuses silently.
constexpr int32_t kDibFolder = 12;

inline int32_t CodeOf(const std::string& file)
{
    static const char* const kFolders[] = {"bmp", "gif", "jpeg", "png", "ico", "tiff", "tga", "pcx", "raw", "webp", "avif", "heif", "dib"};
    const std::string folder = file.substr(0, file.find('/'));
    for (int32_t i = 0; i < int32_t(std::size(kFolders)); i++)
        if (folder == kFolders[i])
            return i;
    return -1;
}

inline bool IsDib(const Case& c) { return CodeOf(c.file) == kDibFolder; }

// Reads bytes as the case says: a codec from memory, or a pasted block.
inline bool Read(const Case& c, const std::vector<uint8_t>& bytes, CDibImage& image)
{
    if (IsDib(c))
        return image.CreateFromHANDLE(bytes.data(), bytes.size());
    const uint32_t code = uint32_t(CodeOf(c.file));
    CImageStream stream(bytes.data(), bytes.size());
    image.info.formatCode = code;
    image.info.frameToLoad = c.frame;
    image.info.rawWidth = c.rawWidth;
    image.info.rawHeight = c.rawHeight;
    image.info.rawSkipHeader = c.rawSkip;
    image.info.rawMaxHeader = c.rawMax;
    return image.Decode(stream, code);
}

// FNV-1a over every pixel's colour (and opacity, with an alpha plane), top row first.
inline std::string PixelHash(const CDibImage& image)
{
    uint32_t h = 2166136261u;
    auto mix = [&h](uint8_t b) { h = (h ^ b) * 16777619u; };
    for (int32_t y = image.GetHeight() - 1; y >= 0; y--)
        for (int32_t x = 0; x < image.GetWidth(); x++) {
            const RGBQUAD c = image.GetPixelColor(x, y);
            mix(c.rgbRed);
            mix(c.rgbGreen);
            mix(c.rgbBlue);
            if (image.GetAlphaPlane() != nullptr)
                mix(image.AlphaGetPixel(x, y));
        }
    char text[9];
    std::snprintf(text, sizeof(text), "%08x", h);
    return text;
}

// Lines: "<file> [frame=N] [raw=W,H,SKIP,MAX] -> error <message>", "<file> -> refused" (no
// message) or "<file> [options] -> image <W>x<H>x<BPP> <hash>"; '#' starts a comment line.
inline std::vector<Case> ReadManifest(const std::string& path, std::string& error)
{
    std::vector<Case> cases;
    std::ifstream in(path);
    if (!in) {
        error = "cannot open " + path;
        return cases;
    }
    std::string text;
    int lineNumber = 0;
    while (std::getline(in, text)) {
        lineNumber++;
        if (text.empty() || text[0] == '#')
            continue;
        const size_t arrow = text.find(" -> ");
        if (arrow == std::string::npos) {
            error = "line " + std::to_string(lineNumber) + ": no ' -> '";
            return {};
        }
        Case c;
        c.line = lineNumber;
        std::istringstream head(text.substr(0, arrow));
        head >> c.file;
        for (std::string option; head >> option;) {
            if (option.rfind("frame=", 0) == 0) {
                c.frame = std::stoi(option.substr(6));
            } else if (option.rfind("raw=", 0) == 0) {
                unsigned w = 0, hgt = 0, skip = 0, max = 0;
                if (std::sscanf(option.c_str() + 4, "%u,%u,%u,%u", &w, &hgt, &skip, &max) != 4) {
                    error = "line " + std::to_string(lineNumber) + ": bad raw=";
                    return {};
                }
                c.rawWidth = int32_t(w);
                c.rawHeight = int32_t(hgt);
                c.rawSkip = skip != 0;
                c.rawMax = max;
            }
        }
        const std::string expect = text.substr(arrow + 4);
        if (expect == "refused") {
            // A silent refusal (the paste reader gives no message).
        } else if (expect.rfind("error ", 0) == 0) {
            c.message = expect.substr(6);
        } else if (expect.rfind("image ", 0) == 0) {
            c.expectImage = true;
            std::istringstream tail(expect.substr(6));
            tail >> c.size >> c.hash;
        } else {
            error = "line " + std::to_string(lineNumber) + ": expected 'error' or 'image'";
            return {};
        }
        cases.push_back(c);
    }
    return cases;
}

inline std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Reads bytes as the case's format from memory, with the default pixel cap.
inline Outcome RunBytes(const Case& c, const std::vector<uint8_t>& bytes)
{
    const uint64_t savedCap = MaxPixels();
    SetMaxPixels(uint64_t(1) << 28);
    CDibImage image;
    Outcome out;
    out.ok = Read(c, bytes, image);
    SetMaxPixels(savedCap);
    if (!out.ok) {
        out.message = image.GetLastError();
        return out;
    }
    out.size = std::to_string(image.GetWidth()) + "x" + std::to_string(image.GetHeight()) + "x" +
               std::to_string(image.GetBpp());
    out.hash = PixelHash(image);
    // Everything the image holds is read once more, in case a pixel escaped the hash.
    CImageStream bmp(CImageStream::MemoryKind);
    if (image.Encode(bmp, IMAGE_FORMAT_BMP)) {
        uint32_t sum = 0;
        for (int32_t i = 0; i < bmp.Size(); i++)
            sum += bmp.Data()[i];
        if (sum == 0xFFFFFFFFu)
            out.hash += "!";
    }
    return out;
}

inline Outcome Run(const Case& c, const std::string& folder) { return RunBytes(c, ReadFile(folder + "/" + c.file)); }

// The outcome as a manifest right-hand side, for messages and for writing new entries.
inline std::string Describe(const Outcome& o)
{
    if (o.ok)
        return "image " + o.size + " " + o.hash;
    return o.message.empty() ? "refused" : "error " + o.message;
}

inline std::string Expected(const Case& c)
{
    if (c.expectImage)
        return "image " + c.size + " " + c.hash;
    return c.message.empty() ? "refused" : "error " + c.message;
}

} // namespace malformed
