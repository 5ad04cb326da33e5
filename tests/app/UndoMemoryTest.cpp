// The undo memory: set in Options and kept in the profile; operations whose undo states would
// pass it drop the oldest states first and say in the prompt pane how many remain; the redo
// states count too; a change too large for the whole budget still runs, with no undo step.
#include "OperationTestUtil.h"
#include "ScreenshotUtil.h"
#include "TestUtil.h"
#include "app/document/UndoMemory.h"
#include "app/document/UndoSlots.h"
#include "app/framework/IniFile.h"
#include "app/framework/RecentFileList.h"

using namespace apptest;
using testutil::SamePixels;

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

// 300 x 300 at 24 bits: 270040 bytes, so three undo states fit one megabyte and four do not.
constexpr int32_t kSide = 300;

std::unique_ptr<CDibImage> CopyOf(const CDibImage& image) { return std::make_unique<CDibImage>(image, true, true, true); }

// The picture after the command of that id with its dialog's initial values.
std::unique_ptr<CDibImage> After(const CDibImage& image, ImageCommandId id)
{
    auto result = CopyOf(image);
    const ImageCommand& row = *FindImageCommand(id);
    CommandParams params;
    EXPECT_TRUE(ComputeParams(row, row.initialValues ? row.initialValues(image) : DialogValues{}, image, params));
    row.apply(*result, params);
    return result;
}

class UndoMemoryTest : public CommandTest {
protected:
    void TearDown() override
    {
        CommandTest::TearDown();
        CUndoSlots::ResetBudget();
    }

    QString Prompt() const { return Frame()->GetPaneText(PANE_PROMPT); }

    // Sets the undo memory through the Options dialog, the image's fields as they are.
    void SetUndoMemory(const QString& megabytes)
    {
        ModalScript options({OnDialog("Options", [&](QDialog* d) {
            EditOf(d, 1003)->setText(megabytes);
            ClickButton(d, "IDOK");
        })});
        Trigger(ID_OPTIONS);
        EXPECT_TRUE(options.Done());
    }

    // Runs a threaded command without a dialog to its end.
    void RunOperation(CLumacrestDoc* doc, int id)
    {
        Trigger(id);
        ASSERT_TRUE(WaitIdle(doc));
    }

    void Resample(CLumacrestDoc* doc, const QString& factor)
    {
        ModalScript resample({OnDialog("Resample", [&](QDialog* d) {
            EditOf(d, 1000)->setText(factor);
            ClickButton(d, "IDOK");
        })});
        Trigger(ID_RESAMPLE);
        EXPECT_TRUE(resample.Done());
        ASSERT_TRUE(WaitIdle(doc));
    }

    QString UndoText() const { return Commands()->Action(ID_EDIT_UNDO)->text(); }
};

TEST_F(UndoMemoryTest, TheOptionsFieldShowsTheBudgetAndKeepsItInTheProfile)
{
    CLumacrestDoc* doc = NewDoc(Ramp(8, 8));
    ASSERT_NE(doc, nullptr);
    // The default: a quarter of the machine's memory (or of the control group's limit).
    EXPECT_EQ(CUndoSlots::Budget(), CUndoSlots::DefaultBudget());
    EXPECT_GT(CUndoSlots::DefaultBudget(), 0u);
    QString shown;
    ModalScript look({OnDialog("Options", [&](QDialog* d) {
        shown = EditOf(d, 1003)->text();
        SaveScreenshot("options-dialog", d->grab().toImage());
        ClickButton(d, "IDCANCEL");
    })});
    Trigger(ID_OPTIONS);
    ASSERT_TRUE(look.Done());
    EXPECT_EQ(shown, QString::number(CUndoSlots::DefaultBudget() / kMiB));

    SetUndoMemory("5");
    EXPECT_EQ(CUndoSlots::Budget(), 5 * kMiB);
    CIniFile ini;
    ini.Load(CRecentFileList::ProfilePath());
    EXPECT_EQ(ini.Get("Settings", "Undo Memory"), "5");

    // The next start reads it back; without the key the default holds again.
    CUndoSlots::ResetBudget();
    undomemory::LoadSetting();
    EXPECT_EQ(CUndoSlots::Budget(), 5 * kMiB);
    ini.Remove("Settings", "Undo Memory");
    ASSERT_TRUE(ini.Save(CRecentFileList::ProfilePath()));
    undomemory::LoadSetting();
    EXPECT_EQ(CUndoSlots::Budget(), CUndoSlots::DefaultBudget());

    // A value out of range keeps the dialog open with the framework's prompt.
    ModalScript refuse({OnDialog("Options", [](QDialog* d) {
                            EditOf(d, 1003)->setText("16777217");
                            ClickButton(d, "IDOK");
                        }),
                        AnswerMessage(QMessageBox::Ok),
                        OnDialog("Options", [](QDialog* d) { ClickButton(d, "IDCANCEL"); })});
    Trigger(ID_OPTIONS);
    Flush();
    EXPECT_TRUE(refuse.Done());
    ASSERT_EQ(refuse.m_messages.size(), 1u);
    EXPECT_EQ(refuse.m_messages[0], "Please enter an integer between 0 and 16777216.");
    EXPECT_EQ(CUndoSlots::Budget(), CUndoSlots::DefaultBudget());
}

