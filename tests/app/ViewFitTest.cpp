// Fit to Window, Fit Large Pictures, the mouse (Ctrl+wheel zoom about the pointer, wheel
// scrolling, middle-button panning, double click), full screen, the display copies that reduced
// pictures are drawn from, and a device pixel ratio of 2 (run in a process of its own with
// QT_SCALE_FACTOR=2; skipped otherwise).
#include <cmath>
#include <QDir>
#include <QElapsedTimer>
#include <QMenuBar>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QWheelEvent>

#include "AppTestUtil.h"
#include "app/commands/CommandIds.h"
#include "app/document/PictureBrowser.h"
#include "app/framework/IniFile.h"
#include "app/framework/RecentFileList.h"
#include "app/framework/StatusBar.h"
#include "app/view/DisplayPyramid.h"

using namespace apptest;

namespace {

// A picture of four flat quarters (red, green, blue, white), so that the smooth drawing of a
// reduced copy has exact colours away from the borders between them.
std::unique_ptr<CDibImage> Quarters(int32_t width, int32_t height)
{
    auto image = std::make_unique<CDibImage>(width, height, 24, IMAGE_FORMAT_BMP);
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++) {
            const bool right = x >= width / 2, bottom = y >= height / 2;
            const RGBQUAD c = !right && !bottom ? RGBQUAD{0, 0, 255, 0}
                              : right && !bottom ? RGBQUAD{0, 255, 0, 0}
                              : !right           ? RGBQUAD{255, 0, 0, 0}
                                                 : RGBQUAD{255, 255, 255, 0};
            image->SetPixelColor(x, height - y - 1, c);
        }
    return image;
}

void SendWheel(QWidget* viewport, QPointF at, int notches, Qt::KeyboardModifiers modifiers)
{
    QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &event);
    Flush();
}

void SendMouse(QWidget* viewport, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, at, viewport->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
    Flush();
}

} // namespace

