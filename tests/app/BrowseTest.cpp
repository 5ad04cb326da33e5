// Stepping through the pictures of a folder (Next, Previous, First, Last) and the window's place
// kept for the next start.
#include <functional>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>

#include "AppTestUtil.h"
#include "app/commands/CommandIds.h"
#include "app/document/ImageLoader.h"
#include "app/document/PictureBrowser.h"
#include "app/framework/IniFile.h"
#include "app/framework/RecentFileList.h"
#include "app/framework/StatusBar.h"

using namespace apptest;

namespace {

class BrowseTest : public AppTest {
protected:
    // a1 (11 wide), a2 damaged, A3 (13 wide, PNG), a10 (14 wide), and files that are no
    // pictures of the folder: hidden, another extension.
    void SetUp() override
    {
        AppTest::SetUp();
        m_first = WriteImage("a1.bmp", *Ramp(11, 5), IMAGE_FORMAT_BMP);
        WriteBytes("a2.bmp", {'B', 'M', 0x10, 0, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0});
        WriteImage("A3.png", *Ramp(13, 5), IMAGE_FORMAT_PNG);
        WriteImage("a10.bmp", *Ramp(14, 5), IMAGE_FORMAT_BMP);
        WriteImage(".a4.bmp", *Ramp(15, 5), IMAGE_FORMAT_BMP);
        WriteBytes("a5.txt", {'h', 'i'});
    }
    CLumacrestDoc* OpenFirst()
    {
        CLumacrestDoc* doc = Open(m_first);
        EXPECT_NE(doc, nullptr);
        EXPECT_TRUE(EventuallyTrue([this] { return m_app->Browser().Pictures().IsListed(); }));
        return doc;
    }
    int ShownWidth(CLumacrestDoc* doc) const { return doc->GetImage() ? doc->GetImage()->GetWidth() : -1; }
    QString ShownName(CLumacrestDoc* doc) const { return QFileInfo(doc->GetPathName()).fileName(); }

    QString m_first;
};

} // namespace

TEST_F(BrowseTest, StepsInNaturalOrderPassingOverADamagedPicture)
{
    CLumacrestDoc* doc = OpenFirst();
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(m_app->Browser().Pictures().ListedNames(), QStringList({"a1.bmp", "a2.bmp", "A3.png", "a10.bmp"}));
    // The neighbours are read ahead: a1 has only a next one.
    EXPECT_EQ(m_app->Loader().AheadPaths(), std::vector<std::string>({FilePath("a2.bmp").toStdString()}));
    EXPECT_FALSE(Enabled(ID_PREV_PICTURE));
    EXPECT_FALSE(Enabled(ID_FIRST_PICTURE));
    EXPECT_TRUE(Enabled(ID_NEXT_PICTURE));

    ASSERT_TRUE(Run(ID_NEXT_PICTURE));
    EXPECT_EQ(ShownName(doc), "A3.png");
    EXPECT_EQ(ShownWidth(doc), 13);
    EXPECT_EQ(doc->GetTitle(), "A3.png");
    EXPECT_EQ(Frame()->windowTitle(), "Lumacrest - A3.png");
    EXPECT_TRUE(Frame()->GetPaneText(PANE_PROMPT).startsWith("Skipped a2.bmp: ")) << Frame()->GetPaneText(PANE_PROMPT).toStdString();
    EXPECT_EQ(Frame()->GetPaneText(PANE_SIZE), "(13x5x24)");
    EXPECT_EQ(Docs().size(), 1u);
    // Now both neighbours, the next first, at most two.
    EXPECT_EQ(m_app->Loader().AheadPaths(),
              std::vector<std::string>({FilePath("a10.bmp").toStdString(), FilePath("a2.bmp").toStdString()}));

    ASSERT_TRUE(Run(ID_NEXT_PICTURE));
    EXPECT_EQ(ShownWidth(doc), 14);
    EXPECT_EQ(Frame()->GetPaneText(PANE_PROMPT), "Ready");
    EXPECT_FALSE(Enabled(ID_NEXT_PICTURE));
    EXPECT_FALSE(Enabled(ID_LAST_PICTURE));

    ASSERT_TRUE(Run(ID_PREV_PICTURE));
    EXPECT_EQ(ShownWidth(doc), 13);
    // Previous from A3 meets the damaged a2 and goes on to a1.
    ASSERT_TRUE(Run(ID_PREV_PICTURE));
    EXPECT_EQ(ShownName(doc), "a1.bmp");
    EXPECT_TRUE(Frame()->GetPaneText(PANE_PROMPT).startsWith("Skipped a2.bmp: "));
    ASSERT_TRUE(Run(ID_LAST_PICTURE));
    EXPECT_EQ(ShownName(doc), "a10.bmp");
    ASSERT_TRUE(Run(ID_FIRST_PICTURE));
    EXPECT_EQ(ShownName(doc), "a1.bmp");
    // Stepping is no opening: the recent-file list holds the file opened only.
    EXPECT_EQ(m_app->RecentFiles().Entries(), QStringList({m_first}));
}

