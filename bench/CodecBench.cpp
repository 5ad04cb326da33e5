// Decode and encode times of the JPEG, PNG and TIFF codecs on a 4000 x 3000 photo-like picture,
// through memory streams (no disk in the measurement).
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
    static const std::unique_ptr<CDibImage> photo = [] {
        auto img = std::make_unique<CDibImage>(kWidth, kHeight, 24, IMAGE_FORMAT_BMP);
        std::mt19937 rng(1234);
        for (int32_t y = 0; y < kHeight; y++) {
            uint8_t* row = img->RowAddress(y);
            for (int32_t x = 0; x < kWidth; x++) {
                const double u = double(x) / kWidth, v = double(y) / kHeight;
                const int grain = int(rng() % 9) - 4;
                const double r = 128 + 100 * std::sin(6.0 * u + 2.0 * v);
                const double g = 128 + 90 * std::cos(4.0 * v - 3.0 * u);
                const double b = 128 + 80 * std::sin(9.0 * u * v + 1.0);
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
    CDibImage copy(Photo(), true, false, false);
    CImageStream stream(CImageStream::MemoryKind);
    if (!copy.Encode(stream, code))
        return {};
    return std::vector<uint8_t>(stream.Data(), stream.Data() + stream.Size());
}

void Decode(benchmark::State& state, uint32_t code)
{
    const std::vector<uint8_t> bytes = Encoded(code);
    if (bytes.empty()) {
        state.SkipWithError("could not encode the picture");
        return;
    }
    for (auto _ : state) {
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
    CDibImage img(Photo(), true, false, false);
    size_t size = 0;
    for (auto _ : state) {
        CImageStream stream(CImageStream::MemoryKind);
        if (!img.Encode(stream, code)) {
            state.SkipWithError(img.GetLastError());
            return;
        }
        size = size_t(stream.Size());
        benchmark::DoNotOptimize(stream.Data());
    }
    state.counters["bytes"] = double(size);
}

} // namespace

BENCHMARK_CAPTURE(Decode, Jpeg, IMAGE_FORMAT_JPG)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Encode, Jpeg, IMAGE_FORMAT_JPG)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Decode, Png, IMAGE_FORMAT_PNG)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Encode, Png, IMAGE_FORMAT_PNG)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Decode, Tiff, IMAGE_FORMAT_TIF)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Encode, Tiff, IMAGE_FORMAT_TIF)->Unit(benchmark::kMillisecond);