class ViewFitTest : public AppTest {
protected:
    CLumacrestDoc* OpenPicture(std::unique_ptr<CDibImage> image, const QString& name)
    {
        CLumacrestDoc* doc = Open(WriteImage(name, *image, IMAGE_FORMAT_BMP));
        EXPECT_NE(doc, nullptr);
        return doc;
    }
    CLumacrestDoc* OpenRamp(int width, int height)
    {
        return OpenPicture(Ramp(width, height), QString("r%1x%2.bmp").arg(width).arg(height));
    }
    // Sizes the view's frame so that its client area is exactly client.
    void SetClient(CLumacrestView* view, QSize client)
    {
        CMDIChildWnd* frame = view->GetParentFrame();
        frame->resize(frame->size() + client - view->viewport()->size());
        Flush();
        frame->resize(frame->size() + client - view->viewport()->size());
        Flush();
        ASSERT_EQ(view->viewport()->size(), client);
    }
    // Fit to Window, chosen when the picture did not open fitted.
    void FitToWindow(CLumacrestView* view)
    {
        if (!view->IsFitToWindow()) {
            EXPECT_TRUE(Run(ID_VIEW_FIT_WINDOW));
        }
        ASSERT_TRUE(view->IsFitToWindow());
    }
    QImage Grab(CLumacrestView* view)
    {
        return view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    QString ReadoutOf(int x, int y) const
    {
        return QString::asprintf("x: %d y: %d  idx: 0  RGBA: (%d, %d, 7, 0)", x, y, x & 255, y & 255);
    }
};

TEST_F(ViewFitTest, LargePictureOpensFittedSmallOneAtOneToOne)
{
    CLumacrestDoc* small = OpenRamp(120, 80);
    EXPECT_FALSE(ViewOf(small)->IsFitToWindow());
    EXPECT_EQ(ViewOf(small)->ShownScale(), 1.0);
    EXPECT_FALSE(Commands()->Action(ID_VIEW_FIT_WINDOW)->isChecked());

    CLumacrestDoc* large = OpenRamp(3000, 2000);
    CLumacrestView* view = ViewOf(large);
    EXPECT_TRUE(view->IsFitToWindow());
    EXPECT_TRUE(Enabled(ID_VIEW_FIT_WINDOW));
    EXPECT_TRUE(Commands()->Action(ID_VIEW_FIT_WINDOW)->isChecked());
    // The whole picture inside the client area, touching two of its sides, without scroll bars.
    const QRect shown = view->ShownPictureRect();
    EXPECT_TRUE(view->viewport()->rect().contains(shown)) << shown.x() << "," << shown.y();
    EXPECT_TRUE(shown.width() == view->viewport()->width() || shown.height() == view->viewport()->height());
    EXPECT_EQ(view->GetTotalSize(), QSize(0, 0));
    EXPECT_LT(view->ShownScale(), 1.0);
}

TEST_F(ViewFitTest, FitLargePicturesIsASettingKeptInTheProfile)
{
    Enabled(ID_VIEW_FIT_LARGE);
    EXPECT_TRUE(Commands()->Action(ID_VIEW_FIT_LARGE)->isChecked()) << "on by default";
    EXPECT_TRUE(Run(ID_VIEW_FIT_LARGE));
    EXPECT_FALSE(CLumacrestView::FitLargePictures());
    CIniFile ini;
    ASSERT_TRUE(ini.Load(CRecentFileList::ProfilePath()));
    EXPECT_EQ(ini.Get("Settings", "Fit Large Pictures"), "0");
    CLumacrestDoc* doc = OpenRamp(3000, 2000);
    EXPECT_FALSE(ViewOf(doc)->IsFitToWindow());
    EXPECT_EQ(ViewOf(doc)->ShownScale(), 1.0);

    // The next run reads it back; turned on again it is written as 1.
    m_app.reset();
    Flush();
    CLumacrestView::SetFitLargePictures(true);
    m_app = std::make_unique<CLumacrestApp>();
    ASSERT_TRUE(m_app->InitInstance({}, true));
    EXPECT_FALSE(CLumacrestView::FitLargePictures());
    Enabled(ID_VIEW_FIT_LARGE);
    EXPECT_FALSE(Commands()->Action(ID_VIEW_FIT_LARGE)->isChecked());
    EXPECT_TRUE(Run(ID_VIEW_FIT_LARGE));
    ASSERT_TRUE(ini.Load(CRecentFileList::ProfilePath()));
    EXPECT_EQ(ini.Get("Settings", "Fit Large Pictures"), "1");
}

// The pixel under a client point of a fitted picture, worked out by hand for odd scales: column
// c covers the device span [c × shown / width, (c + 1) × shown / width).
TEST_F(ViewFitTest, ReadoutInFitModeNamesThePixelUnderThePointerExactly)
{
    struct Probe {
        QPoint client;
        QString readout; // empty: outside the picture
    };
    struct Case {
        QSize picture;
        QSize client;
        QRect shown; // where the fitted picture lies
        std::vector<Probe> probes;
    };
    const Case cases[] = {
        // 901 x 601 in 300 x 300: 300 x 200 (601 × 300 / 901 = 200.1), centred 50 down.
        {QSize(901, 601), QSize(300, 300), QRect(0, 50, 300, 200),
         {{QPoint(0, 50), ReadoutOf(0, 0)},
          {QPoint(1, 50), ReadoutOf(3, 0)},            // 901 / 300 = 3.003
          {QPoint(150, 150), ReadoutOf(450, 300)},     // 450.5 and 300.5, truncated
          {QPoint(299, 249), ReadoutOf(897, 597)},     // 897.99 and 597.995
          {QPoint(0, 49), {}},
          {QPoint(10, 250), {}}}},
        // 1000 x 3001 in 400 x 300: 99 x 300 (1000 × 300 / 3001 = 99.97), centred 150 across.
        {QSize(1000, 3001), QSize(400, 300), QRect(150, 0, 99, 300),
         {{QPoint(150, 0), ReadoutOf(0, 0)},
          {QPoint(151, 1), ReadoutOf(10, 10)},         // 10.1 and 10.003
          {QPoint(248, 299), ReadoutOf(989, 2990)},    // 989.9 and 2990.99
          {QPoint(249, 0), {}},
          {QPoint(149, 10), {}}}},
    };
    for (const Case& c : cases) {
        CLumacrestDoc* doc = OpenRamp(c.picture.width(), c.picture.height());
        CLumacrestView* view = ViewOf(doc);
        FitToWindow(view);
        SetClient(view, c.client);
        EXPECT_EQ(view->ShownPictureRect(), c.shown);
        for (const Probe& probe : c.probes) {
            EXPECT_EQ(view->ReadoutText(probe.client), probe.readout.isEmpty() ? QString(" ") : probe.readout)
                << c.picture.width() << " at " << probe.client.x() << "," << probe.client.y();
        }
        // The pick takes the pixel the readout names (the second probe's).
        Run(ID_SET_TRANSPARENCY);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, c.probes[1].client);
        Flush();
        const RGBQUAD picked = doc->GetImage()->info.transparentColor;
        EXPECT_EQ(QString::asprintf("RGBA: (%d, %d, 7, 0)", picked.rgbRed, picked.rgbGreen),
                  c.probes[1].readout.mid(c.probes[1].readout.indexOf("RGBA")));
        view->GetParentFrame()->close();
        Flush();
    }
}

TEST_F(ViewFitTest, FitFollowsTheWindowSizeAndPaintsTheWholePictureCentred)
{
    CLumacrestDoc* doc = OpenPicture(Quarters(1200, 800), "quarters.bmp");
    CLumacrestView* view = ViewOf(doc);
    ASSERT_TRUE(view->IsFitToWindow());
    view->Pyramid().WaitForBuild();
    for (const QSize client : {QSize(300, 400), QSize(600, 250), QSize(1300, 900)}) {
        SetClient(view, client);
        const QRect shown = view->ShownPictureRect();
        const QSize expected = client.width() >= 1200 && client.height() >= 800 ? QSize(1200, 800)
                               : client.width() * 800 <= client.height() * 1200
                                   ? QSize(client.width(), client.width() * 800 / 1200)
                                   : QSize(client.height() * 1200 / 800, client.height());
        EXPECT_EQ(shown.size(), expected) << client.width();
        EXPECT_EQ(shown.topLeft(), QPoint((client.width() - expected.width()) / 2,
                                          (client.height() - expected.height()) / 2));
        const QImage shot = Grab(view);
        const int qx = shown.width() / 4, qy = shown.height() / 4;
        EXPECT_EQ(shot.pixel(shown.x() + qx, shown.y() + qy), qRgb(255, 0, 0));
        EXPECT_EQ(shot.pixel(shown.x() + 3 * qx, shown.y() + qy), qRgb(0, 255, 0));
        EXPECT_EQ(shot.pixel(shown.x() + qx, shown.y() + 3 * qy), qRgb(0, 0, 255));
        EXPECT_EQ(shot.pixel(shown.x() + 3 * qx, shown.y() + 3 * qy), qRgb(255, 255, 255));
        // Outside the picture the hatch shows.
        if (shown.y() > 0) {
            EXPECT_NE(shot.pixel(shown.x() + qx, shown.y() - 1), qRgb(255, 0, 0));
        }
        if (shown.x() > 0) {
            EXPECT_NE(shot.pixel(shown.x() - 1, shown.y() + qy), qRgb(255, 0, 0));
        }
    }
}

