#include "app/view/LumacrestView.h"

#include <algorithm>
#include <cstring>
#include <QContextMenuEvent>
#include <QImage>
#include <QMdiArea>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPrinter>

#include "app/commands/CommandIds.h"
#include "app/document/LumacrestDoc.h"
#include "app/framework/MdiChildWnd.h"
#include "app/view/ImagePrinting.h"
#include "core/DrawSurface.h"

namespace {

constexpr QRgb kHatchColor = qRgb(191, 191, 191);
constexpr QRgb kBackground = qRgb(255, 255, 255);

// Truncated toward zero, as the float-to-integer conversions of the program do.
int Truncate(float v) { return int(v); }

QSize ZoomedSize(const CDibImage& image, float zoom)
{
    return QSize(Truncate(float(image.GetWidth()) * zoom), Truncate(float(image.GetHeight()) * zoom));
}

} // namespace

CLumacrestView::CLumacrestView(QWidget* parent) : CScrollView(parent)
{
    // The frame's client area is the picture plus 4: a 2-pixel sunken border on every side.
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(2);
    viewport()->setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    SetScrollSizes(QSize(0, 0));
    RegisterCommands();
}

CLumacrestDoc* CLumacrestView::GetDocument() const { return static_cast<CLumacrestDoc*>(CView::GetDocument()); }

void CLumacrestView::RegisterCommands()
{
    auto hasImage = [this](CCmdUI& ui) { ui.Enable(GetDocument() && GetDocument()->HasImage()); };
    OnCommand(ID_FILE_PRINT, [this] { if (PictureReady()) emit PrintRequested(true); }, hasImage);
    OnCommand(ID_FILE_PRINT_DIRECT, [this] { if (PictureReady()) emit PrintRequested(false); }, hasImage);
    OnCommand(ID_FILE_PRINT_PREVIEW, [this] { if (PictureReady()) emit PrintPreviewRequested(); }, hasImage);
}

bool CLumacrestView::PictureReady() const
{
    CLumacrestDoc* doc = GetDocument();
    return doc && doc->WaitUntilLoaded();
}

void CLumacrestView::OnDocumentAttached()
{
    CLumacrestDoc* doc = GetDocument();
    if (!doc)
        return;
    connect(doc, &CLumacrestDoc::PictureChanged, this, [this](long hint) { OnUpdate(nullptr, hint); });
    connect(this, &CLumacrestView::PointPicked, doc, &CLumacrestDoc::OnPointPicked);
}

void CLumacrestView::OnInitialUpdate()
{
    CLumacrestDoc* doc = GetDocument();
    OnUpdate(nullptr, doc && doc->ShownImage() ? WM_IMAGE_CHANGED : 0);
}

void CLumacrestView::OnUpdate(CView*, long hint)
{
    CLumacrestDoc* doc = GetDocument();
    const CDibImage* image = doc ? doc->ShownImage() : nullptr;
    if (image) {
        const QSize total = ZoomedSize(*image, doc->m_fZoom);
        if (hint == WM_IMAGE_CHANGED) {
            const QPoint position = GetScrollPosition();
            const QSize oldTotal = GetTotalSize();
            SetScrollSizes(total);
            if (oldTotal.width() != 0 && oldTotal.height() != 0)
                ScrollToPosition(QPoint(int(int64_t(total.width()) * position.x() / oldTotal.width()),
                                        int(int64_t(total.height()) * position.y() / oldTotal.height())));
            FitFrame(total);
        } else {
            SetScrollSizes(doc->m_bStretch ? QSize(0, 0) : total);
        }
    }
    viewport()->update();
}

void CLumacrestView::FitFrame(QSize total)
{
    CMDIChildWnd* frame = GetParentFrame();
    if (!frame || !frame->isVisible() || frame->isMinimized() || frame->isMaximized() || !frame->mdiArea())
        return;
    const QWidget* client = frame->mdiArea()->viewport();
    const int availableWidth = client->width() - frame->x() - 12;
    const int availableHeight = client->height() - frame->y() - 12;
    // The frame's title bar and borders, from its contents rectangle (the view's own size may
    // not have followed the frame's last resize yet).
    const int nonClientWidth = frame->width() - frame->contentsRect().width();
    const int nonClientHeight = frame->height() - frame->contentsRect().height();
    frame->resize(std::min(availableWidth, total.width()) + nonClientWidth + 4,
                  std::min(availableHeight, total.height()) + nonClientHeight + 4);
}

QPoint CLumacrestView::ClientToImage(QPoint point) const
{
    const CLumacrestDoc* doc = GetDocument();
    const QPoint scroll = GetScrollPosition();
    float x = float(point.x() + scroll.x());
    float y = float(point.y() + scroll.y());
    const CDibImage* image = doc ? doc->ShownImage() : nullptr;
    if (doc && doc->m_bStretch && image) {
        // Painting ignores the zoom in stretch mode, so the mapping does too.
        const QSize client = viewport()->size();
        if (client.width() > 0)
            x *= float(image->GetWidth()) / float(client.width());
        if (client.height() > 0)
            y *= float(image->GetHeight()) / float(client.height());
    } else if (doc) {
        x /= doc->m_fZoom;
        y /= doc->m_fZoom;
    }
    return QPoint(Truncate(x), Truncate(y));
}

