/*
 * Checks the list of recently opened files from adding paths through to the File menu. Most tests
 * drive a CRecentFileList directly: paths go in through Add or Load, and the results are read back
 * through Entries, MenuTexts or the profile text that Save writes. Tests that touch the profile
 * work in a temporary folder, either by pointing XDG_CONFIG_HOME at it or by passing Load a path.
 * The last test runs the whole program and compares its menu actions with the same shortening
 * rule.
 */
#include "app/framework/RecentFileList.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "AppTestUtil.h"
#include "app/commands/CommandIds.h"

TEST(RecentFileList, AddKeepsNineNewestFirstWithoutDuplicates)
{
    CRecentFileList list;
    for (int i = 1; i <= 11; ++i)
        ASSERT_TRUE(list.Add(QStringLiteral("/pics/%1.png").arg(i)));
    // Eleven adds leave 11 down to 3: the two oldest, 1 and 2, fell off the end.
    ASSERT_EQ(list.Entries().size(), 9);
    EXPECT_EQ(list.Entries().front(), "/pics/11.png");
    EXPECT_EQ(list.Entries().back(), "/pics/3.png");
    // The path is cleaned before it is compared, so 5 moves from the middle to the front and
    // nothing is pushed out.
    ASSERT_TRUE(list.Add("/pics/../pics/5.png")); // the same file by another spelling
    EXPECT_EQ(list.Entries().size(), 9);
    EXPECT_EQ(list.Entries().front(), "/pics/5.png");
    EXPECT_EQ(list.Entries().count("/pics/5.png"), 1);
    EXPECT_EQ(list.Entries()[1], "/pics/11.png");
    // Only index 0 exists; -1 and 42 must be ignored, so the size drops by one, from 9 to 8.
    list.Remove(0);
    list.Remove(-1);
    list.Remove(42);
    EXPECT_EQ(list.Entries().size(), 8);
    EXPECT_EQ(list.Entries().front(), "/pics/11.png");
}

TEST(RecentFileList, AddMakesPathsAbsoluteAndRefusesLineBreaks)
{
    CRecentFileList list;
    ASSERT_TRUE(list.Add("relative.dlr"));
    EXPECT_EQ(list.Entries().front(), QDir::current().absoluteFilePath("relative.dlr"));
    // The profile holds one entry per line, so a path with a line break could not be read back as
    // one entry. A refused path leaves the list as it was.
    EXPECT_FALSE(list.Add("/a\nb.png"));
    EXPECT_FALSE(list.Add("/a\rb.png"));
    EXPECT_FALSE(list.Add(""));
    EXPECT_EQ(list.Entries().size(), 1);
}

TEST(RecentFileList, ProfilePathFollowsXdgConfigHome)
{
    {
        ScopedEnv env("XDG_CONFIG_HOME", "/cfg/home");
        EXPECT_EQ(CRecentFileList::ProfilePath(), "/cfg/home/lumacrest/lumacrest.ini");
    }
    const QString fallback = QDir::homePath() + "/.config/lumacrest/lumacrest.ini";
    // An empty or relative value counts as unset, and the path falls back to .config in the home
    // folder.
    for (const char* value : {"", "relative/dir"}) {
        ScopedEnv env("XDG_CONFIG_HOME", value);
        EXPECT_EQ(CRecentFileList::ProfilePath(), fallback) << value;
    }
}

TEST(RecentFileList, SaveWritesExactlyTheFrameworkNamesAndKeepsOtherSections)
{
    QTemporaryDir dir;
    ScopedEnv env("XDG_CONFIG_HOME", dir.path().toUtf8());
    const QString path = CRecentFileList::ProfilePath();
    // The folder must exist before the test can put its own profile there.
    ASSERT_TRUE(QDir().mkpath(dir.filePath("lumacrest")));
    ASSERT_TRUE(WriteAll(path, "[Recent File List]\nFile1=/old.png\nFile7=/stale.png\n[Other]\nkeep=me\n"));
    CRecentFileList list;
    list.Add("/pictures/cam 1.dlr");
    list.Add("/pictures/b&w.bmp");
    ASSERT_TRUE(list.Save());
    // The old section is replaced as a whole, so the stale File7 goes too, and the new one follows
    // the sections that were kept. The file added last becomes File1.
    EXPECT_EQ(ReadAll(path), "[Other]\nkeep=me\n\n"
                             "[Recent File List]\nFile1=/pictures/b&w.bmp\nFile2=/pictures/cam 1.dlr\n");
    CRecentFileList back;
    back.Load();
    EXPECT_EQ(back.Entries(), list.Entries());
}

