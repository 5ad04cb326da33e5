/*
 * Turns the pixels of a packed DIB into a small palette by growing and shrinking a colour tree.
 * ProcessImage decodes each pixel and hands it to AddColor, which adds it to a leaf, then calls
 * ReduceTree until the leaf count is back within the limit, so the tree stays small while the
 * picture is read. GetPaletteColors afterwards averages the leaves that remain. The tree and its
 * counters live on between calls, so a second image adds to the first one's colours.
 */
#include "processing/OctreeQuantizer.h"

#include <cstring>
#include <new>

// Above 8 bits, 8 - m_nColorBits would wrap around and the levels would run past the end of
// m_reducible.
COctreeQuantizer::COctreeQuantizer(uint32_t maxColors, uint32_t colorBits)
    : m_nMaxColors(maxColors == 0 ? 1 : maxColors), m_nColorBits(colorBits >= 8 ? 8 : colorBits)
{
}

COctreeQuantizer::~COctreeQuantizer() = default;

bool COctreeQuantizer::AddColor(uint8_t red, uint8_t green, uint8_t blue)
{
    const uint32_t drop = 8 - m_nColorBits;
    // At 7 bits, reds 200 and 201 both become 100 and share a path; the sums below still take the
    // full values.
    const uint32_t path = ((uint32_t(red) >> drop) << 16) | ((uint32_t(green) >> drop) << 8) | (uint32_t(blue) >> drop);
    OctreeNode* node = nullptr;
    if (m_pLastLeaf != nullptr && path == m_nLastPath) {
        node = m_pLastLeaf;
    } else {
        std::unique_ptr<OctreeNode>* slot = &m_pRoot;
        for (uint32_t level = 0;; level++) {
            if (!*slot) {
                slot->reset(new (std::nothrow) OctreeNode());
                // Nodes made higher up on this walk stay linked and counted, so a later reduction
                // can meet an inner node without children.
                if (!*slot)
                    return false;
                m_nNodeCount++;
                OctreeNode* created = slot->get();
                if (level == m_nColorBits) {
                    created->isLeaf = 1;
                    m_nLeafCount++;
                } else {
                    created->next = m_reducible[level];
                    m_reducible[level] = created;
                }
            }
            node = slot->get();
            if (node->isLeaf)
                break;
            const uint32_t shift = 7 - level;
            const uint32_t mask = 0x80u >> level;
            // For (200, 100, 50), level 0 gives child 4 and level 1 gives child 6.
            const uint32_t index = ((red & mask) >> shift) * 4 + ((green & mask) >> shift) * 2 + ((blue & mask) >> shift);
            slot = &node->child[index];
        }
        m_pLastLeaf = node;
        m_nLastPath = path;
    }
    node->pixelCount++;
    node->redSum += red;
    node->greenSum += green;
    node->blueSum += blue;
    return true;
}

// Merges one inner node into a leaf; false when none is left. The lists of deeper levels are empty
// by then, so the node's children are all leaves and their totals can simply be added.
bool COctreeQuantizer::ReduceTree()
{
    if (m_nColorBits == 0)
        return false;
    uint32_t level = m_nColorBits - 1;
    while (level > 0 && m_reducible[level] == nullptr)
        level--;
    OctreeNode* node = m_reducible[level];
    if (node == nullptr)
        return false;
    m_reducible[level] = node->next;
    node->next = nullptr;

    uint32_t removed = 0;
    for (auto& child : node->child) {
        if (!child)
            continue;
        node->pixelCount += child->pixelCount;
        node->redSum += child->redSum;
        node->greenSum += child->greenSum;
        node->blueSum += child->blueSum;
        child.reset();
        removed++;
    }
    m_nNodeCount -= removed;
    node->isLeaf = 1;
    // Three merged children take 17 leaves to 15; a single child leaves the count unchanged.
    m_nLeafCount = m_nLeafCount + 1 - removed;
    // The remembered leaf may be one of the children just freed.
    m_pLastLeaf = nullptr;
    return true;
}

bool COctreeQuantizer::ProcessImage(const uint8_t* dib)
{
    if (dib == nullptr)
        return false;
    BITMAPINFOHEADER header;
    std::memcpy(&header, dib, sizeof(header));
    const uint32_t bits = header.biBitCount;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24)
        return false;
    if (header.biWidth < 0 || header.biHeight < 0 || header.biSize < sizeof(header))
        return false;
    const uint64_t width = uint64_t(header.biWidth);
    // Rows are padded to 4 bytes: 5 pixels of 24 bits take 15 bytes, stored as 16.
    const uint64_t rowBytes = ((width * bits + 31) / 32) * 4;

    // Palette depths: the colour table sits between the header and the rows.
    RGBQUAD table[256] = {};
    const uint8_t* rows = dib + header.biSize;
    if (bits != 24) {
        uint32_t entries = header.biClrUsed != 0 ? header.biClrUsed : (1u << bits);
        // Surplus entries are skipped, not copied: with 20 entries at 4 bits, 16 are copied and
        // rows moves past 20. Indices beyond a short table read as black.
        std::memcpy(table, rows, sizeof(RGBQUAD) * (entries < (1u << bits) ? entries : (1u << bits)));
        rows += size_t(entries) * sizeof(RGBQUAD);
    }

    for (int32_t y = 0; y < header.biHeight; y++) {
        const uint8_t* row = rows + size_t(y) * rowBytes;
        for (uint64_t x = 0; x < width; x++) {
            uint8_t red, green, blue;
            if (bits == 24) {
                blue = row[3 * x];
                green = row[3 * x + 1];
                red = row[3 * x + 2];
            } else {
                const uint64_t bit = x * bits;
                // The leftmost pixel sits in the high bits: at 4 bits, x = 3 starts at bit 12, the
                // low half of byte 1.
                const uint32_t index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                red = table[index].rgbRed;
                green = table[index].rgbGreen;
                blue = table[index].rgbBlue;
            }
            if (!AddColor(red, green, blue))
                return false;
            // One merge may not lower the count, hence the loop.
            while (m_nLeafCount > m_nMaxColors && ReduceTree()) {
            }
        }
    }
    return true;
}

namespace {

void WriteLeaves(const OctreeNode* node, RGBQUAD* buffer, uint32_t& written)
{
    if (node == nullptr)
        return;
    if (node->isLeaf) {
        RGBQUAD& entry = buffer[written++];
        // The count is 0 when a childless inner node was merged. Averages truncate: 23 / 2 gives
        // 11.
        const uint64_t n = node->pixelCount;
        entry.rgbBlue = uint8_t(n ? node->blueSum / n : 0);
        entry.rgbGreen = uint8_t(n ? node->greenSum / n : 0);
        entry.rgbRed = uint8_t(n ? node->redSum / n : 0);
        entry.rgbReserved = 0;
        return;
    }
    for (const auto& child : node->child)
        WriteLeaves(child.get(), buffer, written);
}

} // namespace

// The buffer needs room for GetLeafCount() entries; a null buffer returns 0, not the size needed.
uint32_t COctreeQuantizer::GetPaletteColors(RGBQUAD* buffer) const
{
    uint32_t written = 0;
    if (buffer != nullptr)
        WriteLeaves(m_pRoot.get(), buffer, written);
    return written;
}
