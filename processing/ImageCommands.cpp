/*
 * Turns menu and command-line choices into edits of a CDibImage through one constant table. A
 * row's initial-value function seeds the dialog, ComputeParams turns the dialog values into three
 * integers, and the row's apply or split function hands those to the image or to an alpha or
 * octree helper. The small adapters give those differing calls one signature, so the table can
 * hold them as plain function pointers. Callers are expected to ask IsEnabled first, then
 * ComputeParams, and to run the row's function when both hold. The table is constant and the
 * functions keep no state between calls, so everything an edit changes lies in the image passed
 * in.
 */
#include "processing/ImageCommands.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "core/DibImage.h"
#include "processing/AlphaCommands.h"
#include "processing/OctreeQuantizer.h"

namespace {

// ---- initial values of the dialogs ----

DialogValues RotateInitial(const CDibImage&) { return {12.345, {}}; }
// Factor 2 with the "Fast" box ticked: ResampleParams carries field 0 into P3, so OK on an
// untouched dialog takes a 100 x 50 image to 200 x 100 in fast mode.
DialogValues ResampleInitial(const CDibImage&) { return {2, {1}}; }
// Field order is the one DecreaseBpp reads: 4 bits, 1 for the optimized palette, 0 for no error
// diffusion.
DialogValues DecreaseBppInitial(const CDibImage&) { return {0, {4, 1, 0}}; }
DialogValues IncreaseBppInitial(const CDibImage&) { return {0, {24}}; }
DialogValues DitherInitial(const CDibImage&) { return {0, {0}}; }
// Hue first, saturation second, both on a 0..255 scale, matching the H,S order of --colorize.
DialogValues ColorizeInitial(const CDibImage&) { return {0, {12, 50}}; }
// Starting at the mean gray level puts the first cut near the middle of the picture's own tones.
// The cast drops any fraction of the mean.
DialogValues ThresholdInitial(const CDibImage& image) { return {0, {int32_t(image.Mean())}}; }
// Braces forbid narrowing, so alphaMax has to stay a type whose values all fit int32_t, or this
// stops compiling. The same holds for the fields in OptionsInitial.
DialogValues OpacityInitial(const CDibImage& image) { return {0, {image.info.alphaMax}}; }

// The order quality, horizontal, vertical resolution must match P1, P2, P3 in Options, because
// FieldsAsParams copies by position.
DialogValues OptionsInitial(const CDibImage& image)
{
    return {0, {image.info.jpegQuality, image.info.xDpi, image.info.yDpi}};
}

// ---- parameters ----

// The dialog's fields are the parameters as they stand.
bool FieldsAsParams(const DialogValues& values, const CDibImage&, CommandParams& params)
{
    // The decimal number is dropped and fields a dialog does not use arrive as 0. No range is
    // checked, so whoever fills the values has to keep them within what the command accepts.
    params = {values.field[0], values.field[1], values.field[2]};
    return true;
}

// A product truncated toward zero as an int32 parameter; false when it does not fit.
bool TruncatedParam(double product, int32_t& param)
{
    // Truncating before the range test lets 2147483647.9 through as 2147483647; testing the raw
    // product would refuse it.
    const double truncated = std::trunc(product);
    // The negated form also refuses NaN, for which every comparison is false, and infinity.
    // Converting a double outside the int32 range is undefined, so this must precede the cast. The
    // bound is symmetric: -2147483648 is refused too.
    if (!(std::fabs(truncated) <= double(INT32_MAX)))
        return false;
    // On refusal param keeps its former value, which is why the callers set it to 0 beforehand.
    param = int32_t(truncated);
    return true;
}

// P1 = angle x 1000 truncated toward zero: thousandths of a degree. The angle is the dialog's
// 32-bit float; the product is taken in double precision.
bool RotateParams(const DialogValues& values, const CDibImage&, CommandParams& params)
{
    // Narrowing a double beyond the float range is undefined, so the test comes before the cast;
    // NaN fails it as well.
    if (!(std::fabs(values.number) <= double(FLT_MAX)))
        return false;
    // The rounding to float can show in the result: 1.002 is held as about 1.00199997, and the
    // product 1001.99997 truncates to 1001. The value 12.345 is held slightly high and gives
    // 12345.
    const float angle = float(values.number);
    params = {};
    return TruncatedParam(double(angle) * 1000.0, params.p1);
}

// P1, P2 = width and height x factor, truncated toward zero; P3 = the "Fast" box. An empty
// result gives no parameters.
bool ResampleParams(const DialogValues& values, const CDibImage& image, CommandParams& params)
{
    // P3 is set before the sizes are known, and P1 may be filled when P2 is refused, so the
    // parameters mean nothing after a false return.
    params = {0, 0, values.field[0]};
    // A 101 x 75 image at factor 0.5 gives 50 x 37. The zero tests come last, after both sides are
    // known to fit: factor 0, a negative factor, or a one-pixel side at 0.5 is refused there.
    return TruncatedParam(double(image.GetWidth()) * values.number, params.p1) &&
           TruncatedParam(double(image.GetHeight()) * values.number, params.p2) && params.p1 > 0 &&
           params.p2 > 0;
}

// P1 = (128 - mean gray level) x 0.25, truncated toward zero: the brightness that pulls the
// mean towards the middle.
bool ContrastParams(const DialogValues&, const CDibImage& image, CommandParams& params)
{
    params = {};
    // Mean 100 gives 7 and mean 200 gives -18; means within 4 of the middle, such as 126, truncate
    // to 0. For a mean within 0..255 the result stays between -31 and 32, so the range test cannot
    // fail.
    return TruncatedParam((128.0 - double(image.Mean())) * 0.25, params.p1);
}

// ---- what the commands do ----

template <bool (CDibImage::*Method)()>
bool Call(CDibImage& image, const CommandParams&)
{
    // The method is a template argument, not a stored value, so each instantiation is an ordinary
    // function that fits ApplyFn. The parameters are ignored and the method's result becomes the
    // command's result.
    return (image.*Method)();
}

// The counterpart of Call for free functions that take just the image, as the alpha commands do.
template <bool (*Command)(CDibImage&)>
bool Run(CDibImage& image, const CommandParams&)
{
    return Command(image);
}

// The brightness is fixed per row at compile time, as in Light<20> and Light<-20>. The second
// argument is the contrast in percent, the one Contrast sets to 120; 100 leaves it neutral.
template <int32_t Brightness>
bool Light(CDibImage& image, const CommandParams&)
{
    return image.Light(Brightness, 100);
}

// The five 3 x 3 kernels, in array order.
constexpr std::array<int32_t, 9> kEmboss = {-1, 0, 0, 0, 0, 0, 0, 0, 1};
// The row's divisor equals the sum of the weights, here 9, so a flat area keeps its value.
// Changing a weight means changing the divisor in the table too.
constexpr std::array<int32_t, 9> kBlur = {1, 1, 1, 1, 1, 1, 1, 1, 1};
// Sum 16, the row's divisor; the centre holds half the weight, so this smooths less than kBlur.
constexpr std::array<int32_t, 9> kSoften = {1, 1, 1, 1, 8, 1, 1, 1, 1};
// Sum 15 - 8 = 7, the row's divisor. A pixel of 110 among neighbours of 100 gives (1650 - 800) /
// 7, about 121, so the difference grows while flat areas stay as they are.
constexpr std::array<int32_t, 9> kSharpen = {-1, -1, -1, -1, 15, -1, -1, -1, -1};
// The weights sum to 0, so flat areas cancel out and differences remain. The row passes divisor 0
// here, as it does for kEmboss, whose weights also cancel.
constexpr std::array<int32_t, 9> kEdge = {-1, -1, -1, -1, 8, -1, -1, -1, -1};

// A kernel bound as a reference argument needs static storage, which the namespace-scope arrays
// have. The type fixes nine weights, matching the size 3 passed to Filter.
template <const std::array<int32_t, 9>& Kernel, int32_t Divisor, int32_t Offset>
bool Filter3(CDibImage& image, const CommandParams&)
{
    return image.Filter(Kernel.data(), 3, Divisor, Offset);
}

// P1 is in thousandths, so it goes back through RotateAngle: 12345 becomes 12.345 degrees.
bool Rotate(CDibImage& image, const CommandParams& p) { return image.Rotate(RotateAngle(p.p1)); }

// ---- which commands build their result aside ----

// Mirror, Flip, the turns (a half turn is Flip and Mirror), resampling and the window filters
// always do.
bool AlwaysAside(const CDibImage&, const CommandParams&) { return true; }

// An 8-bit image turns gray through its own bytes; the other depths make a new 8-bit image.
bool GrayScaleAside(const CDibImage& image, const CommandParams&) { return image.GetBpp() != 8; }
// Relies on ResampleParams having refused sizes of 0 or less. P3 is the "Fast" choice; any nonzero
// value selects it.
bool Resample(CDibImage& image, const CommandParams& p) { return image.Resample(p.p1, p.p2, p.p3 != 0); }

bool DecreaseBpp(CDibImage& image, const CommandParams& p)
{
    // The test for a positive P1 comes before the cast, which would turn -1 into 4294967295. Just
    // the value 1 in P2 picks the octree palette, while any nonzero P3 turns error diffusion on.
    return p.p1 > 0 && DecreaseBppCommand(image, uint32_t(p.p1), p.p2 == 1, p.p3 != 0);
}

// A depth of 0 or less fails before the unsigned cast. False, from here or from the image, is
// reported with the row's applyFailure text.
bool IncreaseBpp(CDibImage& image, const CommandParams& p) { return p.p1 > 0 && image.IncreaseBpp(uint32_t(p.p1)); }
bool Dither(CDibImage& image, const CommandParams& p) { return image.Dither(p.p1); }
// The cast keeps the low 8 bits, so P1 has to be within 0..255 already: 256 would arrive as 0.
// Colorize and Opacity depend on the same range.
bool Threshold(CDibImage& image, const CommandParams& p) { return image.Threshold(uint8_t(p.p1)); }
bool Colorize(CDibImage& image, const CommandParams& p) { return image.Colorize(uint8_t(p.p1), uint8_t(p.p2)); }
// P1 is the brightness from ContrastParams, worked out from the image before the change; it
// offsets the mean while contrast rises to 120 percent.
bool Contrast(CDibImage& image, const CommandParams& p) { return image.Light(p.p1, 120); }
bool Erode(CDibImage& image, const CommandParams&) { return image.Erode(2); }
bool Dilate(CDibImage& image, const CommandParams&) { return image.Dilate(2); }

bool Ellipse(CDibImage& image, const CommandParams&)
{
    // Success is decided by this test alone; nothing is read back from EllipseTransform.
    if (!image.IsValid())
        return false;
    EllipseTransform(image);
    return true;
}

// The selection's bounding box, bottom-up, as Crop's rectangle with rows counted from the top.
// The box covers rows bottom to top - 1, so its top row counted from the top is height - top and
// the first row below it height - bottom.
bool CropToSelection(CDibImage& image, const CommandParams&)
{
    // Checked here as well as through the row's enable rule, so a direct call without a selection
    // fails instead of cropping to a meaningless box.
    if (!image.IsValid() || image.GetSelection() == nullptr)
        return false;
    const RECT box = image.info.selectionBox;
    // Held in 64 bits so that the subtractions below cannot overflow before the results are
    // narrowed.
    const int64_t height = image.GetHeight();
    // With height 100 and a box from bottom 10 to top 30, the crop runs from row 70 up to but not
    // including row 90, which is the same 20 rows.
    return image.Crop(box.left, int32_t(height - box.top), box.right, int32_t(height - box.bottom));
}

bool SetTransparency(CDibImage& image, const CommandParams& p)
{
    // P1 and P2 are the column and the row from the top, given by a click or by X,Y. No conversion
    // to bottom-up rows happens at this level.
    return alphacommands::SetTransparency(image, p.p1, p.p2);
}

bool Opacity(CDibImage& image, const CommandParams& p) { return alphacommands::SetOpacity(image, uint8_t(p.p1)); }

// A gray image (made one first unless it already has the identity gray palette) whose palette
// becomes a rainbow of hues.
bool PseudoColors(CDibImage& image, const CommandParams&)
{
    if (!image.IsValid())
        return false;
    // GrayScale runs just when the first test fails, so an image that is already gray keeps its
    // pixels. This must come before HuePalette, which replaces the palette that gives the pixel
    // indices their gray meaning.
    if (!image.IsGrayScale() && !image.GrayScale())
        return false;
    image.HuePalette(1.0f);
    return true;
}

// "Options...": JPEG quality (also the quality of the other lossy writers) and resolution;
// nothing without an image.
bool Options(CDibImage& image, const CommandParams& p)
{
    // The row is enabled without an image, so this is where an invalid one is turned away.
    if (!image.IsValid())
        return false;
    image.info.jpegQuality = uint8_t(p.p1);
    // The two quality fields can differ: a P1 of 150 is stored as 150 in jpegQuality but as 100
    // here.
    image.info.saveQuality = int16_t(std::clamp(p.p1, 0, 100));
    image.SetXDpi(p.p2);
    image.SetYDpi(p.p3);
    return true;
}

// Adapts a splitting method to SplitFn. References become pointers, so the method never gets null
// targets, and their order must match the row's titleFormats.
template <bool (CDibImage::*Method)(CDibImage*, CDibImage*, CDibImage*)>
bool Split(CDibImage& source, CDibImage& first, CDibImage& second, CDibImage& third)
{
    return (source.*Method)(&first, &second, &third);
}

// ---- the table ----

using Id = ImageCommandId;
// Rows are grouped into a submenu by this text, so sharing the constant keeps the spelling the
// same in every row.
constexpr const char* kFilters = "Filters";
constexpr const char* kAlphaChannel = "Alpha Channel";
constexpr const char* kSplitChannels = "Split Channels";

// Options without arguments.
constexpr CliSpelling Option(const char* option, const char* help) { return {option, CliArgument::None, "", help, {}}; }

// The rows of the worker-thread commands share these.
constexpr bool kThreaded = true;
// Crop and the splits use it too, although their rows are not threaded.
constexpr UpdateHint kRefit = UpdateHint::Refit;

// Designated initializers must follow the member order of ImageCommand, or the table does not
// compile. Omitted members take their defaults: not threaded, undo before apply, repaint, valid
// image required. Each row sets either apply or split, not both. Give a row buildsAside only if
// its apply leaves the existing buffers untouched, since the worker may share them with the
// earlier picture; in-place commands such as Negative and Threshold leave it null.
const ImageCommand kCommands[] = {
    {.id = Id::EllipseTransform, .menuText = "&Ellipse transform", .inContextMenu = false, .apply = Ellipse,
     .cli = {Option("--ellipse", "squeeze the picture into its inscribed ellipse")}},
    {.id = Id::Mirror, .menuText = "Mirror", .separatorBefore = true, .threaded = kThreaded, .hint = kRefit,
     .apply = Call<&CDibImage::Mirror>, .buildsAside = AlwaysAside, .cli = {Option("--mirror", "reverse the columns")}},
    {.id = Id::Flip, .menuText = "Flip", .threaded = kThreaded, .hint = kRefit, .apply = Call<&CDibImage::Flip>,
     .buildsAside = AlwaysAside,
     .cli = {Option("--flip", "reverse the rows")}},
    {.id = Id::Negative, .menuText = "Negative", .threaded = kThreaded, .hint = kRefit,
     .apply = Call<&CDibImage::Negative>, .cli = {Option("--negative", "invert the picture")}},
    {.id = Id::Threshold, .menuText = "Threshold...", .submenu = kFilters, .dialog = 148, .threaded = kThreaded,
     .hint = kRefit, .initialValues = ThresholdInitial, .computeParams = FieldsAsParams, .apply = Threshold,
     .cli = {{"--threshold", CliArgument::Level, "N", "black and white: white where the gray value is above N (0..255)"}}},
    {.id = Id::Colorize, .menuText = "Colorize...", .submenu = kFilters, .dialog = 149, .threaded = kThreaded,
     .hint = kRefit, .initialValues = ColorizeInitial, .computeParams = FieldsAsParams, .apply = Colorize,
     .cli = {{"--colorize", CliArgument::HueSaturation, "H,S", "give every colour hue H and saturation S (0..255 each)"}}},
    {.id = Id::Lighten, .menuText = "Lighten", .submenu = kFilters, .separatorBefore = true, .threaded = kThreaded,
     .hint = kRefit, .apply = Light<20>, .cli = {Option("--lighten", "brightness +20")}},
    {.id = Id::Darken, .menuText = "Darken", .submenu = kFilters, .threaded = kThreaded, .hint = kRefit,
     .apply = Light<-20>, .cli = {Option("--darken", "brightness -20")}},
    {.id = Id::Contrast, .menuText = "Contrast", .submenu = kFilters, .threaded = kThreaded, .hint = kRefit,
     .computeParams = ContrastParams, .paramsReadImage = true, .apply = Contrast,
     .cli = {Option("--contrast", "contrast 120 % around the mean gray level")}},
    {.id = Id::Erode, .menuText = "Erode", .submenu = kFilters, .separatorBefore = true, .threaded = kThreaded,
     .hint = kRefit, .apply = Erode, .buildsAside = AlwaysAside,
     .cli = {Option("--erode", "2x2 minimum of each channel")}},
    {.id = Id::Dilate, .menuText = "Dilate", .submenu = kFilters, .threaded = kThreaded, .hint = kRefit,
     .apply = Dilate, .buildsAside = AlwaysAside, .cli = {Option("--dilate", "2x2 maximum of each channel")}},
    {.id = Id::Blur, .menuText = "Blur", .submenu = kFilters, .separatorBefore = true, .threaded = kThreaded,
     .hint = kRefit, .apply = Filter3<kBlur, 9, 0>, .buildsAside = AlwaysAside,
     .cli = {Option("--blur", "3x3 average")}},
    {.id = Id::Soften, .menuText = "Soften", .submenu = kFilters, .threaded = kThreaded, .hint = kRefit,
     .apply = Filter3<kSoften, 16, 0>, .buildsAside = AlwaysAside, .cli = {Option("--soften", "3x3 weighted average")}},
    {.id = Id::Sharpen, .menuText = "Sharpen", .submenu = kFilters, .threaded = kThreaded, .hint = kRefit,
     .apply = Filter3<kSharpen, 7, 0>, .buildsAside = AlwaysAside, .cli = {Option("--sharpen", "3x3 sharpen")}},
    {.id = Id::Edge, .menuText = "Edge", .submenu = kFilters, .threaded = kThreaded, .hint = kRefit,
     .apply = Filter3<kEdge, 0, 0>, .buildsAside = AlwaysAside, .cli = {Option("--edge", "3x3 edge detection")}},
    {.id = Id::Emboss, .menuText = "Emboss", .submenu = kFilters, .threaded = kThreaded, .hint = kRefit,
     .apply = Filter3<kEmboss, 0, 127>, .buildsAside = AlwaysAside,
     .cli = {Option("--emboss", "3x3 relief (flat areas become gray 127)")}},
    {.id = Id::Rotate, .menuText = "Rotate...", .separatorBefore = true, .dialog = 132, .threaded = kThreaded,
     .hint = kRefit, .initialValues = RotateInitial, .computeParams = RotateParams, .apply = Rotate,
     .buildsAside = AlwaysAside,
     .cli = {{"--rotate", CliArgument::Angle, "DEG", "rotate clockwise by DEG degrees (thousandths kept)"}},
     .paramsRefusal = "angle out of range"},
    {.id = Id::Resample, .menuText = "Resample...", .dialog = 139, .threaded = kThreaded, .hint = kRefit,
     .initialValues = ResampleInitial, .computeParams = ResampleParams, .paramsReadImage = true, .apply = Resample,
     .buildsAside = AlwaysAside,
     .cli = {{"--resample-factor", CliArgument::Factor, "F", "scale by F (area average or bilinear)", {0, {0}}},
             {"--resample-factor-fast", CliArgument::Factor, "F", "scale by F (nearest neighbour)", {0, {1}}}},
     .paramsRefusal = "the factor gives an empty or oversized image"},
    {.id = Id::Crop, .menuText = "Crop", .hint = kRefit, .enable = EnableRule::Selection, .apply = CropToSelection},
    {.id = Id::SetTransparency, .menuText = "Set Transparency... (click on the image)", .separatorBefore = true,
     .picksPoint = true, .computeParams = FieldsAsParams, .apply = SetTransparency,
     .cli = {{"--set-transparency", CliArgument::Point, "X,Y", "make the colour at X,Y (rows from the top) transparent"}},
     .applyFailure = "the point lies outside the image"},
    {.id = Id::RemoveTransparency, .menuText = "Remove Transparency", .enable = EnableRule::TransparentIndex,
     .apply = Run<alphacommands::RemoveTransparency>,
     .cli = {Option("--remove-transparency", "no transparent colour")}},
    {.id = Id::Opacity, .menuText = "Opacity", .submenu = kAlphaChannel, .dialog = 150, .undo = UndoStep::BeforeDialog,
     .initialValues = OpacityInitial, .computeParams = FieldsAsParams, .apply = Opacity,
     .cli = {{"--opacity", CliArgument::Level, "N", "global opacity N (0..255); adds an opaque alpha plane if there is none"}},
     .applyFailure = "cannot make an alpha plane"},
    {.id = Id::AlphaRemove, .menuText = "Remove", .submenu = kAlphaChannel, .enable = EnableRule::AlphaPlane,
     .apply = Run<alphacommands::RemoveAlpha>, .cli = {Option("--alpha-remove", "drop the alpha plane")}},
    {.id = Id::AlphaStrip, .menuText = "Strip", .submenu = kAlphaChannel, .enable = EnableRule::AlphaPlaneOrPaletteAlpha,
     .apply = Run<alphacommands::StripAlpha>,
     .cli = {Option("--alpha-strip", "flatten all alpha into the pixels over white")}},
    {.id = Id::AlphaInvert, .menuText = "Invert", .submenu = kAlphaChannel, .enable = EnableRule::AlphaPlane,
     .apply = Run<alphacommands::InvertAlpha>, .cli = {Option("--alpha-invert", "invert the alpha plane")}},
    {.id = Id::ToggleAlphaPalette, .menuText = "Toggle Alpha Palette ", .enable = EnableRule::PaletteAlpha,
     .apply = Run<alphacommands::ToggleAlphaPalette>,
     .cli = {Option("--toggle-alpha-palette", "switch palette opacities on or off")}},
    {.id = Id::GrayScale, .menuText = "Gray Scale", .separatorBefore = true, .threaded = kThreaded, .hint = kRefit,
     .apply = Call<&CDibImage::GrayScale>, .buildsAside = GrayScaleAside,
     .cli = {Option("--grayscale", "8-bit gray image")}},
    {.id = Id::Dither, .menuText = "Dither...", .dialog = 147, .threaded = kThreaded, .hint = kRefit,
     .initialValues = DitherInitial, .computeParams = FieldsAsParams, .apply = Dither,
     .cli = {{"--dither", CliArgument::DitherMethod, "fs|ordered", "black and white by Floyd-Steinberg or ordered dither"}}},
    {.id = Id::DecreaseBpp, .menuText = "Decrease Bpp...", .dialog = 143, .threaded = kThreaded, .hint = kRefit,
     .initialValues = DecreaseBppInitial, .computeParams = FieldsAsParams, .apply = DecreaseBpp,
     .cli = {{"--decrease-bpp", CliArgument::DecreaseBits, "N[,FLAGS]",
              "narrow to N bits per pixel (1, 4 or 8); FLAGS: optimized (octree palette instead of the "
              "standard one), diffusion (error diffusion), e.g. 8,optimized,diffusion"}}},
    {.id = Id::IncreaseBpp, .menuText = "Increase Bpp...", .dialog = 144, .threaded = kThreaded, .hint = kRefit,
     .initialValues = IncreaseBppInitial, .computeParams = FieldsAsParams, .apply = IncreaseBpp,
     .cli = {{"--increase-bpp", CliArgument::IncreaseBits, "N", "widen to N bits per pixel (4, 8 or 24)"}},
     .applyFailure = "the image already has more bits per pixel"},
    {.id = Id::SplitRgb, .menuText = "Split to RGB", .submenu = kSplitChannels, .separatorBefore = true,
     .undo = UndoStep::None, .hint = kRefit, .split = Split<&CDibImage::SplitRgb>,
     .titleFormats = {"Red Channel %d from %s", "Green Channel %d from %s", "Blue Channel %d from %s"}},
    {.id = Id::SplitYuv, .menuText = "Split to YUV", .submenu = kSplitChannels, .undo = UndoStep::None,
     .hint = kRefit, .split = Split<&CDibImage::SplitYuv>,
     .titleFormats = {"Y Channel %d from %s", "U Channel %d from %s", "V Channel %d from %s"}},
    {.id = Id::SplitHsl, .menuText = "Split to HSL", .submenu = kSplitChannels, .undo = UndoStep::None,
     .hint = kRefit, .split = Split<&CDibImage::SplitHsl>,
     .titleFormats = {"Hue Channel %d from %s", "Saturation Channel %d from %s", "Lightness Channel %d from %s"}},
    {.id = Id::PseudoColors, .menuText = "Pseudo Colors", .submenu = kSplitChannels, .apply = PseudoColors,
     .cli = {Option("--pseudo-colors", "gray levels shown as a rainbow palette")}},
    {.id = Id::Options, .menuText = "Options...", .separatorBefore = true, .dialog = 145, .undo = UndoStep::None,
     .hint = UpdateHint::None, .enable = EnableRule::Always, .initialValues = OptionsInitial,
     .computeParams = FieldsAsParams, .apply = Options},
};

} // namespace

