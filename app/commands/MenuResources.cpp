#include "app/commands/MenuResources.h"

#include <map>
#include <set>

#include "app/commands/CommandIds.h"
#include "processing/ImageCommands.h"

namespace {

MenuItem C(int id) { return MenuItem{MenuItem::Command, id, {}, {}}; }
MenuItem S() { return MenuItem{MenuItem::Separator, 0, {}, {}}; }
MenuItem P(const char* text, std::vector<MenuItem> items, int id = 0)
{
    return MenuItem{MenuItem::Popup, id, QString::fromLatin1(text), std::move(items)};
}

// Texts of the menu items other than the image commands.
const std::map<int, const char*>& MenuTexts()
{
    static const std::map<int, const char*> texts = {
        {ID_FILE_NEW, "&New\tCtrl+N"},
        {ID_FILE_OPEN, "&Open...\tCtrl+O"},
        {ID_WATCH_FOLDER, "Watch Folder..."},
        {ID_FILE_CLOSE, "&Close"},
        {ID_FILE_SAVE, "&Save\tCtrl+S"},
        {ID_FILE_SAVE_AS, "Save &As..."},
        {ID_SELECT_SOURCE, "Select Source..."},
        {ID_ACQUIRE, "Acquire..."},
        {ID_CAPTURE, "Capture..."},
        {ID_FILE_PRINT, "&Print...\tCtrl+P"},
        {ID_FILE_PRINT_PREVIEW, "Print Pre&view"},
        {ID_FILE_PRINT_SETUP, "P&rint Setup..."},
        {ID_FILE_MRU_FILE1, "Recent File"},
        {ID_APP_EXIT, "E&xit"},
        {ID_EDIT_UNDO, "&Undo\tCtrl+Z"},
        {ID_EDIT_REDO, "Redo\tCtrl+Y"},
        {ID_EDIT_CUT, "Cu&t\tCtrl+X"},
        {ID_EDIT_COPY, "&Copy\tCtrl+C"},
        {ID_EDIT_PASTE, "&Paste\tCtrl+V"},
        {ID_VIEW_TOOLBAR, "&Toolbar"},
        {ID_VIEW_STATUS_BAR, "&Status Bar"},
        {ID_MENU_STYLE_DEFAULT, "Default"},
        {ID_MENU_STYLE_XP, "XP"},
        {ID_VIEW_STRETCH, "Str&etch mode"},
        {ID_VIEW_ZOOM_IN, "Zoom In\t+"},
        {ID_VIEW_ZOOM_OUT, "Zoom Out\t-"},
        {ID_VIEW_NORMAL, "Normal Viewing (1:1)\t/"},
        {ID_WINDOW_NEW, "&New Window"},
        {ID_WINDOW_CASCADE, "&Cascade"},
        {ID_WINDOW_TILE_HORZ, "&Tile"},
        {ID_WINDOW_ARRANGE, "&Arrange Icons"},
        {ID_WINDOW_CLOSE_ALL, "Close All"},
        {ID_WINDOW_DUPLICATE, "Duplicate"},
        {ID_HOW_TO_USE, "&How to use Lumacrest"},
        {ID_APP_ABOUT, "&About Lumacrest..."},
        {ID_CANCEL_OPERATION, "Cancel Operation\tEsc"},
    };
    return texts;
}

// The string table: prompt, then "\n" and the tool tip where there is one.
const std::map<int, const char*>& PromptStrings()
{
    static const std::map<int, const char*> strings = {
        {ID_FILE_NEW, "Create a new document\nNew"},
        {ID_FILE_OPEN, "Open an existing document\nOpen"},
        {ID_FILE_CLOSE, "Close the active document\nClose"},
        {ID_FILE_SAVE, "Save the active document\nSave"},
        {ID_FILE_SAVE_AS, "Save the active document with a new name\nSave As"},
        {ID_FILE_PRINT_SETUP, "Change the printer and printing options\nPage Setup"},
        {ID_FILE_PRINT, "Print the active document\nPrint"},
        {ID_FILE_PRINT_DIRECT, "Print the active document using current options\nQuick Print"},
        {ID_FILE_PRINT_PREVIEW, "Display full pages\nPrint Preview"},
        {ID_EDIT_COPY, "Copy the selection and put it on the Clipboard\nCopy"},
        {ID_EDIT_CUT, "Cut the selection and put it on the Clipboard\nCut"},
        {ID_EDIT_PASTE, "Insert Clipboard contents\nPaste"},
        {ID_EDIT_UNDO, "Undo the last action\nUndo"},
        {ID_EDIT_REDO, "Redo the previously undone action\nRedo"},
        {ID_WINDOW_NEW, "Open another window for the active document\nNew Window"},
        {ID_WINDOW_ARRANGE, "Arrange icons at the bottom of the window\nArrange Icons"},
        {ID_WINDOW_CASCADE, "Arrange windows so they overlap\nCascade Windows"},
        {ID_WINDOW_TILE_HORZ, "Arrange windows as non-overlapping tiles\nTile Windows"},
        {ID_APP_ABOUT, "Display program information, version number and copyright\nAbout"},
        {ID_APP_EXIT, "Quit the application; prompts to save documents\nExit"},
        {ID_NEXT_PANE, "Switch to the next window pane\nNext Pane"},
        {ID_PREV_PANE, "Switch back to the previous window pane\nPrevious Pane"},
        {ID_VIEW_TOOLBAR, "Show or hide the toolbar\nToggle ToolBar"},
        {ID_VIEW_STATUS_BAR, "Show or hide the status bar\nToggle StatusBar"},
        {ID_VIEW_STRETCH, "Set stretch mode\nStretch mode"},
        {ID_ELLIPSE_TRANSFORM, "Ellipse transform\nEllipse transform"},
        {ID_MIRROR, "Mirror\nMirror"},
        {ID_FLIP, "Flip\nFlip"},
        {ID_WINDOW_DUPLICATE, "Duplicate\nDuplicate"},
        {ID_NEGATIVE, "Negative\nNegative"},
        {ID_GRAY_SCALE, "Gray Scale"},
        {ID_ROTATE, "Rotate"},
        {ID_VIEW_ZOOM_IN, "Zoom In"},
        {ID_VIEW_ZOOM_OUT, "Zoom Out"},
        {ID_VIEW_NORMAL, "Normal Viewing (1:1)"},
        {ID_CAPTURE, "Capture..."},
        {ID_WINDOW_CLOSE_ALL, "Close all"},
        {ID_SET_TRANSPARENCY, "Set Transparency"},
        {ID_REMOVE_TRANSPARENCY, "Remove Transparency"},
        {ID_RESAMPLE, "Resample"},
        {ID_DECREASE_BPP, "Decrease Bpp..."},
        {ID_INCREASE_BPP, "Increase Bpp..."},
        {ID_OPTIONS, "Options..."},
        {ID_DITHER, "Dither"},
        {ID_THRESHOLD, "Threshold"},
        {ID_SPLIT_RGB, "Split RGB"},
        {ID_SPLIT_YUV, "Split YUV"},
        {ID_SPLIT_HSL, "Split HSL"},
        {ID_PSEUDO_COLORS, "Pseudo Colors"},
        {ID_SPLIT_CHANNELS, "Split Channels"},
        {ID_COLORIZE, "Colorize..."},
        {ID_LIGHTEN, "Lighten"},
        {ID_DARKEN, "Darken"},
        {ID_CONTRAST, "Contrast"},
        {ID_EMBOSS, "Emboss"},
        {ID_BLUR, "Blur"},
        {ID_SOFTEN, "Soften"},
        {ID_SHARPEN, "Sharpen"},
        {ID_EDGE, "Edge"},
        {ID_ERODE, "Erode"},
        {ID_DILATE, "Dilate"},
        {ID_SELECT_SOURCE, "Select Source...\nSelect Source..."},
        {ID_ACQUIRE, "Acquire from Twain source\nAcquire"},
        {ID_MENU_STYLE_DEFAULT, "Default"},
        {ID_MENU_STYLE_XP, "XP"},
        {ID_CROP, "Crop"},
        {ID_ALPHA_REMOVE, "Remove Alpha Channel"},
        {ID_ALPHA_OPACITY, "Opacity"},
        {ID_ALPHA_INVERT, "Invert Alpha Channel"},
        {ID_ALPHA_PALETTE_TOGGLE, "Toggle Alpha Palette "},
        {ID_ALPHA_STRIP, "Strip Alpha"},
        {ID_HOW_TO_USE, "Display how to use the program"},
        {ID_CANCEL_OPERATION, "Stop the running operation\nCancel"},
        {ID_WATCH_FOLDER, "Open each new picture that arrives in a folder; again to stop\nWatch Folder"},
    };
    return strings;
}

QString ImageCommandText(int id)
{
    const ImageCommand* row = id > 0 ? FindImageCommand(uint32_t(id)) : nullptr;
    return row ? QString::fromLatin1(row->menuText) : QString();
}

// The "Pixmorph" popup from the engine's command table: the rows in order, each submenu made
// where its first row stands, a separator wherever a row asks for one (never at the start). The
// context menu leaves out the rows that are not in it. The popup ends with "Cancel Operation".
std::vector<MenuItem> PixmorphItems(bool contextMenu)
{
    std::vector<MenuItem> items;
    for (const ImageCommand& row : ImageCommands()) {
        if (contextMenu && !row.inContextMenu)
            continue;
        const int id = int(row.id);
        if (row.submenu == nullptr) {
            if (row.separatorBefore && !items.empty())
                items.push_back(S());
            items.push_back(C(id));
            continue;
        }
        const QString title = QString::fromLatin1(row.submenu);
        const bool continues = !items.empty() && items.back().kind == MenuItem::Popup && items.back().text == title;
        if (!continues) {
            if (row.separatorBefore && !items.empty())
                items.push_back(S());
            // The channel popup carries an icon and a prompt of its own.
            items.push_back(P(row.submenu, {}, title == QLatin1String("Split Channels") ? int(ID_SPLIT_CHANNELS) : 0));
        } else if (row.separatorBefore) {
            items.back().items.push_back(S());
        }
        items.back().items.push_back(C(id));
    }
    items.push_back(S());
    items.push_back(C(ID_CANCEL_OPERATION));
    return items;
}

std::vector<MenuItem> ViewItems(bool withDocument)
{
    std::vector<MenuItem> items = {C(ID_VIEW_TOOLBAR), C(ID_VIEW_STATUS_BAR),
                                   P("Menu Style", {C(ID_MENU_STYLE_DEFAULT), C(ID_MENU_STYLE_XP)})};
    if (withDocument) {
        const std::vector<MenuItem> zoom = {S(), C(ID_VIEW_STRETCH), S(), C(ID_VIEW_ZOOM_IN),
                                            C(ID_VIEW_ZOOM_OUT), C(ID_VIEW_NORMAL)};
        items.insert(items.end(), zoom.begin(), zoom.end());
    }
    return items;
}

MenuItem HelpMenu() { return P("&Help", {C(ID_HOW_TO_USE), S(), C(ID_APP_ABOUT)}); }

} // namespace

