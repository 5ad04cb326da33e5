// The document through the application: opening every format, the raw-parameter dialog,
// multi-page files, undo and redo, Save As, the clipboard, generated titles and bad input.
#include <chrono>
#include <thread>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QCheckBox>
#include <QMimeData>
#include <tiffio.h>

#include "AvifTestUtil.h"
#include "HeifTestUtil.h"
#include "JxlTestUtil.h"
#include "WebpTestUtil.h"

#include "AppTestUtil.h"
#include "app/commands/CommandIds.h"
#include "app/framework/DocTemplate.h"
#include "app/framework/IniFile.h"
#include "app/framework/RecentFileList.h"

using namespace apptest;

namespace {

// An 8-bit gray image whose pixel (x, y from the top) is x + 10 y.
std::unique_ptr<CDibImage> Gray(int32_t width, int32_t height)
{
    auto image = std::make_unique<CDibImage>(width, height, 8, IMAGE_FORMAT_BMP);
    image->SetGrayPalette();
    // y counts from the top here, but SetPixelIndex counts rows from the bottom, hence height - y
    // - 1. The cast wraps above 255; the largest picture made here, 16 x 8, reaches 15 + 70 = 85,
    // so its values stay exact.
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++)
            image->SetPixelIndex(x, height - y - 1, uint8_t(x + 10 * y));
    return image;
}

// A 4 x 2 PCX picture, 8 bits with a gray palette, pixels x + 10 y.
std::vector<uint8_t> SmallPcx()
{
    // The header takes 128 bytes and stays zero except for the fields set below. Its two-byte
    // fields are little-endian, so setting the low byte is enough for small values. The maxima are
    // inclusive: 3 and 1 give 4 x 2 pixels.
    std::vector<uint8_t> b(128, 0);
    b[0] = 10;
    b[1] = 5;
    b[2] = 1;
    b[3] = 8;
    b[8] = 3;  // xmax
    b[10] = 1; // ymax
    b[12] = 72;
    b[14] = 72;
    b[65] = 1; // planes
    b[66] = 4; // bytes per line
    b[68] = 1;
    // In PCX run-length coding only bytes of 192 and above start a run. These pixels reach at most
    // 3 + 10 = 13, so they can be written as they are.
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 4; x++)
            b.push_back(uint8_t(x + 10 * y));
    // PCX announces the 256-colour palette at the end of the file with a byte 12; the 768 palette
    // bytes must follow it directly.
    b.push_back(12);
    for (int i = 0; i < 256; i++)
        b.insert(b.end(), {uint8_t(i), uint8_t(i), uint8_t(i)});
    return b;
}

// A TIFF file of `pages` gray pages of 3 x 2 pixels, page p filled with 40 p.
bool WriteTiffPages(const QString& path, int pages)
{
    TIFF* tif = TIFFOpen(path.toLocal8Bit().constData(), "w");
    if (!tif)
        return false;
    for (int p = 0; p < pages; p++) {
        // Tags belong to one TIFF directory, so they are set again for each page and before its
        // first scanline is written.
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 3);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 2);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2);
        // The page number is recognisable from its pixels: pages 0, 1 and 2 hold 0, 40 and 80. Up
        // to page 6 (240) the value fits a byte; page 7 would wrap to 24.
        uint8_t row[3] = {uint8_t(40 * p), uint8_t(40 * p), uint8_t(40 * p)};
        for (uint32_t y = 0; y < 2; y++)
            TIFFWriteScanline(tif, row, y, 0);
        // Ends the current page and starts an empty directory for the next one. Without it the
        // rounds of the loop would keep writing to the same page.
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return true;
}

void SetEdit(QDialog* dialog, int id, const QString& text)
{
    // The controls carry their numeric id as object name. The assertion leaves only this helper
    // when the field is missing; the calling step goes on.
    auto* edit = dialog->findChild<QLineEdit*>(QString::number(id));
    ASSERT_NE(edit, nullptr);
    edit->setText(text);
}

// The raw dialog filled in and confirmed.
ModalScript::Step RawParams(const QString& x, const QString& y, bool skip, const QString& maxHeader = "1024")
{
    // Captured by value, because the step runs when the dialog appears, long after this function
    // has returned and its parameters are gone.
    return OnDialog("DL Image Parameter", [=](QDialog* dialog) {
        SetEdit(dialog, 1003, x);
        SetEdit(dialog, 1004, y);
        dialog->findChild<QCheckBox*>("1005")->setChecked(skip);
        SetEdit(dialog, 1006, maxHeader);
        // Confirming comes last: the dialog checks its values on OK, so all the fields must be
        // filled in by then.
        ClickButton(dialog, "IDOK");
    });
}

} // namespace

// One row of the format test: the file name to write and the format code to encode it with. gray
// picks the 8-bit Gray picture, for which an exact pixel is checked too; the JPEG rows leave it
// off, since lossy coding may shift values.
struct FormatCase {
    const char* name;
    uint32_t code;
    bool gray;
};

