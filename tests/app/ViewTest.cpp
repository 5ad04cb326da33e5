// The view: frame fit, zoom and its enable states, the pointer readout (zoomed, scrolled,
// stretched), the transparency pick and the painting of hatch and picture.
#include <QPaintEvent>
#include <QScrollBar>
#include <QProgressBar>
#include <QTest>

#include "AppTestUtil.h"
#include "app/commands/CommandIds.h"

using namespace apptest;

namespace {

// Drives the view through a running application window and checks the numbers, texts and pixels
// that come out. The tests mostly open a ramp picture whose red and green are the column and row,
// so a colour read from the screen tells which image pixel was drawn there. Commands then change
// the zoom, scroll position or stretch mode, and Flush() comes before a check that depends on
// pending resize, paint or close events. Zoom, stretch and the armed pick are state of the
// document, while scroll position and frame size belong to the single view. Expected hatch colours
// come from IsHatchPixel() in scrolled coordinates.
const QRgb kHatch = qRgb(191, 191, 191);
const QRgb kWhite = qRgb(255, 255, 255);

// Collects the regions painted on a widget.
class PaintRecorder : public QObject {
public:
    // Only a filter is installed, and the widget is not owned. Qt drops the filter when the
    // recorder is destroyed, so a recorder in a loop body starts each round with an empty region.
    explicit PaintRecorder(QWidget* widget) { widget->installEventFilter(this); }
    QRegion painted;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Several paint events may arrive for one change, so their regions are united instead of
        // the last one being kept.
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent*>(event)->region();
        // Returning false passes the event on. With true the widget would never paint and later
        // pixel checks would see stale content.
        return false;
    }
};

// The colour the hatch gives logical (scrolled) point (x, y).
QRgb HatchAt(int x, int y) { return IsHatchPixel(x, y) ? kHatch : kWhite; }

} // namespace

// Fixture with the picture helpers. Tests that read colours keep the ramp at most 200 pixels wide
// and 150 high, so that column and row each fit into a colour byte; the 2000 x 1500 and 400 x 400
// ramps are used for sizes and scrolling only.
class ViewTest : public AppTest {
protected:
    // Opens a width x height ramp picture (red x, green y, blue 7).
    CLumacrestDoc* OpenRamp(int width, int height)
    {
        // The size goes into the file name, as in r20x10.bmp, and the window title checks rely on
        // that form.
        CLumacrestDoc* doc = Open(WriteImage(QString("r%1x%2.bmp").arg(width).arg(height), *Ramp(width, height),
                                             IMAGE_FORMAT_BMP));
        // An ASSERT cannot be used in a function that returns a value, so a failed open is
        // reported here and the null pointer still reaches the caller.
        EXPECT_NE(doc, nullptr);
        return doc;
    }
    // A 200 x 150 ramp at zoom 2 in a frame smaller than the picture.
    CLumacrestView* ZoomedRampInSmallFrame()
    {
        Frame()->resize(500, 400);
        Flush();
        CLumacrestDoc* doc = OpenRamp(200, 150);
        Run(ID_VIEW_ZOOM_IN); // 400 x 300
        CLumacrestView* view = ViewOf(doc);
        // The resize has to follow the zoom, because a zoom step may fit the frame to the picture
        // again. At 200 x 160 the frame is smaller than the 400 x 300 picture in both directions,
        // which leaves room to scroll.
        view->GetParentFrame()->resize(200, 160);
        Flush();
        return view;
    }
    // Format_RGB32 makes pixel() return opaque values, which compare equal to those built by
    // qRgb().
    QImage Grab(CLumacrestView* view) { return view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32); }
};

TEST_F(ViewTest, FrameFitsThePicturePlusFour)
{
    CLumacrestDoc* doc = OpenRamp(200, 100);
    CLumacrestView* view = ViewOf(doc);
    // The 4 extra pixels belong to the view's border: the viewport inside is exactly as large as
    // the picture, so nothing needs to scroll.
    EXPECT_EQ(view->size(), QSize(204, 104));
    EXPECT_EQ(view->viewport()->size(), QSize(200, 100));
    EXPECT_EQ(view->GetTotalSize(), QSize(200, 100));
}

