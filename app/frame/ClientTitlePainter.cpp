#include "app/frame/ClientTitlePainter.h"

#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMdiArea>
#include <QPainter>
#include <QPalette>

namespace {

constexpr int kTitleHeight = 36;

// Offsets of the three passes, from the width of an average character of the current font.
struct TitleGeometry {
    QRect box;     // the black pass's box: from the text's top-left to the client's corner
    QSize text;    // the title's extent
    int ascent;    // of the title font
    int whiteLeft; // how far the white pass's box extends left of box
    int faceLeft;  // how far the face-colour pass's box extends left of box
};

TitleGeometry Measure(const QRect& client, const QFont& currentFont)
{
    const QFontMetrics base(currentFont);
    const int aveWidth = base.averageCharWidth();
    const int height = base.height();
    const QFontMetrics title(ClientTitleFont());
    const QSize text(title.horizontalAdvance(ClientTitleText()), title.height());
    const int right = client.left() + client.width();
    const int bottom = client.top() + client.height();
    const int left = right - aveWidth / 2 - text.width();
    const int top = bottom - height / 5 - text.height();
    const int whiteLeft = aveWidth * 3 / 5;
    return {QRect(left, top, right - left, bottom - top), text, title.ascent(), whiteLeft, whiteLeft - aveWidth / 5};
}

// Draws the text centred in the box extended leftward by extend, as a single line.
void DrawCentred(QPainter& p, const TitleGeometry& g, int extend, const QColor& color)
{
    const int width = g.box.width() + extend;
    const int x = g.box.left() - extend + (width - g.text.width()) / 2;
    const int y = g.box.top() + (g.box.height() - g.text.height()) / 2 + g.ascent;
    p.setPen(color);
    p.drawText(QPoint(x, y), ClientTitleText());
}

// Lives on the viewport it paints, so it goes away with it.
class CClientTitleFilter : public QObject {
public:
    explicit CClientTitleFilter(QWidget* viewport) : QObject(viewport) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* viewport = static_cast<QWidget*>(parent());
        if (watched != viewport)
            return false;
        if (event->type() == QEvent::Resize) {
            viewport->update();
            return false;
        }
        if (event->type() != QEvent::Paint)
            return false;
        QPainter painter(viewport);
        painter.setFont(viewport->font());
        PaintClientBackground(painter, viewport->rect());
        return true;
    }
};

} // namespace

QString ClientTitleText()
{
    return QStringLiteral("Dramlock Image Viewer 1.1");
}

QColor DesktopColor()
{
    return QColor(58, 110, 165);
}

QFont ClientTitleFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("Times New Roman"), QStringLiteral("Liberation Serif")});
    font.setStyleHint(QFont::Serif);
    font.setBold(true);
    font.setItalic(true);
    // Crisp glyphs, so the one-pixel white and black edges of the engraving stay visible.
    font.setStyleStrategy(QFont::NoAntialias);
    // The height counts the whole cell (ascent and descent), not the em: take the largest pixel
    // size whose cell fits.
    for (int size = kTitleHeight; size > 1; --size) {
        font.setPixelSize(size);
        if (QFontMetrics(font).height() <= kTitleHeight)
            break;
    }
    return font;
}

QRect ClientTitleRect(const QRect& clientRect, const QFont& currentFont)
{
    const TitleGeometry g = Measure(clientRect, currentFont);
    const int x = g.box.left() + (g.box.width() - g.text.width()) / 2;
    const int y = g.box.top() + (g.box.height() - g.text.height()) / 2;
    return QRect(QPoint(x, y), g.text);
}

void PaintClientBackground(QPainter& p, const QRect& clientRect)
{
    p.save();
    p.setBrushOrigin(0, 0);
    p.fillRect(clientRect, DesktopColor());
    const TitleGeometry g = Measure(clientRect, p.font());
    p.setFont(ClientTitleFont());
    p.setBackgroundMode(Qt::TransparentMode);
    DrawCentred(p, g, 0, Qt::black);
    DrawCentred(p, g, g.whiteLeft, Qt::white);
    DrawCentred(p, g, g.faceLeft, QGuiApplication::palette().color(QPalette::Button));
    p.restore();
}

void InstallClientTitle(QMdiArea* area)
{
    QWidget* viewport = area->viewport();
    viewport->installEventFilter(new CClientTitleFilter(viewport));
    viewport->update();
}
