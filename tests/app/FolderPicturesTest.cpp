// The natural order of file names and the listing of a folder's pictures.
#include "app/document/FolderPictures.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <unistd.h>

#include "AppTestUtil.h"

using apptest::EventuallyTrue;

namespace {

// One byte is enough, since these tests depend on a file's name and kind and not on a decodable
// picture. The ASSERT leaves only this helper, so the calling test runs on after a failed open.
void Touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write("x");
}

// Reduces a comparison result to -1, 0 or 1, so the tests fix the order but not the size of the
// number returned: 7 gives 1 - 0 = 1, -7 gives 0 - 1 = -1.
int Sign(int v) { return (v > 0) - (v < 0); }

} // namespace

TEST(NaturalOrder, ComparesDigitRunsByValueAndLettersIgnoringCase)
{
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    const Case cases[] = {
        {"img2.jpg", "img10.jpg", -1},
        {"img10.jpg", "img2.jpg", 1},
        {"img2.jpg", "img2.jpg", 0},
        {"IMG2.jpg", "img10.jpg", -1},     // case-folded
        {"b.jpg", "A.jpg", 1},             // letters before case
        {"a.jpg", "A.jpg", 1},             // equal ignoring case: code units decide ('A' < 'a')
        {"a1.jpg", "a01.jpg", -1},         // equal values: fewer leading zeros first
        {"a01.jpg", "a1.jpg", 1},
        {"a001b2", "a1b10", -1},           // later runs still count before the zeros
        {"x9", "x10", -1},
        {"x", "x1", -1},                   // a prefix first
        {"1.jpg", "a.jpg", -1},            // digits before letters, as their characters are
        {"page99999999999999999999", "page100000000000000000000", -1}, // longer than any integer
        {"p0", "p00", -1},
        {"img 2", "img 10", -1},
        {"", "a", -1},
        {"\xc3\x89t\xc3\xa9 2.jpg", "\xc3\xa9t\xc3\xa9 10.jpg", -1}, // non-ASCII letters fold too
    };
    for (const Case& c : cases) {
        const QString a = QString::fromUtf8(c.a);
        const QString b = QString::fromUtf8(c.b);
        EXPECT_EQ(Sign(NaturalCompare(a, b)), c.expected) << c.a << " vs " << c.b;
        // The swapped pair must give the opposite sign, or sorting with this order would be
        // undefined. For equal names the expected value stays 0.
        EXPECT_EQ(Sign(NaturalCompare(b, a)), -c.expected) << c.b << " vs " << c.a;
    }
}

TEST(NaturalOrder, SortsAFolderAsAPersonCounts)
{
    QStringList names = {"img10.png", "img1.png", "IMG3.png", "img2.png", "img02.png", "img100.png", "a.png"};
    // std::sort is not stable, so "img2.png" and "img02.png" land in a fixed order only because
    // the comparison itself breaks the tie by leading zeros.
    std::sort(names.begin(), names.end(), NaturalLess);
    EXPECT_EQ(names, QStringList({"a.png", "img1.png", "img2.png", "img02.png", "IMG3.png", "img10.png",
                                  "img100.png"}));
}

TEST(FolderPictures, PictureNamesByExtensionNotHiddenAnyCase)
{
    struct Case {
        const char* name;
        bool picture;
    };
    const Case cases[] = {
        {"a.jpg", true}, {"a.JPEG", true}, {"a.Png", true},   {"a.bmp", true},   {"a.gif", true},
        {"a.tif", true}, {"a.tiff", true}, {"a.tga", true},   {"a.pcx", true},   {"a.ico", true},
        {"a.dlr", true}, {"a.DLR", true},  {"a.webp", true},  {"a.txt", false},  {"a.raw", false},
        {"noext", false}, {".a.jpg", false}, {".jpg", false}, {"a.jpg.txt", false}, {"a.", false},
        {"", false},
    };
    // Only a name is passed, so no file has to exist. The last extension decides: "a.jpg.txt" is
    // refused despite the "jpg" inside it.
    for (const Case& c : cases)
        EXPECT_EQ(CFolderPictures::IsPictureName(QString::fromUtf8(c.name)), c.picture) << c.name;
}

TEST(FolderPictures, ListsOnlyRegularPictureFilesInNaturalOrder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char* name : {"img10.jpg", "img2.JPG", "Img1.png", ".hidden.jpg", "notes.txt", "scan.dlr", "noext"})
        Touch(dir.filePath(QString::fromLatin1(name)));
    // A folder with a picture's name has to stay out of the list, so the extension alone is not
    // enough here.
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.jpg"));
    // A link to a picture is a picture; a dangling link is not.
    ASSERT_EQ(symlink("img10.jpg", dir.filePath("link.jpg").toLocal8Bit().constData()), 0);
    // symlink() stores its target without checking it, so a link to an absent file can be made.
    // Both targets are relative and resolve in the link's own folder, whatever the working
    // directory is.
    ASSERT_EQ(symlink("gone.jpg", dir.filePath("dangling.jpg").toLocal8Bit().constData()), 0);
    EXPECT_EQ(CFolderPictures::ListFolder(dir.path()),
              QStringList({"Img1.png", "img2.JPG", "img10.jpg", "link.jpg", "scan.dlr"}));
    // A folder that does not exist gives an empty list, the same as one without pictures.
    EXPECT_TRUE(CFolderPictures::ListFolder(dir.filePath("missing")).isEmpty());
}

TEST(FolderPictures, FollowsFilesAddedAndRemoved)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Touch(dir.filePath("b2.jpg"));
    Touch(dir.filePath("b10.jpg"));
    CFolderPictures pictures;
    // Connected before Follow(), so that no signal of the first listing can be missed.
    QSignalSpy listed(&pictures, &CFolderPictures::Listed);
    pictures.Follow(dir.path());
    // Names() waits for the worker's first listing.
    EXPECT_EQ(pictures.Names(), QStringList({"b2.jpg", "b10.jpg"}));
    EXPECT_TRUE(pictures.IsListed());
    // Drops the signals received so far, so that the count below is about what follows.
    listed.clear();
    Touch(dir.filePath("b3.jpg"));
    ASSERT_TRUE(QFile::remove(dir.filePath("b10.jpg")));
    Touch(dir.filePath(".b4.jpg"));
    // The changes are noticed some time after they are made, so the lambda reads the list afresh
    // at each try. The hidden .b4.jpg must not show up in it.
    EXPECT_TRUE(EventuallyTrue([&] { return pictures.ListedNames() == QStringList({"b2.jpg", "b3.jpg"}); }))
        << pictures.ListedNames().join(' ').toStdString();
    // Only a lower bound, because several changes may be covered by one listing.
    EXPECT_GE(listed.count(), 1);
    // The folder going away leaves no pictures.
    ASSERT_TRUE(QDir(dir.path()).removeRecursively());
    EXPECT_TRUE(EventuallyTrue([&] { return pictures.ListedNames().isEmpty(); }));
}
