// Window capture on an X server of the test's own with openbox managing it (CaptureTestMain):
// the list filter, a covered window of known colours, a window partly off the left edge, the
// desktop, and the Capture dialog.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QListWidget>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ScreenshotUtil.h"
#include "acquisition/CaptureDlg.h"
#include "acquisition/WindowCapture.h"
#include "core/DibImage.h"

// After the image core: Xlib's macros (GrayScale, None, ...) would clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// These serve both as X pixel values and as the colours expected in a grab, which works on a
// true-colour screen laid out as 0xRRGGBB.
constexpr unsigned long kRed = 0xFF0000, kBlue = 0x0000FF, kGreen = 0x00FF00, kMagenta = 0xFF00FF;

// Windows of a client of their own, repainted from a thread of their own on every exposure,
// a little late as real programs are: the left half in one colour, the right half in another.
// The server fills exposed areas with magenta first.
class CTestClient {
public:
    CTestClient() : m_display(XOpenDisplay(nullptr))
    {
        // The thread starts in the constructor body because m_stop, m_mutex and m_colours are
        // declared after m_painter. Started from the initializer list, Paint could use them before
        // they exist.
        m_painter = std::thread([this] { Paint(); });
    }
    ~CTestClient()
    {
        // The painter must have ended before the connection closes, since it uses it up to its
        // last pass. Closing the connection then makes the server destroy this client's windows,
        // so they do not carry over into the next test.
        m_stop = true;
        m_painter.join();
        XCloseDisplay(m_display);
    }

    struct Spec {
        const char* title = nullptr; // null: no title at all
        int x = 0, y = 0, width = 100, height = 100;
        unsigned long left = kRed, right = kBlue;
        bool map = true;
        const char* type = nullptr; // _NET_WM_WINDOW_TYPE_... to set
    };

    Window Create(const Spec& spec)
    {
        XSetWindowAttributes attributes{};
        // A capture taken before the painter has caught up shows magenta, which no test expects,
        // so a missing repaint is caught as a wrong colour.
        attributes.background_pixel = kMagenta;
        attributes.event_mask = ExposureMask;
        const Window window = XCreateWindow(m_display, DefaultRootWindow(m_display), spec.x, spec.y,
                                            unsigned(spec.width), unsigned(spec.height), 0, CopyFromParent,
                                            InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attributes);
        if (spec.title != nullptr)
            XStoreName(m_display, window, spec.title);
        // Placed where the program says, as a window manager honours for user positions.
        XSizeHints hints{};
        hints.flags = USPosition | USSize;
        hints.x = spec.x;
        hints.y = spec.y;
        hints.width = spec.width;
        hints.height = spec.height;
        XSetWMNormalHints(m_display, window, &hints);
        if (spec.type != nullptr) {
            // Xlib takes 32-bit property data as an array of longs whatever their size in memory.
            // Atom has that width, so its address can be passed directly. The type is set before
            // mapping, when the window manager decides how to treat the window.
            const Atom type = XInternAtom(m_display, spec.type, False);
            XChangeProperty(m_display, window, XInternAtom(m_display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(&type), 1);
        }
        {
            // The entry must exist before the window is mapped. An Expose for an unknown window is
            // dropped by the painter, so the paint count would stay 0 and the wait below would run
            // out.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_colours[window] = {spec.left, spec.right, spec.width, spec.height, 0};
        }
        if (spec.map) {
            XMapWindow(m_display, window);
            XSync(m_display, False);
            // Managed by the window manager and painted once.
            EXPECT_TRUE(QTest::qWaitFor([&] { return State(window) == NormalState && Paints(window) > 0; }, 10000))
                << (spec.title != nullptr ? spec.title : "untitled") << " state " << State(window) << " paints "
                << Paints(window);
        }
        return window;
    }

    void Iconify(Window window)
    {
        // This only sends a request to the window manager, which changes WM_STATE in its own time,
        // hence the wait.
        XIconifyWindow(m_display, window, DefaultScreen(m_display));
        XSync(m_display, False);
        EXPECT_TRUE(QTest::qWaitFor([&] { return State(window) == IconicState; }, 10000));
    }

    // Moves the window (its frame's corner, as the window manager takes the request) to (x, y).
    void Move(Window window, int x, int y)
    {
        XMoveWindow(m_display, window, x, y);
        XSync(m_display, False);
        // The request places the frame while ScreenPosition measures the client inside it, so the
        // two differ by the border and an exact match would not come. Only x is compared.
        EXPECT_TRUE(QTest::qWaitFor([&] { return std::abs(ScreenPosition(window).x() - x) < 10; }, 10000));
    }

    QPoint ScreenPosition(Window window)
    {
        int x = 0, y = 0;
        Window child = 0;
        // The window manager puts the client inside a frame, so the window's own x and y are
        // relative to that frame. Translating its origin to the root window gives the place on the
        // screen.
        XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), 0, 0, &x, &y, &child);
        return QPoint(x, y);
    }

    // The WM_STATE the window manager gave the window; -1 before it has one.
    long State(Window window)
    {
        const Atom wmState = XInternAtom(m_display, "WM_STATE", False);
        Atom type = None;
        int format = 0;
        unsigned long items = 0, remaining = 0;
        unsigned char* data = nullptr;
        long state = -1;
        // Format 32 data arrives as longs, of which the first is the state. A missing property,
        // another type or an empty one leaves the -1 in place.
        if (XGetWindowProperty(m_display, window, wmState, 0, 2, False, wmState, &type, &format, &items, &remaining,
                               &data) == Success && data != nullptr && format == 32 && items >= 1)
            state = reinterpret_cast<long*>(data)[0];
        // Xlib may allocate a buffer even when the checks above reject the contents, so freeing
        // depends on the pointer alone.
        if (data != nullptr)
            XFree(data);
        return state;
    }

    int Paints(Window window)
    {
        // The painter raises the count on its own thread, so the read takes the same lock.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_colours[window].paints;
    }

    Display* GetDisplay() const { return m_display; }

