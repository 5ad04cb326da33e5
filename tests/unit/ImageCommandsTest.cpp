// The table of image commands: ids, menu texts and layout, enable rules, the parameters the
// handler computes from the dialogs' values, and each row's effect against the image calls the
// command is made of.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "TestUtil.h"
#include "core/DibImage.h"
#include "processing/ImageCommands.h"
#include "processing/OctreeQuantizer.h"

namespace {

using Id = ImageCommandId;

// Looks a row up and always hands back a reference. A missing id is recorded as a test failure,
// but the calling test keeps running on an empty row instead of dereferencing null.
const ImageCommand& Row(Id id)
{
    const ImageCommand* row = FindImageCommand(id);
    EXPECT_NE(row, nullptr) << uint32_t(id);
    // Static, because the function returns a reference that has to outlive the call.
    static const ImageCommand none{};
    return row != nullptr ? *row : none;
}

using testutil::SelectedImage;

// 9 x 7, 24 bits, an alpha plane, transparent index 0 and a selection of columns 1..6, rows 2..4.
std::unique_ptr<CDibImage> Rgb24Full()
{
    // Built as a SelectedImage because that type offers Select; the function returns a CDibImage
    // copy of it.
    SelectedImage img(9, 7, 24, IMAGE_FORMAT_PNG);
    testutil::FillRandom(img, 11);
    EXPECT_TRUE(img.AlphaCreate());
    // One value per pixel of the 9 x 7 plane, going along the rows. The product wraps at a byte:
    // pixel 51 gets 255 and pixel 52 gets 260 - 256 = 4.
    for (int32_t i = 0; i < 63; i++)
        img.AlphaSetPixel(i % 9, i / 9, uint8_t(i * 5));
    img.info.transparentIndex = 0;
    // RECT is left, top, right, bottom, and rows count upwards. Right and top are exclusive, so
    // {1, 5, 7, 2} selects 6 columns by 3 rows, the size CropKeepsTheSelectedPixels expects.
    img.Select(RECT{1, 5, 7, 2});
    // The copy has to keep the plane and the selection: the EnableRules test expects the
    // AlphaPlane and Selection rules to hold for this fixture.
    return std::make_unique<CDibImage>(img, true, true, true);
}

// 9 x 7, 8 bits, palette opacities switched on and transparent index 3; no plane, no selection.
std::unique_ptr<CDibImage> Pal8Full()
{
    // The smart pointer takes ownership of the image that MakeRandom allocates.
    std::unique_ptr<CDibImage> img(testutil::MakeRandom(9, 7, 8, 12));
    // Every third entry gets an opacity that falls as the index rises: entry 0 gets 255, entry 3
    // gets 252 and entry 255 gets 0. The nonzero ones are what the PaletteAlpha rule looks for.
    for (uint32_t i = 0; i < 256; i += 3)
        img->GetPalette()[i].rgbReserved = uint8_t(255 - i);
    img->info.alphaPaletteEnabled = true;
    img->info.transparentIndex = 3;
    return img;
}

// 6 x 5, 4 bits, nothing else.
std::unique_ptr<CDibImage> Plain4() { return std::unique_ptr<CDibImage>(testutil::MakeRandom(6, 5, 4, 13)); }

// Compares two images part by part and names the first part that differs in why, which stays
// untouched when they match. Pixels come first, so a later name such as "palette" means the pixels
// already agreed. The selection is not compared. A new setting that a command can change must be
// added here, or the tests won't notice it.
bool SameImage(const CDibImage& a, const CDibImage& b, std::string& why)
{
    if (!testutil::SamePixels(a, b))
        why = "pixels";
    else if (a.header.biClrUsed != b.header.biClrUsed ||
             (a.GetPalette() != nullptr && std::memcmp(a.GetPalette(), b.GetPalette(), a.GetPaletteSize()) != 0))
        why = "palette";
    else if ((a.GetAlphaPlane() == nullptr) != (b.GetAlphaPlane() == nullptr) ||
             (a.GetAlphaPlane() != nullptr && std::memcmp(a.GetAlphaPlane(), b.GetAlphaPlane(), a.PixelCount()) != 0))
        why = "alpha plane";
    else if (a.info.alphaMax != b.info.alphaMax || a.info.alphaPaletteEnabled != b.info.alphaPaletteEnabled)
        why = "alpha settings";
    else if (a.info.transparentIndex != b.info.transparentIndex || !(a.info.transparentColor == b.info.transparentColor))
        why = "transparency";
    else if (a.info.jpegQuality != b.info.jpegQuality || a.info.xDpi != b.info.xDpi || a.info.yDpi != b.info.yDpi)
        why = "options";
    else
        return true;
    return false;
}

// "Decrease Bpp..." as its rules spell it: 24 bits first, then an octree palette in a 0xFF-filled
// buffer for the optimized 4 and 8 bits, then the narrowing.
bool DecreaseBppFlow(CDibImage& img, uint32_t bits, int32_t kind, bool diffusion)
{
    // Both ways of narrowing start from 24 bits, so a palette image is expanded first and the
    // quantizer reads true colours.
    img.IncreaseBpp(24);
    // Kind 1 asks for the optimized palette. At 1 bit it makes no difference: no palette is
    // passed, just as for the other kinds.
    if (kind != 1 || bits == 1)
        return img.DecreaseBpp(bits, diffusion, nullptr);
    RGBQUAD buffer[256];
    // Entries the quantizer doesn't write keep 255 in all four bytes. With three colours at 4
    // bits, entries 3 to 15 stay that way, which DecreaseBppOptimizedPaletteOfThreeColours checks.
    std::memset(buffer, 0xFF, sizeof(buffer));
    // The colour limit is the number of entries the target depth can address: 16 for 4 bits,
    // otherwise 256.
    COctreeQuantizer quantizer(bits == 4 ? 16 : 256, 7);
    quantizer.ProcessImage(img.GetDib());
    quantizer.GetPaletteColors(buffer);
    return img.DecreaseBpp(bits, diffusion, buffer);
}

// Runs a 3 x 3 filter, so k must hold nine weights. In the table below the divisor equals the sum
// of the weights: 9 for Blur, 8 + 8 = 16 for Soften, 15 - 8 = 7 for Sharpen, and 0 for Edge and
// Emboss, whose weights cancel out. Emboss adds 127 as its offset.
bool Kernel3(CDibImage& img, std::initializer_list<int32_t> k, int32_t divisor, int32_t offset)
{
    // The list is copied because Filter takes a pointer to the weights.
    std::vector<int32_t> kernel(k);
    return img.Filter(kernel.data(), 3, divisor, offset);
}

// One row as the command rules describe it: dialog, thread, undo step, enable rule, and what it
// does to the image for the dialog values given.
struct RowCase {
    Id id;
    uint32_t dialog;
    bool threaded;
    UndoStep undo;
    EnableRule enable;
    // What the user would have entered: the number first, then up to three integer fields. Fields
    // left out are zero.
    DialogValues values;
    // Applies the expected change straight to an image and returns what the row's apply should
    // return.
    std::function<bool(CDibImage&)> effect;
};

const UndoStep kUndo = UndoStep::BeforeApply;
const EnableRule kImage = EnableRule::Image;

// The expected rows, shared by the test of the row settings and the test of the effects. A new
// command that changes the image needs a case here, because the settings test compares the number
// of cases with the size of the table.
const std::vector<RowCase>& RowCases()
{
    static const std::vector<RowCase> cases = {
        {Id::Mirror, 0, true, kUndo, kImage, {}, [](CDibImage& i) { return i.Mirror(); }},
        {Id::Flip, 0, true, kUndo, kImage, {}, [](CDibImage& i) { return i.Flip(); }},
        {Id::Negative, 0, true, kUndo, kImage, {}, [](CDibImage& i) { return i.Negative(); }},
        {Id::GrayScale, 0, true, kUndo, kImage, {}, [](CDibImage& i) { return i.GrayScale(); }},
        {Id::Rotate, 132, true, kUndo, kImage, {12.345, {}}, [](CDibImage& i) { return i.Rotate(12.345f); }},
        {Id::Resample, 139, true, kUndo, kImage, {0.5, {1}},
         [](CDibImage& i) { return i.Resample(i.GetWidth() / 2, i.GetHeight() / 2, true); }},
        {Id::DecreaseBpp, 143, true, kUndo, kImage, {0, {4, 1, 0}},
         [](CDibImage& i) { return DecreaseBppFlow(i, 4, 1, false); }},
        {Id::IncreaseBpp, 144, true, kUndo, kImage, {0, {8}}, [](CDibImage& i) { return i.IncreaseBpp(8); }},
        {Id::Dither, 147, true, kUndo, kImage, {0, {1}}, [](CDibImage& i) { return i.Dither(1); }},
        {Id::Threshold, 148, true, kUndo, kImage, {0, {90}}, [](CDibImage& i) { return i.Threshold(90); }},
        {Id::Colorize, 149, true, kUndo, kImage, {0, {200, 90}}, [](CDibImage& i) { return i.Colorize(200, 90); }},
        {Id::Lighten, 0, true, kUndo, kImage, {}, [](CDibImage& i) { return i.Light(20, 100); }},
        {Id::Darken, 0, true, kUndo, kImage, {}, [](CDibImage& i) { return i.Light(-20, 100); }},
        {Id::Contrast, 0, true, kUndo, kImage, {},
         [](CDibImage& i) { return i.Light(int32_t((128.0 - double(i.Mean())) / 4), 120); }},
        {Id::Emboss, 0, true, kUndo, kImage, {}, [](CDibImage& i) { return Kernel3(i, {-1, 0, 0, 0, 0, 0, 0, 0, 1}, 0, 127); }},
        {Id::Blur, 0, true, kUndo, kImage, {}, [](CDibImage& i) { return Kernel3(i, {1, 1, 1, 1, 1, 1, 1, 1, 1}, 9, 0); }},
        {Id::Soften, 0, true, kUndo, kImage, {}, [](CDibImage& i) { return Kernel3(i, {1, 1, 1, 1, 8, 1, 1, 1, 1}, 16, 0); }},
        {Id::Sharpen, 0, true, kUndo, kImage, {},
         [](CDibImage& i) { return Kernel3(i, {-1, -1, -1, -1, 15, -1, -1, -1, -1}, 7, 0); }},
        {Id::Edge, 0, true, kUndo, kImage, {}, [](CDibImage& i) { return Kernel3(i, {-1, -1, -1, -1, 8, -1, -1, -1, -1}, 0, 0); }},
        {Id::Erode, 0, true, kUndo, kImage, {}, [](CDibImage& i) { return i.Erode(2); }},
        {Id::Dilate, 0, true, kUndo, kImage, {}, [](CDibImage& i) { return i.Dilate(2); }},
        {Id::EllipseTransform, 0, false, kUndo, kImage, {}, [](CDibImage& i) { EllipseTransform(i); return true; }},
        // The selection covers rows bottom..top-1: the crop keeps exactly the selected rows.
        {Id::Crop, 0, false, kUndo, EnableRule::Selection, {},
         [](CDibImage& i) {
             // The box counts rows from the bottom while Crop is given them from the top, so both
             // are subtracted from the height. For the 7 rows of Rgb24Full, top 5 becomes 2 and
             // bottom 2 becomes 5, which makes the call Crop(1, 2, 7, 5).
             const RECT b = i.info.selectionBox;
             return i.Crop(b.left, i.GetHeight() - b.top, b.right, i.GetHeight() - b.bottom);
         }},
        // The click at column 2, row 1 from the top.
        {Id::SetTransparency, 0, false, kUndo, kImage, {0, {2, 1}},
         [](CDibImage& i) {
             // Turns a row counted from the top into one counted from the bottom: row 1 of 7
             // becomes row 5, and row 1 of 5 becomes row 3.
             const int32_t row = i.GetHeight() - 1 - 1;
             // The index and the colour are both recorded, and SameImage compares both.
             i.info.transparentIndex = i.GetPixelIndex(2, row);
             i.info.transparentColor = i.GetPixelColor(2, row);
             return true;
         }},
        {Id::RemoveTransparency, 0, false, kUndo, EnableRule::TransparentIndex, {},
         [](CDibImage& i) { i.info.transparentIndex = -1; return true; }},
        {Id::Opacity, 150, false, UndoStep::BeforeDialog, kImage, {0, {128}},
         [](CDibImage& i) {
             // An existing plane keeps its values. Only a missing one is created, filled with 255
             // so that all pixels start fully opaque.
             if (i.GetAlphaPlane() == nullptr) {
                 i.AlphaCreate();
                 i.AlphaSet(255);
             }
             // The dialog's value goes into the overall maximum and leaves the plane's own values
             // as they are.
             i.info.alphaMax = 128;
             return true;
         }},
        {Id::AlphaRemove, 0, false, kUndo, EnableRule::AlphaPlane, {},
         [](CDibImage& i) { i.AlphaDelete(); i.info.alphaMax = 255; return true; }},
        {Id::AlphaInvert, 0, false, kUndo, EnableRule::AlphaPlane, {}, [](CDibImage& i) { i.AlphaInvert(); return true; }},
        {Id::ToggleAlphaPalette, 0, false, kUndo, EnableRule::PaletteAlpha, {},
         [](CDibImage& i) { i.info.alphaPaletteEnabled = !i.info.alphaPaletteEnabled; return true; }},
        {Id::AlphaStrip, 0, false, kUndo, EnableRule::AlphaPlaneOrPaletteAlpha, {},
         [](CDibImage& i) { i.info.transparentColor = RGBQUAD{255, 255, 255, 0}; i.AlphaStrip(); return true; }},
        {Id::PseudoColors, 0, false, kUndo, kImage, {},
         [](CDibImage& i) { return (i.IsGrayScale() || i.GrayScale()) && (i.HuePalette(1.0f), true); }},
        {Id::Options, 145, false, UndoStep::None, EnableRule::Always, {0, {55, 300, 150}},
         [](CDibImage& i) { i.info.jpegQuality = 55; i.SetXDpi(300); i.SetYDpi(150); return true; }},
    };
    return cases;
}

// Builds the menu line "text" id, separators and submenus from the rows.
std::string MenuLine(bool contextMenu)
{
    // open holds the submenu being written, and is empty while the rows are at the top level.
    std::string line, open;
    for (const ImageCommand& row : ImageCommands()) {
        if (contextMenu && !row.inContextMenu)
            continue;
        const std::string submenu = row.submenu != nullptr ? row.submenu : "";
        // A row outside the open submenu closes its bracket before any comma or separator, so
        // those land outside it.
        if (!open.empty() && submenu != open)
            line += ")";
        if (!line.empty())
            line += ", ";
        // The first row written gets no separator. The context menu leaves out the ellipse row and
        // begins with "Mirror", so this is what lets both menus share the same tail.
        if (row.separatorBefore && !line.empty())
            line += "separator, ";
        // Written after the separator, so a separator on a submenu's first row stands in front of
        // the submenu. Separators on its later rows stand inside the brackets.
        if (!submenu.empty() && submenu != open)
            line += "\"" + submenu + "\" with (";
        open = submenu;
        line += "\"" + std::string(row.menuText) + "\" " + std::to_string(uint32_t(row.id));
    }
    // The loop closes a submenu when a later row leaves it, so one that reaches the last row has
    // to be closed here.
    return open.empty() ? line : line + ")";
}

} // namespace

