// The image commands of the "Pixmorph" menu and of the view's context menu, as one table that
// both front ends read: for each command its id, menu text, dialog, how the handler turns the
// dialog's values into the parameters P1..P3, when it is enabled, and what it does to the image.
// The desktop program builds its menus, update rules and worker dispatch from the rows;
// lumacrest-cli builds its options from the rows' command-line spellings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

class CDibImage;

// The menu's command numbers.
enum class ImageCommandId : uint32_t {
    EllipseTransform = 32772,
    Mirror = 32774,
    Flip = 32775,
    Negative = 32777,
    GrayScale = 32778,
    Rotate = 32779,
    SetTransparency = 32792,
    RemoveTransparency = 32793,
    Resample = 32794,
    DecreaseBpp = 32795,
    IncreaseBpp = 32796,
    Options = 32797,
    Dither = 32798,
    Threshold = 32799,
    SplitRgb = 32800,
    SplitYuv = 32801,
    SplitHsl = 32802,
    PseudoColors = 32803,
    Colorize = 32808,
    Lighten = 32809,
    Darken = 32810,
    Contrast = 32811,
    Emboss = 32812,
    Blur = 32813,
    Soften = 32814,
    Sharpen = 32815,
    Edge = 32816,
    Erode = 32817,
    Dilate = 32818,
    Crop = 32848,
    AlphaRemove = 32850,
    Opacity = 32851,
    AlphaInvert = 32852,
    ToggleAlphaPalette = 32853,
    AlphaStrip = 32854,
};

// What the image must have for the command to be enabled (besides the document not being busy).
enum class EnableRule : uint8_t {
    Image,                    // a valid image
    AlphaPlane,               // an image with an alpha plane
    PaletteAlpha,             // a palette entry with a nonzero reserved byte
    TransparentIndex,         // an image whose transparentIndex is 0 or more
    Selection,                // an image with a selection mask
    AlphaPlaneOrPaletteAlpha, // either of the two
    Always,                   // also without an image
};

// When the command takes its undo step.
enum class UndoStep : uint8_t {
    None,         // never (the splits, "Options...")
    BeforeApply,  // right before the image changes (on the worker for threaded commands)
    BeforeDialog, // before its dialog opens, also when the dialog is cancelled ("Opacity")
};

// What the document's views are told afterwards.
enum class UpdateHint : uint8_t {
    None,    // nothing
    Repaint, // hint 0: repaint and refresh the scroll sizes
    Refit,   // 1025, WM_IMAGE_CHANGED: also refit (threaded commands get it from the monitor)
};

// The values a command's dialog hands back on OK: its one decimal field (Rotate's angle,
// Resample's factor) and its integer fields, choices and boxes in the dialog's order.
struct DialogValues {
    double number = 0;
    int32_t field[3] = {0, 0, 0};
};

// The parameters the command handler stores for the operation (m_nOpParam1..3).
struct CommandParams {
    int32_t p1 = 0;
    int32_t p2 = 0;
    int32_t p3 = 0;
};

// How lumacrest-cli reads the one argument of a command's option.
enum class CliArgument : uint8_t {
    None,          // no argument
    Angle,         // DEG: a number, kept as the dialog's 32-bit float
    Factor,        // F: a number above 0
    Level,         // N: 0..255
    HueSaturation, // H,S: 0..255 each
    IncreaseBits,  // N: 4, 8 or 24
    DecreaseBits,  // N[,optimized][,diffusion]: N is 1, 4 or 8
    DitherMethod,  // fs | ordered
    Point,         // X,Y: column and row counted from the top
};

// One command-line option of a command. The preset gives the dialog values the option fixes
// before its argument is read (the "Fast" box of --resample-factor-fast).
struct CliSpelling {
    const char* option = nullptr; // "--rotate"; null: no (further) spelling
    CliArgument argument = CliArgument::None;
    const char* argHelp = "";
    const char* help = "";
    DialogValues preset{};
};