TEST_F(ViewFitTest, ZoomFromFitGoesToTheNeighbouringStepAndOtherModesLeaveFit)
{
    struct Case {
        QSize picture;
        QSize client;
        int command;
        float zoom; // after the command
    };
    const Case cases[] = {
        // 900 x 600 in 300 x 300: scale 1/3, between 1/4 and 1/2.
        {QSize(900, 600), QSize(300, 300), ID_VIEW_ZOOM_IN, 0.5f},
        {QSize(900, 600), QSize(300, 300), ID_VIEW_ZOOM_OUT, 0.25f},
        // 600 x 400 in 300 x 300: exactly 1/2, so the steps are 1 and 1/4.
        {QSize(600, 400), QSize(300, 300), ID_VIEW_ZOOM_IN, 1.0f},
        {QSize(600, 400), QSize(300, 300), ID_VIEW_ZOOM_OUT, 0.25f},
        {QSize(900, 600), QSize(300, 300), ID_VIEW_NORMAL, 1.0f},
    };
    for (const Case& c : cases) {
        CLumacrestDoc* doc = OpenRamp(c.picture.width(), c.picture.height());
        CLumacrestView* view = ViewOf(doc);
        FitToWindow(view);
        SetClient(view, c.client);
        EXPECT_TRUE(Enabled(ID_VIEW_NORMAL)) << "1:1 leaves fit even at zoom 1";
        EXPECT_TRUE(Run(c.command));
        EXPECT_FALSE(view->IsFitToWindow());
        EXPECT_EQ(doc->m_fZoom, c.zoom) << c.picture.width() << " " << c.command;
        EXPECT_EQ(view->ShownScale(), double(c.zoom));
        EXPECT_EQ(view->GetTotalSize(), QSize(int(float(c.picture.width()) * c.zoom),
                                              int(float(c.picture.height()) * c.zoom)));
        view->GetParentFrame()->close();
        Flush();
    }

    // A picture fitted at less than 1/8 has no step below.
    CLumacrestDoc* tiny = OpenRamp(4000, 200);
    SetClient(ViewOf(tiny), QSize(300, 300));
    ASSERT_TRUE(ViewOf(tiny)->IsFitToWindow());
    EXPECT_FALSE(Enabled(ID_VIEW_ZOOM_OUT));
    EXPECT_TRUE(Enabled(ID_VIEW_ZOOM_IN));

    // Stretch leaves fit; Fit to Window leaves stretch.
    EXPECT_TRUE(Run(ID_VIEW_STRETCH));
    EXPECT_TRUE(tiny->m_bStretch);
    EXPECT_FALSE(ViewOf(tiny)->IsFitToWindow());
    EXPECT_TRUE(Run(ID_VIEW_FIT_WINDOW));
    EXPECT_FALSE(tiny->m_bStretch);
    EXPECT_TRUE(ViewOf(tiny)->IsFitToWindow());
    // Chosen again, it shows the picture at the document's zoom.
    EXPECT_TRUE(Run(ID_VIEW_FIT_WINDOW));
    EXPECT_FALSE(ViewOf(tiny)->IsFitToWindow());
    EXPECT_EQ(ViewOf(tiny)->ShownScale(), double(tiny->m_fZoom));
}

TEST_F(ViewFitTest, CtrlWheelZoomsAboutThePixelUnderThePointer)
{
    CLumacrestDoc* doc = OpenRamp(200, 150);
    CLumacrestView* view = ViewOf(doc);
    SetClient(view, QSize(200, 150));
    QWidget* viewport = view->viewport();
    // Enlarged, the very pixel under the pointer stays under it, step after step.
    const QPoint pointer(57, 43);
    const QString under = view->ReadoutText(pointer);
    ASSERT_EQ(under, ReadoutOf(57, 43));
    for (const int notches : {1, 1, 1, -1, -1, 2, -3}) {
        SendWheel(viewport, pointer, notches, Qt::ControlModifier);
        EXPECT_EQ(view->ReadoutText(pointer), under) << "at zoom " << doc->m_fZoom;
        EXPECT_EQ(Frame()->GetPaneText(PANE_PROMPT), under);
    }
    EXPECT_EQ(doc->m_fZoom, 1.0f);
    // The frame kept its size: the pointer stayed over the same place of the window.
    EXPECT_EQ(viewport->size(), QSize(200, 150));

    // From a fitted picture (1/4): the pixel stays within what one screen pixel covers at the
    // reduced step, and exactly from 1:1 up.
    CLumacrestDoc* large = OpenRamp(1200, 1200);
    CLumacrestView* fitted = ViewOf(large);
    SetClient(fitted, QSize(300, 300));
    ASSERT_TRUE(fitted->IsFitToWindow());
    const QPoint at(123, 171);
    const QPoint before = fitted->ClientToImage(at);
    SendWheel(fitted->viewport(), at, 1, Qt::ControlModifier);
    EXPECT_FALSE(fitted->IsFitToWindow());
    ASSERT_EQ(large->m_fZoom, 0.5f);
    const QPoint atHalf = fitted->ClientToImage(at);
    EXPECT_LE(std::abs(atHalf.x() - before.x()), 2);
    EXPECT_LE(std::abs(atHalf.y() - before.y()), 2);
    SendWheel(fitted->viewport(), at, 1, Qt::ControlModifier);
    ASSERT_EQ(large->m_fZoom, 1.0f);
    const QPoint atOne = fitted->ClientToImage(at);
    EXPECT_LE(std::abs(atOne.x() - before.x()), 2);
    EXPECT_LE(std::abs(atOne.y() - before.y()), 2);
    SendWheel(fitted->viewport(), at, 2, Qt::ControlModifier);
    EXPECT_EQ(large->m_fZoom, 4.0f);
    EXPECT_EQ(fitted->ClientToImage(at), atOne);
    // Stretched, the wheel does not zoom.
    Run(ID_VIEW_STRETCH);
    SendWheel(fitted->viewport(), at, 1, Qt::ControlModifier);
    EXPECT_EQ(large->m_fZoom, 4.0f);
}