// The span refers to a static array, so it and pointers to its rows stay valid for the whole run
// and nothing has to be freed.
std::span<const ImageCommand> ImageCommands() { return kCommands; }

// A linear search; each id occurs in one row, so the first match is the sole one. The pointer
// leads into the static table and must not be deleted.
const ImageCommand* FindImageCommand(ImageCommandId id)
{
    for (const ImageCommand& command : kCommands)
        if (command.id == id)
            return &command;
    return nullptr;
}

// The enum has a fixed 32-bit underlying type, so casting any number is well defined; one that is
// no command, such as 5, finds no row and yields null.
const ImageCommand* FindImageCommand(uint32_t id) { return FindImageCommand(ImageCommandId(id)); }

bool IsEnabled(const ImageCommand& command, const CDibImage* image)
{
    // Must precede the null test, or "Options..." would be disabled when no image is open.
    if (command.enable == EnableRule::Always)
        return true;
    // The cases below may dereference the image because null and invalid ones end here.
    if (image == nullptr || !image->IsValid())
        return false;
    switch (command.enable) {
    case EnableRule::AlphaPlane:
        return image->GetAlphaPlane() != nullptr;
    case EnableRule::PaletteAlpha:
        return image->HasPaletteAlpha();
    case EnableRule::TransparentIndex:
        // Index 0 is a real palette entry, hence 0 counts as transparent colour present and a
        // negative value as none.
        return image->info.transparentIndex >= 0;
    case EnableRule::Selection:
        return image->GetSelection() != nullptr;
    case EnableRule::AlphaPlaneOrPaletteAlpha:
        return image->GetAlphaPlane() != nullptr || image->HasPaletteAlpha();
    default:
        // Reached for EnableRule::Image, whose whole condition was met by the validity test above.
        // A new rule without its own case would also land here and be enabled for any valid image.
        return true;
    }
}

