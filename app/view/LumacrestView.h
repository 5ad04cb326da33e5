// The view of a document's image: a hatched background moving with the scroll, the picture
// zoomed or stretched on top, painted through an off-screen buffer of the exposed area only;
// the pointer readout, the transparency pick, the context menu, printing, and the messages of
// a running operation.
#pragma once

#include <QImage>
#include <QPoint>
#include <QString>

#include "app/framework/View.h"

class QPrinter;
class CLumacrestDoc;

class CLumacrestView : public CScrollView {
    Q_OBJECT
public:
    explicit CLumacrestView(QWidget* parent = nullptr);

    CLumacrestDoc* GetDocument() const;

    void OnUpdate(CView* sender, long hint) override;
    void OnInitialUpdate() override;

    // The image point under a point of the view's client area (y counted from the top).
    QPoint ClientToImage(QPoint point) const;
    // What the status bar's pane 0 shows for the pointer at a client point: the pixel's
    // position, index and colour, or a single blank outside the picture.
    QString ReadoutText(QPoint point) const;
    // Paints the client rectangle clip into buffer (Format_RGB32, clip's size).
    void PaintInto(QImage& buffer, const QRect& clip) const;
    // The transparency pick at a client point (left click).
    void PickTransparency(QPoint point);

    // The messages of a running operation: completion (1025) and progress (1026, percent).
    long OnImageChanged();
    long OnImageProgress(int percent);

    // Printing through the printer classes (also used by print preview).
    void PrintTo(QPrinter* printer) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void RegisterCommands();
    void OnFilePrint(bool withDialog);
    void OnFilePrintPreview();
    void FitFrame(QSize total);

    // The off-screen buffer of paintEvent, kept between paints.
    QImage m_buffer;
};

// The cross-hatch of the background: diagonal lines 8 pixels apart in both directions, at
// logical (scrolled) position (x, y).
constexpr bool IsHatchPixel(int x, int y) { return (x & 7) == (y & 7) || ((x + y) & 7) == 7; }
