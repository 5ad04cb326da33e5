// Save As writes on the document's worker: the document is busy meanwhile with the rules of a
// running operation (the commands that touch the picture disabled, Options and Cancel enabled,
// the view still showing the picture), the progress reaches the status bar, Esc abandons the save
// with the old file byte for byte and no temporary file, a failing save shows its reason, and
// closing the document or the program during a save leaves the old file and nothing else. In
// every case but a written file the document keeps its name.
#include <condition_variable>
#include <mutex>
#include <QDir>
#include <QLineEdit>

#include <unistd.h>

#include "AppTestUtil.h"
#include "FileFaults.h"
#include "OperationTestUtil.h"
#include "TestUtil.h"
#include "app/commands/CommandIds.h"

using namespace apptest;

namespace {

// Holds the save's file writes (those of the worker) once the picture being saved has reached a percentage, until the
// test opens the gate or the save is asked to stop.
struct WriteGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    bool held = false;
    const CDibImage* image = nullptr;
    int32_t holdAt = 30;

    void Install(const CDibImage* saved, int32_t percent)
    {
        image = saved;
        holdAt = percent;
        AtomicFileCalls().write = [this](int fd, const void* data, size_t size) -> ssize_t {
            Wait();
            return ::write(fd, data, size);
        };
    }
    void Wait()
    {
        // The program's own files (the profile written when the main window closes) pass.
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            return;
        std::unique_lock lock(mutex);
        if (open || image->info.progress < holdAt)
            return;
        held = true;
        changed.notify_all();
        // The save's own stop request also lets it go on, to its next row.
        while (!open && image->info.escape == 0)
            changed.wait_for(lock, std::chrono::milliseconds(2));
    }
    bool Held()
    {
        std::lock_guard lock(mutex);
        return held;
    }
    void Open()
    {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

// The Save dialog's step: the name typed and accepted.
ModalScript::Step TypeSaveName(const QString& target)
{
    return OnDialog("Save image file", [target](QDialog* d) {
        d->findChild<QLineEdit*>("fileNameEdit")->setText(target);
        d->accept();
    });
}

QStringList FolderEntries(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

class SaveOnWorker : public CommandTest {
protected:
    void TearDown() override
    {
        AtomicFileCalls() = AtomicFileIo{};
        CommandTest::TearDown();
    }

    // A document made inside the program holding a 24-bit picture of random pixels, whose PNG
    // takes many of the save's writes.
    CLumacrestDoc* NewPicture()
    {
        return NewDoc(std::unique_ptr<CDibImage>(testutil::MakeRandom(900, 700, 24, 11)), "Copy 1 of random");
    }
    // Save As through its dialog with the name typed; the overwrite question, when it comes, is
    // answered with Yes. Returns once the save has started.
    void StartSaveAs(const QString& target)
    {
        ModalScript script({TypeSaveName(target), AnswerMessage(QMessageBox::Yes)});
        Trigger(ID_FILE_SAVE_AS);
        Flush();
    }

    WriteGate m_gate;
    std::vector<int> m_progress; // the percentages the document reported
};

TEST_F(SaveOnWorker, SaveAsRunsOnTheWorkerWithTheBusyRulesAndReportsItsProgress)
{
    CLumacrestDoc* doc = NewPicture();
    ASSERT_NE(doc, nullptr);
    const CDibImage* image = doc->GetImage();
    QObject::connect(doc, &CLumacrestDoc::ProgressChanged, [this](int percent) { m_progress.push_back(percent); });
    m_gate.Install(image, 40);
    const QString target = FilePath("written.png");
    StartSaveAs(target);
    ASSERT_TRUE(EventuallyTrue([&] { return m_gate.Held(); }));
    // Held halfway: the monitor reports a percentage short of 100 in the time pane.
    ASSERT_TRUE(EventuallyTrue([&] { return !m_progress.empty() && m_progress.back() >= 40; }));
    EXPECT_LT(m_progress.back(), 100);
    EXPECT_EQ(Frame()->GetPaneText(PANE_TIME), QString::asprintf("%d %%", m_progress.back()));
    EXPECT_TRUE(doc->IsBusy());
    EXPECT_TRUE(doc->IsSaving());
    for (int id : {ID_FILE_SAVE_AS, ID_EDIT_COPY, ID_WINDOW_DUPLICATE, ID_MIRROR, ID_EDIT_UNDO})
        EXPECT_FALSE(Enabled(id)) << id;
    EXPECT_TRUE(Enabled(ID_OPTIONS));
    EXPECT_TRUE(Enabled(ID_CANCEL_OPERATION));
    // The view goes on showing the picture itself: a save makes no copy of it.
    EXPECT_EQ(doc->ShownImage(), image);
    EXPECT_FALSE(QFileInfo::exists(target)) << "the file appeared before it was whole";

    m_gate.Open();
    ASSERT_TRUE(WaitForSaves(Docs()));
    EXPECT_EQ(m_progress.back(), 100);
    EXPECT_FALSE(doc->IsBusy());
    EXPECT_EQ(doc->GetPathName(), target);
    EXPECT_EQ(doc->GetTitle(), "written.png");
    EXPECT_TRUE(Frame()->GetPaneText(PANE_TIME).startsWith("Time (s): "));
    EXPECT_TRUE(Enabled(ID_FILE_SAVE_AS));
    CDibImage back;
    ASSERT_TRUE(back.Decode(QFile::encodeName(target).constData(), IMAGE_FORMAT_PNG)) << back.GetLastError();
    EXPECT_TRUE(testutil::SamePixels(back, *doc->GetImage()));
    EXPECT_EQ(FolderEntries(m_files.path()), QStringList{"written.png"});
}

TEST_F(SaveOnWorker, EscMidSaveKeepsTheOldFileAndTheDocumentsName)
{
    CLumacrestDoc* doc = NewPicture();
    ASSERT_NE(doc, nullptr);
    std::unique_ptr<CDibImage> old(testutil::MakeRandom(50, 40, 24, 2));
    const QString target = WriteImage("existing.png", *old, IMAGE_FORMAT_PNG);
    const QByteArray before = ReadAll(target);
    m_gate.Install(doc->GetImage(), 30);
    StartSaveAs(target);
    ASSERT_TRUE(EventuallyTrue([&] { return m_gate.Held(); }));
    // Esc is the shortcut of the cancel command.
    EXPECT_EQ(Commands()->Action(ID_CANCEL_OPERATION)->shortcut(), QKeySequence(Qt::Key_Escape));
    Trigger(ID_CANCEL_OPERATION);
    ModalScript none({});
    ASSERT_TRUE(WaitForSaves(Docs()));
    EXPECT_TRUE(none.m_messages.empty()) << "a cancelled save is no failure to show in a box";
    EXPECT_EQ(Frame()->GetPaneText(PANE_PROMPT), "Save cancelled.");
    EXPECT_EQ(ReadAll(target), before);
    EXPECT_EQ(FolderEntries(m_files.path()), QStringList{"existing.png"}) << "a temporary file was left";
    EXPECT_TRUE(doc->GetPathName().isEmpty());
    EXPECT_EQ(doc->GetTitle(), "Copy 1 of random");
    // The next save is not stopped by the old request.
    m_gate.Open();
    StartSaveAs(target);
    ASSERT_TRUE(WaitForSaves(Docs()));
    EXPECT_NE(ReadAll(target), before);
    EXPECT_EQ(doc->GetPathName(), target);
}

TEST_F(SaveOnWorker, AFailingSaveShowsItsReasonAndTheDocumentKeepsItsName)
{
    filefaults::FaultyCalls restore;
    const QString original = WriteImage("orig.bmp", *Ramp(60, 40), IMAGE_FORMAT_BMP);
    CLumacrestDoc* doc = Open(original);
    ASSERT_NE(doc, nullptr);
    AtomicFileCalls().write = [](int, const void*, size_t) -> ssize_t {
        errno = ENOSPC;
        return -1;
    };
    const QString target = FilePath("other.png");
    ModalScript script({TypeSaveName(target), AnswerMessage(QMessageBox::Ok)});
    Trigger(ID_FILE_SAVE_AS);
    Flush();
    ASSERT_TRUE(WaitForSaves(Docs()));
    ASSERT_TRUE(EventuallyTrue([&] { return script.Done(); }));
    ASSERT_EQ(script.m_messages.size(), 1u);
    EXPECT_EQ(script.m_messages[0], "Can't write the file: No space left on device");
    EXPECT_EQ(doc->GetPathName(), original);
    EXPECT_EQ(doc->GetTitle(), "orig.bmp");
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_FALSE(doc->IsBusy());
    EXPECT_TRUE(Enabled(ID_FILE_SAVE_AS));
}

// Closing the document, or the whole program, while a save is held halfway: the save is
// abandoned and waited for, so the old file stays whole and no temporary file is left behind.
TEST_F(SaveOnWorker, ClosingDuringASaveLeavesTheOldFileAndNothingElse)
{
    for (const bool wholeProgram : {false, true}) {
        SCOPED_TRACE(wholeProgram ? "main window closed" : "document closed");
        CLumacrestDoc* doc = NewPicture();
        ASSERT_NE(doc, nullptr);
        const QString target = WriteImage("kept.png", *Ramp(30, 20), IMAGE_FORMAT_PNG);
        const QByteArray before = ReadAll(target);
        WriteGate gate;
        gate.Install(doc->GetImage(), 30);
        StartSaveAs(target);
        ASSERT_TRUE(EventuallyTrue([&] { return gate.Held(); }));
        if (wholeProgram)
            Frame()->close();
        else
            doc->OnCloseDocument();
        Flush();
        AtomicFileCalls() = AtomicFileIo{};
        EXPECT_TRUE(Docs().empty());
        EXPECT_EQ(ReadAll(target), before);
        EXPECT_EQ(FolderEntries(m_files.path()), QStringList{"kept.png"});
    }
}
