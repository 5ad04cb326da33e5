// The node camera's workflow in the program: the raw dialog's preview and suggestions, and the
// watch folder that opens each new picture once it has arrived.
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>

#include "AppTestUtil.h"
#include "DlrTestUtil.h"
#include "app/commands/CommandIds.h"
#include "app/platform/FolderWatch.h"
#include "app/dialogs/RawParamsDlg.h"

using namespace apptest;

namespace {

// Runs events until done() holds or the time is up; whether it held.
bool WaitFor(const std::function<bool()>& done, int ms = 8000)
{
    // The condition is tested before the clock on each pass, so one that already holds returns at
    // once without running events, and one that comes true in the last batch still counts. The 20
    // ms limits a single batch of events, so a busy queue cannot hold up the next look at the
    // condition for long.
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Runs events for a while.
void Pause(int ms)
{
    // A plain sleep would stop the timers and queued signals of this thread. Running events keeps
    // the watch and the dialogs working during the wait, which is what the checks after a pause
    // rely on.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Fields are found by object name, which is the numeric id written as text. An id without a field
// changes nothing here, so it shows only in a later expectation. setText emits textChanged, and
// directly connected slots run before it returns.
void SetEdit(QDialog* dialog, int id, const QString& text)
{
    if (auto* edit = dialog->findChild<QLineEdit*>(QString::number(id)))
        edit->setText(text);
}

// A missing field gives a null string, which compares equal to an empty one.
QString EditText(QDialog* dialog, int id)
{
    auto* edit = dialog->findChild<QLineEdit*>(QString::number(id));
    return edit ? edit->text() : QString();
}

// The texts of the suggestion list once it is filled.
QStringList SuggestionTexts(CRawParamsDlg* dlg)
{
    QStringList texts;
    // The result of the wait is dropped: if no suggestion arrives in 8 seconds, the returned list
    // is empty. Callers check its size before they index into it.
    WaitFor([dlg] { return dlg->Suggestions()->count() > 0; });
    for (int i = 0; i < dlg->Suggestions()->count(); i++)
        texts << dlg->Suggestions()->item(i)->text();
    return texts;
}

// The preview once it shows a picture of the size.
QImage PreviewOfSize(CRawParamsDlg* dlg, int width, int height)
{
    // Size is the only sign that the new preview has arrived, so a change that keeps the size
    // cannot be awaited this way. After a timeout the current picture is returned, whatever its
    // size, and the caller's checks have to catch that.
    WaitFor([&] { return dlg->PreviewImage().size() == QSize(width, height); });
    return dlg->PreviewImage();
}

// An 8-bit document image compared with a top-down gray QImage.
bool SameAsPreview(const CDibImage& image, const QImage& preview)
{
    // The loops below run over the preview's coordinates and read both pictures, so the sizes must
    // agree first.
    if (preview.size() != QSize(image.GetWidth(), image.GetHeight()))
        return false;
    // The document counts its rows from the bottom and the preview from the top: in a picture of
    // 240 rows, preview row 0 is compared with document row 239. Indexing the scan line by x takes
    // one byte per pixel, so the preview has to be an 8-bit image.
    for (int y = 0; y < preview.height(); y++)
        for (int x = 0; x < preview.width(); x++)
            if (image.GetPixelIndex(x, image.GetHeight() - 1 - y) != preview.constScanLine(y)[x])
                return false;
    return true;
}

// The constructor copies the data, so the result stays valid when v is a temporary, as it is in
// the calls that pass CameraFile's result directly.
QByteArray Bytes(const std::vector<uint8_t>& v) { return QByteArray(reinterpret_cast<const char*>(v.data()), qsizetype(v.size())); }

// Append mode creates the file on the first call. The file is closed again when the function
// returns, so each chunk has left QFile's buffer before the caller goes on to wait.
bool AppendBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Append) && file.write(bytes) == bytes.size();
}

// Both helpers set up their ModalScript before they start the command, because the modal dialog
// has to be answered while that command is still running. Afterwards Done() shows that the
// expected dialog really came up.
class CameraWorkflow : public AppTest {
protected:
    // A DLR file opened through the dialog; the action runs on the dialog before OK.
    CLumacrestDoc* OpenWithDialog(const QString& path, const std::function<void(CRawParamsDlg*)>& action)
    {
        // The lambda captures by reference, which works because the script and the action live
        // until this function returns. An ASSERT that fails inside it leaves only the lambda, so
        // OK is then not clicked.
        ModalScript script({OnDialog("DL Image Parameter", [&](QDialog* dialog) {
            auto* dlg = qobject_cast<CRawParamsDlg*>(dialog);
            ASSERT_NE(dlg, nullptr);
            action(dlg);
            ClickButton(dialog, "IDOK");
        })});
        CLumacrestDoc* doc = Open(path);
        EXPECT_TRUE(script.Done());
        return doc;
    }
    // Starts watching a folder through File > Watch Folder.
    void WatchThroughCommand(const QString& folder, const QString& pattern)
    {
        ModalScript script({OnDialog("Watch Folder", [&](QDialog* dialog) {
            SetEdit(dialog, 1101, folder);
            SetEdit(dialog, 1102, pattern);
            ClickButton(dialog, "IDOK");
        })});
        Run(ID_WATCH_FOLDER);
        EXPECT_TRUE(script.Done());
    }
    bool Checked(int id)
    {
        // The action is updated before it is read, so the check mark reflects the state at this
        // moment.
        Commands()->UpdateCommand(id);
        return Commands()->Action(id)->isChecked();
    }
};

} // namespace

