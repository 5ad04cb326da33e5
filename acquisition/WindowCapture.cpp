#include "WindowCapture.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/Limits.h"

#ifdef LUMACREST_HAVE_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#ifdef LUMACREST_HAVE_XDAMAGE
#include <X11/extensions/Xdamage.h>
#endif
#endif

// Works in 64 bits and resets the area first, so a failed clip leaves width and height at 0. A
// window from (-10, 20) to (110, 220) on a 100 x 200 screen gives left 0, top 20, width 100,
// height 180 and sourceX 10.
bool ClipCaptureArea(const RECT& window, int32_t screenWidth, int32_t screenHeight, CaptureArea& area)
{
    const int64_t right = std::min<int64_t>(window.right, screenWidth);
    const int64_t bottom = std::min<int64_t>(window.bottom, screenHeight);
    int64_t left = window.left, top = window.top;
    area = CaptureArea{};
    if (left < 0) {
        area.sourceX = int32_t(-left);
        left = 0;
    }
    if (top < 0) {
        area.sourceY = int32_t(-top);
        top = 0;
    }
    if (right - left < 1 || bottom - top < 1)
        return false;
    area.left = int32_t(left);
    area.top = int32_t(top);
    area.width = int32_t(right - left);
    area.height = int32_t(bottom - top);
    return true;
}

// The result points into `pixels` instead of copying them, so resizing or moving the grab's pixels
// invalidates it. Rows have no padding, which makes the stride exactly four bytes per pixel.
GrabbedBitmap ScreenGrab::Bitmap() const
{
    GrabbedBitmap bitmap;
    bitmap.width = width;
    bitmap.height = height;
    bitmap.bitsPerPixel = 32;
    bitmap.stride = width * 4;
    bitmap.topDown = true;
    bitmap.rows = reinterpret_cast<const uint8_t*>(pixels.data());
    bitmap.size = pixels.size() * 4;
    bitmap.redMask = redMask;
    bitmap.greenMask = greenMask;
    bitmap.blueMask = blueMask;
    return bitmap;
}

#ifdef LUMACREST_HAVE_X11

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRaiseWait = std::chrono::milliseconds(1000); // for the window manager to restack
constexpr auto kRepaintWait = std::chrono::milliseconds(300);  // for the window to repaint
constexpr auto kQuietTime = std::chrono::milliseconds(45);
constexpr auto kUnmapWait = std::chrono::milliseconds(1000);  // for the window manager to unmap a frame
constexpr auto kExposedWait = std::chrono::milliseconds(500); // for the uncovered windows to repaint
constexpr auto kDrawingPause = std::chrono::milliseconds(80); // no drawing for this long: repainted
constexpr auto kPollStep = std::chrono::milliseconds(15);
constexpr size_t kMaxTitleCharacters = 259; // what a 260-character buffer holds
constexpr long kNetWmStateRemove = 0, kNetWmStateAdd = 1;
constexpr long kSourcePager = 2; // requests on the user's behalf, as a pager or task bar makes them
constexpr int kIconicState = 3;

// Collects the errors of Xlib calls on windows that may vanish at any moment, instead of
// Xlib's default handler ending the process. Traps nest: an inner trap keeps its errors to
// itself, so a window vanishing inside it is not counted by the trap around it. On the
// user-interface thread only.
class CXErrorTrap {
public:
    explicit CXErrorTrap(Display* display) : m_display(display)
    {
        // Requests are buffered and their errors arrive later. Syncing before the handler changes
        // makes errors of earlier requests go to the handler that was in force when they were
        // made.
        XSync(m_display, False);
        m_outer = s_errors;
        s_errors = 0;
        m_previous = XSetErrorHandler(&CXErrorTrap::Handler);
    }
    ~CXErrorTrap()
    {
        // Brings in the errors of the last requests while this handler is still installed. Errors
        // not asked for through Failed() are dropped when the outer count is restored.
        XSync(m_display, False);
        XSetErrorHandler(m_previous);
        s_errors = m_outer;
    }
    CXErrorTrap(const CXErrorTrap&) = delete;
    CXErrorTrap& operator=(const CXErrorTrap&) = delete;