// Joins the application fixture with the row as parameter, so googletest sets up a fresh fixture
// for each format.
class DocumentOpen : public AppTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(DocumentOpen, ReadsTheFileByItsExtension)
{
    const FormatCase& c = GetParam();
    std::unique_ptr<CDibImage> image = c.gray ? Gray(16, 8) : Ramp(16, 8);
    const QString path = WriteImage(c.name, *image, c.code);
    CLumacrestDoc* doc = Open(path);
    ASSERT_NE(doc, nullptr);
    ASSERT_TRUE(doc->HasImage());
    EXPECT_EQ(doc->GetImage()->GetWidth(), 16);
    EXPECT_EQ(doc->GetImage()->GetHeight(), 8);
    EXPECT_EQ(doc->GetTitle(), QString(c.name));
    EXPECT_EQ(doc->GetPathName(), path);
    EXPECT_GE(doc->m_fElapsed, 0.0f);
    if (c.gray) {
        // Column 5 in row 2 from the top holds 5 + 10 * 2 = 25. Rows count from the bottom in the
        // image, so that row is 8 - 1 - 2 = 5.
        EXPECT_EQ(doc->GetImage()->GetPixelColor(5, 8 - 1 - 2).rgbRed, 25);
    }
    // The depth is taken from the document, so one check serves rows of differing depth; an 8-bit
    // image gives "(16x8x8)".
    EXPECT_EQ(Frame()->GetPaneText(PANE_SIZE), QString::asprintf("(16x8x%d)", doc->GetImage()->GetBpp()));
    EXPECT_TRUE(Frame()->GetPaneText(PANE_TIME).startsWith("Time (s): "));
}

INSTANTIATE_TEST_SUITE_P(Formats, DocumentOpen,
                         ::testing::Values(FormatCase{"a.bmp", IMAGE_FORMAT_BMP, true},
                                           FormatCase{"a.gif", IMAGE_FORMAT_GIF, true},
                                           FormatCase{"a.jpg", IMAGE_FORMAT_JPG, false},
                                           FormatCase{"photo.JPG", IMAGE_FORMAT_JPG, false},
                                           FormatCase{"a.jpeg", IMAGE_FORMAT_JPG, false},
                                           FormatCase{"a.png", IMAGE_FORMAT_PNG, true},
                                           FormatCase{"a.ico", IMAGE_FORMAT_ICO, true},
                                           FormatCase{"a.tif", IMAGE_FORMAT_TIF, true},
                                           FormatCase{"a.tiff", IMAGE_FORMAT_TIF, true},
                                           FormatCase{"a.tga", IMAGE_FORMAT_TGA, true}),
                         [](const auto& info) {
                             // googletest allows only letters, digits and underscores in test
                             // names, so "photo.JPG" becomes "photo_JPG". The results must also
                             // differ from each other, which the file names in the list ensure.
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (ch == '.')
                                     ch = '_';
                             return name;
                         });

TEST_F(AppTest, OpensPcxRead)
{
    CLumacrestDoc* doc = Open(WriteBytes("a.pcx", SmallPcx()));
    ASSERT_NE(doc, nullptr);
    ASSERT_TRUE(doc->HasImage());
    EXPECT_EQ(doc->GetImage()->GetWidth(), 4);
    // Row 0 is the bottom one, which the file stores last: 3 + 10 * 1 = 13.
    EXPECT_EQ(doc->GetImage()->GetPixelColor(3, 0).rgbRed, 13);
}

TEST_F(AppTest, UnknownExtensionsAskForTheRawParameters)
{
    std::vector<uint8_t> pixels;
    for (int i = 0; i < 8; i++)
        pixels.push_back(uint8_t(30 * i));
    // No extension, an unknown one and .dlr all lead to the raw dialog. The eight bytes match the
    // 4 x 2 pixels entered, with nothing left over for a header.
    for (const char* name : {"scan", "scan.raw", "scan.dlr"}) {
        const QString path = WriteBytes(name, pixels);
        // The script has to exist before Open, because the dialog comes up inside that call and
        // has to be answered there.
        ModalScript script({RawParams("4", "2", false, "0")});
        CLumacrestDoc* doc = Open(path);
        EXPECT_TRUE(script.Done()) << name;
        ASSERT_NE(doc, nullptr) << name;
        ASSERT_TRUE(doc->HasImage());
        EXPECT_EQ(doc->GetImage()->GetWidth(), 4);
        EXPECT_EQ(doc->GetImage()->GetHeight(), 2);
        EXPECT_EQ(doc->GetTitle(), QString(name));
    }
}

