// Opening large files in the desktop program, through the real application, document and view on
// the offscreen platform: for each file named on the command line, File Open's path is taken
// (OpenDocumentFile) while an event-loop latency probe (a precise 5 ms timer that records how
// late each tick comes) runs until the whole picture is in its window. The open call itself
// counts as a delay of the event loop. Prints a Markdown table: the longest the window waited,
// when the window, the first picture (an overview or the whole) and the whole picture were
// there, how many progress reports the progress bar got, and the peak resident memory.
// Usage: lumacrest_open_bench FILE...
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include "BenchApp.h"

namespace {

constexpr int kTickMs = 5;

long PeakResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

struct Opened {
    double worstLateMs = 0, windowMs = 0, firstMs = -1, wholeMs = -1;
    int ticks = 0, progressReports = 0;
    bool failed = false;
};

Opened Measure(CLumacrestApp& app, const QString& path)
{
    Opened o;
    QElapsedTimer clock;
    clock.start();
    // A document that fails closes itself: the probe then finds it gone.
    QPointer<CLumacrestDoc> doc = static_cast<CLumacrestDoc*>(app.OpenDocumentFile(path));
    o.windowMs = double(clock.nsecsElapsed()) / 1e6;
    o.worstLateMs = o.windowMs;
    if (!doc) {
        o.failed = true;
        return o;
    }
    QObject::connect(doc.data(), &CLumacrestDoc::ProgressChanged, [&o] { o.progressReports++; });
    QEventLoop loop;
    qint64 last = clock.nsecsElapsed();
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(kTickMs);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        o.worstLateMs = std::max(o.worstLateMs, double(now - last) / 1e6 - kTickMs);
        o.ticks++;
        last = now;
        if (!doc) {
            o.failed = true;
            loop.quit();
            return;
        }
        if (o.firstMs < 0 && doc->HasImage())
            o.firstMs = double(now) / 1e6;
        if (doc->GetLoadState() == CLumacrestDoc::LoadState::Failed) {
            o.failed = true;
            loop.quit();
        }
        if (doc->GetLoadState() == CLumacrestDoc::LoadState::Loaded && doc->HasImage()) {
            if (o.wholeMs < 0)
                o.wholeMs = double(now) / 1e6;
            // A few ticks more: the first paint of the whole picture is the window's work too.
            if (double(now) / 1e6 > o.wholeMs + 100)
                loop.quit();
        }
    });
    probe.start();
    loop.exec();
    probe.stop();
    if (doc)
        doc->OnCloseDocument();
    QEventLoop settle;
    QTimer::singleShot(200, &settle, &QEventLoop::quit);
    settle.exec();
    return o;
}

} // namespace

int main(int argc, char** argv)
{
    benchapp::Program program(argc, argv);
    if (!program.started)
        return 1;
    std::printf("| file | window (ms) | first picture (ms) | whole picture (ms) | longest wait of the window (ms) |"
                " progress reports | peak resident (MiB) |\n|---|---|---|---|---|---|---|\n");
    for (int i = 1; i < argc; i++) {
        const QString path = QString::fromLocal8Bit(argv[i]);
        const Opened o = Measure(program.app, path);
        if (o.failed) {
            std::printf("| %s | could not be opened | | | | | |\n", qPrintable(QFileInfo(path).fileName()));
            continue;
        }
        std::printf("| %s | %.1f | %.0f | %.0f | %.1f | %d | %.0f |\n", qPrintable(QFileInfo(path).fileName()),
                    o.windowMs, o.firstMs, o.wholeMs, o.worstLateMs, o.progressReports,
                    double(PeakResidentKiB()) / 1024.0);
    }
    return 0;
}
