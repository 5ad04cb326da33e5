// Neighbourhood filters and the row-pointer point operations on a 4000 x 3000 24-bit picture.
// Each iteration works on a fresh copy of the same random picture (the copy is not timed).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>
#include <random>

#include "core/DibImage.h"

namespace {

constexpr int32_t kWidth = 4000;
constexpr int32_t kHeight = 3000;

const CDibImage& Source()
{
    // Made on the first call and then shared; the fixed seed repeats the same noise in every run.
    static const std::unique_ptr<CDibImage> image = [] {
        auto img = std::make_unique<CDibImage>(kWidth, kHeight, 24, 0);
        std::mt19937 rng(42);
        for (int32_t y = 0; y < kHeight; y++) {
            uint8_t* row = img->RowAddress(y);
            // Fills whole rows, padding included, with the top 8 bits of each 32-bit random
            // number.
            for (uint32_t b = 0; b < img->info.rowBytes; b++)
                row[b] = uint8_t(rng() >> 24);
        }
        return img;
    }();
    return *image;
}

// Times op on a fresh copy per iteration: filters work in place, so a repeated blur would
// otherwise run on ever smoother input.
template <typename Op> void RunOnCopies(benchmark::State& state, Op op)
{
    for (auto _ : state) {
        state.PauseTiming();
        CDibImage img(Source(), true, false, false);
        // Only the copying is excluded; the image is freed at the end of the body with the clock
        // running.
        state.ResumeTiming();
        bool ok = op(img);
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
    }
    // Counts pixels, not bytes: 12 million per iteration.
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}

// Takes the nine weights of a 3 x 3 kernel in order, and passes the divisor and offset on to
// Filter.
void Kernel3(benchmark::State& state, std::initializer_list<int32_t> k, int32_t divisor, int32_t offset)
{
    const std::vector<int32_t> kernel(k);
    // Capturing by reference is enough, as RunOnCopies finishes before the kernel goes out of
    // scope.
    RunOnCopies(state, [&](CDibImage& img) { return img.Filter(kernel.data(), 3, divisor, offset); });
}

// The weights add up to the divisor here and in the next two (9, 8 + 8 = 16, 15 - 8 = 7), which
// keeps flat areas at their brightness.
void BM_Blur(benchmark::State& s) { Kernel3(s, {1, 1, 1, 1, 1, 1, 1, 1, 1}, 9, 0); }
void BM_Soften(benchmark::State& s) { Kernel3(s, {1, 1, 1, 1, 8, 1, 1, 1, 1}, 16, 0); }
void BM_Sharpen(benchmark::State& s) { Kernel3(s, {-1, -1, -1, -1, 15, -1, -1, -1, -1}, 7, 0); }
// The weights of this kernel and the next add up to 0, so a flat area yields 0. Emboss adds 127,
// which turns it mid-grey and lets slopes show both darker and lighter.
void BM_Edge(benchmark::State& s) { Kernel3(s, {-1, -1, -1, -1, 8, -1, -1, -1, -1}, 0, 0); }
void BM_Emboss(benchmark::State& s) { Kernel3(s, {-1, 0, 0, 0, 0, 0, 0, 0, 1}, 0, 127); }
void BM_Erode(benchmark::State& s) { RunOnCopies(s, [](CDibImage& img) { return img.Erode(2); }); }
void BM_Dilate(benchmark::State& s) { RunOnCopies(s, [](CDibImage& img) { return img.Dilate(2); }); }
void BM_GrayScale(benchmark::State& s) { RunOnCopies(s, [](CDibImage& img) { return img.GrayScale(); }); }
void BM_Negative(benchmark::State& s) { RunOnCopies(s, [](CDibImage& img) { return img.Negative(); }); }
void BM_Light(benchmark::State& s) { RunOnCopies(s, [](CDibImage& img) { return img.Light(20, 100); }); }

} // namespace

// All cases report wall time in milliseconds, so they can be compared directly.
BENCHMARK(BM_Blur)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Soften)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sharpen)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Edge)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Emboss)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Erode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Dilate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GrayScale)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Negative)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Light)->Unit(benchmark::kMillisecond)->UseRealTime();
