// Exif orientations: the turns and mirrors that stand a camera's picture upright, composed of
// the exact pixel moves of Transforms.cpp.
#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "core/DibImage.h"

namespace {

struct Point {
    int32_t x, y;
};

// The pixel of the width x height picture (rows counted from the top) that lands on (x, y) of
// the upright picture.
Point SourceOf(int orientation, int32_t width, int32_t height, int32_t x, int32_t y)
{
    switch (orientation) {
    case 2:
        return {width - 1 - x, y};
    case 3:
        return {width - 1 - x, height - 1 - y};
    case 4:
        return {x, height - 1 - y};
    case 5:
        return {y, x};
    case 6:
        return {y, height - 1 - x};
    case 7:
        return {width - 1 - y, height - 1 - x};
    case 8:
        return {width - 1 - y, x};
    default:
        return {x, y};
    }
}

bool MovePixels(CDibImage& image, int orientation)
{
    switch (orientation) {
    case 2:
        return image.Mirror();
    case 3:
        return image.Flip() && image.Mirror();
    case 4:
        return image.Flip();
    case 5:
        return image.RotateRight() && image.Mirror();
    case 6:
        return image.RotateRight();
    case 7:
        return image.RotateLeft() && image.Mirror();
    case 8:
        return image.RotateLeft();
    default:
        return true;
    }
}

} // namespace

bool CDibImage::Orient(int orientation)
{
    if (dib == nullptr)
        return false;
    if (orientation < 2 || orientation > 8)
        return true;
    const int32_t width = GetWidth();
    const int32_t height = GetHeight();
    // The transforms drop the selection: it is kept aside and moved the same way.
    std::vector<uint8_t> mask;
    try {
        if (selection != nullptr)
            mask.assign(selection, selection + PixelCount());
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!MovePixels(*this, orientation))
        return false;
    if (orientation >= 5)
        std::swap(info.xDpi, info.yDpi);
    if (mask.empty())
        return true;

    const int32_t newWidth = GetWidth();
    const int32_t newHeight = GetHeight();
    uint8_t* moved = AllocBuffer(PixelCount());
    if (moved == nullptr)
        return false;
    // Rows are stored bottom-up in the mask as in the pixels.
    RECT box{newWidth, 0, 0, newHeight};
    for (int32_t r = 0; r < newHeight; r++) {
        for (int32_t c = 0; c < newWidth; c++) {
            const Point s = SourceOf(orientation, width, height, c, newHeight - 1 - r);
            const uint8_t value = mask[size_t(height - 1 - s.y) * size_t(width) + size_t(s.x)];
            moved[size_t(r) * size_t(newWidth) + size_t(c)] = value;
            if (value == 0)
                continue;
            box.left = std::min(box.left, c);
            box.right = std::max(box.right, c + 1);
            box.bottom = std::min(box.bottom, r);
            box.top = std::max(box.top, r + 1);
        }
    }
    FreeBuffer(selection);
    selection = moved;
    info.selectionBox = box;
    return true;
}
