// The parameter dialogs of the image commands, opened through their commands: caption, labels,
// control kinds, initial values from the image, a refused value keeping the dialog open with the
// framework's prompt, and Cancel changing nothing (Opacity keeps its undo step).
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>

#include "OperationTestUtil.h"
#include "ScreenshotUtil.h"

using namespace apptest;

namespace {

// One row describes one command's dialog, and a single test body runs all of them. A refusedEdit
// of 0 means that the dialog has no field to type a bad value into, and the refused text and the
// prompt are then not used. The first entry of edits must be the field that has the focus when the
// dialog opens.
struct DialogCase {
    int command;
    QString caption;
    QStringList labels;                             // label, box, radio and group texts
    std::vector<std::pair<int, QString>> edits;     // edit id, initial text ("mean": the image's)
    std::vector<int> checked;                       // boxes and radio buttons set at first
    std::vector<int> unchecked;
    int refusedEdit = 0;                            // an edit to type a refused value into
    QString refusedText;
    QString prompt;
};

// This has to stay above the table: objects in one source file are initialized from top to bottom,
// and the rows copy this string.
const QString kBytePrompt = "Please enter an integer between 0 and 255.";

// The initial values 80, 96, 120 and 200 are the ones the test puts into the image before it opens
// the dialogs, so they have to be changed together with it. The refused numbers lie just outside
// their range where that matters, such as 101 for 0 to 100 and 256 for 0 to 255.
const DialogCase kCases[] = {
    {ID_ROTATE, "Rotate", {"Angle [degrees]"}, {{1000, "12.345"}}, {}, {}, 1000, "abc", "Please enter a number."},
    {ID_RESAMPLE, "Resample", {"Factor", "Fast"}, {{1000, "2"}}, {1002}, {}, 1000, "", "Please enter a number."},
    {ID_DECREASE_BPP, "Decrease Bpp", {"Bpp", "1", "4", "8", "Palette", "Standard", "Optimized", " Error Diffusion"},
     {}, {1004, 1007}, {1002, 1003, 1005, 1006}, 0, {}, {}},
    {ID_INCREASE_BPP, "Increase Bpp", {"Bpp", "4", "8", "24"}, {}, {1005}, {1003, 1004}, 0, {}, {}},
    {ID_OPTIONS, "Options", {"JPEG quality [0 ... 100]", "X resolution [DPI]", "Y resolution [DPI]", "Undo memory [MB]"},
     {{1000, "80"}, {1001, "96"}, {1002, "120"}}, {}, {}, 1000, "101", "Please enter an integer between 0 and 100."},
    {ID_DITHER, "Dither", {"Floyd-Steinberg error diffusion", "Ordered dither"}, {}, {1003}, {1004}, 0, {}, {}},
    {ID_THRESHOLD, "Threshold", {"Level [0 ... 255]"}, {{1000, "mean"}}, {}, {}, 1000, "256", kBytePrompt},
    {ID_COLORIZE, "Colorize", {"Hue:", "Saturation:"}, {{1000, "12"}, {1001, "50"}}, {}, {}, 1001, "-1", kBytePrompt},
    {ID_ALPHA_OPACITY, "Opacity", {"Level [0 ... 255]"}, {{1000, "200"}}, {}, {}, 1000, "300", kBytePrompt},
};

// The search covers nested children, so controls inside group boxes are found too. The table's
// labels are compared with whole texts, which is why the leading space in " Error Diffusion"
// counts.
QStringList TextsOf(QDialog* dialog)
{
    QStringList texts;
    for (QLabel* label : dialog->findChildren<QLabel*>())
        texts << label->text();
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>())
        texts << button->text();
    for (QGroupBox* group : dialog->findChildren<QGroupBox*>())
        texts << group->title();
    return texts;
}

// Check boxes and radio buttons both derive from QAbstractButton, so the table need not say which
// kind an id is.
bool IsChecked(QDialog* dialog, int id)
{
    auto* button = dialog->findChild<QAbstractButton*>(QString::number(id));
    return button && button->isChecked();
}

} // namespace

class CommandDialogsTest : public CommandTest {};

