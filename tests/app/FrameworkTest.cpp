// The framework layer and the main frame: menus 128 and 129 by the open documents, command
// routing and update handlers, the dialog fields' range checks, dropped files.
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QUrl>

#include "AppTestUtil.h"
#include "processing/ImageCommands.h"
#include "app/commands/CommandIds.h"
#include "app/commands/CommandTable.h"
#include "app/style/ToolbarImages.h"
#include "app/framework/Dialog.h"
#include "app/framework/StatusBar.h"

using namespace apptest;

namespace {

// Titles keep their '&' mnemonic marks, so the expected lists have to spell them too.
QStringList Titles(const QList<QMenu*>& menus)
{
    QStringList titles;
    for (QMenu* menu : menus)
        titles << menu->title();
    return titles;
}

// A recent file as the File menu shows it (the test files hold no '&').
QString Shown(const QString& path) { return CRecentFileList::DisplayName(path, QDir::currentPath()); }

// Every command action of a menu and its submenus.
void CollectActions(QMenu* menu, std::vector<QAction*>& actions)
{
    // Goes depth first, so a submenu's commands land where the submenu itself stands. Separators
    // and other actions without a command id are left out, which lets the result be compared with
    // the command table row by row.
    for (QAction* action : menu->actions()) {
        if (action->menu())
            CollectActions(action->menu(), actions);
        else if (CCommandManager::CommandId(action))
            actions.push_back(action);
    }
}

// A dialog with one field of each kind, as the parameter dialogs use them.
class FieldsDlg : public CDialog {
public:
    // The ids tie three places together: the fields made here, the exchange in DoDataExchange()
    // and the tests, which find each edit by its id as object name, such as "1000".
    FieldsDlg() : CDialog("Fields")
    {
        AddEdit(1000, "Byte");
        AddEdit(1001, "Float");
        AddEdit(1002, "Int");
        AddRadioGroup(1003, "Kind", {"One", "Two", "Three"});
    }
    uint8_t m_byte = 12;
    float m_float = 12.345f;
    int32_t m_int = 5;
    int m_radio = 2;

protected:
    // Serves both directions: UpdateData(false) writes the members into the fields, and reading
    // the dialog back runs the same lines the other way. The order of the lines decides which bad
    // field is reported first.
    void DoDataExchange(CDataExchange& dx) override
    {
        DDX_Text(dx, 1000, m_byte);
        DDX_Text(dx, 1001, m_float);
        DDX_Text(dx, 1002, m_int);
        // Has to follow the DDX_Text of the same member, since it checks the value just read. "11"
        // is read as an integer and refused here, while "99999999999" already fails in the line
        // above with a prompt that names no range.
        DDV_MinMaxInt(dx, m_int, -10, 10);
        DDX_Radio(dx, 1003, m_radio);
    }
};

} // namespace

TEST_F(AppTest, MenuFollowsWhetherADocumentIsOpen)
{
    EXPECT_EQ(Titles(Frame()->CurrentMenus()), (QStringList{"&File", "&Edit", "&View", "&Help"}));
    EXPECT_EQ(Frame()->windowTitle(), "Lumacrest");
    Run(ID_FILE_NEW);
    // An open document adds "Pixmorph" and "&Window" ahead of "&Help". Other tests rely on these
    // positions when they pick a menu by index.
    EXPECT_EQ(Titles(Frame()->CurrentMenus()),
              (QStringList{"&File", "&Edit", "&View", "Pixmorph", "&Window", "&Help"}));
    EXPECT_EQ(Frame()->windowTitle(), "Lumacrest - Lumacrest1");
    Run(ID_FILE_CLOSE);
    EXPECT_EQ(Titles(Frame()->CurrentMenus()), (QStringList{"&File", "&Edit", "&View", "&Help"}));
}

