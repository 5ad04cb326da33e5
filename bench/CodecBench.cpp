// Decode and encode times of the codecs on a 4000 x 3000 photo-like picture, through memory
// streams (no disk in the measurement). PCX has no writer, so its file is built here.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "core/DibImage.h"
#include "core/ImageStream.h"

namespace {

constexpr int32_t kWidth = 4000;
constexpr int32_t kHeight = 3000;

// Smooth shading with fine grain, as a camera picture has.
const CDibImage& Photo()
{
    // Built on the first call and kept for the whole run; the fixed seed gives every codec the
    // same pixels.
    static const std::unique_ptr<CDibImage> photo = [] {
        auto img = std::make_unique<CDibImage>(kWidth, kHeight, 24, IMAGE_FORMAT_BMP);
        std::mt19937 rng(1234);
        for (int32_t y = 0; y < kHeight; y++) {
            uint8_t* row = img->RowAddress(y);
            for (int32_t x = 0; x < kWidth; x++) {
                const double u = double(x) / kWidth, v = double(y) / kHeight;
                // The remainder 0..8 less 4 gives a grain of -4..4, shared by the three channels
                // of a pixel so that it changes brightness rather than hue.
                const int grain = int(rng() % 9) - 4;
                const double r = 128 + 100 * std::sin(6.0 * u + 2.0 * v);
                const double g = 128 + 90 * std::cos(4.0 * v - 3.0 * u);
                const double b = 128 + 80 * std::sin(9.0 * u * v + 1.0);
                // Bytes go in as blue, green, red. The widest channel, red, swings 28..228 and
                // with grain 24..232, so the clamp only matters if the amplitudes are raised.
                row[3 * x] = uint8_t(std::clamp(int(b) + grain, 0, 255));
                row[3 * x + 1] = uint8_t(std::clamp(int(g) + grain, 0, 255));
                row[3 * x + 2] = uint8_t(std::clamp(int(r) + grain, 0, 255));
            }
        }
        return img;
    }();
    return *photo;
}

std::vector<uint8_t> Encoded(uint32_t code)
{
    // Encodes a copy, which leaves the shared picture untouched.
    CDibImage copy(Photo(), true, false, false);
    CImageStream stream(CImageStream::MemoryKind);
    // An empty vector tells Decode that there is nothing to measure.
    if (!copy.Encode(stream, code))
        return {};
    return std::vector<uint8_t>(stream.Data(), stream.Data() + stream.Size());
}

void Decode(benchmark::State& state, uint32_t code)
{
    // Encoding happens once, before the loop, so only decoding is timed.
    const std::vector<uint8_t> bytes = Encoded(code);
    if (bytes.empty()) {
        state.SkipWithError("could not encode the picture");
        return;
    }
    for (auto _ : state) {
        // A new stream starts at the first byte again, and a new image keeps one pass from reusing
        // the result of the last. Making and destroying both is part of the measured time.
        CImageStream stream(bytes.data(), bytes.size());
        CDibImage img;
        if (!img.Decode(stream, code)) {
            state.SkipWithError(img.GetLastError());
            return;
        }
        benchmark::DoNotOptimize(img.GetBits());
    }
    state.counters["bytes"] = double(bytes.size());
}

void Encode(benchmark::State& state, uint32_t code)
{
    // One copy serves all iterations, so copying the picture stays out of the measurement.
    CDibImage img(Photo(), true, false, false);
    size_t size = 0;
    for (auto _ : state) {
        // Each pass writes into an empty stream; otherwise the output would pile up. The growth of
        // its memory is timed as well.
        CImageStream stream(CImageStream::MemoryKind);
        if (!img.Encode(stream, code)) {
            state.SkipWithError(img.GetLastError());
            return;
        }
        // Kept outside the loop so that the counter can report the file size of the last pass.
        size = size_t(stream.Size());
        benchmark::DoNotOptimize(stream.Data());
    }
    state.counters["bytes"] = double(size);
}

// The picture as a 24-bit PCX file: three run-length coded planes per line, red first.
std::vector<uint8_t> PcxFile()
{
    const CDibImage& img = Photo();
    const int32_t w = img.GetWidth(), h = img.GetHeight();
    // PCX lines have an even length: width 4000 stays 4000, while 4001 would give 4002.
    const size_t bytesPerLine = size_t(w + (w & 1));
    // The header is 128 bytes, and fields not set below stay zero. Two-byte values are
    // little-endian: the last column 3999 is 0x0F9F, stored as 9F 0F.
    std::vector<uint8_t> out(128, 0);
    out[0] = 10;
    out[1] = 5;
    out[2] = 1;
    out[3] = 8;
    out[8] = uint8_t((w - 1) & 0xFF);
    out[9] = uint8_t((w - 1) >> 8);
    out[10] = uint8_t((h - 1) & 0xFF);
    out[11] = uint8_t((h - 1) >> 8);
    out[65] = 3;
    out[66] = uint8_t(bytesPerLine & 0xFF);
    out[67] = uint8_t(bytesPerLine >> 8);
    // Starts zeroed, so the padding byte of an odd width is 0 in every line.
    std::vector<uint8_t> plane(bytesPerLine);
    for (int32_t k = 0; k < h; k++) {
        // Rows of the bitmap run bottom-up while PCX begins with the top line, so the last row is
        // written first.
        const uint8_t* row = img.RowAddress(h - 1 - k);
        // Counting down from offset 2 turns the blue, green, red pixels into a red, a green and a
        // blue plane.
        for (int channel = 2; channel >= 0; channel--) {
            for (int32_t x = 0; x < w; x++)
                plane[size_t(x)] = row[3 * x + channel];
            // A count byte has its two top bits set and the length in the low six, hence the limit
            // of 63. Five bytes 0x20 become C5 20 and a single 0x20 stays as it is, but a single
            // 0xC8 must become C1 C8, or a reader would take it for a count. Runs end with the
            // plane's line.
            for (size_t i = 0; i < bytesPerLine;) {
                size_t run = 1;
                while (i + run < bytesPerLine && run < 63 && plane[i + run] == plane[i])
                    run++;
                if (run > 1 || plane[i] >= 0xC0)
                    out.push_back(uint8_t(0xC0 | run));
                out.push_back(plane[i]);
                i += run;
            }
        }
    }
    return out;
}

void DecodePcx(benchmark::State& state)
{
    // Built before the loop, so the run-length coding above is not timed.
    const std::vector<uint8_t> bytes = PcxFile();
    for (auto _ : state) {
        CImageStream stream(bytes.data(), bytes.size());
        CDibImage img;
        if (!img.Decode(stream, IMAGE_FORMAT_PCX)) {
            state.SkipWithError(img.GetLastError());
            return;
        }
        benchmark::DoNotOptimize(img.GetBits());
    }
    state.counters["bytes"] = double(bytes.size());
}

} // namespace

// The second argument only names the case; the format code after it is what the function receives.
BENCHMARK_CAPTURE(Decode, Bmp, IMAGE_FORMAT_BMP)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Encode, Bmp, IMAGE_FORMAT_BMP)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Decode, Tga, IMAGE_FORMAT_TGA)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Encode, Tga, IMAGE_FORMAT_TGA)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodePcx)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Decode, Jpeg, IMAGE_FORMAT_JPG)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Encode, Jpeg, IMAGE_FORMAT_JPG)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Decode, Png, IMAGE_FORMAT_PNG)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Encode, Png, IMAGE_FORMAT_PNG)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Decode, Tiff, IMAGE_FORMAT_TIF)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Encode, Tiff, IMAGE_FORMAT_TIF)->Unit(benchmark::kMillisecond);
