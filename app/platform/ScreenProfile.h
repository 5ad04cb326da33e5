// The colour profile of the screen, as colour managers publish it on X: the _ICC_PROFILE
// property of the root window (_ICC_PROFILE_n for the n-th monitor), an ICC profile's bytes.
#pragma once

#include <cstdint>
#include <vector>

struct _XDisplay; // Xlib's Display

// The profile of monitor (0: the first) of the program's X display; empty without an X display
// (the offscreen platform, Wayland) or when no profile is set.
std::vector<uint8_t> QueryScreenProfile(int monitor = 0);
// The same on a given Xlib connection; empty for null.
std::vector<uint8_t> QueryScreenProfile(_XDisplay* display, int monitor = 0);