TEST_F(ViewTest, FrameFitIsCappedByTheSpaceLeftAndSkipsMaximizedFrames)
{
    // Opened at 1:1 (not fitted), the frame shows the space it can take.
    Frame()->SetFitLargePictures(false);
    CLumacrestDoc* doc = OpenRamp(2000, 1500);
    CLumacrestView* view = ViewOf(doc);
    CMDIChildWnd* frame = view->GetParentFrame();
    const QWidget* client = Frame()->MdiClient()->viewport();
    // The frame's own width cancels out of this equation, so what it really pins is the view: its
    // width must be the client width - x - 8. With a client 800 wide and the frame at x = 0 that
    // is 792. The height works the same way.
    EXPECT_EQ(frame->width(), client->width() - frame->x() - 12 + (frame->width() - view->width()) + 4);
    EXPECT_EQ(frame->height(), client->height() - frame->y() - 12 + (frame->height() - view->height()) + 4);
    frame->showMaximized();
    Flush();
    // Taken after the flush, so that it is the settled maximized size that the zoom must leave
    // alone.
    const QSize maximized = frame->size();
    Run(ID_VIEW_ZOOM_OUT);
    EXPECT_EQ(frame->size(), maximized);
    // Half of 2000 x 1500 shows that the zoom did take effect although the frame kept its size.
    EXPECT_EQ(view->GetTotalSize(), QSize(1000, 750));
}

TEST_F(ViewTest, ZoomStepsBetweenAnEighthAndSixteen)
{
    CLumacrestDoc* doc = OpenRamp(8, 8);
    EXPECT_TRUE(Enabled(ID_VIEW_ZOOM_IN));
    EXPECT_TRUE(Enabled(ID_VIEW_ZOOM_OUT));
    EXPECT_FALSE(Enabled(ID_VIEW_NORMAL));
    // Each step doubles the zoom: 1, 2, 4, 8, 16. These powers of two, like 0.125 below, are exact
    // in a float, so comparing with == is sound.
    for (int i = 0; i < 4; i++)
        EXPECT_TRUE(Run(ID_VIEW_ZOOM_IN));
    EXPECT_EQ(doc->m_fZoom, 16.0f);
    EXPECT_FALSE(Enabled(ID_VIEW_ZOOM_IN));
    // Running a disabled command must report false as well as leave the zoom alone.
    EXPECT_FALSE(Run(ID_VIEW_ZOOM_IN));
    EXPECT_EQ(doc->m_fZoom, 16.0f);
    EXPECT_EQ(ViewOf(doc)->GetTotalSize(), QSize(128, 128));
    EXPECT_TRUE(Enabled(ID_VIEW_NORMAL));
    EXPECT_TRUE(Run(ID_VIEW_NORMAL));
    EXPECT_EQ(doc->m_fZoom, 1.0f);
    for (int i = 0; i < 3; i++)
        EXPECT_TRUE(Run(ID_VIEW_ZOOM_OUT));
    EXPECT_EQ(doc->m_fZoom, 0.125f);
    EXPECT_FALSE(Enabled(ID_VIEW_ZOOM_OUT));
    // Three halvings give 0.125, and 8 * 0.125 leaves one pixel each way.
    EXPECT_EQ(ViewOf(doc)->GetTotalSize(), QSize(1, 1));

    EXPECT_TRUE(Run(ID_VIEW_STRETCH));
    EXPECT_TRUE(Commands()->Action(ID_VIEW_STRETCH)->isChecked());
    // Zoom out is disabled at 0.125 in any case; zoom in and normal size are the ones that show
    // the effect of stretching.
    for (int id : {ID_VIEW_ZOOM_IN, ID_VIEW_ZOOM_OUT, ID_VIEW_NORMAL})
        EXPECT_FALSE(Enabled(id));
    // A stretched picture has no scrollable extent, hence the empty total size.
    EXPECT_EQ(ViewOf(doc)->GetTotalSize(), QSize(0, 0));
    EXPECT_TRUE(Run(ID_VIEW_STRETCH));
    EXPECT_FALSE(Commands()->Action(ID_VIEW_STRETCH)->isChecked());
}

