// Octree colour quantizer: builds a palette of at most a given number of colours from a 24-bit
// packed DIB. Every colour goes into a tree that splits on one bit of red, green and blue per
// level; while there are more leaves than allowed colours, the newest inner node of the deepest
// level that has one is merged into a leaf. Each leaf gives one colour, the average of its pixels.
#pragma once

#include <cstdint>
#include <memory>

#include "core/DibTypes.h"

struct OctreeNode {
    int32_t isLeaf = 0;
    uint32_t pixelCount = 0;
    // 64-bit sums: a leaf can collect far more than 2^32 / 255 pixels of a large picture.
    uint64_t redSum = 0;
    uint64_t greenSum = 0;
    uint64_t blueSum = 0;
    std::unique_ptr<OctreeNode> child[8];
    OctreeNode* next = nullptr; // next inner node of the same level still to be reduced
};

class COctreeQuantizer {
public:
    // colorBits is the depth of the leaves (8 at most); the program uses (16, 7) and (256, 7).
    // A limit of 0 colours is taken as 1, the smallest palette there is.
    COctreeQuantizer(uint32_t maxColors, uint32_t colorBits);
    virtual ~COctreeQuantizer();
    COctreeQuantizer(const COctreeQuantizer&) = delete;
    COctreeQuantizer& operator=(const COctreeQuantizer&) = delete;

    // Feeds every pixel of a packed DIB: a BITMAPINFOHEADER followed by the pixel rows (for 1, 4
    // and 8 bits, by its colour table and then the rows). False for any other bit count, for a
    // negative size, and when a node cannot be allocated (the tree stays consistent then).
    bool ProcessImage(const uint8_t* dib);
    // Writes one entry per leaf from buffer[0] on, depth first with children in index order;
    // returns how many were written (never more than the colour limit after ProcessImage).
    uint32_t GetPaletteColors(RGBQUAD* buffer) const;

    uint32_t GetLeafCount() const { return m_nLeafCount; }
    // Nodes currently allocated, leaves included.
    uint32_t GetNodeCount() const { return m_nNodeCount; }

private:
    bool AddColor(uint8_t red, uint8_t green, uint8_t blue);
    bool ReduceTree();

    std::unique_ptr<OctreeNode> m_pRoot;
    uint32_t m_nLeafCount = 0;
    OctreeNode* m_reducible[9] = {};
    uint32_t m_nMaxColors;
    uint32_t m_nColorBits;
    uint32_t m_nNodeCount = 0;
    // Leaf reached by the last colour and that colour's path bits: a repeat of the path goes
    // straight to the leaf as long as no reduction has changed the tree since.
    OctreeNode* m_pLastLeaf = nullptr;
    uint32_t m_nLastPath = 0;
};