TEST_F(AppTest, PixmorphMenusComeFromTheCommandTable)
{
    CLumacrestDoc* doc = Open(WriteImage("m.bmp", *Ramp(4, 4), IMAGE_FORMAT_BMP));
    ASSERT_NE(doc, nullptr);
    // Index 3 is the menu after File, Edit and View, and it is there only while a document is
    // open.
    QMenu* pixmorph = Frame()->CurrentMenus()[3];
    std::vector<QAction*> actions;
    CollectActions(pixmorph, actions);
    // Every row in the table's order, then "Cancel Operation".
    const auto rows = ImageCommandRows();
    // An ASSERT, because the loop below indexes the actions by table row and would run past the
    // end if the menu were shorter.
    ASSERT_EQ(actions.size(), rows.size() + 1);
    for (size_t i = 0; i < rows.size(); i++) {
        const auto& [id, text] = rows[i];
        EXPECT_EQ(CCommandManager::CommandId(actions[i]), id);
        EXPECT_EQ(actions[i]->text(), text);
        EXPECT_TRUE(actions[i]->isVisible()) << id;
        // A 24-bit picture without alpha, transparency or selection.
        EXPECT_EQ(Enabled(id), IsEnabled(*FindImageCommand(uint32_t(id)), doc->GetImage())) << id;
    }
    EXPECT_EQ(actions.back()->text(), "Cancel Operation\tEsc");
    EXPECT_EQ(actions.back()->statusTip(), "Stop the running operation");
    // Nothing is running, so there is nothing to cancel.
    EXPECT_FALSE(Enabled(ID_CANCEL_OPERATION));
    EXPECT_TRUE(Enabled(ID_MIRROR));
    EXPECT_FALSE(Enabled(ID_CROP));
    for (int id : {ID_EDIT_CUT, ID_FILE_SAVE, ID_NEXT_PANE})
        EXPECT_FALSE(Enabled(id)) << id;
    // The main frame handles acquisition at any time.
    for (int id : {ID_SELECT_SOURCE, ID_ACQUIRE, ID_CAPTURE})
        EXPECT_TRUE(Enabled(id)) << id;
    // Submenus where their first rows stand, with their separators.
    const QList<QAction*> top = pixmorph->actions();
    QStringList shape;
    // Writes the menu as text: "-" for a separator, brackets around a submenu, the plain text for
    // a command. That way one comparison covers the order, the grouping and the nesting.
    for (QAction* action : top)
        shape << (action->isSeparator() ? QString("-") : action->menu() ? "[" + action->text() + "]" : action->text());
    EXPECT_EQ(shape, (QStringList{"&Ellipse transform", "-", "Mirror", "Flip", "Negative", "[Filters]", "-",
                                  "Rotate...", "Resample...", "Crop", "-", "Set Transparency... (click on the image)",
                                  "Remove Transparency", "[Alpha Channel]", "Toggle Alpha Palette ", "-",
                                  "Gray Scale", "Dither...", "Decrease Bpp...", "Increase Bpp...", "-",
                                  "[Split Channels]", "-", "Options...", "-", "Cancel Operation\tEsc"}));
    // The context menu: Undo, Redo, Copy, Paste, then the image commands without the ellipse.
    std::vector<QAction*> context;
    CollectActions(Frame()->ContextMenu(), context);
    // The table's rows less the ellipse, plus the four edit commands, plus Cancel Operation. The
    // size is asserted before the fixed indexes below are used.
    ASSERT_EQ(context.size(), ImageCommandRows().size() - 1 + 4 + 1);
    EXPECT_EQ(CCommandManager::CommandId(context[0]), ID_EDIT_UNDO);
    // Index 4 is the first entry after the four edit commands. It is Mirror because the ellipse,
    // the table's first row, is left out.
    EXPECT_EQ(CCommandManager::CommandId(context[4]), ID_MIRROR);
    EXPECT_EQ(CCommandManager::CommandId(context.back()), ID_CANCEL_OPERATION);
}

TEST_F(AppTest, ActionsCarryPromptsTipsAndAccelerators)
{
    QAction* undo = Commands()->Action(ID_EDIT_UNDO);
    EXPECT_EQ(undo->statusTip(), "Undo the last action");
    EXPECT_EQ(undo->toolTip(), "Undo");
    // The lists are compared in order, so Ctrl+Z has to remain the first shortcut, which is the
    // one that shortcut() returns.
    EXPECT_EQ(undo->shortcuts(), (QList<QKeySequence>{QKeySequence("Ctrl+Z"), QKeySequence("Alt+Backspace")}));
    EXPECT_EQ(Commands()->Action(ID_ACQUIRE)->statusTip(), "Acquire from Twain source");
    EXPECT_EQ(Commands()->Action(ID_ACQUIRE)->toolTip(), "Acquire");
    // The keypad modifier is part of the key sequence, so this does not equal the plus of the main
    // keyboard.
    EXPECT_EQ(Commands()->Action(ID_VIEW_ZOOM_IN)->shortcut(), QKeySequence(Qt::KeypadModifier | Qt::Key_Plus));
    EXPECT_EQ(Frame()->GetPaneText(PANE_PROMPT), "Ready");
    EXPECT_EQ(Frame()->StatusBar()->GetCount(), 7);
}

