/*
 * Draws menus, menu bar titles, buttons and dialogs with the program's style and judges the result
 * by reading pixels from the grabbed pictures. A sample menu with different kinds of item is
 * popped up, one item is made active, and colours are checked at points or counted over areas
 * found from the item geometry. The menu, menu bar and dialog tests cover both looks, and the
 * pictures are also handed to the screenshot helper. Each style object is declared before the
 * widgets that use it, because a widget does not own its style and must not outlive it.
 */
#include "app/style/MenuStyle.h"
#include "app/commands/CommandTable.h"

#include <QApplication>
#include <QDialog>
#include <QEnterEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QStyleOptionMenuItem>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "ScreenshotUtil.h"

namespace {

// Compares channel by channel, so every channel must lie within the tolerance: with 6, a red of
// 0x31 (49) accepts 43 to 55.
bool Near(QRgb pixel, const QColor& color, int tolerance = 6)
{
    return qAbs(qRed(pixel) - color.red()) <= tolerance && qAbs(qGreen(pixel) - color.green()) <= tolerance &&
           qAbs(qBlue(pixel) - color.blue()) <= tolerance;
}

// Pixels of the area close to the colour.
int CountNear(const QImage& image, const QRect& area, const QColor& color, int tolerance = 20)
{
    int count = 0;
    // Clipping keeps pixel() inside the image. An area wholly outside gives an empty rectangle,
    // and the count is 0.
    const QRect clipped = area & image.rect();
    for (int y = clipped.top(); y <= clipped.bottom(); ++y)
        for (int x = clipped.left(); x <= clipped.right(); ++x)
            count += Near(image.pixel(x, y), color, tolerance);
    return count;
}

// A menu with every kind of item: images, shortcuts, check marks, disabled, separator, submenu.
struct SampleMenu {
    QMenu menu;
    QAction* copy;
    QAction* stretch;
    QAction* zoomIn;
    QAction* separator;
    QAction* mirror;
    QAction* filters;

    explicit SampleMenu(QStyle* style)
    {
        // The attribute belongs to the whole application. Were it set, the menu would leave out
        // the images that the tests count in the band.
        QApplication::setAttribute(Qt::AA_DontShowIconsInMenus, false);
        menu.setStyle(style);
        // The text after the tab is shown by the menu as the shortcut column.
        copy = menu.addAction(CommandIcon(57634), "&Copy\tCtrl+C");
        // Checked but without an image, so the band has room for the check mark itself; Mirror
        // below is checked and has an image.
        stretch = menu.addAction("Str&etch mode");
        stretch->setCheckable(true);
        stretch->setChecked(true);
        zoomIn = menu.addAction(CommandIcon(32786), "Zoom In\t+");
        zoomIn->setEnabled(false);
        separator = menu.addSeparator();
        mirror = menu.addAction(CommandIcon(32774), "Mirror");
        mirror->setCheckable(true);
        mirror->setChecked(true);
        QMenu* sub = menu.addMenu("Filters");
        sub->addAction("Blur");
        // The submenu appears in the parent menu as this action, which is what actionGeometry
        // needs.
        filters = sub->menuAction();
        menu.addAction(CommandIcon(57665), "E&xit");
    }

