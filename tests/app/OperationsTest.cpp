// The image commands in the desktop program: each threaded command through its action equals
// the engine's row, with an undo step; the monitor's texts in pane 2 and the progress control;
// busy rules, cancel, two documents at once, closing while busy; the commands of the user-
// interface thread, the splits and Decrease Bpp's optimized palette.
#include <QProgressBar>
#include <QRegularExpression>

#include "OperationTestUtil.h"
#include "ScreenshotUtil.h"
#include "TestUtil.h"

using namespace apptest;
using testutil::SamePixels;
using testutil::SelectedImage;

namespace {

// What the row makes of the image with its dialog's initial values.
std::unique_ptr<CDibImage> Expected(const ImageCommand& row, const CDibImage& image)
{
    // The row changes the image it is given, so it works on a copy and the caller's picture stays
    // as the source.
    auto expected = std::make_unique<CDibImage>(image, true, true, true);
    const DialogValues values = row.initialValues ? row.initialValues(image) : DialogValues{};
    CommandParams params;
    // When the parameters are refused, apply is skipped and the copy comes back unchanged.
    if (ComputeParams(row, values, image, params))
        row.apply(*expected, params);
    return expected;
}

// The caption of a row's dialog.
QString Caption(uint32_t dialog)
{
    // The numbers are the rows' dialog values. One that is not listed gives an empty caption.
    switch (dialog) {
    case 132: return "Rotate";
    case 139: return "Resample";
    case 143: return "Decrease Bpp";
    case 144: return "Increase Bpp";
    case 145: return "Options";
    case 147: return "Dither";
    case 148: return "Threshold";
    case 149: return "Colorize";
    case 150: return "Opacity";
    default: return {};
    }
}

// Large enough that an operation is still running when Trigger returns, which the tests of the
// busy state, cancelling and closing rely on.
std::unique_ptr<CDibImage> Big() { return Ramp(1200, 900); }

} // namespace

class OperationsTest : public CommandTest {
protected:
    // Runs a command through its action, accepting its dialog with the initial values.
    void TriggerAccepting(const ImageCommand& row)
    {
        if (row.dialog == 0) {
            Trigger(int(row.id));
            return;
        }
        // The script must exist before the trigger: the dialog is opened and closed within
        // Trigger, and Done() is checked straight after it.
        ModalScript script({OnDialog(Caption(row.dialog), [](QDialog* d) { ClickButton(d, "IDOK"); })});
        Trigger(int(row.id));
        EXPECT_TRUE(script.Done()) << int(row.id);
    }
};

// Goes through the command table, so a threaded row added there is tested without a change here.
// The expected picture comes from calling the row directly, the actual one from the action and the
// document's worker.
TEST_F(OperationsTest, EveryThreadedCommandEqualsItsRowAndUndoes)
{
    for (const ImageCommand& row : ImageCommands()) {
        if (!row.threaded)
            continue;
        SCOPED_TRACE(row.menuText);
        CLumacrestDoc* doc = NewDoc(Ramp(7, 5));
        ASSERT_NE(doc, nullptr);
        // Both the original and the expected picture are made before the trigger, because
        // GetImage() gives null while the operation runs.
        const std::unique_ptr<CDibImage> original = std::make_unique<CDibImage>(*doc->GetImage(), true, true, true);
        const std::unique_ptr<CDibImage> expected = Expected(row, *original);
        TriggerAccepting(row);
        std::vector<QString> panes;
        ASSERT_TRUE(WaitIdle(doc, &panes));
        ASSERT_NE(doc->GetImage(), nullptr);
        EXPECT_TRUE(SamePixels(*doc->GetImage(), *expected));
        EXPECT_EQ(doc->UndoSlots().Count(), 1);
        // back() is valid here: WaitIdle adds the last pane text before it returns true, so the
        // list holds at least one entry.
        EXPECT_TRUE(panes.back().startsWith("Time (s): ")) << panes.back().toStdString();
        EXPECT_EQ(Frame()->GetPaneText(PANE_SIZE),
                  QString::asprintf("(%dx%dx%d)", expected->GetWidth(), expected->GetHeight(), int(expected->GetBpp())));
        EXPECT_TRUE(Run(ID_EDIT_UNDO));
        EXPECT_TRUE(SamePixels(*doc->GetImage(), *original));
        // Each row starts with a new document, so the undo count of 1 belongs to this command
        // alone.
        Run(ID_FILE_CLOSE);
    }
    EXPECT_TRUE(Docs().empty());
}

