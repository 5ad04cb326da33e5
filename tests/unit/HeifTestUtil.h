// HEIF files made with heif-enc (libheif's encoder tool, HEVC through x265) from PNG files written
// here with libpng: 8- or 16-bit RGB or RGBA; heif-enc puts several PNG files into one HEIF file
// as several top-level images, the first the primary one. For the codec, document and fuzz-seed
// code; no test framework.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <png.h>
#include <stdlib.h>

namespace heiftest {

// RGBA samples of 8 or 16 bits, top row first; alpha is written only when asked.
struct Picture {
    int width = 0;
    int height = 0;
    int depth = 8;
    bool alpha = false;
    std::vector<uint16_t> rgba;
};

// A picture of one colour.
inline Picture Solid(int width, int height, uint16_t r, uint16_t g, uint16_t b)
{
    Picture p{width, height, 8, false, {}};
    for (int i = 0; i < width * height; i++)
        p.rgba.insert(p.rgba.end(), {r, g, b, 255});
    return p;
}

inline bool WritePng(const std::string& path, const Picture& p)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    bool ok = info != nullptr;
    if (ok && setjmp(png_jmpbuf(png)) != 0)
        ok = false;
    else if (ok) {
        png_init_io(png, file);
        png_set_IHDR(png, info, uint32_t(p.width), uint32_t(p.height), p.depth,
                     p.alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        const size_t channels = p.alpha ? 4 : 3;
        std::vector<uint8_t> row;
        for (int y = 0; y < p.height; y++) {
            row.clear();
            for (int x = 0; x < p.width; x++)
                for (size_t c = 0; c < channels; c++) {
                    const uint16_t v = p.rgba[(size_t(y) * size_t(p.width) + size_t(x)) * 4 + c];
                    if (p.depth == 16)
                        row.push_back(uint8_t(v >> 8));
                    row.push_back(uint8_t(v));
                }
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
    }
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0 && ok;
}

inline std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool HeifEncAvailable() { return std::system("heif-enc --help >/dev/null 2>&1") == 0; }

// A scratch folder, removed with everything in it when the object goes.
struct ScratchDir {
    std::string path;
    ScratchDir()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/heiftest-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr)
            path = pattern;
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
};

// Runs heif-enc with the options on the PNG files and returns the HEIF file; empty when it fails.
inline std::vector<uint8_t> EncodeFiles(const std::vector<std::string>& pngs, const std::string& options,
                                        const std::string& folder)
{
    const std::string out = folder + "/out.heic";
    std::string command = "heif-enc " + options + " -o '" + out + "'";
    for (const std::string& png : pngs)
        command += " '" + png + "'";
    command += " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return {};
    return ReadBytes(out);
}

// The pictures as PNG files, then one HEIF file made of them by heif-enc with the options
// (for example "-L -p chroma=444 --matrix_coefficients=0", "-q 80", "-b 10"); empty on failure.
inline std::vector<uint8_t> Encode(const std::vector<Picture>& pictures, const std::string& options)
{
    ScratchDir dir;
    if (dir.path.empty())
        return {};
    std::vector<std::string> pngs;
    for (const Picture& p : pictures) {
        pngs.push_back(dir.path + "/in" + std::to_string(pngs.size()) + ".png");
        if (!WritePng(pngs.back(), p))
            return {};
    }
    return EncodeFiles(pngs, options, dir.path);
}

// heif-enc's options for its closest to lossless output (4:4:4, RGB kept as is).
inline const char* NearLossless() { return "-L -p chroma=444 --matrix_coefficients=0"; }

} // namespace heiftest
