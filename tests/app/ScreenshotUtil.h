// Saving what a test drew, for a person to look at: only when LUMACREST_SCREENSHOTS names a
// folder, so ordinary test runs write nothing.
#pragma once

#include <QDir>
#include <QImage>
#include <QString>

inline void SaveScreenshot(const QString& name, const QImage& image)
{
    const QString folder = qEnvironmentVariable("LUMACREST_SCREENSHOTS");
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return;
    image.save(QDir(folder).filePath(name + QStringLiteral(".png")));
}
