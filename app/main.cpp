// Lumacrest: the desktop image viewer. Arguments: [--max-pixels N] [FILE...]; each file opens
// once at start. --version and --help answer without a display.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <QApplication>
#include <QStringList>

#include "app/LumacrestApp.h"
#include "app/document/ImageLoader.h"
#include "app/frame/MainFrame.h"
#include "app/framework/IniFile.h"
#include "app/framework/RecentFileList.h"
#include "app/platform/SessionBus.h"
#include "app/platform/SessionPlatform.h"
#include "app/style/ToolbarImages.h"
#include "core/Limits.h"

#if defined(LUMACREST_HAVE_FONTCONFIG)
#include <fontconfig/fontconfig.h>
#endif

namespace {

// Answers --version and --help before Qt looks for a display; true when one was asked.
bool AnswerInfoOption(int argc, char* argv[])
{
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("lumacrest %s\n", LUMACREST_VERSION);
            return true;
        }
        if (std::strcmp(argv[i], "--help") == 0) {
            std::printf("usage: lumacrest [--max-pixels N] [FILE...]\n"
                        "Opens each FILE in its own window; any unknown extension is a DLR camera picture.\n");
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char* argv[])
{
    if (AnswerInfoOption(argc, argv))
        return EXIT_SUCCESS;
    // Before any thread starts: these may change the environment.
    AvoidFailingBusAutolaunch(std::getenv("PATH"));
    ApplySessionPlatform(argc, argv);
#if defined(LUMACREST_HAVE_FONTCONFIG)
    // The toolkit's first text needs the font configuration, which takes milliseconds to load:
    // loaded here on a thread of its own while the toolkit and the windows start, the toolkit
    // finds it ready (the library is thread-safe and keeps the first configuration loaded).
    std::thread fonts([] { FcInit(); });
    struct JoinAtExit {
        std::thread& thread;
        ~JoinAtExit() { thread.join(); }
    } joinFonts{fonts};
#endif
    // The named files are read on a worker thread while the toolkit and the windows start. A
    // picture decoded from the top is shown as soon as it fills a new main window's height, so
    // the preview is ready when the window is (the height kept from the last run, if any).
    auto loader = std::make_unique<CImageLoader>();
    CIniFile profile;
    profile.Load(CRecentFileList::ProfilePath());
    loader->WantPreviews(CMainFrame::StartHeight(profile));
    // A large JPEG picture shows an overview about the window's size instead, when large
    // pictures open fitted.
    if (CMainFrame::StartsFittingLargePictures(profile)) {
        const QSize room = CMainFrame::StartSize(profile);
        loader->WantOverviews(room.width(), room.height(), CImageLoader::kOverviewMinPixels);
    }
    loader->Start(argc, argv);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lumacrest"));
    QApplication::setApplicationVersion(QStringLiteral(LUMACREST_VERSION));
    QApplication::setWindowIcon(ApplicationIcon());

    QStringList files;
    const QStringList args = QApplication::arguments();
    for (qsizetype i = 1; i < args.size(); i++) {
        if (args[i] == QLatin1String("--max-pixels") && i + 1 < args.size()) {
            bool ok = false;
            const qulonglong cap = args[++i].toULongLong(&ok);
            if (ok && cap > 0)
                SetMaxPixels(cap);
        } else {
            files << args[i];
        }
    }

    // The application owns the loader from here on; it ends the loader's worker last.
    CLumacrestApp app(std::move(loader));
    const bool started = app.InitInstance(files);
    return started ? application.exec() : EXIT_FAILURE;
}