TEST_F(ViewTest, DisabledZoomKeyDoesNothing)
{
    CLumacrestDoc* doc = OpenRamp(8, 8);
    CLumacrestView* view = ViewOf(doc);
    // Qt matches shortcuts against the active window and the focus, so both are set before any key
    // is sent.
    Frame()->activateWindow();
    view->setFocus();
    Flush();
    QTest::keyClick(view, Qt::Key_Plus, Qt::KeypadModifier);
    Flush();
    EXPECT_EQ(doc->m_fZoom, 2.0f);
    // Writing the field directly bypasses the zoom command, so the key press itself has to notice
    // that the limit is reached.
    doc->m_fZoom = 16;
    QTest::keyClick(view, Qt::Key_Plus, Qt::KeypadModifier);
    Flush();
    EXPECT_EQ(doc->m_fZoom, 16.0f);
    QTest::keyClick(view, Qt::Key_Slash, Qt::KeypadModifier);
    Flush();
    EXPECT_EQ(doc->m_fZoom, 1.0f);
}

TEST_F(ViewTest, ZoomKeepsTheScrolledPartInView)
{
    // With fitting off the picture opens at 1:1, and 400 x 400 is then too large for the 500 x 400
    // main window to show whole.
    Frame()->SetFitLargePictures(false);
    Frame()->resize(500, 400);
    Flush();
    CLumacrestDoc* doc = OpenRamp(400, 400);
    CLumacrestView* view = ViewOf(doc);
    view->ScrollToPosition(QPoint(100, 120));
    const QPoint before = view->GetScrollPosition();
    // The scroll position may be limited to the available range. At zero the doubling check below
    // would hold without proving anything, since 0 * 2 is 0.
    ASSERT_GT(before.x(), 0);
    ASSERT_GT(before.y(), 0);
    Run(ID_VIEW_ZOOM_IN);
    EXPECT_EQ(view->GetTotalSize(), QSize(800, 800));
    // Doubling the zoom doubles the offset, for example (100, 120) to (200, 240), which keeps the
    // same image pixel at the top left corner.
    EXPECT_EQ(view->GetScrollPosition(), before * 2);
}