TEST_F(UndoMemoryTest, OldestStepsGoFirstRedoStatesCountAndTooLargeChangesStillRun)
{
    CLumacrestDoc* doc = NewDoc(Ramp(kSide, kSide));
    ASSERT_NE(doc, nullptr);
    ASSERT_EQ(CUndoSlots::BytesOf(*doc->GetImage()), 270040u);
    SetUndoMemory("1");

    // The states the picture goes through: Negative, Mirror, Flip, Darken.
    std::vector<std::unique_ptr<CDibImage>> states;
    states.push_back(CopyOf(*doc->GetImage()));
    const std::pair<int, ImageCommandId> steps[] = {{ID_NEGATIVE, ImageCommandId::Negative},
                                                    {ID_MIRROR, ImageCommandId::Mirror},
                                                    {ID_FLIP, ImageCommandId::Flip},
                                                    {ID_DARKEN, ImageCommandId::Darken}};
    for (const auto& [id, command] : steps) {
        Frame()->SetPaneText(PANE_PROMPT, "Ready");
        RunOperation(doc, id);
        states.push_back(After(*states.back(), command));
        ASSERT_TRUE(SamePixels(*doc->GetImage(), *states.back()));
        if (states.size() <= 4) {
            EXPECT_EQ(Prompt(), "Ready") << "room for " << states.size() - 1 << " states";
        }
    }
    // The fourth state did not fit: the oldest (the picture as opened) went.
    EXPECT_EQ(Prompt(), "Undo memory full: 3 undo steps kept");
    SaveScreenshot("undo-memory-full", Frame()->grab().toImage());
    EXPECT_EQ(UndoText(), "Undo (3)\tCtrl+Z");
    ASSERT_EQ(doc->UndoSlots().Count(), 3);
    for (int i = 0; i < 3; i++)
        EXPECT_TRUE(SamePixels(*doc->UndoSlots().At(i), *states[size_t(i) + 1])) << "slot " << i;
    EXPECT_LE(doc->UndoSlots().Bytes(), kMiB);

    // Resample by 1.5 drops the next oldest; its undo brings the larger picture into the redo
    // state, which counts: one more old state goes, the redo state stays.
    Resample(doc, "1.5");
    EXPECT_EQ(doc->GetImage()->GetWidth(), 450);
    EXPECT_EQ(Prompt(), "Undo memory full: 3 undo steps kept");
    EXPECT_TRUE(SamePixels(*doc->UndoSlots().At(0), *states[2]));
    const auto resampled = CopyOf(*doc->GetImage());
    Frame()->SetPaneText(PANE_PROMPT, "Ready");
    EXPECT_TRUE(Run(ID_EDIT_UNDO));
    EXPECT_TRUE(SamePixels(*doc->GetImage(), *states[4]));
    EXPECT_EQ(Prompt(), "Undo memory full: 1 undo step and 1 redo step kept");
    EXPECT_EQ(UndoText(), "Undo (1)\tCtrl+Z");
    EXPECT_TRUE(SamePixels(*doc->UndoSlots().At(0), *states[3]));
    EXPECT_LE(doc->UndoSlots().Bytes(), kMiB);
    EXPECT_TRUE(Run(ID_EDIT_REDO));
    EXPECT_TRUE(SamePixels(*doc->GetImage(), *resampled));

    // 900 x 900 is larger than the whole budget: Negative still runs, with no undo step, and
    // the earlier states go (Undo would otherwise undo two changes at once).
    Resample(doc, "2");
    ASSERT_EQ(doc->GetImage()->GetWidth(), 900);
    const auto large = CopyOf(*doc->GetImage());
    RunOperation(doc, ID_NEGATIVE);
    EXPECT_TRUE(SamePixels(*doc->GetImage(), *After(*large, ImageCommandId::Negative)));
    EXPECT_EQ(Prompt(), "Too large to undo: this change cannot be undone (3 MB, undo memory 1 MB)");
    SaveScreenshot("too-large-to-undo", Frame()->grab().toImage());
    EXPECT_EQ(UndoText(), "Undo (0)\tCtrl+Z");
    EXPECT_FALSE(Enabled(ID_EDIT_UNDO));
    EXPECT_FALSE(Enabled(ID_EDIT_REDO));
    EXPECT_EQ(doc->UndoSlots().Bytes(), 0u);

    // The same for a command of the user-interface thread.
    const auto negative = CopyOf(*doc->GetImage());
    Frame()->SetPaneText(PANE_PROMPT, "Ready");
    EXPECT_TRUE(Run(ID_PSEUDO_COLORS));
    EXPECT_TRUE(SamePixels(*doc->GetImage(), *After(*negative, ImageCommandId::PseudoColors)));
    EXPECT_TRUE(Prompt().startsWith("Too large to undo: this change cannot be undone")) << Prompt().toStdString();
    EXPECT_FALSE(Enabled(ID_EDIT_UNDO));
}

