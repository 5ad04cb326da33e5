#include "app/frame/ClientTitlePainter.h"

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QMdiArea>
#include <QPainter>
#include <gtest/gtest.h>

#include "ScreenshotUtil.h"

namespace {

// Bounding box of the pixels of one colour (within a small tolerance, for smoothed edges).
QRect InkBox(const QImage& image, QRgb color, int tolerance = 8)
{
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qAbs(qRed(p) - qRed(color)) <= tolerance && qAbs(qGreen(p) - qGreen(color)) <= tolerance &&
                qAbs(qBlue(p) - qBlue(color)) <= tolerance)
                box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

QImage Paint(const QSize& size, const QFont& current)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::magenta);
    QPainter painter(&image);
    painter.setFont(current);
    PaintClientBackground(painter, image.rect());
    return image;
}

// A current font with an average character 7 pixels wide, as a window's default font has: the
// white pass then shows one pixel left of the face-colour pass.
QFont CurrentFont()
{
    QFont font(QStringLiteral("Liberation Sans"));
    for (int size = 10; size < 20; ++size) {
        font.setPixelSize(size);
        if (QFontMetrics(font).averageCharWidth() == 7)
            break;
    }
    return font;
}

} // namespace

TEST(ClientTitlePainter, TitleFontIsBoldItalicTimesOrItsTwin)
{
    const QFont font = ClientTitleFont();
    const QFontInfo info(font);
    EXPECT_TRUE(info.family() == "Liberation Serif" || info.family() == "Times New Roman") << info.family().toStdString();
    EXPECT_TRUE(info.bold());
    EXPECT_TRUE(info.italic());
    EXPECT_LE(QFontMetrics(font).height(), 36);
    EXPECT_GE(QFontMetrics(font).height(), 33);
    EXPECT_EQ(ClientTitleText(), "Dramlock Image Viewer 1.1");
}

TEST(ClientTitlePainter, TitleSitsInTheBottomRightCornerAtEverySize)
{
    const QFont current = CurrentFont();
    const QFontMetrics base(current);
    ASSERT_EQ(base.averageCharWidth(), 7);
    QPoint cornerOffset;
    for (const QSize size : {QSize(420, 300), QSize(800, 520)}) {
        const QImage image = Paint(size, current);
        SaveScreenshot(QStringLiteral("client-title-%1x%2").arg(size.width()).arg(size.height()), image);
        EXPECT_EQ(image.pixel(3, 3), DesktopColor().rgb());
        EXPECT_EQ(image.pixel(size.width() - 1, size.height() - 1), DesktopColor().rgb());
        EXPECT_EQ(InkBox(image, qRgb(255, 0, 255), 0), QRect()); // every pixel painted
        const QRect black = InkBox(image, qRgb(0, 0, 0));
        const QRect white = InkBox(image, qRgb(255, 255, 255));
        const QRect face = InkBox(image, QGuiApplication::palette().color(QPalette::Button).rgb());
        ASSERT_FALSE(black.isEmpty());
        ASSERT_FALSE(white.isEmpty());
        ASSERT_FALSE(face.isEmpty());
        // Black sticks out right of the others, white left: the engraved look.
        EXPECT_GT(black.right(), face.right());
        EXPECT_LT(white.left(), face.left());
        EXPECT_LT(white.left(), black.left());
        // The ink stays in the box the three passes measure from, at the corner.
        const QRect box = ClientTitleRect(image.rect(), current);
        EXPECT_EQ(box.right(), size.width() - 1 - base.averageCharWidth() / 2 + (base.averageCharWidth() / 2) / 2);
        EXPECT_NEAR(black.right(), box.right(), 4);
        EXPECT_NEAR(black.bottom(), box.bottom(), 12); // the descent of "g" stays above the cell bottom
        // Centred in a box that reaches the corner: half the margins remain right and below.
        EXPECT_EQ(box.bottom(), size.height() - 1 - (base.height() / 5 - base.height() / 5 / 2));
        EXPECT_GT(black.width(), box.width() * 9 / 10);
        EXPECT_GE(black.height(), 20);
        const QPoint offset(size.width() - black.right(), size.height() - black.bottom());
        if (!cornerOffset.isNull()) {
            EXPECT_EQ(offset, cornerOffset); // follows the corner
        }
        cornerOffset = offset;
    }
}

TEST(ClientTitlePainter, TinyAreaIsFilledWithoutTrouble)
{
    const QImage image = Paint(QSize(40, 10), CurrentFont());
    EXPECT_EQ(InkBox(image, qRgb(255, 0, 255), 0), QRect());
    EXPECT_EQ(image.pixel(39, 0), DesktopColor().rgb());
}

TEST(ClientTitlePainter, InstalledOnAnMdiAreaTheTitleFollowsResizes)
{
    QMdiArea area;
    InstallClientTitle(&area);
    area.show();
    QPoint first;
    for (const QSize size : {QSize(360, 240), QSize(600, 420)}) {
        area.resize(size);
        QApplication::processEvents();
        const QImage shot = area.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(shot.pixel(2, 2), DesktopColor().rgb());
        const QRect black = InkBox(shot, qRgb(0, 0, 0));
        ASSERT_FALSE(black.isEmpty());
        const QPoint offset(shot.width() - black.right(), shot.height() - black.bottom());
        EXPECT_LT(offset.x(), 20);
        EXPECT_LT(offset.y(), 20);
        if (!first.isNull()) {
            EXPECT_EQ(offset, first);
        }
        first = offset;
    }
}