TEST(ImageCommands, MenuTextsIdsAndLayoutAsTheMenuShowsThem)
{
    // Everything from "Mirror" on is the same in both menus. The full menu differs by the ellipse
    // row and the separator in front.
    const std::string tail =
        "\"Mirror\" 32774, \"Flip\" 32775, \"Negative\" 32777, \"Filters\" with (\"Threshold...\" 32799, "
        "\"Colorize...\" 32808, separator, \"Lighten\" 32809, \"Darken\" 32810, \"Contrast\" 32811, separator, "
        "\"Erode\" 32817, \"Dilate\" 32818, separator, \"Blur\" 32813, \"Soften\" 32814, \"Sharpen\" 32815, "
        "\"Edge\" 32816, \"Emboss\" 32812), separator, \"Rotate...\" 32779, \"Resample...\" 32794, \"Crop\" 32848, "
        "separator, \"Set Transparency... (click on the image)\" 32792, \"Remove Transparency\" 32793, "
        "\"Alpha Channel\" with (\"Opacity\" 32851, \"Remove\" 32850, \"Strip\" 32854, \"Invert\" 32852), "
        "\"Toggle Alpha Palette \" 32853, separator, \"Gray Scale\" 32778, \"Dither...\" 32798, "
        "\"Decrease Bpp...\" 32795, \"Increase Bpp...\" 32796, separator, \"Split Channels\" with (\"Split to RGB\" "
        "32800, \"Split to YUV\" 32801, \"Split to HSL\" 32802, \"Pseudo Colors\" 32803), separator, "
        "\"Options...\" 32797";
    EXPECT_EQ(MenuLine(false), "\"&Ellipse transform\" 32772, separator, " + tail);
    EXPECT_EQ(MenuLine(true), tail);
}