TEST_F(ViewTest, ReadoutNamesThePixelUnderThePointer)
{
    Frame()->resize(500, 400);
    Flush();
    CLumacrestDoc* doc = OpenRamp(200, 100);
    CLumacrestView* view = ViewOf(doc);
    EXPECT_EQ(view->ReadoutText(QPoint(3, 0)), "x: 3 y: 0  idx: 0  RGBA: (3, 0, 7, 0)");
    EXPECT_EQ(view->ReadoutText(QPoint(199, 99)), "x: 199 y: 99  idx: 0  RGBA: (199, 99, 7, 0)");
    // Columns run from 0 to 199, so 200 is the first one outside. The readout is then a single
    // space, not an empty string.
    EXPECT_EQ(view->ReadoutText(QPoint(200, 5)), " ");

    Run(ID_VIEW_ZOOM_IN);
    // At zoom 2 the division drops the remainder: 7 / 2 gives 3 and 1 / 2 gives 0.
    EXPECT_EQ(view->ReadoutText(QPoint(7, 1)), "x: 3 y: 0  idx: 0  RGBA: (3, 0, 7, 0)");
    Run(ID_VIEW_ZOOM_IN);
    view->ScrollToPosition(QPoint(40, 20));
    ASSERT_EQ(view->GetScrollPosition(), QPoint(40, 20));
    // The scroll offset is added before dividing by the zoom: (5 + 40) / 4 = 11 and (6 + 20) / 4 =
    // 6.
    EXPECT_EQ(view->ReadoutText(QPoint(5, 6)), "x: 11 y: 6  idx: 0  RGBA: (11, 6, 7, 0)");

    // Stretched, the zoom of 4 no longer counts: the client area maps onto the whole picture.
    Run(ID_VIEW_STRETCH);
    const QSize client = view->viewport()->size();
    const QPoint lastPixel(client.width() - 1, client.height() - 1);
    const QPoint p = view->ClientToImage(lastPixel);
    // The expected value repeats the calculation in float, with the scale formed first, so that
    // both sides truncate alike. For a client 800 wide, 799 * 0.25 = 199.75 becomes 199.
    EXPECT_EQ(p, QPoint(int(float(lastPixel.x()) * (200.0f / float(client.width()))),
                        int(float(lastPixel.y()) * (100.0f / float(client.height())))));
    EXPECT_EQ(p.x(), 199);
    EXPECT_EQ(p.y(), 99);
    // The middle of the screen area that pixel (100, 50) covers.
    const QPoint middle(int(100.5 * client.width() / 200), int(50.5 * client.height() / 100));
    EXPECT_EQ(view->ClientToImage(middle), QPoint(100, 50));
}

TEST_F(ViewTest, ReadoutAlphaComesFromPlaneOrPalette)
{
    auto image = std::make_unique<CDibImage>(4, 2, 8, IMAGE_FORMAT_BMP);
    image->SetGrayPalette();
    image->SetPaletteColor(5, 1, 2, 3, 77);
    // Image rows count from the bottom, so row 1 of 2 is y = 0 in the readout.
    image->SetPixelIndex(1, 1, 5); // top row
    CLumacrestDoc* doc = m_app->NewImageDocument(std::move(image), [] { return QString("p"); });
    CLumacrestView* view = ViewOf(doc);
    EXPECT_EQ(view->ReadoutText(QPoint(1, 0)), "x: 1 y: 0  idx: 5  RGBA: (1, 2, 3, 77)");
    // Until now the alpha was the 77 of palette entry 5. Once the picture has an alpha plane, the
    // plane's 200 takes precedence, while index and colour stay the same.
    ASSERT_TRUE(doc->GetImage()->AlphaCreate());
    doc->GetImage()->AlphaSet(200);
    EXPECT_EQ(view->ReadoutText(QPoint(1, 0)), "x: 1 y: 0  idx: 5  RGBA: (1, 2, 3, 200)");
}

TEST_F(ViewTest, MouseMoveWritesTheReadoutIntoPaneZero)
{
    CLumacrestDoc* doc = OpenRamp(20, 10);
    CLumacrestView* view = ViewOf(doc);
    // No button is held, and Qt delivers such moves only to widgets with mouse tracking switched
    // on.
    QTest::mouseMove(view->viewport(), QPoint(4, 2));
    Flush();
    EXPECT_EQ(Frame()->GetPaneText(PANE_PROMPT), "x: 4 y: 2  idx: 0  RGBA: (4, 2, 7, 0)");
}

