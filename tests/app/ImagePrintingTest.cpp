#include "app/view/ImagePrinting.h"

#include <QImage>
#include <QPainter>
#include <QPrinter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/DibImage.h"
#include "ScreenshotUtil.h"

namespace {

const QRgb kRed = qRgb(220, 30, 30);
const QRgb kGreen = qRgb(30, 200, 60);
const QRgb kBlue = qRgb(40, 60, 210);
const QRgb kGray = qRgb(128, 128, 128);

// A 24-bit image in four quadrants, seen from the top: red | green over blue | yellow, the
// yellow quadrant fully transparent through an alpha plane (so it prints white).
std::unique_ptr<CDibImage> Quadrants(int size, int dpi)
{
    auto image = std::make_unique<CDibImage>(size, size, 24, IMAGE_FORMAT_BMP);
    image->AlphaCreate();
    for (int top = 0; top < size; ++top) {
        const int y = size - 1 - top; // rows are stored bottom-up
        for (int x = 0; x < size; ++x) {
            const bool left = x < size / 2;
            const bool upper = top < size / 2;
            const QRgb c = upper ? (left ? kRed : kGreen) : (left ? kBlue : qRgb(250, 240, 0));
            image->SetPixelColor(x, y, RGBQUAD{uint8_t(qBlue(c)), uint8_t(qGreen(c)), uint8_t(qRed(c)), 0});
            image->AlphaSetPixel(x, y, upper || left ? 255 : 0);
        }
    }
    image->info.xDpi = dpi;
    image->info.yDpi = dpi;
    return image;
}

bool Near(QRgb a, QRgb b, int tolerance = 12)
{
    return qAbs(qRed(a) - qRed(b)) <= tolerance && qAbs(qGreen(a) - qGreen(b)) <= tolerance &&
           qAbs(qBlue(a) - qBlue(b)) <= tolerance;
}

QImage PrintOnSurface(const CDibImage& image, QSize size, int dpi)
{
    QImage page(size, QImage::Format_RGB32);
    page.fill(kGray);
    QPainter painter(&page);
    PrintImage(painter, image, dpi, dpi);
    return page;
}

// Checks the four quadrants of a picture printed into target on page, and gray around it.
void ExpectQuadrants(const QImage& page, const QRect& target, QRgb outside)
{
    const int qx = target.width() / 4;
    const int qy = target.height() / 4;
    const QPoint c = target.topLeft();
    EXPECT_TRUE(Near(page.pixel(c + QPoint(qx, qy)), kRed));
    EXPECT_TRUE(Near(page.pixel(c + QPoint(3 * qx, qy)), kGreen));
    EXPECT_TRUE(Near(page.pixel(c + QPoint(qx, 3 * qy)), kBlue));
    EXPECT_TRUE(Near(page.pixel(c + QPoint(3 * qx, 3 * qy)), qRgb(255, 255, 255))); // alpha 0 on white
    // Inner corners in, outer neighbours out.
    EXPECT_TRUE(Near(page.pixel(target.left() + 1, target.top() + 1), kRed));
    EXPECT_TRUE(Near(page.pixel(target.right() - 1, target.bottom() - 1), qRgb(255, 255, 255)));
    EXPECT_TRUE(Near(page.pixel(target.left() - 2, target.top() + qy), outside));
    EXPECT_TRUE(Near(page.pixel(target.left() + qx, target.top() - 2), outside));
    EXPECT_TRUE(Near(page.pixel(target.right() + 2, target.top() + qy), outside));
    EXPECT_TRUE(Near(page.pixel(target.left() + qx, target.bottom() + 2), outside));
}

} // namespace

TEST(ImagePrinting, PrintedRectFollowsTheImageResolution)
{
    struct Case {
        int width, height, xDpi, yDpi, printerX, printerY;
        QRect expected;
    };
    const Case cases[] = {
        {720, 720, 72, 72, 600, 600, QRect(100, 100, 5900, 5900)},
        {300, 300, 300, 150, 600, 600, QRect(100, 100, 500, 1100)},
        {100, 100, 96, 96, 300, 300, QRect(100, 100, 212, 212)},   // 312.5 truncated
        {512, 256, 0, 0, 600, 600, QRect(100, 100, 4166, 2033)},   // no resolution: 72 dpi
        {512, 256, 0, 96, 600, 600, QRect(100, 100, 4166, 1500)},
        {512, 256, -5, 72, 600, 600, QRect(100, 100, 4166, 2033)},
        {50, 50, 72, 72, 72, 72, QRect()},                         // nothing left after the 100
        {100, 300, 72, 72, 72, 72, QRect()},
    };
    for (const Case& c : cases) {
        CDibImage image(c.width, c.height, 8, IMAGE_FORMAT_BMP);
        image.info.xDpi = c.xDpi;
        image.info.yDpi = c.yDpi;
        EXPECT_EQ(PrintedRect(image, c.printerX, c.printerY), c.expected) << c.width << "x" << c.height << " at " << c.xDpi;
    }
    EXPECT_TRUE(PrintedRect(CDibImage(), 600, 600).isEmpty());
    CDibImage wide(1 << 16, 1, 1, IMAGE_FORMAT_BMP);
    wide.info.xDpi = 1;
    wide.info.yDpi = 1;
    const QRect huge = PrintedRect(wide, 1 << 20, 1 << 20); // past 32 bits: clamped, not wrapped
    EXPECT_GT(huge.width(), 1 << 28);
    EXPECT_GT(huge.height(), 0);
}

