// Repainting a 1920 x 1080 view of a 300-megapixel picture (20000 x 15000) through the real view
// on the offscreen platform, at every zoom from 1/8 to 16, fitted and stretched: a 24-bit
// picture, an 8-bit palette one, an 8-bit gray one, a 24-bit one with an alpha plane and a
// 24-bit one carrying a Display P3 profile (converted to the screen's colours). The picture is
// made in memory from the benchmark photograph, 5 x 5 copies of it mirrored at every seam; one
// picture at a time. For each: the time the display copies take on the workers, their bytes
// and the process's resident memory, then per zoom the first repaint (tiles not yet made) and
// the median of the repaints after it, scrolled to the middle of the picture.
//
// Prints a Markdown table on standard output.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include <unistd.h>

#include <QEventLoop>
#include <QTimer>

#include "BenchApp.h"
#include "core/ColorProfile.h"
#include "core/Limits.h"
#include "core/ThreadPool.h"
#include "processing/ImageCommands.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double ResidentMb()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

constexpr int kCopies = 5;

// kCopies x kCopies copies of tile, every other one mirrored, so the seams continue the picture.
std::unique_ptr<CDibImage> Tiled(const CDibImage& tile)
{
    const int32_t tw = tile.GetWidth(), th = tile.GetHeight();
    const uint32_t bpp = tile.GetBpp();
    auto image = std::make_unique<CDibImage>(tw * kCopies, th * kCopies, bpp, IMAGE_FORMAT_BMP);
    if (!image->IsValid())
        return nullptr;
    if (tile.GetPalette())
        image->SetPalette(tile.GetPalette(), tile.header.biClrUsed);
    const size_t px = bpp / 8;
    std::atomic<int32_t> next{0};
    auto task = [&] {
        for (int32_t y = next.fetch_add(1); y < image->GetHeight(); y = next.fetch_add(1)) {
            const int32_t copyRow = y / th, inRow = y % th;
            const int32_t from = copyRow % 2 ? th - 1 - inRow : inRow;
            const uint8_t* src = tile.RowAddress(from);
            uint8_t* dst = image->RowAddress(y);
            for (int32_t c = 0; c < kCopies; c++) {
                uint8_t* out = dst + size_t(c) * size_t(tw) * px;
                if (c % 2 == 0) {
                    std::memcpy(out, src, size_t(tw) * px);
                    continue;
                }
                for (int32_t x = 0; x < tw; x++)
                    std::memcpy(out + size_t(x) * px, src + size_t(tw - 1 - x) * px, px);
            }
        }
    };
    CThreadPool::Shared().Run(CThreadPool::Shared().Width(), task);
    return image;
}

void AddAlpha(CDibImage& image)
{
    if (!image.AlphaCreate())
        return;
    uint8_t* plane = image.GetAlphaPlane();
    const size_t w = size_t(image.GetWidth());
    std::atomic<int32_t> next{0};
    auto task = [&] {
        for (int32_t y = next.fetch_add(1); y < image.GetHeight(); y = next.fetch_add(1))
            for (size_t x = 0; x < w; x++)
                plane[size_t(y) * w + x] = uint8_t(64 + (x / 16 + size_t(y) / 16) % 192);
    };
    CThreadPool::Shared().Run(CThreadPool::Shared().Width(), task);
}

struct Variant {
    const char* name;
    int bpp;
    bool gray;
    bool alpha;
    bool profile;
};

std::unique_ptr<CDibImage> Make(const CDibImage& photo, const Variant& v)
{
    auto tile = std::make_unique<CDibImage>(photo, true, true, true);
    if (v.gray) {
        tile->GrayScale();
    } else if (v.bpp == 8) {
        DecreaseBppCommand(*tile, 8, true, false);
    }
    auto image = Tiled(*tile);
    if (!image)
        return nullptr;
    if (v.alpha)
        AddAlpha(*image);
    if (v.profile) {
        const std::array<double, 8> p3 = {0.3127, 0.3290, 0.680, 0.320, 0.265, 0.690, 0.150, 0.060};
        image->info.iccProfile = std::make_shared<const ProfileBytes>(MakeRgbProfile(p3, 0, "Display P3"));
    }
    return image;
}

struct Showing {
    const char* label;
    int zoom8; // 0: fitted; -1: stretched
};

const Showing kShowings[] = {{"Fit to Window", 0}, {"Stretch", -1}, {"1/8", 1}, {"1/4", 2}, {"1/2", 4},
                             {"1", 8},             {"2", 16},       {"4", 32},  {"8", 64},  {"16", 128}};

struct Row {
    double first = 0;
    double median = 0;
};

void Show(CLumacrestApp& app, CLumacrestDoc* doc, CLumacrestView* view, int zoom8)
{
    if (zoom8 == -1) {
        view->SetFitToWindow(false);
        if (!doc->m_bStretch)
            doc->m_bStretch = true;
        doc->UpdateAllViews(nullptr, 0);
    } else {
        doc->m_bStretch = false;
        benchapp::ShowAt(doc, view, zoom8);
    }
    benchapp::SizeClient(app, view, QSize(1920, 1080));
    benchapp::ScrollToMiddle(view);
}

