#include "app/view/LumacrestView.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <QContextMenuEvent>
#include <QImage>
#include <QMdiArea>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPrinter>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include "app/commands/CommandIds.h"
#include "app/document/LumacrestDoc.h"
#include "app/framework/MdiChildWnd.h"
#include "app/view/ImagePrinting.h"
#include "core/DrawSurface.h"

namespace {

constexpr QRgb kHatchColor = qRgb(191, 191, 191);
constexpr QRgb kBackground = qRgb(255, 255, 255);
constexpr QRgb kFullScreenBackground = qRgb(0, 0, 0);
// One notch of the wheel (angle delta 120) scrolls this far (logical units).
constexpr int kWheelScroll = 60;
constexpr int kWheelNotch = 120;

bool s_bFitLarge = true;

// Truncated toward zero, as the float-to-integer conversions of the program do.
int Truncate(float v) { return int(v); }

QSize ZoomedSize(const CDibImage& image, float zoom)
{
    return QSize(Truncate(float(image.GetWidth()) * zoom), Truncate(float(image.GetHeight()) * zoom));
}

// The largest size of the picture's aspect inside room, never larger than the picture.
QSize FittedSize(QSize picture, QSize room)
{
    if (picture.width() <= room.width() && picture.height() <= room.height())
        return picture;
    if (room.width() <= 0 || room.height() <= 0)
        return QSize(0, 0);
    const int64_t w = picture.width(), h = picture.height();
    if (int64_t(room.width()) * h <= int64_t(room.height()) * w)
        return QSize(room.width(), int(std::max<int64_t>(1, h * room.width() / w)));
    return QSize(int(std::max<int64_t>(1, w * room.height() / h)), room.height());
}

// From this many pixels on, the display copies of a picture wait for the view's first paint.
constexpr size_t kCopiesAfterFirstPaint = size_t(1) << 23;

// A device length in logical units, rounded up.
int ToLogical(int device, double ratio) { return int(std::ceil(double(device) / ratio - 1e-9)); }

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
    connect(&m_pyramid, &CDisplayPyramid::Ready, viewport(), qOverload<>(&QWidget::update));
    // A large picture's levels are made from the document's picture as it is shown now.
    m_pyramid.SetSource([this]() -> const CDibImage* {
        const CLumacrestDoc* doc = GetDocument();
        return doc ? doc->ShownImage() : nullptr;
    });
    RegisterCommands();
}

CLumacrestDoc* CLumacrestView::GetDocument() const { return static_cast<CLumacrestDoc*>(CView::GetDocument()); }

bool CLumacrestView::FitLargePictures() { return s_bFitLarge; }

void CLumacrestView::SetFitLargePictures(bool fit) { s_bFitLarge = fit; }

void CLumacrestView::RegisterCommands()
{
    auto hasImage = [this](CCmdUI& ui) { ui.Enable(GetDocument() && GetDocument()->HasImage()); };
    OnCommand(ID_FILE_PRINT, [this] { if (PictureReady()) emit PrintRequested(true); }, hasImage);
    OnCommand(ID_FILE_PRINT_DIRECT, [this] { if (PictureReady()) emit PrintRequested(false); }, hasImage);
    OnCommand(ID_FILE_PRINT_PREVIEW, [this] { if (PictureReady()) emit PrintPreviewRequested(); }, hasImage);

    // The zoom commands of the document, seen from this window: they leave Fit to Window, and
    // from it step to the zoom next to the fitted scale. They change only how the picture is
    // shown, so the display copies stay.
    auto stretched = [this] { return GetDocument() && GetDocument()->m_bStretch; };
    OnCommand(ID_VIEW_ZOOM_IN, [this] { if (PictureReady()) StepZoom(true); },
              [this, stretched](CCmdUI& ui) { ui.Enable(!stretched() && NeighbourZoom(true) != 0); });
    OnCommand(ID_VIEW_ZOOM_OUT, [this] { if (PictureReady()) StepZoom(false); },
              [this, stretched](CCmdUI& ui) { ui.Enable(!stretched() && NeighbourZoom(false) != 0); });
    OnCommand(ID_VIEW_NORMAL, [this] {
        if (!PictureReady())
            return;
        LeaveFit();
        SetZoom(1, WM_IMAGE_CHANGED);
    }, [this, stretched](CCmdUI& ui) {
        ui.Enable(GetDocument() && !stretched() && (m_bFit || GetDocument()->m_fZoom != 1));
    });
    OnCommand(ID_VIEW_STRETCH, [this] {
        CLumacrestDoc* doc = GetDocument();
        if (!PictureReady())
            return;
        LeaveFit();
        doc->m_bStretch = !doc->m_bStretch;
        doc->UpdateAllViews(nullptr, 0);
    }, [stretched](CCmdUI& ui) { ui.SetCheck(stretched()); });
    OnCommand(ID_VIEW_FIT_WINDOW, [this] { if (PictureReady()) SetFitToWindow(!m_bFit); }, [this, hasImage](CCmdUI& ui) {
        hasImage(ui);
        ui.SetCheck(m_bFit);
    });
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
    connect(doc, &CLumacrestDoc::PictureChanged, this, &CLumacrestView::OnPictureChanged);
    // The next picture of the folder is placed as one just opened: a fitted window stays
    // fitted, a large one fits when Fit Large Pictures is on, and the zoom stays otherwise.
    connect(doc, &CLumacrestDoc::PictureReplaced, this, [this] { m_bPlaced = false; });
    connect(this, &CLumacrestView::PointPicked, doc, &CLumacrestDoc::OnPointPicked);
}