TEST_F(AppTest, MenuImagesAreDrawnWhenTheirMenuFirstOpens)
{
    // The toolbar's images are there from the start.
    EXPECT_FALSE(Commands()->Action(ID_FILE_NEW)->icon().isNull());
    QAction* exit = Commands()->Action(ID_APP_EXIT);
    ASSERT_TRUE(HasMenuImage(ID_APP_EXIT));
    // Checked before the signal below is sent, as otherwise an image made at start would pass the
    // test as well.
    EXPECT_TRUE(exit->icon().isNull()) << "drawn before any menu showing it opened";
    QMenu* file = Frame()->CurrentMenus().front();
    ASSERT_EQ(file->title(), "&File");
    // Emitting the signal runs what is connected to it without popping up a menu, which would need
    // a user to close it.
    emit file->aboutToShow();
    ASSERT_FALSE(exit->icon().isNull());
    // The same drawing as the command's image.
    EXPECT_EQ(exit->icon().pixmap(ToolbarImageSize()).toImage(),
              CommandIcon(ID_APP_EXIT).pixmap(ToolbarImageSize()).toImage());
}

TEST_F(AppTest, ToolbarAndStatusBarToggleWithCheckMarks)
{
    // Shown first because Qt reports the children of a hidden window as not visible, whatever
    // their own setting is.
    Frame()->show();
    EXPECT_TRUE(Run(ID_VIEW_TOOLBAR));
    // The check mark is brought up to date by the command's update, so this has to run between the
    // toggle and the look at isChecked().
    Commands()->UpdateCommand(ID_VIEW_TOOLBAR);
    EXPECT_FALSE(Commands()->Action(ID_VIEW_TOOLBAR)->isChecked());
    EXPECT_TRUE(Run(ID_VIEW_TOOLBAR));
    Commands()->UpdateCommand(ID_VIEW_TOOLBAR);
    EXPECT_TRUE(Commands()->Action(ID_VIEW_TOOLBAR)->isChecked());
    EXPECT_TRUE(Run(ID_VIEW_STATUS_BAR));
    Commands()->UpdateCommand(ID_VIEW_STATUS_BAR);
    EXPECT_FALSE(Commands()->Action(ID_VIEW_STATUS_BAR)->isChecked());
}

TEST_F(AppTest, RecentFilesFillTheFileMenuNewestFirst)
{
    Commands()->UpdateAll();
    EXPECT_EQ(Commands()->Action(ID_FILE_MRU_FILE1)->text(), "Recent File");
    // With no recent files the first entry remains as a disabled placeholder.
    EXPECT_FALSE(Commands()->Action(ID_FILE_MRU_FILE1)->isEnabled());
    const QString a = WriteImage("a.bmp", *Ramp(2, 2), IMAGE_FORMAT_BMP);
    const QString b = WriteImage("b.bmp", *Ramp(2, 2), IMAGE_FORMAT_BMP);
    ASSERT_NE(Open(a), nullptr);
    ASSERT_NE(Open(b), nullptr);
    Commands()->UpdateAll();
    // b was opened last and so takes the first place, which moves a to the second.
    EXPECT_EQ(Commands()->Action(ID_FILE_MRU_FILE1)->text(), "&1 " + Shown(b));
    EXPECT_EQ(Commands()->Action(ID_FILE_MRU_FILE1 + 1)->text(), "&2 " + Shown(a));
    EXPECT_FALSE(Commands()->Action(ID_FILE_MRU_FILE1 + 2)->isVisible());
    // Closes both documents, so that the one found after the next command can only come from the
    // recent file entry.
    Run(ID_WINDOW_CLOSE_ALL);
    EXPECT_TRUE(Run(ID_FILE_MRU_FILE1 + 1));
    ASSERT_EQ(Docs().size(), 1u);
    EXPECT_EQ(Docs()[0]->GetPathName(), a);
    // A recent file that no longer opens leaves the list.
    Run(ID_WINDOW_CLOSE_ALL);
    QFile::remove(b);
    ModalScript script({AnswerMessage(QMessageBox::Ok)});
    Commands()->UpdateAll();
    // Opening a again moved it to the front, so the removed b is now the second entry and the one
    // to run next.
    EXPECT_EQ(Commands()->Action(ID_FILE_MRU_FILE1 + 1)->text(), "&2 " + Shown(b));
    EXPECT_TRUE(Run(ID_FILE_MRU_FILE1 + 1));
    // Two files were listed. The failed opening drops b and leaves a.
    EXPECT_EQ(m_app->RecentFiles().Entries().size(), 1);
}