TEST(RecentFileList, HostileProfileEntriesAreDropped)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("lumacrest.ini");
    QByteArray text = "[Recent File List]\r\n";
    text += "File1=/ok/one.png\r\n";
    text += "File2=relative.png\r\n";
    text += "File3=/with\rcr.png\r\n";
    text += "File4=\r\n";
    text += "File5=/ok/one.png\r\n";
    text += "File6=/bin\x01.png\r\n";
    text += "File7=/ok/two.png\r\n";
    text += "File10=/ok/ten.png\r\n";
    // The first File1 wins over this repeated key. File10 is past the nine slots, and File5
    // repeats a path already taken, so only one.png and two.png remain.
    text += "File1=/ok/dup-key.png\r\n";
    ASSERT_TRUE(WriteAll(path, text));
    CRecentFileList list;
    list.Load(path);
    EXPECT_EQ(list.Entries(), QStringList({"/ok/one.png", "/ok/two.png"}));
    // Loading a missing profile empties the list instead of keeping the earlier entries.
    list.Load(dir.filePath("missing.ini"));
    EXPECT_TRUE(list.Entries().isEmpty());
}

TEST(RecentFileList, MenuTextsNumberAndShortenTheEntries)
{
    CRecentFileList list;
    list.Add("/home/user/pictures/holidays/beach.png");
    list.Add("/work/R&D.bmp");
    list.Add("/work/cam.dlr");
    const QStringList texts = list.MenuTexts("/work");
    // A file directly in the given folder is shown by name alone, and '&' is doubled because a
    // single one would mark a shortcut key in the menu.
    EXPECT_EQ(texts, QStringList({"&1 cam.dlr", "&2 R&&D.bmp", "&3 /home/.../holidays/beach.png"}));
    EXPECT_EQ(list.MenuTexts("/elsewhere")[0], "&1 /work/cam.dlr");
}

TEST(RecentFileList, AbbreviatePathKeepsTheEnds)
{
    struct Case {
        const char* path;
        int max;
        const char* shown;
    };
    // The beach path has 38 characters, so it fits in 40. At 30 it keeps the first folder and as
    // many last folders as fit (28 characters); at 20 only the name follows the dots (19). At 18
    // even that is too long and the bare name is left, which is never cut, even when it exceeds
    // the limit itself.
    const Case cases[] = {
        {"/short/name.png", 30, "/short/name.png"},
        {"/home/user/pictures/holidays/beach.png", 30, "/home/.../holidays/beach.png"},
        {"/home/user/pictures/holidays/beach.png", 40, "/home/user/pictures/holidays/beach.png"},
        {"/home/user/pictures/holidays/beach.png", 20, "/home/.../beach.png"},
        {"/home/user/pictures/holidays/beach.png", 18, "beach.png"},
        {"/a/very-long-file-name-that-does-not-fit.png", 30, "very-long-file-name-that-does-not-fit.png"},
        {"/averyveryverylongfirstfolder/x.png", 30, "x.png"},
        {"/root-level-file-with-a-long-name.png", 30, "root-level-file-with-a-long-name.png"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CRecentFileList::AbbreviatePath(c.path, c.max), c.shown) << c.path << " " << c.max;
}

using apptest::AppTest;
using apptest::Ramp;

// The File menu shows the list as MenuTexts gives it: a long path shortened, '&' kept as text,
// a file of the current folder by its name; the entry still opens its whole path.
TEST_F(AppTest, FileMenuShowsShortenedEntriesWithTheirAmpersands)
{
    ASSERT_TRUE(QDir().mkpath(FilePath("a folder with a rather long name/and another one")));
    const QString far =
        WriteImage("a folder with a rather long name/and another one/R&D.bmp", *Ramp(2, 2), IMAGE_FORMAT_BMP);
    const QString near = WriteImage("Tom & Jerry.bmp", *Ramp(2, 2), IMAGE_FORMAT_BMP);
    // Opened first, so it ends up second in the menu.
    ASSERT_NE(Open(far), nullptr);
    ASSERT_NE(Open(near), nullptr);
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(m_files.path()));
    // The texts depend on the current folder, so the menu is refreshed after the change and read
    // before the folder is restored.
    Commands()->UpdateAll();
    const QString first = Commands()->Action(ID_FILE_MRU_FILE1)->text();
    const QString second = Commands()->Action(ID_FILE_MRU_FILE1 + 1)->text();
    QDir::setCurrent(previous);
    EXPECT_EQ(first, "&1 Tom && Jerry.bmp");
    const QString shown = CRecentFileList::AbbreviatePath(far, CRecentFileList::kMaxDisplayLength);
    // Makes sure the long path really was shortened, or the next check would prove nothing about
    // shortening.
    EXPECT_LT(shown.size(), far.size());
    EXPECT_EQ(second, "&2 " + QString(shown).replace("&", "&&"));
    // With no document left open, the one found afterwards can only come from the menu entry.
    Run(ID_WINDOW_CLOSE_ALL);
    EXPECT_TRUE(Run(ID_FILE_MRU_FILE1 + 1));
    ASSERT_EQ(Docs().size(), 1u);
    EXPECT_EQ(Docs()[0]->GetPathName(), far);
}
