// Colour depth on a 4000 x 3000 photo-like 24-bit picture (smooth colour fields with a little
// grain): the "Decrease Bpp" command to 8 bits with the octree palette and error diffusion, its
// parts, the standard-palette reduction, error diffusion to 1 bit, Floyd-Steinberg and ordered
// dithering, and the nearest
// palette entry by the plain search against the fast one. Each iteration works on a fresh copy
// (the copy is not timed).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>

#include "core/DibImage.h"
#include "processing/ImageCommands.h"
#include "processing/NearestPalette.h"
#include "processing/OctreeQuantizer.h"

namespace {

constexpr int32_t kWidth = 4000;
constexpr int32_t kHeight = 3000;

// Limits the value before the cast, because converting an out-of-range double to a byte is
// undefined. Fractions are cut off: 254.9 gives 254.
uint8_t Channel(double v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

const CDibImage& Photo()
{
    // Made once, on the first call, with a fixed seed, so all benchmarks reduce the same colours.
    static const std::unique_ptr<CDibImage> image = [] {
        auto img = std::make_unique<CDibImage>(kWidth, kHeight, 24, 0);
        std::mt19937 rng(42);
        std::normal_distribution<double> grain(0.0, 2.0);
        for (int32_t y = 0; y < kHeight; y++) {
            uint8_t* p = img->RowAddress(y);
            const double v = double(y) / kHeight;
            for (int32_t x = 0; x < kWidth; x++, p += 3) {
                const double u = double(x) / kWidth;
                // A sky-like gradient, a few soft blobs of colour and a darker ground.
                const double blob = std::sin(6.0 * u + 2.0 * v) * std::cos(5.0 * v - 3.0 * u);
                // Strongest at row 0, where it is 0.35 * 300 = 105, and fading to 0 at v = 0.35,
                // so the ground meets the rest without a hard edge.
                const double ground = v < 0.35 ? (0.35 - v) * 300 : 0;
                p[2] = Channel(90 + 120 * v + 60 * blob - ground * 0.5 + grain(rng));
                p[1] = Channel(110 + 80 * v + 50 * std::sin(9.0 * u * v) + ground * 0.3 + grain(rng));
                p[0] = Channel(160 + 80 * v - 70 * blob - ground + grain(rng));
            }
            // After the inner loop p stands just behind the last pixel, so this clears the row's
            // padding. With 4000 pixels the colour data is 12000 bytes, and rows aligned to four
            // bytes have none left to clear.
            std::memset(p, 0, img->info.rowBytes - size_t(kWidth) * 3);
        }
        return img;
    }();
    return *image;
}

// The octree palette of the picture, as the command builds it.
const RGBQUAD* OptimizedPalette()
{
    static RGBQUAD table[256];
    // The initializer of a static runs once, so the table is filled on the first call and later
    // calls return it at once. The pointer stays valid until the program ends.
    static const bool built = [] {
        // Entries that the quantizer does not write stay white.
        std::memset(table, 0xFF, sizeof(table));
        COctreeQuantizer quantizer(256, 7);
        quantizer.ProcessImage(Photo().GetDib());
        quantizer.GetPaletteColors(table);
        return true;
    }();
    (void)built;
    return table;
}

// Runs op on a new copy in each iteration, since the operations change the image in place and a
// second pass would otherwise start from an already reduced picture.
template <typename Op> void RunOnCopies(benchmark::State& state, Op op)
{
    for (auto _ : state) {
        state.PauseTiming();
        CDibImage img(Photo(), true, false, false);
        // The clock runs from here to the end of the loop body, so freeing the image counts too.
        state.ResumeTiming();
        bool ok = op(img);
        benchmark::DoNotOptimize(ok);
        // Makes the compiler treat the pixels as read, so that writes to them cannot be dropped.
        benchmark::ClobberMemory();
    }
    // Items are pixels, 12 million per iteration, so the reported rate is pixels per second.
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}

void BM_DecreaseBppCommand8OptimizedDiffusion(benchmark::State& s)
{
    // Includes building the palette, unlike the DecreaseBpp benchmarks below, which get theirs
    // ready-made.
    RunOnCopies(s, [](CDibImage& img) { return DecreaseBppCommand(img, 8, true, true); });
}

void BM_OctreePalette256(benchmark::State& s)
{
    RunOnCopies(s, [](CDibImage& img) {
        RGBQUAD table[256];
        // The quantizer is made anew each time, with the same arguments as in OptimizedPalette, so
        // no colours carry over between iterations.
        COctreeQuantizer quantizer(256, 7);
        const bool ok = quantizer.ProcessImage(img.GetDib());
        benchmark::DoNotOptimize(quantizer.GetPaletteColors(table));
        return ok;
    });
}

void BM_DecreaseBpp8OptimizedDiffusion(benchmark::State& s)
{
    // Fetched before the loop, which keeps the one-time building of the palette out of the
    // measurement.
    const RGBQUAD* palette = OptimizedPalette();
    RunOnCopies(s, [palette](CDibImage& img) { return img.DecreaseBpp(8, true, palette); });
}

void BM_DecreaseBpp8Optimized(benchmark::State& s)
{
    const RGBQUAD* palette = OptimizedPalette();
    // Same palette as above but without diffusion, so the gap between the two results is the cost
    // of spreading the error.
    RunOnCopies(s, [palette](CDibImage& img) { return img.DecreaseBpp(8, false, palette); });
}

void BM_DecreaseBpp8StandardDiffusion(benchmark::State& s)
{
    // With no palette passed, the reduction uses the standard one.
    RunOnCopies(s, [](CDibImage& img) { return img.DecreaseBpp(8, true, nullptr); });
}

void BM_DecreaseBpp1Diffusion(benchmark::State& s)
{
    RunOnCopies(s, [](CDibImage& img) { return img.DecreaseBpp(1, true, nullptr); });
}

void BM_DitherFloydSteinberg(benchmark::State& s)
{
    RunOnCopies(s, [](CDibImage& img) { return img.Dither(0); });
}

void BM_DitherOrdered(benchmark::State& s)
{
    RunOnCopies(s, [](CDibImage& img) { return img.Dither(1); });
}

// The nearest entry of the octree palette for every pixel: the plain search over all entries,
// and the fast one.
CDibImage& PaletteHolder()
{
    // A single pixel is enough, as the image only carries the palette. Each call sets the same 256
    // entries again.
    static CDibImage holder(1, 1, 8, 0);
    holder.SetPalette(OptimizedPalette(), 256);
    return holder;
}

void BM_NearestPlainSearch(benchmark::State& s)
{
    // The searches only read, so they work on the shared picture without copies.
    const CDibImage& photo = Photo();
    const CDibImage& holder = PaletteHolder();
    for (auto _ : s) {
        // Adding up the indices gives every lookup a use; without it the compiler could remove the
        // search.
        uint64_t sum = 0;
        for (int32_t y = 0; y < kHeight; y++) {
            const uint8_t* p = photo.RowAddress(y);
            for (int32_t x = 0; x < kWidth; x++, p += 3)
                sum += holder.GetNearestIndex(RGBQUAD{p[0], p[1], p[2], 0});
        }
        benchmark::DoNotOptimize(sum);
    }
    s.SetItemsProcessed(s.iterations() * int64_t(kWidth) * kHeight);
}

void BM_NearestFastSearch(benchmark::State& s)
{
    const CDibImage& photo = Photo();
    for (auto _ : s) {
        // Constructed inside the loop, so the preparation of the fast search is part of its time,
        // as it would be for one picture.
        CNearestPalette nearest(PaletteHolder());
        uint64_t sum = 0;
        for (int32_t y = 0; y < kHeight; y++) {
            const uint8_t* p = photo.RowAddress(y);
            // Find takes red, green, blue, the reverse of the byte order in memory, whereas
            // RGBQUAD in the plain search follows memory order.
            for (int32_t x = 0; x < kWidth; x++, p += 3)
                sum += nearest.Find(p[2], p[1], p[0]);
        }
        benchmark::DoNotOptimize(sum);
    }
    s.SetItemsProcessed(s.iterations() * int64_t(kWidth) * kHeight);
}

} // namespace

// Wall time is reported here and below, so work handed to other threads is counted by how long the
// caller waits.
BENCHMARK(BM_DecreaseBppCommand8OptimizedDiffusion)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OctreePalette256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecreaseBpp8OptimizedDiffusion)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecreaseBpp8Optimized)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecreaseBpp8StandardDiffusion)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecreaseBpp1Diffusion)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DitherFloydSteinberg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DitherOrdered)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NearestPlainSearch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NearestFastSearch)->Unit(benchmark::kMillisecond)->UseRealTime();