TEST_F(AppTest, DroppedLocalFilesOpenAndOthersAreIgnored)
{
    const QString file = WriteImage("d.bmp", *Ramp(3, 3), IMAGE_FORMAT_BMP);
    ModalScript script({});
    // A folder, a web address and a picture in one drop: the first two are passed over without a
    // message and do not keep the third from opening.
    Frame()->OpenDroppedUrls({QUrl::fromLocalFile(m_files.path()), QUrl("https://example.invalid/x.bmp"),
                              QUrl::fromLocalFile(file)});
    Flush();
    EXPECT_TRUE(script.m_messages.empty());
    ASSERT_EQ(Docs().size(), 1u);
    EXPECT_EQ(Docs()[0]->GetPathName(), file);
    EXPECT_TRUE(Frame()->acceptDrops());
}

TEST_F(AppTest, CommandLineFileOpensOnceAtStart)
{
    const QString file = WriteImage("start.bmp", *Ramp(3, 3), IMAGE_FORMAT_BMP);
    // The fixture's application is destroyed before the next one is made. Assigning the new object
    // directly would construct it while the old one still exists.
    m_app.reset();
    Flush();
    m_app = std::make_unique<CLumacrestApp>();
    ASSERT_TRUE(m_app->InitInstance({file}, false));
    Flush();
    ASSERT_EQ(Docs().size(), 1u);
    EXPECT_EQ(Docs()[0]->GetPathName(), file);

    // Several files on the command line open one document each, in order.
    const QString second = WriteImage("second.bmp", *Ramp(2, 2), IMAGE_FORMAT_BMP);
    // Starts afresh, so that the two documents counted below both come from this command line.
    m_app.reset();
    Flush();
    m_app = std::make_unique<CLumacrestApp>();
    ASSERT_TRUE(m_app->InitInstance({file, second}, false));
    Flush();
    ASSERT_EQ(Docs().size(), 2u);
    EXPECT_EQ(Docs()[0]->GetPathName(), file);
    EXPECT_EQ(Docs()[1]->GetPathName(), second);
}

// On X11 a keypad key reaches the main window as a plain key press (Qt's shortcut map is offered
// only the key without its keypad form); it still runs its accelerator's command, once.
TEST_F(AppTest, KeypadKeysThatMissTheShortcutMapStillZoom)
{
    CLumacrestDoc* doc = Open(WriteImage("k.bmp", *Ramp(4, 4), IMAGE_FORMAT_BMP));
    ASSERT_NE(doc, nullptr);
    QKeyEvent plus(QEvent::KeyPress, Qt::Key_Plus, Qt::KeypadModifier, QStringLiteral("+"));
    // sendEvent() hands the key straight to the frame and goes around Qt's shortcut map, which is
    // the situation described above.
    QApplication::sendEvent(Frame(), &plus);
    Flush();
    // The plus doubles the zoom and the slash halves it again. Comparing exact values also catches
    // a command that runs twice for one key.
    EXPECT_EQ(doc->m_fZoom, 2.0f);
    QKeyEvent slash(QEvent::KeyPress, Qt::Key_Slash, Qt::KeypadModifier, QStringLiteral("/"));
    QApplication::sendEvent(Frame(), &slash);
    Flush();
    EXPECT_EQ(doc->m_fZoom, 1.0f);
    // The main keyboard's plus is not an accelerator.
    QKeyEvent mainPlus(QEvent::KeyPress, Qt::Key_Plus, Qt::NoModifier, QStringLiteral("+"));
    QApplication::sendEvent(Frame(), &mainPlus);
    Flush();
    EXPECT_EQ(doc->m_fZoom, 1.0f);
}