TEST(ImageCommands, IdsAreUniqueAndFound)
{
    std::set<uint32_t> ids;
    for (const ImageCommand& row : ImageCommands()) {
        EXPECT_TRUE(ids.insert(uint32_t(row.id)).second) << uint32_t(row.id);
        // Pointers are compared, not contents: both overloads must return the table's own row, not
        // a copy.
        EXPECT_EQ(FindImageCommand(uint32_t(row.id)), &row);
        EXPECT_EQ(FindImageCommand(row.id), &row);
    }
    // The 32 cases in RowCases plus the three splits.
    EXPECT_EQ(ids.size(), 35u);
    // 32773, 32776 and 32849 are gaps between ids in use, so a lookup that accepted the whole
    // range would fail here.
    for (uint32_t unknown : {0u, 32773u, 32776u, 32849u, 57643u})
        EXPECT_EQ(FindImageCommand(unknown), nullptr) << unknown;
}

TEST(ImageCommands, EveryRowHasItsDialogThreadUndoAndRule)
{
    // A set, so a command listed twice in RowCases counts once and can't hide a missing one in the
    // size check at the end.
    std::set<Id> covered;
    for (const RowCase& c : RowCases()) {
        const ImageCommand& row = Row(c.id);
        const std::string name = row.menuText;
        covered.insert(c.id);
        EXPECT_EQ(row.dialog, c.dialog) << name;
        EXPECT_EQ(row.threaded, c.threaded) << name;
        EXPECT_EQ(row.undo, c.undo) << name;
        EXPECT_EQ(row.enable, c.enable) << name;
        // A row has a function for initial values exactly when it has a dialog.
        EXPECT_EQ(row.initialValues != nullptr, c.dialog != 0) << name;
        EXPECT_FALSE(row.MakesImages()) << name;
        EXPECT_NE(row.apply, nullptr) << name;
        // Worker commands refit their views through the progress monitor.
        if (row.threaded) {
            EXPECT_EQ(row.hint, UpdateHint::Refit) << name;
        }
    }
    // The loop checks the hint of threaded rows alone. These samples cover rows that run without a
    // thread, with one example for each of the three hints.
    EXPECT_EQ(Row(Id::Crop).hint, UpdateHint::Refit);
    EXPECT_EQ(Row(Id::Options).hint, UpdateHint::None);
    EXPECT_EQ(Row(Id::AlphaInvert).hint, UpdateHint::Repaint);
    EXPECT_TRUE(Row(Id::SetTransparency).picksPoint);
    // The three splits are the remaining rows.
    EXPECT_EQ(covered.size() + 3, ImageCommands().size());
}

