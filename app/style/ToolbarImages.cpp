/*
 * Draws the SVG sources from the resources into images and icons at fixed sizes. SvgIcon and
 * RenderSvgStrip both go through Render, which makes sure the resources are registered and gives a
 * null image when a source cannot be read; ApplicationIcon does the same work with its own square
 * sizes.
 */
#include "app/style/ToolbarImages.h"

#include <QFile>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

// The resource file's initialiser lives in this static library; name it so the linker keeps it.
static void InitIconResources()
{
    // Q_INIT_RESOURCE must be used outside any namespace, so this function stays out of the
    // unnamed one below. The static runs it once.
    static const bool done = [] {
        Q_INIT_RESOURCE(icons);
        return true;
    }();
    (void)done;
}

namespace {

QString ResourcePath(const char* file)
{
    return QStringLiteral(":/icons/%1.svg").arg(QLatin1String(file));
}

// The drawing at scale times the toolbar size; a null image when the source is missing.
QImage Render(const char* file, int scale)
{
    InitIconResources();
    QSvgRenderer renderer(ResourcePath(file));
    if (!renderer.isValid())
        return QImage();
    QImage image(ToolbarImageSize() * scale, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    return image;
}

} // namespace

QIcon SvgIcon(const char* file)
{
    QIcon icon;
    if (file == nullptr)
        return icon;
    for (int scale : {1, 2}) {
        QImage image = Render(file, scale);
        if (image.isNull())
            continue;
        // The 32 x 30 image then counts as 16 x 15 on a screen of ratio 2.
        image.setDevicePixelRatio(scale);
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

QImage RenderSvgStrip(const std::vector<const char*>& files, int scale)
{
    const QSize cell = ToolbarImageSize() * scale;
    QImage strip(cell.width() * int(files.size()), cell.height(), QImage::Format_ARGB32_Premultiplied);
    strip.fill(Qt::transparent);
    QPainter painter(&strip);
    for (size_t i = 0; i < files.size(); ++i) {
        if (files[i] != nullptr)
            painter.drawImage(int(i) * cell.width(), 0, Render(files[i], scale));
    }
    return strip;
}

QIcon ApplicationIcon()
{
    InitIconResources();
    QIcon icon;
    QSvgRenderer renderer(QStringLiteral(":/icons/lumacrest.svg"));
    if (!renderer.isValid())
        return icon;
    for (int size : {16, 32, 48, 64, 128}) {
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.render(&painter);
        // The painter must let go of the image before it is converted.
        painter.end();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}