// The values typed in a dialog reach the document as whole numbers, and the fraction is cut off,
// not rounded.
TEST_F(OperationsTest, ParametersFollowTheRowsTruncations)
{
    // Rotate typed as 45.0004 turns by 45; Resample 0.5 of 101 x 75 asks 50 x 37.
    CLumacrestDoc* doc = NewDoc(Ramp(101, 75));
    ModalScript rotate({OnDialog("Rotate", [](QDialog* d) {
        EditOf(d, 1000)->setText("45.0004");
        ClickButton(d, "IDOK");
    })});
    Trigger(ID_ROTATE);
    ASSERT_TRUE(WaitIdle(doc));
    // The angle is held in thousandths of a degree: 45.0004 x 1000 = 45000.4, cut to 45000.
    EXPECT_EQ(doc->m_nOpParam1, 45000);
    // Brings back the 101 x 75 picture, so the sizes below are worked out from it and not from the
    // rotated one.
    Run(ID_EDIT_UNDO);
    ModalScript resample({OnDialog("Resample", [](QDialog* d) {
        EditOf(d, 1000)->setText("0.5");
        ClickButton(d, "IDOK");
    })});
    Trigger(ID_RESAMPLE);
    ASSERT_TRUE(WaitIdle(doc));
    // 101 x 0.5 = 50.5 and 75 x 0.5 = 37.5, both cut down. The result must have exactly the size
    // that was asked for.
    EXPECT_EQ(doc->m_nOpParam1, 50);
    EXPECT_EQ(doc->m_nOpParam2, 37);
    EXPECT_EQ(doc->m_nOpParam3, 1);
    EXPECT_EQ(doc->GetImage()->GetWidth(), 50);
    EXPECT_EQ(doc->GetImage()->GetHeight(), 37);
    EXPECT_EQ(doc->m_nOperation, uint32_t(ID_RESAMPLE));
}

// The smallest picture there can be: even when the work is over almost at once, the pane must show
// 100 % before the time.
TEST_F(OperationsTest, MirrorOfOnePixelReportsAPercentageThenTheTime)
{
    CLumacrestDoc* doc = NewDoc(Ramp(1, 1));
    Trigger(ID_MIRROR);
    std::vector<QString> panes;
    ASSERT_TRUE(WaitIdle(doc, &panes));
    EXPECT_FALSE(doc->IsBusy());
    EXPECT_TRUE(Enabled(ID_EDIT_UNDO));
    EXPECT_EQ(Commands()->Action(ID_EDIT_UNDO)->text(), "Undo (1)\tCtrl+Z");
    ASSERT_GE(panes.size(), 2u);
    EXPECT_TRUE(std::find(panes.begin(), panes.end(), QString("100 %")) != panes.end());
    // The time has exactly three decimals, and nothing may follow it.
    EXPECT_TRUE(QRegularExpression("^Time \\(s\\): \\d+\\.\\d{3}$").match(panes.back()).hasMatch())
        << panes.back().toStdString();
    // The progress control is empty once the operation has ended.
    EXPECT_EQ(Frame()->ProgressControl()->value(), Frame()->ProgressControl()->minimum() - 1);
}

