// The look of the program's menus and dialog buttons: a proxy over the Fusion style that draws
// menus and the menu bar in one of two looks, with the command images beside the menu items,
// and the shaded push buttons of the dialogs.
#pragma once

#include <QDialogButtonBox>
#include <QProxyStyle>
#include <QPushButton>

class CMenuStyle : public QProxyStyle {
    Q_OBJECT
public:
    // Default: flat gray menus with raised images and a dark selection bar.
    // XP: light menus with a shaded image band and a framed light-blue selection.
    enum Look { Default = 0, XP = 1 };

    // Over the given style (Fusion when null); the look starts as XP.
    explicit CMenuStyle(QStyle* base = nullptr);

    Look GetLook() const { return m_look; }
    // Switches the look of every menu from the next time it is drawn.
    void SetLook(Look look);

    void polish(QApplication* application) override;
    using QProxyStyle::polish;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
        const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
        const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
        const QWidget* widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
        const QWidget* widget = nullptr) const override;

    // Width of the band at the left of a menu that holds images and check marks.
    static constexpr int kImageColumn = 24;

private:
    void DrawMenuBackground(const QStyleOption* option, QPainter* painter) const;
    void DrawMenuItem(const class QStyleOptionMenuItem* item, QPainter* painter, const QWidget* widget) const;
    void DrawMenuBarItem(const class QStyleOptionMenuItem* item, QPainter* painter, const QWidget* widget) const;

    Look m_look = XP;
};

// A dialog button drawn with a vertical shade, highlighted while the pointer is over it.
class CShadeButton : public QPushButton {
    Q_OBJECT
public:
    explicit CShadeButton(const QString& text, QWidget* parent = nullptr);

    bool IsHighlighted() const { return m_bHover; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool m_bHover = false;
};

// A button box holding shaded "OK" (accept role, the default button) and "Cancel" (reject role)
// buttons as asked; other standard buttons are added plain. Connect its accepted() and
// rejected() signals to the dialog.
QDialogButtonBox* CreateShadedButtonBox(QDialogButtonBox::StandardButtons buttons, QWidget* parent = nullptr);
