// Repainting a 1920 x 1080 view of the benchmark photograph through the real view on the
// offscreen platform (paint event, off-screen buffer, copy to the window's backing store), at
// every zoom from 1/8 to 16, for 8-bit and 24-bit pictures with and without an alpha plane.
// The view is scrolled to the middle of the picture.
#include <benchmark/benchmark.h>
#include <memory>

#include "BenchApp.h"
#include "processing/ImageCommands.h"

namespace {

CLumacrestApp* s_app = nullptr;
CLumacrestDoc* s_doc = nullptr;
std::unique_ptr<CDibImage> s_photo;

void BM_ViewPaint(benchmark::State& state)
{
    const int bpp = int(state.range(0));
    const bool alpha = state.range(1) != 0;
    const float zoom = float(state.range(2)) / 8.0f;
    static int shownBpp = 0;
    static bool shownAlpha = false;
    if (shownBpp != bpp || shownAlpha != alpha) {
        s_doc->SetImage(benchapp::PhotoVariant(*s_photo, bpp, alpha));
        shownBpp = bpp;
        shownAlpha = alpha;
    }
    s_doc->m_fZoom = zoom;
    s_doc->UpdateAllViews(nullptr, WM_IMAGE_CHANGED);
    CLumacrestView* view = benchapp::ViewOf(s_doc);
    benchapp::SizeClient(*s_app, view, QSize(1920, 1080));
    const QSize client = view->viewport()->size();
    benchapp::ScrollToMiddle(view);
    QApplication::processEvents();
    for (auto _ : state)
        view->viewport()->repaint();
    state.counters["client_w"] = client.width();
    state.counters["client_h"] = client.height();
}

void Cases(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"bpp", "alpha", "zoom_x8"});
    for (int bpp : {8, 24})
        for (int alpha : {0, 1})
            for (int zoom8 : {1, 2, 4, 8, 16, 32, 64, 128})
                b->Args({bpp, alpha, zoom8});
}

BENCHMARK(BM_ViewPaint)->Apply(Cases)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchapp::Program program(argc, argv);
    if (!program.started)
        return 1;
    s_app = &program.app;
    s_doc = benchapp::OpenPhoto(program.app);
    // The photograph is larger than the window and opens fitted: the zoom steps are measured.
    benchapp::ViewOf(s_doc)->SetFitToWindow(false);
    s_photo = std::make_unique<CDibImage>(*s_doc->GetImage(), true, true, true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    s_photo.reset();
    return 0;
}