TEST_F(OperationsTest, WhileBusyTheImageCommandsWaitAndTheViewShowsThePictureFromBefore)
{
    // At 1:1, so that client points are picture points.
    CLumacrestView::SetFitLargePictures(false);
    // Blur runs to its end first, so that one undo step exists while Soften is busy. Undo must
    // then be disabled because of the running operation, not for want of a step.
    CLumacrestDoc* doc = NewDoc(Big());
    Trigger(ID_BLUR);
    ASSERT_TRUE(WaitIdle(doc));
    // Every percentage the document reports is kept: on a busy machine several can arrive within
    // one turn of the event loop below, which then sees only the last of them in the pane.
    std::vector<int> reported;
    QObject::connect(doc, &CLumacrestDoc::ProgressChanged, doc, [&](int value) { reported.push_back(value); });
    Trigger(ID_SOFTEN);
    ASSERT_TRUE(doc->IsBusy());
    // While the worker has the picture, GetImage() gives null. Code that only displays uses
    // ShownImage(), which still gives the picture from before.
    EXPECT_EQ(doc->GetImage(), nullptr);
    ASSERT_NE(doc->ShownImage(), nullptr);
    for (int id : {ID_MIRROR, ID_ROTATE, ID_CROP, ID_ALPHA_OPACITY, ID_SPLIT_RGB, ID_SET_TRANSPARENCY, ID_EDIT_UNDO,
                   ID_EDIT_REDO, ID_FILE_SAVE_AS, ID_EDIT_COPY, ID_WINDOW_DUPLICATE})
        EXPECT_FALSE(Enabled(id)) << id;
    EXPECT_TRUE(Enabled(ID_OPTIONS));
    EXPECT_TRUE(Enabled(ID_CANCEL_OPERATION));
    // The disabled action still counts one step, the one of Blur; the count is 2 once Soften has
    // ended.
    EXPECT_EQ(Commands()->Action(ID_EDIT_UNDO)->text(), "Undo (1)\tCtrl+Z");
    // The readout reads the picture from before.
    CLumacrestView* view = ViewOf(doc);
    EXPECT_TRUE(view->ReadoutText(QPoint(3, 2)).startsWith("x: 3 y: 2"));
    // Options while busy: applied right after the operation.
    ModalScript options({OnDialog("Options", [](QDialog* d) {
        EditOf(d, 1000)->setText("33");
        EditOf(d, 1001)->setText("300");
        EditOf(d, 1002)->setText("150");
        ClickButton(d, "IDOK");
    })});
    Trigger(ID_OPTIONS);
    EXPECT_TRUE(options.Done());
    bool shot = false;
    QElapsedTimer timer;
    timer.start();
    // The loop is written out instead of calling WaitIdle, because pane and progress control are
    // compared at every turn. The time limit makes a stuck operation fail the checks below instead
    // of hanging the test.
    while ((doc->IsBusy() || doc->IsReporting()) && timer.elapsed() < 30000) {
        QCoreApplication::processEvents();
        const QString pane = Frame()->GetPaneText(PANE_TIME);
        if (pane.endsWith(" %")) {
            // The last two characters are the blank and the percent sign: "40 %" gives 40, which
            // the progress control must show at the same moment.
            EXPECT_EQ(Frame()->ProgressControl()->value(), pane.chopped(2).toInt());
            const int percent = pane.chopped(2).toInt();
            // One screenshot is enough, taken between 25 and 99 % so that the bar is partly
            // filled.
            if (!shot && percent >= 25 && percent < 100) {
                shot = true;
                SaveScreenshot("operation-progress", Frame()->grab().toImage());
            }
        }
    }
    Flush();
    EXPECT_TRUE(std::any_of(reported.begin(), reported.end(), [](int v) { return v < 100; }));
    // One step each for Blur and Soften: the options set in between add none.
    EXPECT_EQ(doc->UndoSlots().Count(), 2);
    EXPECT_EQ(doc->GetImage()->info.jpegQuality, 33);
    EXPECT_EQ(doc->GetImage()->info.xDpi, 300);
    EXPECT_EQ(doc->GetImage()->info.yDpi, 150);
    EXPECT_TRUE(Enabled(ID_EDIT_UNDO));
    EXPECT_FALSE(Enabled(ID_CANCEL_OPERATION));
}

// A cancelled operation keeps its undo step, so the picture from before comes back through Undo
// and not by the cancelling itself.
TEST_F(OperationsTest, CancelStopsTheOperationAndUndoRestoresThePicture)
{
    CLumacrestDoc* doc = NewDoc(Big());
    const auto original = std::make_unique<CDibImage>(*doc->GetImage(), true, true, true);
    Trigger(ID_SHARPEN);
    ASSERT_TRUE(doc->IsBusy());
    Trigger(ID_CANCEL_OPERATION);
    ASSERT_TRUE(WaitIdle(doc));
    EXPECT_EQ(doc->UndoSlots().Count(), 1);
    EXPECT_TRUE(Run(ID_EDIT_UNDO));
    EXPECT_TRUE(SamePixels(*doc->GetImage(), *original));
    EXPECT_EQ(Commands()->Action(ID_CANCEL_OPERATION)->shortcut(), QKeySequence(Qt::Key_Escape));
}