// Meant for a rule that has already failed: it looks at the rule, not the image, so a missing
// image under the AlphaPlane rule still gets the alpha plane text. Keep the cases in step with
// IsEnabled.
const char* EnableRuleRefusal(EnableRule rule)
{
    switch (rule) {
    case EnableRule::AlphaPlane:
        return "the image has no alpha plane";
    case EnableRule::PaletteAlpha:
        return "the palette has no opacities";
    case EnableRule::TransparentIndex:
        return "the image has no transparent colour";
    case EnableRule::Selection:
        return "the image has no selection";
    case EnableRule::AlphaPlaneOrPaletteAlpha:
        return "the image has no alpha plane and no palette opacities";
    default:
        return "the image is empty";
    }
}

bool ComputeParams(const ImageCommand& command, const DialogValues& values, const CDibImage& image,
                   CommandParams& params)
{
    // Cleared first, so a command without a function gets zeros, and so does one whose function
    // refuses before writing, as RotateParams does for NaN.
    params = {};
    return command.computeParams == nullptr || command.computeParams(values, image, params);
}

// The inverse of the scaling in RotateParams, sign included: -12345 gives -12.345.
float RotateAngle(int32_t p1) { return float(double(p1) * 0.001); }

bool DecreaseBppCommand(CDibImage& image, uint32_t bpp, bool optimizedPalette, bool errorDiffusion)
{
    // Brings every source to one pixel format for the octree and the reduction. The return value
    // is not used, so an image that needs no widening does not end the command.
    image.IncreaseBpp(24);
    // With 1 bit the optimized choice has no effect; the null palette asks for the standard one.
    if (!optimizedPalette || (bpp != 4 && bpp != 8))
        return image.DecreaseBpp(bpp, errorDiffusion, nullptr);

    // Two to the power of bpp; the test above leaves just 4 and 8.
    const uint32_t colors = bpp == 4 ? 16 : 256;
    std::array<RGBQUAD, 256> buffer;
    // The array starts uninitialized, so it must be filled before the octree writes its colours.
    // With 16 colours, entries 16 to 255 also stay white instead of holding stray values.
    std::memset(buffer.data(), 0xFF, sizeof(buffer));
    COctreeQuantizer quantizer(colors, 7);
    // The pixels have to be read before the palette is fetched, since the colours come from them.
    // Without a bitmap this step is skipped and DecreaseBpp decides the result.
    if (image.GetDib() != nullptr)
        quantizer.ProcessImage(image.GetDib());
    quantizer.GetPaletteColors(buffer.data());
    // The palette is lent for this call; it lives on the stack and ends with the function.
    return image.DecreaseBpp(bpp, errorDiffusion, buffer.data());
}
