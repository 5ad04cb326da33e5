// No save loses a file: Save As through the program, with the file layer failing at each step
// (temporary file, write, full disk, sync, close, rename) or the target read-only, keeps the
// existing file byte for byte and shows why in its message box; the recent-file list is written
// the same way; a damaged or hostile profile file is read without harm. Save As to WebP and AVIF
// writes at the image's quality.
#include <QDir>
#include <QLineEdit>
#include <QRandomGenerator>

#include <sys/stat.h>

#include "AppTestUtil.h"
#include "TestUtil.h"
#include "app/commands/CommandIds.h"
#include "app/framework/RecentFileList.h"
#include "FileFaults.h"
#include "OperationTestUtil.h"

using namespace apptest;

namespace {

using filefaults::FaultyCalls;
using filefaults::Fault;
using filefaults::kFaults;

struct SaveFormat {
    const char* extension;
    uint32_t code;
};

const SaveFormat kSaveFormats[] = {
    {"bmp", IMAGE_FORMAT_BMP}, {"gif", IMAGE_FORMAT_GIF}, {"jpg", IMAGE_FORMAT_JPG}, {"png", IMAGE_FORMAT_PNG},
    {"ico", IMAGE_FORMAT_ICO}, {"tif", IMAGE_FORMAT_TIF}, {"tga", IMAGE_FORMAT_TGA}, {"webp", IMAGE_FORMAT_WEBP},
    {"avif", IMAGE_FORMAT_AVIF},
};

uint32_t DepthFor(uint32_t code) { return code == IMAGE_FORMAT_GIF ? 8 : 24; }

QStringList FolderEntries(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Save As through its command and dialog: the name typed, the overwrite question answered with
// Yes and the error, if any, with OK; the save waited for. The texts of the message boxes met.
std::vector<QString> SaveAsThroughTheDialog(CCommandManager* commands, const std::vector<CLumacrestDoc*>& docs,
                                            const QString& target)
{
    ModalScript script({OnDialog("Save image file",
                                 [&](QDialog* d) {
                                     d->findChild<QLineEdit*>("fileNameEdit")->setText(target);
                                     d->accept();
                                 }),
                        AnswerMessage(QMessageBox::Yes), AnswerMessage(QMessageBox::Ok)});
    commands->Execute(ID_FILE_SAVE_AS);
    Flush();
    EXPECT_TRUE(WaitForSaves(docs));
    return script.m_messages;
}

} // namespace

// Short monitor pauses: each save ends with the monitor's report.
class SaveSafety : public CommandTest {
protected:
    // A document made inside the program (so Save As asks for a name) holding random pixels
    // whose file takes more than three of the writer's 64 KB blocks: 8 bits for GIF, 24 bits
    // for the others (JPEG takes no palette), the icon at its largest size (255).
    CLumacrestDoc* NewDocument(uint32_t code)
    {
        std::unique_ptr<CDibImage> image(code == IMAGE_FORMAT_ICO ? testutil::MakeRandom(255, 255, 24, 77)
                                                                   : testutil::MakeRandom(800, 600, DepthFor(code), 77));
        return m_app->NewImageDocument(std::move(image), [] { return QString("Copy 1 of random"); });
    }
};

TEST_F(SaveSafety, EveryFailingStepKeepsTheFileAndNamesTheReason)
{
    FaultyCalls restore;
    for (const SaveFormat& format : kSaveFormats) {
        CLumacrestDoc* doc = NewDocument(format.code);
        ASSERT_NE(doc, nullptr);
        // The existing file: another picture in the same format.
        std::unique_ptr<CDibImage> old(testutil::MakeRandom(40, 30, DepthFor(format.code), 5));
        const QString target = WriteImage(QStringLiteral("existing.%1").arg(format.extension), *old, format.code);
        const QByteArray original = ReadAll(target);
        ASSERT_FALSE(original.isEmpty());
        for (const Fault& fault : kFaults) {
            SCOPED_TRACE(std::string(format.extension) + ": " + fault.name);
            filefaults::Reset();
            fault.install(AtomicFileCalls());
            const std::vector<QString> messages = SaveAsThroughTheDialog(Commands(), Docs(), target);
            AtomicFileCalls() = AtomicFileIo{};
            ASSERT_EQ(messages.size(), 2u); // the overwrite question, then the failure
            EXPECT_EQ(messages[1], QString(fault.message));
            EXPECT_EQ(ReadAll(target), original);
            EXPECT_EQ(FolderEntries(m_files.path()).filter("existing.").size(), 1) << "a temporary file was left";
            EXPECT_TRUE(doc->GetPathName().isEmpty()); // the document did not take the name
        }
        // Once nothing fails the same save replaces the file and the document takes its name.
        const std::vector<QString> messages = SaveAsThroughTheDialog(Commands(), Docs(), target);
        EXPECT_EQ(messages.size(), 1u) << format.extension;
        EXPECT_NE(ReadAll(target), original) << format.extension;
        EXPECT_EQ(doc->GetPathName(), target);
        doc->OnCloseDocument();
        Flush();
        QFile::remove(target);
    }
}

// Without a quality WebP is lossless and AVIF lossy; the quality the Options dialog sets makes
// WebP lossy, and AVIF lossless at 100.
TEST_F(SaveSafety, WebpAndAvifFollowTheImagesQuality)
{
    struct Case {
        const char* extension;
        uint32_t code;
        int quality; // -1: the Options dialog is not used
        bool exact;
    };
    const Case cases[] = {{"webp", IMAGE_FORMAT_WEBP, -1, true},
                          {"webp", IMAGE_FORMAT_WEBP, 60, false},
                          {"avif", IMAGE_FORMAT_AVIF, -1, false},
                          {"avif", IMAGE_FORMAT_AVIF, 100, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.extension) + " " + std::to_string(c.quality));
        CLumacrestDoc* doc = m_app->NewImageDocument(std::unique_ptr<CDibImage>(testutil::MakeRandom(64, 48, 24, 3)),
                                                     [] { return QString("Copy 1 of random"); });
        ASSERT_NE(doc, nullptr);
        if (c.quality >= 0) {
            ModalScript options({OnDialog("Options", [&](QDialog* d) {
                EditOf(d, 1000)->setText(QString::number(c.quality));
                ClickButton(d, "IDOK");
            })});
            Commands()->Execute(ID_OPTIONS);
            Flush();
            ASSERT_TRUE(options.Done());
        }
        const QString target = m_files.filePath(QStringLiteral("q%1.%2").arg(c.quality + 1).arg(c.extension));
        EXPECT_TRUE(SaveAsThroughTheDialog(Commands(), Docs(), target).empty());
        EXPECT_EQ(doc->GetPathName(), target);
        CDibImage back;
        ASSERT_TRUE(back.Decode(QFile::encodeName(target).constData(), c.code)) << back.GetLastError();
        EXPECT_EQ(testutil::SamePixels(back, *doc->GetImage()), c.exact);
        doc->OnCloseDocument();
        Flush();
    }
}