TEST_F(OperationsTest, TwoDocumentsRunAtOnce)
{
    CLumacrestDoc* first = NewDoc(Big(), "a");
    // Worked out before the trigger, while the document still gives its image.
    const auto expectedFirst = Expected(*FindImageCommand(ImageCommandId::Blur), *first->GetImage());
    Trigger(ID_BLUR);
    // The new document becomes the active one, so Negative goes to it while Blur goes on in the
    // first.
    CLumacrestDoc* second = NewDoc(Ramp(300, 200), "b");
    const auto expectedSecond = Expected(*FindImageCommand(ImageCommandId::Negative), *second->GetImage());
    Trigger(ID_NEGATIVE);
    // Only one of them has to be busy: the small picture may be finished already.
    EXPECT_TRUE(first->IsBusy() || second->IsBusy());
    ASSERT_TRUE(WaitIdle(first));
    ASSERT_TRUE(WaitIdle(second));
    EXPECT_TRUE(SamePixels(*first->GetImage(), *expectedFirst));
    EXPECT_TRUE(SamePixels(*second->GetImage(), *expectedSecond));
}

TEST_F(OperationsTest, ClosingBusyDocumentsNeitherHangsNorCrashes)
{
    CLumacrestDoc* doc = NewDoc(Big());
    Trigger(ID_EMBOSS);
    ASSERT_TRUE(doc->IsBusy());
    QElapsedTimer timer;
    timer.start();
    // Closing must not wait long for the worker: 5 seconds is the limit, measured around the close
    // command alone.
    EXPECT_TRUE(Run(ID_FILE_CLOSE));
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_TRUE(Docs().empty());
    // Close All with two running operations, then the program goes on.
    NewDoc(Big(), "a");
    Trigger(ID_ERODE);
    NewDoc(Big(), "b");
    Trigger(ID_DILATE);
    EXPECT_TRUE(Run(ID_WINDOW_CLOSE_ALL));
    EXPECT_TRUE(Docs().empty());
    // One below the minimum is the value of a QProgressBar that has been reset, so nothing is left
    // over from the closed documents.
    EXPECT_EQ(Frame()->ProgressControl()->value(), Frame()->ProgressControl()->minimum() - 1);
    // A new operation has to run to its end, which shows that the closed ones did not block later
    // work.
    CLumacrestDoc* after = NewDoc(Ramp(3, 3));
    Trigger(ID_FLIP);
    EXPECT_TRUE(WaitIdle(after));
}

TEST_F(OperationsTest, ARefusedOperationLeavesThePictureAndTheUndoStep)
{
    CLumacrestDoc* doc = NewDoc(Ramp(10, 10));
    ModalScript resample({OnDialog("Resample", [](QDialog* d) {
        // A factor of 10000 asks for 100000 x 100000 pixels, which is refused. The document must
        // have its image back afterwards, still 10 wide.
        EditOf(d, 1000)->setText("10000");
        ClickButton(d, "IDOK");
    })});
    Trigger(ID_RESAMPLE);
    ASSERT_TRUE(WaitIdle(doc));
    ASSERT_NE(doc->GetImage(), nullptr);
    EXPECT_EQ(doc->GetImage()->GetWidth(), 10);
    // The undo step is taken although the picture did not change.
    EXPECT_EQ(doc->UndoSlots().Count(), 1);
}

TEST_F(OperationsTest, EnableRulesFollowTheImage)
{
    CLumacrestDoc* doc = NewDoc(Ramp(9, 7));
    // This picture has no selection, no alpha plane and no palette opacities, and nothing is
    // running, so the commands that need one of these are disabled.
    for (int id : {ID_CROP, ID_ALPHA_PALETTE_TOGGLE, ID_ALPHA_REMOVE, ID_ALPHA_INVERT, ID_ALPHA_STRIP,
                   ID_REMOVE_TRANSPARENCY, ID_CANCEL_OPERATION})
        EXPECT_FALSE(Enabled(id)) << id;
    for (int id : {ID_ELLIPSE_TRANSFORM, ID_MIRROR, ID_ALPHA_OPACITY, ID_SET_TRANSPARENCY, ID_PSEUDO_COLORS,
                   ID_SPLIT_HSL, ID_OPTIONS})
        EXPECT_TRUE(Enabled(id)) << id;

    // Palette opacities enable the toggle and Strip.
    auto palette = std::make_unique<CDibImage>(4, 4, 8, IMAGE_FORMAT_BMP);
    // A single palette entry with an opacity is enough. Remove stays disabled because it needs an
    // alpha plane, which this picture does not have.
    palette->SetPaletteColor(2, 10, 20, 30, 128);
    NewDoc(std::move(palette));
    EXPECT_TRUE(Enabled(ID_ALPHA_PALETTE_TOGGLE));
    EXPECT_TRUE(Enabled(ID_ALPHA_STRIP));
    EXPECT_FALSE(Enabled(ID_ALPHA_REMOVE));

    // A selection enables Crop, which crops to its box and refits.
    auto selected = std::make_unique<SelectedImage>(9, 7, 24, IMAGE_FORMAT_BMP);
    // The top (4) is greater than the bottom (2), as rows count upwards. The box is 6 - 1 = 5 wide
    // and 4 - 2 = 2 high, the size expected after Crop.
    selected->Select(RECT{1, 4, 6, 2});
    CLumacrestDoc* cropDoc = NewDoc(std::move(selected));
    EXPECT_TRUE(Enabled(ID_CROP));
    EXPECT_TRUE(Run(ID_CROP));
    EXPECT_EQ(cropDoc->GetImage()->GetWidth(), 5);
    EXPECT_EQ(cropDoc->GetImage()->GetHeight(), 2);
    EXPECT_EQ(ViewOf(cropDoc)->GetTotalSize(), QSize(5, 2));
    EXPECT_EQ(cropDoc->UndoSlots().Count(), 1);
    (void)doc;
}

