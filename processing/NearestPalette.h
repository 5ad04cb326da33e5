// Nearest palette entry for many colours in a row: the same index CDibImage::GetNearestIndex
// gives (smallest squared distance, ties to the lower index), found among a few candidates
// instead of the whole palette.
#pragma once

#include <cstdint>
#include <vector>

#include "core/DibImage.h"

class CNearestPalette {
public:
    // Takes a copy of the first count entries (at most 256); later changes to the table do not
    // reach it. An empty table gives index 0 for every colour, as GetNearestIndex does.
    CNearestPalette(const RGBQUAD* palette, uint32_t count);
    // The image's current palette (none for a 24-bit or empty image).
    explicit CNearestPalette(const CDibImage& image);

    uint8_t Find(uint8_t red, uint8_t green, uint8_t blue)
    {
        if (entryCount == 0)
            return 0;
        const uint32_t cell = CellOf(red, green, blue);
        if (cells[cell].count == 0)
            BuildCell(cell);
        return Search(cells[cell], red, green, blue);
    }
    uint8_t Find(RGBQUAD color) { return Find(color.rgbRed, color.rgbGreen, color.rgbBlue); }

private:
    // Colour space split into cubes of 8 x 8 x 8; each cube keeps the entries that can be the
    // nearest for some colour inside it, built the first time a colour falls in the cube.
    static constexpr int kCellShift = 3;
    static constexpr int kCellsPerAxis = 256 >> kCellShift;

    struct Cell {
        uint32_t start = 0;
        uint32_t count = 0; // 0 until built; a built cell has at least one candidate
    };

    static uint32_t CellOf(uint8_t red, uint8_t green, uint8_t blue)
    {
        return ((uint32_t(red) >> kCellShift) * kCellsPerAxis + (uint32_t(green) >> kCellShift)) * kCellsPerAxis +
               (uint32_t(blue) >> kCellShift);
    }

    void BuildCell(uint32_t cell);
    uint8_t Search(const Cell& cell, int32_t red, int32_t green, int32_t blue) const;

    // Distinct colours of the palette in index order; a colour repeated at a higher index can
    // never be chosen, because the lower index wins every tie.
    uint8_t entryRed[256] = {};
    uint8_t entryGreen[256] = {};
    uint8_t entryBlue[256] = {};
    uint8_t entryIndex[256] = {};
    uint32_t entryCount = 0;

    std::vector<Cell> cells;
    std::vector<uint8_t> candidates; // positions in the entry tables, in index order per cell
};
