/*
 * Keeps one constant row per command, with its texts, keys, icon and owner, and answers questions
 * about a command by its id. The lookups by id go through FindCommand and give an empty or null
 * result for an id without a row. The image commands have rows here for prompt, icon and owner,
 * but their menu texts are read from the engine's table. Nothing changes the rows at run time, so
 * the calls need no set-up and no order.
 */
#include "app/commands/CommandTable.h"

#include <algorithm>
#include <set>

#include "app/commands/CommandIds.h"
#include "app/style/ToolbarImages.h"
#include "processing/ImageCommands.h"

namespace {

using O = CommandOwner;
using Strip = IconStrip;

// The rows store plain int ids, so the engine's enumerators need an explicit conversion; constexpr
// lets it stand in the constant table.
constexpr int Image(ImageCommandId id) { return int(id); }

// One entry of the recent-file list; the first also names the grayed placeholder of an empty
// list. The texts of a filled list come from the list itself.
constexpr CommandRow Mru(int n)
{
    // With n from 0 to 8 the ids run from 57616 to 57624, which is ID_FILE_MRU_LAST. The tool tip
    // is an empty string and not null on purpose of the lookup: CommandToolTip replaces a null tip
    // with the prompt but returns an empty one as it is.
    return {.id = ID_FILE_MRU_FILE1 + n, .menuText = n == 0 ? "Recent File" : nullptr,
            .prompt = "Open this document", .toolTip = "", .owner = O::Application};
}

// Ids must be unique, because FindCommand stops at the first match and a second row would never be
// seen. The designated initializers must keep the order in which CommandRow declares its fields.
// The key named after the tab in a menu text is only text, separate from .keys, so a changed
// shortcut needs both edits: "&New\tCtrl+N" goes with Qt::CTRL | Qt::Key_N. An image command needs
// a row here even though the engine holds its menu text, since without one CommandMenuText,
// CommandPrompt and CommandIcon find nothing for it. The order of the rows matters to no lookup by
// id.
constexpr CommandRow kCommands[] = {
    // File.
    {.id = ID_FILE_NEW, .menuText = "&New\tCtrl+N", .prompt = "Create a new document", .toolTip = "New",
     .keys = {Qt::CTRL | Qt::Key_N}, .icon = "new", .strip = Strip::Toolbar, .owner = O::Application},
    {.id = ID_FILE_OPEN, .menuText = "&Open...\tCtrl+O", .prompt = "Open an existing document", .toolTip = "Open",
     .keys = {Qt::CTRL | Qt::Key_O}, .icon = "open", .strip = Strip::Toolbar, .owner = O::Application},
    {.id = ID_WATCH_FOLDER, .menuText = "Watch Folder...",
     .prompt = "Open each new picture that arrives in a folder; again to stop", .toolTip = "Watch Folder",
     .owner = O::MainFrame},
    {.id = ID_FILE_CLOSE, .menuText = "&Close", .prompt = "Close the active document", .toolTip = "Close",
     .owner = O::Document},
    {.id = ID_FILE_SAVE, .menuText = "&Save\tCtrl+S", .prompt = "Save the active document", .toolTip = "Save",
     .keys = {Qt::CTRL | Qt::Key_S}, .icon = "save", .strip = Strip::Toolbar, .owner = O::Document},
    {.id = ID_FILE_SAVE_AS, .menuText = "Save &As...", .prompt = "Save the active document with a new name",
     .toolTip = "Save As", .owner = O::Document},
    {.id = ID_SELECT_SOURCE, .menuText = "Select Source...", .prompt = "Select Source...", .owner = O::MainFrame},
    {.id = ID_ACQUIRE, .menuText = "Acquire...", .prompt = "Acquire from Twain source", .toolTip = "Acquire",
     .icon = "acquire", .strip = Strip::Toolbar, .owner = O::MainFrame},
    {.id = ID_CAPTURE, .menuText = "Capture...", .prompt = "Capture...", .owner = O::MainFrame},
    {.id = ID_FILE_PRINT, .menuText = "&Print...\tCtrl+P", .prompt = "Print the active document", .toolTip = "Print",
     .keys = {Qt::CTRL | Qt::Key_P}, .icon = "print", .strip = Strip::Toolbar, .owner = O::View},
    {.id = ID_FILE_PRINT_DIRECT, .prompt = "Print the active document using current options",
     .toolTip = "Quick Print", .owner = O::View},
    {.id = ID_FILE_PRINT_PREVIEW, .menuText = "Print Pre&view", .prompt = "Display full pages",
     .toolTip = "Print Preview", .owner = O::View},
    {.id = ID_FILE_PRINT_SETUP, .menuText = "P&rint Setup...", .prompt = "Change the printer and printing options",
     .toolTip = "Page Setup", .owner = O::Application},
    Mru(0), Mru(1), Mru(2), Mru(3), Mru(4), Mru(5), Mru(6), Mru(7), Mru(8),
    {.id = ID_APP_EXIT, .menuText = "E&xit", .prompt = "Quit the application; prompts to save documents",
     .toolTip = "Exit", .icon = "exit", .strip = Strip::Menu, .owner = O::MainFrame},

    // Edit.
    {.id = ID_EDIT_UNDO, .menuText = "&Undo\tCtrl+Z", .prompt = "Undo the last action", .toolTip = "Undo",
     .keys = {Qt::CTRL | Qt::Key_Z, Qt::ALT | Qt::Key_Backspace}, .icon = "undo", .strip = Strip::Toolbar,
     .owner = O::Document},
    {.id = ID_EDIT_REDO, .menuText = "Redo\tCtrl+Y", .prompt = "Redo the previously undone action", .toolTip = "Redo",
     .keys = {Qt::CTRL | Qt::Key_Y}, .icon = "redo", .strip = Strip::Toolbar, .owner = O::Document},
    {.id = ID_EDIT_CUT, .menuText = "Cu&t\tCtrl+X", .prompt = "Cut the selection and put it on the Clipboard",
     .toolTip = "Cut", .keys = {Qt::CTRL | Qt::Key_X, Qt::SHIFT | Qt::Key_Delete}, .icon = "cut",
     .strip = Strip::Toolbar},
    {.id = ID_EDIT_COPY, .menuText = "&Copy\tCtrl+C", .prompt = "Copy the selection and put it on the Clipboard",
     .toolTip = "Copy", .keys = {Qt::CTRL | Qt::Key_C, Qt::CTRL | Qt::Key_Insert}, .icon = "copy",
     .strip = Strip::Toolbar, .owner = O::Document},
    {.id = ID_EDIT_PASTE, .menuText = "&Paste\tCtrl+V", .prompt = "Insert Clipboard contents", .toolTip = "Paste",
     .keys = {Qt::CTRL | Qt::Key_V, Qt::SHIFT | Qt::Key_Insert}, .icon = "paste", .strip = Strip::Toolbar,
     .owner = O::MainFrame},

    // View.
    {.id = ID_VIEW_TOOLBAR, .menuText = "&Toolbar", .prompt = "Show or hide the toolbar", .toolTip = "Toggle ToolBar",
     .owner = O::MainFrame},
    {.id = ID_VIEW_STATUS_BAR, .menuText = "&Status Bar", .prompt = "Show or hide the status bar",
     .toolTip = "Toggle StatusBar", .owner = O::MainFrame},
    {.id = ID_MENU_STYLE_DEFAULT, .menuText = "Default", .prompt = "Default", .owner = O::MainFrame},
    {.id = ID_MENU_STYLE_XP, .menuText = "XP", .prompt = "XP", .owner = O::MainFrame},
    {.id = ID_VIEW_STRETCH, .menuText = "Str&etch mode", .prompt = "Set stretch mode", .toolTip = "Stretch mode",
     .owner = O::View},
    {.id = ID_VIEW_ZOOM_IN, .menuText = "Zoom In\t+", .prompt = "Zoom In", .keys = {Qt::KeypadModifier | Qt::Key_Plus},
     .icon = "zoom-in", .strip = Strip::Menu, .owner = O::View},
    {.id = ID_VIEW_ZOOM_OUT, .menuText = "Zoom Out\t-", .prompt = "Zoom Out",
     .keys = {Qt::KeypadModifier | Qt::Key_Minus}, .icon = "zoom-out", .strip = Strip::Menu, .owner = O::View},
    {.id = ID_VIEW_NORMAL, .menuText = "Normal Viewing (1:1)\t/", .prompt = "Normal Viewing (1:1)",
     .keys = {Qt::KeypadModifier | Qt::Key_Slash}, .icon = "zoom-normal", .strip = Strip::Menu, .owner = O::View},
    // Fitting and full screen.
    {.id = ID_VIEW_FIT_WINDOW, .menuText = "Fit to Window", .prompt = "Show the whole picture in the window",
     .toolTip = "Fit to Window", .owner = O::View},
    {.id = ID_VIEW_FIT_LARGE, .menuText = "Fit Large Pictures",
     .prompt = "Open a picture larger than its window fitted to the window", .toolTip = "Fit Large Pictures",
     .owner = O::MainFrame},
    {.id = ID_VIEW_FULL_SCREEN, .menuText = "Full Screen\tF11",
     .prompt = "Show the active picture alone on the whole screen; Esc or F11 returns", .toolTip = "Full Screen",
     .keys = {Qt::Key_F11}, .owner = O::MainFrame},
    // View: stepping through the pictures of the folder.
    {.id = ID_NEXT_PICTURE, .menuText = "Next Picture\tPage Down", .prompt = "Show the next picture of the folder",
     .toolTip = "Next Picture", .keys = {Qt::Key_PageDown, Qt::Key_Space}, .owner = O::Document},
    {.id = ID_PREV_PICTURE, .menuText = "Previous Picture\tPage Up",
     .prompt = "Show the previous picture of the folder", .toolTip = "Previous Picture",
     .keys = {Qt::Key_PageUp, Qt::Key_Backspace}, .owner = O::Document},
    {.id = ID_FIRST_PICTURE, .menuText = "First Picture\tHome", .prompt = "Show the first picture of the folder",
     .toolTip = "First Picture", .keys = {Qt::Key_Home}, .owner = O::Document},
    {.id = ID_LAST_PICTURE, .menuText = "Last Picture\tEnd", .prompt = "Show the last picture of the folder",
     .toolTip = "Last Picture", .keys = {Qt::Key_End}, .owner = O::Document},

    // Pixmorph: the engine's image commands, in its order, then "Cancel Operation".
    {.id = Image(ImageCommandId::EllipseTransform), .prompt = "Ellipse transform", .owner = O::Document},
    {.id = Image(ImageCommandId::Mirror), .prompt = "Mirror", .icon = "mirror", .strip = Strip::Menu,
     .owner = O::Document},
    {.id = Image(ImageCommandId::Flip), .prompt = "Flip", .icon = "flip", .strip = Strip::Menu, .owner = O::Document},
    {.id = Image(ImageCommandId::Negative), .prompt = "Negative", .icon = "negative", .strip = Strip::Menu,
     .owner = O::Document},
    {.id = Image(ImageCommandId::Threshold), .prompt = "Threshold", .owner = O::Document},
    {.id = Image(ImageCommandId::Colorize), .prompt = "Colorize...", .owner = O::Document},
    {.id = Image(ImageCommandId::Lighten), .prompt = "Lighten", .owner = O::Document},
    {.id = Image(ImageCommandId::Darken), .prompt = "Darken", .owner = O::Document},
    {.id = Image(ImageCommandId::Contrast), .prompt = "Contrast", .owner = O::Document},
    {.id = Image(ImageCommandId::Erode), .prompt = "Erode", .owner = O::Document},
    {.id = Image(ImageCommandId::Dilate), .prompt = "Dilate", .owner = O::Document},
    {.id = Image(ImageCommandId::Blur), .prompt = "Blur", .owner = O::Document},
    {.id = Image(ImageCommandId::Soften), .prompt = "Soften", .owner = O::Document},
    {.id = Image(ImageCommandId::Sharpen), .prompt = "Sharpen", .owner = O::Document},
    {.id = Image(ImageCommandId::Edge), .prompt = "Edge", .owner = O::Document},
    {.id = Image(ImageCommandId::Emboss), .prompt = "Emboss", .owner = O::Document},
    {.id = Image(ImageCommandId::Rotate), .prompt = "Rotate", .icon = "rotate", .strip = Strip::Menu,
     .owner = O::Document},
    {.id = Image(ImageCommandId::Resample), .prompt = "Resample", .icon = "resample", .strip = Strip::Menu,
     .owner = O::Document},
    {.id = Image(ImageCommandId::Crop), .prompt = "Crop", .icon = "crop", .strip = Strip::Menu, .owner = O::Document},
    {.id = Image(ImageCommandId::SetTransparency), .prompt = "Set Transparency", .icon = "set-transparency",
     .strip = Strip::Menu, .owner = O::Document},
    {.id = Image(ImageCommandId::RemoveTransparency), .prompt = "Remove Transparency", .icon = "remove-transparency",
     .strip = Strip::Menu, .owner = O::Document},
    {.id = Image(ImageCommandId::Opacity), .prompt = "Opacity", .owner = O::Document},
    {.id = Image(ImageCommandId::AlphaRemove), .prompt = "Remove Alpha Channel", .owner = O::Document},
    {.id = Image(ImageCommandId::AlphaStrip), .prompt = "Strip Alpha", .owner = O::Document},
    {.id = Image(ImageCommandId::AlphaInvert), .prompt = "Invert Alpha Channel", .owner = O::Document},
    {.id = Image(ImageCommandId::ToggleAlphaPalette), .prompt = "Toggle Alpha Palette ", .owner = O::Document},
    {.id = Image(ImageCommandId::GrayScale), .prompt = "Gray Scale", .icon = "grayscale", .strip = Strip::Menu,
     .owner = O::Document},
    {.id = Image(ImageCommandId::Dither), .prompt = "Dither", .owner = O::Document},
    {.id = Image(ImageCommandId::DecreaseBpp), .prompt = "Decrease Bpp...", .icon = "decrease-bpp",
     .strip = Strip::Menu, .owner = O::Document},
    {.id = Image(ImageCommandId::IncreaseBpp), .prompt = "Increase Bpp...", .icon = "increase-bpp",
     .strip = Strip::Menu, .owner = O::Document},
    {.id = ID_SPLIT_CHANNELS, .prompt = "Split Channels", .icon = "split-channels", .strip = Strip::Menu,
     .submenu = true},
    {.id = Image(ImageCommandId::SplitRgb), .prompt = "Split RGB", .owner = O::Document},
    {.id = Image(ImageCommandId::SplitYuv), .prompt = "Split YUV", .owner = O::Document},
    {.id = Image(ImageCommandId::SplitHsl), .prompt = "Split HSL", .owner = O::Document},
    {.id = Image(ImageCommandId::PseudoColors), .prompt = "Pseudo Colors", .owner = O::Document},
    {.id = Image(ImageCommandId::Options), .prompt = "Options...", .icon = "options", .strip = Strip::Menu,
     .owner = O::Document},
    {.id = ID_CANCEL_OPERATION, .menuText = "Cancel Operation\tEsc", .prompt = "Stop the running operation",
     .toolTip = "Cancel", .keys = {Qt::Key_Escape}, .owner = O::Document},

    // Window.
    {.id = ID_WINDOW_NEW, .menuText = "&New Window", .prompt = "Open another window for the active document",
     .toolTip = "New Window", .owner = O::MainFrame},
    {.id = ID_WINDOW_CASCADE, .menuText = "&Cascade", .prompt = "Arrange windows so they overlap",
     .toolTip = "Cascade Windows", .owner = O::MainFrame},
    {.id = ID_WINDOW_TILE_HORZ, .menuText = "&Tile", .prompt = "Arrange windows as non-overlapping tiles",
     .toolTip = "Tile Windows", .owner = O::MainFrame},
    {.id = ID_WINDOW_ARRANGE, .menuText = "&Arrange Icons", .prompt = "Arrange icons at the bottom of the window",
     .toolTip = "Arrange Icons", .owner = O::MainFrame},
    {.id = ID_WINDOW_CLOSE_ALL, .menuText = "Close All", .prompt = "Close all", .owner = O::Application},
    {.id = ID_WINDOW_DUPLICATE, .menuText = "Duplicate", .prompt = "Duplicate", .owner = O::Document},
    // Keys of the accelerator table without a menu item.
    {.id = ID_NEXT_PANE, .prompt = "Switch to the next window pane", .toolTip = "Next Pane", .keys = {Qt::Key_F6}},
    {.id = ID_PREV_PANE, .prompt = "Switch back to the previous window pane", .toolTip = "Previous Pane",
     .keys = {Qt::SHIFT | Qt::Key_F6}},

    // Help.
    {.id = ID_HOW_TO_USE, .menuText = "&How to use Lumacrest", .prompt = "Display how to use the program",
     .owner = O::Application},
    {.id = ID_APP_ABOUT, .menuText = "&About Lumacrest...",
     .prompt = "Display program information, version number and copyright", .toolTip = "About", .icon = "about",
     .strip = Strip::Toolbar, .owner = O::Application},
};

// Turns an absent text into an empty string, so the lookups can pass a row's field on without
// testing it first.
QString Latin1(const char* text) { return text ? QString::fromLatin1(text) : QString(); }

} // namespace