// These commands work without the worker, so the document is not busy once the trigger has
// returned, and WaitIdle is not needed.
TEST_F(OperationsTest, UiThreadCommandsTakeTheirUndoSteps)
{
    for (int id : {ID_ELLIPSE_TRANSFORM, ID_PSEUDO_COLORS, ID_ALPHA_OPACITY}) {
        SCOPED_TRACE(id);
        CLumacrestDoc* doc = NewDoc(Ramp(9, 7));
        const ImageCommand& row = *FindImageCommand(uint32_t(id));
        const auto original = std::make_unique<CDibImage>(*doc->GetImage(), true, true, true);
        const auto expected = Expected(row, *original);
        if (row.dialog) {
            ModalScript script({OnDialog(Caption(row.dialog), [](QDialog* d) { ClickButton(d, "IDOK"); })});
            Trigger(id);
            EXPECT_TRUE(script.Done());
        } else {
            Trigger(id);
        }
        Flush();
        EXPECT_FALSE(doc->IsBusy());
        EXPECT_TRUE(SamePixels(*doc->GetImage(), *expected));
        EXPECT_EQ(doc->UndoSlots().Count(), 1);
        EXPECT_TRUE(Run(ID_EDIT_UNDO));
        EXPECT_TRUE(SamePixels(*doc->GetImage(), *original));
        // Undo must also take away the alpha plane that Opacity made, not just restore the
        // colours.
        EXPECT_EQ(doc->GetImage()->GetAlphaPlane(), nullptr);
    }
    // The alpha commands after Opacity made a plane; Remove drops it again.
    CLumacrestDoc* doc = NewDoc(Ramp(4, 4));
    ModalScript script({OnDialog("Opacity", [](QDialog* d) {
        EditOf(d, 1000)->setText("100");
        ClickButton(d, "IDOK");
    })});
    Trigger(ID_ALPHA_OPACITY);
    Flush();
    ASSERT_NE(doc->GetImage()->GetAlphaPlane(), nullptr);
    EXPECT_EQ(doc->GetImage()->info.alphaMax, 100);
    EXPECT_TRUE(Enabled(ID_ALPHA_INVERT));
    EXPECT_TRUE(Run(ID_ALPHA_INVERT));
    EXPECT_TRUE(Run(ID_ALPHA_REMOVE));
    EXPECT_EQ(doc->GetImage()->GetAlphaPlane(), nullptr);
    // Opacity, Invert and Remove each take a step of their own.
    EXPECT_EQ(doc->UndoSlots().Count(), 3);
}

