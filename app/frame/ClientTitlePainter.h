// The background of the empty MDI client area: the desktop colour with the program's title
// engraved in the bottom-right corner.
#pragma once

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>

class QMdiArea;
class QPainter;

// "Dramlock Image Viewer 1.1".
QString ClientTitleText();
// The colour of the desktop behind the documents.
QColor DesktopColor();
// Times New Roman (or its metric twin Liberation Serif), bold italic, 36 pixels from the top of
// the tallest letter to the bottom of the deepest.
QFont ClientTitleFont();

// Fills clientRect with the desktop colour and draws the title three times, in black, then white
// shifted left, then the button-face colour in between, in a box at the bottom-right corner. The
// painter's current font gives the offsets (its average character width and height).
void PaintClientBackground(QPainter& p, const QRect& clientRect);
// Where the first (black) pass of the title goes: the top-left of its text box and its size.
QRect ClientTitleRect(const QRect& clientRect, const QFont& currentFont);

// Paints the area's viewport with PaintClientBackground, repainted whole on every resize so the
// title follows the corner. The filter belongs to the area.
void InstallClientTitle(QMdiArea* area);