TEST_F(CameraWorkflow, PreviewIsTheDecodedPicture)
{
    // A picture with a text header, cut short: the preview shows what the document will.
    std::vector<uint8_t> bytes = dlrtest::CameraFile(320, 240, true);
    // After the header come 150 whole rows and 17 bytes of the next one. The begun row counts as
    // missing, so the note below has to say 240 - 150 = 90 rows.
    bytes.resize(dlrtest::kHeader.size() + 320 * 150 + 17);
    const QString path = WriteBytes("cut.dlr", bytes);
    QImage preview;
    QString note, header, headerNote;
    CLumacrestDoc* doc = OpenWithDialog(path, [&](CRawParamsDlg* dlg) {
        SetEdit(dlg, CRawParamsDlg::IDC_XSIZE, "320");
        SetEdit(dlg, CRawParamsDlg::IDC_YSIZE, "240");
        // The notes are read only after this wait, so they belong to the 320 x 240 preview and not
        // to a state between the two edits.
        preview = PreviewOfSize(dlg, 320, 240);
        note = dlg->PreviewNote();
        header = dlg->HeaderText();
        headerNote = dlg->HeaderNote();
    });
    ASSERT_NE(doc, nullptr);
    ASSERT_FALSE(preview.isNull());
    EXPECT_TRUE(SameAsPreview(*doc->GetImage(), preview));
    EXPECT_TRUE(note.contains("90 of 240 rows missing")) << note.toStdString();
    EXPECT_EQ(header, "CAM 1\nDL1\n");
    EXPECT_TRUE(headerNote.contains("byte 12")) << headerNote.toStdString();
}

TEST_F(CameraWorkflow, PreviewFollowsTheFields)
{
    // The picture has the dialog's initial size, 512 x 256, so the first preview is expected
    // without touching a field.
    const QString path = WriteBytes("cam.dlr", dlrtest::CameraFile(512, 256, false));
    QImage wide, narrow;
    QString badNote;
    OpenWithDialog(path, [&](CRawParamsDlg* dlg) {
        wide = PreviewOfSize(dlg, 512, 256);
        SetEdit(dlg, CRawParamsDlg::IDC_XSIZE, "2000"); // out of range: no preview request
        WaitFor([dlg] { return dlg->PreviewNote().startsWith("Enter sizes"); }, 3000);
        badNote = dlg->PreviewNote();
        // Three widths follow each other without events running in between, like quick typing.
        // Whatever happens to the previews for 1 and 12, the one for 128 has to be shown in the
        // end.
        SetEdit(dlg, CRawParamsDlg::IDC_XSIZE, "1");
        SetEdit(dlg, CRawParamsDlg::IDC_XSIZE, "12");
        SetEdit(dlg, CRawParamsDlg::IDC_XSIZE, "128");
        narrow = PreviewOfSize(dlg, 128, 256);
        // The width returns to the file's own before OpenWithDialog clicks OK, so the dialog is
        // not accepted with the trial value.
        SetEdit(dlg, CRawParamsDlg::IDC_XSIZE, "512");
    });
    EXPECT_EQ(wide.size(), QSize(512, 256));
    EXPECT_TRUE(badNote.startsWith("Enter sizes")) << badNote.toStdString();
    EXPECT_EQ(narrow.size(), QSize(128, 256));
    // The narrow picture's first row is the wide one's first 128 bytes.
    ASSERT_FALSE(narrow.isNull());
    // Only the first row can be compared: the second starts at byte 128 in the narrow picture but
    // at byte 512 in the wide one.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(narrow.constScanLine(0)), 128),
              QByteArray(reinterpret_cast<const char*>(wide.constScanLine(0)), 128));
}