TEST_F(AppTest, RawDialogRefusesValuesOutsideTheirRangesAndStaysOpen)
{
    struct Case {
        const char* x;
        const char* y;
        const char* maxHeader;
        const char* prompt;
    };
    // Each row has one bad field and valid values in the other two, so the prompt can be traced to
    // that field. 1025 and 1048577 lie just one above their limits, and "four" is no number at
    // all, which gives a different prompt.
    const Case cases[] = {
        {"1025", "2", "0", "Please enter an integer between 0 and 1024."},
        {"-1", "2", "0", "Please enter an integer between 0 and 1024."},
        {"4", "2000", "0", "Please enter an integer between 0 and 1024."},
        {"4", "2", "1048577", "Please enter an integer between 0 and 1048576."},
        {"4", "2", "-5", "Please enter an integer between 0 and 1048576."},
        {"four", "2", "0", "Please enter an integer."},
    };
    const QString path = WriteBytes("scan.dlr", std::vector<uint8_t>(8, 9));
    for (const Case& c : cases) {
        // The steps run in order: bad values, the message box, then good values. The last step
        // needs a raw dialog to be open after the message, and the document that results shows
        // that the corrected values were taken.
        ModalScript script({RawParams(c.x, c.y, false, c.maxHeader), AnswerMessage(QMessageBox::Ok),
                            RawParams("4", "2", false, "0")});
        CLumacrestDoc* doc = Open(path);
        EXPECT_TRUE(script.Done()) << c.prompt;
        ASSERT_EQ(script.m_messages.size(), 1u);
        EXPECT_EQ(script.m_messages[0], QString(c.prompt));
        ASSERT_NE(doc, nullptr);
        EXPECT_EQ(doc->GetImage()->GetWidth(), 4);
        // Closes the document and runs the pending events, so that the next row opens the same
        // file with no document left over.
        doc->OnCloseDocument();
        Flush();
    }
}

TEST_F(AppTest, RawDialogStartsWithItsDefaults)
{
    const QString path = WriteBytes("scan.dlr", std::vector<uint8_t>(8, 9));
    QString x, y, maxHeader;
    bool skip = false;
    // The values are copied out while the dialog is open, since it can't be read once Open has
    // returned. Capturing by reference is fine here, as the step runs during that call. Cancelling
    // ends the dialog without reading the short file at the default size.
    ModalScript script({OnDialog("DL Image Parameter", [&](QDialog* dialog) {
        x = dialog->findChild<QLineEdit*>("1003")->text();
        y = dialog->findChild<QLineEdit*>("1004")->text();
        maxHeader = dialog->findChild<QLineEdit*>("1006")->text();
        skip = dialog->findChild<QCheckBox*>("1005")->isChecked();
        ClickButton(dialog, "IDCANCEL");
    })});
    EXPECT_EQ(Open(path), nullptr);
    EXPECT_EQ(x, "512");
    EXPECT_EQ(y, "256");
    EXPECT_EQ(maxHeader, "1024");
    EXPECT_TRUE(skip);
}

TEST_F(AppTest, OpenedFilesReachTheProfileOnceEventsRanOrAtTheLatestAtTheEnd)
{
    // The profile entries are compared as absolute paths, so both names are made absolute before
    // they are opened.
    const QString first = QFileInfo(WriteBytes("first.pcx", SmallPcx())).absoluteFilePath();
    const QString second = QFileInfo(WriteBytes("second.pcx", SmallPcx())).absoluteFilePath();
    // Goes to the application directly, so the test itself decides when events run.
    ASSERT_NE(m_app->OpenDocumentFile(first), nullptr);
    Flush();
    // A profile object of its own, loaded from disk, shows what was really written and not what
    // the application holds in memory.
    CIniFile profile;
    ASSERT_TRUE(profile.Load(CRecentFileList::ProfilePath()));
    EXPECT_EQ(profile.Get("Recent File List", "File1"), first);
    // Opened and the program ended before any event ran: still written.
    ASSERT_NE(m_app->OpenDocumentFile(second), nullptr);
    // Destroying the application before any event has run leaves its shutdown as the last chance
    // to write the list.
    m_app.reset();
    Flush();
    ASSERT_TRUE(profile.Load(CRecentFileList::ProfilePath()));
    // The newest file comes first: second takes File1 and moves first down to File2.
    EXPECT_EQ(profile.Get("Recent File List", "File1"), second);
    EXPECT_EQ(profile.Get("Recent File List", "File2"), first);
}

// Cancelling is a choice and not an error, so it leaves no message, no document and no entry in
// the recent files.
TEST_F(AppTest, CancelledRawDialogAbandonsTheOpenSilently)
{
    const QString path = WriteBytes("scan.dlr", std::vector<uint8_t>(64, 9));
    ModalScript script({OnDialog("DL Image Parameter", [](QDialog* d) { ClickButton(d, "IDCANCEL"); })});
    EXPECT_EQ(Open(path), nullptr);
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(script.m_messages.empty());
    EXPECT_TRUE(Docs().empty());
    EXPECT_TRUE(m_app->RecentFiles().Entries().empty());
}