TEST_F(ViewTest, PickIsArmedByItsCommandAndDisarmedByAnyClick)
{
    CLumacrestDoc* doc = OpenRamp(20, 10);
    CLumacrestView* view = ViewOf(doc);
    EXPECT_TRUE(Run(ID_SET_TRANSPARENCY));
    EXPECT_TRUE(doc->m_bPickTransparency);
    // x = 50 lies beyond the 20 columns. The click uses up the pick but must leave no undo step
    // and no transparent index, which stays at -1.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(50, 5)); // outside the picture
    EXPECT_FALSE(doc->m_bPickTransparency);
    EXPECT_EQ(doc->UndoSlots().Count(), 0);
    EXPECT_EQ(doc->GetImage()->info.transparentIndex, -1);

    // Not armed: a click changes nothing.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(6, 3));
    EXPECT_EQ(doc->UndoSlots().Count(), 0);

    EXPECT_TRUE(Run(ID_SET_TRANSPARENCY));
    // The ramp's colour at (6, 3) is red 6 and green 3, so the picked colour proves which pixel
    // was hit. A successful pick takes exactly one undo slot.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(6, 3));
    EXPECT_FALSE(doc->m_bPickTransparency);
    EXPECT_EQ(doc->UndoSlots().Count(), 1);
    const RGBQUAD picked = doc->GetImage()->info.transparentColor;
    EXPECT_EQ(picked.rgbRed, 6);
    EXPECT_EQ(picked.rgbGreen, 3);
    EXPECT_EQ(doc->GetImage()->info.transparentIndex, 0);
}

TEST_F(ViewTest, PaintsHatchAroundThePictureAtEveryZoom)
{
    Frame()->resize(600, 500);
    Flush();
    CLumacrestDoc* doc = OpenRamp(40, 30);
    CLumacrestView* view = ViewOf(doc);
    // A frame larger than the picture shows the hatch beside and below it.
    view->GetParentFrame()->resize(400, 300);
    Flush();
    struct Case {
        int zoomSteps; // positive: zoom in, negative: zoom out
        float zoom;
    };
    for (const Case c : {Case{0, 1.0f}, Case{1, 2.0f}, Case{2, 4.0f}, Case{-1, 0.5f}}) {
        // Every case starts again from zoom 1, so its step count does not depend on the case
        // before it.
        Run(ID_VIEW_NORMAL);
        for (int i = 0; i < std::abs(c.zoomSteps); i++)
            Run(c.zoomSteps > 0 ? ID_VIEW_ZOOM_IN : ID_VIEW_ZOOM_OUT);
        // Repeated after the zoom steps because they may have changed the frame, and the hatch
        // beside the picture must stay visible.
        view->GetParentFrame()->resize(400, 300);
        Flush();
        ASSERT_EQ(doc->m_fZoom, c.zoom);
        const QImage shot = Grab(view);
        const QPoint scroll = view->GetScrollPosition();
        const int shownWidth = int(40 * c.zoom);
        const int shownHeight = int(30 * c.zoom);
        for (const QPoint image : {QPoint(0, 0), QPoint(39, 29), QPoint(17, 11)}) {
            // The device pixel at the centre of the zoomed image pixel.
            const QPoint device(int((float(image.x()) + 0.5f) * c.zoom) - scroll.x(),
                                int((float(image.y()) + 0.5f) * c.zoom) - scroll.y());
            // Points outside the grabbed image have no pixel to read, so they are skipped.
            if (!shot.rect().contains(device))
                continue;
            if (c.zoom >= 1) {
                // Enlarged, the centre falls inside the block of its own pixel. At zoom 4, column
                // 17 gives 17.5 * 4 = 70, and 70 / 4 leads back to 17.
                EXPECT_EQ(shot.pixel(device), qRgb(image.x(), image.y(), 7)) << c.zoom << " at " << image.x();
                continue;
            }
            // Reduced, a device pixel shows one of the image pixels it covers.
            const QRgb shown = shot.pixel(device);
            // Halving the colour accepts either of the two columns a device pixel covers. Column
            // 17 at zoom 0.5 lands on device pixel 8 (8.75 truncated), which covers columns 16 and
            // 17, and both halve to 8.
            EXPECT_EQ(qRed(shown) / 2, device.x() + scroll.x()) << c.zoom;
            EXPECT_EQ(qGreen(shown) / 2, device.y() + scroll.y()) << c.zoom;
            EXPECT_EQ(qBlue(shown), 7);
        }
        // The probes lie to the right of the picture, diagonally past its corner, and below it.
        for (const QPoint device : {QPoint(shownWidth + 3, 5), QPoint(shownWidth + 10, shownHeight + 9),
                                    QPoint(2, shownHeight + 4), QPoint(shownWidth + 7, 0)}) {
            if (!shot.rect().contains(device))
                continue;
            EXPECT_EQ(shot.pixel(device), HatchAt(device.x() + scroll.x(), device.y() + scroll.y())) << c.zoom;
        }
    }
}

