// Where the commands stand: menus 128, 129 and 142, the toolbar, and the order of the second
// image strip. The commands' texts, keys and images are the command table's (CommandTable.h).
#pragma once

#include <vector>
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

struct ToolbarButton {
    int commandId; // 0 = separator
};

// The main toolbar, left to right: New, Open, Save, Acquire | Cut, Copy, Paste | Undo, Redo |
// Print, About.
std::vector<ToolbarButton> ToolbarLayout();
// The commands of the second image strip, which only gives images to menu items, in its order.
std::vector<int> MenuImageCommands();
