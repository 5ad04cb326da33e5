// Repainting a 1920 x 1080 view of the benchmark photograph (12 megapixels) below 1:1 through
// the real view on the offscreen platform: fitted to the window and at the zoom steps 1/8 to 1/2,
// drawn smoothly from the display copies (made first, on the worker thread, and timed once), for
// a 24-bit picture, one with an alpha plane, an 8-bit one and a 24-bit one carrying a Display P3
// profile (its display copies converted to the screen's colours); 1:1 and 2 for comparison.
#include <benchmark/benchmark.h>
#include <array>
#include <chrono>
#include <tuple>
#include <memory>

#include "BenchApp.h"
#include "core/ColorProfile.h"
#include "processing/ImageCommands.h"

namespace {

CLumacrestApp* s_app = nullptr;
CLumacrestDoc* s_doc = nullptr;
std::unique_ptr<CDibImage> s_photo;

std::unique_ptr<CDibImage> Variant(int bpp, bool alpha, bool profile)
{
    auto image = benchapp::PhotoVariant(*s_photo, bpp, alpha);
    if (profile) {
        const std::array<double, 8> p3 = {0.3127, 0.3290, 0.680, 0.320, 0.265, 0.690, 0.150, 0.060};
        image->info.iccProfile = std::make_shared<const ProfileBytes>(MakeRgbProfile(p3, 0, "Display P3"));
    }
    return image;
}

// zoom_x8 0: Fit to Window.
void BM_ReducedPaint(benchmark::State& state)
{
    const int bpp = int(state.range(0));
    const bool alpha = state.range(1) != 0;
    const int zoom8 = int(state.range(2));
    const bool profile = state.range(3) != 0;
    static int shownBpp = 0;
    static bool shownAlpha = false;
    static bool shownProfile = false;
    static double buildMs = 0;
    CLumacrestView* view = benchapp::ViewOf(s_doc);
    benchapp::SizeClient(*s_app, view, QSize(1920, 1080));
    if (shownBpp != bpp || shownAlpha != alpha || shownProfile != profile) {
        s_doc->SetImage(Variant(bpp, alpha, profile));
        const auto start = std::chrono::steady_clock::now();
        view->Pyramid().WaitForBuild();
        buildMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        shownBpp = bpp;
        shownAlpha = alpha;
        shownProfile = profile;
    }
    benchapp::ShowAt(s_doc, view, zoom8);
    benchapp::SizeClient(*s_app, view, QSize(1920, 1080));
    const QSize client = view->viewport()->size();
    benchapp::ScrollToMiddle(view);
    QApplication::processEvents();
    for (auto _ : state)
        view->viewport()->repaint();
    state.counters["client_w"] = client.width();
    state.counters["client_h"] = client.height();
    state.counters["scale"] = view->ShownScale();
    state.counters["build_ms"] = buildMs;
    state.counters["converted"] = view->Pyramid().IsConverted();
}

void Cases(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"bpp", "alpha", "zoom_x8", "profile"});
    for (const auto& [bpp, alpha, profile] : {std::tuple{24, 0, 0}, std::tuple{24, 1, 0}, std::tuple{8, 0, 0},
                                              std::tuple{24, 0, 1}})
        for (int zoom8 : {0, 1, 2, 4, 8, 16})
            b->Args({bpp, alpha, zoom8, profile});
}

// What a change of the picture costs the user-interface thread: the copy handed to the worker
// (the levels are then made there, build_ms above).
void BM_RebuildStart(benchmark::State& state)
{
    CLumacrestView* view = benchapp::ViewOf(s_doc);
    const CDibImage* picture = s_doc->ShownImage();
    for (auto _ : state) {
        view->Pyramid().Rebuild(picture);
        state.PauseTiming();
        view->Pyramid().WaitForBuild();
        state.ResumeTiming();
    }
}

BENCHMARK(BM_RebuildStart)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_ReducedPaint)->Apply(Cases)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchapp::Program program(argc, argv);
    if (!program.started)
        return 1;
    s_app = &program.app;
    s_doc = benchapp::OpenPhoto(program.app);
    s_photo = std::make_unique<CDibImage>(*s_doc->GetImage(), true, true, true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    s_photo.reset();
    return 0;
}
