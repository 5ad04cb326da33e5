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
        const uint32_t cell = FineCellOf(red, green, blue);
        uint32_t c = fineCells[cell];
        if (c == 0)
            c = BuildFineCell(cell);
        const uint32_t tag = c & 0xFF;
        if (tag == kSingle)
            return uint8_t(c >> 8);
        if (tag == kUseCoarse)
            return Search(coarseList.data() + coarseCells[c >> 8].start, coarseCells[c >> 8].count, red, green, blue);
        return Search(fineList.data() + (c >> 8), tag, red, green, blue);
    }
    uint8_t Find(RGBQUAD color) { return Find(color.rgbRed, color.rgbGreen, color.rgbBlue); }

private:
    // Colour space is split into cubes twice: coarse cubes of 8 x 8 x 8 keep the entries that
    // can be the nearest for some colour inside them, chosen from the whole palette; fine cubes
    // of 4 x 4 x 4 choose theirs from their coarse cube's. Both are built the first time a colour
    // falls inside. Most fine cubes lie within the reach of one entry and answer at once.
    static constexpr uint32_t kCoarseShift = 3;
    static constexpr uint32_t kFineShift = 2;
    static constexpr uint32_t kCoarsePerAxis = 256 >> kCoarseShift;
    static constexpr uint32_t kFinePerAxis = 256 >> kFineShift;
    // A fine cube with more candidates than this searches its coarse cube's list instead, and a
    // coarse cube with more than kMaxCoarseCandidates searches the whole palette, which bounds
    // the memory of the lists (for palettes crowded into a small corner of the colour space).
    static constexpr uint32_t kMaxFineCandidates = 16;
    static constexpr uint32_t kMaxCoarseCandidates = 64;

    // Coarse cubes: count 0 until built, then start and count place the list.
    struct Cell {
        uint32_t start = 0;
        uint32_t count = 0;
    };
    // Fine cubes, one word each (0 until built): the low byte is kSingle with the palette index
    // above it, kUseCoarse with the coarse cube above it, or the number of candidates (2 up to
    // kMaxFineCandidates) with the start of their list above it.
    static constexpr uint32_t kSingle = 1;
    static constexpr uint32_t kUseCoarse = 0xFF;

    // Fine cubes are stored in blocks of 2 x 2 x 4 (red, green, blue) that share a cache line,
    // since the colours of neighbouring pixels are usually close in all three components.
    static uint32_t FineCellOf(uint32_t red, uint32_t green, uint32_t blue)
    {
        const uint32_t r = red >> kFineShift, g = green >> kFineShift, b = blue >> kFineShift;
        const uint32_t block = ((r >> 1) * (kFinePerAxis / 2) + (g >> 1)) * (kFinePerAxis / 4) + (b >> 2);
        return block * 16 + ((r & 1) * 2 + (g & 1)) * 4 + (b & 3);
    }

    void BuildCoarseCell(uint32_t cell);
    uint32_t BuildFineCell(uint32_t cell);
    uint8_t Search(const uint32_t* list, uint32_t count, int32_t red, int32_t green, int32_t blue) const
    {
        // The smallest (distance << 8 | position): the nearest entry and, of equally near ones,
        // the lowest position, which is the lowest palette index.
        uint32_t best = UINT32_MAX;
        for (uint32_t k = 0; k < count; k++) {
            const uint32_t e = list[k];
            const int32_t dr = int32_t(e & 0xFF) - red;
            const int32_t dg = int32_t((e >> 8) & 0xFF) - green;
            const int32_t db = int32_t((e >> 16) & 0xFF) - blue;
            const uint32_t key = uint32_t(dr * dr + dg * dg + db * db) << 8 | e >> 24;
            best = key < best ? key : best;
        }
        return entryIndex[best & 0xFF];
    }

    // Distinct colours of the palette in index order; a colour repeated at a higher index can
    // never be chosen, because the lower index wins every tie.
    uint8_t entryRed[256] = {};
    uint8_t entryGreen[256] = {};
    uint8_t entryBlue[256] = {};
    uint8_t entryIndex[256] = {};
    uint32_t entryCount = 0;

    std::vector<Cell> coarseCells;
    std::vector<uint32_t> fineCells;
    // Candidates: red | green << 8 | blue << 16 | position in the entry tables << 24, in
    // position order. The coarse list starts with the whole palette.
    std::vector<uint32_t> coarseList;
    std::vector<uint32_t> fineList;
};