private:
    struct Colours {
        unsigned long left = 0, right = 0;
        int width = 0, height = 0;
        int paints = 0;
    };

    void Paint()
    {
        while (!m_stop) {
            while (XPending(m_display) > 0) {
                XEvent event;
                XNextEvent(m_display, &event);
                // One exposure can arrive as several events, and `count` tells how many are still
                // to follow. Painting waits for the last one, since each pass redraws the whole
                // window anyway.
                if (event.type != Expose || event.xexpose.count != 0)
                    continue;
                Colours colours{};
                {
                    // The colours are copied so that the lock is released before the sleep and the
                    // drawing. Otherwise Paints() and Create() on the test thread would be held up
                    // by each repaint.
                    std::lock_guard<std::mutex> lock(m_mutex);
                    auto found = m_colours.find(event.xexpose.window);
                    if (found == m_colours.end())
                        continue;
                    colours = found->second;
                }
                // During this delay the window shows the background, which makes a capture that
                // does not wait for the repaint fail.
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                GC gc = XCreateGC(m_display, event.xexpose.window, 0, nullptr);
                XSetForeground(m_display, gc, colours.left);
                XFillRectangle(m_display, event.xexpose.window, gc, 0, 0, unsigned(colours.width / 2),
                               unsigned(colours.height));
                XSetForeground(m_display, gc, colours.right);
                // The right part takes what the halving leaves over: a width of 5 is painted as 2
                // and 3 columns, with no gap.
                XFillRectangle(m_display, event.xexpose.window, gc, colours.width / 2, 0,
                               unsigned(colours.width - colours.width / 2), unsigned(colours.height));
                XFreeGC(m_display, gc);
                // The count goes up only after the server has carried out the drawing, so a test
                // that sees a new count knows the colours are on the window.
                XSync(m_display, False);
                std::lock_guard<std::mutex> lock(m_mutex);
                m_colours[event.xexpose.window].paints++;
            }
            // XPending does not block, so the loop polls and notices m_stop within a few
            // milliseconds even when no events come.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    Display* m_display;
    std::thread m_painter;
    std::atomic<bool> m_stop{false};
    // Guards m_colours, which the test thread fills and reads while the painter looks up and
    // counts.
    std::mutex m_mutex;
    std::map<Window, Colours> m_colours;
};

// Lets the window manager finish what it does after a window was mapped (placing, focusing).
void Settle(int milliseconds = 200)
{
    QTest::qWait(milliseconds);
}

uint32_t At(const ScreenGrab& grab, int x, int y)
{
    // Rows run from the top without padding, so pixel (x, y) is at y * width + x. The top byte is
    // not part of the colour and is masked off. The caller keeps x and y inside the grab.
    return grab.pixels[size_t(y) * size_t(grab.width) + size_t(x)] & 0xFFFFFF;
}

// Where the client window lies inside the grab of its frame.
QPoint ClientOffset(Display* display, Window client, const RECT& frame)
{
    int x = 0, y = 0;
    Window child = 0;
    // Both positions are in screen coordinates, so their difference is the border and title bar: a
    // client at (101, 120) in a frame at (100, 100) gives (1, 20).
    XTranslateCoordinates(display, client, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return QPoint(x - frame.left, y - frame.top);
}

QImage ToImage(const ScreenGrab& grab)
{
    QImage image(grab.width, grab.height, QImage::Format_RGB32);
    for (int y = 0; y < grab.height; y++)
        std::memcpy(image.scanLine(y), grab.pixels.data() + size_t(y) * size_t(grab.width), size_t(grab.width) * 4);
    return image;
}

// A window of this program standing for its main window.
bool ShowMainWindow(QWidget& main, const QRect& geometry)
{
    main.setWindowTitle(QStringLiteral("Main Window"));
    main.setGeometry(geometry);
    main.show();
    return QTest::qWaitForWindowExposed(&main);
}

std::vector<std::string> Titles(const std::vector<CaptureWindowEntry>& entries)
{
    std::vector<std::string> titles;
    for (const CaptureWindowEntry& entry : entries)
        titles.push_back(entry.title);
    return titles;
}

long IndexOf(const std::vector<std::string>& titles, const std::string& title)
{
    // Of equal titles the first, and so the topmost, counts. A missing title gives -1, which is
    // lower than any position, so a check of the order has to rule it out as well.
    auto found = std::find(titles.begin(), titles.end(), title);
    return found == titles.end() ? -1 : long(found - titles.begin());
}

TEST(CaptureArea, ClippedToTheScreenWithTheSourceOffsets)
{
    struct Case {
        RECT window;
        bool visible;
        CaptureArea area;
    };
    // Windows are left, top, right, bottom; areas are left, top, width, height and the offset into
    // the window. On 800 by 600, {-30, 20, 70, 70} loses 30 columns, so it starts at 0, is 70 wide
    // and is read from window column 30.
    const Case cases[] = {
        {{10, 20, 110, 70}, true, {10, 20, 100, 50, 0, 0}},
        {{-30, 20, 70, 70}, true, {0, 20, 70, 50, 30, 0}},     // off the left edge
        {{10, -5, 60, 45}, true, {10, 0, 50, 45, 0, 5}},       // off the top
        {{750, 580, 850, 640}, true, {750, 580, 50, 20, 0, 0}}, // off the right and bottom
        {{-10, -10, 900, 700}, true, {0, 0, 800, 600, 10, 10}},
        {{-100, 20, 0, 70}, false, {}},                        // wholly off the left
        {{800, 20, 900, 70}, false, {}},                       // wholly off the right
        {{10, 20, 10, 70}, false, {}},                         // no width
    };
    for (const Case& c : cases) {
        CaptureArea area;
        SCOPED_TRACE(c.window.left);
        ASSERT_EQ(ClipCaptureArea(c.window, 800, 600, area), c.visible);
        if (!c.visible)
            continue;
        EXPECT_EQ(area.left, c.area.left);
        EXPECT_EQ(area.top, c.area.top);
        EXPECT_EQ(area.width, c.area.width);
        EXPECT_EQ(area.height, c.area.height);
        EXPECT_EQ(area.sourceX, c.area.sourceX);
        EXPECT_EQ(area.sourceY, c.area.sourceY);
    }
}

// The client is declared first and so destroyed last: its windows still exist while the capture
// object goes away. Both are new for each test.
class WindowCaptureTest : public ::testing::Test {
protected:
    CTestClient client;
    CWindowCapture capture;
};

TEST_F(WindowCaptureTest, TheListHoldsTheVisibleTitledWindowsTopFirst)
{
    ASSERT_TRUE(capture.IsAvailable());
    client.Create({"Lower Window", 40, 40, 200, 120});
    client.Create({"Upper Window", 300, 40, 200, 120});
    // The edge of the size filter: 5 by 5 is listed, while 4 by 4 and 4 by 50 below are not, so
    // one side under 5 is enough to drop a window.
    client.Create({"Five Pixels", 600, 40, 5, 5});
    const Window minimized = client.Create({"Minimized Window", 40, 300, 200, 120});
    client.Create({"Unmapped Window", 300, 300, 200, 120, kRed, kBlue, false});
    const Window untitled = client.Create({nullptr, 500, 300, 120, 80});
    client.Create({"Tiny Window", 600, 120, 4, 4});
    client.Create({"Narrow Window", 600, 200, 4, 50});
    client.Create({"Dock Panel", 0, 560, 800, 40, kRed, kBlue, true, "_NET_WM_WINDOW_TYPE_DOCK"});
    client.Create({"Desktop Background", 0, 0, 800, 600, kRed, kBlue, true, "_NET_WM_WINDOW_TYPE_DESKTOP"});
    Settle();
    client.Iconify(minimized);
    Settle();

    const std::vector<CaptureWindowEntry> entries = capture.ListWindows();
    const std::vector<std::string> titles = Titles(entries);
    ASSERT_FALSE(titles.empty());
    EXPECT_EQ(titles[0], "Desktop");
    EXPECT_EQ(entries[0].window, capture.DesktopWindow());
    // Position 0 belongs to the desktop entry, so a real window is found at 1 or later.
    for (const char* present : {"Lower Window", "Upper Window", "Five Pixels"})
        EXPECT_GE(IndexOf(titles, present), 1) << present;
    for (const char* absent : {"Minimized Window", "Unmapped Window", "Tiny Window", "Narrow Window", "Dock Panel",
                               "Desktop Background"})
        EXPECT_EQ(IndexOf(titles, absent), -1) << absent;
    // With no title to look for, this window can only be recognised by its id.
    for (const CaptureWindowEntry& entry : entries)
        EXPECT_NE(entry.window, untitled);
    // Top of the stacking order first: the window mapped later is above the earlier one.
    EXPECT_LT(IndexOf(titles, "Upper Window"), IndexOf(titles, "Lower Window"));
    // Left out on request (the program's own dialog).
    const Window upper = entries[size_t(IndexOf(titles, "Upper Window"))].window;
    EXPECT_EQ(IndexOf(Titles(capture.ListWindows({upper})), "Upper Window"), -1);
}

TEST_F(WindowCaptureTest, ACoveredWindowIsCapturedWithItsFrameAfterItHasRepainted)
{
    const int width = 280, height = 150;
    const Window target = client.Create({"Capture Target", 100, 100, width, height, kRed, kBlue});
    Settle();
    // At (50, 50) with 400 by 300 it covers the whole target, which spans 100 to 380 across and
    // 100 to 250 down. A grab without raising the target would show green.
    client.Create({"Covering Window", 50, 50, 400, 300, kGreen, kGreen});
    Settle();
    QWidget main;
    ASSERT_TRUE(ShowMainWindow(main, QRect(500, 350, 200, 150)));
    Settle();

    RECT frame{};
    // The frame is measured before the capture, and the grab must have exactly this size.
    ASSERT_TRUE(capture.FrameRect(target, frame));
    ScreenGrab grab;
    // The main window is the one to be on top again afterwards. The callback lets Qt handle this
    // program's own events while the capture is under way.
    ASSERT_TRUE(capture.Capture(target, static_cast<unsigned long>(main.winId()), grab,
                                [] { QCoreApplication::processEvents(); }));
    EXPECT_EQ(grab.width, frame.right - frame.left);
    EXPECT_EQ(grab.height, frame.bottom - frame.top);
    const QPoint offset = ClientOffset(client.GetDisplay(), target, frame);
    // The frame and its title bar are part of the picture, above and around the client.
    EXPECT_GT(offset.y(), 0);
    EXPECT_GT(grab.height, height);
    // Mismatches are counted so that a bad grab gives one failure and not up to 42000. Columns 0
    // to 139 must be red and 140 to 279 blue; leftover green or magenta counts as wrong.
    size_t wrong = 0;
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++)
            wrong += At(grab, offset.x() + x, offset.y() + y) != (x < width / 2 ? kRed : kBlue);
    }
    EXPECT_EQ(wrong, 0u);
    SaveScreenshot(QStringLiteral("captured-window"), ToImage(grab));

    // The grab becomes an image as the document takes it.
    CDibImage image;
    const GrabbedBitmap bitmap = grab.Bitmap();
    ASSERT_TRUE(image.CreateFromHBITMAP(&bitmap));
    EXPECT_EQ(image.GetBpp(), 24);
    EXPECT_EQ(image.GetWidth(), grab.width);
    // The image counts rows from the bottom and the grab from the top, so grab row r is image row
    // height - 1 - r. With a height of 170 and an offset of 20 that is row 149.
    const RGBQUAD topLeftOfClient = image.GetPixelColor(offset.x(), grab.height - 1 - offset.y());
    EXPECT_EQ(topLeftOfClient.rgbRed, 255);
    EXPECT_EQ(topLeftOfClient.rgbBlue, 0);

    // Afterwards the target is an ordinary window again and the main window is on top of it.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const std::vector<std::string> order = Titles(CWindowCapture().ListWindows());
            const long mainAt = IndexOf(order, "Main Window");
            // A lower index is higher in the stacking order. The test for 1 rules out a missing
            // main window, and a missing target gives -1, which fails the comparison, so both must
            // be listed.
            return mainAt >= 1 && mainAt < IndexOf(order, "Capture Target");
        },
        3000));
}

