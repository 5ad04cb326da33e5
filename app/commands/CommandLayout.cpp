/*
 * Builds the menus, the toolbar and the order of the menu image strip as plain values holding
 * command ids, made anew on each call. MenuLayout picks a menu by its number and puts it together
 * from small builders. The image commands come from the engine's table through PixmorphItems, so a
 * row added there appears here without a change. Only popup titles are held as text.
 */
#include "app/commands/CommandLayout.h"

#include <utility>

#include "app/commands/CommandIds.h"
#include "processing/ImageCommands.h"

namespace {

MenuItem C(int id) { return MenuItem{MenuItem::Command, id, {}, {}}; }
MenuItem S() { return MenuItem{MenuItem::Separator, 0, {}, {}}; }
MenuItem P(const char* text, std::vector<MenuItem> items, int id = 0)
{
    return MenuItem{MenuItem::Popup, id, QString::fromLatin1(text), std::move(items)};
}

// The "Pixmorph" popup from the engine's command table: the rows in order, each submenu made
// where its first row stands, a separator wherever a row asks for one (never at the start). The
// context menu leaves out the rows that are not in it. The popup ends with "Cancel Operation".
std::vector<MenuItem> PixmorphItems(bool contextMenu)
{
    std::vector<MenuItem> items;
    for (const ImageCommand& row : ImageCommands()) {
        // A row left out takes its separator request with it, so a group whose first row is not in
        // the context menu joins the items above without a line.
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
        // Only the last item is compared, so the rows of one submenu must stand together in the
        // engine's table. Two rows of submenu A, a plain row and a third row of A would give two
        // popups titled A, with two items and one.
        const bool continues = !items.empty() && items.back().kind == MenuItem::Popup && items.back().text == title;
        if (!continues) {
            if (row.separatorBefore && !items.empty())
                items.push_back(S());
            // The channel popup carries an icon and a prompt of its own.
            items.push_back(P(row.submenu, {}, title == QLatin1String("Split Channels") ? int(ID_SPLIT_CHANNELS) : 0));
        } else if (row.separatorBefore) {
            // Within a popup already begun, the line goes between its own items and not into the
            // outer menu.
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
        // Each added group starts with its own separator, so the menu never ends with a line.
        items.insert(items.end(), zoom.begin(), zoom.end());
        const std::vector<MenuItem> fit = {S(), C(ID_VIEW_FIT_WINDOW), C(ID_VIEW_FIT_LARGE), C(ID_VIEW_FULL_SCREEN)};
        items.insert(items.end(), fit.begin(), fit.end());
        // Stepping through the folder.
        const std::vector<MenuItem> browse = {S(), C(ID_NEXT_PICTURE), C(ID_PREV_PICTURE), C(ID_FIRST_PICTURE),
                                              C(ID_LAST_PICTURE)};
        items.insert(items.end(), browse.begin(), browse.end());
    }
    return items;
}

MenuItem HelpMenu() { return P("&Help", {C(ID_HOW_TO_USE), S(), C(ID_APP_ABOUT)}); }

} // namespace

std::vector<MenuItem> MenuLayout(int menuId)
{
    if (menuId == IDR_MAINFRAME)
        return {
            // ID_FILE_MRU_FILE1 alone holds the place of the recent-file list; the other eight
            // entries have rows in the command table but no place in this layout.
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
        // The last separator divides the editing items from the image commands. PixmorphItems puts
        // none before its first row, so two lines do not meet as long as some row is in the
        // context menu.
        std::vector<MenuItem> items = {C(ID_EDIT_UNDO), C(ID_EDIT_REDO), S(), C(ID_EDIT_COPY), C(ID_EDIT_PASTE), S()};
        const std::vector<MenuItem> image = PixmorphItems(true);
        items.insert(items.end(), image.begin(), image.end());
        return {P("Pixmorph", items)};
    }
    return {};
}

std::vector<ToolbarButton> ToolbarLayout()
{
    // Each command here has a row marked Strip::Toolbar in the command table. HasToolbarImage
    // reads that mark and not this list, so the two must be changed together.
    return {{ID_FILE_NEW}, {ID_FILE_OPEN}, {ID_FILE_SAVE}, {ID_ACQUIRE}, {0}, {ID_EDIT_CUT}, {ID_EDIT_COPY},
            {ID_EDIT_PASTE}, {0}, {ID_EDIT_UNDO}, {ID_EDIT_REDO}, {0}, {ID_FILE_PRINT}, {ID_APP_ABOUT}};
}

std::vector<int> MenuImageCommands()
{
    // 32842 holds a cell of the strip but names no command of the menus and has no image.
    return {ID_VIEW_NORMAL, ID_OPTIONS, ID_APP_EXIT, ID_VIEW_ZOOM_IN, ID_VIEW_ZOOM_OUT, ID_ROTATE, ID_FLIP,
            ID_MIRROR, ID_RESAMPLE, ID_CROP, ID_GRAY_SCALE, ID_NEGATIVE, ID_DECREASE_BPP, ID_INCREASE_BPP,
            ID_SPLIT_CHANNELS, 32842, ID_SET_TRANSPARENCY, ID_REMOVE_TRANSPARENCY};
}
