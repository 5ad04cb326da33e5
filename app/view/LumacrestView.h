// The view of a document's image: a hatched background moving with the scroll, the picture
// zoomed, stretched or fitted to the window on top, painted through an off-screen buffer of the
// exposed area only; the mapping of view points to image points. Reduced pictures are drawn
// smoothly from a pyramid of halved display copies (DisplayPyramid.h), made on a worker thread
// whenever the picture changes. The view follows its document's signals and tells what the user
// does (the pointer readout, a picked point, the context menu, printing) by signals of its own,
// which the document and the main frame act on.
//
// Sizes and positions of the picture are in device pixels: at 1:1 one picture pixel covers one
// pixel of the screen, whatever the screen's device pixel ratio. Scroll sizes and positions are
// the widget's own (logical) units.
#pragma once

#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QString>

#include "app/framework/View.h"
#include "app/view/DisplayPyramid.h"

class QPrinter;
class CLumacrestDoc;

class CLumacrestView : public CScrollView {
    Q_OBJECT
public:
    // The zoom steps, smallest first: 1/8 to 16, each twice the one before.
    static constexpr float kMinZoom = 0.125f;
    static constexpr float kMaxZoom = 16.0f;

    explicit CLumacrestView(QWidget* parent = nullptr);

    CLumacrestDoc* GetDocument() const;

    void OnUpdate(CView* sender, long hint) override;
    void OnInitialUpdate() override;
    void OnDocumentAttached() override;

    // The image point under a point of the view's client area (y counted from the top).
    QPoint ClientToImage(QPoint point) const;
    QPoint ClientToImage(QPointF point) const;
    // What the status bar's pane 0 shows for the pointer at a client point: the pixel's
    // position, index and colour, or a single blank outside the picture.
    QString ReadoutText(QPoint point) const;
    QString ReadoutText(QPointF point) const;
    // Paints the client rectangle clip (logical units) into buffer (Format_RGB32, clip's size
    // in device pixels).
    void PaintInto(QImage& buffer, const QRect& clip) const;

    // Fit to Window: the whole picture in the window, aspect kept, never enlarged beyond 1:1,
    // following the window's size. Zoom and stretch leave it.
    bool IsFitToWindow() const { return m_bFit; }
    void SetFitToWindow(bool fit);
    // The scale the picture is shown at now (device pixels per picture pixel, horizontally).
    double ShownScale() const;
    // Where the picture lies in the client area, in device pixels (scrolled).
    QRect ShownPictureRect() const;
    // Full screen: black around the picture, no border and no scroll bars, the picture centred.
    bool IsFullScreen() const { return m_bFullScreen; }
    void SetFullScreen(bool fullScreen);
    // The picture is larger than the client area (it can be scrolled).
    bool IsScrollable() const;
    // Sets the zoom and scrolls so that the image point under client point stays under it.
    void ZoomAbout(float zoom, QPointF point);
    // Double click: Fit to Window, or from it 1:1 about the point.
    void ToggleFitAbout(QPointF point);

    // Whether a picture larger than its window opens fitted (the program's setting).
    static bool FitLargePictures();
    static void SetFitLargePictures(bool fit);

    // The display copies, their build begun if it was waiting for the first paint.
    CDisplayPyramid& Pyramid();
    bool DisplayCopiesWaiting() const { return m_bCopiesWaiting; }
    // Makes the display copies again (after the display conversion changed) and repaints. For a
    // large picture, until the view has painted once, the build waits: it starts with a copy of
    // the whole picture, which would hold the first picture back from the screen.
    void RefreshDisplayCopies();

    // Prints the picture at its physical size on one page (also used by print preview).
    void PrintTo(QPrinter* printer) const;

signals:
    // What status-bar pane 0 shows for the pointer (see ReadoutText).
    void ReadoutChanged(const QString& text);
    // A left click at an image point (y from the top).
    void PointPicked(QPoint point);
    void ContextMenuRequested(const QPoint& globalPos);
    // File > Print (with its dialog or directly) and Print Preview.
    void PrintRequested(bool withDialog);
    void PrintPreviewRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // How the picture lies on the client area now, in device pixels.
    struct Placement {
        QSize shown;     // the picture's size on the screen
        QPoint offset;   // its top-left corner when not scrolled (centred in fit and full screen)
        QPoint scroll;   // the scroll position
        bool fit = false;
        bool stretch = false;
        float zoom = 1;
    };

    void RegisterCommands();
    // A print command runs on the whole picture, never on a preview of it.
    bool PictureReady() const;
    void FitFrame(QSize total);
    void OnPictureChanged(long hint);
    double DevicePixelRatio() const;
    QSize DeviceClientSize() const;
    Placement Place() const;
    // The scroll size in logical units of a picture shown at this size.
    QSize ScrollTotal() const;
    // The largest size the child frame can give the picture at 1:1 (logical units).
    QSize FrameRoom() const;
    // Zoom In and Zoom Out: the neighbouring step of the shown scale; 0 when there is none.
    float NeighbourZoom(bool in) const;
    void StepZoom(bool in);
    void SetZoom(float zoom, long hint);
    void LeaveFit();
    // The first whole picture: larger than its window, it opens fitted.
    void PlaceOpenedPicture();
    void BuildDisplayCopies();

    // The off-screen buffer of paintEvent, kept between paints.
    QImage m_buffer;
    CDisplayPyramid m_pyramid;
    // The display copies wait for the first paint (see RefreshDisplayCopies).
    bool m_bCopiesWaiting = false;
    bool m_bPainted = false;
    bool m_bFit = false;
    bool m_bFullScreen = false;
    bool m_bPlaced = false;
    bool m_bWatchingArea = false;
    // Middle-button panning: where the drag started and the scroll position then.
    bool m_bPanning = false;
    QPointF m_panStart;
    QPoint m_panScroll;
    // How the window showed the picture before full screen.
    struct SavedShowing {
        bool fit = false;
        float zoom = 1;
        bool stretch = false;
        QPoint scroll;
    } m_saved;
    // The last double click handled (see mouseDoubleClickEvent).
    bool m_bDoubleClickSeen = false;
    quint64 m_nDoubleClickTime = 0;
    // Wheel turns below one notch, kept for the next event.
    int m_nWheelRest = 0;
};

// The cross-hatch of the background: diagonal lines 8 pixels apart in both directions, at
// logical (scrolled) position (x, y).
constexpr bool IsHatchPixel(int x, int y) { return (x & 7) == (y & 7) || ((x + y) & 7) == 7; }