TEST_F(WindowCaptureTest, AWindowPartlyOffTheLeftEdgeIsCapturedFromItsFirstVisibleColumn)
{
    const Window window = client.Create({"Left Edge Window", 20, 200, 200, 100, kRed, kBlue});
    Settle();
    client.Move(window, -80, 200);
    Settle();
    RECT frame{};
    ASSERT_TRUE(capture.FrameRect(window, frame));
    // A window manager may push windows back onto the screen. Then nothing would be cut off and
    // the checks below would prove nothing, so the test stops here.
    ASSERT_LT(frame.left, 0) << "the window manager kept the window on the screen";
    ScreenGrab grab;
    ASSERT_TRUE(capture.Capture(window, 0, grab));
    // The visible part begins at screen column 0, so its width is simply the frame's right edge.
    EXPECT_EQ(grab.width, frame.right); // the visible part only
    EXPECT_EQ(grab.height, frame.bottom - frame.top);
    int clientX = 0, clientY = 0;
    Window child = 0;
    XTranslateCoordinates(client.GetDisplay(), window, DefaultRootWindow(client.GetDisplay()), 0, 0, &clientX,
                          &clientY, &child);
    ASSERT_LT(clientX, 0);
    // Grab rows start at the frame's top, so this is the middle row of the 100-pixel-high client,
    // clear of the title bar.
    const int row = clientY - frame.top + 50;
    // Grab column c is screen column c: the client's red half ends 100 pixels after its left edge.
    EXPECT_EQ(At(grab, 0, row), kRed);
    // The last red and the first blue column are checked side by side, so a shift by a single
    // pixel shows. With clientX at -79 they are grab columns 20 and 21, and the last blue one is
    // 120.
    EXPECT_EQ(At(grab, clientX + 99, row), kRed);
    EXPECT_EQ(At(grab, clientX + 100, row), kBlue);
    EXPECT_EQ(At(grab, clientX + 199, row), kBlue);
}