    // True when a call since the last check failed.
    bool Failed()
    {
        // Waits until the server has processed every request sent so far; without it, an error
        // still on its way would be missed. The count is then cleared, so each check covers only
        // the calls since the one before.
        XSync(m_display, False);
        const bool failed = s_errors != 0;
        s_errors = 0;
        return failed;
    }

private:
    static int Handler(Display*, XErrorEvent*)
    {
        s_errors++;
        return 0;
    }

    // Static because Xlib's handler is a plain function without a user pointer. That is also why
    // nested traps have to save and restore the count.
    static inline int s_errors = 0;
    Display* m_display;
    int m_outer = 0; // the errors the enclosing trap had seen when this one began
    XErrorHandler m_previous = nullptr;
};

// Owns the buffer that Xlib allocates for a property and frees it with XFree; copying is forbidden
// because two owners would free it twice. Use a fresh object for each read, since a second read
// would overwrite the pointer and leak the first buffer.
struct Property {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned char* data = nullptr;

    Property() = default;
    Property(const Property&) = delete;
    Property& operator=(const Property&) = delete;
    ~Property()
    {
        if (data != nullptr)
            XFree(data);
    }
};

// Reads up to `maxLongs` 32-bit units of a property; false when it is absent.
bool ReadProperty(Display* display, Window window, Atom name, Atom type, long maxLongs, Property& out)
{
    // When the property exists with another type than the one asked for, Xlib reports its real
    // type and zero items. A true result therefore does not promise any items, and callers look at
    // `format` and `items` before they use the data.
    unsigned long remaining = 0;
    const int result = XGetWindowProperty(display, window, name, 0, maxLongs, False, type, &out.type, &out.format,
                                          &out.items, &remaining, &out.data);
    return result == Success && out.type != None && out.data != nullptr;
}

// The WM_STATE of a client window: -1 when it has none (it is not a client window).
long WmState(Display* display, Window window)
{
    const Atom wmState = XInternAtom(display, "WM_STATE", False);
    Property state;
    if (!ReadProperty(display, window, wmState, wmState, 2, state) || state.format != 32 || state.items < 1)
        return -1;
    // Xlib hands out format 32 data as an array of long, even where a long has 64 bits, so the
    // data must not be read as 32-bit integers.
    return reinterpret_cast<long*>(state.data)[0];
}

// The client window inside a top-level window: the window itself or the first descendant with
// WM_STATE (a reparenting window manager puts clients inside its frames).
Window ClientOf(Display* display, Window window, int depth)
{
    // The window itself is tested before its children, so an unframed client is found without a
    // tree query. `depth` limits the descent: the 3 passed by ListWindows reaches three levels
    // below the top-level window.
    if (WmState(display, window) >= 0)
        return window;
    if (depth == 0)
        return 0;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return 0;
    Window client = 0;
    // Children are listed from the bottom up, so counting down tries the topmost one first. The
    // loop ends at the first client found, but the child list still has to be freed after it.
    for (unsigned int i = count; i-- > 0 && client == 0;)
        client = ClientOf(display, children[i], depth - 1);
    if (children != nullptr)
        XFree(children);
    return client;
}

// The desktop's own window and docks (panels) are not offered for capture.
bool IsDesktopOrDock(Display* display, Window window)
{
    const Atom typeAtom = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
    const Atom desktop = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    const Atom dock = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DOCK", False);
    Property types;
    if (!ReadProperty(display, window, typeAtom, XA_ATOM, 32, types) || types.format != 32)
        return false;
    // A window may list several types in order of preference, and one match anywhere in the list
    // is enough. A window without the property counts as an ordinary one.
    const long* atoms = reinterpret_cast<const long*>(types.data);
    for (unsigned long i = 0; i < types.items; i++) {
        if (Atom(atoms[i]) == desktop || Atom(atoms[i]) == dock)
            return true;
    }
    return false;
}

