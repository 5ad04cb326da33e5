// Octree palette builder: leaves, averages, branch order, the reduction rule and its order, and
// a tree that stays bounded however many colours it is fed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "TestUtil.h"
#include "core/DibImage.h"
#include "processing/OctreeQuantizer.h"

namespace {

RGBQUAD Rgb(uint8_t r, uint8_t g, uint8_t b) { return RGBQUAD{b, g, r, 0}; }

// A one-row 24-bit image whose pixels, left to right, are the colours in order.
std::unique_ptr<CDibImage> Row(const std::vector<RGBQUAD>& colours)
{
    auto img = std::make_unique<CDibImage>(int32_t(colours.size()), 1, 24, 0);
    for (size_t x = 0; x < colours.size(); x++)
        img->SetPixelColor(int32_t(x), 0, colours[x]);
    return img;
}

// Runs the quantizer over the image and returns the entries it writes.
std::vector<RGBQUAD> Palette(const CDibImage& img, uint32_t maxColors, uint32_t colorBits = 7)
{
    COctreeQuantizer q(maxColors, colorBits);
    EXPECT_TRUE(q.ProcessImage(img.GetDib()));
    std::vector<RGBQUAD> buffer(std::max<uint32_t>(maxColors, 1), RGBQUAD{1, 2, 3, 4});
    const uint32_t n = q.GetPaletteColors(buffer.data());
    EXPECT_EQ(n, q.GetLeafCount());
    EXPECT_LE(n, std::max<uint32_t>(maxColors, 1));
    buffer.resize(n);
    return buffer;
}

TEST(Octree, OneColourGivesOneEntry)
{
    CDibImage img(7, 5, 24, 0);
    for (int32_t i = 0; i < 35; i++)
        img.SetPixelColor(i % 7, i / 7, Rgb(13, 201, 77));
    EXPECT_EQ(Palette(img, 16), std::vector<RGBQUAD>{Rgb(13, 201, 77)});
}

TEST(Octree, ColoursThatAgreeInSevenBitsShareALeaf)
{
    // The average 200.5 loses its fraction.
    EXPECT_EQ(Palette(*Row({Rgb(200, 0, 0), Rgb(201, 0, 0)}), 16), std::vector<RGBQUAD>{Rgb(200, 0, 0)});
    // With eight colour bits they stay apart.
    EXPECT_EQ(Palette(*Row({Rgb(201, 0, 0), Rgb(200, 0, 0)}), 16, 8),
              (std::vector<RGBQUAD>{Rgb(200, 0, 0), Rgb(201, 0, 0)}));
    // Any larger depth counts as eight.
    EXPECT_EQ(Palette(*Row({Rgb(201, 0, 0), Rgb(200, 0, 0)}), 16, 40).size(), 2u);
}

TEST(Octree, EntriesComeInBranchOrder)
{
    // Darker branches first, whatever order the colours arrive in.
    const std::vector<RGBQUAD> want{Rgb(0, 0, 0), Rgb(0, 0, 255), Rgb(255, 0, 0), Rgb(255, 255, 255)};
    EXPECT_EQ(Palette(*Row({Rgb(255, 255, 255), Rgb(255, 0, 0), Rgb(0, 0, 0), Rgb(0, 0, 255)}), 16), want);
    EXPECT_EQ(Palette(*Row({Rgb(0, 0, 255), Rgb(0, 0, 0), Rgb(255, 255, 255), Rgb(255, 0, 0)}), 16), want);
}

// Fifteen grays 0, 16 .. 224 and two colours that share the deepest inner node with a gray:
// (34,32,32) with 32, and (163,160,160) with 160. The seventeenth colour, (163,160,160), is the
// one too many; the nodes of the deepest level are merged newest first, and the single-child
// nodes of the grays fed after 160 do not lower the count, so the first merge that does is the
// one holding 160 and (163,160,160), not the older one holding 32 and (34,32,32).
TEST(Octree, SeventeenColoursMergeTheNewestDeepestNode)
{
    std::vector<RGBQUAD> pixels{Rgb(32, 32, 32), Rgb(34, 32, 32), Rgb(160, 160, 160)};
    for (int v = 0; v < 240; v += 16)
        if (v != 32 && v != 160)
            pixels.push_back(Rgb(uint8_t(v), uint8_t(v), uint8_t(v)));
    // Three pixels of the last colour: the merged leaf averages by pixel count, (160 + 3 x 163) / 4.
    pixels.insert(pixels.end(), 3, Rgb(163, 160, 160));

    std::vector<RGBQUAD> want;
    for (int v = 0; v < 240; v += 16) {
        want.push_back(v == 160 ? Rgb(162, 160, 160) : Rgb(uint8_t(v), uint8_t(v), uint8_t(v)));
        if (v == 32)
            want.push_back(Rgb(34, 32, 32));
    }
    ASSERT_EQ(want.size(), 16u);
    EXPECT_EQ(Palette(*Row(pixels), 16), want);
}

TEST(Octree, SixteenColoursNeedNoReduction)
{
    std::vector<RGBQUAD> pixels;
    for (int v = 0; v < 256; v += 16)
        pixels.push_back(Rgb(uint8_t(v), uint8_t(255 - v), 7));
    EXPECT_EQ(Palette(*Row(pixels), 16).size(), 16u);
}

TEST(Octree, FewerColoursThanAllowedKeepTheirOwnEntries)
{
    // 200 colours that differ in their top seven bits (even components, so each average is exact).
    std::mt19937 rng(5);
    std::set<uint32_t> distinct;
    while (distinct.size() < 200)
        distinct.insert(rng() & 0xFEFEFE);
    std::vector<RGBQUAD> pixels;
    for (uint32_t c : distinct)
        for (int k = 0; k < 3; k++)
            pixels.push_back(Rgb(uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)));
    std::shuffle(pixels.begin(), pixels.end(), rng);
    const std::vector<RGBQUAD> palette = Palette(*Row(pixels), 256);
    ASSERT_EQ(palette.size(), 200u);
    std::set<uint32_t> got;
    for (const RGBQUAD& e : palette)
        got.insert(uint32_t(e.rgbRed) << 16 | uint32_t(e.rgbGreen) << 8 | e.rgbBlue);
    EXPECT_EQ(got, distinct);
}