using InitialValuesFn = DialogValues (*)(const CDibImage& image);
using ComputeParamsFn = bool (*)(const DialogValues& values, const CDibImage& image, CommandParams& params);
using ApplyFn = bool (*)(CDibImage& image, const CommandParams& params);
using SplitFn = bool (*)(CDibImage& source, CDibImage& first, CDibImage& second, CDibImage& third);
using BuildsAsideFn = bool (*)(const CDibImage& image, const CommandParams& params);

struct ImageCommand {
    ImageCommandId id{};
    const char* menuText = "";
    // "Filters", "Alpha Channel" or "Split Channels"; null: the "Pixmorph" menu itself.
    const char* submenu = nullptr;
    // A separator precedes the item; on the first item of a submenu, it precedes the submenu.
    bool separatorBefore = false;
    bool inContextMenu = true; // all but "&Ellipse transform"
    uint32_t dialog = 0;       // dialog resource number; 0: none
    bool threaded = false;     // runs on a worker thread beside the progress monitor
    UndoStep undo = UndoStep::BeforeApply;
    UpdateHint hint = UpdateHint::Repaint;
    EnableRule enable = EnableRule::Image;
    // The command arms a click on the image; apply runs at the click with P1 = column and
    // P2 = row counted from the top.
    bool picksPoint = false;
    // The dialog's initial values (null: no dialog).
    InitialValuesFn initialValues = nullptr;
    // P1..P3 from the dialog's values, with the handler's truncations (null: all zero). False
    // when the values give no usable parameters; the command then does nothing.
    ComputeParamsFn computeParams = nullptr;
    bool paramsReadImage = false; // computeParams consults the image (Resample's size, Contrast's mean)
    // Changes the image; null for the splits. False when it had nothing to act on or failed.
    ApplyFn apply = nullptr;
    // True when apply, for this image and these parameters, only reads the image's pixel
    // buffers (palette, pixels, alpha plane, selection) and at most replaces them at its end
    // (Transfer of a result built aside): the worker may then hand it an image that shares the
    // buffers of the picture from before. Null: apply may write into them.
    BuildsAsideFn buildsAside = nullptr;
    // The splits: three new images from the source, which stays unchanged; null for the rest.
    SplitFn split = nullptr;
    // Titles of the splits' three new documents ("%d" the running number, "%s" the source's title).
    const char* titleFormats[3] = {nullptr, nullptr, nullptr};
    // lumacrest-cli's options for the command.
    CliSpelling cli[2] = {};
    // Why lumacrest-cli reports a failure: computeParams refused, apply failed.
    const char* paramsRefusal = nullptr;
    const char* applyFailure = nullptr;

    bool MakesImages() const { return split != nullptr; }
};

// The rows, in the order of the "Pixmorph" menu.
std::span<const ImageCommand> ImageCommands();
// The row of a command id, or null.
const ImageCommand* FindImageCommand(ImageCommandId id);
const ImageCommand* FindImageCommand(uint32_t id);

// Whether the command is enabled for the image (null: no image); busy documents are the caller's.
bool IsEnabled(const ImageCommand& command, const CDibImage* image);
// Why lumacrest-cli refuses a command whose rule does not hold.
const char* EnableRuleRefusal(EnableRule rule);

// P1..P3 of a command: computeParams, or all zero for a command without one.
bool ComputeParams(const ImageCommand& command, const DialogValues& values, const CDibImage& image,
                   CommandParams& params);

// The angle "Rotate..." hands the image: P1 thousandths of a degree, the product taken in double
// precision and stored as a 32-bit float (so 45000 gives exactly 45).
float RotateAngle(int32_t p1);

// The "Decrease Bpp..." flow: to 24 bits first, whatever the depth; for 4 or 8 bits with the
// optimized palette an octree palette of 16 or 256 colours from that (entries the octree leaves
// unused are white with reserved byte 255); then down to bpp (1, 4 or 8) with that palette, or
// with the standard one, with or without error diffusion. The result of the final reduction.
bool DecreaseBppCommand(CDibImage& image, uint32_t bpp, bool optimizedPalette, bool errorDiffusion);