void CLumacrestView::OnInitialUpdate()
{
    CLumacrestDoc* doc = GetDocument();
    OnPictureChanged(doc && doc->ShownImage() ? WM_IMAGE_CHANGED : 0);
}

// The picture itself changed: new display copies, then the update.
void CLumacrestView::OnPictureChanged(long hint)
{
    RefreshDisplayCopies();
    OnUpdate(nullptr, hint);
}

void CLumacrestView::RefreshDisplayCopies()
{
    // A large picture's copies could not be ready for the first paint anyway; a small one's may
    // be, and then give that paint its display colours.
    CLumacrestDoc* doc = GetDocument();
    const CDibImage* image = doc ? doc->ShownImage() : nullptr;
    if (m_bPainted || !image || image->PixelCount() < kCopiesAfterFirstPaint) {
        BuildDisplayCopies();
        return;
    }
    // Until then the picture is drawn from itself, as it is while the copies are being made.
    m_pyramid.Clear();
    m_bCopiesWaiting = true;
    viewport()->update();
}

void CLumacrestView::BuildDisplayCopies()
{
    m_bCopiesWaiting = false;
    CLumacrestDoc* doc = GetDocument();
    m_pyramid.Rebuild(doc ? doc->ShownImage() : nullptr);
    viewport()->update();
}

CDisplayPyramid& CLumacrestView::Pyramid()
{
    if (m_bCopiesWaiting)
        BuildDisplayCopies();
    return m_pyramid;
}

void CLumacrestView::OnUpdate(CView*, long hint)
{
    CLumacrestDoc* doc = GetDocument();
    const CDibImage* image = doc ? doc->ShownImage() : nullptr;
    if (image) {
        const double ratio = DevicePixelRatio();
        const QSize zoomed = ZoomedSize(*image, doc->m_fZoom);
        const QSize zoomedTotal(ToLogical(zoomed.width(), ratio), ToLogical(zoomed.height(), ratio));
        // A picture read ahead arrives whole with hint 0 after its preview.
        if (!m_bPlaced)
            PlaceOpenedPicture();
        if (hint == WM_IMAGE_CHANGED) {
            const QPoint position = GetScrollPosition();
            const QSize oldTotal = GetTotalSize();
            const QSize total = m_bFit ? QSize(0, 0) : zoomedTotal;
            SetScrollSizes(total);
            if (oldTotal.width() != 0 && oldTotal.height() != 0)
                ScrollToPosition(QPoint(int(int64_t(total.width()) * position.x() / oldTotal.width()),
                                        int(int64_t(total.height()) * position.y() / oldTotal.height())));
            // Fitted, the frame takes the room the picture would have at 1:1.
            FitFrame(m_bFit ? QSize(ToLogical(image->GetWidth(), ratio), ToLogical(image->GetHeight(), ratio))
                            : total);
        } else {
            SetScrollSizes(ScrollTotal());
        }
    }
    viewport()->update();
}