TEST_F(CommandDialogsTest, ShowTheirFieldsRefuseBadValuesAndCancelChangesNothing)
{
    for (const DialogCase& c : kCases) {
        SCOPED_TRACE(c.caption.toStdString());
        auto image = Ramp(9, 7);
        image->info.jpegQuality = 80;
        image->info.xDpi = 96;
        image->info.yDpi = 120;
        image->info.alphaMax = 200;
        // The mean is taken before the image is moved into the document, after which the pointer
        // is empty. The conversion to int cuts off the fraction, as the dialog's initial level is
        // expected to do.
        const QString mean = QString::number(int(image->Mean()));
        CLumacrestDoc* doc = NewDoc(std::move(image));
        ASSERT_NE(doc, nullptr);
        bool inspected = false;
        bool stayedOpen = false;
        // The steps capture the variables of this round by reference, so these are declared
        // outside the script and outlive it.
        std::vector<ModalScript::Step> steps;
        // This step does not close the dialog. With a refused value the prompt follows, and
        // without one the next dialog step finds the same dialog still open.
        steps.push_back(OnDialog(c.caption, [&](QDialog* d) {
            inspected = true;
            const QStringList texts = TextsOf(d);
            for (const QString& label : c.labels)
                EXPECT_TRUE(texts.contains(label)) << label.toStdString();
            for (const auto& [id, text] : c.edits) {
                QLineEdit* edit = EditOf(d, id);
                ASSERT_NE(edit, nullptr) << id;
                EXPECT_EQ(edit->text(), text == "mean" ? mean : text) << id;
            }
            // Typing goes straight into the first field, replacing its text.
            if (!c.edits.empty()) {
                QLineEdit* first = EditOf(d, c.edits[0].first);
                EXPECT_EQ(d->focusWidget(), first);
                EXPECT_TRUE(first && first->hasSelectedText() && first->selectedText() == first->text());
            } else {
                // A dialog without edit fields has to start with the focus on a button that is
                // set, and not on OK.
                auto* focused = qobject_cast<QAbstractButton*>(d->focusWidget());
                EXPECT_TRUE(focused && focused->isChecked() && focused->objectName() != "IDOK");
            }
            for (int id : c.checked)
                EXPECT_TRUE(IsChecked(d, id)) << id;
            for (int id : c.unchecked)
                EXPECT_FALSE(IsChecked(d, id)) << id;
            if (c.command == ID_ROTATE)
                SaveScreenshot("rotate-dialog", d->grab().toImage());
            if (c.refusedEdit != 0) {
                EditOf(d, c.refusedEdit)->setText(c.refusedText);
                ClickButton(d, "IDOK"); // the prompt comes up; the next step answers it
            }
        }));
        // The answer is queued only where a prompt will come. In the other rows it would stay
        // unused, and Done() would not hold.
        if (c.refusedEdit != 0)
            steps.push_back(AnswerMessage(QMessageBox::Ok));
        steps.push_back(OnDialog(c.caption, [&](QDialog* d) {
            // After the prompt this must be the same dialog, still visible, which shows that the
            // refused value did not close it.
            stayedOpen = d->isVisible();
            ClickButton(d, "IDCANCEL");
        }));
        ModalScript script(std::move(steps));
        Trigger(c.command);
        Flush();
        EXPECT_TRUE(script.Done());
        EXPECT_TRUE(inspected);
        EXPECT_TRUE(stayedOpen);
        if (c.refusedEdit != 0) {
            ASSERT_EQ(script.m_messages.size(), 1u);
            EXPECT_EQ(script.m_messages[0], c.prompt);
        }
        EXPECT_FALSE(doc->IsBusy());
        EXPECT_FALSE(doc->IsReporting());
        // Only Opacity takes its undo step before the dialog.
        EXPECT_EQ(doc->UndoSlots().Count(), c.command == ID_ALPHA_OPACITY ? 1 : 0);
        // The typed 101 in the Options row must not have reached the image, so the quality is
        // still the 80 set above.
        EXPECT_EQ(doc->GetImage()->GetWidth(), 9);
        EXPECT_EQ(doc->GetImage()->info.jpegQuality, 80);
        // The document is closed so that the next row starts with a fresh one and its own undo
        // count.
        Run(ID_FILE_CLOSE);
    }
}

TEST_F(CommandDialogsTest, OptionsRangesAndValues)
{
    CLumacrestDoc* doc = NewDoc(Ramp(3, 3));
    // The save quality starts at -1 and has to become 100 below, although only the one quality
    // field is edited.
    EXPECT_EQ(doc->GetImage()->info.saveQuality, -1);
    ModalScript script({OnDialog("Options", [](QDialog* d) {
                            EditOf(d, 1001)->setText("10001");
                            ClickButton(d, "IDOK");
                        }),
                        AnswerMessage(QMessageBox::Ok), OnDialog("Options", [](QDialog* d) {
                            // The upper limit itself is accepted, so the second message can only
                            // come from the -5 in the other field.
                            EditOf(d, 1001)->setText("10000");
                            EditOf(d, 1002)->setText("-5");
                            ClickButton(d, "IDOK");
                        }),
                        AnswerMessage(QMessageBox::Ok), OnDialog("Options", [](QDialog* d) {
                            // Field 1001 is not touched in this last visit. It still holds the
                            // 10000 typed before the second refusal, and that is the X resolution
                            // expected below. The 0 tries the lower limit.
                            EditOf(d, 1000)->setText("100");
                            EditOf(d, 1002)->setText("0");
                            ClickButton(d, "IDOK");
                        })});
    Trigger(ID_OPTIONS);
    Flush();
    EXPECT_TRUE(script.Done());
    ASSERT_EQ(script.m_messages.size(), 2u);
    EXPECT_EQ(script.m_messages[0], "Please enter an integer between 0 and 10000.");
    EXPECT_EQ(script.m_messages[1], "Please enter an integer between 0 and 10000.");
    EXPECT_EQ(doc->GetImage()->info.jpegQuality, 100);
    EXPECT_EQ(doc->GetImage()->info.saveQuality, 100); // the quality of the WebP and AVIF writers too
    EXPECT_EQ(doc->GetImage()->info.xDpi, 10000);
    EXPECT_EQ(doc->GetImage()->info.yDpi, 0);
    // The options were accepted and changed the image's data, yet they take no undo step.
    EXPECT_EQ(doc->UndoSlots().Count(), 0);
}