TEST_F(AppTest, MultiPageFileOffersOneDocumentPerPage)
{
    const QString path = FilePath("scan.tif");
    ASSERT_TRUE(WriteTiffPages(path, 3));
    {
        // The block ends this script before the one for the second opening is set up further down.
        ModalScript script({AnswerMessage(QMessageBox::Ok)});
        ASSERT_NE(Open(path), nullptr);
        ASSERT_EQ(script.m_messages.size(), 1u);
        EXPECT_EQ(script.m_messages[0], "File with 3 images. Read all?");
    }
    std::vector<QString> titles;
    for (CLumacrestDoc* doc : Docs())
        titles.push_back(doc->GetTitle());
    EXPECT_EQ(titles, (std::vector<QString>{"scan.tif", "scan.tif (2)", "scan.tif (3)"}));
    // Page j of the file is in the document titled j + 1.
    EXPECT_EQ(Docs()[0]->GetImage()->GetPixelIndex(0, 0), 0);
    // WriteTiffPages filled page 1 with 40 * 1 = 40 and page 2 with 80, so a swapped or repeated
    // page would show here.
    EXPECT_EQ(Docs()[1]->GetImage()->GetPixelIndex(0, 0), 40);
    EXPECT_EQ(Docs()[2]->GetImage()->GetPixelIndex(0, 0), 80);
    EXPECT_EQ(Docs()[0]->GetPathName(), path);
    // Only the first page keeps the path of the file; the documents for the other pages have none.
    EXPECT_TRUE(Docs()[1]->GetPathName().isEmpty());

    // Closes the three documents first, so that the count below covers the second opening alone.
    // Answering Cancel there still opens the first page.
    Run(ID_WINDOW_CLOSE_ALL);
    ModalScript cancel({AnswerMessage(QMessageBox::Cancel)});
    ASSERT_NE(Open(path), nullptr);
    ASSERT_EQ(Docs().size(), 1u);
    EXPECT_EQ(Docs()[0]->GetTitle(), "scan.tif");
}

TEST_F(AppTest, AnimatedWebpOffersOneDocumentPerFrame)
{
    // Frame k is one opaque colour with red 40 k.
    std::vector<webptest::Picture> frames;
    for (int k = 0; k < 3; k++) {
        webptest::Picture p{4, 3, {}};
        // 4 x 3 = 12 pixels of four samples each, the last one an opaque alpha.
        for (int i = 0; i < 12; i++)
            p.rgba.insert(p.rgba.end(), {uint8_t(40 * k), 90, 200, 255});
        frames.push_back(p);
    }
    const std::vector<uint8_t> bytes = webptest::EncodeAnimation(frames, 100);
    // An empty result ends the test here, so that trouble in encoding the test data is not taken
    // for trouble in opening it.
    ASSERT_FALSE(bytes.empty());
    ExpectOneDocumentPerFrame(WriteBytes("anim.webp", bytes), IMAGE_FORMAT_WEBP);
}

TEST_F(AppTest, AvifSequenceOffersOneDocumentPerFrame)
{
    // Frame k is one colour with red 40 k.
    std::vector<aviftest::Picture> frames;
    for (int k = 0; k < 3; k++) {
        aviftest::Picture p{8, 6, 8, {}};
        // 8 x 6 = 48 pixels with alpha. The samples are 16 bits wide in this structure, although
        // the values stay within a byte.
        for (int i = 0; i < 48; i++)
            p.rgba.insert(p.rgba.end(), {uint16_t(40 * k), 90, 200, 255});
        frames.push_back(p);
    }
    const std::vector<uint8_t> bytes = aviftest::EncodeSequence(frames, {}, 100);
    ASSERT_FALSE(bytes.empty());
    ExpectOneDocumentPerFrame(WriteBytes("seq.avif", bytes), IMAGE_FORMAT_AVIF);
}

TEST_F(AppTest, HeifImagesOfferOneDocumentPerFrame)
{
    // The pictures are encoded with the external heif-enc tool. Where it is not installed the test
    // is skipped, not failed.
    if (!heiftest::HeifEncAvailable())
        GTEST_SKIP() << "heif-enc missing";
    // Image k is one colour with red 40 k; heif-enc's closest to lossless output keeps it.
    std::vector<heiftest::Picture> pictures;
    for (int k = 0; k < 3; k++)
        pictures.push_back(heiftest::Solid(8, 6, uint16_t(40 * k), 90, 200));
    const std::vector<uint8_t> bytes = heiftest::Encode(pictures, heiftest::NearLossless());
    ASSERT_FALSE(bytes.empty());
    ExpectOneDocumentPerFrame(WriteBytes("three.heic", bytes), IMAGE_FORMAT_HEIF);
}

TEST_F(AppTest, JxlAnimationOffersOneDocumentPerFrame)
{
    // Frame k is one colour with red 40 k.
    std::vector<jxltest::Picture> frames;
    for (int k = 0; k < 3; k++) {
        jxltest::Picture p{8, 6, 3, 8, {}};
        // Three samples for each of the 48 pixels, 144 in all; unlike the WebP and AVIF frames
        // these carry no alpha.
        for (int i = 0; i < 48; i++)
            p.samples.insert(p.samples.end(), {uint16_t(40 * k), 90, 200});
        frames.push_back(p);
    }
    const std::vector<uint8_t> bytes = jxltest::Encode(frames);
    ASSERT_FALSE(bytes.empty());
    ExpectOneDocumentPerFrame(WriteBytes("anim.jxl", bytes), IMAGE_FORMAT_JXL);
}