TEST_F(ViewTest, PaintFollowsTheScrollPosition)
{
    CLumacrestView* view = ZoomedRampInSmallFrame();
    for (const QPoint scroll : {QPoint(0, 0), QPoint(13, 7), QPoint(77, 151)}) {
        view->ScrollToPosition(scroll);
        Flush();
        const QPoint actual = view->GetScrollPosition();
        // Stops the test if the position was limited to the scroll range, as the case would then
        // not cover the intended offset.
        ASSERT_EQ(actual, scroll);
        const QImage shot = Grab(view);
        for (const QPoint device : {QPoint(0, 0), QPoint(31, 17), QPoint(100, 60)}) {
            const QPoint logical = device + actual;
            // At zoom 2, device point (31, 17) scrolled by (13, 7) is logical (44, 24) and shows
            // image pixel (22, 12).
            EXPECT_EQ(shot.pixel(device), qRgb(logical.x() / 2, logical.y() / 2, 7));
        }
    }
    // The hatch moves with the content: PaintInto over a rectangle beside a small picture.
    Run(ID_VIEW_ZOOM_OUT);
    Run(ID_VIEW_ZOOM_OUT); // 100 x 75 in a larger client
    view->GetParentFrame()->resize(300, 250);
    Flush();
    QImage buffer(16, 16, QImage::Format_RGB32);
    // The rectangle starts at (120, 90), beyond the 100 x 75 picture in both directions, so all
    // 256 pixels must be hatch. Buffer pixel (0, 0) stands for client point (120, 90).
    view->PaintInto(buffer, QRect(120, 90, 16, 16));
    const QPoint scroll = view->GetScrollPosition();
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
            ASSERT_EQ(buffer.pixel(x, y), HatchAt(120 + x + scroll.x(), 90 + y + scroll.y()));
}

TEST_F(ViewTest, ScrollStepRepaintsOnlyWhatCameIntoView)
{
    CLumacrestView* view = ZoomedRampInSmallFrame();
    const QSize client = view->viewport()->size();
    struct Step {
        // Change of the scroll position. A positive value moves the content up or left and so
        // exposes a strip at the bottom or right edge; a negative one exposes the top or left.
        QPoint by;
        QRect exposed; // in client coordinates
    };
    const Step steps[] = {
        {QPoint(0, 10), QRect(0, client.height() - 10, client.width(), 10)},
        {QPoint(7, 0), QRect(client.width() - 7, 0, 7, client.height())},
        {QPoint(0, -4), QRect(0, 0, client.width(), 4)},
        {QPoint(-3, 0), QRect(0, 0, 3, client.height())},
    };
    // Starting at (20, 20) leaves room for the negative steps. The flush finishes this first
    // scroll before any recorder listens.
    view->ScrollToPosition(QPoint(20, 20));
    Flush();
    for (const Step& step : steps) {
        PaintRecorder recorder(view->viewport());
        view->ScrollToPosition(view->GetScrollPosition() + step.by);
        Flush();
        // Checked before Grab(), because grabbing sends paint events of its own that would add the
        // whole viewport to the recorded region.
        EXPECT_EQ(recorder.painted, QRegion(step.exposed)) << step.by.x() << "," << step.by.y();
        // Moved and new pixels together show the picture at the new position.
        const QImage shot = Grab(view);
        const QPoint scroll = view->GetScrollPosition();
        for (const QPoint device : {QPoint(0, 0), QPoint(client.width() - 1, client.height() - 1), QPoint(50, 40)})
            EXPECT_EQ(shot.pixel(device), qRgb((device.x() + scroll.x()) / 2, (device.y() + scroll.y()) / 2, 7));
    }
}