    QImage Shot()
    {
        // popup() shows the menu and returns at once, where exec() would block the test. The
        // active action is set after it and the events are run before the grab, so the picture
        // shows Copy selected.
        menu.popup(QPoint(40, 40));
        menu.setActiveAction(copy);
        QApplication::processEvents();
        return menu.grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
};

const QColor kIconBlue(0x2f, 0x6f, 0xbf);

} // namespace

TEST(MenuStyle, StartsInTheXpLook)
{
    CMenuStyle style;
    EXPECT_EQ(style.GetLook(), CMenuStyle::XP);
    style.SetLook(CMenuStyle::Default);
    EXPECT_EQ(style.GetLook(), CMenuStyle::Default);
}

TEST(MenuStyle, XpLookDrawsTheBandTheFramedSelectionAndTheImages)
{
    CMenuStyle style;
    SampleMenu sample(&style);
    const QImage shot = sample.Shot();
    SaveScreenshot("menu-xp", shot);
    const QRect copy = sample.menu.actionGeometry(sample.copy);
    // Exit is the last action added and has no field of its own, so it is found by position. It is
    // neither selected, checked nor disabled, which makes it the sample of a plain item.
    const QRect exit = sample.menu.actionGeometry(sample.menu.actions().last());
    // Light item area right of the band; the band shaded darker toward its right edge.
    EXPECT_TRUE(Near(shot.pixel(exit.right() - 4, exit.center().y()), QColor(0xfc, 0xfc, 0xf9)));
    // Compares two points of the same row, both inside the band: 2 pixels from its left edge and 2
    // pixels before its right edge.
    EXPECT_LT(qGray(shot.pixel(exit.left() + CMenuStyle::kImageColumn - 2, exit.top() + 1)),
        qGray(shot.pixel(exit.left() + 2, exit.top() + 1)));
    // The selected item: blue frame, light-blue fill.
    EXPECT_TRUE(Near(shot.pixel(copy.left() + 1, copy.center().y()), QColor(0x31, 0x6a, 0xc5)));
    EXPECT_TRUE(Near(shot.pixel(copy.right() - 4, copy.center().y()), QColor(0xc1, 0xd2, 0xee)));
    // Images in the band: Copy's blue lines, the exit door's brown.
    const auto band = [](const QRect& item) { return QRect(item.left(), item.top(), CMenuStyle::kImageColumn, item.height()); };
    EXPECT_GT(CountNear(shot, band(copy), kIconBlue), 4);
    EXPECT_GT(CountNear(shot, band(exit), QColor(0xa8, 0x6f, 0x35)), 10);
    // A check mark in a light box for the checked item without image.
    const QRect stretch = sample.menu.actionGeometry(sample.stretch);
    // The tolerance of 4 is tight because the box colour is close to other light shades: the item
    // area's 0xfc differs from 0xe1 by only 27.
    EXPECT_GT(CountNear(shot, band(stretch), QColor(0xe1, 0xe6, 0xf7), 4), 40);
    // The wide tolerance of 90 also counts the softened edge pixels of a thin black mark.
    EXPECT_GT(CountNear(shot, band(stretch), Qt::black, 90), 3);
    // Disabled text in the gray of the look.
    const QRect zoom = sample.menu.actionGeometry(sample.zoomIn);
    // The area starts right of the band, so only the text is counted and not the item's image.
    EXPECT_GT(CountNear(shot, zoom.adjusted(CMenuStyle::kImageColumn, 0, 0, 0), QColor(0xa7, 0xa6, 0xaa), 12), 10);
    EXPECT_EQ(CountNear(shot, zoom.adjusted(CMenuStyle::kImageColumn, 0, 0, 0), Qt::black, 40), 0);
}

TEST(MenuStyle, DefaultLookDrawsGrayMenusWithTheHighlightBar)
{
    CMenuStyle style;
    style.SetLook(CMenuStyle::Default);
    SampleMenu sample(&style);
    const QImage shot = sample.Shot();
    SaveScreenshot("menu-default", shot);
    const QPalette palette = sample.menu.palette();
    const QRect copy = sample.menu.actionGeometry(sample.copy);
    const QRect exit = sample.menu.actionGeometry(sample.menu.actions().last());
    // The same palette colour is expected near the left edge and near the right one: this look has
    // no separate band.
    EXPECT_TRUE(Near(shot.pixel(exit.left() + 2, exit.top() + 1), palette.color(QPalette::Button)));
    EXPECT_TRUE(Near(shot.pixel(exit.right() - 4, exit.center().y()), palette.color(QPalette::Button)));
    EXPECT_TRUE(Near(shot.pixel(copy.right() - 4, copy.center().y()), palette.color(QPalette::Highlight)));
    EXPECT_GT(CountNear(shot, QRect(copy.left(), copy.top(), CMenuStyle::kImageColumn, copy.height()), kIconBlue), 4);
    // Selected text in the highlight's text colour.
    EXPECT_GT(CountNear(shot, copy.adjusted(CMenuStyle::kImageColumn, 0, 0, 0), palette.color(QPalette::HighlightedText), 30), 10);
}

TEST(MenuStyle, SwitchingTheLookResizesMenusAlreadyBuilt)
{
    CMenuStyle style;
    SampleMenu sample(&style);
    // This first showing lays the menu out in the XP look. Without it there would be no old
    // geometry for the switch to replace.
    sample.Shot();
    const int xpSeparator = sample.menu.actionGeometry(sample.separator).height();
    style.SetLook(CMenuStyle::Default);
    const QImage shot = sample.Shot();
    // The separator's height differs between the looks, so a taller one proves that the sizes were
    // worked out again and not kept from the first showing.
    EXPECT_GT(sample.menu.actionGeometry(sample.separator).height(), xpSeparator);
    const QRect exit = sample.menu.actionGeometry(sample.menu.actions().last());
    EXPECT_TRUE(Near(shot.pixel(exit.right() - 4, exit.center().y()), sample.menu.palette().color(QPalette::Button)));
    EXPECT_GE(sample.menu.actionGeometry(sample.copy).height(), 22);
    EXPECT_GE(sample.menu.actionGeometry(sample.filters).width(), CMenuStyle::kImageColumn + 40);
}

TEST(MenuStyle, MenuBarItemsFollowTheLook)
{
    // A menu bar title in each state: plain, under the pointer, with its menu open.
    const QStyle::State states[] = {QStyle::State_Enabled, QStyle::State_Enabled | QStyle::State_Selected,
        QStyle::State_Enabled | QStyle::State_Selected | QStyle::State_Sunken};
    for (CMenuStyle::Look look : {CMenuStyle::XP, CMenuStyle::Default}) {
        CMenuStyle style;
        style.SetLook(look);
        QMenuBar bar;
        // Three cells of 60 x 22 pixels, one for each state: x 0 to 59, 60 to 119 and 120 to 179.
        // The image is not filled beforehand, so the plain title has to paint its own background.
        QImage row(3 * 60, 22, QImage::Format_RGB32);
        QPainter painter(&row);
        for (int i = 0; i < 3; ++i) {
            QStyleOptionMenuItem item;
            // initFrom() also fills in the rectangle and state of the bar, so it must come before
            // the lines that set them for this cell.
            item.initFrom(&bar);
            item.rect = QRect(i * 60, 0, 60, 22);
            item.state = states[i];
            item.menuItemType = QStyleOptionMenuItem::Normal;
            item.text = "&View";
            style.drawControl(QStyle::CE_MenuBarItem, &item, &painter, &bar);
        }
        // Painting has to end before the image is saved and its pixels are read.
        painter.end();
        SaveScreenshot(look == CMenuStyle::XP ? "menubar-xp" : "menubar-default", row);
        const QColor window = bar.palette().color(QPalette::Window);
        EXPECT_TRUE(Near(row.pixel(2, 2), window));
        if (look == CMenuStyle::XP) {
            // x = 60 is the left edge of the second cell and shows the frame; (63, 3) lies inside
            // it and shows the fill. x = 120 is the frame of the open title.
            EXPECT_TRUE(Near(row.pixel(60, 10), QColor(0x31, 0x6a, 0xc5)));
            EXPECT_TRUE(Near(row.pixel(63, 3), QColor(0xc1, 0xd2, 0xee)));
            EXPECT_TRUE(Near(row.pixel(120, 10), QColor(0x8a, 0x86, 0x7a)));
        } else {
            // Raised under the pointer (light top edge), sunken while open (dark top edge).
            EXPECT_GT(qGray(row.pixel(70, 0)), qGray(row.pixel(70, 21)));
            EXPECT_LT(qGray(row.pixel(130, 0)), qGray(row.pixel(130, 21)));
        }
    }
}

TEST(ShadeButton, HighlightsWhileThePointerIsOver)
{
    CShadeButton button("OK");
    button.resize(button.sizeHint());
    EXPECT_GE(button.width(), 75);
    EXPECT_GE(button.height(), 23);
    const QImage plain = button.grab().toImage();
    // The enter and leave events are sent straight to the button, so the test does not depend on
    // where the real pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&button, &enter);
    EXPECT_TRUE(button.IsHighlighted());
    const QImage hover = button.grab().toImage();
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    EXPECT_FALSE(button.IsHighlighted());
    // After the pointer leaves, the button must look exactly as before, pixel for pixel.
    EXPECT_EQ(button.grab().toImage(), plain);
    // The hover glow and the blue frame show only while highlighted.
    const QRect all = plain.rect();
    EXPECT_EQ(CountNear(plain, all, QColor(0xf5, 0xbe, 0x4a), 30), 0);
    EXPECT_GT(CountNear(hover, all, QColor(0xf5, 0xbe, 0x4a), 30), 20);
    // Shaded: lighter at the top than at the bottom.
    const int x = plain.width() / 4;
    // A quarter of the width lies left of the centred label, so the shading is compared and not
    // the text.
    EXPECT_GT(qGray(plain.pixel(x, 3)), qGray(plain.pixel(x, plain.height() - 4)));
    button.setEnabled(false);
    const QImage disabled = button.grab().toImage();
    EXPECT_NE(disabled, plain);
    SaveScreenshot("button-plain", plain);
    SaveScreenshot("button-hover", hover);
}

TEST(ShadeButton, ButtonBoxHoldsShadedOkAndCancel)
{
    QDialogButtonBox* box = CreateShadedButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help);
    // The box has no parent that would delete it, so the test owns it.
    std::unique_ptr<QDialogButtonBox> owner(box);
    const QList<QAbstractButton*> buttons = box->buttons();
    ASSERT_EQ(buttons.size(), 3);
    QAbstractButton* ok = nullptr;
    QAbstractButton* cancel = nullptr;
    for (QAbstractButton* button : buttons) {
        // Buttons are found by role because their order depends on the platform's layout. Help has
        // neither role and stays out of both variables.
        if (box->buttonRole(button) == QDialogButtonBox::AcceptRole)
            ok = button;
        if (box->buttonRole(button) == QDialogButtonBox::RejectRole)
            cancel = button;
    }
    ASSERT_TRUE(ok && cancel);
    EXPECT_EQ(ok->text(), "OK");
    EXPECT_EQ(cancel->text(), "Cancel");
    EXPECT_NE(qobject_cast<CShadeButton*>(ok), nullptr);
    EXPECT_NE(qobject_cast<CShadeButton*>(cancel), nullptr);
    EXPECT_TRUE(static_cast<QPushButton*>(ok)->isDefault());
    EXPECT_NE(box->button(QDialogButtonBox::Help), nullptr);
    // The spies are attached before the clicks, since they count only signals sent after their
    // creation.
    QSignalSpy accepted(box, &QDialogButtonBox::accepted);
    QSignalSpy rejected(box, &QDialogButtonBox::rejected);
    ok->click();
    cancel->click();
    EXPECT_EQ(accepted.count(), 1);
    EXPECT_EQ(rejected.count(), 1);
}

