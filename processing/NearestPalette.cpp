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
    for (uint32_t i = 0; i < entryCount; i++)
        coarseList.push_back(uint32_t(entryRed[i]) | uint32_t(entryGreen[i]) << 8 | uint32_t(entryBlue[i]) << 16 | i << 24);
    if (entryCount > 0) {
        coarseCells.resize(size_t(kCoarsePerAxis) * kCoarsePerAxis * kCoarsePerAxis);
        fineCells.resize(size_t(kFinePerAxis) * kFinePerAxis * kFinePerAxis);
    }
}

CNearestPalette::CNearestPalette(const CDibImage& image)
    : CNearestPalette(image.GetPalette(), image.GetPalette() != nullptr ? image.header.biClrUsed : 0)
{
}

namespace {

// Smallest and largest squared distance along one axis from v to the range lo .. lo + side - 1.
void AxisRange(int32_t v, int32_t lo, int32_t side, int32_t& nearest, int32_t& farthest)
{
    const int32_t hi = lo + side - 1;
    const int32_t nearDist = v < lo ? lo - v : v > hi ? v - hi : 0;
    const int32_t farDist = std::max(v - lo, hi - v);
    nearest = nearDist * nearDist;
    farthest = farDist * farDist;
}

// Appends to out the packed candidates, in order, that can be the nearest for some colour of the
// cube at (redLo, greenLo, blueLo) with the given side: those whose nearest point of the cube is
// no farther than the farthest point of the cube is from the best of them. Returns the number.
uint32_t SelectCandidates(const uint32_t* from, uint32_t count, int32_t redLo, int32_t greenLo, int32_t blueLo,
                          int32_t side, std::vector<uint32_t>& out)
{
    int32_t nearest[256];
    int32_t bound = INT32_MAX;
    for (uint32_t k = 0; k < count; k++) {
        const uint32_t e = from[k];
        int32_t nr, fr, ng, fg, nb, fb;
        AxisRange(int32_t(e & 0xFF), redLo, side, nr, fr);
        AxisRange(int32_t((e >> 8) & 0xFF), greenLo, side, ng, fg);
        AxisRange(int32_t((e >> 16) & 0xFF), blueLo, side, nb, fb);
        nearest[k] = nr + ng + nb;
        bound = std::min(bound, fr + fg + fb);
    }
    uint32_t selected = 0;
    for (uint32_t k = 0; k < count; k++)
        if (nearest[k] <= bound) {
            out.push_back(from[k]);
            selected++;
        }
    return selected;
}

} // namespace

void CNearestPalette::BuildCoarseCell(uint32_t cell)
{
    // The whole palette is copied out first: appending may move the list.
    uint32_t all[256];
    std::copy(coarseList.begin(), coarseList.begin() + entryCount, all);
    const int32_t side = 1 << kCoarseShift;
    const size_t mark = coarseList.size();
    const uint32_t count = SelectCandidates(all, entryCount, int32_t(cell / (kCoarsePerAxis * kCoarsePerAxis)) * side,
                                            int32_t(cell / kCoarsePerAxis % kCoarsePerAxis) * side,
                                            int32_t(cell % kCoarsePerAxis) * side, side, coarseList);
    Cell& c = coarseCells[cell];
    if (count > kMaxCoarseCandidates) {
        coarseList.resize(mark);
        c.start = 0;
        c.count = entryCount;
    } else {
        c.start = uint32_t(mark);
        c.count = count;
    }
}

uint32_t CNearestPalette::BuildFineCell(uint32_t cell)
{
    // Undo the block layout of FineCellOf.
    const uint32_t block = cell / 16, inner = cell % 16;
    const uint32_t r = (block / ((kFinePerAxis / 2) * (kFinePerAxis / 4))) * 2 + inner / 8;
    const uint32_t g = (block / (kFinePerAxis / 4) % (kFinePerAxis / 2)) * 2 + inner / 4 % 2;
    const uint32_t b = (block % (kFinePerAxis / 4)) * 4 + inner % 4;
    constexpr uint32_t kRatio = kCoarseShift - kFineShift;
    const uint32_t coarse = ((r >> kRatio) * kCoarsePerAxis + (g >> kRatio)) * kCoarsePerAxis + (b >> kRatio);
    if (coarseCells[coarse].count == 0)
        BuildCoarseCell(coarse);
    const Cell parent = coarseCells[coarse];

    // Every entry that can be the nearest inside the fine cube can be so inside its coarse cube.
    const int32_t side = 1 << kFineShift;
    const size_t mark = fineList.size();
    const uint32_t count = SelectCandidates(coarseList.data() + parent.start, parent.count, int32_t(r) * side,
                                            int32_t(g) * side, int32_t(b) * side, side, fineList);
    uint32_t& c = fineCells[cell];
    if (count == 1) {
        c = uint32_t(entryIndex[fineList[mark] >> 24]) << 8 | kSingle;
        fineList.resize(mark);
    } else if (count > kMaxFineCandidates) {
        c = coarse << 8 | kUseCoarse;
        fineList.resize(mark);
    } else {
        // At most 2^18 cubes of at most 16 candidates: the start fits in 24 bits.
        c = uint32_t(mark) << 8 | count;
    }
    return c;
}