TEST_F(ViewTest, StretchPaintsThePictureOverTheWholeClient)
{
    CLumacrestDoc* doc = OpenRamp(20, 10);
    CLumacrestView* view = ViewOf(doc);
    // The new frame size ignores the picture's proportions, so both directions are scaled
    // independently.
    view->GetParentFrame()->resize(300, 200);
    Flush();
    Run(ID_VIEW_STRETCH);
    Flush();
    const QImage shot = Grab(view);
    const QSize client = view->viewport()->size();
    EXPECT_EQ(shot.pixel(client.width() - 1, client.height() - 1), qRgb(19, 9, 7));
    EXPECT_EQ(shot.pixel(0, 0), qRgb(0, 0, 7));
    const QPoint middle(client.width() / 2, client.height() / 2);
    const QPoint p = view->ClientToImage(middle);
    // Ties painting to the pointer readout: the colour drawn in the middle must be that of the
    // pixel ClientToImage() names there.
    EXPECT_EQ(shot.pixel(middle), qRgb(p.x(), p.y(), 7));
}

TEST_F(ViewTest, OperationMessagesWriteProgressThenSizeAndTime)
{
    CLumacrestDoc* doc = OpenRamp(20, 10);
    CLumacrestView* view = ViewOf(doc);
    doc->OnOperationMessage(OperationMessage::Progress, 42);
    EXPECT_EQ(Frame()->GetPaneText(PANE_TIME), "42 %");
    EXPECT_EQ(Frame()->ProgressControl()->value(), 42);
    // The image is replaced underneath the document. The Changed message that follows is what
    // brings the panes and the view's total size up to date.
    doc->GetImage()->Create(30, 12, 8, IMAGE_FORMAT_BMP);
    doc->OnOperationMessage(OperationMessage::Changed, 0);
    // The end: the time of the operation (none ran here) replaces the percentage.
    EXPECT_EQ(Frame()->GetPaneText(PANE_TIME), QString::asprintf("Time (s): %.3f", double(doc->m_fElapsed)));
    EXPECT_EQ(Frame()->GetPaneText(PANE_SIZE), "(30x12x8)");
    // After a reset QProgressBar holds one less than its minimum, so -1 goes with a minimum of 0.
    EXPECT_EQ(Frame()->ProgressControl()->value(), -1) << "the progress control empties";
    EXPECT_EQ(view->GetTotalSize(), QSize(30, 12));
}

TEST_F(ViewTest, NewWindowSharesZoomAndStretch)
{
    CLumacrestDoc* doc = OpenRamp(20, 10);
    EXPECT_TRUE(Run(ID_WINDOW_NEW));
    // An ASSERT, since the lines below index the second view.
    ASSERT_EQ(doc->Views().size(), 2u);
    EXPECT_EQ(doc->Views()[0]->GetParentFrame()->windowTitle(), "r20x10.bmp:1");
    EXPECT_EQ(doc->Views()[1]->GetParentFrame()->windowTitle(), "r20x10.bmp:2");
    Run(ID_VIEW_ZOOM_IN);
    // One zoom command, run with the second window open, must resize both views, because the zoom
    // is held by the document.
    for (CView* view : doc->Views())
        EXPECT_EQ(static_cast<CLumacrestView*>(view)->GetTotalSize(), QSize(40, 20));
    // Closing one window keeps the document; closing the last one closes it.
    doc->Views()[1]->GetParentFrame()->close();
    Flush();
    // Guards the next line, which uses doc again and needs the document to be still open. With a
    // single window left, the title loses its number.
    ASSERT_EQ(Docs().size(), 1u);
    EXPECT_EQ(doc->Views()[0]->GetParentFrame()->windowTitle(), "r20x10.bmp");
    doc->Views()[0]->GetParentFrame()->close();
    Flush();
    // Only the document list is read here; doc must not be used once its last window has closed.
    EXPECT_TRUE(Docs().empty());
}