TEST_F(WindowCaptureTest, TheDesktopIsTheWholeScreen)
{
    client.Create({"Somewhere", 300, 200, 100, 80, kGreen, kGreen});
    Settle();
    ScreenGrab grab;
    ASSERT_TRUE(capture.Capture(capture.DesktopWindow(), 0, grab));
    // The size of the test's own X screen, the same 800 by 600 as used in the clipping cases.
    EXPECT_EQ(grab.width, 800);
    EXPECT_EQ(grab.height, 600);
    int x = 0, y = 0;
    Window child = 0;
    // Entry 0 is the desktop, so entry 1 is the topmost window, the green one just created. Ten
    // pixels in from its corner lies well within its 100 by 80 area.
    XTranslateCoordinates(client.GetDisplay(), capture.ListWindows()[1].window, DefaultRootWindow(client.GetDisplay()),
                          0, 0, &x, &y, &child);
    EXPECT_EQ(At(grab, x + 10, y + 10), kGreen);
}

// Other programs open and close windows all the time: a window that vanishes while the capture
// looks at the stacking order is none of the capture's business.
TEST_F(WindowCaptureTest, WindowsComingAndGoingElsewhereDoNotSpoilTheCapture)
{
    const Window target = client.Create({"Steady Window", 100, 100, 200, 120, kRed, kBlue});
    Settle();
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        // The thread has a connection of its own, so its requests come from another client, as
        // those of a separate program would.
        Display* display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        while (!stop) {
            const Window passing = XCreateSimpleWindow(display, DefaultRootWindow(display), 600, 400, 50, 50, 0, 0, 0);
            // Without a sync after each step both requests could reach the server together, and
            // the window would hardly exist for the capture to come across. It is not mapped, but
            // it is still a child of the root window.
            XSync(display, False);
            XDestroyWindow(display, passing);
            XSync(display, False);
        }
        XCloseDisplay(display);
    });
    int failed = 0;
    for (int i = 0; i < 20; i++) {
        ScreenGrab grab;
        // Failures are counted and not asserted: leaving the test here would destroy a thread that
        // has not been joined, which ends the whole program.
        failed += !capture.Capture(target, 0, grab);
    }
    // The flag has to be set before the join, as the loop in the thread has no other end.
    stop = true;
    churn.join();
    EXPECT_EQ(failed, 0);
}

