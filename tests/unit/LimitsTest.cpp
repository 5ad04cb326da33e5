// The pixel limit: the DIB's 32-bit sizes, a fixed cap, or the memory available; the refusal
// texts; the reading of /proc/meminfo.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/DibImage.h"
#include "core/Limits.h"

namespace {

// Binary megabytes, the unit the refusal texts count in as well: 900,000,000 bytes are 858.3 of
// them and are reported as 858 MB, the fraction dropped.
constexpr uint64_t kMiB = uint64_t(1) << 20;

// The machine's memory decides, with the memory given in place of the machine's.
struct MemoryScope {
    // Read before the constructor body sets the cap to 0. FixedPixelCap() is kept rather than
    // MaxPixels(), because without a fixed cap MaxPixels() gives a figure derived from memory, and
    // putting that back would turn it into a fixed cap.
    uint64_t savedCap = FixedPixelCap();
    explicit MemoryScope(uint64_t available)
    {
        SetMaxPixels(0);
        SetAvailableMemoryForTests(available);
    }
    ~MemoryScope()
    {
        SetAvailableMemoryForTests(0);
        SetMaxPixels(savedCap);
    }
};

TEST(Limits, JudgesSizesCapAndMemory)
{
    struct Case {
        const char* name;
        int64_t width, height;
        uint64_t cap, available;
        PixelVerdict verdict;
        const char* message;
    };
    // The two sizes past 32 bits work out as 800000000 x 3 = 2,400,000,000 bytes in a row, and
    // 120,000 x 40,000 = 4,800,000,000 bytes in a block. A height of 2^32 cut to 32 bits would be
    // 0, so the sides must stay 64-bit. The empty side, taken as one pixel, has 3 bytes padded to
    // 4, and 4 x 100,000,000 bytes are 381 MB.
    const Case cases[] = {
        {"fits the memory", 20000, 15000, 0, 1000 * kMiB, PixelVerdict::Fits, "Image of 20000 x 15000 pixels fits"},
        {"memory short", 20000, 15000, 0, 512 * kMiB, PixelVerdict::MemoryShort,
         "Image of 20000 x 15000 pixels needs 858 MB, more than the 512 MB of memory available"},
        // 20000 x 3 bytes is already a multiple of four: the block is exactly 900,000,000 bytes.
        {"exactly the memory", 20000, 15000, 0, 900000000, PixelVerdict::Fits, "Image of 20000 x 15000 pixels fits"},
        {"one byte short", 20000, 15000, 0, 899999999, PixelVerdict::MemoryShort,
         "Image of 20000 x 15000 pixels needs 858 MB, more than the 858 MB of memory available"},
        {"row past 32 bits", 800000000, 1, 0, UINT64_MAX, PixelVerdict::RowTooLong,
         "Image of 800000000 x 1 pixels is too wide: a row would exceed the 2 GB an image row can hold"},
        {"block past 32 bits", 40000, 40000, 0, UINT64_MAX, PixelVerdict::PictureTooLarge,
         "Image of 40000 x 40000 pixels is too large: its pixels would exceed the 4 GB an image can hold"},
        {"height wraps 32 bits", 1, int64_t(1) << 32, 0, UINT64_MAX, PixelVerdict::PictureTooLarge,
         "Image of 1 x 4294967296 pixels is too large: its pixels would exceed the 4 GB an image can hold"},
        {"over a fixed cap", 200, 100, 19999, UINT64_MAX, PixelVerdict::OverCap,
         "Image of 200 x 100 pixels exceeds the limit of 19999 pixels"},
        {"at a fixed cap, memory not weighed", 200, 100, 20000, 0, PixelVerdict::Fits, "Image of 200 x 100 pixels fits"},
        {"negative side", -1, 5, 0, UINT64_MAX, PixelVerdict::InvalidSize, "Invalid image size -1 x 5"},
        {"empty side counts as one", 0, 100000000, 0, 256 * kMiB, PixelVerdict::MemoryShort,
         "Image of 0 x 100000000 pixels needs 381 MB, more than the 256 MB of memory available"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cap and memory are passed as arguments, so this table changes no global setting and
        // needs no scope to restore one.
        const PixelJudgement j = JudgePicture(c.width, c.height, c.cap, c.available);
        EXPECT_EQ(j.verdict, c.verdict);
        EXPECT_EQ(JudgementMessage(c.width, c.height, j), c.message);
    }
}

TEST(Limits, MachineMemoryDecidesWithoutAFixedCap)
{
    // 2 GB available, less the margin of an eighth: 1792 MB may be used.
    MemoryScope scope(2048 * kMiB);
    EXPECT_EQ(AvailableMemoryBytes(), 1792 * kMiB);
    EXPECT_TRUE(PixelCapAllows(20000, 15000));
    // 90,000 x 30,000 bytes are 2,700,000,000, or 2574 MB, above the 1792 MB allowed. The size
    // accepted just before takes 858 MB.
    EXPECT_FALSE(PixelCapAllows(30000, 30000));
    EXPECT_EQ(PixelCapMessage(30000, 30000),
              "Image of 30000 x 30000 pixels needs 2574 MB, more than the 1792 MB of memory available");
    // Three bytes a pixel with no row padding counted, so this is a general figure; the judgement
    // of a particular size works from its padded rows.
    EXPECT_EQ(MaxPixels(), 1792 * kMiB / 3);
    // What an image may allocate follows the same rule, before any allocation.
    CDibImage image(IMAGE_FORMAT_BMP);
    EXPECT_EQ(image.Create(30000, 30000, 24, IMAGE_FORMAT_BMP), nullptr);
    EXPECT_FALSE(image.IsValid());
}

TEST(Limits, FixedCapStaysFixed)
{
    // MemoryScope does not fit here because it sets the cap to 0. The settings are put back by
    // hand at the end, and the checks between are EXPECTs, so a failed one still reaches those
    // lines.
    const uint64_t saved = FixedPixelCap();
    SetMaxPixels(1000);
    // A single byte of memory would refuse any picture, so the 40 x 25 one passing shows that a
    // fixed cap leaves memory out of the decision.
    SetAvailableMemoryForTests(1);
    EXPECT_EQ(MaxPixels(), 1000u);
    EXPECT_TRUE(PixelCapAllows(40, 25));
    EXPECT_FALSE(PixelCapAllows(41, 25));
    EXPECT_EQ(PixelCapMessage(41, 25), "Image of 41 x 25 pixels exceeds the limit of 1000 pixels");
    SetAvailableMemoryForTests(0);
    SetMaxPixels(saved);
}

TEST(Limits, MarginAndMeminfo)
{
    // An eighth of 512 MB would be 64 and an eighth of 64 GB would be 8192, yet 128 and 1024 MB
    // are expected; only the middle case gets its plain eighth, 512 of 4096.
    EXPECT_EQ(MemoryMargin(512 * kMiB), 128 * kMiB);
    EXPECT_EQ(MemoryMargin(4096 * kMiB), 512 * kMiB);
    EXPECT_EQ(MemoryMargin(64 * 1024 * kMiB), 1024 * kMiB);
    {
        // 100 MB is less than the 128 MB margin, so the unsigned subtraction has to stop at 0
        // instead of wrapping to a huge amount.
        MemoryScope scope(100 * kMiB);
        EXPECT_EQ(AvailableMemoryBytes(), 0u);
    }
    const std::string meminfo = "MemTotal:       24576000 kB\nMemFree:         1000000 kB\n"
                                "MemAvailable:    8388608 kB\nBuffers:          123 kB\n";
    EXPECT_EQ(ParseMemAvailable(meminfo), uint64_t(8388608) * 1024);
    EXPECT_EQ(ParseMemAvailable("MemTotal: 5 kB\n"), 0u);
    // The name has to match from its first letter; finding it inside a longer name does not count.
    // A missing line or a value without digits gives 0 too.
    EXPECT_EQ(ParseMemAvailable("XMemAvailable: 5 kB\n"), 0u);
    EXPECT_EQ(ParseMemAvailable("MemAvailable: none\n"), 0u);
}

} // namespace