// Each row's effect on images with and without the things its rule asks for: where the rule holds
// the row does what the image calls give, elsewhere it fails and leaves the image alone.
TEST(ImageCommands, ApplyMatchesTheImageCalls)
{
    // The fixtures are functions rather than images because apply changes its image, so each
    // pairing of row and fixture needs a fresh one.
    const std::vector<std::pair<const char*, std::function<std::unique_ptr<CDibImage>()>>> fixtures = {
        {"24-bit with plane, selection, transparent index", Rgb24Full},
        {"8-bit with palette opacities", Pal8Full},
        {"plain 4-bit", Plain4},
    };
    for (const RowCase& c : RowCases()) {
        const ImageCommand& row = Row(c.id);
        for (const auto& [fixtureName, make] : fixtures) {
            const std::string what = std::string(row.menuText) + " on " + fixtureName;
            auto got = make();
            // Copied before anything touches the image: it takes the expected change, or serves as
            // the untouched reference when the row is refused.
            CDibImage want(*got, true, true, true);
            CommandParams params;
            // Parameters are computed even when the row is disabled. Contrast and Resample read
            // the image for them, so this has to come before apply.
            ASSERT_TRUE(ComputeParams(row, c.values, *got, params)) << what;
            // The rule must hold inside apply too, not just in the menu: Crop on the plain 4-bit
            // image, which has no selection, returns false and changes nothing.
            if (!IsEnabled(row, got.get())) {
                EXPECT_FALSE(row.apply(*got, params)) << what;
                std::string why;
                EXPECT_TRUE(SameImage(*got, want, why)) << what << ": " << why;
                continue;
            }
            // An image call may itself refuse a format. The row must then return false as well,
            // and the images are compared either way.
            const bool wantResult = c.effect(want);
            EXPECT_EQ(row.apply(*got, params), wantResult) << what;
            std::string why;
            EXPECT_TRUE(SameImage(*got, want, why)) << what << ": " << why;
        }
    }
}

