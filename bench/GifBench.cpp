// GIF LZW speed: encoding and decoding a 4000 x 3000 8-bit image held in memory, with random
// pixels (the table fills and clears all the time) and with smooth bands (long strings).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "core/DibImage.h"
#include "core/ImageStream.h"

namespace {

constexpr int32_t kWidth = 4000;
constexpr int32_t kHeight = 3000;

// Fills both pictures together on the first call and returns the same two objects afterwards. They
// are shared by both benchmarks, so callers work on copies.
const CDibImage& Picture(bool random)
{
    static CDibImage noisy(kWidth, kHeight, 8, IMAGE_FORMAT_BMP);
    static CDibImage smooth(kWidth, kHeight, 8, IMAGE_FORMAT_BMP);
    static bool made = false;
    if (!made) {
        // The fixed seed gives the same noise in each run, which keeps file sizes and timings
        // comparable.
        std::mt19937 rng(1);
        for (int32_t y = 0; y < kHeight; y++)
            for (int32_t x = 0; x < kWidth; x++) {
                noisy.RowAddress(y)[x] = uint8_t(rng());
                // Bands are 40 columns by 30 rows: x = 85, y = 65 gives 2 + 2 = 4. The largest
                // value is 99 + 99 = 198, so the mask never wraps here.
                smooth.RowAddress(y)[x] = uint8_t((x / 40 + y / 30) & 0xFF);
            }
        for (int i = 0; i < 256; i++) {
            noisy.SetPaletteColor(uint8_t(i), uint8_t(i), uint8_t(255 - i), uint8_t(i / 2));
            smooth.SetPaletteColor(uint8_t(i), uint8_t(i), uint8_t(i), uint8_t(i));
        }
        made = true;
    }
    return random ? noisy : smooth;
}

std::vector<uint8_t> Encoded(bool random)
{
    CDibImage copy(Picture(random), true, false, false);
    CImageStream out(CImageStream::MemoryKind);
    copy.Encode(out, IMAGE_FORMAT_GIF);
    // The bytes are copied out because the stream is local and ends with this call.
    return std::vector<uint8_t>(out.Data(), out.Data() + out.Size());
}

void BM_GifEncode(benchmark::State& state)
{
    CDibImage image(Picture(state.range(0) != 0), true, false, false);
    size_t bytes = 0;
    for (auto _ : state) {
        // A new stream per pass starts empty; creating and filling it is part of the measured
        // time.
        CImageStream out(CImageStream::MemoryKind);
        if (!image.Encode(out, IMAGE_FORMAT_GIF))
            state.SkipWithError("encode failed");
        bytes = size_t(out.Size());
    }
    state.counters["fileBytes"] = double(bytes);
    // Items are pixels, 12,000,000 per pass, so the reported rate is pixels per second.
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}

void BM_GifDecode(benchmark::State& state)
{
    // Encoded before the loop, so only decoding is timed.
    const std::vector<uint8_t> file = Encoded(state.range(0) != 0);
    for (auto _ : state) {
        CImageStream in(file.data(), file.size());
        CDibImage image;
        if (!image.Decode(in, IMAGE_FORMAT_GIF))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(image.GetBits());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}

} // namespace

// Argument: 1 = random pixels, 0 = smooth bands.
BENCHMARK(BM_GifEncode)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifDecode)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
