/*
 * Fetches the screen's ICC profile from a root window property, in two reads: one for the size and
 * one for the bytes. The overload without a connection borrows Qt's X display and passes it to the
 * other. Every failure ends in an empty vector, so callers cannot tell an error from a missing
 * profile.
 */
#include "app/platform/ScreenProfile.h"

#include <QGuiApplication>

#include <string>

#if QT_CONFIG(xcb)
#include <QtGui/qguiapplication_platform.h>
#endif

#ifdef LUMACREST_HAVE_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

namespace {

#ifdef LUMACREST_HAVE_X11

// Larger properties are not taken for a profile (real ones are a few kilobytes to a megabyte).
constexpr unsigned long kMaxProfileBytes = 64ul << 20;

std::vector<uint8_t> ReadProfileProperty(Display* display, int monitor)
{
    // Monitor 0 and negative numbers use the plain name; monitor 2 reads "_ICC_PROFILE_2".
    const std::string name = monitor <= 0 ? "_ICC_PROFILE" : "_ICC_PROFILE_" + std::to_string(monitor);
    const Atom atom = XInternAtom(display, name.c_str(), True);
    if (atom == None)
        return {};
    const Window root = DefaultRootWindow(display);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    // A first look for the size, then the whole property (lengths count 32-bit units).
    if (XGetWindowProperty(display, root, atom, 0, 0, False, AnyPropertyType, &type, &format, &count, &remaining,
                           &data) != Success)
        return {};
    // Xlib may allocate a buffer even for a read of length zero, so it is freed before the pointer
    // is used again.
    if (data != nullptr)
        XFree(data);
    data = nullptr;
    // After the zero-length read, remaining holds the whole size in bytes. Format 8 means the
    // items are single bytes.
    if (type == None || format != 8 || remaining == 0 || remaining > kMaxProfileBytes)
        return {};
    // Rounds up to whole units: 5 bytes need (5 + 3) / 4 = 2 units, and 8 bytes also need 2.
    const long units = long((remaining + 3) / 4);
    if (XGetWindowProperty(display, root, atom, 0, units, False, type, &type, &format, &count, &remaining, &data) !=
        Success)
        return {};
    std::vector<uint8_t> bytes;
    // Bytes still remaining mean the property grew between the two reads; a cut-off profile is
    // dropped rather than returned.
    if (data != nullptr && format == 8 && remaining == 0)
        bytes.assign(data, data + count);
    if (data != nullptr)
        XFree(data);
    return bytes;
}

#endif

} // namespace

std::vector<uint8_t> QueryScreenProfile(_XDisplay* display, int monitor)
{
#ifdef LUMACREST_HAVE_X11
    if (display != nullptr)
        return ReadProfileProperty(display, monitor);
#else
    (void)display;
    (void)monitor;
#endif
    return {};
}

std::vector<uint8_t> QueryScreenProfile(int monitor)
{
#if QT_CONFIG(xcb)
    if (qGuiApp == nullptr)
        return {};
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        return QueryScreenProfile(x11->display(), monitor);
#else
    (void)monitor;
#endif
    return {};
}