TEST_F(CameraWorkflow, SuggestionsFillTheFieldsAndTheLastUsedComeFirst)
{
    // 300 is no camera width: the row measure finds it.
    const QString odd = WriteBytes("odd.dlr", dlrtest::CameraFile(300, 200, true));
    QStringList first;
    QString x, y;
    CLumacrestDoc* doc = OpenWithDialog(odd, [&](CRawParamsDlg* dlg) {
        first = SuggestionTexts(dlg);
        ASSERT_FALSE(first.isEmpty());
        // Emitting the signal stands in for a mouse click on the first entry. The fields are read
        // straight afterwards without running events, so the handler has to fill them within this
        // call.
        emit dlg->Suggestions()->itemClicked(dlg->Suggestions()->item(0));
        x = EditText(dlg, CRawParamsDlg::IDC_XSIZE);
        y = EditText(dlg, CRawParamsDlg::IDC_YSIZE);
    });
    ASSERT_FALSE(first.isEmpty());
    EXPECT_TRUE(first[0].startsWith("300 × 200")) << first[0].toStdString();
    // Joining the entries lets one search cover the whole list. No size has been accepted yet when
    // the list is read, so none may be marked as last used.
    EXPECT_FALSE(first.join('|').contains("last used"));
    EXPECT_EQ(x, "300");
    EXPECT_EQ(y, "200");
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->GetImage()->GetWidth(), 300);
    EXPECT_EQ(doc->GetImage()->GetHeight(), 200);

    // The next file: the dialog starts with its initial values, the last used size is offered
    // first, then the size that fits this file; the Suggest button asks again.
    const QString cam = WriteBytes("cam.dlr", dlrtest::CameraFile(320, 240, false));
    QStringList second, again;
    QString bytesNote;
    OpenWithDialog(cam, [&](CRawParamsDlg* dlg) {
        x = EditText(dlg, CRawParamsDlg::IDC_XSIZE);
        y = EditText(dlg, CRawParamsDlg::IDC_YSIZE);
        second = SuggestionTexts(dlg);
        bytesNote = dlg->findChild<QLabel*>("sizesNote")->text();
        // The list is emptied before the button is clicked. Otherwise SuggestionTexts would find
        // the old entries at once, and the comparison would hold even if the button did nothing.
        dlg->Suggestions()->clear();
        ClickButton(dlg, "suggest");
        again = SuggestionTexts(dlg);
    });
    // Although 300 x 200 was accepted just before, the fields show the initial values. The
    // remembered size appears only as a suggestion.
    EXPECT_EQ(x, "512");
    EXPECT_EQ(y, "256");
    ASSERT_GE(second.size(), 2);
    EXPECT_TRUE(second[0].startsWith("300 × 200") && second[0].contains("last used")) << second[0].toStdString();
    EXPECT_TRUE(second[1].startsWith("320 × 240")) << second[1].toStdString();
    EXPECT_EQ(again, second);
    // This file was made without a header, so all of its 320 * 240 = 76800 bytes count.
    EXPECT_EQ(bytesNote, "76800 bytes after the header");
}

