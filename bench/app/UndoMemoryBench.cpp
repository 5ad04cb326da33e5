// Peak memory of one operation on a large picture through the real document (its worker, undo
// states and view) on the offscreen platform: a new document holds a WIDTH x HEIGHT 24-bit
// picture made in memory, the operation runs, and the peak resident memory (VmHWM, reset through
// /proc/self/clear_refs) is read twice: while the worker runs, and while the view takes the
// result. Prints one Markdown table row; bench/undo-memory.sh runs each case in a process of its
// own. The case "cancel" stops Blur as Esc does at its first percentage, then undoes it.
//
// Usage: lumacrest_undo_memory_bench CASE [WIDTH HEIGHT]   (20000 x 15000 by default)
//        lumacrest_undo_memory_bench --header WIDTH HEIGHT
// CASE: blur, rotate, resample, grayscale, blur-small-budget (undo memory half the picture),
// cancel (Blur stopped at its first percentage).
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "BenchApp.h"
#include "app/document/UndoSlots.h"
#include "processing/ImageCommands.h"

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

// A field of /proc/self/status in MiB (VmRSS, VmHWM).
double StatusMiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return std::strtod(line.c_str() + key.size(), nullptr) / 1024.0;
    return 0;
}

// Lets the peak start again from the resident memory of now.
bool ResetPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return bool(clear);
}

void Settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A picture with detail everywhere, so the filters do their whole work.
std::unique_ptr<CDibImage> MakePicture(int32_t width, int32_t height)
{
    auto image = std::make_unique<CDibImage>(width, height, 24, IMAGE_FORMAT_BMP);
    if (!image->IsValid())
        return nullptr;
    for (int32_t y = 0; y < height; y++) {
        uint8_t* row = image->RowAddress(y);
        for (int32_t x = 0; x < width; x++) {
            row[3 * x] = uint8_t(x ^ y);
            row[3 * x + 1] = uint8_t((x * 3 + y) >> 2);
            row[3 * x + 2] = uint8_t(y >> 4);
        }
    }
    return image;
}

struct Case {
    const char* name;
    ImageCommandId id;
    CommandParams params;
    bool smallBudget = false; // undo memory half the picture's size
    bool cancelAndUndo = false;
};

struct Result {
    double beforeMiB = 0; // resident with the document open, before the operation
    double runPeakMiB = 0;    // while the worker runs
    double finishPeakMiB = 0; // from its end until the view has taken the result
    double pictureMiB = 0;
    double resultMiB = 0;
    double undoMiB = 0;
    int undoStates = 0;
    int progressReports = 0;
    double seconds = 0;
    double cancelToIdleMs = -1;
    int stoppedAt = -1; // the percentage shown when the stop was asked
    bool topRowCleared = false;
    bool undone = false;
};

// A hash of every 61st row: enough to tell the picture from a changed one.
uint64_t Fingerprint(const CDibImage& image)
{
    uint64_t hash = 1469598103934665603ull;
    for (int32_t y = 0; y < image.GetHeight(); y += 61) {
        const uint8_t* row = image.RowAddress(y);
        for (uint32_t i = 0; i < image.info.rowBytes; i++)
            hash = (hash ^ row[i]) * 1099511628211ull;
    }
    return hash;
}

double MiBOf(const CDibImage* image) { return image ? double(CUndoSlots::BytesOf(*image)) / kMiB : 0; }