std::vector<std::pair<int, QString>> ImageCommandRows()
{
    std::vector<std::pair<int, QString>> result;
    for (const ImageCommand& row : ImageCommands())
        result.emplace_back(int(row.id), QString::fromLatin1(row.menuText));
    return result;
}

std::vector<MenuItem> MenuLayout(int menuId)
{
    if (menuId == IDR_MAINFRAME)
        return {
            P("&File", {C(ID_FILE_NEW), C(ID_FILE_OPEN), C(ID_WATCH_FOLDER), S(), C(ID_SELECT_SOURCE), C(ID_ACQUIRE), S(),
                        C(ID_CAPTURE), S(), C(ID_FILE_PRINT_SETUP), S(), C(ID_FILE_MRU_FILE1), S(),
                        C(ID_APP_EXIT)}),
            P("&Edit", {C(ID_EDIT_PASTE)}),
            P("&View", ViewItems(false)),
            HelpMenu(),
        };
    if (menuId == IDR_LUMACRTYPE)
        return {
            P("&File", {C(ID_FILE_NEW), C(ID_FILE_OPEN), C(ID_WATCH_FOLDER), C(ID_FILE_CLOSE), C(ID_FILE_SAVE),
                        C(ID_FILE_SAVE_AS), S(),
                        C(ID_SELECT_SOURCE), C(ID_ACQUIRE), S(), C(ID_CAPTURE), S(), C(ID_FILE_PRINT),
                        C(ID_FILE_PRINT_PREVIEW), C(ID_FILE_PRINT_SETUP), S(), C(ID_FILE_MRU_FILE1), S(),
                        C(ID_APP_EXIT)}),
            P("&Edit", {C(ID_EDIT_UNDO), C(ID_EDIT_REDO), S(), C(ID_EDIT_CUT), C(ID_EDIT_COPY), C(ID_EDIT_PASTE)}),
            P("&View", ViewItems(true)),
            P("Pixmorph", PixmorphItems(false)),
            P("&Window", {C(ID_WINDOW_NEW), C(ID_WINDOW_CASCADE), C(ID_WINDOW_TILE_HORZ), C(ID_WINDOW_ARRANGE), S(),
                          C(ID_WINDOW_CLOSE_ALL), S(), C(ID_WINDOW_DUPLICATE)}),
            HelpMenu(),
        };
    if (menuId == IDR_POPUP_IMAGE) {
        std::vector<MenuItem> items = {C(ID_EDIT_UNDO), C(ID_EDIT_REDO), S(), C(ID_EDIT_COPY), C(ID_EDIT_PASTE), S()};
        const std::vector<MenuItem> image = PixmorphItems(true);
        items.insert(items.end(), image.begin(), image.end());
        return {P("Pixmorph", items)};
    }
    return {};
}