// Latin-1 codes equal the first 256 Unicode code points, so each byte from 0x80 up becomes two
// bytes: 0xE9 turns into 0xC3 0xA9. Stops at a zero byte or at `length`, whichever comes first.
std::string Latin1ToUtf8(const unsigned char* text, size_t length)
{
    std::string out;
    for (size_t i = 0; i < length && text[i] != 0; i++) {
        if (text[i] < 0x80) {
            out += char(text[i]);
        } else {
            out += char(0xC0 | (text[i] >> 6));
            out += char(0x80 | (text[i] & 0x3F));
        }
    }
    return out;
}

// The first `limit` characters of a UTF-8 text.
std::string CutCharacters(const std::string& text, size_t limit)
{
    size_t characters = 0;
    for (size_t i = 0; i < text.size(); i++) {
        // Bytes of the form 10xxxxxx continue a character and are not counted, so the cut falls in
        // front of a lead byte and never splits a character. With limit 2, "a", a two-byte letter
        // and "b" are cut at index 3, before "b".
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && characters++ == limit)
            return text.substr(0, i);
    }
    return text;
}

// The window's title in UTF-8: _NET_WM_NAME, else WM_NAME.
std::string WindowTitle(Display* display, Window window)
{
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const long maxLongs = 1024;
    std::string title;
    Property name;
    if (ReadProperty(display, window, netName, utf8, maxLongs, name) && name.format == 8) {
        // The item count may include a terminating zero or text behind one, so the title ends at
        // the first zero byte.
        title.assign(reinterpret_cast<const char*>(name.data), strnlen(reinterpret_cast<const char*>(name.data), name.items));
    } else {
        Property plain;
        if (ReadProperty(display, window, XA_WM_NAME, AnyPropertyType, maxLongs, plain) && plain.format == 8) {
            if (plain.type == utf8) {
                title.assign(reinterpret_cast<const char*>(plain.data),
                             strnlen(reinterpret_cast<const char*>(plain.data), plain.items));
            } else if (plain.type == XA_STRING) {
                title = Latin1ToUtf8(plain.data, plain.items);
            } else {
                // Other encodings, such as compound text, are left to Xlib to convert. A positive
                // result counts characters that could not be converted and still delivers a list,
                // so only negative results are errors.
                XTextProperty property{plain.data, plain.type, plain.format, plain.items};
                char** list = nullptr;
                int count = 0;
                if (Xutf8TextPropertyToTextList(display, &property, &list, &count) >= Success && list != nullptr) {
                    if (count > 0 && list[0] != nullptr)
                        title = list[0];
                    XFreeStringList(list);
                }
            }
        }
    }
    return CutCharacters(title, kMaxTitleCharacters);
}

// IsViewable means that the window and all its ancestors are mapped. `attributes` is filled for
// the caller, and may be used only when the call to the server succeeded.
bool Viewable(Display* display, Window window, XWindowAttributes& attributes)
{
    return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

// Right and bottom are exclusive, so windows that merely touch do not intersect: one ending at x =
// 100 does not cover one starting there.
bool Intersects(const RECT& a, const RECT& b)
{
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Window managers select these substructure events on the root window, so the event mask is what
// makes the message reach them. It is only a request: nothing here tells whether or when it is
// carried out.
void SendRootMessage(Display* display, Window client, const char* type, const long (&data)[5])
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = client;
    event.xclient.message_type = XInternAtom(display, type, False);
    event.xclient.format = 32;
    for (int i = 0; i < 5; i++)
        event.xclient.data.l[i] = data[i];
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

// True when an Expose event for one of the windows was waiting; the queue is emptied.
bool DrainExposes(Display* display)
{
    bool exposed = false;
    // Goes on after the first Expose, because an event left in the queue would look like a new
    // exposure at the next poll.
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == Expose)
            exposed = true;
    }
    return exposed;
}

