// What the alpha-channel and transparency commands do to an image, for every front end. Each
// command returns false and leaves the image alone when it has nothing to act on; the matching
// Can... test is what enables the command in a menu.
#pragma once

#include <cstdint>

class CDibImage;

namespace alphacommands {

bool CanSetOpacity(const CDibImage& image);
bool CanRemoveAlpha(const CDibImage& image);
bool CanInvertAlpha(const CDibImage& image);
bool CanToggleAlphaPalette(const CDibImage& image);
bool CanStripAlpha(const CDibImage& image);
bool CanSetTransparency(const CDibImage& image);
bool CanRemoveTransparency(const CDibImage& image);

// "Opacity": an image without alpha plane gets a fully opaque one; then the global opacity is
// level. False when the plane cannot be made.
bool SetOpacity(CDibImage& image, uint8_t level);
// "Remove": drops the alpha plane and restores full global opacity.
bool RemoveAlpha(CDibImage& image);
// "Invert": every alpha value v becomes 255 - v.
bool InvertAlpha(CDibImage& image);
// "Toggle Alpha Palette": switches whether palette entries carry opacities.
bool ToggleAlphaPalette(CDibImage& image);
// "Strip": flattens all alpha into the pixels over white.
bool StripAlpha(CDibImage& image);
// "Set Transparency": the pixel at column x, row yFromTop (counted from the top, as on screen)
// becomes the transparent colour; the transparent index is its palette index (0 on a 24-bit
// image). False for a point outside the image.
bool SetTransparency(CDibImage& image, int32_t x, int32_t yFromTop);
// "Remove Transparency": no transparent index any more; the transparent colour is kept.
bool RemoveTransparency(CDibImage& image);

} // namespace alphacommands
