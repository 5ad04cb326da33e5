/*
 * Drives CImageStream through its memory and FILE-backed forms, where reads, writes and seeks
 * share one position. Element counts follow fread and fwrite, while failed calls answer -1 or 0
 * instead of stopping. Ownership is tested too: closing an attached FILE leaves it usable, and a
 * moved-from stream is closed.
 */
#include <gtest/gtest.h>

#include <vector>

#include "TestUtil.h"
#include "core/ImageStream.h"

TEST(ImageStream, MemoryGrowsByPages)
{
    CImageStream s(CImageStream::MemoryKind);
    std::vector<uint8_t> data(5000, 7);
    // 5000 bytes need two pages of 4096, so capacity becomes 8192 while size stays at 5000.
    EXPECT_EQ(s.Write(data.data(), 1, data.size()), 5000u);
    EXPECT_EQ(s.capacity, 8192);
    EXPECT_EQ(s.size, 5000);
    EXPECT_EQ(s.Tell(), 5000);
}

TEST(ImageStream, MemorySeekAndRead)
{
    const uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7};
    CImageStream s(bytes, sizeof bytes);
    EXPECT_EQ(s.Seek(-1, SEEK_SET), -1);
    EXPECT_EQ(s.Tell(), 0);
    EXPECT_EQ(s.Seek(2, 3), -1);
    uint16_t words[4] = {};
    EXPECT_EQ(s.Read(words, 2, 4), 3u); // only whole elements count; every byte is consumed
    EXPECT_EQ(s.GetC(), -1);
    EXPECT_NE(s.Eof(), 0);
    // Two before the end of 7 bytes is offset 5, which holds 6.
    EXPECT_EQ(s.Seek(-2, SEEK_END), 0);
    EXPECT_EQ(s.GetC(), 6);
    EXPECT_EQ(s.Seek(100, SEEK_SET), 0); // beyond the end is allowed
    EXPECT_EQ(s.Read(words, 1, 1), 0u);
    EXPECT_EQ(s.Seek(0, SEEK_SET), 0);
    EXPECT_EQ(s.PutC(0xAB), 0xAB);
    EXPECT_EQ(s.Data()[0], 0xAB);
}

TEST(ImageStream, ClosedAndAttachedStreams)
{
    CImageStream closed(CImageStream::FileKind);
    uint8_t b = 0;
    EXPECT_EQ(closed.Read(&b, 1, 1), 0u);
    EXPECT_EQ(closed.GetC(), -1);
    EXPECT_EQ(closed.Tell(), -1);
    EXPECT_EQ(closed.Close(), 0);

    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    {
        CImageStream s(f);
        EXPECT_EQ(s.PutC('x'), 'x');
        EXPECT_EQ(s.Close(), -1); // attached: left open
    }
    // Works only because Close left the FILE open.
    std::rewind(f);
    EXPECT_EQ(std::fgetc(f), 'x');
    std::fclose(f);
}

TEST(ImageStream, MoveLeavesTheSourceClosed)
{
    const uint8_t bytes[] = {9, 8};
    CImageStream a(bytes, 2);
    CImageStream b(std::move(a));
    EXPECT_FALSE(a.IsOpen());
    EXPECT_EQ(b.GetC(), 9);
}
