// The desktop program while operations run on the worker, through the real document and view on
// the offscreen platform: an event-loop latency probe (a precise 5 ms timer that records how late
// each tick comes) runs through each operation and its completion (refit, repaint, status bar),
// and the resident memory is read after opening the photograph, after 8 operations and after
// closing it. Prints two Markdown tables.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <vector>

#include "BenchApp.h"
#include "processing/ImageCommands.h"

namespace {

constexpr int kTickMs = 5;

double ResidentMiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double ImageMiB(const CDibImage* image)
{
    if (!image || !image->IsValid())
        return 0;
    const double alpha = image->GetAlphaPlane() ? double(image->GetWidth()) * image->GetHeight() : 0;
    return (double(image->GetSize()) + alpha) / (1024.0 * 1024.0);
}

struct Run {
    const char* name;
    ImageCommandId id;
    CommandParams params;
    double worstLateMs = 0;
    double totalMs = 0;
    int ticks = 0;
};

// Starts the operation and runs the event loop with the probe until the operation, its monitor
// and the completion's repaint are over.
bool Measure(CLumacrestDoc* doc, Run& run)
{
    if (!doc->Operations().Start(uint32_t(run.id), run.params))
        return false;
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    qint64 idleSince = -1;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(kTickMs);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        run.worstLateMs = std::max(run.worstLateMs, double(now - last) / 1e6 - kTickMs);
        run.ticks++;
        last = now;
        const bool idle = !doc->IsBusy() && !doc->IsReporting();
        if (!idle)
            idleSince = -1;
        else if (idleSince < 0)
            idleSince = now;
        else if (now - idleSince > 100'000'000) // the completion's repaint has come and gone
            loop.quit();
    });
    probe.start();
    loop.exec();
    run.totalMs = double(clock.nsecsElapsed()) / 1e6;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    benchapp::Program program(argc, argv);
    if (!program.started)
        return 1;
    CLumacrestApp& app = program.app;
    const double base = ResidentMiB();
    CLumacrestDoc* doc = benchapp::OpenPhoto(app);
    benchapp::SizeClient(app, benchapp::ViewOf(doc), QSize(1920, 1080));
    const double opened = ResidentMiB();
    const double pictureMiB = ImageMiB(doc->GetImage());

    std::vector<Run> runs = {
        {"Blur", ImageCommandId::Blur, {}},
        {"Rotate 12.345 degrees", ImageCommandId::Rotate, {12345, 0, 0}},
        {"Decrease Bpp to 8, optimized palette", ImageCommandId::DecreaseBpp, {8, 1, 0}},
        {"Increase Bpp to 24", ImageCommandId::IncreaseBpp, {24, 0, 0}},
        {"Mirror", ImageCommandId::Mirror, {}},
        {"Flip", ImageCommandId::Flip, {}},
        {"Soften", ImageCommandId::Soften, {}},
        {"Sharpen", ImageCommandId::Sharpen, {}},
    };
    for (Run& run : runs)
        if (!Measure(doc, run))
            std::fprintf(stderr, "%s did not start\n", run.name);
    const double afterOps = ResidentMiB();
    double undoMiB = 0;
    for (int i = 0; i < CUndoSlots::kSlots; i++)
        undoMiB += ImageMiB(doc->UndoSlots().At(i));
    const double nowMiB = ImageMiB(doc->GetImage());

    doc->OnCloseDocument();
    // The document and its frame are deleted once control is back in the event loop.
    QEventLoop settle;
    QTimer::singleShot(200, &settle, &QEventLoop::quit);
    settle.exec();
    const double closed = ResidentMiB();

    std::printf("| operation | ticks | worst delay (ms) | whole run (ms) |\n|---|---|---|---|\n");
    for (const Run& run : runs)
        std::printf("| %s | %d | %.1f | %.0f |\n", run.name, run.ticks, run.worstLateMs, run.totalMs);
    std::printf("\n| moment | resident (MiB) | above start (MiB) | picture + undo copies (MiB) |\n|---|---|---|---|\n");
    std::printf("| program started, no document | %.1f | 0 | 0 |\n", base);
    std::printf("| photograph opened | %.1f | %.1f | %.1f |\n", opened, opened - base, pictureMiB);
    std::printf("| after 8 operations | %.1f | %.1f | %.1f (%.1f + %.1f) |\n", afterOps, afterOps - base,
                nowMiB + undoMiB, nowMiB, undoMiB);
    std::printf("| document closed | %.1f | %.1f | 0 |\n", closed, closed - base);
    return 0;
}