TEST_F(AppTest, SaveAsOffersJxlAndWritesIt)
{
    // The row can save, so the dialog lists it and a name typed with .jxl is written losslessly.
    auto image = Gray(5, 4);
    // Gray makes a BMP image; the format code is changed by hand because Save As takes its filter
    // and suffix from it.
    image->info.formatCode = IMAGE_FORMAT_JXL;
    // The title is passed as a function that returns it, and the image is moved, so it must be
    // read through the document from here on.
    CLumacrestDoc* doc = m_app->NewImageDocument(std::move(image), [] { return QString("Frame 2 of a"); });
    ASSERT_NE(doc, nullptr);
    QString filter, proposed, suffix;
    const QString target = FilePath("saved.jxl");
    ModalScript script({OnDialog("Save image file", [&](QDialog* d) {
        auto* dlg = static_cast<QFileDialog*>(d);
        filter = dlg->selectedNameFilter();
        suffix = dlg->defaultSuffix();
        proposed = dlg->findChild<QLineEdit*>("fileNameEdit")->text();
        dlg->findChild<QLineEdit*>("fileNameEdit")->setText(target);
        // QFileDialog declares accept protected while QDialog has it public. Calling through the
        // base class gets past that and still runs the override of QFileDialog, since accept is
        // virtual.
        static_cast<QDialog*>(dlg)->accept();
    })});
    EXPECT_TRUE(Run(ID_FILE_SAVE_AS));
    // Saving may still be going on when the command returns, so the file and the new path are
    // looked at only after this wait.
    ASSERT_TRUE(WaitForSaves(Docs()));
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(filter, "JPEG XL files (*.jxl)");
    EXPECT_EQ(suffix, "jxl");
    // The title "Frame 2 of a" is cut at its first space, then the suffix of the format is added.
    EXPECT_EQ(proposed, "Frame.jxl");
    EXPECT_EQ(doc->GetPathName(), target);
    // Decodes the file into a separate image. As the coding is lossless, the pixels must match
    // exactly and the depth must still be 8 bits.
    CDibImage back;
    ASSERT_TRUE(back.Decode(QFile::encodeName(target).constData(), IMAGE_FORMAT_JXL)) << back.GetLastError();
    EXPECT_EQ(back.GetBpp(), 8u);
    for (int32_t y = 0; y < 4; y++)
        for (int32_t x = 0; x < 5; x++)
            EXPECT_EQ(back.GetPixelIndex(x, y), doc->GetImage()->GetPixelIndex(x, y));
}

TEST_F(AppTest, UndoKeepsEightStepsAndShowsTheirCount)
{
    CLumacrestDoc* doc = Open(WriteImage("u.bmp", *Gray(4, 4), IMAGE_FORMAT_BMP));
    ASSERT_NE(doc, nullptr);
    EXPECT_FALSE(Enabled(ID_EDIT_UNDO));
    EXPECT_EQ(Commands()->Action(ID_EDIT_UNDO)->text(), "Undo (0)\tCtrl+Z");
    // Nine in-place changes, each marked by pixel (0, 0) = step number.
    for (int step = 1; step <= 9; step++) {
        // PushUndo stores the picture as it is before the change, so step n saves the value n - 1.
        // Nine steps would save 0 to 8; with room for eight the oldest goes, leaving 1 to 8 while
        // the picture itself shows 9.
        doc->PushUndo();
        doc->GetImage()->SetPixelIndex(0, 0, uint8_t(step));
    }
    EXPECT_EQ(doc->UndoSlots().Count(), 8);
    EXPECT_TRUE(Enabled(ID_EDIT_UNDO));
    EXPECT_EQ(Commands()->Action(ID_EDIT_UNDO)->text(), "Undo (8)\tCtrl+Z");
    EXPECT_EQ(doc->UndoSlots().At(0)->GetPixelIndex(0, 0), 1); // the original (0) is gone
    EXPECT_FALSE(Enabled(ID_EDIT_REDO));

    EXPECT_TRUE(Run(ID_EDIT_UNDO));
    EXPECT_TRUE(Run(ID_EDIT_UNDO));
    // Two undos lead from 9 over 8 to 7 and use up two of the eight steps, hence the count of 6 in
    // the menu text.
    EXPECT_EQ(doc->GetImage()->GetPixelIndex(0, 0), 7);
    EXPECT_TRUE(Enabled(ID_EDIT_REDO));
    EXPECT_EQ(Commands()->Action(ID_EDIT_UNDO)->text(), "Undo (6)\tCtrl+Z");
    EXPECT_TRUE(Run(ID_EDIT_REDO));
    EXPECT_EQ(doc->GetImage()->GetPixelIndex(0, 0), 8);
    // A new change drops the redo state.
    doc->PushUndo();
    EXPECT_FALSE(Enabled(ID_EDIT_REDO));
    EXPECT_EQ(doc->UndoSlots().Count(), 8);
    // The slots now hold 1 to 8 again, because the picture was pushed while it showed 8. The first
    // undo therefore brings back an equal picture, and the eighth ends at 1.
    for (int i = 0; i < 8; i++)
        EXPECT_TRUE(Run(ID_EDIT_UNDO));
    EXPECT_FALSE(Enabled(ID_EDIT_UNDO));
    // A disabled command returns false when run and leaves the picture as it was.
    EXPECT_FALSE(Run(ID_EDIT_UNDO));
    EXPECT_EQ(doc->GetImage()->GetPixelIndex(0, 0), 1);
    for (int i = 0; i < 8; i++)
        EXPECT_TRUE(Run(ID_EDIT_REDO));
    EXPECT_FALSE(Enabled(ID_EDIT_REDO));
    // Redo ends at 8 and not at 9: the step that held 9 was dropped by the push above.
    EXPECT_EQ(doc->GetImage()->GetPixelIndex(0, 0), 8);
}

