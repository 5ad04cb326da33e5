// Camera-like DLR files for the tests: a smooth gray scene (neighbouring rows alike, as in a
// photograph) with a little noise, rows padded to four bytes, top row first, optionally after
// a text header. No value is 0x0D, so the pixels never hold a CR LF pair.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace dlrtest {

inline const std::string kHeader = "CAM 1\r\nDL1\r\n";

inline std::vector<uint8_t> CameraPixels(int32_t width, int32_t height, uint32_t seed = 1)
{
    const size_t rowBytes = (size_t(width) + 3) & ~size_t(3);
    std::vector<uint8_t> bytes(rowBytes * size_t(height), 0);
    std::mt19937 rng(seed);
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++) {
            const double v = 128 + 60 * std::sin(x / 13.0 + y / 29.0) + 35 * std::cos(y / 11.0 - x / 37.0);
            bytes[size_t(y) * rowBytes + size_t(x)] = uint8_t(int(v) + int(rng() % 5));
        }
    return bytes;
}

inline std::vector<uint8_t> CameraFile(int32_t width, int32_t height, bool header, uint32_t seed = 1)
{
    std::vector<uint8_t> file;
    if (header)
        file.assign(kHeader.begin(), kHeader.end());
    const std::vector<uint8_t> pixels = CameraPixels(width, height, seed);
    file.insert(file.end(), pixels.begin(), pixels.end());
    return file;
}

} // namespace dlrtest
