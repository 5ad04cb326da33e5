/*
 * Edits the image in place, each command running its own Can test first. Opacity lives in the
 * alpha plane, alphaMax and the palette flag, while the transparent index and colour are separate
 * state in info.
 */
#include "processing/AlphaCommands.h"

#include "core/DibImage.h"

namespace alphacommands {

bool CanSetOpacity(const CDibImage& image) { return image.IsValid(); }

bool CanRemoveAlpha(const CDibImage& image) { return image.IsValid() && image.GetAlphaPlane() != nullptr; }

bool CanInvertAlpha(const CDibImage& image) { return CanRemoveAlpha(image); }

bool CanToggleAlphaPalette(const CDibImage& image) { return image.HasPaletteAlpha(); }

bool CanStripAlpha(const CDibImage& image)
{
    return image.IsValid() && (image.GetAlphaPlane() != nullptr || image.HasPaletteAlpha());
}

bool CanSetTransparency(const CDibImage& image) { return image.IsValid(); }

bool CanRemoveTransparency(const CDibImage& image) { return image.IsValid() && image.info.transparentIndex >= 0; }

bool SetOpacity(CDibImage& image, uint8_t level)
{
    if (!CanSetOpacity(image))
        return false;
    if (image.GetAlphaPlane() == nullptr) {
        // Failing here returns before alphaMax changes.
        if (!image.AlphaCreate())
            return false;
        image.AlphaSet(255);
    }
    // The level goes into alphaMax, not the plane, so an existing plane keeps its per-pixel
    // values.
    image.info.alphaMax = level;
    return true;
}

bool RemoveAlpha(CDibImage& image)
{
    if (!CanRemoveAlpha(image))
        return false;
    image.AlphaDelete();
    image.info.alphaMax = 255;
    return true;
}

bool InvertAlpha(CDibImage& image)
{
    if (!CanInvertAlpha(image))
        return false;
    image.AlphaInvert();
    return true;
}

bool ToggleAlphaPalette(CDibImage& image)
{
    if (!CanToggleAlphaPalette(image))
        return false;
    image.info.alphaPaletteEnabled = !image.info.alphaPaletteEnabled;
    return true;
}

bool StripAlpha(CDibImage& image)
{
    if (!CanStripAlpha(image))
        return false;
    // AlphaStrip takes no colour argument, so the white must be set first; it replaces a colour
    // picked by SetTransparency.
    image.info.transparentColor = RGBQUAD{255, 255, 255, 0};
    image.AlphaStrip();
    return true;
}

bool SetTransparency(CDibImage& image, int32_t x, int32_t yFromTop)
{
    if (!CanSetTransparency(image))
        return false;
    // Rows are stored bottom up: with height 100, yFromTop 0 becomes 99. In 64 bits, yFromTop
    // -2147483648 gives 2147483747 instead of overflowing, and the next test rejects it before the
    // narrowing cast.
    const int64_t y = int64_t(image.GetHeight()) - 1 - yFromTop;
    if (y < 0 || y > INT32_MAX || !image.IsInside(x, int32_t(y)))
        return false;
    image.info.transparentIndex = image.GetPixelIndex(x, int32_t(y));
    image.info.transparentColor = image.GetPixelColor(x, int32_t(y));
    return true;
}

bool RemoveTransparency(CDibImage& image)
{
    if (!CanRemoveTransparency(image))
        return false;
    // Any negative index counts as none in CanRemoveTransparency, so a second call returns false.
    image.info.transparentIndex = -1;
    return true;
}

} // namespace alphacommands
