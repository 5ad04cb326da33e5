// The image on the system clipboard: a packed DIB travels as image/bmp (file header + packed
// DIB) and as an image other programs can paste; any image Qt can read is accepted on paste.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class CDibImage;
class QImage;

// Puts the packed DIB on the clipboard; false when the block is unusable or the clipboard did
// not take it.
bool PutDibOnClipboard(const std::vector<uint8_t>& packedDib);
// Whether the clipboard holds a bitmap or another image.
bool ClipboardHasImage();
// The clipboard's image as a new image; null when there is none or it cannot be read.
std::unique_ptr<CDibImage> ImageFromClipboard();
// A 24-bit image of the picture, with an alpha plane when it has an alpha channel; null when it
// is empty or larger than the pixel cap.
std::unique_ptr<CDibImage> ImageFromQImage(const QImage& picture);