// Tells whether anything was drawn on the screen since the last look: X Damage on the root
// window, which sees the drawing of every window on the screen. Without the extension it
// always says yes, so the caller waits its longest.
class CScreenDrawing {
public:
    explicit CScreenDrawing(Display* display) : m_display(display)
    {
#ifdef LUMACREST_HAVE_XDAMAGE
        int error = 0;
        if (XDamageQueryExtension(display, &m_eventBase, &error))
            m_damage = XDamageCreate(display, DefaultRootWindow(display), XDamageReportNonEmpty);
        XSync(display, False);
#endif
    }
    ~CScreenDrawing()
    {
#ifdef LUMACREST_HAVE_XDAMAGE
        if (m_damage != 0)
            XDamageDestroy(m_display, m_damage);
        XSync(m_display, False);
#endif
    }
    CScreenDrawing(const CScreenDrawing&) = delete;
    CScreenDrawing& operator=(const CScreenDrawing&) = delete;

    // True when something was drawn since the last call; events of other kinds are dropped.
    bool DrawnSince()
    {
        if (m_damage == 0)
            return true;
        bool drawn = false;
#ifdef LUMACREST_HAVE_XDAMAGE
        XSync(m_display, False);
        while (XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == m_eventBase + XDamageNotify)
                drawn = true;
        }
        // Emptied, so that the next drawing is reported again.
        if (drawn)
            XDamageSubtract(m_display, m_damage, 0, 0);
#endif
        return drawn;
    }

private:
    Display* m_display;
    unsigned long m_damage = 0;
    int m_eventBase = 0;
};

} // namespace

// XOpenDisplay gives null when no display can be reached. The public methods test for that
// themselves, while the private helpers rely on their caller having done so.
CWindowCapture::CWindowCapture(const char* displayName) : m_display(XOpenDisplay(displayName)) {}

CWindowCapture::~CWindowCapture()
{
    if (m_display != nullptr)
        XCloseDisplay(m_display);
}

unsigned long CWindowCapture::DesktopWindow() const
{
    return m_display != nullptr ? DefaultRootWindow(m_display) : 0;
}

int32_t CWindowCapture::ScreenWidth() const
{
    return m_display != nullptr ? DisplayWidth(m_display, DefaultScreen(m_display)) : 0;
}

int32_t CWindowCapture::ScreenHeight() const
{
    return m_display != nullptr ? DisplayHeight(m_display, DefaultScreen(m_display)) : 0;
}

std::vector<CaptureWindowEntry> CWindowCapture::ListWindows(const std::vector<unsigned long>& excluded) const
{
    std::vector<CaptureWindowEntry> entries;
    if (m_display == nullptr)
        return entries;
    entries.push_back({DesktopWindow(), kDesktopEntryTitle});
    CXErrorTrap trap(m_display);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(m_display, DesktopWindow(), &root, &parent, &children, &count))
        return entries;
    // A window qualifies when it is viewable, not minimized, larger than 4 x 4, titled, and
    // neither the desktop, a dock nor one the caller left out.
    auto qualifies = [&](Window top, Window& client, std::string& title) {
        XWindowAttributes attributes;
        if (!Viewable(m_display, top, attributes))
            return false;
        client = ClientOf(m_display, top, 3);
        // Both the client and its top-level window are compared, so the caller may exclude a
        // window by either id.
        if (client == 0 || std::find(excluded.begin(), excluded.end(), client) != excluded.end() ||
            std::find(excluded.begin(), excluded.end(), top) != excluded.end())
            return false;
        if (WmState(m_display, client) == kIconicState || !Viewable(m_display, client, attributes) ||
            attributes.width <= 4 || attributes.height <= 4 || IsDesktopOrDock(m_display, client))
            return false;
        title = WindowTitle(m_display, client);
        return !title.empty();
    };
    // XQueryTree lists the root's children from the bottom of the stacking order up.
    for (unsigned int i = count; i-- > 0 && entries.size() - 1 < kMaxCaptureWindows;) {
        Window client = 0;
        std::string title;
        // A window that vanished on the way fails one of the calls and is left out.
        const bool listed = qualifies(children[i], client, title);
        // Failed() comes first so that it runs for every window and clears the count; otherwise an
        // error from a rejected window would be blamed on the next one.
        if (trap.Failed() || !listed)
            continue;
        entries.push_back({client, std::move(title)});
    }
    if (children != nullptr)
        XFree(children);
    return entries;
}

