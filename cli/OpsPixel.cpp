// Pixel operations of lumacrest-cli (point operations, colour spaces, neighbourhood filters and
// the channel splits), with the parameters the menu commands pass.
#include <array>
#include <cmath>

#include "CliOperations.h"

namespace {

// Turns a pointer to a CDibImage method into an action. The method is called on whatever image the
// context holds then, so earlier steps of the plan have already acted on it.
OpAction NoArgs(bool (CDibImage::*method)())
{
    return Simple([method](CDibImage& img) { return (img.*method)(); });
}

// The table passes a contrast of 100 where only the brightness is to change, and 120 for a
// contrast of 120 %.
OpAction Light(int32_t brightness, int32_t contrast)
{
    return Simple([=](CDibImage& img) { return img.Light(brightness, contrast); });
}

// The nine weights are passed by value and copied into the action, so the pointer given to Filter
// stays valid for the call. The 3 is the side of the kernel and must agree with the array's length
// of 9.
OpAction Kernel(std::array<int32_t, 9> kernel, int32_t divisor, int32_t offset)
{
    return Simple([=](CDibImage& img) { return img.Filter(kernel.data(), 3, divisor, offset); });
}

// Limiting the level to 0 to 255 here keeps the cast to uint8_t from changing it.
OpAction BindThreshold(const std::vector<std::string>& a, std::string& err)
{
    int64_t level = 0;
    if (!ParseInt(a[0], 0, 255, level, err))
        return {};
    return Simple([level](CDibImage& img) { return img.Threshold(uint8_t(level)); });
}

// Both numbers share the range 0 to 255, so one list check covers them before they are narrowed to
// bytes. The order is hue, then saturation.
OpAction BindColorize(const std::vector<std::string>& a, std::string& err)
{
    std::vector<int64_t> v;
    if (!ParseIntList(a[0], 2, 0, 255, v, err))
        return {};
    const uint8_t hue = uint8_t(v[0]), saturation = uint8_t(v[1]);
    return Simple([=](CDibImage& img) { return img.Colorize(hue, saturation); });
}

// Brightness from the mean gray level, then the contrast step: (128 - mean) / 4, truncated
// toward zero, and a contrast of 120 %.
bool Contrast(CDibImage& img)
{
    // A mean of 100 gives 28 / 4 = 7, so a dark image is lightened; a mean of 200 gives -72 / 4 =
    // -18. Truncation treats both sides alike: 118 gives 2.5 and becomes 2, 138 gives -2.5 and
    // becomes -2.
    const double brightness = std::trunc((128.0 - double(img.Mean())) * 0.25);
    return img.Light(int32_t(brightness), 120);
}

// False colours: a gray image (made one first unless it already has the identity gray palette)
// whose palette becomes a rainbow of hues.
bool PseudoColors(CDibImage& img)
{
    // Checked first, so an image without pixels fails before any conversion or palette change.
    if (!img.IsValid())
        return false;
    // The order matters: GrayScale runs only when the image is not gray yet, and a failed
    // conversion leaves before the palette is replaced.
    if (!img.IsGrayScale() && !img.GrayScale())
        return false;
    img.HuePalette(1.0f);
    return true;
}

// OUT with suffix inserted before its extension: "a/b.png" + "-red" gives "a/b-red.png".
std::string WithSuffix(const std::string& path, const std::string& suffix)
{
    // A dot before the last slash belongs to a folder name, not to an extension: "out.d/img" with
    // "-red" becomes "out.d/img-red". With several dots only the last one counts, so "a.b.png"
    // gives "a.b-red.png".
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path + suffix;
    return path.substr(0, dot) + suffix + path.substr(dot);
}

OpAction BindSplit(const std::vector<std::string>& a, std::string& err)
{
    using SplitMethod = bool (CDibImage::*)(CDibImage*, CDibImage*, CDibImage*);
    // Method and suffixes are chosen together because they are paired by position: the first
    // suffix names the file for the first image the method fills, and so on. An unknown name is
    // refused while binding, so method is never null in the action.
    SplitMethod method = nullptr;
    std::array<const char*, 3> suffixes{};
    if (a[0] == "rgb") {
        method = &CDibImage::SplitRgb;
        suffixes = {"-red", "-green", "-blue"};
    } else if (a[0] == "yuv") {
        method = &CDibImage::SplitYuv;
        suffixes = {"-y", "-u", "-v"};
    } else if (a[0] == "hsl") {
        method = &CDibImage::SplitHsl;
        suffixes = {"-hue", "-saturation", "-lightness"};
    } else {
        err = "'" + a[0] + "' is not rgb, yuv or hsl";
        return {};
    }
    return [=](OpContext& ctx) {
        CDibImage channels[3];
        if (!(ctx.image.*method)(&channels[0], &channels[1], &channels[2])) {
            ctx.error = "the image is empty";
            return false;
        }
        // The channel files take their names from the output path and are written in the output
        // format, before ConvertFile saves the main image. Save fills ctx.error itself. A failure
        // ends the loop, and channels already written remain.
        for (int c = 0; c < 3; c++)
            if (!ctx.Save(channels[c], WithSuffix(ctx.outPath, suffixes[size_t(c)])))
                return false;
        return true;
    };
}

// In the first three kernels the divisor is the sum of the weights: 9 for blur, 8 + 8 = 16 for
// soften, 15 - 8 = 7 for sharpen. Changing a weight means changing the divisor too, or the overall
// brightness shifts. The weights of edge and emboss add up to 0, and both pass 0 as the divisor;
// emboss adds an offset of 127.
const OperationRegistrar registrar{
    {"--negative", 0, "", "invert the picture", [](auto&, auto&) { return NoArgs(&CDibImage::Negative); }},
    {"--grayscale", 0, "", "8-bit gray image", [](auto&, auto&) { return NoArgs(&CDibImage::GrayScale); }},
    {"--threshold", 1, "N", "black and white: white where the gray value is above N (0..255)", BindThreshold},
    {"--lighten", 0, "", "brightness +20", [](auto&, auto&) { return Light(20, 100); }},
    {"--darken", 0, "", "brightness -20", [](auto&, auto&) { return Light(-20, 100); }},
    {"--contrast", 0, "", "contrast 120 % around the mean gray level",
     [](auto&, auto&) { return Simple(Contrast); }},
    {"--colorize", 1, "H,S", "give every colour hue H and saturation S (0..255 each)", BindColorize},
    {"--pseudo-colors", 0, "", "gray levels shown as a rainbow palette",
     [](auto&, auto&) { return Simple(PseudoColors); }},
    {"--blur", 0, "", "3x3 average", [](auto&, auto&) { return Kernel({1, 1, 1, 1, 1, 1, 1, 1, 1}, 9, 0); }},
    {"--soften", 0, "", "3x3 weighted average",
     [](auto&, auto&) { return Kernel({1, 1, 1, 1, 8, 1, 1, 1, 1}, 16, 0); }},
    {"--sharpen", 0, "", "3x3 sharpen",
     [](auto&, auto&) { return Kernel({-1, -1, -1, -1, 15, -1, -1, -1, -1}, 7, 0); }},
    {"--edge", 0, "", "3x3 edge detection",
     [](auto&, auto&) { return Kernel({-1, -1, -1, -1, 8, -1, -1, -1, -1}, 0, 0); }},
    {"--emboss", 0, "", "3x3 relief (flat areas become gray 127)",
     [](auto&, auto&) { return Kernel({-1, 0, 0, 0, 0, 0, 0, 0, 1}, 0, 127); }},
    {"--erode", 0, "", "2x2 minimum of each channel",
     [](auto&, auto&) { return Simple([](CDibImage& img) { return img.Erode(2); }); }},
    {"--dilate", 0, "", "2x2 maximum of each channel",
     [](auto&, auto&) { return Simple([](CDibImage& img) { return img.Dilate(2); }); }},
    {"--split", 1, "rgb|yuv|hsl",
     "also write the three channel images as OUT-red/-green/-blue, -y/-u/-v or -hue/-saturation/-lightness",
     BindSplit},
};

} // namespace