TEST_F(ViewFitTest, WheelScrollsShiftWheelScrollsSidewaysMiddleDragPans)
{
    CLumacrestDoc* doc = OpenRamp(200, 150);
    CLumacrestView* view = ViewOf(doc);
    SetClient(view, QSize(200, 150));
    Run(ID_VIEW_ZOOM_IN);
    Run(ID_VIEW_ZOOM_IN); // 800 x 600
    SetClient(view, QSize(200, 150));
    QWidget* viewport = view->viewport();
    ASSERT_EQ(view->GetScrollPosition(), QPoint(0, 0));
    SendWheel(viewport, QPointF(50, 50), -2, Qt::NoModifier);
    EXPECT_EQ(view->GetScrollPosition(), QPoint(0, 120));
    SendWheel(viewport, QPointF(50, 50), -1, Qt::ShiftModifier);
    EXPECT_EQ(view->GetScrollPosition(), QPoint(60, 120));
    SendWheel(viewport, QPointF(50, 50), 1, Qt::NoModifier);
    EXPECT_EQ(view->GetScrollPosition(), QPoint(60, 60));

    // Dragging with the middle button moves the picture with the pointer.
    SendMouse(viewport, QEvent::MouseButtonPress, QPointF(100, 100), Qt::MiddleButton, Qt::MiddleButton);
    SendMouse(viewport, QEvent::MouseMove, QPointF(70, 80), Qt::NoButton, Qt::MiddleButton);
    EXPECT_EQ(view->GetScrollPosition(), QPoint(90, 80));
    SendMouse(viewport, QEvent::MouseButtonRelease, QPointF(70, 80), Qt::MiddleButton, Qt::NoButton);
    SendMouse(viewport, QEvent::MouseMove, QPointF(10, 10), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(view->GetScrollPosition(), QPoint(90, 80));
}

TEST_F(ViewFitTest, DoubleClickTogglesFitAndOneToOneAboutTheClickedPixel)
{
    CLumacrestDoc* doc = OpenRamp(1500, 1000);
    CLumacrestView* view = ViewOf(doc);
    SetClient(view, QSize(300, 300));
    ASSERT_TRUE(view->IsFitToWindow());
    const QPoint at(211, 97);
    const QString clicked = view->ReadoutText(at);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
    Flush();
    EXPECT_FALSE(view->IsFitToWindow());
    EXPECT_EQ(doc->m_fZoom, 1.0f);
    EXPECT_EQ(view->ReadoutText(at), clicked);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
    Flush();
    EXPECT_TRUE(view->IsFitToWindow());
    EXPECT_EQ(view->ReadoutText(at), clicked);
}

TEST_F(ViewFitTest, FullScreenShowsThePictureAloneAndRestoresEverything)
{
    CLumacrestDoc* doc = OpenPicture(Quarters(640, 480), "quarters.bmp");
    CLumacrestDoc* other = OpenRamp(100, 80);
    CLumacrestView* view = ViewOf(doc);
    CMDIChildWnd* child = view->GetParentFrame();
    Frame()->MdiClient()->setActiveSubWindow(child);
    child->move(30, 20);
    SetClient(view, QSize(320, 200));
    Run(ID_VIEW_ZOOM_IN);
    view->ScrollToPosition(QPoint(40, 25));
    Flush();
    const QRect mainGeometry = Frame()->geometry();
    const Qt::WindowStates mainState = Frame()->windowState();
    const QRect childGeometry = child->geometry();
    const Qt::WindowFlags childFlags = child->windowFlags();
    const QPoint scroll = view->GetScrollPosition();
    ASSERT_EQ(scroll, QPoint(40, 25));

    EXPECT_TRUE(Enabled(ID_VIEW_FULL_SCREEN));
    EXPECT_TRUE(Run(ID_VIEW_FULL_SCREEN));
    EXPECT_TRUE(Frame()->IsFullScreenShown());
    EXPECT_TRUE(Frame()->isFullScreen());
    EXPECT_TRUE(Commands()->Action(ID_VIEW_FULL_SCREEN)->isChecked());
    EXPECT_TRUE(Frame()->menuBar()->isHidden());
    EXPECT_TRUE(Frame()->ToolBar()->isHidden());
    EXPECT_TRUE(Frame()->StatusBar()->isHidden());
    EXPECT_TRUE(child->isMaximized());
    EXPECT_TRUE(view->IsFullScreen());
    EXPECT_TRUE(view->IsFitToWindow());
    // The picture fills the whole window, centred on black.
    EXPECT_EQ(view->viewport()->mapTo(Frame(), QPoint(0, 0)), QPoint(0, 0));
    EXPECT_EQ(view->viewport()->size(), Frame()->size());
    view->Pyramid().WaitForBuild();
    const QImage shot = Grab(view);
    const QRect shown = view->ShownPictureRect();
    EXPECT_EQ(shown.center().x(), view->viewport()->rect().center().x());
    EXPECT_EQ(shot.pixel(shown.x() + shown.width() / 4, shown.y() + shown.height() / 4), qRgb(255, 0, 0));
    EXPECT_EQ(shot.pixel(0, 0), qRgb(0, 0, 0));
    EXPECT_EQ(shot.pixel(shot.width() - 1, shot.height() - 1), qRgb(0, 0, 0));

    // The commands reach the picture the normal way.
    EXPECT_TRUE(Run(ID_VIEW_ZOOM_IN));
    EXPECT_FALSE(view->IsFitToWindow());
    EXPECT_TRUE(Run(ID_MIRROR));
    QElapsedTimer waited;
    waited.start();
    while ((doc->IsBusy() || doc->IsReporting()) && waited.elapsed() < 30000)
        QCoreApplication::processEvents();
    ASSERT_NE(doc->GetImage(), nullptr);
    EXPECT_EQ(doc->GetImage()->GetPixelColor(0, 479).rgbGreen, 255) << "mirrored: green top-left";

    // The keys of a picture viewer run the browsing commands through the usual route (a target
    // ahead of it records them, enabled whatever the folder holds).
    struct Browsing : CCmdTarget {
        std::vector<int> ran;
        Browsing()
        {
            for (int id : {ID_NEXT_PICTURE, ID_PREV_PICTURE, ID_FIRST_PICTURE, ID_LAST_PICTURE})
                OnCommand(id, [this, id] { ran.push_back(id); }, [](CCmdUI& ui) { ui.Enable(true); });
        }
    } browsing;
    CMainFrame* frame = Frame();
    CLumacrestApp* app = m_app.get();
    Commands()->SetRoute([&browsing, frame, app] {
        std::vector<CCmdTarget*> route{&browsing};
        if (CMDIChildWnd* active = frame->ActiveChildFrame()) {
            route.push_back(active->GetActiveView());
            route.push_back(active->GetActiveView()->GetDocument());
            route.push_back(active);
        }
        route.push_back(frame);
        route.push_back(app);
        return route;
    });
    Run(ID_VIEW_FIT_WINDOW); // the picture fits: the arrows browse too
    for (const Qt::Key key : {Qt::Key_PageDown, Qt::Key_Right, Qt::Key_Space, Qt::Key_PageUp, Qt::Key_Left,
                              Qt::Key_Home, Qt::Key_End})
        QTest::keyClick(view, key);
    Flush();
    EXPECT_EQ(browsing.ran, (std::vector<int>{ID_NEXT_PICTURE, ID_NEXT_PICTURE, ID_NEXT_PICTURE, ID_PREV_PICTURE,
                                              ID_PREV_PICTURE, ID_FIRST_PICTURE, ID_LAST_PICTURE}));

    // Esc returns to the window exactly as it was.
    QTest::keyClick(view, Qt::Key_Escape);
    Flush();
    EXPECT_FALSE(Frame()->IsFullScreenShown());
    EXPECT_FALSE(Frame()->isFullScreen());
    EXPECT_EQ(Frame()->windowState(), mainState);
    EXPECT_EQ(Frame()->geometry(), mainGeometry);
    EXPECT_FALSE(Frame()->menuBar()->isHidden());
    EXPECT_FALSE(Frame()->ToolBar()->isHidden());
    EXPECT_FALSE(Frame()->StatusBar()->isHidden());
    EXPECT_FALSE(child->isMaximized());
    EXPECT_EQ(child->geometry(), childGeometry);
    EXPECT_EQ(child->windowFlags(), childFlags);
    EXPECT_FALSE(view->IsFullScreen());
    EXPECT_FALSE(view->IsFitToWindow());
    EXPECT_EQ(doc->m_fZoom, 2.0f);
    EXPECT_EQ(view->GetScrollPosition(), scroll);
    EXPECT_EQ(Frame()->ActiveDocument(), doc);

    // A maximized child window comes back maximized.
    child->showMaximized();
    Flush();
    Run(ID_VIEW_FULL_SCREEN);
    ASSERT_TRUE(Frame()->IsFullScreenShown());
    QTest::keyClick(view, Qt::Key_F11);
    Flush();
    EXPECT_FALSE(Frame()->IsFullScreenShown());
    EXPECT_TRUE(child->isMaximized());
    EXPECT_EQ(child->windowFlags(), childFlags);

    // Full screen follows the window made active (a picture opened meanwhile) and gives the
    // one before its frame back.
    child->showNormal();
    Flush();
    Run(ID_VIEW_FULL_SCREEN);
    ASSERT_TRUE(Frame()->IsFullScreenShown());
    CMDIChildWnd* otherChild = ViewOf(other)->GetParentFrame();
    Frame()->MdiClient()->setActiveSubWindow(otherChild);
    Flush();
    EXPECT_TRUE(ViewOf(other)->IsFullScreen());
    EXPECT_FALSE(view->IsFullScreen());
    EXPECT_EQ(child->windowFlags(), childFlags);
    QTest::keyClick(ViewOf(other), Qt::Key_Escape);
    Flush();
    EXPECT_FALSE(Frame()->IsFullScreenShown());
    EXPECT_FALSE(ViewOf(other)->IsFullScreen());
    EXPECT_EQ(Frame()->geometry(), mainGeometry);
    EXPECT_FALSE(Frame()->menuBar()->isHidden());
}

// The display copies: composed like the drawing (colour key, alpha plane), halved with the
// opacity respected, odd sizes rounded up.
TEST(DisplayPyramidTest, CopiesComposeLikeTheDrawingAndHalveInPremultipliedColour)
{
    CDibImage image(3, 2, 24, IMAGE_FORMAT_BMP);
    // Top row: red opaque, green half transparent, blue keyed out; bottom row: white.
    image.SetPixelColor(0, 1, RGBQUAD{0, 0, 255, 0});
    image.SetPixelColor(1, 1, RGBQUAD{0, 255, 0, 0});
    image.SetPixelColor(2, 1, RGBQUAD{255, 0, 0, 0});
    for (int x = 0; x < 3; x++)
        image.SetPixelColor(x, 0, RGBQUAD{255, 255, 255, 0});
    ASSERT_TRUE(image.AlphaCreate());
    image.AlphaSet(255);
    image.AlphaSetPixel(1, 1, 128);
    image.info.transparentIndex = 0;
    image.info.transparentColor = RGBQUAD{255, 0, 0, 0};
    const QImage copy = DisplayCopy(image);
    ASSERT_EQ(copy.format(), QImage::Format_ARGB32_Premultiplied);
    ASSERT_EQ(copy.size(), QSize(3, 2));
    EXPECT_EQ(copy.pixel(0, 0), qRgba(255, 0, 0, 255));
    const QRgb half = copy.pixel(1, 0);
    EXPECT_NEAR(qAlpha(half), 128, 1);
    EXPECT_NEAR(qGreen(half), 128, 1);
    EXPECT_EQ(qRed(half), 0);
    EXPECT_EQ(copy.pixel(2, 0), qRgba(0, 0, 0, 0)) << "the keyed colour is see-through";
    EXPECT_EQ(copy.pixel(1, 1), qRgba(255, 255, 255, 255));

    const QImage level = HalveImage(copy);
    ASSERT_EQ(level.size(), QSize(2, 1));
    // (red + half green + white + white) / 4 in premultiplied colour and opacity.
    const QRgb mixed = level.pixel(0, 0);
    EXPECT_EQ(qAlpha(mixed), (255 + qAlpha(half) + 255 + 255 + 2) / 4);
    EXPECT_EQ(qRed(mixed), (255 + 0 + 255 + 255 + 2) / 4);
    EXPECT_EQ(qGreen(mixed), (0 + qGreen(half) + 255 + 255 + 2) / 4);
    // The last column counts twice: keyed (nothing) and white.
    EXPECT_EQ(level.pixel(1, 0), qRgba(128, 128, 128, 128));

    // A plain picture gives an opaque copy; one that is not drawn gives none.
    CDibImage plain(5, 3, 8, IMAGE_FORMAT_BMP);
    plain.SetGrayPalette();
    EXPECT_EQ(DisplayCopy(plain).format(), QImage::Format_RGB32);
    plain.info.drawEnabled = false;
    EXPECT_TRUE(DisplayCopy(plain).isNull());
}

TEST_F(ViewFitTest, ConversionSlotGivesTheDisplayColours)
{
    // The conversion runs on the private copy; the document's picture keeps its colours.
    CDisplayPyramid::SetConversion([](CDibImage& copy) {
        for (int32_t y = 0; y < copy.GetHeight(); y++)
            for (int32_t x = 0; x < copy.GetWidth(); x++)
                copy.SetPixelColor(x, y, RGBQUAD{0, 0, 200, 0});
        return true;
    });
    CLumacrestDoc* doc = OpenRamp(40, 30);
    CLumacrestView* view = ViewOf(doc);
    view->Pyramid().WaitForBuild();
    CDisplayPyramid::SetConversion({});
    ASSERT_TRUE(view->Pyramid().IsConverted());
    view->viewport()->repaint();
    EXPECT_EQ(Grab(view).pixel(10, 10), qRgb(200, 0, 0));
    EXPECT_EQ(doc->GetImage()->GetPixelColor(10, 10).rgbRed, 10);
    // Refreshed after the conversion changed, the copies are the picture's own colours again.
    view->RefreshDisplayCopies();
    view->Pyramid().WaitForBuild();
    EXPECT_FALSE(view->Pyramid().IsConverted());
    EXPECT_EQ(Grab(view).pixel(10, 10), qRgb(10, 10, 7));
    // The copies follow the picture.
    Run(ID_MIRROR);
    QElapsedTimer waited;
    waited.start();
    while ((doc->IsBusy() || doc->IsReporting()) && waited.elapsed() < 30000)
        QCoreApplication::processEvents();
    view->Pyramid().WaitForBuild();
    EXPECT_FALSE(view->Pyramid().IsConverted());
    EXPECT_EQ(Grab(view).pixel(10, 10), qRgb(29, 10, 7));
}

// With QT_SCALE_FACTOR=2 (ctest app.hidpi): 1:1 is one picture pixel per device pixel, and the
// readout and the pick name the pixel under the pointer in device pixels.
TEST_F(ViewFitTest, HiDpiOneToOneIsOnePicturePixelPerDevicePixel)
{
    CLumacrestDoc* doc = OpenRamp(200, 100);
    CLumacrestView* view = ViewOf(doc);
    if (view->viewport()->devicePixelRatioF() != 2.0) {
        // The ctest entry that runs this with the scale factor says so, and must not skip.
        ASSERT_TRUE(qEnvironmentVariableIsEmpty("LUMACREST_EXPECT_DPR_2")) << "QT_SCALE_FACTOR=2 had no effect";
        GTEST_SKIP() << "needs a device pixel ratio of 2 (QT_SCALE_FACTOR=2)";
    }
    ASSERT_FALSE(view->IsFitToWindow());
    EXPECT_EQ(view->viewport()->size(), QSize(100, 50));
    EXPECT_EQ(view->GetTotalSize(), QSize(100, 50));
    const QImage shot = view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shot.size(), QSize(200, 100));
    for (const QPoint p : {QPoint(0, 0), QPoint(1, 0), QPoint(37, 21), QPoint(199, 99)})
        EXPECT_EQ(shot.pixel(p), qRgb(p.x(), p.y(), 7)) << p.x() << "," << p.y();
    EXPECT_EQ(view->ReadoutText(QPointF(10.5, 20)), ReadoutOf(21, 40));
    EXPECT_EQ(view->ReadoutText(QPoint(99, 49)), ReadoutOf(198, 98));
    EXPECT_EQ(view->ReadoutText(QPoint(100, 10)), " ");
    SendMouse(view->viewport(), QEvent::MouseMove, QPointF(30.5, 7.5), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(Frame()->GetPaneText(PANE_PROMPT), ReadoutOf(61, 15));
    Run(ID_SET_TRANSPARENCY);
    SendMouse(view->viewport(), QEvent::MouseButtonPress, QPointF(30.5, 7.5), Qt::LeftButton, Qt::LeftButton);
    SendMouse(view->viewport(), QEvent::MouseButtonRelease, QPointF(30.5, 7.5), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(doc->GetImage()->info.transparentColor.rgbRed, 61);
    EXPECT_EQ(doc->GetImage()->info.transparentColor.rgbGreen, 15);
    // Zoomed in, two device pixels per picture pixel.
    Run(ID_VIEW_ZOOM_IN);
    EXPECT_EQ(view->GetTotalSize(), QSize(200, 100));
    EXPECT_EQ(view->ReadoutText(QPoint(11, 20)), ReadoutOf(11, 20));
    // Fitted in device pixels: 400 x 200 in a client of 100 x 50 logical, 200 x 100 device.
    CLumacrestDoc* large = OpenRamp(1600, 800);
    CLumacrestView* fitted = ViewOf(large);
    SetClient(fitted, QSize(100, 100));
    ASSERT_TRUE(fitted->IsFitToWindow());
    EXPECT_EQ(fitted->ShownPictureRect(), QRect(0, 50, 200, 100));
    EXPECT_EQ(fitted->ReadoutText(QPointF(12.5, 25)), ReadoutOf(200, 0));
    EXPECT_EQ(fitted->ReadoutText(QPointF(99.5, 74.5)), ReadoutOf(1592, 792));
}

// The next picture of the folder takes the window's place as one just opened: a fitted window
// stays fitted, a large picture fits when Fit Large Pictures is on, the zoom stays otherwise;
// its display copies are made for it.
TEST_F(ViewFitTest, TheNextPictureOfTheFolderIsPlacedAsOneJustOpened)
{
    const QSize small(120, 80), large(3000, 2000), tall(1500, 2400);
    struct Case {
        const char* name;
        bool fitLarge;
        QSize first, second;
        float zoomFirst; // 0: as it opens
        bool fitted;     // after Next
        float zoom;      // after Next, when not fitted
    } cases[] = {
        {"a fitted window stays fitted for a smaller picture", true, large, small, 0, true, 1},
        {"a fitted window stays fitted and refits a picture of another shape", true, large, tall, 0, true, 1},
        {"a large picture fits when Fit Large Pictures is on", true, small, large, 2, true, 1},
        {"the zoom stays for a small picture", true, small, QSize(90, 60), 2, false, 2},
        {"the zoom stays for a large picture with Fit Large Pictures off", false, small, large, 2, false, 2},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder of its own for each case: pictures b1 and b2.
        const QString folder = QString("case%1").arg(n++);
        ASSERT_TRUE(QDir(FilePath({})).mkdir(folder));
        Frame()->SetFitLargePictures(c.fitLarge);
        WriteImage(folder + "/b2.bmp", *Ramp(c.second.width(), c.second.height()), IMAGE_FORMAT_BMP);
        CLumacrestDoc* doc = OpenPicture(Quarters(c.first.width(), c.first.height()), folder + "/b1.bmp");
        ASSERT_NE(doc, nullptr);
        CLumacrestView* view = ViewOf(doc);
        ASSERT_TRUE(EventuallyTrue([this] { return m_app->Browser().Pictures().IsListed(); }));
        if (c.zoomFirst != 0) {
            ASSERT_FALSE(view->IsFitToWindow());
            Run(ID_VIEW_ZOOM_IN);
            ASSERT_EQ(doc->m_fZoom, c.zoomFirst);
        }
        ASSERT_TRUE(Run(ID_NEXT_PICTURE));
        ASSERT_EQ(doc->GetImage()->GetWidth(), c.second.width());
        EXPECT_EQ(view->IsFitToWindow(), c.fitted);
        if (c.fitted) {
            EXPECT_EQ(view->GetTotalSize(), QSize(0, 0));
            const QRect shown = view->ShownPictureRect();
            EXPECT_TRUE(view->viewport()->rect().contains(shown)) << shown.width() << "x" << shown.height();
            EXPECT_NEAR(double(shown.width()) / shown.height(), double(c.second.width()) / c.second.height(), 0.02);
        } else {
            EXPECT_EQ(doc->m_fZoom, c.zoom);
            EXPECT_EQ(view->GetTotalSize(), c.second * double(c.zoom));
        }
        view->Pyramid().WaitForBuild();
        EXPECT_TRUE(view->Pyramid().IsReadyFor(c.second));
        // The new picture's own pixels are shown and read out: its corner, and at 1:1 or more
        // the ramp's pixel (5, 3).
        view->viewport()->repaint();
        const QRect shown = view->ShownPictureRect();
        EXPECT_EQ(view->ReadoutText(QPointF(shown.topLeft())), ReadoutOf(0, 0));
        if (view->ShownScale() >= 1) {
            const QPoint at = shown.topLeft() + QPoint(int(5.5 * view->ShownScale()), int(3.5 * view->ShownScale()));
            EXPECT_EQ(Grab(view).pixel(at), qRgb(5, 3, 7));
            EXPECT_EQ(view->ReadoutText(QPointF(at)), ReadoutOf(5, 3));
        }
        doc->OnCloseDocument();
        Flush();
    }
}

// Full screen and Next: the next picture fitted and centred on black.
TEST_F(ViewFitTest, FullScreenShowsTheNextPictureFittedOnBlack)
{
    ASSERT_TRUE(QDir(FilePath({})).mkdir("shots"));
    auto blue = std::make_unique<CDibImage>(1200, 2400, 24, IMAGE_FORMAT_BMP);
    for (int32_t y = 0; y < 2400; y++)
        for (int32_t x = 0; x < 1200; x++)
            blue->SetPixelColor(x, y, RGBQUAD{255, 0, 0, 0});
    WriteImage("shots/c2.bmp", *blue, IMAGE_FORMAT_BMP);
    CLumacrestDoc* doc = OpenPicture(Quarters(640, 480), "shots/c1.bmp");
    ASSERT_NE(doc, nullptr);
    CLumacrestView* view = ViewOf(doc);
    ASSERT_TRUE(EventuallyTrue([this] { return m_app->Browser().Pictures().IsListed(); }));
    Run(ID_VIEW_NORMAL);
    ASSERT_FALSE(view->IsFitToWindow());
    ASSERT_TRUE(Run(ID_VIEW_FULL_SCREEN));
    ASSERT_TRUE(view->IsFullScreen());
    QTest::keyClick(view, Qt::Key_PageDown);
    Flush();
    ASSERT_EQ(doc->GetImage()->GetWidth(), 1200);
    EXPECT_TRUE(view->IsFitToWindow());
    EXPECT_EQ(view->viewport()->size(), Frame()->size());
    const QRect shown = view->ShownPictureRect();
    EXPECT_EQ(shown.height(), view->viewport()->height());
    EXPECT_NEAR(shown.center().x(), view->viewport()->rect().center().x(), 1);
    view->Pyramid().WaitForBuild();
    EXPECT_TRUE(view->Pyramid().IsReadyFor(QSize(1200, 2400)));
    view->viewport()->repaint();
    const QImage shot = Grab(view);
    EXPECT_EQ(shot.pixel(shown.center()), qRgb(0, 0, 255));
    EXPECT_EQ(shot.pixel(0, 0), qRgb(0, 0, 0));
    EXPECT_EQ(shot.pixel(shot.width() - 1, shot.height() / 2), qRgb(0, 0, 0));
    // Leaving full screen brings back the window's 1:1, now of the new picture.
    QTest::keyClick(view, Qt::Key_Escape);
    Flush();
    EXPECT_FALSE(view->IsFullScreen());
    EXPECT_FALSE(view->IsFitToWindow());
    EXPECT_EQ(doc->m_fZoom, 1.0f);
}

TEST_F(ViewFitTest, DisplayCopiesOfALargePictureWaitForTheFirstPaintOnly)
{
    struct Case {
        QSize size;
        bool waits;
    };
    for (const Case c : {Case{QSize(4096, 2048), true}, Case{QSize(1200, 800), false}}) {
        SCOPED_TRACE(c.size.width());
        const QString path = WriteImage(QString("waiting%1.bmp").arg(c.size.width()),
                                        *Quarters(c.size.width(), c.size.height()), IMAGE_FORMAT_BMP);
        auto* doc = static_cast<CLumacrestDoc*>(m_app->OpenDocumentFile(path));
        ASSERT_NE(doc, nullptr);
        CLumacrestView* view = ViewOf(doc);
        // Opened and not painted yet: no copy of a large picture is made before it is on the
        // screen; a small one's copies start at once.
        EXPECT_EQ(view->DisplayCopiesWaiting(), c.waits);
        Flush();
        EXPECT_FALSE(view->DisplayCopiesWaiting()) << "the first paint starts them";
        view->Pyramid().WaitForBuild();
        EXPECT_TRUE(view->Pyramid().IsReadyFor(c.size));
        // Painted once, new copies are made at once.
        ASSERT_TRUE(doc->WaitUntilLoaded());
        view->RefreshDisplayCopies();
        EXPECT_FALSE(view->DisplayCopiesWaiting());
        view->Pyramid().WaitForBuild();
        EXPECT_TRUE(view->Pyramid().IsReadyFor(c.size));
        view->GetParentFrame()->close();
        Flush();
    }
}