TEST_F(AppTest, ClosingAMenuShowsReadyAgain)
{
    // Puts another text into the pane first, so that the "Ready" found below can only come from
    // the menu closing.
    Frame()->SetPaneText(PANE_PROMPT, QStringLiteral("x: 1 y: 2"));
    QMenu* file = Frame()->CurrentMenus().front();
    // Invokes the signal by name, so the handler runs although the menu was not opened.
    QMetaObject::invokeMethod(file, "aboutToHide");
    EXPECT_EQ(Frame()->GetPaneText(PANE_PROMPT), "Ready");
}

TEST_F(AppTest, DialogFieldsRefuseBadValuesAndStayOpen)
{
    struct Case {
        const char* byte;
        const char* number;
        const char* integer;
        const char* prompt; // empty: accepted
    };
    // The three bad bytes, too large, negative and not a number, share one prompt. "1e999" is
    // beyond the range of a float and is refused like text. In the last row the spaces around 7
    // are ignored and -10 is the lowest integer allowed, as the limits themselves are valid.
    const Case cases[] = {
        {"256", "1", "0", "Please enter an integer between 0 and 255."},
        {"-1", "1", "0", "Please enter an integer between 0 and 255."},
        {"x", "1", "0", "Please enter an integer between 0 and 255."},
        {"7", "abc", "0", "Please enter a number."},
        {"7", "1e999", "0", "Please enter a number."},
        {"7", "2.5", "11", "Please enter an integer between -10 and 10."},
        {"7", "2.5", "99999999999", "Please enter an integer."},
        {" 7 ", "-2.5", "-10", ""},
    };
    for (const Case& c : cases) {
        FieldsDlg dlg;
        // The steps answer the dialog in turn: fill in and press OK, confirm the message if one is
        // expected, then close the dialog if it is still open.
        std::vector<ModalScript::Step> steps = {OnDialog("Fields", [&](QDialog* d) {
            d->findChild<QLineEdit*>("1000")->setText(c.byte);
            d->findChild<QLineEdit*>("1001")->setText(c.number);
            d->findChild<QLineEdit*>("1002")->setText(c.integer);
            ClickButton(d, "IDOK");
        })};
        if (*c.prompt)
            steps.push_back(AnswerMessage(QMessageBox::Ok));
        // After a refusal the dialog is still visible and gets cancelled, so DoModal() returns
        // IDCANCEL. After accepted values it is already hidden, the step does nothing and the
        // result stays IDOK.
        steps.push_back(OnDialog("Fields", [](QDialog* d) {
            if (d->isVisible())
                ClickButton(d, "IDCANCEL");
        }));
        // Has to exist before DoModal(), which does not return until the dialog is closed.
        ModalScript script(steps);
        const int result = dlg.DoModal();
        if (*c.prompt) {
            EXPECT_EQ(result, IDCANCEL) << c.prompt;
            ASSERT_EQ(script.m_messages.size(), 1u);
            EXPECT_EQ(script.m_messages[0], QString(c.prompt));
        } else {
            EXPECT_EQ(result, IDOK);
            EXPECT_TRUE(script.m_messages.empty());
            EXPECT_EQ(dlg.m_byte, 7);
            // -2.5 has an exact binary form, so comparing floats for equality is sound here.
            EXPECT_EQ(dlg.m_float, -2.5f);
            EXPECT_EQ(dlg.m_int, -10);
            EXPECT_EQ(dlg.m_radio, 2);
        }
    }
}

TEST_F(AppTest, DialogFieldsShowTheirValues)
{
    FieldsDlg dlg;
    // Fills the fields without running the dialog, so no script is needed.
    dlg.UpdateData(false);
    EXPECT_EQ(dlg.findChild<QLineEdit*>("1000")->text(), "12");
    EXPECT_EQ(dlg.findChild<QLineEdit*>("1001")->text(), "12.345");
    EXPECT_EQ(dlg.findChild<QLineEdit*>("1002")->text(), "5");
    dlg.m_float = 1.0f / 3.0f;
    dlg.UpdateData(false);
    // Floats are shown with six significant digits: a third becomes 0.333333, and 12.345 appears
    // without the rounding error of its stored value.
    EXPECT_EQ(dlg.findChild<QLineEdit*>("1001")->text(), "0.333333");
}