TEST(Octree, TreeStaysBoundedAndEntriesFollowTheLimit)
{
    for (uint32_t limit : {1u, 16u, 256u}) {
        std::unique_ptr<CDibImage> img(testutil::MakeRandom(300, 200, 24, limit));
        COctreeQuantizer q(limit, 7);
        ASSERT_TRUE(q.ProcessImage(img->GetDib()));
        EXPECT_LE(q.GetLeafCount(), limit);
        // Every inner node leads to a leaf, and a leaf has at most seven inner nodes above it.
        EXPECT_LE(q.GetNodeCount(), q.GetLeafCount() * 8) << limit;
        std::vector<RGBQUAD> buffer(limit);
        EXPECT_EQ(q.GetPaletteColors(buffer.data()), q.GetLeafCount());
    }
}

TEST(Octree, ALimitOfZeroStillGivesOneColour)
{
    // Two pixels (0,0,0) and (255,255,255) average to 127.
    EXPECT_EQ(Palette(*Row({Rgb(0, 0, 0), Rgb(255, 255, 255)}), 0), std::vector<RGBQUAD>{Rgb(127, 127, 127)});
}

TEST(Octree, UnsupportedInputLeavesTheTreeEmpty)
{
    CDibImage img(4, 4, 24, 0);
    std::vector<uint8_t> dib(img.GetDib(), img.GetDib() + img.GetSize());
    BITMAPINFOHEADER header;
    std::memcpy(&header, dib.data(), sizeof(header));
    for (uint16_t bits : {0, 2, 16, 32, 48}) {
        header.biBitCount = bits;
        std::memcpy(dib.data(), &header, sizeof(header));
        COctreeQuantizer q(16, 7);
        EXPECT_FALSE(q.ProcessImage(dib.data())) << bits;
        RGBQUAD buffer[16];
        std::memset(buffer, 0xFF, sizeof(buffer));
        EXPECT_EQ(q.GetPaletteColors(buffer), 0u);
        EXPECT_EQ(buffer[0], (RGBQUAD{255, 255, 255, 255}));
    }
    COctreeQuantizer q(16, 7);
    EXPECT_FALSE(q.ProcessImage(nullptr));
}

TEST(Octree, PaletteImagesAreReadThroughTheirColourTable)
{
    for (uint32_t bpp : {1u, 4u, 8u}) {
        std::unique_ptr<CDibImage> img(testutil::MakeRandom(37, 11, bpp, bpp));
        CDibImage wide(*img, true, false, false);
        ASSERT_TRUE(wide.IncreaseBpp(24));
        EXPECT_EQ(Palette(*img, 16), Palette(wide, 16)) << bpp;
    }
}

} // namespace
