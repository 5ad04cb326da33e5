// Painting a 1920 x 1080 visible area at every zoom from 1/8 to 16, for 8-bit and 24-bit images,
// plain and with an alpha plane: a 4000 x 3000 photograph (the viewer's case, wall time, as the
// painting runs on several threads) and images large enough to fill the whole view at every zoom
// (a harsher case: at 1/8 that is 15360 x 8640 pixels).
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "core/DibImage.h"
#include "core/DrawSurface.h"

namespace {

constexpr int32_t kViewWidth = 1920;
constexpr int32_t kViewHeight = 1080;

// A w x h image with varied pixels (made once per size, depth and alpha).
CDibImage& ImageOf(int32_t w, int32_t h, uint32_t bpp, bool alpha)
{
    static std::map<std::tuple<int32_t, int32_t, uint32_t, bool>, std::unique_ptr<CDibImage>> cache;
    auto& slot = cache[{w, h, bpp, alpha}];
    if (!slot) {
        slot = std::make_unique<CDibImage>(w, h, bpp, 0);
        uint32_t state = 2463534242u;
        for (int32_t y = 0; y < h; y++) {
            uint8_t* row = slot->RowAddress(y);
            for (uint32_t i = 0; i < slot->info.rowBytes; i++) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                row[i] = uint8_t(state);
            }
        }
        if (RGBQUAD* pal = slot->GetPalette())
            for (uint32_t i = 0; i < 256; i++)
                pal[i] = RGBQUAD{uint8_t(i), uint8_t(255 - i), uint8_t(i * 7), 0};
        if (alpha) {
            slot->AlphaCreate();
            uint8_t* plane = slot->GetAlphaPlane();
            for (size_t i = 0; i < slot->PixelCount(); i++)
                plane[i] = uint8_t(i * 2654435761u >> 24);
            slot->info.alphaMax = 200;
        }
    }
    return *slot;
}

// An image just large enough to fill the view at zoom num/den.
CDibImage& ImageFor(int num, int den, uint32_t bpp, bool alpha)
{
    return ImageOf((kViewWidth * den + num - 1) / num, (kViewHeight * den + num - 1) / num, bpp, alpha);
}

void BM_Draw(benchmark::State& state)
{
    const int num = int(state.range(0));
    const int den = int(state.range(1));
    const uint32_t bpp = uint32_t(state.range(2));
    const bool alpha = state.range(3) != 0;
    CDibImage& img = ImageFor(num, den, bpp, alpha);
    std::vector<uint8_t> pixels(size_t(kViewWidth) * kViewHeight * 4, 0x40);
    const DrawSurface surface = DrawSurface::Over(pixels.data(), kViewWidth, kViewHeight, kViewWidth * 4);
    const int32_t cx = img.GetWidth() * num / den;
    const int32_t cy = img.GetHeight() * num / den;
    for (auto _ : state) {
        benchmark::DoNotOptimize(img.Draw(surface, 0, 0, cx, cy));
        benchmark::ClobberMemory();
    }
    state.SetLabel(std::to_string(bpp) + " bpp " + (alpha ? "alpha" : "plain") + " zoom " + std::to_string(num) +
                   "/" + std::to_string(den));
}

// The viewer's case: a 4000 x 3000 photograph shown at zoom num/den in a 1920 x 1080 view (at
// 1/8 and 1/4 the whole picture is smaller than the view; from 1/2 on it fills it).
void BM_DrawPhoto(benchmark::State& state)
{
    const int num = int(state.range(0));
    const int den = int(state.range(1));
    const uint32_t bpp = uint32_t(state.range(2));
    const bool alpha = state.range(3) != 0;
    CDibImage& img = ImageOf(4000, 3000, bpp, alpha);
    std::vector<uint8_t> pixels(size_t(kViewWidth) * kViewHeight * 4, 0x40);
    const DrawSurface surface = DrawSurface::Over(pixels.data(), kViewWidth, kViewHeight, kViewWidth * 4);
    for (auto _ : state) {
        benchmark::DoNotOptimize(img.Draw(surface, 0, 0, 4000 * num / den, 3000 * num / den));
        benchmark::ClobberMemory();
    }
    state.SetLabel(std::to_string(bpp) + " bpp " + (alpha ? "alpha" : "plain") + " zoom " + std::to_string(num) +
                   "/" + std::to_string(den));
}

void ZoomArgs(benchmark::internal::Benchmark* b)
{
    const int zooms[][2] = {{1, 8}, {1, 4}, {1, 2}, {1, 1}, {2, 1}, {4, 1}, {8, 1}, {16, 1}};
    for (int bpp : {8, 24})
        for (int alpha : {0, 1})
            for (const auto& z : zooms)
                b->Args({z[0], z[1], bpp, alpha});
}

} // namespace

BENCHMARK(BM_Draw)->Apply(ZoomArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawPhoto)->Apply(ZoomArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