TEST_F(WindowCaptureTest, TheCaptureDialogListsDesktopFirstAndNotItself)
{
    client.Create({"Pick Me", 100, 100, 220, 140, kRed, kBlue});
    Settle();
    QWidget main;
    ASSERT_TRUE(ShowMainWindow(main, QRect(450, 300, 200, 150)));

    {
        // The inner scope removes this dialog before the whole command is run below, which brings
        // up one of its own.
        CCaptureDlg dialog(capture, &main);
        dialog.setWindowTitle(QStringLiteral("Capture"));
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        QListWidget* list = dialog.List();
        // At least the desktop, "Pick Me" and the main window, which unlike the dialog itself
        // stays in the list.
        ASSERT_GE(list->count(), 3);
        EXPECT_EQ(list->item(0)->text(), QStringLiteral("Desktop"));
        EXPECT_EQ(list->currentRow(), 0);
        EXPECT_TRUE(list->findItems(QStringLiteral("Capture"), Qt::MatchExactly).isEmpty());
        EXPECT_EQ(list->findItems(QStringLiteral("Main Window"), Qt::MatchExactly).size(), 1);
    }

    // The whole command: the dialog, "Pick Me" chosen, the capture.
    QTimer chooser;
    // RunCaptureCommand does not return while its modal dialog is up, so the choice has to come
    // from a timer that was started beforehand and fires inside the dialog's event loop.
    QObject::connect(&chooser, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<CCaptureDlg*>(QApplication::activeModalWidget());
        // The dialog may not be up at the first ticks; the timer keeps running until it is.
        if (dialog == nullptr)
            return;
        chooser.stop();
        const QList<QListWidgetItem*> items = dialog->List()->findItems(QStringLiteral("Pick Me"), Qt::MatchExactly);
        if (!items.isEmpty())
            dialog->List()->setCurrentItem(items[0]);
        // The dialog is accepted even if the title was not found, so the command comes to an end
        // and the test does not hang.
        dialog->accept();
    });
    chooser.start(20);
    ScreenGrab grab;
    ASSERT_EQ(RunCaptureCommand(&main, grab), CaptureOutcome::Captured);
    // Larger than the 220 by 140 client, because the frame is part of the picture.
    EXPECT_GT(grab.width, 220);
    EXPECT_GT(grab.height, 140);
    // The place of the client in the grab is not known here, so it is enough that both of its
    // colours occur.
    std::set<uint32_t> colours;
    for (uint32_t pixel : grab.pixels)
        colours.insert(pixel & 0xFFFFFF);
    EXPECT_TRUE(colours.count(kRed) && colours.count(kBlue));

    // Cancelled: nothing.
    QTimer canceller;
    QObject::connect(&canceller, &QTimer::timeout, [&] {
        // Rejecting needs nothing of the capture dialog itself, so the cast to QDialog is enough.
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            canceller.stop();
            dialog->reject();
        }
    });
    canceller.start(20);
    EXPECT_EQ(RunCaptureCommand(&main, grab), CaptureOutcome::Cancelled);
    // The same grab still held the picture of the first command, so this shows that a cancelled
    // command empties it.
    EXPECT_TRUE(grab.pixels.empty());
}