QString CLumacrestView::ReadoutText(QPoint point) const
{
    // While an operation runs this is the picture from before it, never the one being changed.
    const CLumacrestDoc* doc = GetDocument();
    const CDibImage* image = doc ? doc->ShownImage() : nullptr;
    if (!image)
        return {};
    const QPoint p = ClientToImage(point);
    if (!image->IsInside(p.x(), p.y()))
        return QStringLiteral(" ");
    const int32_t row = image->GetHeight() - p.y() - 1;
    const uint8_t index = image->GetPixelIndex(p.x(), row);
    const RGBQUAD color = image->GetPixelColor(p.x(), row);
    int alpha = 0;
    if (image->GetAlphaPlane())
        alpha = image->AlphaGetPixel(p.x(), row);
    else if (index < image->header.biClrUsed)
        alpha = image->GetPaletteColor(index).rgbReserved;
    return QString::asprintf("x: %d y: %d  idx: %d", p.x(), p.y(), int(index)) +
           QString::asprintf("  RGBA: (%d, %d, %d, %d)", color.rgbRed, color.rgbGreen, color.rgbBlue, alpha);
}

void CLumacrestView::PaintInto(QImage& buffer, const QRect& clip) const
{
    const QPoint scroll = GetScrollPosition();
    const int left = clip.x() + scroll.x();
    const int top = clip.y() + scroll.y();
    // The hatch repeats every 8 rows: 8 rows are worked out, the others copied.
    const size_t rowBytes = size_t(buffer.width()) * sizeof(QRgb);
    for (int by = 0; by < buffer.height(); by++) {
        auto* line = reinterpret_cast<QRgb*>(buffer.scanLine(by));
        if (by >= 8) {
            std::memcpy(line, buffer.constScanLine(by - 8), rowBytes);
            continue;
        }
        for (int bx = 0; bx < buffer.width(); bx++)
            line[bx] = IsHatchPixel(left + bx, top + by) ? kHatchColor : kBackground;
    }
    const CLumacrestDoc* doc = GetDocument();
    const CDibImage* image = doc ? doc->ShownImage() : nullptr;
    if (!image)
        return;
    DrawSurface surface = DrawSurface::Over(buffer.bits(), buffer.width(), buffer.height(),
                                            int32_t(buffer.bytesPerLine()));
    surface.clip = RECT{left, top, left + buffer.width(), top + buffer.height()};
    surface.originX = -left;
    surface.originY = -top;
    if (doc->m_bStretch) {
        image->Draw(surface, 0, 0, viewport()->width(), viewport()->height());
    } else if (doc->m_fZoom != 1) {
        const QSize size = ZoomedSize(*image, doc->m_fZoom);
        image->Draw(surface, 0, 0, size.width(), size.height());
    } else {
        image->Draw(surface, 0, 0);
    }
}

void CLumacrestView::paintEvent(QPaintEvent* event)
{
    const QRect clip = event->rect() & viewport()->rect();
    if (clip.isEmpty())
        return;
    // One buffer of the client's size serves every paint: a partial repaint (a scroll strip)
    // uses the top-left part of it, so no paint allocates or touches fresh memory.
    const QSize client = viewport()->size();
    if (m_buffer.width() < client.width() || m_buffer.height() < client.height())
        m_buffer = QImage(client, QImage::Format_RGB32);
    if (m_buffer.isNull())
        return;
    QImage buffer(m_buffer.bits(), clip.width(), clip.height(), m_buffer.bytesPerLine(), QImage::Format_RGB32);
    PaintInto(buffer, clip);
    QPainter painter(viewport());
    painter.drawImage(clip.topLeft(), buffer);
}

void CLumacrestView::mouseMoveEvent(QMouseEvent* event)
{
    const CLumacrestDoc* doc = GetDocument();
    if (doc && doc->ShownImage())
        emit ReadoutChanged(ReadoutText(event->position().toPoint()));
    CScrollView::mouseMoveEvent(event);
}

void CLumacrestView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        emit PointPicked(ClientToImage(event->position().toPoint()));
    CScrollView::mousePressEvent(event);
}

void CLumacrestView::contextMenuEvent(QContextMenuEvent* event)
{
    if (CMDIChildWnd* frame = GetParentFrame(); frame && frame->mdiArea())
        frame->mdiArea()->setActiveSubWindow(frame);
    emit ContextMenuRequested(event->globalPos());
}

void CLumacrestView::focusInEvent(QFocusEvent* event)
{
    CScrollView::focusInEvent(event);
    if (CLumacrestDoc* doc = GetDocument())
        doc->UpdateStatusBar();
}

void CLumacrestView::PrintTo(QPrinter* printer) const
{
    const CLumacrestDoc* doc = GetDocument();
    const CDibImage* image = doc ? doc->ShownImage() : nullptr;
    if (!image || !image->IsValid())
        return;
    QPainter painter(printer);
    if (painter.isActive())
        PrintImage(painter, *image, printer->logicalDpiX(), printer->logicalDpiY());
}