TEST_F(BrowseTest, ZoomStaysAndTheOldPicturesUndoStepsGo)
{
    CLumacrestDoc* doc = OpenFirst();
    ASSERT_NE(doc, nullptr);
    ASSERT_TRUE(Run(ID_VIEW_ZOOM_IN));
    ASSERT_TRUE(Run(ID_VIEW_ZOOM_IN));
    EXPECT_EQ(doc->m_fZoom, 4.0f);
    ASSERT_TRUE(Run(ID_NEXT_PICTURE));
    EXPECT_EQ(doc->m_fZoom, 4.0f);
    // The view refits to the new picture at that zoom.
    EXPECT_EQ(ViewOf(doc)->GetTotalSize(), QSize(13 * 4, 5 * 4));
    doc->PushUndo();
    EXPECT_TRUE(doc->CanUndo());
    ModalScript script({AnswerMessage(QMessageBox::No)});
    ASSERT_TRUE(Run(ID_NEXT_PICTURE));
    EXPECT_EQ(ShownWidth(doc), 14);
    EXPECT_FALSE(doc->CanUndo());
    EXPECT_EQ(doc->UndoCount(), 0);
    EXPECT_FALSE(doc->HasChanges());
}

TEST_F(BrowseTest, AChangedPictureAsksBeforeItIsLeft)
{
    CLumacrestDoc* doc = OpenFirst();
    ASSERT_NE(doc, nullptr);
    ASSERT_TRUE(Run(ID_MIRROR));
    ASSERT_TRUE(EventuallyTrue([doc] { return !doc->IsBusy() && !doc->IsReporting(); }));
    Flush();
    EXPECT_TRUE(doc->HasChanges());
    // The framework's modified flag stays off: Close still never asks.
    EXPECT_FALSE(doc->IsModified());
    {
        // Cancel: the picture and its undo step stay.
        ModalScript script({AnswerMessage(QMessageBox::Cancel)});
        Run(ID_NEXT_PICTURE);
        ASSERT_EQ(script.m_messages.size(), 1u);
        EXPECT_EQ(script.m_messages[0], "Save changes to a1.bmp?");
        EXPECT_EQ(ShownName(doc), "a1.bmp");
        EXPECT_TRUE(doc->CanUndo());
    }
    {
        // Yes runs Save As; giving up the Save dialog keeps the picture too.
        ModalScript script({AnswerMessage(QMessageBox::Yes),
                            OnDialog("Save image file", [](QDialog* dialog) { dialog->reject(); })});
        Run(ID_NEXT_PICTURE);
        EXPECT_TRUE(script.Done());
        EXPECT_EQ(ShownName(doc), "a1.bmp");
    }
    {
        // Yes and a name: saved there, then the step goes on.
        const QString saved = FilePath("saved.bmp");
        ModalScript script({AnswerMessage(QMessageBox::Yes), OnDialog("Save image file", [saved](QDialog* dialog) {
                                dialog->findChild<QLineEdit*>("fileNameEdit")->setText(saved);
                                dialog->accept();
                            })});
        Run(ID_NEXT_PICTURE);
        EXPECT_TRUE(script.Done());
        EXPECT_TRUE(QFileInfo(saved).isFile());
        // The step goes on from where the picture stood when Next was pressed.
        EXPECT_EQ(ShownName(doc), "A3.png");
    }
    // Without changes no question.
    ModalScript none({});
    ASSERT_TRUE(Run(ID_PREV_PICTURE));
    EXPECT_TRUE(none.m_messages.empty());
}