TEST(ImageCommands, CropKeepsTheSelectedPixels)
{
    auto img = Rgb24Full();
    CDibImage source(*img, true, false, false);
    // Empty parameters are enough, since the area comes from the selection.
    ASSERT_TRUE(Row(Id::Crop).apply(*img, {}));
    ASSERT_EQ(img->GetWidth(), 6);
    ASSERT_EQ(img->GetHeight(), 3);
    // The offsets are the selection's left column 1 and lowest row 2, so this checks the result
    // without repeating the coordinate conversion in RowCases.
    for (int32_t y = 0; y < 3; y++)
        for (int32_t x = 0; x < 6; x++)
            EXPECT_EQ(img->GetPixelColor(x, y), source.GetPixelColor(x + 1, y + 2)) << x << "," << y;
}

TEST(ImageCommands, SplitsMakeThreeImagesAndLeaveTheSourceAlone)
{
    struct Case {
        Id id;
        // A pointer to member lets one loop call the three split methods.
        bool (CDibImage::*method)(CDibImage*, CDibImage*, CDibImage*);
        const char* titles[3];
    };
    const Case cases[] = {
        {Id::SplitRgb, &CDibImage::SplitRgb, {"Red Channel %d from %s", "Green Channel %d from %s", "Blue Channel %d from %s"}},
        {Id::SplitYuv, &CDibImage::SplitYuv, {"Y Channel %d from %s", "U Channel %d from %s", "V Channel %d from %s"}},
        {Id::SplitHsl, &CDibImage::SplitHsl,
         {"Hue Channel %d from %s", "Saturation Channel %d from %s", "Lightness Channel %d from %s"}},
    };
    for (const Case& c : cases) {
        const ImageCommand& row = Row(c.id);
        EXPECT_TRUE(row.MakesImages()) << row.menuText;
        // Splits deliver new images through split, so apply has to be null; MakesImages tells the
        // two sorts of row apart.
        EXPECT_EQ(row.apply, nullptr) << row.menuText;
        EXPECT_FALSE(row.threaded);
        EXPECT_EQ(row.undo, UndoStep::None);
        EXPECT_EQ(row.enable, EnableRule::Image);
        EXPECT_EQ(row.hint, UpdateHint::Refit);
        for (int i = 0; i < 3; i++)
            EXPECT_STREQ(row.titleFormats[i], c.titles[i]) << row.menuText;
        auto source = Rgb24Full();
        // Serves twice: as the input for the expected images and as proof that the split left the
        // source alone.
        CDibImage before(*source, true, true, true);
        CDibImage got[3], want[3];
        ASSERT_TRUE(row.split(*source, got[0], got[1], got[2])) << row.menuText;
        ASSERT_TRUE((before.*c.method)(&want[0], &want[1], &want[2]));
        for (int i = 0; i < 3; i++)
            EXPECT_TRUE(testutil::SamePixels(got[i], want[i])) << row.menuText << " " << i;
        std::string why;
        EXPECT_TRUE(SameImage(*source, before, why)) << row.menuText << ": " << why;
        // An image without pixels must be refused by split itself, not just by the enable rule.
        CDibImage empty;
        EXPECT_FALSE(row.split(empty, got[0], got[1], got[2]));
    }
}