// The span views the static table itself, so it stays valid for the whole run and the caller owns
// nothing. It includes the row of the Split Channels popup, which AllCommandIds leaves out.
std::span<const CommandRow> CommandTable() { return kCommands; }

// Searches the rows one after another, which needs no sorted table. The pointer leads into the
// static table, so it stays valid and must not be freed; it is null for an id without a row.
const CommandRow* FindCommand(int id)
{
    const auto it = std::find_if(std::begin(kCommands), std::end(kCommands),
                                 [id](const CommandRow& row) { return row.id == id; });
    return it != std::end(kCommands) ? &*it : nullptr;
}

// Pairs each engine command's id with its menu text, in the engine's order. It reads the engine's
// table alone, so a command is listed here even when kCommands has no row for it.
std::vector<std::pair<int, QString>> ImageCommandRows()
{
    std::vector<std::pair<int, QString>> result;
    for (const ImageCommand& row : ImageCommands())
        result.emplace_back(int(row.id), QString::fromLatin1(row.menuText));
    return result;
}

// Takes the row's own menu text first and the engine's second. The text comes back with its '&'
// mnemonic and with the key label after the tab, so a caller that wants the bare name has to
// remove both.
QString CommandMenuText(int id)
{
    const CommandRow* row = FindCommand(id);
    // The row is required even for an image command: an id known only to the engine ends here with
    // an empty text.
    if (!row)
        return {};
    if (row->menuText)
        return QString::fromLatin1(row->menuText);
    // Reached by rows without a menu text, such as the image commands and Mru(1) to Mru(8). The
    // engine's lookup takes an unsigned id, and the test for a positive one keeps a negative id
    // from wrapping: -1 would become 4294967295.
    const ImageCommand* command = id > 0 ? FindImageCommand(uint32_t(id)) : nullptr;
    return command ? QString::fromLatin1(command->menuText) : QString();
}

