/*
 * Exercises CIniFile both on text in memory and on real files in temporary folders. Parse and Load
 * fill the object that Get reads, where a null string means that the key is absent; Set, Remove
 * and RemoveSection change it, and ToText and Save write it out. Two rules tie the tests together:
 * what Set accepts must come back unchanged from Parse, and a bad line is dropped without spoiling
 * its neighbours. The tests share no state, since each builds its own objects and files.
 */
#include "app/framework/IniFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "AppTestUtil.h"

#include <sys/stat.h>

TEST(IniFile, ParsesSectionsKeysAndLineEndings)
{
    CIniFile ini;
    // Mixes both kinds of line ending and puts blanks around a key and its value, which must be
    // trimmed.
    ini.Parse("; comment\r\n[Recent File List]\r\nFile1=/a/b c.png\r\n  File2 =  /x/y.gif  \n"
              "# other comment\n[Other]\nkey=value\n[recent file list]\nFile3=/z.bmp\nno equals sign\n");
    EXPECT_EQ(ini.Get("Recent File List", "File1"), "/a/b c.png");
    EXPECT_EQ(ini.Get("Recent File List", "File2"), "/x/y.gif");
    EXPECT_EQ(ini.Get("RECENT FILE LIST", "file3"), "/z.bmp"); // a repeated section adds to the first
    EXPECT_EQ(ini.Get("Other", "key"), "value");
    // Null and empty differ: a key stored with an empty value gives a string that is not null.
    EXPECT_TRUE(ini.Get("Other", "missing").isNull());
    EXPECT_TRUE(ini.Get("Missing", "key").isNull());
}

TEST(IniFile, HostileLinesAreSkipped)
{
    QByteArray text = "key=before any section\n[S]\nFile1=first\nFile1=second\n";
    // The literal is split because a hex escape takes in all hex digits that follow, and b is one
    // of them.
    text += "Bin=a\x01" "b\n";
    // The length is given because the text holds a zero byte, at which the constructor would
    // otherwise stop. The 8 counts that byte and the line feed.
    text += QByteArray("Nul=a\0b\n", 8);
    // The value alone fills the limit, so the key in front of it takes the line over.
    text += "Long=" + QByteArray(CIniFile::kMaxLineBytes, 'x') + "\n";
    // A broken header also ends the section before it, so Lost must not land in S. The second [S]
    // then takes S up again.
    text += "=no key\n[unclosed\nLost=after the broken header\n[S]\nAfter=ok\n";
    text += "Bad=\xff\xfe utf8\n";
    CIniFile ini;
    ini.Parse(text);
    EXPECT_TRUE(ini.Get("S", "key").isNull());
    EXPECT_EQ(ini.Get("S", "File1"), "first"); // the first of two equal keys counts
    EXPECT_TRUE(ini.Get("S", "Bin").isNull());
    EXPECT_TRUE(ini.Get("S", "Nul").isNull());
    EXPECT_TRUE(ini.Get("S", "Long").isNull());
    EXPECT_TRUE(ini.Get("S", "Lost").isNull());
    EXPECT_EQ(ini.Get("S", "After"), "ok");
    EXPECT_FALSE(ini.Get("S", "Bad").isEmpty()); // undecodable bytes are replaced, not fatal
}

TEST(IniFile, LoadReadsOnlyTheHeadOfAHugeFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("big.ini");
    QByteArray text = "[S]\nFirst=1\n";
    // The opening text and each padding line are 12 bytes long, so the loop stops at the first
    // multiple of 12 that is no more than 8 bytes short of the limit. Changing either text moves
    // the place where the cut falls.
    while (text.size() < CIniFile::kMaxFileBytes - 8)
        text += "Pad=padding\n";
    text += "Cut=0123456789abcdef\n"; // straddles the limit: must not come back half read
    text += "Beyond=1\n";
    text += QByteArray(1 << 20, 'y');
    ASSERT_TRUE(WriteAll(path, text));
    CIniFile ini;
    ASSERT_TRUE(ini.Load(path));
    EXPECT_EQ(ini.Get("S", "First"), "1");
    EXPECT_TRUE(ini.Get("S", "Cut").isNull());
    EXPECT_TRUE(ini.Get("S", "Beyond").isNull());
}

TEST(IniFile, LoadRefusesWhatIsNotARegularFile)
{
    QTemporaryDir dir;
    CIniFile ini;
    // Gives the object some content, so that the failed load below has something to clear.
    ini.Set("S", "k", "v");
    EXPECT_FALSE(ini.Load(dir.filePath("missing.ini")));
    EXPECT_TRUE(ini.Get("S", "k").isNull()); // a failed load leaves nothing behind
    EXPECT_FALSE(ini.Load(dir.path()));
    const QString fifo = dir.filePath("fifo");
    // The owner may read and write the pipe, so a refusal cannot be put down to missing
    // permission.
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_FALSE(ini.Load(fifo)); // returns at once instead of waiting for a writer
}