TEST(ImageCommands, EnableRules)
{
    // One image per column of the table below, next to the null pointer and an image without
    // pixels. Only the Always rule accepts those two.
    auto plain = Plain4();
    auto rgb = Rgb24Full();
    auto pal = Pal8Full();
    CDibImage empty;
    // A palette whose opacities are switched off still has them: the toggle stays enabled.
    auto palOff = Pal8Full();
    palOff->info.alphaPaletteEnabled = false;
    struct Case {
        EnableRule rule;
        bool none, emptyImage, plainImage, rgbFull, palFull, palOffImage;
    } cases[] = {
        {EnableRule::Image, false, false, true, true, true, true},
        {EnableRule::AlphaPlane, false, false, false, true, false, false},
        {EnableRule::PaletteAlpha, false, false, false, false, true, true},
        {EnableRule::TransparentIndex, false, false, false, true, true, true},
        {EnableRule::Selection, false, false, false, true, false, false},
        {EnableRule::AlphaPlaneOrPaletteAlpha, false, false, false, true, true, true},
        {EnableRule::Always, true, true, true, true, true, true},
    };
    for (const Case& c : cases) {
        // Counts the rows that use the rule, so a rule no row uses fails instead of passing
        // unchecked.
        size_t rows = 0;
        for (const ImageCommand& row : ImageCommands()) {
            if (row.enable != c.rule)
                continue;
            rows++;
            const std::string name = row.menuText;
            EXPECT_EQ(IsEnabled(row, nullptr), c.none) << name;
            EXPECT_EQ(IsEnabled(row, &empty), c.emptyImage) << name;
            EXPECT_EQ(IsEnabled(row, plain.get()), c.plainImage) << name;
            EXPECT_EQ(IsEnabled(row, rgb.get()), c.rgbFull) << name;
            EXPECT_EQ(IsEnabled(row, pal.get()), c.palFull) << name;
            EXPECT_EQ(IsEnabled(row, palOff.get()), c.palOffImage) << name;
        }
        EXPECT_GT(rows, 0u) << int(c.rule);
        // Every rule needs a text that explains a refusal, even Always.
        EXPECT_NE(std::string(EnableRuleRefusal(c.rule)), "");
    }
    // A palette entry with a nonzero reserved byte is what enables "Toggle Alpha Palette ".
    auto one = Plain4();
    EXPECT_FALSE(IsEnabled(Row(Id::ToggleAlphaPalette), one.get()));
    // One entry out of 16 with the smallest nonzero value is enough.
    one->GetPalette()[15].rgbReserved = 1;
    EXPECT_TRUE(IsEnabled(Row(Id::ToggleAlphaPalette), one.get()));
}

TEST(ImageCommands, DialogsStartWithTheirInitialValues)
{
    auto img = Pal8Full();
    // Distinct values, so a dialog that read the wrong setting would show a wrong number.
    img->info.alphaMax = 77;
    img->info.jpegQuality = 33;
    img->SetXDpi(96);
    img->SetYDpi(120);
    // The threshold dialog starts at the image's mean with the fraction dropped.
    const int32_t mean = int32_t(std::trunc(img->Mean()));
    struct Case {
        Id id;
        double number;
        int32_t field[3];
    } cases[] = {
        {Id::Rotate, 12.345, {0, 0, 0}},       {Id::Resample, 2, {1, 0, 0}},      {Id::DecreaseBpp, 0, {4, 1, 0}},
        {Id::IncreaseBpp, 0, {24, 0, 0}},      {Id::Options, 0, {33, 96, 120}},   {Id::Dither, 0, {0, 0, 0}},
        {Id::Threshold, 0, {mean, 0, 0}},      {Id::Colorize, 0, {12, 50, 0}},    {Id::Opacity, 0, {77, 0, 0}},
    };
    for (const Case& c : cases) {
        const ImageCommand& row = Row(c.id);
        ASSERT_NE(row.initialValues, nullptr) << row.menuText;
        const DialogValues v = row.initialValues(*img);
        // An exact comparison of doubles: the 12.345 of Rotate has to stay a double, as a value
        // that had passed through a float would differ.
        EXPECT_EQ(v.number, c.number) << row.menuText;
        // All three fields are checked, so the ones a dialog doesn't use must be zero.
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(v.field[i], c.field[i]) << row.menuText << " field " << i;
    }
    // A mean of zero would let the threshold case pass even if the image were never read.
    EXPECT_GT(mean, 0);
}