Row Measure(CLumacrestView* view)
{
    // Other events first (scroll bars, resizes), so that the repaints are the only work.
    QApplication::processEvents();
    Row row;
    view->Pyramid().DropTiles();
    auto start = Clock::now();
    view->viewport()->repaint();
    row.first = Ms(Clock::now() - start);
    std::vector<double> times;
    for (int i = 0; i < 25; i++) {
        start = Clock::now();
        view->viewport()->repaint();
        times.push_back(Ms(Clock::now() - start));
    }
    std::sort(times.begin(), times.end());
    row.median = times[times.size() / 2];
    return row;
}

} // namespace

int main(int argc, char** argv)
{
    benchapp::Program program(argc, argv);
    if (!program.started)
        return 1;
    // The picture is past the default pixel cap of the readers; it is made here, not read.
    SetMaxPixels(uint64_t(1) << 30);
    CLumacrestDoc* doc = benchapp::OpenPhoto(program.app);
    auto photo = std::make_unique<CDibImage>(*doc->GetImage(), true, true, true);
    CLumacrestView* view = benchapp::ViewOf(doc);
    benchapp::SizeClient(program.app, view, QSize(1920, 1080));

    const Variant variants[] = {{"24-bit", 24, false, false, false},
                                {"8-bit palette", 8, false, false, false},
                                {"8-bit gray", 8, true, false, false},
                                {"24-bit + alpha", 24, false, true, false},
                                {"24-bit, Display P3", 24, false, false, true}};
    struct Result {
        double buildMs = 0, worstDelayMs = 0, keptMb = 0, pictureMb = 0, residentBefore = 0, residentAfter = 0;
        int firstLevel = 0;
        bool converted = false;
        std::vector<Row> rows;
    };
    std::vector<Result> results;
    for (const Variant& v : variants) {
        // The previous picture goes first: one 300-megapixel picture at a time.
        doc->SetImage(std::make_unique<CDibImage>(*photo, true, true, true));
        view->Pyramid().WaitForBuild();
        QApplication::processEvents();
        Result r;
        auto image = Make(*photo, v);
        if (!image) {
            std::fprintf(stderr, "no memory for the %s picture\n", v.name);
            return 1;
        }
        r.pictureMb = double(size_t(image->info.rowBytes) * size_t(image->GetHeight()) +
                             (image->GetAlphaPlane() ? image->PixelCount() : 0)) / (1 << 20);
        r.residentBefore = ResidentMb();
        // The build as the program runs it: the event loop copies the strips the workers ask
        // for between its other events; a precise 1 ms timer tells how long it is held up.
        const auto start = Clock::now();
        doc->SetImage(std::move(image));
        {
            QEventLoop loop;
            QTimer tick;
            tick.setTimerType(Qt::PreciseTimer);
            tick.setInterval(1);
            auto last = Clock::now();
            QObject::connect(&tick, &QTimer::timeout, [&] {
                const auto now = Clock::now();
                r.worstDelayMs = std::max(r.worstDelayMs, Ms(now - last) - 1.0);
                last = now;
                if (!view->Pyramid().IsBuilding())
                    loop.quit();
            });
            tick.start();
            loop.exec();
        }
        r.buildMs = Ms(Clock::now() - start);
        QApplication::processEvents();
        r.residentAfter = ResidentMb();
        r.keptMb = double(view->Pyramid().KeptBytes()) / (1 << 20);
        r.firstLevel = view->Pyramid().FirstKeptLevel();
        r.converted = view->Pyramid().IsConverted();
        for (const Showing& s : kShowings) {
            Show(program.app, doc, view, s.zoom8);
            r.rows.push_back(Measure(view));
        }
        std::fprintf(stderr, "%s: built in %.0f ms\n", v.name, r.buildMs);
        results.push_back(std::move(r));
    }
    doc->SetImage(std::make_unique<CDibImage>(*photo, true, true, true));
    view->Pyramid().WaitForBuild();

    std::printf("| shown at |");
    for (const Variant& v : variants)
        std::printf(" %s |", v.name);
    std::printf("\n|---|");
    for (size_t i = 0; i < std::size(variants); i++)
        std::printf("---|");
    std::printf("\n");
    for (size_t s = 0; s < std::size(kShowings); s++) {
        std::printf("| %s |", kShowings[s].label);
        for (const Result& r : results)
            std::printf(" %.2f (first %.1f) |", r.rows[s].median, r.rows[s].first);
        std::printf("\n");
    }
    std::printf("\n| picture | its pixels, MiB | display copies made in, ms | event loop's worst delay meanwhile, ms | first kept level | kept levels, MiB "
                "(share) | converted | resident before / after, MiB |\n|---|---|---|---|---|---|---|---|\n");
    for (size_t i = 0; i < results.size(); i++) {
        const Result& r = results[i];
        std::printf("| %s | %.0f | %.0f | %.1f | %d (1/%d) | %.0f (%.2f) | %s | %.0f / %.0f |\n", variants[i].name, r.pictureMb,
                    r.buildMs, r.worstDelayMs, r.firstLevel, 1 << r.firstLevel, r.keptMb, r.keptMb / r.pictureMb,
                    r.converted ? "yes" : "no", r.residentBefore, r.residentAfter);
    }
    return 0;
}