void CLumacrestView::PlaceOpenedPicture()
{
    CLumacrestDoc* doc = GetDocument();
    const CDibImage* image = doc ? doc->ShownImage() : nullptr;
    CMDIChildWnd* frame = GetParentFrame();
    // The first whole picture in a window on the screen decides, or the overview shown while it
    // is read (made larger than the fitted picture, so that it fits too); a preview of its top
    // rows does not.
    const bool stands = doc && (doc->GetLoadState() == CLumacrestDoc::LoadState::Loaded || doc->ShowsOverview());
    if (!image || !stands || !frame || !frame->isVisible())
        return;
    m_bPlaced = true;
    if (!s_bFitLarge || m_bFit || doc->m_bStretch)
        return;
    const double ratio = DevicePixelRatio();
    const QSize room = FrameRoom();
    if (ToLogical(image->GetWidth(), ratio) > room.width() || ToLogical(image->GetHeight(), ratio) > room.height())
        m_bFit = true;
}

QSize CLumacrestView::FrameRoom() const
{
    CMDIChildWnd* frame = GetParentFrame();
    if (!frame || frame->isMinimized() || frame->isMaximized() || !frame->mdiArea() || m_bFullScreen)
        return viewport()->size();
    const QWidget* client = frame->mdiArea()->viewport();
    return QSize(client->width() - frame->x() - 12, client->height() - frame->y() - 12);
}

void CLumacrestView::FitFrame(QSize total)
{
    CMDIChildWnd* frame = GetParentFrame();
    if (!frame || !frame->isVisible() || frame->isMinimized() || frame->isMaximized() || !frame->mdiArea() ||
        m_bFullScreen)
        return;
    // A fitted picture's frame keeps inside the client area when that area shrinks (as it may
    // while the main window settles after the first picture opened).
    if (!m_bWatchingArea) {
        m_bWatchingArea = true;
        frame->mdiArea()->viewport()->installEventFilter(this);
    }
    QSize room = FrameRoom();
    // The frame's title bar and borders, from its contents rectangle (the view's own size may
    // not have followed the frame's last resize yet).
    const int nonClientWidth = frame->width() - frame->contentsRect().width();
    const int nonClientHeight = frame->height() - frame->contentsRect().height();
    // Fitted, the whole frame stays inside the client area, or the picture's edge would hide.
    if (m_bFit) {
        const QWidget* area = frame->mdiArea()->viewport();
        room = room.boundedTo(QSize(area->width() - frame->x() - nonClientWidth - 4,
                                    area->height() - frame->y() - nonClientHeight - 4));
    }
    frame->resize(std::min(room.width(), total.width()) + nonClientWidth + 4,
                  std::min(room.height(), total.height()) + nonClientHeight + 4);
}

bool CLumacrestView::eventFilter(QObject* watched, QEvent* event)
{
    CMDIChildWnd* frame = GetParentFrame();
    if (event->type() == QEvent::Resize && m_bFit && frame && frame->mdiArea() &&
        watched == frame->mdiArea()->viewport()) {
        const QWidget* area = frame->mdiArea()->viewport();
        const CLumacrestDoc* doc = GetDocument();
        const CDibImage* image = doc ? doc->ShownImage() : nullptr;
        if (image && (frame->geometry().right() >= area->width() || frame->geometry().bottom() >= area->height())) {
            const double ratio = DevicePixelRatio();
            FitFrame(QSize(ToLogical(image->GetWidth(), ratio), ToLogical(image->GetHeight(), ratio)));
        }
    }
    return CScrollView::eventFilter(watched, event);
}

double CLumacrestView::DevicePixelRatio() const { return std::max(1.0, viewport()->devicePixelRatioF()); }

QSize CLumacrestView::DeviceClientSize() const
{
    const double ratio = DevicePixelRatio();
    return QSize(int(std::lround(viewport()->width() * ratio)), int(std::lround(viewport()->height() * ratio)));
}

