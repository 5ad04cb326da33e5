/*
 * Checks what CDibImage's Encode and Decode leave behind when they refuse or fail: the last error,
 * the picture in memory and the file on disk. The format tests work on memory streams or raw
 * bytes, the save tests on real files in a temporary folder that they read back afterwards.
 * Successful saves serve as the counterpart, showing that the target is replaced whole while its
 * mode and a link to it survive.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "TestUtil.h"
#include "core/DibImage.h"

using testutil::TempDir;

TEST(Dispatch, UnsupportedCodesWriteNothing)
{
    CDibImage img(2, 2, 24, 0);
    // The read-only formats and codes past the table.
    for (uint32_t code : {uint32_t(IMAGE_FORMAT_PCX), uint32_t(IMAGE_FORMAT_HEIF), IMAGE_FORMAT_COUNT, 1000u}) {
        CImageStream s(CImageStream::MemoryKind);
        // The same image serves all rounds, so without this reset the message of the round before
        // would satisfy the check.
        img.SetLastError("");
        EXPECT_FALSE(img.Encode(s, code));
        EXPECT_STREQ(img.GetLastError(), "Unsupported operation for this format");
        EXPECT_EQ(s.Size(), 0);
    }
    CImageStream in(CImageStream::MemoryKind);
    EXPECT_FALSE(img.Decode(in, IMAGE_FORMAT_COUNT));
    EXPECT_STREQ(img.GetLastError(), "Unsupported operation for this format");
}

TEST(Dispatch, FailedDecodeKeepsTheImage)
{
    std::unique_ptr<CDibImage> img(testutil::MakeRandom(3, 2, 8, 5));
    CDibImage before(*img, true, false, false);
    // 14 bytes are exactly a BMP file header, so reading gets past it and fails at the info
    // header.
    std::vector<uint8_t> junk = {'B', 'M', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_FALSE(testutil::DecodeBytes(*img, junk, IMAGE_FORMAT_BMP));
    EXPECT_STREQ(img->GetLastError(), "Error reading BMP info");
    EXPECT_TRUE(testutil::SamePixels(*img, before));
    EXPECT_EQ(img->GetPaletteColor(17), before.GetPaletteColor(17));
}

TEST(Dispatch, OpenFailureLeavesLastError)
{
    CDibImage img;
    img.SetLastError("previous");
    EXPECT_FALSE(img.Decode("/nonexistent/file.bmp", IMAGE_FORMAT_BMP));
    EXPECT_STREQ(img.GetLastError(), "previous");
}

TEST(Dispatch, FailedSaveKeepsTheExistingFile)
{
    TempDir dir;
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    dir.Write("keep.gif", old);
    chmod(dir.Path("keep.gif").c_str(), 0640);
    CDibImage empty;
    EXPECT_FALSE(empty.Encode(dir.Path("keep.gif").c_str(), IMAGE_FORMAT_BMP)); // nothing to write
    EXPECT_EQ(dir.Read("keep.gif"), old);
    EXPECT_FALSE(empty.Encode(dir.Path("keep.gif").c_str(), IMAGE_FORMAT_PCX));
    EXPECT_EQ(dir.Read("keep.gif"), old);

    CDibImage img(2, 2, 24, 0);
    ASSERT_TRUE(img.Encode(dir.Path("keep.gif").c_str(), IMAGE_FORMAT_BMP));
    // File header 14, info header 40, then two rows of 2 * 3 = 6 bytes, each padded to 8.
    EXPECT_EQ(dir.Read("keep.gif").size(), 14u + 40 + 16);
    struct stat st {};
    stat(dir.Path("keep.gif").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u); // the replaced file keeps its permissions
    // No temporary files are left beside the target.
    int entries = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.Path("")))
        entries++;
    EXPECT_EQ(entries, 1);
}

TEST(Dispatch, SaveIntoAMissingFolderFails)
{
    CDibImage img(2, 2, 24, 0);
    EXPECT_FALSE(img.Encode("/nonexistent-folder/x.bmp", IMAGE_FORMAT_BMP));
}

TEST(Dispatch, ReadOnlyTargetsAreRefusedAndLinksFollowed)
{
    TempDir dir;
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    dir.Write("ro.bmp", old);
    // Renaming over a file needs write permission only on its folder, so the refusal has to come
    // from a look at the file's own mode.
    chmod(dir.Path("ro.bmp").c_str(), 0444);
    CDibImage img(2, 2, 24, 0);
    EXPECT_FALSE(img.Encode(dir.Path("ro.bmp").c_str(), IMAGE_FORMAT_BMP));
    EXPECT_STREQ(img.GetLastError(), "The file is read-only");
    EXPECT_EQ(dir.Read("ro.bmp"), old);

    dir.Write("real.bmp", old);
    // The relative target resolves against the link's own folder.
    ASSERT_EQ(symlink("real.bmp", dir.Path("link.bmp").c_str()), 0);
    ASSERT_TRUE(img.Encode(dir.Path("link.bmp").c_str(), IMAGE_FORMAT_BMP));
    struct stat st {};
    // lstat describes the link itself; stat would follow it and report a regular file either way.
    ASSERT_EQ(lstat(dir.Path("link.bmp").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(dir.Read("real.bmp").size(), 70u);
}