// P1 = the dialog's float angle x 1000, truncated toward zero; Rotate gets P1 x 0.001 computed in
// double and stored as a float.
TEST(ImageCommands, RotateKeepsThousandthsOfADegree)
{
    // For example, 45.0004 x 1000 = 45000.4 is cut to 45000 and reaches Rotate as 45.0, and -0.5
    // thousandths are cut to 0, not -1.
    struct Case {
        float angle;
        int32_t p1;
        float reachesRotate;
    } cases[] = {
        {12.345f, 12345, 12.345f}, {45.0004f, 45000, 45.0f}, {-30.0f, -30000, -30.0f},
        {-0.0005f, 0, 0.0f},       {0.001f, 1, 0.001f},      {359.9999f, 359999, 359.999f},
    };
    const ImageCommand& rotate = Row(Id::Rotate);
    // Rotation parameters don't depend on the image, so an empty one will do.
    CDibImage noImage;
    for (const Case& c : cases) {
        CommandParams p;
        ASSERT_TRUE(ComputeParams(rotate, DialogValues{c.angle, {}}, noImage, p)) << c.angle;
        EXPECT_EQ(p.p1, c.p1) << c.angle;
        EXPECT_EQ(p.p2, 0);
        EXPECT_EQ(p.p3, 0);
        // Compared without tolerance, because a difference in the last bit can change the size of
        // the rotated picture.
        EXPECT_EQ(RotateAngle(p.p1), c.reachesRotate) << c.angle;

        auto img = Rgb24Full();
        CDibImage want(*img, true, true, true);
        ASSERT_TRUE(rotate.apply(*img, p)) << c.angle;
        ASSERT_TRUE(want.Rotate(c.reachesRotate));
        EXPECT_TRUE(testutil::SamePixels(*img, want)) << c.angle;
    }
    // The dialog keeps a 32-bit float: a double handed in is rounded to one first (in double,
    // 0.0069999999999 x 1000 would give 6).
    CommandParams p;
    ASSERT_TRUE(ComputeParams(rotate, DialogValues{0.0069999999999, {}}, noImage, p));
    EXPECT_EQ(p.p1, 7);
    // Angles whose thousandths leave the parameter's range give no parameters.
    for (double angle : {2147484.0, -2147484.0, 1.0e39, double(NAN), double(INFINITY)})
        EXPECT_FALSE(ComputeParams(rotate, DialogValues{angle, {}}, noImage, p)) << angle;
    // The largest whole angle that fits: a float holds 2147483 exactly, and its thousandths stay
    // just under the limit.
    ASSERT_TRUE(ComputeParams(rotate, DialogValues{2147483.0, {}}, noImage, p));
    EXPECT_EQ(p.p1, 2147483000);
}

// A 3 x 2 picture turned by -30 degrees is 2 pixels wide; -30.000002, what single-precision
// arithmetic made of the thousandths, gave 3.
TEST(ImageCommands, RotateByMinusThirtyOfAThreeByTwoPicture)
{
    const ImageCommand& rotate = Row(Id::Rotate);
    std::unique_ptr<CDibImage> img(testutil::MakeRandom(3, 2, 24, 3));
    CommandParams p;
    ASSERT_TRUE(ComputeParams(rotate, DialogValues{-30.0, {}}, *img, p));
    ASSERT_TRUE(rotate.apply(*img, p));
    EXPECT_EQ(img->GetWidth(), 2);
    EXPECT_EQ(img->GetHeight(), 2);

    testutil::TempDir dir;
    // The same size, depth and seed as above, so the command line starts from the same picture and
    // has to produce the same pixels as the menu row.
    std::unique_ptr<CDibImage> src(testutil::MakeRandom(3, 2, 24, 3));
    ASSERT_TRUE(src->Encode(dir.Path("in.bmp").c_str(), IMAGE_FORMAT_BMP));
    auto run = testutil::RunCli({"convert", dir.Path("in.bmp"), dir.Path("out.bmp"), "--rotate", "-30"});
    ASSERT_EQ(run.status, 0) << run.err;
    CDibImage got;
    ASSERT_TRUE(got.Decode(dir.Path("out.bmp").c_str(), IMAGE_FORMAT_BMP));
    EXPECT_TRUE(testutil::SamePixels(got, *img));
}

TEST(ImageCommands, ResampleSizeIsWidthAndHeightTimesTheFactorTruncated)
{
    const ImageCommand& resample = Row(Id::Resample);
    // Tells callers that the parameters depend on the image, here on its width and height.
    EXPECT_TRUE(resample.paramsReadImage);
    // Odd sizes, so that halving leaves a fraction to drop: 50.5 becomes 50 and 37.5 becomes 37.
    CDibImage img(101, 75, 8, 0);
    struct Case {
        double factor;
        int32_t fast;
        CommandParams want;
    } cases[] = {
        {0.5, 1, {50, 37, 1}},
        {2, 0, {202, 150, 0}},
        {0.7, 1, {70, 52, 1}}, // 101 x 0.7 = 70.7 and 75 x 0.7 = 52.5 in double
        {0.0297, 0, {2, 2, 0}},
    };
    for (const Case& c : cases) {
        CommandParams p;
        ASSERT_TRUE(ComputeParams(resample, DialogValues{c.factor, {c.fast}}, img, p)) << c.factor;
        EXPECT_EQ(p.p1, c.want.p1) << c.factor;
        EXPECT_EQ(p.p2, c.want.p2) << c.factor;
        EXPECT_EQ(p.p3, c.want.p3) << c.factor;
    }
    // A factor that leaves no row or no column, or more than the parameter holds, gives nothing.
    CommandParams p;
    // 0.01 leaves one column (1.01) but no row (0.75), so one side at zero is enough to refuse.
    // 3.0e7 x 101 is about 3.03e9, more than 32 bits hold.
    for (double factor : {0.01, 0.0, -1.0, 3.0e7})
        EXPECT_FALSE(ComputeParams(resample, DialogValues{factor, {0}}, img, p)) << factor;
    CDibImage empty;
    EXPECT_FALSE(ComputeParams(resample, DialogValues{2, {0}}, empty, p));
}

