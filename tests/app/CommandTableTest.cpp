// The command table against the program: the targets that really handle each command, the
// engine's image commands, and the ids the menus and the toolbar use.
#include <algorithm>
#include <set>

#include "AppTestUtil.h"
#include "app/commands/CommandIds.h"
#include "app/commands/CommandLayout.h"
#include "app/commands/CommandTable.h"
#include "processing/ImageCommands.h"

using namespace apptest;

namespace {

// The names serve the failure messages only. The switch has no default, so a compiler that warns
// about unhandled values can point out a new owner, and the "?" covers a value outside the
// enumeration.
const char* OwnerName(CommandOwner owner)
{
    switch (owner) {
    case CommandOwner::Nobody: return "Nobody";
    case CommandOwner::Application: return "Application";
    case CommandOwner::MainFrame: return "MainFrame";
    case CommandOwner::Document: return "Document";
    case CommandOwner::View: return "View";
    }
    return "?";
}

// The command and popup ids of a menu and its submenus.
void CollectIds(const std::vector<MenuItem>& items, std::vector<int>& commands, std::vector<int>& popups)
{
    for (const MenuItem& item : items) {
        if (item.kind == MenuItem::Command)
            commands.push_back(item.id);
        if (item.kind != MenuItem::Popup)
            continue;
        // A popup may have no id of its own. It is then left out of the list, but its items are
        // still collected by the recursion below.
        if (item.id != 0)
            popups.push_back(item.id);
        CollectIds(item.items, commands, popups);
    }
}

} // namespace

TEST_F(AppTest, EveryCommandIsHandledByTheTargetItsRowNames)
{
    // An open picture is needed because the document, the view and the child frame exist only
    // then, and all three are asked below.
    CLumacrestDoc* doc = Open(WriteImage("t.bmp", *Ramp(4, 4), IMAGE_FORMAT_BMP));
    ASSERT_NE(doc, nullptr);
    ASSERT_NE(ViewOf(doc), nullptr);
    ASSERT_NE(Frame()->ActiveChildFrame(), nullptr);
    struct Target {
        CommandOwner owner;
        const CCmdTarget* target;
    };
    const Target targets[] = {
        {CommandOwner::Application, m_app.get()},
        {CommandOwner::MainFrame, Frame()},
        {CommandOwner::Document, doc},
        {CommandOwner::View, ViewOf(doc)},
        // The child frame is on the route too, and the table names it for nothing.
        {CommandOwner::Nobody, Frame()->ActiveChildFrame()},
    };
    for (const CommandRow& row : CommandTable()) {
        for (const Target& t : targets) {
            // The second condition matters for rows whose owner is Nobody: without it the child
            // frame would be expected to handle them. As it is, no target may have such a command,
            // and the child frame may have none from the table.
            const bool named = t.owner == row.owner && t.owner != CommandOwner::Nobody;
            EXPECT_EQ(t.target->HasCommand(row.id), named)
                << row.id << " " << CommandMenuText(row.id).toStdString() << ": row names " << OwnerName(row.owner) << ", target "
                << OwnerName(t.owner);
        }
    }
}

TEST(CommandTable, EveryImageCommandOfTheEngineHasItsRow)
{
    // The comparison runs both ways. The first loop finds a row for each engine command, and the
    // equal count then shows that the table has no further rows for image commands.
    size_t imageRows = 0;
    for (const ImageCommand& command : ImageCommands()) {
        const int id = int(command.id);
        const CommandRow* row = FindCommand(id);
        ASSERT_NE(row, nullptr) << id;
        EXPECT_EQ(CommandMenuText(id), QString::fromLatin1(command.menuText)) << id;
        EXPECT_EQ(row->owner, CommandOwner::Document) << id;
        EXPECT_FALSE(CommandPrompt(id).isEmpty()) << id;
    }
    // The check for a positive id comes before the cast, because a negative one would wrap to a
    // large unsigned number. Each match adds 1 to the sum.
    for (const CommandRow& row : CommandTable())
        imageRows += row.id > 0 && FindImageCommand(uint32_t(row.id)) != nullptr;
    EXPECT_EQ(imageRows, ImageCommands().size());
    // The program's names of a few of them are the engine's numbers.
    EXPECT_EQ(ID_MIRROR, int(ImageCommandId::Mirror));
    EXPECT_EQ(ID_ALPHA_OPACITY, int(ImageCommandId::Opacity));
    EXPECT_EQ(ID_ALPHA_PALETTE_TOGGLE, int(ImageCommandId::ToggleAlphaPalette));
}

TEST(CommandTable, RowsAreUniqueAndCoverTheMenusAndTheToolbar)
{
    std::set<int> ids;
    for (const CommandRow& row : CommandTable()) {
        // insert() reports false in second when the id is already in the set.
        EXPECT_TRUE(ids.insert(row.id).second) << row.id << " has two rows";
        // An image belongs to exactly one strip.
        EXPECT_EQ(row.icon != nullptr, row.strip != IconStrip::None) << row.id;
        // A row for a submenu only carries its text and image, so it may not name a target that
        // handles it.
        EXPECT_FALSE(row.submenu && row.owner != CommandOwner::Nobody) << row.id;
    }
    std::vector<int> commands;
    std::vector<int> popups;
    for (int menu : {IDR_MAINFRAME, IDR_LUMACRTYPE, IDR_POPUP_IMAGE})
        CollectIds(MenuLayout(menu), commands, popups);
    // Entries with id 0 stand for no command and have no row to look up.
    for (const ToolbarButton& button : ToolbarLayout())
        if (button.commandId != 0)
            commands.push_back(button.commandId);
    // The binary searches below give right answers only if this list is in ascending order.
    const std::vector<int> all = AllCommandIds();
    for (int id : commands) {
        const CommandRow* row = FindCommand(id);
        ASSERT_NE(row, nullptr) << id;
        EXPECT_FALSE(row->submenu) << id;
        EXPECT_TRUE(std::binary_search(all.begin(), all.end(), id)) << id;
    }
    // With an empty list the loop below would pass without checking anything.
    ASSERT_FALSE(popups.empty());
    for (int id : popups) {
        const CommandRow* row = FindCommand(id);
        ASSERT_NE(row, nullptr) << id;
        EXPECT_TRUE(row->submenu) << id;
        // Popup ids have rows in the table but must stay out of the list of commands.
        EXPECT_FALSE(std::binary_search(all.begin(), all.end(), id)) << id;
    }
    // The second strip's cells show menu images, the toolbar's buttons toolbar images.
    const std::vector<ToolbarButton> toolbar = ToolbarLayout();
    const std::vector<int> menuImages = MenuImageCommands();
    // One id, 32842, has a cell in the strip and yet must report no menu image.
    for (int id : menuImages)
        EXPECT_EQ(HasMenuImage(id), id != 32842) << id;
    // And every image of the table stands in its strip.
    for (const CommandRow& row : CommandTable()) {
        const bool onToolbar = std::any_of(toolbar.begin(), toolbar.end(),
                                           [&row](const ToolbarButton& button) { return button.commandId == row.id; });
        const bool inStrip = std::find(menuImages.begin(), menuImages.end(), row.id) != menuImages.end();
        // Each comparison holds in both directions: a row marked for the toolbar has to be on it,
        // and a button whose row names another strip, or none, fails as well.
        EXPECT_EQ(row.strip == IconStrip::Toolbar, onToolbar) << row.id;
        EXPECT_EQ(row.strip == IconStrip::Menu, inStrip) << row.id;
    }
}
