// Lumacrest: the desktop image viewer. Arguments: [--max-pixels N] [FILE...]; each file opens
// once at start.
#include <cstdlib>
#include <QApplication>
#include <QStringList>

#include "LumacrestApp.h"
#include "ReadAhead.h"
#include "app/ToolbarImages.h"
#include "core/Limits.h"

int main(int argc, char* argv[])
{
    // The named files are read on a worker thread while the toolkit and the windows start.
    CReadAhead::Start(argc, argv);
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

    CLumacrestApp app;
    const bool started = app.InitInstance(files);
    CReadAhead::Finish();
    if (!started)
        return EXIT_FAILURE;
    return application.exec();
}