// Gives an empty string both for an unknown id and for a row whose prompt is null, so the caller
// cannot tell the two apart.
QString CommandPrompt(int id)
{
    const CommandRow* row = FindCommand(id);
    return row ? Latin1(row->prompt) : QString();
}

QString CommandToolTip(int id)
{
    const CommandRow* row = FindCommand(id);
    if (!row)
        return {};
    // Only a null tip falls back to the prompt. Save As has the tip "Save As" and returns it,
    // while a recent-file entry has an empty tip and so returns an empty string instead of "Open
    // this document".
    return Latin1(row->toolTip ? row->toolTip : row->prompt);
}

// Returns the keys in the order of the row, so ID_EDIT_COPY gives Ctrl+C and then Ctrl+Insert. The
// list is empty for a command without keys and for an unknown id.
QList<QKeySequence> CommandShortcuts(int id)
{
    QList<QKeySequence> keys;
    if (const CommandRow* row = FindCommand(id))
        for (QKeyCombination key : row->keys)
            if (key.key() != Qt::Key_unknown)
                keys.append(QKeySequence(key));
    return keys;
}

// Collects the ids through a set, so they come back in ascending order and without duplicates, not
// in the order of the table.
std::vector<int> AllCommandIds()
{
    std::set<int> ids;
    for (const CommandRow& row : kCommands)
        if (!row.submenu)
            ids.insert(row.id);
    return {ids.begin(), ids.end()};
}