TEST(ImagePrinting, EnlargesAndReducesWithAlphaOnWhite)
{
    // 100 x 100 at 72 dpi on 216 dpi: 300 - 100 = 200, twice the size.
    const auto small = Quadrants(100, 72);
    const QImage up = PrintOnSurface(*small, QSize(400, 400), 216);
    SaveScreenshot("print-enlarged", up);
    ExpectQuadrants(up, QRect(100, 100, 200, 200), kGray);
    // 400 x 400 at 288 dpi on 144 dpi: 200 - 100 = 100, a quarter of the size.
    const auto big = Quadrants(400, 288);
    const QImage down = PrintOnSurface(*big, QSize(300, 300), 144);
    ExpectQuadrants(down, QRect(100, 100, 100, 100), kGray);
    // The image itself keeps its alpha plane.
    EXPECT_NE(big->GetAlphaPlane(), nullptr);
    EXPECT_EQ(big->AlphaGetPixel(399, 0), 0);
}

TEST(ImagePrinting, ImageWithoutResolutionPrintsAt72Dpi)
{
    // A picture as the DLR reader leaves it: 8-bit gray, both resolutions 0.
    CDibImage gray(100, 50, 8, IMAGE_FORMAT_RAW);
    for (int i = 0; i < 256; ++i)
        gray.SetPaletteColor(uint8_t(i), uint8_t(i), uint8_t(i), uint8_t(i));
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 100; ++x)
            gray.SetPixelIndex(x, y, uint8_t(x * 2));
    gray.info.xDpi = 0;
    gray.info.yDpi = 0;
    const QImage page = PrintOnSurface(gray, QSize(400, 300), 216);
    // 216 x 100 / 72 - 100 = 200 wide, 216 x 50 / 72 - 100 = 50 high.
    EXPECT_EQ(qRed(page.pixel(101, 120)), 0);
    EXPECT_GT(qRed(page.pixel(298, 120)), 190);
    EXPECT_EQ(page.pixel(302, 120), kGray);
    EXPECT_EQ(page.pixel(200, 152), kGray);
    EXPECT_NE(page.pixel(200, 148), kGray);
}

TEST(ImagePrinting, PrintsToAPdfPageAtThePhysicalSize)
{
    const QString pdftoppm = QStandardPaths::findExecutable("pdftoppm");
    if (pdftoppm.isEmpty())
        GTEST_SKIP() << "pdftoppm (poppler-utils) is not installed";
    QTemporaryDir dir;
    const QString pdf = dir.filePath("page.pdf");
    // 144 x 144 at 72 dpi on 600 dpi: 1200 - 100 = 1100 device pixels from (100, 100), that is
    // 132 points from 12 points on a page read back at 72 dpi.
    const auto image = Quadrants(144, 72);
    {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        printer.setResolution(600);
        printer.setFullPage(true);
        printer.setPageSize(QPageSize(QPageSize::A4));
        QPainter painter;
        ASSERT_TRUE(painter.begin(&printer));
        EXPECT_EQ(PrintedRect(*image, printer.logicalDpiX(), printer.logicalDpiY()), QRect(100, 100, 1100, 1100));
        PrintImage(painter, *image, printer.logicalDpiX(), printer.logicalDpiY());
        painter.end();
    }
    QProcess convert;
    convert.start(pdftoppm, {"-r", "72", "-png", "-singlefile", pdf, dir.filePath("page")});
    ASSERT_TRUE(convert.waitForFinished(30000));
    ASSERT_EQ(convert.exitCode(), 0) << convert.readAllStandardError().toStdString();
    const QImage page(dir.filePath("page.png"));
    ASSERT_FALSE(page.isNull());
    EXPECT_EQ(page.size(), QSize(595, 842)); // A4 in points
    SaveScreenshot("print-pdf-page", page);
    ExpectQuadrants(page, QRect(12, 12, 132, 132), qRgb(255, 255, 255));
    // Sharp edges where 1100 / 600 inch ends: red up to 12 + 66, green beyond.
    EXPECT_TRUE(Near(page.pixel(76, 40), kRed));
    EXPECT_TRUE(Near(page.pixel(80, 40), kGreen));
}
