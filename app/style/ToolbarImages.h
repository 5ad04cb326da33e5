// The toolbar's buttons and the command images: our own 16 x 15 drawings, kept as SVG sources
// under app/resources/icons and rendered when first asked for.
#pragma once

#include <QIcon>
#include <QImage>
#include <QSize>
#include <vector>

struct ToolbarButton {
    int commandId; // 0 = separator
};

// Size of one toolbar image, in device-independent pixels.
inline QSize ToolbarImageSize() { return QSize(16, 15); }

// The main toolbar, left to right: New, Open, Save, Acquire | Cut, Copy, Paste | Undo, Redo |
// Print, About.
std::vector<ToolbarButton> ToolbarLayout();
// The commands of the second image strip, which only gives images to menu items, in its order.
std::vector<int> MenuImageCommands();

// The command's image (at 1x and 2x), or a null QIcon when the command has none.
QIcon CommandIcon(int commandId);
// Whether the image comes from the toolbar (shown in every menu) or from the second strip
// (shown in the menus of an open document and the view's context menu only).
bool HasToolbarImage(int commandId);
bool HasMenuImage(int commandId);

// The images of the given commands side by side, 16 x 15 each at scale 1 (a transparent cell
// for a separator or a command without image): for looking at them all at once.
QImage RenderImageStrip(const std::vector<int>& commandIds, int scale = 1);
// The program's own icon (window and About box), or a null QIcon if the resource is missing.
QIcon ApplicationIcon();