namespace {

// Gives the icon name held in the row, or null when the id has no row or its strip is None. The
// strip decides, so an icon named in a row without a strip is not used. The text belongs to the
// static table.
const char* IconFile(int commandId)
{
    const CommandRow* row = FindCommand(commandId);
    return row && row->strip != IconStrip::None ? row->icon : nullptr;
}

// Asks for an icon as well as the strip, so a row that names a strip but no icon counts as having
// no image.
bool HasImageIn(int commandId, IconStrip strip)
{
    const CommandRow* row = FindCommand(commandId);
    return row && row->icon && row->strip == strip;
}

} // namespace

// SvgIcon receives null for a command without an image, so it has to go on accepting that.
QIcon CommandIcon(int commandId) { return SvgIcon(IconFile(commandId)); }

// A row names a single strip, so no command answers true both here and in HasMenuImage.
bool HasToolbarImage(int commandId) { return HasImageIn(commandId, IconStrip::Toolbar); }

bool HasMenuImage(int commandId) { return HasImageIn(commandId, IconStrip::Menu); }

// Draws the icons of the given commands in the order of the list; MenuImageCommands supplies such
// a list for the menu strip.
QImage RenderImageStrip(const std::vector<int>& commandIds, int scale)
{
    std::vector<const char*> files;
    // A command without an icon still adds a null entry, so entry n always belongs to
    // commandIds[n]. Skipping it would shift the entries behind it: in MenuImageCommands the id
    // 32842 stands at index 15, and ID_SET_TRANSPARENCY would move from 16 to 15.
    for (int id : commandIds)
        files.push_back(IconFile(id));
    return RenderSvgStrip(files, scale);
}
