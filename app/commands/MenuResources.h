// The program's resources in one place: menus 128, 129 and 142 by command id, the menu texts,
// the status-bar prompts and tool tips of the string table, and the accelerators.
#pragma once

#include <utility>
#include <vector>
#include <QKeySequence>
#include <QList>
#include <QString>

struct MenuItem {
    enum Kind { Command, Separator, Popup };
    Kind kind = Command;
    int id = 0;           // Command; a Popup's id gives it an icon and a prompt
    QString text;         // Popup title (commands take CommandMenuText)
    std::vector<MenuItem> items; // Popup
};

// The top-level popups of menu 128 or 129, or the one popup of menu 142.
std::vector<MenuItem> MenuLayout(int menuId);

// The rows of the image commands, (id, menu text), in the order of the "Pixmorph" menu.
std::vector<std::pair<int, QString>> ImageCommandRows();

// The text of a command's menu item ("&Undo\tCtrl+Z"); empty for an unknown id.
QString CommandMenuText(int id);
// The status-bar prompt (string-table text before "\n") and the tool tip (after it; the prompt
// when there is no "\n").
QString CommandPrompt(int id);
QString CommandToolTip(int id);
// The keys of the accelerator table that run a command.
QList<QKeySequence> CommandShortcuts(int id);
// Every command id any menu, the toolbar or the accelerators use.
std::vector<int> AllCommandIds();