// Climbs from parent to parent until the next step would be the root window. The result is the
// window manager's frame, or the window itself when it has none. 0 means that the window is gone
// or lies deeper than 64 levels. Needs an open display and a trap set by the caller.
unsigned long CWindowCapture::TopLevelOf(unsigned long window) const
{
    const Window rootWindow = DesktopWindow();
    Window current = window;
    for (int depth = 0; depth < 64; depth++) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(m_display, current, &root, &parent, &children, &count))
            return 0;
        if (children != nullptr)
            XFree(children);
        if (parent == rootWindow || parent == 0)
            return current;
        current = parent;
    }
    return 0;
}

bool CWindowCapture::FrameRect(unsigned long window, RECT& rect) const
{
    if (m_display == nullptr)
        return false;
    if (window == DesktopWindow()) {
        rect = RECT{0, 0, ScreenWidth(), ScreenHeight()};
        return true;
    }
    CXErrorTrap trap(m_display);
    const Window top = TopLevelOf(window);
    XWindowAttributes attributes;
    if (top == 0 || !XGetWindowAttributes(m_display, top, &attributes) || trap.Failed())
        return false;
    // Coordinates of the outer corner in the root window, border included.
    int x = 0, y = 0;
    Window child = 0;
    // This gives the root position of the window's inner origin, inside its border, so the border
    // is taken off on the left and top and added on the right and bottom. With x = 50, width 200
    // and border 2, the rectangle runs from 48 to 252.
    if (!XTranslateCoordinates(m_display, top, DesktopWindow(), 0, 0, &x, &y, &child))
        return false;
    const int border = attributes.border_width;
    rect.left = x - border;
    rect.top = y - border;
    rect.right = x + attributes.width + border;
    rect.bottom = y + attributes.height + border;
    return !trap.Failed();
}

// Window managers that follow the EWMH standard set this property on the root window. Capture
// sends its layer and activation messages only when it is there, and otherwise restacks the frame
// directly.
bool CWindowCapture::HasWindowManager() const
{
    const Atom check = XInternAtom(m_display, "_NET_SUPPORTING_WM_CHECK", False);
    Property property;
    return ReadProperty(m_display, DesktopWindow(), check, XA_WINDOW, 1, property) && property.items == 1;
}

// The two zeros are the unused second state and an unused field. The window manager adds or
// removes the state; the window's own properties are not written here.
void CWindowCapture::SetAbove(unsigned long client, bool above) const
{
    const long data[5] = {above ? kNetWmStateAdd : kNetWmStateRemove,
                          long(XInternAtom(m_display, "_NET_WM_STATE_ABOVE", False)), 0, kSourcePager, 0};
    SendRootMessage(m_display, client, "_NET_WM_STATE", data);
}

void CWindowCapture::Activate(unsigned long client) const
{
    const long data[5] = {kSourcePager, CurrentTime, 0, 0, 0};
    SendRootMessage(m_display, client, "_NET_ACTIVE_WINDOW", data);
}

bool CWindowCapture::OnTop(unsigned long frame, const RECT& rect) const
{
    // Windows of other programs come and go meanwhile; one that is gone covers nothing.
    CXErrorTrap trap(m_display);
    // The root's children come from the bottom of the stacking order up, so only those listed
    // after `frame` can cover it.
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(m_display, DesktopWindow(), &root, &parent, &children, &count))
        return false;
    bool seen = false, covered = false;
    for (unsigned int i = 0; i < count && !covered; i++) {
        if (children[i] == frame) {
            seen = true;
            continue;
        }
        XWindowAttributes attributes;
        // Input-only windows have no pixels and hide nothing, so they are skipped like unmapped
        // ones.
        if (!seen || !Viewable(m_display, children[i], attributes) || attributes.c_class != InputOutput)
            continue;
        // For a child of the root, x and y are the outer corner, border included, so both borders
        // are added to the size here. FrameRect starts from the inner origin and therefore counts
        // differently.
        const RECT other{attributes.x, attributes.y, attributes.x + attributes.width + 2 * attributes.border_width,
                         attributes.y + attributes.height + 2 * attributes.border_width};
        covered = Intersects(rect, other);
    }
    if (children != nullptr)
        XFree(children);
    // A frame that is no longer among the root's children was not seen and does not count as on
    // top.
    return seen && !covered;
}

