/*
 * Keeps a recent-file list in memory, describes the toolbar, paints the client background and
 * prints pictures. PrintImage passes the picture through an in-memory BMP file that Qt can decode,
 * then draws it into the rectangle PrintedRect computes. CommandIcon, ShadeDialogButtons and
 * QueryLockKeys ignore any input, so callers get null icons, unchanged buttons and lock keys
 * reported as off.
 */
#include "LeafPlaceholders.h"

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "core/DibExchange.h"
#include "core/DibImage.h"

void CRecentFileList::Add(const QString& path)
{
    // Removing first moves a known path to the front instead of listing it twice; the loop then
    // keeps the newest nine.
    m_entries.removeAll(path);
    m_entries.prepend(path);
    while (m_entries.size() > 9)
        m_entries.removeLast();
}

void CRecentFileList::Remove(int index)
{
    if (index >= 0 && index < m_entries.size())
        m_entries.removeAt(index);
}

std::vector<ToolbarButton> ToolbarLayout()
{
    return {{57600}, {57601}, {57603}, {32825}, {0}, {57635}, {57634}, {57637}, {0}, {57643}, {57644}, {0},
            {57607}, {57664}};
}

QIcon CommandIcon(int) { return {}; }

void ShadeDialogButtons(QDialog*) {}

void PaintClientBackground(QPainter& p, const QRect& clientRect)
{
    p.fillRect(clientRect, QColor(58, 110, 165));
    p.setPen(Qt::white);
    p.drawText(clientRect.adjusted(0, 0, -8, -8), Qt::AlignRight | Qt::AlignBottom,
               QStringLiteral("Dramlock Image Viewer 1.1"));
}

QRect PrintedRect(const CDibImage& image, int printerDpiX, int printerDpiY)
{
    const int xDpi = image.info.xDpi > 0 ? image.info.xDpi : 72;
    const int yDpi = image.info.yDpi > 0 ? image.info.yDpi : 72;
    // A picture 144 pixels wide at 72 dpi on a 600 dpi printer scales to 1200. The width of 1100
    // from x 100 ends there.
    return QRect(100, 100, printerDpiX * image.GetWidth() / xDpi - 100, printerDpiY * image.GetHeight() / yDpi - 100);
}

void PrintImage(QPainter& p, const CDibImage& image, int printerDpiX, int printerDpiY)
{
    const std::vector<uint8_t> bmp = PackedDibToBmpFile(image.CopyToHandle());
    const QImage picture = QImage::fromData(bmp.data(), int(bmp.size()), "BMP");
    p.drawImage(PrintedRect(image, printerDpiX, printerDpiY), picture);
}

LockKeyState QueryLockKeys() { return {false, false, false}; }

CHowToDlg::CHowToDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("How to use Lumacrest"));
    (new QVBoxLayout(this))->addWidget(new QLabel(QStringLiteral("How to use Lumacrest"), this));
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("About Lumacrest"));
    (new QVBoxLayout(this))->addWidget(new QLabel(QStringLiteral("Lumacrest"), this));
}