TEST_F(CameraWorkflow, WatchedFolderOpensAFileOnceAfterItsLastChunk)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    WriteAll(folder.filePath("old.dlr"), QByteArray(64, 'x')); // there before: not opened
    WatchThroughCommand(folder.path(), "*.dlr");
    ASSERT_TRUE(Frame()->FolderWatch()->IsActive());
    EXPECT_TRUE(Checked(ID_WATCH_FOLDER));
    EXPECT_TRUE(Frame()->GetPaneText(PANE_PROMPT).contains(QDir::toNativeSeparators(folder.path())));

    const QByteArray picture = Bytes(dlrtest::CameraFile(512, 256, false));
    const QString path = folder.filePath("incoming.dlr");
    // A quarter of the 512 * 256 = 131072 bytes is 32768. The last round passes -1 to mid(), which
    // takes everything that is left.
    const qsizetype chunk = picture.size() / 4;
    // This name does not match *.dlr. If the watch opened it, the checks for an empty document
    // list would fail.
    WriteAll(folder.filePath("notes.txt"), "not a picture");
    for (int i = 0; i < 4; i++) {
        ASSERT_TRUE(AppendBytes(path, picture.mid(i * chunk, i == 3 ? -1 : chunk)));
        // The list must still be empty after the fourth chunk too, so the test depends on the
        // watch waiting longer than 200 ms after the last write before it opens a file.
        Pause(200);
        EXPECT_TRUE(Docs().empty()) << "opened before the last chunk, after chunk " << i;
    }
    ASSERT_TRUE(WaitFor([this] { return !Docs().empty(); }));
    // Another full quiet period passes with the finished file in place, so a second opening of the
    // same file would show up in the count.
    Pause(CFolderWatch::kQuietMs + 300);
    ASSERT_EQ(Docs().size(), 1u);
    const CDibImage* image = Docs()[0]->GetImage();
    ASSERT_NE(image, nullptr);
    // The initial values (nothing accepted yet) and every row of the whole file.
    EXPECT_EQ(image->GetWidth(), 512);
    EXPECT_EQ(image->GetHeight(), 256);
    // Document row 0 is the bottom one, so pixel (511, 0) is the file's last byte and (0, 255) its
    // first. The casts bring both sides to unsigned, since char may be signed.
    EXPECT_EQ(uint8_t(image->GetPixelIndex(511, 0)), uint8_t(picture.back()));
    EXPECT_EQ(uint8_t(image->GetPixelIndex(0, 255)), uint8_t(picture.front()));

    // Choosing the command again ends the watch.
    Run(ID_WATCH_FOLDER);
    // No ModalScript was set up for this second run: a command that ends the watch is expected to
    // ask nothing.
    EXPECT_FALSE(Frame()->FolderWatch()->IsActive());
    EXPECT_FALSE(Checked(ID_WATCH_FOLDER));
    EXPECT_EQ(Frame()->GetPaneText(PANE_PROMPT), "Ready");
    // The name matches the old pattern and the file is complete, so only the ended watch can keep
    // the count at one after the same wait as before.
    WriteAll(folder.filePath("later.dlr"), picture);
    Pause(CFolderWatch::kQuietMs + 300);
    EXPECT_EQ(Docs().size(), 1u);
}

TEST_F(CameraWorkflow, WatchedTruncatedFileShowsItsRowsWithTheLastValues)
{
    // 320 x 240 accepted once in the dialog: watched files use it.
    const QString cam = WriteBytes("cam.dlr", dlrtest::CameraFile(320, 240, false));
    ASSERT_NE(OpenWithDialog(cam, [](CRawParamsDlg* dlg) {
                  SetEdit(dlg, CRawParamsDlg::IDC_XSIZE, "320");
                  SetEdit(dlg, CRawParamsDlg::IDC_YSIZE, "240");
              }),
              nullptr);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The pattern is in capitals and the file below is cut.dlr, so matching has to ignore case.
    // The semicolon separates two patterns, and one match is enough.
    ASSERT_TRUE(Frame()->FolderWatch()->Start(folder.path(), "*.DLR;*.raw"));
    const std::vector<uint8_t> full = dlrtest::CameraFile(320, 240, false, 7);
    // Exactly 100 whole rows are kept, 32000 of the 76800 bytes, so no row is partly received.
    const QByteArray cut = Bytes(full).left(320 * 100);
    ASSERT_TRUE(WriteAll(folder.filePath("cut.dlr"), cut));
    ASSERT_TRUE(WaitFor([this] { return Docs().size() == 2; }));
    // Index 0 is the picture opened through the dialog above, so the watched one is at index 1.
    const CDibImage* image = Docs()[1]->GetImage();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetWidth(), 320);
    EXPECT_EQ(image->GetHeight(), 240);
    // Two flags collect the result, so a wrong picture gives at most two failures instead of one
    // for each of its 76800 pixels.
    bool receivedRows = true, restBlack = true;
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++) {
            // Here y counts rows in file order, so it is turned over for the document. File row 1
            // starts at full[320] and is found in document row 238.
            const uint8_t value = image->GetPixelIndex(x, 239 - y);
            if (y < 100)
                receivedRows = receivedRows && value == full[size_t(y) * 320 + size_t(x)];
            else
                restBlack = restBlack && value == 0;
        }
    EXPECT_TRUE(receivedRows);
    EXPECT_TRUE(restBlack);
}