TEST(ImageCommands, ContrastBrightnessFromTheMeanTruncatedTowardZero)
{
    const ImageCommand& contrast = Row(Id::Contrast);
    EXPECT_TRUE(contrast.paramsReadImage);
    // Brightness is (128 - mean) / 4 with the fraction dropped: 201 gives -18.25 and so -18, 255
    // gives -31.75 and so -31, while 125 and 131 give plus and minus 0.75 and both end at 0.
    struct Case {
        uint8_t gray;
        int32_t brightness;
    } cases[] = {{201, -18}, {128, 0}, {131, 0}, {125, 0}, {124, 1}, {0, 32}, {255, -31}};
    for (const Case& c : cases) {
        CDibImage img(4, 3, 8, 0);
        // With a gray palette an index is its own brightness, so filling the image with one index
        // sets the mean exactly.
        img.SetGrayPalette();
        std::memset(img.GetBits(), c.gray, img.header.biSizeImage);
        ASSERT_EQ(img.Mean(), float(c.gray));
        CommandParams p;
        ASSERT_TRUE(ComputeParams(contrast, DialogValues{}, img, p));
        EXPECT_EQ(p.p1, c.brightness) << int(c.gray);
        // The contrast of 120 isn't passed as a parameter; the row supplies it when it is applied.
        EXPECT_EQ(p.p2, 0);
        CDibImage want(img, true, false, false);
        ASSERT_TRUE(contrast.apply(img, p));
        ASSERT_TRUE(want.Light(c.brightness, 120));
        EXPECT_TRUE(testutil::SamePixels(img, want)) << int(c.gray);
    }
}

TEST(ImageCommands, DecreaseBppOptimizedPaletteOfThreeColours)
{
    CDibImage img(3, 2, 24, 0);
    // RGBQUAD lists blue, green, red, so the third colour is a red.
    const RGBQUAD colours[3] = {{250, 250, 250, 0}, {0, 0, 0, 0}, {10, 10, 200, 0}};
    // Each colour fills one column of two pixels, so all three are equally frequent.
    for (int32_t i = 0; i < 6; i++)
        img.SetPixelColor(i % 3, i / 3, colours[i % 3]);
    const ImageCommand& decrease = Row(Id::DecreaseBpp);
    CommandParams p;
    // Uses the values the dialog opens with: 4 bits, the optimized palette and no diffusion.
    ASSERT_TRUE(ComputeParams(decrease, decrease.initialValues(img), img, p));
    EXPECT_EQ(p.p1, 4);
    EXPECT_EQ(p.p2, 1);
    EXPECT_EQ(p.p3, 0);
    ASSERT_TRUE(decrease.apply(img, p));
    ASSERT_EQ(img.GetBpp(), 4);
    EXPECT_EQ(img.GetPaletteColor(0), (RGBQUAD{0, 0, 0, 0}));
    EXPECT_EQ(img.GetPaletteColor(1), (RGBQUAD{10, 10, 200, 0}));
    EXPECT_EQ(img.GetPaletteColor(2), (RGBQUAD{250, 250, 250, 0}));
    // The unused entries show the 0xFF fill, reserved byte included.
    for (uint8_t i = 3; i < 16; i++)
        EXPECT_EQ(img.GetPaletteColor(i), (RGBQUAD{255, 255, 255, 255})) << int(i);
}

// Every command-line spelling names one option, and only rows that change the image have one.
TEST(ImageCommands, CommandLineSpellings)
{
    std::set<std::string> options;
    for (const ImageCommand& row : ImageCommands())
        for (const CliSpelling& spelling : row.cli) {
            // A null option marks an unused slot in the row's list of spellings.
            if (spelling.option == nullptr)
                continue;
            // The splits have no apply, so they can't have an option.
            EXPECT_NE(row.apply, nullptr) << spelling.option;
            EXPECT_TRUE(options.insert(spelling.option).second) << spelling.option;
            // True only when the text starts with the two dashes: rfind with position 0 can match
            // nowhere else.
            EXPECT_EQ(std::string(spelling.option).rfind("--", 0), 0u) << spelling.option;
            // The help must name an argument exactly when the option takes one.
            EXPECT_EQ(spelling.argument == CliArgument::None, std::string(spelling.argHelp).empty()) << spelling.option;
        }
    EXPECT_EQ(options.size(), 31u);
    auto help = testutil::RunCli({"--help"});
    // The spaces on both sides keep an option from matching inside a longer one that begins with
    // the same letters.
    for (const std::string& option : options)
        EXPECT_NE(help.out.find("  " + option + " "), std::string::npos) << option;
}