TEST_F(BrowseTest, FollowsTheFolderWhileBrowsing)
{
    CLumacrestDoc* doc = OpenFirst();
    ASSERT_NE(doc, nullptr);
    CFolderPictures& pictures = m_app->Browser().Pictures();
    WriteImage("a7.bmp", *Ramp(17, 5), IMAGE_FORMAT_BMP);
    ASSERT_TRUE(QFile::remove(FilePath("a10.bmp")));
    ASSERT_TRUE(EventuallyTrue([&] { return pictures.ListedNames().contains("a7.bmp"); }));
    EXPECT_FALSE(pictures.ListedNames().contains("a10.bmp"));
    ASSERT_TRUE(Run(ID_LAST_PICTURE));
    EXPECT_EQ(ShownWidth(doc), 17);
    // The picture shown is removed: Previous and Next still know where it stood.
    ASSERT_TRUE(QFile::remove(FilePath("a7.bmp")));
    ASSERT_TRUE(EventuallyTrue([&] { return !pictures.ListedNames().contains("a7.bmp"); }));
    EXPECT_FALSE(Enabled(ID_NEXT_PICTURE));
    ASSERT_TRUE(Run(ID_PREV_PICTURE));
    EXPECT_EQ(ShownName(doc), "A3.png");
    // A new last picture enables Next again.
    WriteImage("a99.bmp", *Ramp(19, 5), IMAGE_FORMAT_BMP);
    ASSERT_TRUE(EventuallyTrue([&] { return pictures.ListedNames().contains("a99.bmp"); }));
    EXPECT_TRUE(Enabled(ID_NEXT_PICTURE));
    ASSERT_TRUE(Run(ID_NEXT_PICTURE));
    EXPECT_EQ(ShownWidth(doc), 19);
}

TEST_F(BrowseTest, ADlrPictureIsReadWithTheValuesLastAccepted)
{
    CLumacrestDoc* doc = OpenFirst();
    ASSERT_NE(doc, nullptr);
    std::vector<uint8_t> gray(16 * 4);
    for (size_t i = 0; i < gray.size(); i++)
        gray[i] = uint8_t(i);
    WriteBytes("a1b.dlr", gray);
    ASSERT_TRUE(EventuallyTrue([this] { return m_app->Browser().Pictures().ListedNames().contains("a1b.dlr"); }));
    // No values accepted yet in this run: the dialog asks; Cancel keeps the picture.
    {
        ModalScript script({OnDialog("DL Image Parameter", [](QDialog* dialog) { dialog->reject(); })});
        Run(ID_NEXT_PICTURE);
        EXPECT_TRUE(script.Done());
        EXPECT_EQ(ShownName(doc), "a1.bmp");
    }
    // A DLR picture is never read ahead.
    const std::vector<std::string> ahead = m_app->Loader().AheadPaths();
    EXPECT_TRUE(std::none_of(ahead.begin(), ahead.end(), [](const std::string& p) { return p.ends_with(".dlr"); }));
}

