#include "app/view/ImagePrinting.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <climits>

#include "core/DibImage.h"
#include "core/DrawSurface.h"

namespace {

// printerDpi x pixels / imageDpi without overflow; an image without resolution counts as 72 dpi.
int64_t PrintedLength(int printerDpi, int32_t pixels, int32_t imageDpi)
{
    const int64_t dpi = imageDpi > 0 ? imageDpi : kDefaultPrintDpi;
    return int64_t(printerDpi) * pixels / dpi;
}

int ClampToInt(int64_t value)
{
    return int(std::clamp<int64_t>(value, INT_MIN / 2, INT_MAX / 2));
}

} // namespace

QRect PrintedRect(const CDibImage& image, int printerDpiX, int printerDpiY)
{
    if (!image.IsValid())
        return QRect();
    const int64_t width = PrintedLength(printerDpiX, image.GetWidth(), image.info.xDpi);
    const int64_t height = PrintedLength(printerDpiY, image.GetHeight(), image.info.yDpi);
    if (width - 100 <= 0 || height - 100 <= 0)
        return QRect();
    return QRect(100, 100, ClampToInt(width - 100), ClampToInt(height - 100));
}

void PrintImage(QPainter& painter, const CDibImage& image, int printerDpiX, int printerDpiY)
{
    const QRect target = PrintedRect(image, printerDpiX, printerDpiY);
    if (target.isEmpty())
        return;
    CDibImage copy(image, true, true, true);
    if (!copy.IsValid())
        return;
    copy.info.transparentColor = RGBQUAD{255, 255, 255, 0};
    copy.AlphaStrip();

    // The engine shrinks the picture to the printed size when that is smaller; an enlargement is
    // left to the painter, so the surface never exceeds the image (a PDF keeps it at that size).
    const int width = std::min(target.width(), copy.GetWidth());
    const int height = std::min(target.height(), copy.GetHeight());
    QImage surface(width, height, QImage::Format_RGB32);
    if (surface.isNull())
        return;
    surface.fill(Qt::white);
    const DrawSurface drawing = DrawSurface::Over(surface.bits(), width, height, int32_t(surface.bytesPerLine()));
    if (!copy.Stretch(drawing, 0, 0, width, height))
        return;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(target, surface);
    painter.restore();
}