CLumacrestView::Placement CLumacrestView::Place() const
{
    Placement p;
    const CLumacrestDoc* doc = GetDocument();
    const CDibImage* image = doc ? doc->ShownImage() : nullptr;
    if (!image)
        return p;
    const QSize client = DeviceClientSize();
    const QSize picture(image->GetWidth(), image->GetHeight());
    if (doc->m_bStretch) {
        p.stretch = true;
        p.shown = client;
    } else if (m_bFit) {
        p.fit = true;
        p.shown = FittedSize(picture, client);
    } else {
        p.zoom = doc->m_fZoom;
        p.shown = ZoomedSize(*image, p.zoom);
    }
    if ((m_bFit || m_bFullScreen) && !p.stretch)
        p.offset = QPoint(std::max(0, (client.width() - p.shown.width()) / 2),
                          std::max(0, (client.height() - p.shown.height()) / 2));
    const double ratio = DevicePixelRatio();
    const QPoint scroll = GetScrollPosition();
    p.scroll = QPoint(int(std::lround(scroll.x() * ratio)), int(std::lround(scroll.y() * ratio)));
    return p;
}

QSize CLumacrestView::ScrollTotal() const
{
    const Placement p = Place();
    if (p.fit || p.stretch)
        return QSize(0, 0);
    const double ratio = DevicePixelRatio();
    return QSize(ToLogical(p.shown.width(), ratio), ToLogical(p.shown.height(), ratio));
}

double CLumacrestView::ShownScale() const
{
    const CLumacrestDoc* doc = GetDocument();
    const CDibImage* image = doc ? doc->ShownImage() : nullptr;
    if (!image || image->GetWidth() <= 0)
        return 0;
    const Placement p = Place();
    if (!p.fit && !p.stretch)
        return p.zoom;
    return double(p.shown.width()) / double(image->GetWidth());
}

QRect CLumacrestView::ShownPictureRect() const
{
    const Placement p = Place();
    return QRect(p.offset - p.scroll, p.shown);
}

QPoint CLumacrestView::ClientToImage(QPoint point) const { return ClientToImage(QPointF(point)); }

QPoint CLumacrestView::ClientToImage(QPointF point) const
{
    const CLumacrestDoc* doc = GetDocument();
    const CDibImage* image = doc ? doc->ShownImage() : nullptr;
    if (!image)
        return QPoint(Truncate(float(point.x())), Truncate(float(point.y())));
    const Placement p = Place();
    const double ratio = DevicePixelRatio();
    // The device position of the point from the picture's top-left corner.
    const double dx = point.x() * ratio + p.scroll.x() - p.offset.x();
    const double dy = point.y() * ratio + p.scroll.y() - p.offset.y();
    if (p.stretch) {
        // Painting ignores the zoom in stretch mode, so the mapping does too.
        float x = float(dx), y = float(dy);
        if (p.shown.width() > 0)
            x *= float(image->GetWidth()) / float(p.shown.width());
        if (p.shown.height() > 0)
            y *= float(image->GetHeight()) / float(p.shown.height());
        return QPoint(int(std::floor(x)), int(std::floor(y)));
    }
    if (p.fit) {
        // The picture pixel whose area holds the point, in whole numbers: column c covers the
        // device span [c × shown / width, (c + 1) × shown / width).
        const int64_t ix = int64_t(std::floor(dx)), iy = int64_t(std::floor(dy));
        if (p.shown.width() <= 0 || p.shown.height() <= 0)
            return QPoint(-1, -1);
        return QPoint(ix < 0 ? -1 : int(ix * image->GetWidth() / p.shown.width()),
                      iy < 0 ? -1 : int(iy * image->GetHeight() / p.shown.height()));
    }
    return QPoint(int(std::floor(float(dx) / p.zoom)), int(std::floor(float(dy) / p.zoom)));
}

QString CLumacrestView::ReadoutText(QPoint point) const { return ReadoutText(QPointF(point)); }

