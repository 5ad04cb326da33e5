/*
 * Checks the command images of the toolbar and menus: which ids the two layouts list and in what
 * order, that each imaged command has a distinct, visibly filled icon, and that a strip places its
 * images in 16 x 15 cells. The command lists come from the layouts themselves, so a newly added
 * command is drawn and compared without a change to the loops, but the literal id lists must be
 * updated with it.
 */
#include "app/style/ToolbarImages.h"
#include "app/commands/CommandLayout.h"
#include "app/commands/CommandTable.h"

#include <QPixmap>
#include <QSet>
#include <gtest/gtest.h>

#include "ScreenshotUtil.h"

namespace {

// Share of the image's pixels that are not fully transparent.
double Coverage(const QImage& image)
{
    int covered = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            covered += qAlpha(image.pixel(x, y)) > 0;
    // A null image would give 0 / 0, a NaN, which fails the comparisons made with it.
    return double(covered) / (image.width() * image.height());
}

// Toolbar ids without the 0 entries, then the menu ids without 32842, which is listed there but
// has no icon. An id found in both layouts would appear twice and fail the check for distinct
// drawings.
std::vector<int> ImagedCommands()
{
    std::vector<int> ids;
    for (const ToolbarButton& button : ToolbarLayout())
        if (button.commandId != 0)
            ids.push_back(button.commandId);
    for (int id : MenuImageCommands())
        if (id != 32842)
            ids.push_back(id);
    return ids;
}

} // namespace

TEST(ToolbarImages, LayoutIsTheToolbarOfTheProgram)
{
    std::vector<int> ids;
    for (const ToolbarButton& button : ToolbarLayout())
        ids.push_back(button.commandId);
    EXPECT_EQ(ids, std::vector<int>({57600, 57601, 57603, 32825, 0, 57635, 57634, 57637, 0, 57643,
                       57644, 0, 57607, 57664}));
    EXPECT_EQ(MenuImageCommands(), std::vector<int>({32788, 32797, 57665, 32786, 32787, 32779, 32775,
                                       32774, 32794, 32848, 32778, 32777, 32795, 32796, 32804, 32842,
                                       32792, 32793}));
}

TEST(ToolbarImages, EveryImagedCommandHasItsOwnDrawing)
{
    QSet<QByteArray> seen;
    for (int id : ImagedCommands()) {
        const QIcon icon = CommandIcon(id);
        ASSERT_FALSE(icon.isNull()) << id;
        const QImage image = icon.pixmap(ToolbarImageSize()).toImage();
        EXPECT_EQ(image.size(), ToolbarImageSize()) << id;
        EXPECT_GT(Coverage(image), 0.2) << id; // a real drawing, not an empty cell
        // At a device pixel ratio of 2 the same logical size holds twice the pixels each way: 16 x
        // 15 becomes 32 x 30.
        const QImage sharp = icon.pixmap(ToolbarImageSize(), 2.0).toImage();
        EXPECT_EQ(sharp.size(), ToolbarImageSize() * 2) << id;
        // This constructor copies the pixels, so the entry in the set outlives the image, which
        // ends with this iteration.
        const QByteArray bytes(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
        EXPECT_FALSE(seen.contains(bytes)) << id << " looks like another command";
        seen.insert(bytes);
        // Comparing the two booleans for inequality demands exactly one: an id in both sets, or in
        // neither, fails.
        EXPECT_NE(HasToolbarImage(id), HasMenuImage(id)) << id;
    }
}

TEST(ToolbarImages, CommandsWithoutImageGiveANullIcon)
{
    for (int id : {0, 32842, 32771, 57602, 57604, 32855, -1})
        EXPECT_TRUE(CommandIcon(id).isNull()) << id;
    EXPECT_FALSE(ApplicationIcon().isNull());
}

TEST(ToolbarImages, StripPutsEachImageInItsCell)
{
    const std::vector<int> ids = {57600, 0, 57601};
    const QImage strip = RenderImageStrip(ids);
    // Three cells of 16 pixels make 48; the 0 in the middle takes a full cell that stays
    // transparent.
    ASSERT_EQ(strip.size(), QSize(48, 15));
    EXPECT_GT(Coverage(strip.copy(0, 0, 16, 15)), 0.2);
    EXPECT_EQ(Coverage(strip.copy(16, 0, 16, 15)), 0.0);
    // QImage equality also compares the format, hence the conversion to the strip's.
    EXPECT_EQ(strip.copy(32, 0, 16, 15), CommandIcon(57601).pixmap(ToolbarImageSize()).toImage().convertToFormat(strip.format()));
    std::vector<int> all;
    for (const ToolbarButton& button : ToolbarLayout())
        all.push_back(button.commandId);
    all.push_back(0);
    // Held in a variable so that begin() and end() belong to the same vector.
    const std::vector<int> menuImages = MenuImageCommands();
    all.insert(all.end(), menuImages.begin(), menuImages.end());
    SaveScreenshot("toolbar-strip-x1", RenderImageStrip(all));
    SaveScreenshot("toolbar-strip-x4", RenderImageStrip(all, 4));
}