TEST_F(AppTest, SaveAsProposesNamesFromPathOrTitle)
{
    struct Case {
        const char* title;
        uint32_t format;
        const char* proposed;
    };
    // The title is cut at the first space, # or %, and the suffix of the image format is added
    // even when the rest already ends in one: "scan.tif (2)" gives "scan.tif" and then
    // "scan.tif.tif".
    const Case cases[] = {
        {"Copy 3 of scan.dlr", IMAGE_FORMAT_BMP, "Copy.bmp"},
        {"scan.tif (2)", IMAGE_FORMAT_TIF, "scan.tif.tif"},
        {"Clipboard Image 4", IMAGE_FORMAT_BMP, "Clipboard.bmp"},
        {"a#b", IMAGE_FORMAT_JPG, "a.jpg"},
        {"x%y;z", IMAGE_FORMAT_PNG, "x.png"},
        {"Red Channel 2 from a", IMAGE_FORMAT_GIF, "Red.gif"},
        // the whole extension, also when it is longer than three letters
        {"Copy 1 of photo.webp", IMAGE_FORMAT_WEBP, "Copy.webp"},
        {"Copy 2 of photo.avif", IMAGE_FORMAT_AVIF, "Copy.avif"},
    };
    for (const Case& c : cases) {
        auto image = Gray(2, 2);
        image->info.formatCode = c.format;
        CLumacrestDoc* doc = m_app->NewImageDocument(std::move(image), [&] { return QString(c.title); });
        ASSERT_NE(doc, nullptr);
        EXPECT_EQ(doc->ProposedSaveName(true), QString(c.proposed)) << c.title;
    }
    const QString dlr = WriteBytes("scan.dlr", std::vector<uint8_t>(8, 1));
    ModalScript script({RawParams("4", "2", false, "0")});
    CLumacrestDoc* fromDlr = Open(dlr);
    ASSERT_NE(fromDlr, nullptr);
    // A document that came from a file proposes its whole path unchanged, although .dlr can't be
    // written by this save.
    EXPECT_EQ(fromDlr->ProposedSaveName(true), dlr);
    // Saving under its own name is refused for the extension, silently.
    EXPECT_FALSE(fromDlr->DoSave(dlr, true));
    // The size still being 8 shows that the refusal came before the file was touched.
    EXPECT_EQ(QFile(dlr).size(), 8);
}

TEST_F(AppTest, SaveRefusesExtensionsItCannotWriteAndKeepsTheFile)
{
    CLumacrestDoc* doc = Open(WriteImage("s.bmp", *Gray(4, 4), IMAGE_FORMAT_BMP));
    ASSERT_NE(doc, nullptr);
    for (const char* name : {"out.pcx", "out.dlr", "out", "out.xyz"}) {
        // The target already exists with four bytes, so a save that opened or emptied the file
        // before refusing would show up in its size.
        const QString path = WriteBytes(name, {'k', 'e', 'e', 'p'});
        // The script has no steps, because the refusal is expected to come without a message box.
        ModalScript script({});
        EXPECT_FALSE(doc->OnSaveDocument(path)) << name;
        EXPECT_TRUE(script.m_messages.empty());
        EXPECT_EQ(QFile(path).size(), 4) << name;
    }
    // Save is never enabled.
    EXPECT_FALSE(Enabled(ID_FILE_SAVE));
    EXPECT_TRUE(Enabled(ID_FILE_SAVE_AS));
}

TEST_F(AppTest, SaveAsDialogWritesByTheTypedExtension)
{
    auto image = Gray(4, 4);
    // GIF is chosen because it has no row in the save list: the filter falls back to the first
    // row, while the suffix and the proposed name still follow the image.
    image->info.formatCode = IMAGE_FORMAT_GIF;
    CLumacrestDoc* doc = m_app->NewImageDocument(std::move(image), [] { return QString("Copy 1 of x"); });
    ASSERT_NE(doc, nullptr);
    QString title, suffix, filter, proposed;
    QStringList filters;
    const QString target = FilePath("written.png");
    ModalScript script({OnDialog("Save image file", [&](QDialog* d) {
        auto* dlg = static_cast<QFileDialog*>(d);
        title = dlg->windowTitle();
        suffix = dlg->defaultSuffix();
        filter = dlg->selectedNameFilter();
        filters = dlg->nameFilters();
        proposed = dlg->findChild<QLineEdit*>("fileNameEdit")->text();
        // The typed name ends in .png, which differs from both the selected BMP filter and the gif
        // suffix, so the result shows which of them decides.
        dlg->findChild<QLineEdit*>("fileNameEdit")->setText(target);
        static_cast<QDialog*>(dlg)->accept();
    })});
    EXPECT_TRUE(Run(ID_FILE_SAVE_AS));
    ASSERT_TRUE(WaitForSaves(Docs()));
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(title, "Save image file");
    EXPECT_EQ(proposed, "Copy.gif");
    EXPECT_EQ(suffix, "gif");
    EXPECT_EQ(filter, "BMP files (*.bmp)"); // GIF is not listed for saving
    EXPECT_EQ(filters, (QStringList{"BMP files (*.bmp)", "JPG files (*.jpg *.jpeg)", "PNG files (*.png)",
                                    "ICO files (*.ico)", "TIF files (*.tif *.tiff)", "TGA files (*.tga)",
                                    "DLR ( Dramlock Raw 256 Gray Level Bitmap) files (*.dlr)",
                                    "WebP files (*.webp)", "AVIF files (*.avif)", "JPEG XL files (*.jxl)"}));
    EXPECT_EQ(doc->GetPathName(), target);
    EXPECT_EQ(doc->GetTitle(), "written.png");
    // Qt reads the file back on its own; an image it can't load has the invalid format.
    EXPECT_EQ(QImage(target).format() != QImage::Format_Invalid, true);
    ASSERT_FALSE(m_app->RecentFiles().Entries().empty());
    // The saved file goes to the top of the recent files, just as an opened one does.
    EXPECT_EQ(QString(m_app->RecentFiles().Entries()[0]), target);
}

