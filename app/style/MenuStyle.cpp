/*
 * Draws menus and menu bars in an XP look or a flat default look, and push buttons with a shaded
 * face. CMenuStyle answers the menu metrics, sizes and paint requests itself and passes the rest
 * to its base style. Its sizing and painting use the same column constants, so a change to one
 * must suit the other. SetLook switches the look and makes existing menus measure themselves
 * again. The buttons do not depend on the look; they paint from their own state, and
 * CreateShadedButtonBox puts them into dialogs.
 */
#include "app/style/MenuStyle.h"

#include <QApplication>
#include <QEnterEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOptionMenuItem>
#include <qdrawutil.h>

namespace {

// Gap between the image band and the item text, and room at the right for a submenu arrow.
constexpr int kTextGap = 8;
// Reserved in every item, with or without a submenu, so that shortcuts end at the same right edge.
constexpr int kArrowArea = 20;
constexpr int kShortcutGap = 24;
// Leaves room for the 20-pixel box behind an image or check mark.
constexpr int kMinItemHeight = 22;

// The XP look's colours.
const QColor kXpBack(0xfc, 0xfc, 0xf9);
const QColor kXpBandLight(0xfe, 0xfe, 0xfb);
const QColor kXpBandDark(0xdd, 0xda, 0xcf);
const QColor kXpSelectFill(0xc1, 0xd2, 0xee);
const QColor kXpSelectBorder(0x31, 0x6a, 0xc5);
const QColor kXpCheckFill(0xe1, 0xe6, 0xf7);
const QColor kXpSeparator(0xc5, 0xc2, 0xb8);
const QColor kXpFrame(0x8a, 0x86, 0x7a);
const QColor kXpShadow(0x9d, 0x9a, 0x90);
const QColor kXpDisabledText(0xa7, 0xa6, 0xaa);

QRect ImageRect(const QRect& itemRect)
{
    return QRect(itemRect.left(), itemRect.top(), CMenuStyle::kImageColumn, itemRect.height());
}

// Centres by whole pixels: a 16 by 15 image in a 24 by 22 area starts at offset 4, 3. A size
// larger than the area overhangs it.
QRect Centered(const QSize& size, const QRect& area)
{
    return QRect(area.left() + (area.width() - size.width()) / 2,
        area.top() + (area.height() - size.height()) / 2, size.width(), size.height());
}

// The image in one colour, for the shadow under a highlighted image.
QPixmap Silhouette(const QPixmap& pixmap, const QColor& color)
{
    // The format needs an alpha channel, since the shape of the silhouette comes from the image's
    // alpha.
    QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    // SourceIn puts the fill colour in place of the image's colours but scales it by the alpha
    // already there, so transparent parts stay transparent.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    painter.end();
    QPixmap result = QPixmap::fromImage(image);
    // Without the ratio, a 32-pixel pixmap made for a ratio of 2 would be drawn 32 units wide
    // instead of 16.
    result.setDevicePixelRatio(pixmap.devicePixelRatio());
    return result;
}

void DrawCheckMark(QPainter* painter, const QRect& box, const QColor& color, bool exclusive)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // QRectF gives the true middle: 10 for a box 20 wide at 0, where QRect's integer centre would
    // be 9.
    const QPointF c = QRectF(box).center();
    if (exclusive) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(color);
        painter->drawEllipse(c, 2.5, 2.5);
    } else {
        QPen pen(color, 1.6);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter->setPen(pen);
        const QPointF points[] = {c + QPointF(-3.5, 0), c + QPointF(-1, 2.5), c + QPointF(3.5, -2.5)};
        painter->drawPolyline(points, 3);
    }
    painter->restore();
}

void DrawSubmenuArrow(QPainter* painter, const QRect& itemRect, const QColor& color)
{
    // Keeps the 4-pixel-wide arrow within the kArrowArea strip, which the item text stays out of.
    const int x = itemRect.right() - 11;
    const int y = itemRect.center().y();
    const QPoint points[] = {QPoint(x, y - 4), QPoint(x + 4, y), QPoint(x, y + 4)};
    painter->save();
    painter->setPen(Qt::NoPen);
    painter->setBrush(color);
    painter->drawPolygon(points, 3);
    painter->restore();
}

} // namespace

// The proxy takes ownership of the base style. Null selects Fusion.
CMenuStyle::CMenuStyle(QStyle* base) : QProxyStyle(base != nullptr ? base : QStyleFactory::create(QStringLiteral("Fusion")))
{
}

