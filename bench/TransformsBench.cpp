// Geometric transforms on a 4000 x 3000 24-bit picture: the rotation, the two resamplings of the
// comparison table (area average to 50 %, bilinear to 200 %), flip and mirror, and the Exif
// orientations a camera picture is stood upright by (6: one quarter turn; 5: a turn and a mirror).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <random>

#include "core/DibImage.h"

namespace {

// Built on the first call and shared by every benchmark here, so callers get it const and must
// copy it before changing pixels.
const CDibImage& Picture()
{
    static const std::unique_ptr<CDibImage> picture = [] {
        auto img = std::make_unique<CDibImage>(4000, 3000, 24, IMAGE_FORMAT_BMP);
        // The fixed seed gives the same pixels in every run, which keeps timings comparable.
        std::mt19937 rng(77);
        for (int32_t y = 0; y < img->GetHeight(); y++) {
            uint8_t* row = img->RowAddress(y);
            // x counts bytes, three to a pixel, so x / 3 is the column: at column 1000, row 200
            // the gradient is 1200 / 24 = 50, plus noise of 0 to 15 drawn for each byte. Towards
            // the far corner the sum passes 255 and wraps.
            for (int32_t x = 0; x < 3 * img->GetWidth(); x++)
                row[x] = uint8_t((x / 3 + y) / 24 + rng() % 16);
        }
        return img;
    }();
    return *picture;
}

// Times op on a fresh copy in each iteration, since op changes its image in place: a second
// halving would otherwise start from 2000 x 1500.
void Run(benchmark::State& state, const std::function<bool(CDibImage&)>& op)
{
    for (auto _ : state) {
        // Keeps the copy, and the first call's building of the picture, out of the measured time.
        // The copy's destruction at the end of the body is still timed.
        state.PauseTiming();
        CDibImage img(Picture(), true, false, false);
        state.ResumeTiming();
        if (!op(img)) {
            state.SkipWithError("the operation failed");
            return;
        }
        benchmark::DoNotOptimize(img.GetBits());
    }
}

void BM_Rotate(benchmark::State& state) { Run(state, [](CDibImage& i) { return i.Rotate(12.345f); }); }
void BM_ResampleHalf(benchmark::State& state) { Run(state, [](CDibImage& i) { return i.Resample(2000, 1500, false); }); }
void BM_ResampleDouble(benchmark::State& state) { Run(state, [](CDibImage& i) { return i.Resample(8000, 6000, false); }); }
void BM_Flip(benchmark::State& state) { Run(state, [](CDibImage& i) { return i.Flip(); }); }
void BM_Mirror(benchmark::State& state) { Run(state, [](CDibImage& i) { return i.Mirror(); }); }
void BM_Orient6(benchmark::State& state) { Run(state, [](CDibImage& i) { return i.Orient(6); }); }
void BM_Orient5(benchmark::State& state) { Run(state, [](CDibImage& i) { return i.Orient(5); }); }

} // namespace

// By default only the main thread's CPU time would count; wall time also covers waiting for other
// threads.
BENCHMARK(BM_Rotate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ResampleHalf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ResampleDouble)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Flip)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Mirror)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Orient6)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Orient5)->Unit(benchmark::kMillisecond)->UseRealTime();