TEST(ShadeButton, DialogScreenshotsInBothLooks)
{
    for (CMenuStyle::Look look : {CMenuStyle::XP, CMenuStyle::Default}) {
        CMenuStyle style;
        style.SetLook(look);
        QDialog dialog;
        auto* layout = new QVBoxLayout(&dialog);
        layout->addWidget(new QLabel("Please enter an integer between 1 and 4096."));
        QDialogButtonBox* box = CreateShadedButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        layout->addWidget(box);
        dialog.setStyle(&style);
        // setStyle() on the dialog does not reach its children, so each child gets the style as
        // well. This comes before adjustSize(), because the style has a say in the size hints.
        for (QWidget* child : dialog.findChildren<QWidget*>())
            child->setStyle(&style);
        dialog.adjustSize();
        const QImage shot = dialog.grab().toImage();
        SaveScreenshot(look == CMenuStyle::XP ? "dialog-xp" : "dialog-default", shot);
        // Both buttons are drawn by the shaded kit: their top rows are lighter than the bottom.
        for (QAbstractButton* button : box->buttons()) {
            // The button's position is relative to its parent, the box; mapTo() turns it into a
            // point of the dialog's picture.
            const QRect r(button->mapTo(&dialog, QPoint(0, 0)), button->size());
            EXPECT_GT(qGray(shot.pixel(r.left() + 10, r.top() + 3)), qGray(shot.pixel(r.left() + 10, r.bottom() - 3)));
        }
    }
}