TEST_F(SaveSafety, ReadOnlyTargetIsRefusedWithItsReason)
{
    CLumacrestDoc* doc = NewDocument(IMAGE_FORMAT_PNG);
    ASSERT_NE(doc, nullptr);
    const QString target = WriteBytes("locked.png", {'o', 'l', 'd'});
    ASSERT_EQ(chmod(QFile::encodeName(target).constData(), 0444), 0);
    const std::vector<QString> messages = SaveAsThroughTheDialog(Commands(), Docs(), target);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "The file is read-only");
    EXPECT_EQ(ReadAll(target), "old");
    EXPECT_EQ(FolderEntries(m_files.path()), QStringList{"locked.png"});
    EXPECT_TRUE(doc->GetPathName().isEmpty());
}

// The recent-file list goes through the same atomic write: a failure at any step leaves the
// profile file as it was (the program goes on silently), and the next save writes it.
TEST_F(SaveSafety, RecentFileListIsWrittenAtomically)
{
    FaultyCalls restore;
    const QString profile = CRecentFileList::ProfilePath();
    const QString opened = WriteImage("recent.bmp", *Ramp(4, 4), IMAGE_FORMAT_BMP);
    ASSERT_NE(Open(opened), nullptr);
    const QByteArray original = ReadAll(profile);
    ASSERT_TRUE(original.contains("File1=" + opened.toUtf8()));
    const QString second = WriteImage("second.bmp", *Ramp(5, 5), IMAGE_FORMAT_BMP);
    for (const Fault& fault : kFaults) {
        if (fault.midFile) // the profile is far smaller
            continue;
        SCOPED_TRACE(fault.name);
        filefaults::Reset();
        fault.install(AtomicFileCalls());
        CRecentFileList list = m_app->RecentFiles();
        list.Add(second);
        EXPECT_FALSE(list.Save());
        AtomicFileCalls() = AtomicFileIo{};
        EXPECT_EQ(ReadAll(profile), original);
        EXPECT_EQ(FolderEntries(QFileInfo(profile).path()), QStringList{"lumacrest.ini"});
    }
    // The program's own save after an open, with the disk full: the old profile stays.
    AtomicFileCalls().write = [](int, const void*, size_t) -> ssize_t { errno = ENOSPC; return -1; };
    ASSERT_NE(Open(second), nullptr);
    AtomicFileCalls() = AtomicFileIo{};
    EXPECT_EQ(ReadAll(profile), original);
    ASSERT_NE(Open(opened), nullptr);
    EXPECT_TRUE(ReadAll(profile).contains("File2=" + second.toUtf8()));
}