bool RunCase(CLumacrestApp& app, int32_t width, int32_t height, const Case& c, double processMiB, Result& r)
{
    CLumacrestDoc* doc = app.NewImageDocument(MakePicture(width, height), [] { return QStringLiteral("big"); });
    if (!doc || !doc->GetImage())
        return false;
    Settle(300);
    r.pictureMiB = MiBOf(doc->GetImage());
    if (c.smallBudget)
        CUndoSlots::SetBudget(CUndoSlots::BytesOf(*doc->GetImage()) / 2);
    const uint64_t before = Fingerprint(*doc->GetImage());
    QElapsedTimer cancelClock;
    bool cancelled = false;
    QObject::connect(doc, &CLumacrestDoc::ProgressChanged, doc, [&](int percent) {
        r.progressReports++;
        if (c.cancelAndUndo && percent > 0 && percent < 100 && !cancelled) {
            cancelled = true;
            r.stoppedAt = percent;
            cancelClock.start();
            // What Esc runs.
            doc->Operations().Cancel();
        }
    });
    r.beforeMiB = StatusMiB("VmRSS");
    if (!ResetPeak())
        std::fprintf(stderr, "cannot reset the peak: the peak covers the whole run\n");
    QElapsedTimer clock;
    clock.start();
    doc->StartOperation(uint32_t(c.id), c.params);
    bool ran = false;
    while (doc->IsBusy() || doc->IsReporting()) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!ran && !doc->IsBusy()) {
            ran = true;
            r.seconds = double(clock.nsecsElapsed()) / 1e9;
            r.runPeakMiB = StatusMiB("VmHWM") - processMiB;
            ResetPeak();
            if (cancelled)
                r.cancelToIdleMs = double(cancelClock.nsecsElapsed()) / 1e6;
        }
    }
    Settle(500);
    r.finishPeakMiB = StatusMiB("VmHWM") - processMiB;
    r.beforeMiB -= processMiB;
    r.resultMiB = MiBOf(doc->GetImage());
    r.undoStates = doc->UndoSlots().Count();
    r.undoMiB = double(doc->UndoSlots().Bytes()) / kMiB;
    if (c.cancelAndUndo) {
        // Blur goes from the bottom row up; the rows a stop leaves are cleared.
        const CDibImage* result = doc->GetImage();
        const uint8_t* top = result ? result->RowAddress(result->GetHeight() - 1) : nullptr;
        r.topRowCleared = top && std::all_of(top, top + result->info.rowBytes, [](uint8_t b) { return b == 0; });
        doc->Undo();
        r.undone = doc->GetImage() && Fingerprint(*doc->GetImage()) == before;
    }
    doc->OnCloseDocument();
    Settle(500);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const bool header = argc >= 2 && std::string(argv[1]) == "--header";
    const std::string name = argc >= 2 ? argv[1] : "";
    const int32_t width = argc >= 4 ? std::atoi(argv[2]) : 20000;
    const int32_t height = argc >= 4 ? std::atoi(argv[3]) : 15000;
    const double picture = double(width) * double(height) * 3.0 / kMiB;
    if (header) {
        std::printf("Picture %d x %d x 24 bits (%.0f MiB). Memory in MiB above the program alone (before the "
                    "document was made); \"in pictures\" divides by the picture's size.\n\n",
                    width, height, picture);
        std::printf("| operation | result | undo copies after | with the picture open | peak while running "
                    "(in pictures) | peak while the view takes the result (in pictures) | progress reports | "
                    "seconds |\n|---|---|---|---|---|---|---|---|\n");
        return 0;
    }
    const std::vector<std::pair<std::string, Case>> cases = {
        {"blur", {"Blur", ImageCommandId::Blur, {}}},
        {"rotate", {"Rotate 12.345 degrees", ImageCommandId::Rotate, {12345, 0, 0}}},
        {"resample", {"Resample 0.5 (area average)", ImageCommandId::Resample, {width / 2, height / 2, 0}}},
        {"grayscale", {"Gray Scale", ImageCommandId::GrayScale, {}}},
        {"blur-small-budget", {"Blur, undo memory half the picture", ImageCommandId::Blur, {}, true}},
        {"cancel", {"Blur stopped (Esc), then Undo", ImageCommandId::Blur, {}, false, true}},
    };
    const Case* chosen = nullptr;
    for (const auto& [key, c] : cases)
        if (key == name)
            chosen = &c;
    if (!chosen) {
        std::fprintf(stderr, "usage: %s CASE [WIDTH HEIGHT] | --header WIDTH HEIGHT\n", argv[0]);
        return 2;
    }
    benchapp::Program program(argc, argv);
    if (!program.started)
        return 1;
    Settle(200);
    const double processMiB = StatusMiB("VmRSS");
    Result r;
    if (!RunCase(program.app, width, height, *chosen, processMiB, r)) {
        std::printf("| %s | the picture could not be made | | | | | | |\n", chosen->name);
        return 1;
    }
    const std::string undo = std::to_string(r.undoStates) + " (" + std::to_string(int(r.undoMiB + 0.5)) + ")";
    std::string extra;
    if (chosen->cancelAndUndo)
        extra = " (stopped at " + std::to_string(r.stoppedAt) + " %, idle " + std::to_string(int(r.cancelToIdleMs + 0.5)) +
                " ms later; top row not reached: " + (r.topRowCleared ? "yes" : "NO") +
                "; Undo gave the picture back: " + (r.undone ? "yes" : "NO") + ")";
    std::printf("| %s%s | %.0f | %s | %.0f | %.0f (%.2f) | %.0f (%.2f) | %d | %.1f |\n", chosen->name, extra.c_str(),
                r.resultMiB, undo.c_str(), r.beforeMiB, r.runPeakMiB, r.runPeakMiB / r.pictureMiB, r.finishPeakMiB,
                r.finishPeakMiB / r.pictureMiB, r.progressReports, r.seconds);
    return 0;
}