TEST_F(BrowseTest, TheWindowsPlaceAndTheOpenFolderSurviveARestart)
{
    Frame()->setGeometry(60, 70, 640, 480);
    Flush();
    const QRect place = Frame()->geometry();
    // Choosing a file in the Open dialog keeps its folder.
    const QString picture = m_first;
    {
        ModalScript script({OnDialog("Open image file", [picture](QDialog* dialog) {
            dialog->findChild<QLineEdit*>("fileNameEdit")->setText(picture);
            dialog->accept();
        })});
        QString name;
        ASSERT_TRUE(m_app->PromptForFileName(name, true, IMAGE_FORMAT_RAW));
    }
    Frame()->close();
    m_app.reset();
    Flush();
    m_app = std::make_unique<CLumacrestApp>();
    ASSERT_TRUE(m_app->InitInstance({}, true));
    Flush();
    EXPECT_EQ(Frame()->geometry(), place);
    EXPECT_FALSE(Frame()->isMaximized());
    EXPECT_EQ(m_app->OpenFolder(), QFileInfo(m_first).absolutePath());
    EXPECT_EQ(m_app->CreateFileDialog(QString(), true, IMAGE_FORMAT_RAW)->directory().absolutePath(),
              QFileInfo(m_first).absolutePath());

    // Maximized: the normal place is kept beside it.
    Frame()->showMaximized();
    Flush();
    Frame()->close();
    m_app.reset();
    Flush();
    CIniFile profile;
    ASSERT_TRUE(profile.Load(CRecentFileList::ProfilePath()));
    EXPECT_EQ(profile.Get("Main Window", "Maximized"), "1");
    EXPECT_EQ(profile.Get("Main Window", "Width"), QString::number(place.width()));
    m_app = std::make_unique<CLumacrestApp>();
    ASSERT_TRUE(m_app->InitInstance({}, true));
    Flush();
    EXPECT_TRUE(Frame()->isMaximized());
}

TEST_F(BrowseTest, APlaceOffEveryScreenOrOfAnAbsurdSizeIsNotTaken)
{
    struct Case {
        const char* left;
        const char* top;
        const char* width;
        const char* height;
    };
    const Case cases[] = {
        {"-90000", "-90000", "640", "480"}, // off every screen: the size only
        {"10", "10", "5", "5"},             // too small
        {"10", "10", "99999", "480"},       // too large
        {"x", "10", "640", "480"},          // not a number
    };
    for (const Case& c : cases) {
        m_app.reset();
        Flush();
        CIniFile profile;
        profile.Set("Main Window", "Left", c.left);
        profile.Set("Main Window", "Top", c.top);
        profile.Set("Main Window", "Width", c.width);
        profile.Set("Main Window", "Height", c.height);
        ASSERT_TRUE(profile.Save(CRecentFileList::ProfilePath()));
        m_app = std::make_unique<CLumacrestApp>();
        ASSERT_TRUE(m_app->InitInstance({}, true));
        Flush();
        const QRect place = Frame()->geometry();
        EXPECT_GT(place.x(), -1000) << c.left;
        EXPECT_GE(place.width(), 200) << c.width;
        EXPECT_LT(place.width(), 20000) << c.width;
    }
}

TEST_F(BrowseTest, TheFolderIsListedOnlyAfterTheFirstPictureIsPainted)
{
    CDocument* doc = m_app->OpenDocumentFile(m_first);
    ASSERT_NE(doc, nullptr);
    // Opened, not yet painted: nothing is listed and nothing is read ahead.
    EXPECT_TRUE(m_app->Browser().Pictures().Folder().isEmpty());
    EXPECT_TRUE(m_app->Loader().AheadPaths().empty());
    // At the first paint the folder is still not being listed.
    QWidget* area = ViewOf(doc)->viewport();
    struct PaintSpy : QObject {
        CFolderPictures* pictures = nullptr;
        bool painted = false;
        bool listingAtFirstPaint = false;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint && !painted) {
                painted = true;
                listingAtFirstPaint = !pictures->Folder().isEmpty();
            }
            return false;
        }
    } spy;
    spy.pictures = &m_app->Browser().Pictures();
    area->installEventFilter(&spy);
    ASSERT_TRUE(EventuallyTrue([this] { return m_app->Browser().Pictures().IsListed(); }));
    area->removeEventFilter(&spy);
    EXPECT_TRUE(spy.painted);
    EXPECT_FALSE(spy.listingAtFirstPaint);
    EXPECT_EQ(m_app->Browser().Pictures().Folder(), QFileInfo(m_first).absolutePath());
}
