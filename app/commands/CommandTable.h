// Every command of the desktop program in one table: its menu text, the status-bar prompt and
// tool tip of the string table, the accelerators, the image and the command target that handles
// it. The image commands take their id and menu text from the engine's table
// (processing/ImageCommands.h). The menus and the toolbar that show the commands are in
// CommandLayout.h.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>
#include <QIcon>
#include <QImage>
#include <QKeySequence>
#include <QList>
#include <QString>

// The command target that registers the command's handler.
enum class CommandOwner : uint8_t {
    Nobody,      // no handler: the item stays grayed
    Application, // CLumacrestApp
    MainFrame,   // CMainFrame
    Document,    // CLumacrestDoc
    View,        // CLumacrestView
};

// Where a command's image comes from: the toolbar's strip (shown in every menu) or the second
// strip, which only gives images to the menus of an open document and the view's context menu.
enum class IconStrip : uint8_t { None, Toolbar, Menu };

struct CommandRow {
    int id = 0;
    // "&Undo\tCtrl+Z"; null: the engine's menu text of an image command, else none.
    const char* menuText = nullptr;
    const char* prompt = nullptr;  // the status-bar prompt; null: none
    const char* toolTip = nullptr; // null: the prompt
    QKeyCombination keys[2] = {};  // Qt::Key_unknown: no key
    const char* icon = nullptr;    // SVG file name under app/resources/icons, without ".svg"
    IconStrip strip = IconStrip::None;
    CommandOwner owner = CommandOwner::Nobody;
    // The id names a submenu, not a command: it gives the popup its image and prompt.
    bool submenu = false;
};

// The rows, ordered by the menus they stand in.
std::span<const CommandRow> CommandTable();
// The row of a command id, or null.
const CommandRow* FindCommand(int id);

// The rows of the image commands, (id, menu text), in the order of the "Pixmorph" menu.
std::vector<std::pair<int, QString>> ImageCommandRows();

// The text of a command's menu item ("&Undo\tCtrl+Z"); empty for an unknown id.
QString CommandMenuText(int id);
// The status-bar prompt and the tool tip (the prompt when the row names none).
QString CommandPrompt(int id);
QString CommandToolTip(int id);
// The keys of the accelerator table that run a command.
QList<QKeySequence> CommandShortcuts(int id);
// Every command id any menu, the toolbar or the accelerators use, ascending.
std::vector<int> AllCommandIds();

// The command's image (at 1x and 2x), or a null QIcon when the command has none.
QIcon CommandIcon(int commandId);
// Whether the image comes from the toolbar's strip or from the second one.
bool HasToolbarImage(int commandId);
bool HasMenuImage(int commandId);
// The images of the given commands side by side, 16 x 15 each at scale 1 (a transparent cell
// for a separator or a command without image): for looking at them all at once.
QImage RenderImageStrip(const std::vector<int>& commandIds, int scale = 1);
