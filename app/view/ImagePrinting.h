// Printing an image at its physical size: the printed size follows the image's resolution.
#pragma once

#include <QRect>

class CDibImage;
class QPainter;

// The resolution printing assumes for an image that states none (xDpi or yDpi of 0 or less, as
// every image read from a DLR file has).
constexpr int kDefaultPrintDpi = 72;

// Device rectangle the image is printed into: with width = printerDpiX x image width / xDpi and
// height likewise (integer arithmetic), the picture starts at (100, 100) and spans width - 100 by
// height - 100 device pixels. Empty for an empty image or when that span is not positive.
QRect PrintedRect(const CDibImage& image, int printerDpiX, int printerDpiY);

// Prints the image into PrintedRect on the painter's device: a copy with its alpha flattened
// onto white, stretched without transparency. The image itself is not changed.
void PrintImage(QPainter& painter, const CDibImage& image, int printerDpiX, int printerDpiY);
