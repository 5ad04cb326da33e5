// The desktop program while operations run on the worker, through the real document and view on
// the offscreen platform: an event-loop latency probe (a precise 5 ms timer that records how late
// each tick comes) runs through each operation and its completion (refit, repaint, status bar),
// and the resident memory is read after opening the photograph, after 8 operations and after
// closing it; then the same probe through Save As PNG of the photograph and, when asked, opening
// a JPEG of about 100 megapixels. Prints two Markdown tables.
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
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

// Runs the event loop with the probe: start runs from inside the loop (so a start that blocks
// shows as a late tick), and the loop ends 100 ms after finished() first holds (the completion's
// repaint has come and gone).
void Probe(Run& run, const std::function<void()>& start, const std::function<bool()>& finished)
{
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
        if (!finished())
            idleSince = -1;
        else if (idleSince < 0)
            idleSince = now;
        else if (now - idleSince > 100'000'000)
            loop.quit();
    });
    probe.start();
    QTimer::singleShot(0, &loop, start);
    loop.exec();
    run.totalMs = double(clock.nsecsElapsed()) / 1e6;
}

bool Idle(const CLumacrestDoc* doc) { return !doc->IsBusy() && !doc->IsReporting() && !doc->IsSaving(); }

// Starts the operation and probes until it, its monitor and the completion's repaint are over.
bool Measure(CLumacrestDoc* doc, Run& run)
{
    bool started = false;
    Probe(run, [&] { started = doc->Operations().Start(uint32_t(run.id), run.params); },
          [&] { return !started || Idle(doc); });
    return started;
}

// Save As to path (no dialog: the name is given), probed until the save has ended.
bool MeasureSave(CLumacrestDoc* doc, const QString& path, Run& run)
{
    bool started = false;
    Probe(run, [&] { started = doc->DoSave(path, true); }, [&] { return !started || Idle(doc); });
    return started && QFileInfo(path).size() > 0;
}

// Opens the file as File Open does, probed until the whole picture is in the document.
CLumacrestDoc* MeasureOpen(CLumacrestApp& app, const QString& path, Run& run)
{
    CLumacrestDoc* doc = nullptr;
    bool tried = false;
    Probe(run, [&] {
        doc = static_cast<CLumacrestDoc*>(app.OpenDocumentFile(path));
        tried = true;
    }, [&] { return tried && (!doc || (doc->GetLoadState() != CLumacrestDoc::LoadState::Loading && Idle(doc))); });
    return doc;
}

// About 100 megapixels of photograph: the benchmark photograph three times across and three times
// down, as a JPEG at quality 90. Made once, when missing.
bool MakeBigJpeg(const CDibImage& photo, const QString& path)
{
    if (QFileInfo(path).isFile())
        return true;
    const int32_t w = photo.GetWidth(), h = photo.GetHeight();
    CDibImage big(3 * w, 3 * h, 24, IMAGE_FORMAT_JPG);
    if (!big.IsValid() || photo.GetBpp() != 24)
        return false;
    const size_t rowBytes = size_t(w) * 3;
    for (int32_t y = 0; y < 3 * h; y++)
        for (int k = 0; k < 3; k++)
            std::memcpy(big.RowAddress(y) + size_t(k) * rowBytes, photo.RowAddress(y % h), rowBytes);
    big.info.jpegQuality = 90;
    return big.Encode(QFile::encodeName(path).constData(), IMAGE_FORMAT_JPG);
}

void CloseAndSettle(CLumacrestDoc* doc)
{
    doc->OnCloseDocument();
    // The document and its frame are deleted once control is back in the event loop.
    QEventLoop settle;
    QTimer::singleShot(200, &settle, &QEventLoop::quit);
    settle.exec();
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

    // Save As PNG of the photograph (after the operations: the picture as they left it, 24 bits).
    const QString saved = QDir::temp().filePath(QStringLiteral("lumacrest-bench-save-%1.png").arg(getpid()));
    Run save{"Save As PNG (4000 x 3000)", ImageCommandId::Mirror, {}};
    if (!MeasureSave(doc, saved, save))
        std::fprintf(stderr, "Save As PNG failed\n");
    QFile::remove(saved);
    runs.push_back(save);
    std::unique_ptr<CDibImage> photo;
    if (const CDibImage* current = doc->GetImage())
        photo = std::make_unique<CDibImage>(*current, true, false, false);

    CloseAndSettle(doc);
    const double closed = ResidentMiB();

    // Opening a picture of about 100 megapixels, when asked for (bench/app.sh does when the
    // machine has the memory): LUMACREST_BENCH_BIG_JPEG names the file, made when missing.
    const QString bigJpeg = qEnvironmentVariable("LUMACREST_BENCH_BIG_JPEG");
    if (!bigJpeg.isEmpty() && photo && MakeBigJpeg(*photo, bigJpeg)) {
        photo.reset();
        Run open{"Open a 12000 x 9000 JPEG", ImageCommandId::Mirror, {}};
        if (CLumacrestDoc* big = MeasureOpen(app, bigJpeg, open)) {
            runs.push_back(open);
            CloseAndSettle(big);
        } else {
            std::fprintf(stderr, "opening %s failed\n", qPrintable(bigJpeg));
        }
    }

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
