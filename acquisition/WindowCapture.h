// Window capture on X11: the top-level windows a user may capture, and the picture of one of
// them (window manager frame included) or of the whole screen. No GUI toolkit here; the
// program's Capture dialog (CCaptureDlg) sits on top of it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/DibExchange.h"

struct _XDisplay; // Xlib's Display

// One entry of the capture list: a client window and its title (at most 259 characters).
struct CaptureWindowEntry {
    unsigned long window = 0;
    std::string title;
};

// The part of a window rectangle (screen coordinates, right and bottom exclusive) that lies on
// a screen of the given size: where it is on the screen and how far into the window it starts.
struct CaptureArea {
    int32_t left = 0, top = 0, width = 0, height = 0;
    int32_t sourceX = 0, sourceY = 0;
};

// Clips the window to the screen: right and bottom to the screen's size, a negative left or top
// to 0 with its negation as the source offset. False when nothing is left (width or height
// below 1).
bool ClipCaptureArea(const RECT& window, int32_t screenWidth, int32_t screenHeight, CaptureArea& area);

// A grabbed screen area: 32-bit pixels, top row first, with the colour masks of the screen.
struct ScreenGrab {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels;
    uint32_t redMask = 0x00FF0000;
    uint32_t greenMask = 0x0000FF00;
    uint32_t blueMask = 0x000000FF;

    // The grab as CDibImage::CreateFromHBITMAP takes it (valid while the grab lives).
    GrabbedBitmap Bitmap() const;
};

// Title of a document made from a capture, with the program's running number.
inline constexpr const char* kCapturedImageTitle = "Captured Image %d";
// The title of the first entry of the list, the whole screen.
inline constexpr const char* kDesktopEntryTitle = "Desktop";
// Shown when the session has no X11 display to capture from.
inline constexpr const char* kCaptureNeedsX11 = "Capturing a window needs an X11 session.";
// Most windows collected for the list.
constexpr size_t kMaxCaptureWindows = 254;

class CWindowCapture {
public:
    // Opens a connection of its own to the display named (null: $DISPLAY).
    explicit CWindowCapture(const char* displayName = nullptr);
    ~CWindowCapture();
    CWindowCapture(const CWindowCapture&) = delete;
    CWindowCapture& operator=(const CWindowCapture&) = delete;

    // False when there is no X11 display (then everything else does nothing).
    bool IsAvailable() const { return m_display != nullptr; }
    // The root window, which stands for the whole screen.
    unsigned long DesktopWindow() const;
    int32_t ScreenWidth() const;
    int32_t ScreenHeight() const;

    // "Desktop" first, then the client windows from the top of the stacking order down that are
    // viewable and not minimized, larger than 4 x 4, titled, not the desktop or a dock, and not
    // one of `excluded`; at most kMaxCaptureWindows of them.
    std::vector<CaptureWindowEntry> ListWindows(const std::vector<unsigned long>& excluded = {}) const;

    // The window's rectangle with its frame, in screen coordinates; false when it is gone.
    bool FrameRect(unsigned long window, RECT& rect) const;

    // Waits until `window`, one of the program's own that it has just hidden (the Capture
    // dialog), is off the screen (its window manager frame unmapped too) and the windows it
    // covered have repainted: drawing on the screen has paused for a moment (X Damage; without
    // that extension a fixed pause). Calls `pump` meanwhile so the program's own windows
    // repaint too. At most about a second and a half.
    void WaitUntilGone(unsigned long window, const std::function<void()>& pump = {}) const;

    // Captures the window (frame included) or, for the desktop window, the whole screen: the
    // window is put above the others (the window manager is given up to a second for that), its
    // repaint is waited for (at most 300 ms more, calling `pump` meanwhile so the program's own
    // windows can repaint too), the visible area is grabbed, the window goes back to its layer
    // and `mainWindow` (0 for none) comes back on top.
    // False, with nothing grabbed, when the window's visible area is empty or it is gone.
    bool Capture(unsigned long window, unsigned long mainWindow, ScreenGrab& grab,
                 const std::function<void()>& pump = {});

private:
    bool GrabArea(const CaptureArea& area, ScreenGrab& grab) const;
    void SetAbove(unsigned long client, bool above) const;
    void Activate(unsigned long client) const;
    bool OnTop(unsigned long frame, const RECT& rect) const;
    bool OnScreen(unsigned long window) const;
    unsigned long TopLevelOf(unsigned long window) const;
    bool HasWindowManager() const;

    _XDisplay* m_display = nullptr;
};