TEST_F(OperationsTest, SplitsMakeThreeDocumentsWithRunningNumbers)
{
    CLumacrestDoc* doc = NewDoc(Ramp(6, 4), "pic.bmp");
    // Each split adds three documents after the source in the list: 1 + 3 + 3 = 7. The numbers in
    // the titles run on over both splits, from 1 to 6.
    EXPECT_TRUE(Run(ID_SPLIT_RGB));
    // The new documents are active now; the source is split again.
    Frame()->MdiClient()->setActiveSubWindow(ViewOf(doc)->GetParentFrame());
    Flush();
    EXPECT_TRUE(Run(ID_SPLIT_HSL));
    const std::vector<CLumacrestDoc*> docs = Docs();
    ASSERT_EQ(docs.size(), 7u);
    const QStringList titles = {"Red Channel 1 from pic.bmp", "Green Channel 2 from pic.bmp",
                                "Blue Channel 3 from pic.bmp", "Hue Channel 4 from pic.bmp",
                                "Saturation Channel 5 from pic.bmp", "Lightness Channel 6 from pic.bmp"};
    // Index 0 is the source, so title i belongs to document i + 1.
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(docs[size_t(i) + 1]->GetTitle(), titles[i]);
        ASSERT_NE(docs[size_t(i) + 1]->GetImage(), nullptr);
        EXPECT_EQ(docs[size_t(i) + 1]->GetImage()->GetWidth(), 6);
    }
    // Red channel of the ramp: gray level x.
    EXPECT_EQ(docs[1]->GetImage()->GetPixelColor(5, 0).rgbRed, 5);
    // The splits leave the source as it is, so it gets no undo step.
    EXPECT_EQ(doc->UndoSlots().Count(), 0);
}

TEST_F(OperationsTest, DecreaseBppHandsTheOptimizedPaletteWithWhiteFill)
{
    // Three clearly different colours; the dialog's defaults: 4 bits, optimized, no diffusion.
    auto image = std::make_unique<CDibImage>(6, 2, 24, IMAGE_FORMAT_BMP);
    // RGBQUAD starts with blue, so the three entries are red, green and blue. They repeat across
    // the columns by x % 3.
    const RGBQUAD colors[3] = {{0, 0, 255, 0}, {0, 255, 0, 0}, {255, 0, 0, 0}};
    for (int32_t y = 0; y < 2; y++)
        for (int32_t x = 0; x < 6; x++)
            image->SetPixelColor(x, y, colors[x % 3]);
    CLumacrestDoc* doc = NewDoc(std::move(image));
    ModalScript script({OnDialog("Decrease Bpp", [](QDialog* d) { ClickButton(d, "IDOK"); })});
    Trigger(ID_DECREASE_BPP);
    ASSERT_TRUE(WaitIdle(doc));
    const CDibImage* result = doc->GetImage();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->GetBpp(), 4u);
    ASSERT_EQ(result->header.biClrUsed, 16u);
    // The order of the three colours in the palette is not part of the rule, so they are sorted
    // before the comparison.
    std::vector<uint32_t> first;
    for (uint8_t i = 0; i < 3; i++) {
        const RGBQUAD c = result->GetPaletteColor(i);
        first.push_back(uint32_t(c.rgbRed) << 16 | uint32_t(c.rgbGreen) << 8 | c.rgbBlue);
    }
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first, (std::vector<uint32_t>{0x0000FF, 0x00FF00, 0xFF0000}));
    // 4 bits give 16 entries. The 13 that the picture does not need are white, with 255 in the
    // reserved byte as well.
    for (uint8_t i = 3; i < 16; i++) {
        const RGBQUAD c = result->GetPaletteColor(i);
        EXPECT_TRUE(c.rgbRed == 255 && c.rgbGreen == 255 && c.rgbBlue == 255 && c.rgbReserved == 255) << int(i);
    }
    for (int32_t x = 0; x < 6; x++)
        EXPECT_EQ(result->GetPixelColor(x, 0).rgbRed, colors[x % 3].rgbRed);
}

// The brightness is cut towards zero: rounding down would give -19.
TEST_F(OperationsTest, ContrastPassesTheTruncatedBrightness)
{
    // Mean 201: (128 - 201) x 0.25 = -18.25, handed on as -18.
    auto image = std::make_unique<CDibImage>(4, 4, 8, IMAGE_FORMAT_BMP);
    // Gray entries 0 to 254, so index 201 has the gray level 201. The loop stops before 255
    // because a uint8_t cannot go past it, and a condition of i <= 255 would never end.
    for (uint8_t i = 0; i < 255; i++)
        image->SetPaletteColor(i, i, i, i);
    for (int32_t y = 0; y < 4; y++)
        for (int32_t x = 0; x < 4; x++)
            image->SetPixelIndex(x, y, 201);
    CLumacrestDoc* doc = NewDoc(std::move(image));
    ASSERT_EQ(int(doc->GetImage()->Mean()), 201);
    Trigger(ID_CONTRAST);
    ASSERT_TRUE(WaitIdle(doc));
    EXPECT_EQ(doc->m_nOpParam1, -18);
}
