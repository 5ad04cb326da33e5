// Colour conversion of pictures with an embedded profile: the display copy of a 12-megapixel
// photograph (rows shared out over the thread pool, wall time), the same and one 1920 x 1080
// viewport's worth of rows on one thread, and making a transform for a profile not seen before.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "core/ColorProfile.h"
#include "core/DibImage.h"

namespace {

const std::array<double, 8> kP3 = {0.3127, 0.3290, 0.680, 0.320, 0.265, 0.690, 0.150, 0.060};
const std::array<double, 8> kAdobe = {0.3127, 0.3290, 0.64, 0.33, 0.21, 0.71, 0.15, 0.06};

const ProfileBytes& P3() { static const ProfileBytes p = MakeRgbProfile(kP3, 0, "Display P3"); return p; }
const ProfileBytes& Adobe() { static const ProfileBytes p = MakeRgbProfile(kAdobe, 563.0 / 256, "Adobe RGB"); return p; }

std::unique_ptr<CDibImage> Picture(int32_t w, int32_t h, const ProfileBytes* profile)
{
    auto image = std::make_unique<CDibImage>(w, h, 24, IMAGE_FORMAT_JPG);
    uint32_t state = 2463534242u;
    for (int32_t y = 0; y < h; y++) {
        uint8_t* row = image->RowAddress(y);
        for (uint32_t i = 0; i < image->info.rowBytes; i++) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            row[i] = uint8_t(state);
        }
    }
    if (profile != nullptr)
        image->info.iccProfile = std::make_shared<const ProfileBytes>(*profile);
    return image;
}

// range(0): 0 a P3 picture on an sRGB screen, 1 an sRGB picture on an Adobe RGB screen.
void BM_DisplayCopy12MP(benchmark::State& state)
{
    const bool screen = state.range(0) == 1;
    auto picture = Picture(4000, 3000, screen ? nullptr : &P3());
    const ProfileBytes target = screen ? Adobe() : ProfileBytes{};
    CDibImage shown;
    std::string why;
    for (auto _ : state) {
        if (!ConvertForDisplay(*picture, shown, target, why))
            state.SkipWithError(why.c_str());
        benchmark::DoNotOptimize(shown.GetBits());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(picture->PixelCount()));
}
BENCHMARK(BM_DisplayCopy12MP)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Rows through the shared transform on the calling thread alone: range(0) x range(1) pixels, the
// 12 megapixels of the display copy or one 1920 x 1080 viewport's worth.
void BM_RowsOneThread(benchmark::State& state)
{
    auto picture = Picture(int32_t(state.range(0)), int32_t(state.range(1)), &P3());
    CDibImage out(*picture, false, false, false);
    std::string why;
    const auto t = CColorTransform::Find(P3(), {}, why);
    for (auto _ : state) {
        t->ApplyRows(*picture, out, 0, picture->GetHeight());
        benchmark::DoNotOptimize(out.GetBits());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(picture->PixelCount()));
}
BENCHMARK(BM_RowsOneThread)->Args({4000, 3000})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();

// The display copy of a 1920 x 1080 picture (threaded).
void BM_ViewportDisplayCopy(benchmark::State& state)
{
    auto picture = Picture(1920, 1080, &P3());
    CDibImage shown;
    std::string why;
    for (auto _ : state) {
        ConvertForDisplay(*picture, shown, {}, why);
        benchmark::DoNotOptimize(shown.GetBits());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(picture->PixelCount()));
}
BENCHMARK(BM_ViewportDisplayCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

// A profile not seen before each time (another description): read, checked, transform made.
void BM_NewTransform(benchmark::State& state)
{
    int n = 0;
    std::string why;
    for (auto _ : state) {
        state.PauseTiming();
        const ProfileBytes profile = MakeRgbProfile(kP3, 0, "P3 " + std::to_string(n++));
        state.ResumeTiming();
        benchmark::DoNotOptimize(CColorTransform::Find(profile, {}, why));
    }
}
BENCHMARK(BM_NewTransform)->Unit(benchmark::kMicrosecond);

} // namespace