TEST_F(AppTest, OpenDialogPreselectsDlrAndEndsWithAllFiles)
{
    // true asks for the open dialog, and the format code picks the filter selected at the start.
    std::unique_ptr<QFileDialog> dlg = m_app->CreateFileDialog(QString(), true, IMAGE_FORMAT_RAW);
    EXPECT_EQ(dlg->windowTitle(), "Open image file");
    EXPECT_EQ(dlg->nameFilters().size(), 14);
    EXPECT_EQ(dlg->nameFilters().back(), "All Files (*)");
    // WebP, AVIF, HEIF and JPEG XL, the newest types, come after DLR so the older rows keep their places.
    EXPECT_EQ(dlg->nameFilters()[9], "WebP files (*.webp)");
    EXPECT_EQ(dlg->nameFilters()[10], "AVIF files (*.avif)");
    // HEIF appears for opening only; the save list in the test above has no row for it.
    EXPECT_EQ(dlg->nameFilters()[11], "HEIF files (*.heic *.heif)");
    EXPECT_EQ(dlg->nameFilters()[12], "JPEG XL files (*.jxl)");
    EXPECT_EQ(dlg->selectedNameFilter(), "DLR ( Dramlock Raw 256 Gray Level Bitmap) files (*.dlr)");
    EXPECT_EQ(dlg->fileMode(), QFileDialog::ExistingFile);
}

TEST_F(AppTest, SaveDialogPreselectsWebpAndAvifWithTheirWholeSuffix)
{
    struct Case {
        uint32_t format;
        const char* filter;
        const char* suffix;
    };
    const Case cases[] = {{IMAGE_FORMAT_WEBP, "WebP files (*.webp)", "webp"}, {IMAGE_FORMAT_AVIF, "AVIF files (*.avif)", "avif"}};
    for (const Case& c : cases) {
        std::unique_ptr<QFileDialog> dlg = m_app->CreateFileDialog(QString(), false, c.format);
        EXPECT_EQ(dlg->selectedNameFilter(), c.filter);
        // The default suffix is added to names typed without one, so a suffix cut to three letters
        // would give files ending in "web" or "avi".
        EXPECT_EQ(dlg->defaultSuffix(), c.suffix);
    }
}

TEST_F(AppTest, UnreadableFilesShowTheirErrorAndLeaveNoDocument)
{
    // Seven bytes that begin like the PNG signature but break off into other values, so the
    // extension leads to the PNG reader and the reading fails there.
    const QString bad = WriteBytes("bad.png", {0x89, 'P', 'N', 'G', 1, 2, 3});
    ModalScript script({AnswerMessage(QMessageBox::Ok)});
    EXPECT_EQ(Open(bad), nullptr);
    ASSERT_EQ(script.m_messages.size(), 1u);
    // The wording is left open; the test only asks that some text is shown.
    EXPECT_FALSE(script.m_messages[0].isEmpty());
    EXPECT_TRUE(Docs().empty());
    EXPECT_TRUE(m_app->RecentFiles().Entries().empty());
}

TEST_F(AppTest, PathsThatAreNotRegularFilesAreRefused)
{
    // A directory, a device and a missing file. Opening must refuse them with a message that
    // begins with the path, before any document is made.
    for (const QString& path : {m_files.path(), QString("/dev/null"), FilePath("missing.bmp")}) {
        ModalScript script({AnswerMessage(QMessageBox::Ok)});
        EXPECT_EQ(Open(path), nullptr) << path.toStdString();
        ASSERT_EQ(script.m_messages.size(), 1u);
        EXPECT_TRUE(script.m_messages[0].startsWith(path));
        EXPECT_TRUE(Docs().empty());
    }
}

