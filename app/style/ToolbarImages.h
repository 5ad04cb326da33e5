// The toolbar's buttons and the command images: our own 16 x 15 drawings, kept as SVG sources
// under app/resources/icons and rendered when first asked for. Which command shows which
// drawing is the command table's (app/commands/CommandTable.h).
#pragma once

#include <QIcon>
#include <QImage>
#include <QSize>
#include <vector>

// Size of one toolbar image, in device-independent pixels.
inline QSize ToolbarImageSize() { return QSize(16, 15); }

// The drawing of the file ("new" for icons/new.svg) at 1x and 2x, or a null QIcon for a null
// name or a missing source.
QIcon SvgIcon(const char* file);
// The drawings side by side, 16 x 15 each at scale 1 (a transparent cell for a null name or a
// missing source).
QImage RenderSvgStrip(const std::vector<const char*>& files, int scale = 1);
// The program's own icon (window and About box), or a null QIcon if the resource is missing.
QIcon ApplicationIcon();