QString CommandMenuText(int id)
{
    const auto& texts = MenuTexts();
    auto it = texts.find(id);
    if (it != texts.end())
        return QString::fromLatin1(it->second);
    return ImageCommandText(id);
}

QString CommandPrompt(int id)
{
    const auto& strings = PromptStrings();
    auto it = strings.find(id);
    if (id >= ID_FILE_MRU_FILE1 && id <= ID_FILE_MRU_LAST)
        return QStringLiteral("Open this document");
    if (it == strings.end())
        return {};
    return QString::fromLatin1(it->second).section(u'\n', 0, 0);
}

QString CommandToolTip(int id)
{
    const auto& strings = PromptStrings();
    auto it = strings.find(id);
    if (it == strings.end())
        return {};
    const QString text = QString::fromLatin1(it->second);
    return text.contains(u'\n') ? text.section(u'\n', 1) : text;
}

QList<QKeySequence> CommandShortcuts(int id)
{
    using K = QKeySequence;
    switch (id) {
    case ID_FILE_NEW: return {K(Qt::CTRL | Qt::Key_N)};
    case ID_FILE_OPEN: return {K(Qt::CTRL | Qt::Key_O)};
    case ID_FILE_SAVE: return {K(Qt::CTRL | Qt::Key_S)};
    case ID_FILE_PRINT: return {K(Qt::CTRL | Qt::Key_P)};
    case ID_EDIT_UNDO: return {K(Qt::CTRL | Qt::Key_Z), K(Qt::ALT | Qt::Key_Backspace)};
    case ID_EDIT_REDO: return {K(Qt::CTRL | Qt::Key_Y)};
    case ID_EDIT_CUT: return {K(Qt::CTRL | Qt::Key_X), K(Qt::SHIFT | Qt::Key_Delete)};
    case ID_EDIT_COPY: return {K(Qt::CTRL | Qt::Key_C), K(Qt::CTRL | Qt::Key_Insert)};
    case ID_EDIT_PASTE: return {K(Qt::CTRL | Qt::Key_V), K(Qt::SHIFT | Qt::Key_Insert)};
    case ID_VIEW_ZOOM_IN: return {K(Qt::KeypadModifier | Qt::Key_Plus)};
    case ID_VIEW_ZOOM_OUT: return {K(Qt::KeypadModifier | Qt::Key_Minus)};
    case ID_VIEW_NORMAL: return {K(Qt::KeypadModifier | Qt::Key_Slash)};
    case ID_NEXT_PANE: return {K(Qt::Key_F6)};
    case ID_PREV_PANE: return {K(Qt::SHIFT | Qt::Key_F6)};
    case ID_CANCEL_OPERATION: return {K(Qt::Key_Escape)};
    default: return {};
    }
}

std::vector<int> AllCommandIds()
{
    std::set<int> ids;
    auto collect = [&ids](const auto& self, const std::vector<MenuItem>& items) -> void {
        for (const MenuItem& item : items) {
            if (item.kind == MenuItem::Command)
                ids.insert(item.id);
            else if (item.kind == MenuItem::Popup)
                self(self, item.items);
        }
    };
    for (int menu : {IDR_MAINFRAME, IDR_LUMACRTYPE, IDR_POPUP_IMAGE})
        collect(collect, MenuLayout(menu));
    for (int id = ID_FILE_MRU_FILE1; id <= ID_FILE_MRU_LAST; id++)
        ids.insert(id);
    for (int id : {int(ID_FILE_PRINT_DIRECT), int(ID_NEXT_PANE), int(ID_PREV_PANE)})
        ids.insert(id);
    return {ids.begin(), ids.end()};
}