QString CLumacrestView::ReadoutText(QPointF point) const
{
    // While an operation runs this is the picture from before it, never the one being changed.
    const CLumacrestDoc* doc = GetDocument();
    const CDibImage* image = doc ? doc->ShownImage() : nullptr;
    if (!image)
        return {};
    const QPoint p = ClientToImage(point);
    // An overview's pixels are not the picture's.
    if (!image->IsInside(p.x(), p.y()) || doc->ShowsOverview())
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

float CLumacrestView::NeighbourZoom(bool in) const
{
    const CLumacrestDoc* doc = GetDocument();
    if (!doc || !doc->ShownImage())
        return 0;
    if (!m_bFit) {
        if (in)
            return doc->m_fZoom < kMaxZoom ? doc->m_fZoom * 2 : 0;
        return doc->m_fZoom > kMinZoom ? doc->m_fZoom * 0.5f : 0;
    }
    const double scale = ShownScale();
    if (in) {
        for (float zoom = kMinZoom; zoom <= kMaxZoom; zoom *= 2)
            if (double(zoom) > scale)
                return zoom;
        return 0;
    }
    for (float zoom = kMaxZoom; zoom >= kMinZoom; zoom *= 0.5f)
        if (double(zoom) < scale)
            return zoom;
    return 0;
}

void CLumacrestView::StepZoom(bool in)
{
    const float zoom = NeighbourZoom(in);
    if (zoom == 0)
        return;
    if (!m_bFit) {
        SetZoom(zoom, WM_IMAGE_CHANGED);
        return;
    }
    // From the fitted picture, zoomed about the middle of the window.
    ZoomAbout(zoom, QPointF(viewport()->width() / 2.0, viewport()->height() / 2.0));
}

void CLumacrestView::SetZoom(float zoom, long hint)
{
    CLumacrestDoc* doc = GetDocument();
    if (!doc)
        return;
    doc->m_fZoom = zoom;
    doc->UpdateAllViews(nullptr, hint);
}

void CLumacrestView::LeaveFit()
{
    if (!m_bFit)
        return;
    m_bFit = false;
    OnUpdate(nullptr, 0);
}

void CLumacrestView::SetFitToWindow(bool fit)
{
    CLumacrestDoc* doc = GetDocument();
    if (!doc || fit == m_bFit)
        return;
    m_bFit = fit;
    if (fit && doc->m_bStretch) {
        doc->m_bStretch = false;
        doc->UpdateAllViews(this, 0);
    }
    // The picture fits the window as it is; leaving fit, the frame follows the zoom again.
    OnUpdate(nullptr, fit ? 0 : WM_IMAGE_CHANGED);
}

void CLumacrestView::ZoomAbout(float zoom, QPointF point)
{
    CLumacrestDoc* doc = GetDocument();
    const CDibImage* image = doc ? doc->ShownImage() : nullptr;
    if (!image || image->GetWidth() <= 0 || image->GetHeight() <= 0)
        return;
    const double ratio = DevicePixelRatio();
    const Placement before = Place();
    if (before.shown.isEmpty())
        return;
    // The picture position under the point, in picture pixels.
    const double sx = double(before.shown.width()) / image->GetWidth();
    const double sy = double(before.shown.height()) / image->GetHeight();
    double ux = (point.x() * ratio + before.scroll.x() - before.offset.x()) / sx;
    double uy = (point.y() * ratio + before.scroll.y() - before.offset.y()) / sy;
    if (zoom >= 1) {
        // Enlarged, the middle of the pixel goes under the point, so that very pixel stays there.
        ux = std::floor(ux) + 0.5;
        uy = std::floor(uy) + 0.5;
    }
    m_bFit = false;
    doc->m_bStretch = false;
    // Only the scroll sizes follow: the frame keeps its size, so the point keeps its place.
    SetZoom(zoom, 0);
    const Placement after = Place();
    const double x = (ux * zoom + after.offset.x() - point.x() * ratio) / ratio;
    const double y = (uy * zoom + after.offset.y() - point.y() * ratio) / ratio;
    ScrollToPosition(zoom >= 1 ? QPoint(int(std::floor(x)), int(std::floor(y)))
                               : QPoint(int(std::lround(x)), int(std::lround(y))));
    viewport()->update();
}

void CLumacrestView::ToggleFitAbout(QPointF point)
{
    if (!PictureReady())
        return;
    if (m_bFit)
        ZoomAbout(1, point);
    else
        SetFitToWindow(true);
}

void CLumacrestView::SetFullScreen(bool fullScreen)
{
    if (fullScreen == m_bFullScreen)
        return;
    m_bFullScreen = fullScreen;
    CLumacrestDoc* doc = GetDocument();
    if (fullScreen) {
        // Full screen starts fitted; leaving it brings back the window's way of showing.
        m_saved = SavedShowing{m_bFit, doc ? doc->m_fZoom : 1.0f, doc && doc->m_bStretch, GetScrollPosition()};
        m_bFit = true;
        if (doc)
            doc->m_bStretch = false;
    } else {
        m_bFit = m_saved.fit;
        if (doc) {
            doc->m_fZoom = m_saved.zoom;
            doc->m_bStretch = m_saved.stretch;
        }
    }
    setFrameStyle(fullScreen ? QFrame::NoFrame : QFrame::Panel | QFrame::Sunken);
    setLineWidth(fullScreen ? 0 : 2);
    const Qt::ScrollBarPolicy bars = fullScreen ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded;
    setHorizontalScrollBarPolicy(bars);
    setVerticalScrollBarPolicy(bars);
    if (doc)
        doc->UpdateAllViews(nullptr, 0);
    if (!fullScreen)
        ScrollToPosition(m_saved.scroll);
}

void CLumacrestView::PaintInto(QImage& buffer, const QRect& clip) const
{
    const Placement p = Place();
    const double ratio = DevicePixelRatio();
    // The buffer's top-left corner on the client area and in scrolled device coordinates.
    const QPoint corner(int(std::lround(clip.x() * ratio)), int(std::lround(clip.y() * ratio)));
    const int left = corner.x() + p.scroll.x();
    const int top = corner.y() + p.scroll.y();
    // The hatch repeats every 8 rows: 8 rows are worked out, the others copied.
    const size_t rowBytes = size_t(buffer.width()) * sizeof(QRgb);
    for (int by = 0; by < buffer.height(); by++) {
        auto* line = reinterpret_cast<QRgb*>(buffer.scanLine(by));
        if (by >= 8 || m_bFullScreen) {
            if (m_bFullScreen)
                std::fill(line, line + buffer.width(), kFullScreenBackground);
            else
                std::memcpy(line, buffer.constScanLine(by - 8), rowBytes);
            continue;
        }
        for (int bx = 0; bx < buffer.width(); bx++)
            line[bx] = IsHatchPixel(left + bx, top + by) ? kHatchColor : kBackground;
    }
    const CLumacrestDoc* doc = GetDocument();
    const CDibImage* image = doc ? doc->ShownImage() : nullptr;
    if (!image || p.shown.isEmpty())
        return;
    const QSize picture(image->GetWidth(), image->GetHeight());
    const bool reduced = p.shown.width() < picture.width() && p.shown.height() < picture.height();
    if (m_pyramid.IsReadyFor(picture) && (reduced || m_pyramid.IsConverted())) {
        m_pyramid.Draw(buffer, QRect(p.offset - p.scroll - corner, p.shown), buffer.rect(), image);
        return;
    }
    // Until the display copies are made (and always from 1:1 up), the picture itself: only the
    // part in the buffer is sampled, however large the picture.
    const int drawLeft = left - p.offset.x();
    const int drawTop = top - p.offset.y();
    DrawSurface surface = DrawSurface::Over(buffer.bits(), buffer.width(), buffer.height(),
                                            int32_t(buffer.bytesPerLine()));
    surface.clip = RECT{drawLeft, drawTop, drawLeft + buffer.width(), drawTop + buffer.height()};
    surface.originX = -drawLeft;
    surface.originY = -drawTop;
    image->Draw(surface, 0, 0, p.shown.width(), p.shown.height());
}

void CLumacrestView::paintEvent(QPaintEvent* event)
{
    const QRect clip = event->rect() & viewport()->rect();
    if (clip.isEmpty())
        return;
    // One buffer of the client's size serves every paint: a partial repaint (a scroll strip)
    // uses the top-left part of it, so no paint allocates or touches fresh memory.
    const double ratio = DevicePixelRatio();
    const QSize client = DeviceClientSize();
    if (m_buffer.width() < client.width() || m_buffer.height() < client.height())
        m_buffer = QImage(client, QImage::Format_RGB32);
    if (m_buffer.isNull())
        return;
    const QSize size(std::min(client.width(), int(std::ceil(clip.width() * ratio))),
                     std::min(client.height(), int(std::ceil(clip.height() * ratio))));
    QImage buffer(m_buffer.bits(), size.width(), size.height(), m_buffer.bytesPerLine(), QImage::Format_RGB32);
    PaintInto(buffer, clip);
    buffer.setDevicePixelRatio(ratio);
    QPainter painter(viewport());
    painter.drawImage(clip.topLeft(), buffer);
    // The display copies that waited for this first paint start once it is on its way to the
    // screen.
    if (!m_bPainted) {
        m_bPainted = true;
        if (m_bCopiesWaiting)
            QTimer::singleShot(0, this, [this] {
                if (m_bCopiesWaiting)
                    BuildDisplayCopies();
            });
    }
}

void CLumacrestView::resizeEvent(QResizeEvent* event)
{
    CScrollView::resizeEvent(event);
    // Fitted or centred, the picture follows the window's size.
    if (m_bFit || m_bFullScreen)
        viewport()->update();
}

void CLumacrestView::mouseMoveEvent(QMouseEvent* event)
{
    if (m_bPanning) {
        const QPointF moved = event->position() - m_panStart;
        ScrollToPosition(m_panScroll - moved.toPoint());
    }
    const CLumacrestDoc* doc = GetDocument();
    if (doc && doc->ShownImage())
        emit ReadoutChanged(ReadoutText(event->position()));
    CScrollView::mouseMoveEvent(event);
}

void CLumacrestView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        emit PointPicked(ClientToImage(event->position()));
    if (event->button() == Qt::MiddleButton) {
        m_bPanning = true;
        m_panStart = event->position();
        m_panScroll = GetScrollPosition();
        viewport()->setCursor(Qt::ClosedHandCursor);
        event->accept();
        return;
    }
    CScrollView::mousePressEvent(event);
}