namespace {

// A field of each integer type, the unsigned ones with range checks.
class IntegersDlg : public CDialog {
public:
    IntegersDlg() : CDialog("Integers")
    {
        AddEdit(1000, "Signed");
        AddEdit(1001, "Unsigned");
        AddEdit(1002, "Byte");
    }
    int32_t m_signed = -3;
    // Above 2147483647, the largest signed 32-bit value, so it would show as a negative number if
    // it were handled as signed.
    uint32_t m_unsigned = 4000000000u;
    uint8_t m_byte = 200;

protected:
    // The signed field has no range check beyond its type. The other two are read first and then
    // checked against narrower limits.
    void DoDataExchange(CDataExchange& dx) override
    {
        DDX_Text(dx, 1000, m_signed);
        DDX_Text(dx, 1001, m_unsigned);
        DDV_MinMaxUInt(dx, m_unsigned, 1, 4000000000u);
        DDX_Text(dx, 1002, m_byte);
        // Two limits apply in turn: 256 does not fit a byte and fails while it is read, with the
        // range 0 to 255, whereas 251 fits and fails here, with 10 to 250.
        DDV_MinMaxByte(dx, m_byte, 10, 250);
    }
};

} // namespace

TEST_F(AppTest, IntegerFieldsKeepToTheirTypes)
{
    IntegersDlg shown;
    shown.UpdateData(false);
    const char* const shownTexts[] = {"-3", "4000000000", "200"};
    // Text i belongs to the field with id 1000 + i, in the order in which the constructor adds
    // them.
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(shown.findChild<QLineEdit*>(QString::number(1000 + i))->text(), QString(shownTexts[i]));

    struct Case {
        const char* texts[3]; // signed, unsigned, byte
        const char* prompt;   // empty: accepted
    };
    // The accepted rows sit on the limits and the refused ones mostly a step beyond. 4294967296 is
    // 2^32, one more than an unsigned 32-bit value holds, so it fails while it is read. "-1" gets
    // the range prompt instead, so it is the check after the reading that refuses it.
    const Case cases[] = {
        {{"-2147483648", "4000000000", "250"}, ""},
        {{"2147483647", " 1 ", "10"}, ""},
        {{"2147483648", "1", "10"}, "Please enter an integer."},
        {{"-2147483649", "1", "10"}, "Please enter an integer."},
        {{"0", "4294967296", "10"}, "Please enter a positive integer."},
        {{"0", "1.5", "10"}, "Please enter a positive integer."},
        {{"0", "-1", "10"}, "Please enter an integer between 1 and 4000000000."},
        {{"0", "4000000001", "10"}, "Please enter an integer between 1 and 4000000000."},
        {{"0", "1", "256"}, "Please enter an integer between 0 and 255."},
        {{"0", "1", "251"}, "Please enter an integer between 10 and 250."},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message, as all rows share the same source lines. The first
        // text is made a std::string because two plain char pointers cannot be added.
        SCOPED_TRACE(std::string(c.texts[0]) + " / " + c.texts[1] + " / " + c.texts[2]);
        IntegersDlg dlg;
        for (int i = 0; i < 3; i++)
            dlg.findChild<QLineEdit*>(QString::number(1000 + i))->setText(c.texts[i]);
        const bool accepted = *c.prompt == '\0';
        // An accepted row expects no message box, a refused one exactly one, which is answered
        // with OK.
        ModalScript script(accepted ? std::vector<ModalScript::Step>{}
                                    : std::vector<ModalScript::Step>{AnswerMessage(QMessageBox::Ok)});
        // UpdateData(true) reads the fields into the members and returns false as soon as a value
        // is refused.
        EXPECT_EQ(dlg.UpdateData(true), accepted);
        if (!accepted) {
            ASSERT_EQ(script.m_messages.size(), 1u);
            EXPECT_EQ(script.m_messages[0], QString(c.prompt));
            // The members are compared only for accepted rows, so nothing is laid down about what
            // they hold after a refusal.
            continue;
        }
        EXPECT_TRUE(script.m_messages.empty());
        EXPECT_EQ(QString::number(dlg.m_signed), QString(c.texts[0]));
        // Trimmed because one accepted row has spaces around its number: " 1 " is read as 1 and
        // turns back into "1".
        EXPECT_EQ(QString::number(dlg.m_unsigned), QString(c.texts[1]).trimmed());
        EXPECT_EQ(QString::number(dlg.m_byte), QString(c.texts[2]));
    }
}