TEST_F(AppTest, CopyAndPasteTravelAsBitmapAndImage)
{
    CLumacrestDoc* doc = Open(WriteImage("c.bmp", *Ramp(5, 3), IMAGE_FORMAT_BMP));
    ASSERT_NE(doc, nullptr);
    // The clipboard is shared by the whole process and may hold an image from an earlier test,
    // which would leave Paste enabled.
    QGuiApplication::clipboard()->clear();
    Flush();
    EXPECT_FALSE(Enabled(ID_EDIT_PASTE));
    EXPECT_TRUE(Run(ID_EDIT_COPY));
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(mime, nullptr);
    // "BM" are the first two bytes of a BMP file, so the data includes the file header and not
    // just the bare bitmap.
    EXPECT_TRUE(mime->data("image/bmp").startsWith("BM"));
    const QImage picture = qvariant_cast<QImage>(mime->imageData());
    ASSERT_EQ(picture.size(), QSize(5, 3));
    EXPECT_EQ(QColor(picture.pixel(4, 2)), QColor(4, 2, 7));
    EXPECT_TRUE(Enabled(ID_EDIT_PASTE));

    EXPECT_TRUE(Run(ID_EDIT_PASTE));
    ASSERT_EQ(Docs().size(), 2u);
    CLumacrestDoc* pasted = Docs()[1];
    EXPECT_EQ(pasted->GetTitle(), "Clipboard Image 1");
    ASSERT_TRUE(pasted->HasImage());
    // The same pixel that QImage gave as (4, 2): with three rows counted from the bottom its row
    // is 3 - 1 - 2 = 0.
    EXPECT_EQ(pasted->GetImage()->GetPixelColor(4, 0).rgbRed, 4);
    EXPECT_EQ(Frame()->GetPaneText(PANE_SIZE), "(5x3x24)");
}

TEST_F(AppTest, PasteAcceptsAnyImageQtReads)
{
    QImage picture(3, 2, QImage::Format_ARGB32);
    // ARGB32 keeps colours not multiplied by alpha, so 10, 20 and 30 are expected back unchanged
    // beside the alpha of 128.
    picture.fill(qRgba(10, 20, 30, 128));
    QGuiApplication::clipboard()->setImage(picture);
    Flush();
    EXPECT_TRUE(Enabled(ID_EDIT_PASTE));
    EXPECT_TRUE(Run(ID_EDIT_PASTE));
    ASSERT_EQ(Docs().size(), 1u);
    const CDibImage* image = Docs()[0]->GetImage();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetWidth(), 3);
    EXPECT_EQ(image->GetPixelColor(0, 0).rgbBlue, 30);
    ASSERT_NE(image->GetAlphaPlane(), nullptr);
    // The corner opposite to (0, 0), so the alpha has to fill the plane up to its last column and
    // row.
    EXPECT_EQ(image->AlphaGetPixel(2, 1), 128);
}

TEST_F(AppTest, RunningNumberIsSharedByGeneratedTitles)
{
    // The pixels are left unset, since only titles and sizes are looked at in this test.
    QGuiApplication::clipboard()->setImage(QImage(2, 2, QImage::Format_RGB32));
    Flush();
    Run(ID_EDIT_PASTE);
    Run(ID_EDIT_PASTE);
    ASSERT_EQ(Docs().size(), 2u);
    EXPECT_EQ(Docs()[1]->GetTitle(), "Clipboard Image 2");
    EXPECT_TRUE(Run(ID_WINDOW_DUPLICATE));
    ASSERT_EQ(Docs().size(), 3u);
    // The two pastes took the numbers 1 and 2, so the duplicate gets 3 from the same counter. The
    // 2 at the end belongs to the title it copies.
    EXPECT_EQ(Docs()[2]->GetTitle(), "Copy 3 of Clipboard Image 2");
    EXPECT_EQ(Docs()[2]->GetImage()->GetWidth(), 2);
    EXPECT_EQ(Frame()->windowTitle(), "Lumacrest - Copy 3 of Clipboard Image 2");
    EXPECT_TRUE(Run(ID_FILE_NEW));
    // Compares just the nine letters of "Lumacrest", so whatever follows them in the title is left
    // open. The new document starts without an image.
    EXPECT_EQ(Docs().back()->GetTitle().left(9), "Lumacrest");
    EXPECT_FALSE(Docs().back()->GetImage());
}

TEST_F(AppTest, CloseAllClosesEveryDocumentWithoutAQuestion)
{
    const QString path = WriteImage("c.bmp", *Ramp(5, 3), IMAGE_FORMAT_BMP);
    for (int i = 0; i < 3; i++)
        ASSERT_NE(Open(path), nullptr);
    // Storing an undo step alone doesn't mark the document as modified, so closing has nothing to
    // ask about.
    Docs()[0]->PushUndo();
    EXPECT_FALSE(Docs()[0]->IsModified());
    ModalScript script({});
    EXPECT_TRUE(Run(ID_WINDOW_CLOSE_ALL));
    EXPECT_TRUE(script.m_messages.empty());
    EXPECT_TRUE(Docs().empty());
    // With no document left the frame is back to its four menus and its bare title.
    EXPECT_EQ(Frame()->CurrentMenus().size(), 4);
    EXPECT_EQ(Frame()->windowTitle(), "Lumacrest");
}

TEST_F(AppTest, TimingOfADocumentIsTheDurationBetweenStartAndStop)
{
    CLumacrestDoc doc;
    doc.StartTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    doc.StopTiming();
    // sleep_for waits at least the time asked for, so the lower bound holds and also shows that
    // the value is in seconds. The upper bound is loose because a busy machine may sleep much
    // longer.
    EXPECT_GE(doc.m_fElapsed, 0.003f);
    EXPECT_LT(doc.m_fElapsed, 5.0f);
}