void CMenuStyle::SetLook(Look look)
{
    m_look = look;
    // Menus keep their item sizes until told that the style changed.
    for (QWidget* widget : QApplication::allWidgets()) {
        // Skips everything but menus and menu bars that use this very style object.
        if ((qobject_cast<QMenu*>(widget) == nullptr && qobject_cast<QMenuBar*>(widget) == nullptr) ||
            widget->style() != this)
            continue;
        // sendEvent delivers before it returns, so the event can live on the stack.
        QEvent change(QEvent::StyleChange);
        QApplication::sendEvent(widget, &change);
        widget->update();
    }
}

void CMenuStyle::polish(QApplication* application)
{
    QProxyStyle::polish(application);
    // Clearing the attribute lets menu items show their icons, which the image column is there
    // for.
    QApplication::setAttribute(Qt::AA_DontShowIconsInMenus, false);
}

int CMenuStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
    switch (metric) {
    case PM_MenuPanelWidth:
        return m_look == XP ? 1 : 2;
    case PM_MenuHMargin:
        // No side margin, so the items and their image column begin right at the panel's frame.
        return 0;
    case PM_MenuVMargin:
        return 1;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

QSize CMenuStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
    const QWidget* widget) const
{
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    // The cast gives null for an option of another type, which then goes to the base style.
    if (type != CT_MenuItem || item == nullptr)
        return QProxyStyle::sizeFromContents(type, option, contents, widget);
    if (item->menuItemType == QStyleOptionMenuItem::Separator)
        return QSize(contents.width(), m_look == XP ? 5 : 9);
    // Mirrors the layout in DrawMenuItem: image column, gap, text, arrow strip. Contents 100 wide
    // give kImageColumn + 128, and 24 more when a tab announces a shortcut.
    int width = kImageColumn + kTextGap + contents.width() + kArrowArea;
    if (item->text.contains(u'\t'))
        width += kShortcutGap;
    // Contents 15 high would give 21 and are raised to 22; 18 high gives 24.
    return QSize(width, qMax(contents.height() + 6, kMinItemHeight));
}

void CMenuStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
    const QWidget* widget) const
{
    switch (element) {
    case PE_PanelMenu:
        DrawMenuBackground(option, painter);
        return;
    case PE_FrameMenu:
        if (m_look == XP) {
            painter->save();
            painter->setPen(kXpFrame);
            painter->setBrush(Qt::NoBrush);
            // A one-pixel outline reaches one pixel beyond the rectangle's width and height, so
            // both are reduced to keep it inside.
            painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
            painter->restore();
        } else {
            qDrawWinPanel(painter, option->rect, option->palette, false, nullptr);
        }
        return;
    default:
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
}

void CMenuStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
    const QWidget* widget) const
{
    // Null for options of another type; the menu cases then break out to the base style below.
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    switch (element) {
    case CE_MenuItem:
        if (item != nullptr) {
            DrawMenuItem(item, painter, widget);
            return;
        }
        break;
    case CE_MenuEmptyArea:
        DrawMenuBackground(option, painter);
        return;
    case CE_MenuBarItem:
        if (item != nullptr) {
            DrawMenuBarItem(item, painter, widget);
            return;
        }
        break;
    default:
        break;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

void CMenuStyle::DrawMenuBackground(const QStyleOption* option, QPainter* painter) const
{
    if (m_look != XP) {
        painter->fillRect(option->rect, option->palette.color(QPalette::Button));
        return;
    }
    painter->fillRect(option->rect, kXpBack);
    const int frame = pixelMetric(PM_MenuPanelWidth);
    // Here the rectangle is taken as the whole panel, so the band starts after the frame, 1 pixel
    // wide in this look.
    const QRect band(option->rect.left() + frame, option->rect.top(), kImageColumn, option->rect.height());
    QLinearGradient shade(band.topLeft(), band.topRight());
    shade.setColorAt(0, kXpBandLight);
    shade.setColorAt(1, kXpBandDark);
    painter->fillRect(band, shade);
}

// Paints in layers, each over the one before: background, selection, check box, image or mark,
// then text and arrow. A separator stops after its line.
void CMenuStyle::DrawMenuItem(const QStyleOptionMenuItem* item, QPainter* painter, const QWidget* widget) const
{
    const QRect r = item->rect;
    const bool enabled = item->state & State_Enabled;
    // A separator never counts as selected, even if the menu reports it so.
    const bool selected = (item->state & State_Selected) && item->menuItemType != QStyleOptionMenuItem::Separator;
    const bool xp = m_look == XP;
    painter->save();

    // Background: the XP band and light area, or the flat gray of the default look.
    QStyleOption back = *item;
    back.rect = r;
    DrawMenuBackground(&back, painter);
    if (xp) {
        QLinearGradient shade(r.topLeft(), QPoint(r.left() + kImageColumn, r.top()));
        shade.setColorAt(0, kXpBandLight);
        shade.setColorAt(1, kXpBandDark);
        // The item's band starts at the item's own left edge, not a frame's width in as in the
        // panel background.
        painter->fillRect(ImageRect(r), shade);
    }

    if (item->menuItemType == QStyleOptionMenuItem::Separator) {
        const int y = r.center().y();
        if (xp) {
            painter->setPen(kXpSeparator);
            painter->drawLine(r.left() + kImageColumn + kTextGap, y, r.right(), y);
        } else {
            qDrawShadeLine(painter, r.left() + 2, y, r.right() - 2, y, item->palette, true, 1, 0);
        }
        // This early exit needs its own restore to match the save above.
        painter->restore();
        return;
    }

    // Selection.
    const QRect textArea(r.left() + kImageColumn, r.top(), r.width() - kImageColumn, r.height());
    if (selected && xp) {
        painter->setPen(kXpSelectBorder);
        // A disabled item under the pointer gets the outline without the fill.
        painter->setBrush(enabled ? kXpSelectFill : Qt::transparent);
        // In an item 100 wide the outline covers columns 1 to 98, leaving one free at each side.
        painter->drawRect(r.adjusted(1, 0, -2, -1));
    } else if (selected && enabled) {
        // With an image, the highlight begins right of the image column, so the raised panel
        // around the image stands on plain background.
        const bool hasImage = !item->icon.isNull();
        painter->fillRect(hasImage ? textArea : r, item->palette.color(QPalette::Highlight));
    }

    // Image or check mark in the band.
    const QRect box = Centered(QSize(20, 20), ImageRect(r)).adjusted(1, 0, 1, 0);
    const bool checked = item->checkType != QStyleOptionMenuItem::NotCheckable && item->checked;
    if (checked) {
        if (xp) {
            painter->setPen(kXpSelectBorder);
            painter->setBrush(selected && enabled ? kXpSelectBorder.lighter(170) : kXpCheckFill);
            // The box is painted before the image, which then appears on top of it.
            painter->drawRect(box.adjusted(0, 0, -1, -1));
        } else if (!item->icon.isNull()) {
            // An item with an image gets no check mark, so the sunken panel alone shows that it is
            // checked.
            qDrawShadePanel(painter, box, item->palette, true, 1);
        }
    }
    if (!item->icon.isNull()) {
        const QIcon::Mode mode = !enabled ? QIcon::Disabled : selected ? QIcon::Active : QIcon::Normal;
        const QSize size(16, 15);
        // The ratio selects a pixmap sharp enough for the screen; without a widget it comes from
        // the paint device.
        const qreal ratio = widget != nullptr ? widget->devicePixelRatioF() : painter->device()->devicePixelRatioF();
        const QPixmap pixmap = item->icon.pixmap(size, ratio, mode);
        QRect place = Centered(size, ImageRect(r)).adjusted(1, 0, 1, 0);
        // Checked items are left out, since their image sits in a pressed box and should not lift.
        if (xp && selected && enabled && !checked) {
            // The image lifts off its shadow while the pointer is on the item.
            painter->drawPixmap(place.translated(1, 1), Silhouette(pixmap, kXpShadow));
            // The shadow went one pixel down and right and the image goes one up and left, so they
            // end up two apart each way.
            place.translate(-1, -1);
        } else if (!xp && selected && enabled && !checked) {
            qDrawShadePanel(painter, box, item->palette, false, 1);
        }
        painter->drawPixmap(place, pixmap);
    } else if (checked) {
        // Without an image the default look's highlight also covers the column, so the mark needs
        // the highlighted text colour to stay visible.
        const QColor mark = !xp && selected && enabled ? item->palette.color(QPalette::HighlightedText)
                                                       : item->palette.color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::Text);
        DrawCheckMark(painter, box, mark, item->checkType == QStyleOptionMenuItem::Exclusive);
    }

    // Text, shortcut and submenu arrow.
    QColor ink = item->palette.color(QPalette::Text);
    // Disabled is decided first, so a selected disabled item keeps its gray text.
    if (!enabled)
        ink = xp ? kXpDisabledText : item->palette.color(QPalette::Disabled, QPalette::Text);
    else if (selected && !xp)
        ink = item->palette.color(QPalette::HighlightedText);
    // The shortcut follows the first tab: "Open\tCtrl+O" splits at 4 into "Open" and "Ctrl+O".
    // Without a tab the whole text is the label.
    const qsizetype tab = item->text.indexOf(u'\t');
    const QString label = tab < 0 ? item->text : item->text.left(tab);
    const QString shortcut = tab < 0 ? QString() : item->text.mid(tab + 1);
    int flags = Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextShowMnemonic;
    // TextShowMnemonic turns "&" into an underline; the hide flag still removes the "&" but draws
    // no line.
    if (!proxy()->styleHint(SH_UnderlineShortcut, item, widget))
        flags |= Qt::TextHideMnemonic;
    const QRect labelRect = textArea.adjusted(kTextGap, 0, -kArrowArea, 0);
    painter->setFont(item->font);
    // Label and shortcut share one rectangle, aligned to opposite sides; only the width reserved
    // in sizeFromContents keeps them apart.
    auto drawText = [&](const QColor& color, int offset) {
        painter->setPen(color);
        painter->drawText(labelRect.translated(offset, offset), flags | Qt::AlignLeft, label);
        if (!shortcut.isEmpty())
            painter->drawText(labelRect.translated(offset, offset), flags | Qt::AlignRight, shortcut);
    };
    // The light copy goes first, one pixel down and right, so the gray text drawn next covers all
    // but its edge. A selected item goes without it.
    if (!enabled && !xp && !selected)
        drawText(item->palette.color(QPalette::Light), 1); // the engraved look of a disabled item
    drawText(ink, 0);
    if (item->menuItemType == QStyleOptionMenuItem::SubMenu)
        DrawSubmenuArrow(painter, r, ink);
    painter->restore();
}

void CMenuStyle::DrawMenuBarItem(const QStyleOptionMenuItem* item, QPainter* painter, const QWidget* widget) const
{
    const QRect r = item->rect;
    const bool enabled = item->state & State_Enabled;
    // Sunken means that the item's menu is open. It outranks the hover state in the colours below.
    const bool open = item->state & State_Sunken;
    const bool hot = (item->state & State_Selected) && enabled;
    painter->save();
    painter->fillRect(r, item->palette.color(QPalette::Window));
    if (m_look == XP && (hot || open)) {
        painter->setPen(open ? kXpFrame : kXpSelectBorder);
        painter->setBrush(open ? kXpBandLight : kXpSelectFill);
        painter->drawRect(r.adjusted(0, 0, -1, -1));
    } else if (hot || open) {
        // The open flag doubles as the sunken argument: pressed in while the menu is open, raised
        // under the pointer.
        qDrawShadePanel(painter, r, item->palette, open, 1);
    }
    int flags = Qt::AlignCenter | Qt::TextSingleLine | Qt::TextShowMnemonic;
    if (!proxy()->styleHint(SH_UnderlineShortcut, item, widget))
        flags |= Qt::TextHideMnemonic;
    painter->setPen(item->palette.color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    painter->setFont(item->font);
    // The text moves with the pressed-in panel; the XP look has no such relief, so its text stays
    // in place.
    painter->drawText(open && m_look != XP ? r.translated(1, 1) : r, flags, item->text);
    painter->restore();
}

// ---- shaded buttons ----

CShadeButton::CShadeButton(const QString& text, QWidget* parent) : QPushButton(text, parent)
{
    // Makes Qt repaint the button when the pointer enters or leaves it.
    setAttribute(Qt::WA_Hover);
}

// Each dimension takes the larger value: a hint of 60 by 30 becomes 75 by 30.
QSize CShadeButton::sizeHint() const
{
    // At least the size of a dialog's OK button.
    return QPushButton::sizeHint().expandedTo(QSize(75, 23));
}

void CShadeButton::enterEvent(QEnterEvent* event)
{
    // Set before update, so that the coming paint already sees the new state.
    m_bHover = true;
    update();
    QPushButton::enterEvent(event);
}

void CShadeButton::leaveEvent(QEvent* event)
{
    m_bHover = false;
    update();
    QPushButton::leaveEvent(event);
}

// Replaces QPushButton's painting entirely, so the face, the rings, the focus frame, the icon and
// the text are all drawn here, from back to front.
void CShadeButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool enabled = isEnabled();
    // A checked button looks the same as one held down.
    const bool down = isDown() || isChecked();
    // Glow only for a button that can be pressed and is not down, so the states below exclude each
    // other.
    const bool hover = m_bHover && enabled && !down;
    // Half a pixel inward puts the one-pixel pen on pixel centres; on the edge itself,
    // antialiasing would smear it over two rows.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);

    QLinearGradient shade(frame.topLeft(), frame.bottomLeft());
    QColor border(0x6b, 0x78, 0x88);
    if (!enabled) {
        shade.setColorAt(0, QColor(0xf4, 0xf4, 0xf4));
        shade.setColorAt(1, QColor(0xe8, 0xe8, 0xe8));
        border = QColor(0xb9, 0xbe, 0xc4);
    } else if (down) {
        // Dark at the top and light at the bottom, the reverse of the resting face, which makes
        // the button look pushed in.
        shade.setColorAt(0, QColor(0xb7, 0xc6, 0xd8));
        shade.setColorAt(1, QColor(0xea, 0xef, 0xf5));
        border = QColor(0x3b, 0x47, 0x54);
    } else if (hover) {
        shade.setColorAt(0, QColor(0xfa, 0xfc, 0xff));
        shade.setColorAt(0.5, QColor(0xe3, 0xee, 0xfc));
        shade.setColorAt(1, QColor(0xb4, 0xd0, 0xf4));
        border = QColor(0x31, 0x6a, 0xc5);
    } else {
        shade.setColorAt(0, QColor(0xff, 0xff, 0xff));
        shade.setColorAt(0.5, QColor(0xf1, 0xf2, 0xf4));
        shade.setColorAt(1, QColor(0xd5, 0xda, 0xe1));
    }
    painter.setPen(QPen(border, 1));
    painter.setBrush(shade);
    painter.drawRoundedRect(frame, 3, 3);

    // The hover glow, and the inner ring that marks the default button.
    if (hover) {
        painter.setPen(QPen(QColor(0xf5, 0xbe, 0x4a), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(frame.adjusted(1, 1, -1, -1), 2, 2);
        painter.drawRoundedRect(frame.adjusted(2, 2, -2, -2), 1, 1);
    } else if (enabled && (isDefault() || (autoDefault() && hasFocus()))) {
        painter.setPen(QPen(QColor(0x31, 0x6a, 0xc5), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(frame.adjusted(1, 1, -1, -1), 2, 2);
    }
    // The dotted frame runs along whole pixels, and smoothing would blur its dots.
    painter.setRenderHint(QPainter::Antialiasing, false);
    if (hasFocus()) {
        QPen dots(QColor(0x40, 0x40, 0x40), 1, Qt::DotLine);
        painter.setPen(dots);
        // The outline adds a pixel at the right and bottom, so -5 there leaves the same 4-pixel
        // margin as at the left and top.
        painter.drawRect(rect().adjusted(4, 4, -5, -5));
    }

    QRect content = rect().adjusted(4, 2, -4, -2);
    // Icon and text shift together by one pixel, following the pressed face.
    if (down)
        content.translate(1, 1);
    if (!icon().isNull()) {
        const QPixmap pixmap = icon().pixmap(iconSize(), devicePixelRatioF(), enabled ? QIcon::Normal : QIcon::Disabled);
        const int textWidth = fontMetrics().horizontalAdvance(text());
        // Centres icon, 4-pixel gap and text as one group. On a button 75 wide the content is 67;
        // a 16-pixel icon and 30 pixels of text leave 17, so the icon starts at 4 + 8 = 12 and the
        // text at 32.
        const int left = content.left() + (content.width() - iconSize().width() - 4 - textWidth) / 2;
        painter.drawPixmap(left, content.top() + (content.height() - iconSize().height()) / 2, pixmap);
        content.setLeft(left + iconSize().width() + 4);
        // QRect's right edge is inclusive, so the rectangle is one pixel wider than the text.
        content.setRight(content.left() + textWidth);
    }
    painter.setPen(palette().color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    painter.drawText(content, Qt::AlignCenter | Qt::TextShowMnemonic | Qt::TextSingleLine, text());
}

QDialogButtonBox* CreateShadedButtonBox(QDialogButtonBox::StandardButtons buttons, QWidget* parent)
{
    auto* box = new QDialogButtonBox(parent);
    // OK and Cancel are taken out so that the box does not create its own. The added ones are not
    // standard buttons to it: button(QDialogButtonBox::Ok) finds nothing, but their roles still
    // trigger accepted and rejected.
    const QDialogButtonBox::StandardButtons rest = buttons & ~(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    box->setStandardButtons(rest);
    if (buttons & QDialogButtonBox::Ok) {
        auto* ok = new CShadeButton(QStringLiteral("OK"));
        // The box takes ownership of the buttons added to it and orders them by role.
        box->addButton(ok, QDialogButtonBox::AcceptRole);
        // Makes Enter press OK in a dialog, and draws the inner ring in paintEvent.
        ok->setDefault(true);
    }
    if (buttons & QDialogButtonBox::Cancel)
        box->addButton(new CShadeButton(QStringLiteral("Cancel")), QDialogButtonBox::RejectRole);
    return box;
}