TEST_F(CameraWorkflow, FolderThatDisappearsEndsTheWatch)
{
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    // The watched folder lies inside the temporary one, so it can be removed while base stays and
    // cleans up at the end.
    const QString folder = base.filePath("downloads");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(Frame()->FolderWatch()->Start(folder, "*.dlr"));
    // The script has to be ready before the folder goes, because the message comes up while
    // WaitFor runs events, and a message box without an answer would block the test.
    ModalScript script({AnswerMessage(QMessageBox::Ok)});
    ASSERT_TRUE(QDir(folder).removeRecursively());
    ASSERT_TRUE(WaitFor([&] { return script.Done(); }));
    ASSERT_EQ(script.m_messages.size(), 1u);
    EXPECT_TRUE(script.m_messages[0].contains("is gone")) << script.m_messages[0].toStdString();
    EXPECT_FALSE(Frame()->FolderWatch()->IsActive());
    EXPECT_EQ(Frame()->GetPaneText(PANE_PROMPT), "Ready");
}

TEST_F(CameraWorkflow, WatchDialogRefusesAMissingFolderAndAnEmptyPattern)
{
    QTemporaryDir folder;
    // The steps run in the order listed. Each refused OK brings a message, and after it the dialog
    // has to be there again for the next step, until Cancel ends the command.
    ModalScript script({OnDialog("Watch Folder", [&](QDialog* dialog) {
                            // Typing starts in the folder field, though its Browse button sits beside it.
                            EXPECT_EQ(dialog->focusWidget(), dialog->findChild<QLineEdit*>("1101"));
                            SetEdit(dialog, 1101, folder.filePath("nowhere"));
                            ClickButton(dialog, "IDOK");
                        }),
                        AnswerMessage(QMessageBox::Ok),
                        OnDialog("Watch Folder", [&](QDialog* dialog) {
                            // The folder is made valid first, so that the refusal can only come
                            // from the pattern. Split at the semicolon, " ; " leaves nothing but
                            // blanks.
                            SetEdit(dialog, 1101, folder.path());
                            SetEdit(dialog, 1102, " ; ");
                            ClickButton(dialog, "IDOK");
                        }),
                        AnswerMessage(QMessageBox::Ok),
                        OnDialog("Watch Folder", [](QDialog* dialog) { ClickButton(dialog, "IDCANCEL"); })});
    Run(ID_WATCH_FOLDER);
    EXPECT_TRUE(script.Done());
    ASSERT_EQ(script.m_messages.size(), 2u);
    EXPECT_EQ(script.m_messages[0], "Please choose an existing folder.");
    EXPECT_EQ(script.m_messages[1], "Please enter a file pattern such as *.dlr.");
    EXPECT_FALSE(Frame()->FolderWatch()->IsActive());
}

TEST_F(CameraWorkflow, BrowseFillsTheFolder)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QString chosen;
    ModalScript script({OnDialog("Watch Folder", [](QDialog* dialog) { ClickButton(dialog, "1103"); }),
                        OnDialog("Choose the folder to watch", [&](QDialog* dialog) {
                            auto* files = qobject_cast<QFileDialog*>(dialog);
                            ASSERT_NE(files, nullptr);
                            files->setDirectory(folder.path());
                            // QFileDialog declares accept() protected, while it is public in
                            // QDialog. The function is virtual, so the call through the base class
                            // still runs the file dialog's own version.
                            static_cast<QDialog*>(files)->accept();
                        }),
                        OnDialog("Watch Folder", [&](QDialog* dialog) {
                            chosen = EditText(dialog, 1101);
                            ClickButton(dialog, "IDCANCEL");
                        })});
    Run(ID_WATCH_FOLDER);
    EXPECT_TRUE(script.Done());
    // Canonical paths are compared because the temporary folder may be reached through a symbolic
    // link, and the same folder would then have two spellings.
    EXPECT_EQ(QFileInfo(chosen).canonicalFilePath(), QFileInfo(folder.path()).canonicalFilePath());
    EXPECT_FALSE(Frame()->FolderWatch()->IsActive());
}

TEST_F(CameraWorkflow, DialogSaysWhenTheFileCannotBeRead)
{
    // The dialog is used without being shown or executed. The outcome of reading the file arrives
    // through events, so the text is awaited and not read right after SetFile.
    CRawParamsDlg dlg(Frame());
    dlg.SetFile(FilePath("vanished.dlr"));
    auto* preview = dlg.findChild<QLabel*>("preview");
    ASSERT_NE(preview, nullptr);
    EXPECT_TRUE(WaitFor([preview] { return preview->text() == "The file cannot be read."; }));
    EXPECT_FALSE(dlg.findChild<QPushButton*>("suggest")->isEnabled());
    // Without a file the dialog has its four fields only.
    CRawParamsDlg plain(Frame());
    // SetFile is not called on this one, and its preview label does not exist at all, so code that
    // looks for the label has to expect null.
    EXPECT_EQ(plain.findChild<QLabel*>("preview"), nullptr);
}