TEST(IniFile, SetRefusesWhatCannotBeReadBack)
{
    struct Case {
        const char* section;
        const char* key;
        QString value;
        bool accepted;
    };
    // The refused names are those Parse would read differently: a semicolon starts a comment, a
    // bracket a header, an equals sign ends the key early, and outer blanks are trimmed. A line
    // break in a value would start a new line, and a value as long as the limit leaves no room for
    // its key.
    const Case cases[] = {
        {"Recent File List", "File1", "/home/u/a b.png", true},
        {"S", "k", "", true},
        {"S", "k", "tab\tinside", true},
        {"S", "k", "line\nbreak", false},
        {"S", "k", "carriage\rreturn", false},
        {"S", "k", QString(CIniFile::kMaxLineBytes, u'x'), false},
        {"S]", "k", "v", false},
        {"S\n", "k", "v", false},
        {" S", "k", "v", false},
        {"", "k", "v", false},
        {"S", "", "v", false},
        {"S", "a=b", "v", false},
        {"S", "[k", "v", false},
        {"S", ";k", "v", false},
        {"S", "k ", "v", false},
    };
    for (const Case& c : cases) {
        CIniFile ini;
        EXPECT_EQ(ini.Set(c.section, c.key, c.value), c.accepted) << c.section << "/" << c.key;
        // A refused Set must store nothing, while an accepted empty value must still be found.
        EXPECT_EQ(ini.Get(c.section, c.key).isNull(), !c.accepted) << c.section << "/" << c.key;
    }
}

TEST(IniFile, ValuesSurviveTheRoundTrip)
{
    // Outer blanks, quotes, equals signs and leading marks are what a reader might strip or
    // misread, so writing must protect them.
    const QString values[] = {"plain", " leading blank", "trailing blank ", "\"quoted\"", "\"",
        "a=b=c", "; not a comment", "[not a section]", QString::fromUtf8("Bilder/Grüße €.png"), ""};
    CIniFile ini;
    for (int i = 0; i < int(std::size(values)); ++i)
        ASSERT_TRUE(ini.Set("S", QStringLiteral("k%1").arg(i), values[i]));
    // A second object makes sure that the values come from the text and not from what the first
    // one still holds.
    CIniFile back;
    back.Parse(ini.ToText());
    for (int i = 0; i < int(std::size(values)); ++i)
        EXPECT_EQ(back.Get("S", QStringLiteral("k%1").arg(i)), values[i]);
}

TEST(IniFile, SetReplacesRemoveDeletes)
{
    CIniFile ini;
    ini.Set("A", "x", "1");
    // Keys match without regard to case. The value is replaced, but the first spelling and its
    // position stay, hence x=2.
    ini.Set("A", "X", "2");
    ini.Set("A", "y", "3");
    ini.Set("B", "z", "4");
    EXPECT_EQ(ini.ToText(), "[A]\nx=2\ny=3\n\n[B]\nz=4\n");
    ini.Remove("a", "Y");
    ini.RemoveSection("b");
    // The blank line between sections goes with the removed one.
    EXPECT_EQ(ini.ToText(), "[A]\nx=2\n");
}

TEST(IniFile, SaveCreatesTheFolderAndReplacesTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("deep/er/lumacrest.ini");
    CIniFile ini;
    ini.Set("Recent File List", "File1", "/a.png");
    ASSERT_TRUE(ini.Save(path)) << ini.LastError().toStdString();
    EXPECT_EQ(ReadAll(path), "[Recent File List]\nFile1=/a.png\n");
    // The first save had to create the folders; this one meets an existing file.
    ini.Set("Recent File List", "File1", "/b.png");
    ASSERT_TRUE(ini.Save(path));
    EXPECT_EQ(ReadAll(path), "[Recent File List]\nFile1=/b.png\n");
    EXPECT_EQ(QDir(dir.filePath("deep/er")).entryList(QDir::Files | QDir::Hidden).size(), 1); // no temporary left
}

TEST(IniFile, FailedSaveLeavesTheOldFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("lumacrest.ini");
    ASSERT_TRUE(WriteAll(path, "[S]\nk=old\n"));
    // Replacing a file by renaming another over it needs only a writable folder, so the mode of
    // the old file has to be looked at for this refusal.
    ASSERT_EQ(chmod(QFile::encodeName(path).constData(), 0400), 0); // refused even for root
    CIniFile ini;
    ini.Set("S", "k", "new");
    EXPECT_FALSE(ini.Save(path));
    EXPECT_FALSE(ini.LastError().isEmpty());
    EXPECT_EQ(ReadAll(path), "[S]\nk=old\n");
    CIniFile blocked;
    blocked.Set("S", "k", "v");
    ASSERT_TRUE(WriteAll(dir.filePath("file"), "x"));
    EXPECT_FALSE(blocked.Save(dir.filePath("file/sub/lumacrest.ini"))); // a file where the folder goes
}