// A damaged or hostile profile file in place when the program starts: it starts, keeps the
// entries that are whole absolute paths, and shows them in the File menu.
TEST_F(SaveSafety, HostileProfileFilesAreReadWithoutHarm)
{
    const QString profile = CRecentFileList::ProfilePath();
    QByteArray binary(200000, '\0');
    QRandomGenerator rng(11);
    for (char& c : binary)
        c = char(rng.generate());
    const QByteArray overlong = "[Recent File List]\nFile1=/" + QByteArray(20000, 'a') + "\nFile2=/kept.png\n";
    struct Case {
        const char* name;
        QByteArray text;
        QStringList entries;
    };
    const Case cases[] = {
        {"empty", "", {}},
        {"binary", binary, {}},
        {"binary, then a valid list", binary + "\n[Recent File List]\nFile1=/after.png\n", {}},
        {"a valid list, then binary", "[Recent File List]\nFile1=/before.png\n" + binary, {"/before.png"}},
        {"missing keys", "[Recent File List]\nFile3=/three.png\nFile9=/nine.tif\nFile10=/ten.bmp\n",
         {"/three.png", "/nine.tif"}},
        {"no section", "File1=/a.png\n", {}},
        {"paths with line breaks and controls",
         "[Recent File List]\nFile1=/a\rb.png\nFile2=/c\x01d.png\nFile3=/e.png\n\rFile4=/f.png\n", {"/e.png"}},
        {"relative and empty paths", "[Recent File List]\nFile1=relative.png\nFile2=\nFile3=/abs.png\n", {"/abs.png"}},
        {"overlong line", overlong, {"/kept.png"}},
        {"NUL inside a key", QByteArray("[Recent File List]\nFi\0le1=/x.png\nFile2=/y.png\n", 46), {"/y.png"}},
        {"thousands of sections", QByteArray("[S]\nk=v\n").repeated(20000) + "[Recent File List]\nFile1=/z.png\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_app.reset();
        Flush();
        ASSERT_TRUE(QDir().mkpath(QFileInfo(profile).path()));
        ASSERT_TRUE(WriteAll(profile, c.text));
        m_app = std::make_unique<CLumacrestApp>();
        ASSERT_TRUE(m_app->InitInstance({}, true));
        Flush();
        EXPECT_EQ(m_app->RecentFiles().Entries(), c.entries);
        EXPECT_EQ(m_app->RecentFiles().MenuTexts(QString()).size(), c.entries.size());
    }
}

// A profile file far larger than any list (here 4 GB, sparse) is read only at its head.
TEST_F(SaveSafety, HugeProfileFileIsReadOnlyAtItsHead)
{
    const QString profile = CRecentFileList::ProfilePath();
    m_app.reset();
    Flush();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(profile).path()));
    ASSERT_TRUE(WriteAll(profile, "[Recent File List]\nFile1=/head.png\n"));
    ASSERT_EQ(truncate(QFile::encodeName(profile).constData(), off_t(4) << 30), 0);
    m_app = std::make_unique<CLumacrestApp>();
    ASSERT_TRUE(m_app->InitInstance({}, true));
    Flush();
    EXPECT_EQ(m_app->RecentFiles().Entries(), QStringList{"/head.png"});
    // Opening a file writes a fresh, small profile over it.
    ASSERT_NE(Open(WriteImage("fresh.bmp", *Ramp(3, 3), IMAGE_FORMAT_BMP)), nullptr);
    EXPECT_LT(QFileInfo(profile).size(), 4096);
    EXPECT_TRUE(ReadAll(profile).contains("File2=/head.png"));
}