// "Desktop" chosen while the dialog lies over another program's window, which repaints a little
// late (the server fills it with magenta first): the capture shows that window as it repainted,
// with nothing of the dialog or of the magenta left.
TEST_F(WindowCaptureTest, CapturingTheDesktopWaitsUntilTheDialogIsGoneAndWhatItCoveredHasRepainted)
{
    const int width = 520, height = 360;
    const Window under = client.Create({"Under The Dialog", 60, 60, width, height, kRed, kBlue});
    Settle();
    QWidget main;
    ASSERT_TRUE(ShowMainWindow(main, QRect(620, 450, 150, 120)));
    Settle();

    // The dialog is put over the window and taken once it shows there.
    const QPoint inside = client.ScreenPosition(under) + QPoint(40, 40);
    QTimer chooser;
    int shownTicks = 0;
    QObject::connect(&chooser, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<CCaptureDlg*>(QApplication::activeModalWidget());
        if (dialog == nullptr)
            return;
        if (dialog->frameGeometry().topLeft() != inside) {
            dialog->move(inside);
            shownTicks = 0;
            return;
        }
        if (++shownTicks < 10) // painted where it stands
            return;
        chooser.stop();
        dialog->accept(); // "Desktop" is selected
    });
    chooser.start(30);
    ScreenGrab grab;
    ASSERT_EQ(RunCaptureCommand(&main, grab), CaptureOutcome::Captured);
    ASSERT_EQ(grab.width, 800);
    ASSERT_EQ(grab.height, 600);
    SaveScreenshot(QStringLiteral("captured-desktop-after-dialog"), ToImage(grab));
    const QPoint origin = client.ScreenPosition(under);
    size_t wrong = 0;
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++)
            wrong += At(grab, origin.x() + x, origin.y() + y) != (x < width / 2 ? kRed : kBlue);
    }
    EXPECT_EQ(wrong, 0u) << "pixels of the window under the dialog are not as it painted them";
}

} // namespace