void CLumacrestView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::MiddleButton && m_bPanning) {
        m_bPanning = false;
        viewport()->unsetCursor();
        event->accept();
        return;
    }
    CScrollView::mouseReleaseEvent(event);
}

void CLumacrestView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        CScrollView::mouseDoubleClickEvent(event);
        return;
    }
    event->accept();
    // The viewport's double click comes to the view a second time when it passes up from the
    // viewport: one toggle per click.
    if (m_bDoubleClickSeen && event->timestamp() == m_nDoubleClickTime)
        return;
    m_bDoubleClickSeen = true;
    m_nDoubleClickTime = event->timestamp();
    ToggleFitAbout(event->position());
    emit ReadoutChanged(ReadoutText(event->position()));
}

void CLumacrestView::wheelEvent(QWheelEvent* event)
{
    const QPoint delta = event->angleDelta();
    if (event->modifiers() & Qt::ControlModifier) {
        // Ctrl + wheel: one zoom step per notch about the pixel under the pointer.
        m_nWheelRest += delta.y() != 0 ? delta.y() : delta.x();
        event->accept();
        CLumacrestDoc* doc = GetDocument();
        if (!doc || !doc->ShownImage() || doc->m_bStretch || !PictureReady()) {
            m_nWheelRest = 0;
            return;
        }
        while (std::abs(m_nWheelRest) >= kWheelNotch) {
            const bool in = m_nWheelRest > 0;
            m_nWheelRest -= in ? kWheelNotch : -kWheelNotch;
            const float zoom = NeighbourZoom(in);
            if (zoom == 0) {
                m_nWheelRest = 0;
                break;
            }
            ZoomAbout(zoom, event->position());
        }
        emit ReadoutChanged(ReadoutText(event->position()));
        return;
    }
    // The wheel scrolls down and up, sideways with Shift (or a sideways wheel).
    int across = delta.x(), down = delta.y();
    if (event->modifiers() & Qt::ShiftModifier)
        std::swap(across, down);
    QScrollBar* h = horizontalScrollBar();
    QScrollBar* v = verticalScrollBar();
    h->setValue(h->value() - across * kWheelScroll / kWheelNotch);
    v->setValue(v->value() - down * kWheelScroll / kWheelNotch);
    event->accept();
    emit ReadoutChanged(ReadoutText(event->position()));
}

void CLumacrestView::contextMenuEvent(QContextMenuEvent* event)
{
    if (CMDIChildWnd* frame = GetParentFrame(); frame && frame->mdiArea())
        frame->mdiArea()->setActiveSubWindow(frame);
    emit ContextMenuRequested(event->globalPos());
}

bool CLumacrestView::IsScrollable() const
{
    return GetTotalSize().width() > viewport()->width() || GetTotalSize().height() > viewport()->height();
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
