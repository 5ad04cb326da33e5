// Helpers shared by the unit tests: image builders, byte buffers, temporary folders and a runner
// for the command-line program.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <spawn.h>
#include <string>
#include <vector>

#include "core/DibImage.h"
#include "core/ImageStream.h"

namespace testutil {

// Fills every pixel (and the palette of a palette image) with values from the seed.
inline void FillRandom(CDibImage& img, uint32_t seed)
{
    std::mt19937 rng(seed);
    if (RGBQUAD* pal = img.GetPalette())
        for (uint32_t i = 0; i < img.header.biClrUsed; i++)
            pal[i] = RGBQUAD{uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), 0};
    for (int32_t y = 0; y < img.GetHeight(); y++)
        for (uint32_t b = 0; b < img.info.rowBytes; b++)
            img.RowAddress(y)[b] = uint8_t(rng());
}

// An image that can be given a selection mask (no operation makes one).
class SelectedImage : public CDibImage {
public:
    using CDibImage::CDibImage;
    // Selects the pixels of box: columns left..right-1, rows bottom..top-1 (bottom-up).
    void Select(RECT box)
    {
        const size_t count = PixelCount();
        selection = AllocBuffer(count);
        std::memset(selection, 0, count);
        for (int32_t y = box.bottom; y < box.top; y++)
            for (int32_t x = box.left; x < box.right; x++)
                selection[size_t(y) * size_t(GetWidth()) + size_t(x)] = 1;
        info.selectionBox = box;
    }
};

inline CDibImage* MakeRandom(int32_t w, int32_t h, uint32_t bpp, uint32_t seed)
{
    auto* img = new CDibImage(w, h, bpp, 0);
    FillRandom(*img, seed);
    return img;
}

// Pixel-by-pixel equality through the accessors (padding bytes ignored).
inline bool SamePixels(const CDibImage& a, const CDibImage& b)
{
    if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight() || a.GetBpp() != b.GetBpp())
        return false;
    for (int32_t y = 0; y < a.GetHeight(); y++)
        for (int32_t x = 0; x < a.GetWidth(); x++)
            if (!(a.GetPixelColor(x, y) == b.GetPixelColor(x, y)) || a.GetPixelIndex(x, y) != b.GetPixelIndex(x, y))
                return false;
    return true;
}

inline std::vector<uint8_t> EncodeToBytes(CDibImage& img, uint32_t code)
{
    CImageStream stream(CImageStream::MemoryKind);
    if (!img.Encode(stream, code))
        return {};
    return std::vector<uint8_t>(stream.Data(), stream.Data() + stream.Size());
}

inline bool DecodeBytes(CDibImage& img, const std::vector<uint8_t>& bytes, uint32_t code)
{
    CImageStream stream(bytes.data(), bytes.size());
    return img.Decode(stream, code);
}

// Little-endian writers for hand-made file fixtures.
struct Bytes {
    std::vector<uint8_t> data;
    Bytes& u8(uint32_t v) { data.push_back(uint8_t(v)); return *this; }
    Bytes& u16(uint32_t v) { u8(v); return u8(v >> 8); }
    Bytes& u32(uint32_t v) { u16(v); return u16(v >> 16); }
    Bytes& fill(size_t n, uint8_t v) { data.insert(data.end(), n, v); return *this; }
    Bytes& raw(const std::vector<uint8_t>& v) { data.insert(data.end(), v.begin(), v.end()); return *this; }
    Bytes& text(const std::string& s) { data.insert(data.end(), s.begin(), s.end()); return *this; }
};

// A fresh folder under the system temporary folder, removed with its contents at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    std::string Path(const std::string& name) const { return (dir / name).string(); }
    void Write(const std::string& name, const std::vector<uint8_t>& bytes) const;
    std::vector<uint8_t> Read(const std::string& name) const;

private:
    std::filesystem::path dir;
};

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs lumacrest-cli with the arguments and collects its exit status and output.
RunResult RunCli(const std::vector<std::string>& args);

// Starts lumacrest-cli with the arguments and the file actions (null: none); its process id,
// or -1 when it could not start.
pid_t SpawnCli(const std::vector<std::string>& args, const posix_spawn_file_actions_t* actions);

// Waits for the process and returns its exit status (128 + signal when killed), or -1.
int WaitForExit(pid_t pid);

} // namespace testutil