TEST_F(UndoMemoryTest, LoweringTheBudgetTrimsTheStatesAtOnce)
{
    CLumacrestDoc* doc = NewDoc(Ramp(kSide, kSide));
    ASSERT_NE(doc, nullptr);
    for (int i = 0; i < 5; i++)
        RunOperation(doc, i % 2 ? ID_MIRROR : ID_FLIP);
    EXPECT_EQ(doc->UndoSlots().Count(), 5);
    SetUndoMemory("1");
    EXPECT_EQ(doc->UndoSlots().Count(), 3);
    EXPECT_EQ(Prompt(), "Undo memory full: 3 undo steps kept");
    // Raising it drops nothing and says nothing.
    Frame()->SetPaneText(PANE_PROMPT, "Ready");
    SetUndoMemory("2");
    EXPECT_EQ(doc->UndoSlots().Count(), 3);
    EXPECT_EQ(Prompt(), "Ready");
}

// The slots on their own: the eight-step limit still holds under a large budget, the redo
// states go farthest first once no undo state is left, and a refused state clears them all.
TEST(UndoSlotsTest, BudgetAndStepLimitTogether)
{
    struct Restore {
        ~Restore() { CUndoSlots::ResetBudget(); }
    } restore;
    auto picture = Ramp(10, 10); // rows of 32 bytes
    const uint64_t bytes = CUndoSlots::BytesOf(*picture);
    ASSERT_EQ(bytes, 40u + 32u * 10u);

    CUndoSlots undo;
    CUndoSlots::SetBudget(100 * bytes);
    for (int i = 0; i < 9; i++)
        undo.Push(picture.get());
    EXPECT_EQ(undo.Count(), 8);
    EXPECT_FALSE(undo.LastTrim().Any()); // the step limit, not the memory

    // Three undos leave three redo states; with room for two states the oldest undo states go,
    // then the farthest redo state.
    auto current = Ramp(10, 10);
    auto exchange = [&](std::unique_ptr<CDibImage>& slot) {
        std::swap(slot, current);
        return true;
    };
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(undo.Undo(exchange));
    EXPECT_EQ(undo.RedoCount(), 3);
    CUndoSlots::SetBudget(2 * bytes);
    undo.Trim();
    EXPECT_EQ(undo.Count(), 0);
    EXPECT_EQ(undo.RedoCount(), 2);
    EXPECT_EQ(undo.LastTrim().dropped, 6);
    EXPECT_EQ(undo.LastTrim().droppedRedo, 1);
    EXPECT_TRUE(undo.CanRedo());
    EXPECT_EQ(CLumacrestDoc::UndoTrimMessage(undo.LastTrim(), undo.Count(), undo.RedoCount()),
              "Undo memory full: 0 undo steps and 2 redo steps kept");
    // The nearest redo state goes last; a trim with room to spare drops nothing.
    const CDibImage* nearest = undo.At(0);
    CUndoSlots::SetBudget(bytes);
    undo.Trim();
    EXPECT_EQ(undo.RedoCount(), 1);
    EXPECT_EQ(undo.At(0), nearest);
    EXPECT_EQ(CLumacrestDoc::UndoTrimMessage(undo.LastTrim(), undo.Count(), undo.RedoCount()),
              "Undo memory full: 0 undo steps and 1 redo step kept");
    undo.Trim();
    EXPECT_FALSE(undo.LastTrim().Any());

    // One state larger than the budget: nothing is kept, and nothing older either.
    CUndoSlots::SetBudget(bytes - 1);
    undo.Push(picture.get());
    EXPECT_EQ(undo.Count(), 0);
    EXPECT_EQ(undo.RedoCount(), 0);
    EXPECT_TRUE(undo.LastTrim().tooLarge);
    EXPECT_EQ(undo.Bytes(), 0u);
    EXPECT_EQ(CLumacrestDoc::UndoTrimMessage(undo.LastTrim(), 0, 0),
              "Too large to undo: this change cannot be undone (1 MB, undo memory 0 MB)");
}

} // namespace