bool CWindowCapture::OnScreen(unsigned long window) const
{
    XWindowAttributes attributes;
    if (Viewable(m_display, window, attributes))
        return true;
    // A reparenting window manager unmaps its frame (and gives the window back to the root)
    // a moment after the window itself was unmapped.
    const Window top = TopLevelOf(window);
    return top != 0 && top != window && Viewable(m_display, top, attributes);
}

void CWindowCapture::WaitUntilGone(unsigned long window, const std::function<void()>& pump) const
{
    if (m_display == nullptr || window == 0)
        return;
    CXErrorTrap trap(m_display);
    // Watched from before the unmap, so that no repaint of the uncovered windows is missed.
    CScreenDrawing drawing(m_display);
    auto idle = [&] {
        if (pump)
            pump();
        std::this_thread::sleep_for(kPollStep);
    };
    const auto unmapDeadline = Clock::now() + kUnmapWait;
    while (OnScreen(window) && !trap.Failed() && Clock::now() < unmapDeadline)
        idle();
    // The windows it uncovered get their exposures now: the program's own repaint while `pump`
    // runs, the others' on their own. Done when the screen has been still for a moment.
    const auto deadline = Clock::now() + kExposedWait;
    auto lastDrawing = Clock::now();
    while (Clock::now() < deadline && Clock::now() - lastDrawing < kDrawingPause) {
        idle();
        if (drawing.DrawnSince())
            lastDrawing = Clock::now();
    }
}

bool CWindowCapture::GrabArea(const CaptureArea& area, ScreenGrab& grab) const
{
    if (!PixelCapAllows(area.width, area.height))
        return false;
    // Reading from the root window returns what is visible on the screen, including anything that
    // overlaps the area. The area must lie within the screen, which ClipCaptureArea ensures, or
    // the server refuses the request.
    XImage* image = XGetImage(m_display, DesktopWindow(), area.left, area.top, unsigned(area.width),
                              unsigned(area.height), AllPlanes, ZPixmap);
    if (image == nullptr)
        return false;
    // Visuals that use a colour map have no channel masks, and their pixel values are not colours
    // by themselves, so such a screen is refused.
    const bool trueColour = image->red_mask != 0 && image->green_mask != 0 && image->blue_mask != 0;
    if (trueColour) {
        grab.width = area.width;
        grab.height = area.height;
        grab.redMask = uint32_t(image->red_mask);
        grab.greenMask = uint32_t(image->green_mask);
        grab.blueMask = uint32_t(image->blue_mask);
        grab.pixels.resize(size_t(area.width) * size_t(area.height));
        // Rows are copied one by one because the image may pad its lines. Other layouts go through
        // XGetPixel, which is slower but handles the image's byte order and pixel size.
        const bool plain = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
        for (int y = 0; y < area.height; y++) {
            uint32_t* row = grab.pixels.data() + size_t(y) * size_t(area.width);
            if (plain) {
                std::memcpy(row, image->data + size_t(y) * size_t(image->bytes_per_line), size_t(area.width) * 4);
                continue;
            }
            for (int x = 0; x < area.width; x++)
                row[x] = uint32_t(XGetPixel(image, x, y));
        }
    }
    XDestroyImage(image);
    return trueColour;
}

