// The desktop program set up for the benchmarks of bench/app: the application on the offscreen
// platform with its main frame, and the benchmark photograph opened as a document.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QScrollBar>

#include "app/commands/CommandIds.h"
#include "app/LumacrestApp.h"
#include "app/document/LumacrestDoc.h"
#include "app/view/LumacrestView.h"
#include "app/frame/MainFrame.h"
#include "app/framework/MdiChildWnd.h"
#include "processing/ImageCommands.h"

namespace benchapp {

// A copy of the photograph in the asked depth (24 or 8 bits), with an alpha plane that varies
// across the picture when asked.
inline std::unique_ptr<CDibImage> PhotoVariant(const CDibImage& photo, int bpp, bool alpha)
{
    auto image = std::make_unique<CDibImage>(photo, true, true, true);
    if (bpp == 8)
        DecreaseBppCommand(*image, 8, true, false);
    if (alpha && image->AlphaCreate()) {
        uint8_t* plane = image->GetAlphaPlane();
        const size_t w = size_t(image->GetWidth());
        for (int32_t y = 0; y < image->GetHeight(); y++)
            for (size_t x = 0; x < w; x++)
                plane[size_t(y) * w + x] = uint8_t(64 + (x + size_t(y)) % 192);
    }
    return image;
}

// LUMACREST_BENCH_PHOTO, or the BMP that bench/viewers/make-photo.py leaves in the cache.
inline QString PhotoPath()
{
    const QByteArray env = qgetenv("LUMACREST_BENCH_PHOTO");
    if (!env.isEmpty())
        return QString::fromLocal8Bit(env);
    const QByteArray cache = qgetenv("XDG_CACHE_HOME");
    const QString base = cache.isEmpty() ? QDir::homePath() + QStringLiteral("/.cache") : QString::fromLocal8Bit(cache);
    return base + QStringLiteral("/lumacrest-bench/viewers/photo.bmp");
}

// The offscreen platform unless another is asked for; a private configuration folder.
inline void PrepareEnvironment()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static const QByteArray config = QDir::tempPath().toLocal8Bit() + "/lumacrest-bench-config";
    qputenv("XDG_CONFIG_HOME", config);
}

// The application with its main frame, started on the offscreen platform.
struct Program {
    Program(int& argc, char** argv) : application((PrepareEnvironment(), argc), argv)
    {
        started = app.InitInstance({});
        QApplication::processEvents();
    }
    QApplication application;
    CLumacrestApp app;
    bool started = false;
};

// Opens the photograph; exits with a message when it is missing.
inline CLumacrestDoc* OpenPhoto(CLumacrestApp& app)
{
    const QString path = PhotoPath();
    if (!QFileInfo(path).isFile()) {
        std::fprintf(stderr, "%s is missing: run bench/viewers/make-photo.py DIR and set LUMACREST_BENCH_PHOTO\n",
                     qPrintable(path));
        std::exit(1);
    }
    auto* doc = static_cast<CLumacrestDoc*>(app.OpenDocumentFile(path));
    if (!doc) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
        std::exit(1);
    }
    QApplication::processEvents();
    return doc;
}

inline CLumacrestView* ViewOf(CLumacrestDoc* doc) { return static_cast<CLumacrestView*>(doc->GetFirstView()); }

// Maximizes the document's frame and sizes the main frame so the view's client is size.
inline void SizeClient(CLumacrestApp& app, CLumacrestView* view, QSize size)
{
    view->GetParentFrame()->showMaximized();
    for (int i = 0; i < 4; i++) {
        QApplication::processEvents();
        const QSize now = view->viewport()->size();
        if (now == size)
            return;
        app.MainFrame()->resize(app.MainFrame()->size() + (size - now));
    }
}

// Fit to Window (zoom8 0) or the zoom of zoom8 eighths.
inline void ShowAt(CLumacrestDoc* doc, CLumacrestView* view, int zoom8)
{
    if (zoom8 == 0) {
        view->SetFitToWindow(true);
        return;
    }
    view->SetFitToWindow(false);
    doc->m_fZoom = float(zoom8) / 8.0f;
    doc->UpdateAllViews(nullptr, WM_IMAGE_CHANGED);
}

// Scrolls the view to the middle of the picture.
inline void ScrollToMiddle(CLumacrestView* view)
{
    const QSize total = view->GetTotalSize();
    const QSize client = view->viewport()->size();
    view->ScrollToPosition(QPoint(std::max(0, (total.width() - client.width()) / 2),
                                  std::max(0, (total.height() - client.height()) / 2)));
}

} // namespace benchapp
