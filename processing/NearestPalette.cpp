#include "processing/NearestPalette.h"

#include <algorithm>
#include <climits>

CNearestPalette::CNearestPalette(const RGBQUAD* palette, uint32_t count)
{
    count = palette == nullptr ? 0 : std::min<uint32_t>(count, 256);
    for (uint32_t i = 0; i < count; i++) {
        const RGBQUAD& c = palette[i];
        bool seen = false;
        for (uint32_t j = 0; j < entryCount && !seen; j++)
            seen = entryRed[j] == c.rgbRed && entryGreen[j] == c.rgbGreen && entryBlue[j] == c.rgbBlue;
        if (seen)
            continue;
        entryRed[entryCount] = c.rgbRed;
        entryGreen[entryCount] = c.rgbGreen;
        entryBlue[entryCount] = c.rgbBlue;
        entryIndex[entryCount] = uint8_t(i);
        entryCount++;
    }
    if (entryCount > 0)
        cells.resize(size_t(kCellsPerAxis) * kCellsPerAxis * kCellsPerAxis);
}

CNearestPalette::CNearestPalette(const CDibImage& image)
    : CNearestPalette(image.GetPalette(), image.GetPalette() != nullptr ? image.header.biClrUsed : 0)
{
}

namespace {

// Smallest and largest squared distance along one axis from value v to the range lo..hi.
void AxisRange(int32_t v, int32_t lo, int32_t hi, int32_t& nearest, int32_t& farthest)
{
    const int32_t below = v < lo ? lo - v : 0;
    const int32_t above = v > hi ? v - hi : 0;
    const int32_t nearDist = below + above;
    const int32_t farDist = std::max(v - lo, hi - v);
    nearest = nearDist * nearDist;
    farthest = farDist * farDist;
}

} // namespace

void CNearestPalette::BuildCell(uint32_t cell)
{
    const int32_t side = 1 << kCellShift;
    const int32_t blueLo = int32_t(cell % kCellsPerAxis) * side;
    const int32_t greenLo = int32_t(cell / kCellsPerAxis % kCellsPerAxis) * side;
    const int32_t redLo = int32_t(cell / (kCellsPerAxis * kCellsPerAxis)) * side;

    // An entry can be the nearest for some colour of the cube only if its nearest point of the
    // cube is no farther than the farthest point of the cube is from the best entry.
    int32_t nearest[256];
    int32_t bound = INT32_MAX;
    for (uint32_t i = 0; i < entryCount; i++) {
        int32_t nr, fr, ng, fg, nb, fb;
        AxisRange(entryRed[i], redLo, redLo + side - 1, nr, fr);
        AxisRange(entryGreen[i], greenLo, greenLo + side - 1, ng, fg);
        AxisRange(entryBlue[i], blueLo, blueLo + side - 1, nb, fb);
        nearest[i] = nr + ng + nb;
        bound = std::min(bound, fr + fg + fb);
    }
    Cell& c = cells[cell];
    c.start = uint32_t(candidates.size());
    for (uint32_t i = 0; i < entryCount; i++)
        if (nearest[i] <= bound)
            candidates.push_back(uint8_t(i));
    c.count = uint32_t(candidates.size()) - c.start;
}

uint8_t CNearestPalette::Search(const Cell& cell, int32_t red, int32_t green, int32_t blue) const
{
    const uint8_t* list = candidates.data() + cell.start;
    int32_t best = INT32_MAX;
    uint32_t bestEntry = list[0];
    for (uint32_t k = 0; k < cell.count; k++) {
        const uint32_t i = list[k];
        const int32_t dr = int32_t(entryRed[i]) - red;
        const int32_t dg = int32_t(entryGreen[i]) - green;
        const int32_t db = int32_t(entryBlue[i]) - blue;
        const int32_t d = dr * dr + dg * dg + db * db;
        if (d < best) {
            best = d;
            bestEntry = i;
        }
    }
    return entryIndex[bestEntry];
}