bool CWindowCapture::Capture(unsigned long window, unsigned long mainWindow, ScreenGrab& grab,
                             const std::function<void()>& pump)
{
    grab = ScreenGrab{};
    RECT rect{};
    CaptureArea area;
    if (m_display == nullptr || !FrameRect(window, rect) || !ClipCaptureArea(rect, ScreenWidth(), ScreenHeight(), area))
        return false;
    CXErrorTrap trap(m_display);
    // The whole screen needs no raising or waiting, so `pump` and `mainWindow` play no part here.
    if (window == DesktopWindow())
        return GrabArea(area, grab) && !trap.Failed();

    const Window frame = TopLevelOf(window);
    // Has to be asked before the window is raised: if it was already uncovered and no exposure
    // arrives, its picture is current and one grab will do.
    const bool wasOnTop = OnTop(frame, rect);
    // Exposures are reported only to clients that ask for them, so this must precede the raise.
    // The frame is watched too, since the window manager's decoration may need repainting as well.
    XSelectInput(m_display, window, ExposureMask);
    if (frame != window)
        XSelectInput(m_display, frame, ExposureMask);
    const bool managed = HasWindowManager();
    if (managed)
        SetAbove(window, true);
    // A window manager intercepts restacking and expects the client window. Without one, the
    // top-level window itself has to be raised.
    XRaiseWindow(m_display, managed ? window : frame);
    XFlush(m_display);

    // Wait until the window manager has put the window above everything over its area, then
    // until the window has repainted: its exposures handled and its picture the same for a moment.
    auto idle = [&] {
        if (pump)
            pump();
        std::this_thread::sleep_for(kPollStep);
    };
    const auto raiseDeadline = Clock::now() + kRaiseWait;
    // Running out of time is not an error: the area is then grabbed as it is, with whatever still
    // covers it.
    while (!OnTop(frame, rect) && Clock::now() < raiseDeadline)
        idle();
    // Makes the server finish the raise, so that the exposures it caused are in the queue before
    // DrainExposes looks.
    XSync(m_display, False);
    const auto deadline = Clock::now() + kRepaintWait;
    const bool settle = DrainExposes(m_display) || !wasOnTop;
    bool grabbed = GrabArea(area, grab);
    auto lastChange = Clock::now();
    // Grabs again every 15 ms until nothing has changed for 45 ms, or until the 300 ms are over.
    // Each change restarts the quiet time but not the overall deadline, so a window that is
    // constantly animated still ends the loop.
    while (grabbed && settle && Clock::now() < deadline && Clock::now() - lastChange < kQuietTime) {
        idle();
        ScreenGrab next;
        grabbed = GrabArea(area, next);
        // Exposures are drained first so that the queue is emptied at every poll; the costly pixel
        // comparison is skipped when one was found.
        if (DrainExposes(m_display) || next.pixels != grab.pixels)
            lastChange = Clock::now();
        grab = std::move(next);
    }

    // The cleanup from here on also runs after a failed grab, so the window does not stay above
    // the others because of it.
    XSelectInput(m_display, window, NoEventMask);
    if (frame != window)
        XSelectInput(m_display, frame, NoEventMask);
    if (managed)
        SetAbove(window, false);
    if (mainWindow != 0) {
        if (managed)
            Activate(mainWindow);
        XRaiseWindow(m_display, mainWindow);
    }
    XFlush(m_display);
    // Covers every request since the trap began, apart from those in OnTop, which has its own. A
    // window that vanished halfway thus discards even a picture already taken.
    if (trap.Failed() || !grabbed) {
        grab = ScreenGrab{};
        return false;
    }
    return true;
}

#else // no X11 at build time: capture is never available

CWindowCapture::CWindowCapture(const char*) {}
CWindowCapture::~CWindowCapture() = default;
unsigned long CWindowCapture::DesktopWindow() const { return 0; }
int32_t CWindowCapture::ScreenWidth() const { return 0; }
int32_t CWindowCapture::ScreenHeight() const { return 0; }
std::vector<CaptureWindowEntry> CWindowCapture::ListWindows(const std::vector<unsigned long>&) const { return {}; }
bool CWindowCapture::FrameRect(unsigned long, RECT&) const { return false; }
void CWindowCapture::WaitUntilGone(unsigned long, const std::function<void()>&) const {}
bool CWindowCapture::Capture(unsigned long, unsigned long, ScreenGrab&, const std::function<void()>&) { return false; }

#endif
