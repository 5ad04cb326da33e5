// Pictures past the size that gets a whole display copy (made small here through the pyramid's
// layout, so that small pictures take the same paths): the kept levels equal those of a whole
// pyramid and stay within their share of the picture, the levels below them are drawn as
// visible tiles from the picture itself (edges and the last partial tiles included), colours
// are converted per strip and per tile, and a change of picture abandons a running build.
#include <algorithm>
#include <cstdlib>
#include <QElapsedTimer>
#include <QPainter>
#include <QScrollBar>

#include "AppTestUtil.h"
#include "ProfileTestUtil.h"
#include "app/commands/CommandIds.h"
#include "app/view/DisplayPyramid.h"
#include "core/ColorProfile.h"

using namespace apptest;

namespace {

// Noise, so that a misplaced pixel, row or tile shows.
std::unique_ptr<CDibImage> Noise(int32_t width, int32_t height, uint32_t bpp, bool alpha, uint32_t seed)
{
    auto image = std::make_unique<CDibImage>(width, height, bpp, IMAGE_FORMAT_BMP);
    uint32_t state = seed;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return uint8_t(state >> 24);
    };
    if (bpp < 24)
        for (uint32_t i = 0; i < (1u << bpp); i++)
            image->SetPaletteColor(uint8_t(i), next(), next(), next());
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++) {
            if (bpp == 24)
                image->SetPixelColor(x, y, RGBQUAD{next(), next(), next(), 0});
            else
                image->SetPixelIndex(x, y, uint8_t(next() % (1u << bpp)));
        }
    if (alpha && image->AlphaCreate())
        for (int32_t y = 0; y < height; y++)
            for (int32_t x = 0; x < width; x++)
                image->AlphaSetPixel(x, y, next());
    return image;
}

// Every level of a whole pyramid of picture, from level 0.
std::vector<QImage> WholePyramid(const CDibImage& picture)
{
    std::vector<QImage> levels{DisplayCopy(picture)};
    while (levels.back().width() > 1 || levels.back().height() > 1)
        levels.push_back(HalveImage(levels.back()));
    return levels;
}

// The largest difference of one channel between two images of one size.
int MaxDifference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return 1000;
    int worst = 0;
    for (int y = 0; y < a.height(); y++)
        for (int x = 0; x < a.width(); x++) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    return worst;
}

// The pyramid's layout for one test, put back after it.
struct ScopedLayout {
    explicit ScopedLayout(const CDisplayPyramid::Layout& layout) { CDisplayPyramid::SetLayout(layout); }
    ~ScopedLayout() { CDisplayPyramid::SetLayout(saved); }
    CDisplayPyramid::Layout saved = CDisplayPyramid::CurrentLayout();
};

CDisplayPyramid::Layout SmallLayout(size_t wholeCopyPixels)
{
    CDisplayPyramid::Layout layout;
    layout.wholeCopyPixels = wholeCopyPixels;
    layout.tileSize = 16;
    layout.stripRows = 6; // rounded up to a multiple of the first kept level's rows
    return layout;
}

// Draws level (the reference) scaled into picture over a canvas as the pyramid does.
QImage ReferenceDrawing(const QImage& level, QSize canvas, const QRect& picture, bool smooth)
{
    QImage out(canvas, QImage::Format_RGB32);
    out.fill(qRgb(90, 90, 90));
    QPainter painter(&out);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    painter.drawImage(QRectF(picture), level, QRectF(level.rect()));
    return out;
}

QRgb Negated(QRgb c) { return qRgb(255 - qRed(c), 255 - qGreen(c), 255 - qBlue(c)); }

// A conversion that turns every colour into its negative (palette pictures by their palette).
bool Negate(CDibImage& copy)
{
    if (RGBQUAD* palette = copy.GetPalette()) {
        for (uint32_t i = 0; i < copy.header.biClrUsed; i++)
            palette[i] = RGBQUAD{uint8_t(255 - palette[i].rgbBlue), uint8_t(255 - palette[i].rgbGreen),
                                 uint8_t(255 - palette[i].rgbRed), palette[i].rgbReserved};
        return true;
    }
    for (int32_t y = 0; y < copy.GetHeight(); y++) {
        uint8_t* row = copy.RowAddress(y);
        for (int32_t i = 0; i < copy.GetWidth() * 3; i++)
            row[i] = uint8_t(255 - row[i]);
    }
    return true;
}

struct ScopedConversion {
    explicit ScopedConversion(CDisplayPyramid::Conversion conversion) { CDisplayPyramid::SetConversion(std::move(conversion)); }
    ~ScopedConversion() { CDisplayPyramid::SetConversion({}); }
};

} // namespace

// The kept levels of a large picture are those of the whole pyramid, pixel for pixel, and take
// at most their share of the picture's bytes, for every depth, with and without alpha, and for
// odd sizes whose last strip is short.
TEST(LargePyramidTest, KeptLevelsEqualTheWholePyramidWithinTheirShare)
{
    const ScopedLayout layout(SmallLayout(0));
    struct Case {
        int32_t width, height;
        uint32_t bpp;
        bool alpha;
    } const cases[] = {{203, 131, 24, false}, {160, 96, 24, true}, {157, 99, 8, false},
                       {121, 77, 4, false},   {99, 150, 1, false}, {64, 64, 8, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " bpp " << c.bpp << " alpha " << c.alpha);
        const auto picture = Noise(c.width, c.height, c.bpp, c.alpha, uint32_t(c.width * 7 + c.bpp));
        const std::vector<QImage> whole = WholePyramid(*picture);
        CDisplayPyramid pyramid;
        pyramid.Rebuild(picture.get());
        EXPECT_TRUE(pyramid.IsBuilding());
        pyramid.WaitForBuild();
        ASSERT_TRUE(pyramid.IsReadyFor(QSize(c.width, c.height)));
        EXPECT_GE(pyramid.FirstKeptLevel(), 1);
        ASSERT_EQ(pyramid.LevelCount(), int(whole.size()));
        EXPECT_TRUE(pyramid.Level(pyramid.FirstKeptLevel() - 1).isNull());
        const size_t pictureBytes = size_t(picture->info.rowBytes) * size_t(c.height) +
                                    (c.alpha ? picture->PixelCount() : 0);
        EXPECT_LE(double(pyramid.KeptBytes()), CDisplayPyramid::CurrentLayout().levelShare * double(pictureBytes));
        for (int k = 0; k < pyramid.LevelCount(); k++) {
            EXPECT_EQ(pyramid.LevelSize(k), whole[size_t(k)].size()) << k;
            if (k >= pyramid.FirstKeptLevel()) {
                EXPECT_EQ(pyramid.Level(k), whole[size_t(k)]) << "level " << k;
            }
        }
    }
}

// Drawn at the zoom steps, fitted sizes and enlarged, scrolled so that the picture's edges and
// its last partial tiles are in view: the drawing equals the whole pyramid's level drawn the
// same way (exactly where the level is shown at its own size, within a small tolerance where
// it is smoothly scaled and tile edges meet).
TEST(LargePyramidTest, TilesDrawnFromThePictureEqualTheWholePyramid)
{
    const ScopedLayout layout(SmallLayout(0));
    struct Kind {
        uint32_t bpp;
        bool alpha;
    } const kinds[] = {{24, false}, {24, true}, {8, false}, {4, false}};
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(testing::Message() << "bpp " << kind.bpp << (kind.alpha ? " alpha" : " opaque"));
        const auto picture = Noise(410, 270, kind.bpp, kind.alpha, kind.bpp + (kind.alpha ? 5 : 6));
        const std::vector<QImage> whole = WholePyramid(*picture);
        CDisplayPyramid pyramid;
        pyramid.Rebuild(picture.get());
        pyramid.WaitForBuild();
        ASSERT_TRUE(pyramid.IsReadyFor(QSize(410, 270)));
        ASSERT_GE(pyramid.FirstKeptLevel(), 1);
        const QSize canvas(120, 90);
        struct Case {
            QSize shown;
            QPoint at; // where the picture's top-left corner lies on the canvas
            int level;
            int tolerance;
        } const cases[] = {
            {{410, 270}, {-330, -200}, 0, 0}, // 1:1 at the bottom-right corner
            {{410, 270}, {-150, -100}, 0, 0}, // 1:1 in the middle
            {{205, 135}, {-120, -70}, 1, 0},  // 1/2 at the corner: the last partial tiles
            {{205, 135}, {10, 7}, 1, 0},      // 1/2 at the top-left corner, hatch around
            {{820, 540}, {-760, -470}, 0, 0}, // 2, corner
            {{300, 197}, {-200, -120}, 0, 24}, // a fitted size between 1/2 and 1
            {{102, 67}, {5, 5}, 2, 0},        // 1/4: a kept level or tiles, whole picture in view
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.shown.width() << " at " << c.at.x() << "," << c.at.y());
            ASSERT_EQ(pyramid.LevelFor(c.shown), c.level);
            QImage target(canvas, QImage::Format_RGB32);
            target.fill(qRgb(90, 90, 90));
            const QRect shown(c.at, c.shown);
            pyramid.Draw(target, shown, target.rect(), picture.get());
            const QImage& level = whole[size_t(c.level)];
            const bool smooth = c.shown.width() < level.width();
            const QImage expected = ReferenceDrawing(level, canvas, shown, smooth);
            EXPECT_LE(MaxDifference(target, expected), c.tolerance);
            // Only the part on the canvas is drawn: the background stays outside the picture.
            if (c.at.x() > 0) {
                EXPECT_EQ(target.pixel(c.at.x() - 1, c.at.y() + 1), qRgb(90, 90, 90));
            }
        }
        EXPECT_GT(pyramid.CachedTiles(), 0);
    }
}

// The tile cache stays within its bytes, the tiles of the latest paint kept.
TEST(LargePyramidTest, TileCacheKeepsItsBudget)
{
    CDisplayPyramid::Layout small = SmallLayout(0);
    small.tileCacheBytes = 16 * 16 * 4 * 12; // twelve tiles
    const ScopedLayout layout(small);
    const auto picture = Noise(400, 400, 8, false, 3);
    CDisplayPyramid pyramid;
    pyramid.Rebuild(picture.get());
    pyramid.WaitForBuild();
    QImage target(64, 48, QImage::Format_RGB32);
    for (int step = 0; step < 8; step++) {
        const QRect shown(QPoint(-step * 40, -step * 40), QSize(400, 400));
        pyramid.Draw(target, shown, target.rect(), picture.get());
        // A 64 x 48 view of 16-pixel tiles, and a pixel more on each side for the filter,
        // needs at most 6 x 5 of them.
        EXPECT_LE(pyramid.CachedTiles(), 30);
        EXPECT_GT(pyramid.CachedTiles(), 0);
    }
    const QImage expected = ReferenceDrawing(WholePyramid(*picture)[0], target.size(),
                                             QRect(QPoint(-280, -280), QSize(400, 400)), false);
    EXPECT_EQ(MaxDifference(target, expected), 0);
}

// A new picture abandons the build of the old one; a cleared pyramid takes nothing; a source
// that no longer has the picture ends the build without levels.
TEST(LargePyramidTest, ChangeOfPictureAbandonsTheRunningBuild)
{
    const ScopedLayout layout(SmallLayout(0));
    const auto first = Noise(300, 200, 24, false, 1);
    const auto second = Noise(180, 240, 8, false, 2);
    CDisplayPyramid pyramid;
    int ready = 0;
    QObject::connect(&pyramid, &CDisplayPyramid::Ready, [&ready] { ready++; });
    pyramid.Rebuild(first.get());
    pyramid.Rebuild(second.get());
    pyramid.WaitForBuild();
    Flush();
    EXPECT_EQ(ready, 1);
    ASSERT_TRUE(pyramid.IsReadyFor(QSize(180, 240)));
    const int k = pyramid.FirstKeptLevel();
    EXPECT_EQ(pyramid.Level(k), WholePyramid(*second)[size_t(k)]);

    pyramid.Rebuild(first.get());
    pyramid.Clear();
    pyramid.WaitForBuild();
    Flush();
    EXPECT_EQ(ready, 1);
    EXPECT_FALSE(pyramid.IsReadyFor(QSize(300, 200)));
    EXPECT_EQ(pyramid.LevelCount(), 0);

    const CDibImage* source = first.get();
    pyramid.SetSource([&source] { return source; });
    pyramid.Rebuild(first.get());
    source = nullptr;
    pyramid.WaitForBuild();
    Flush();
    EXPECT_EQ(ready, 1);
    EXPECT_FALSE(pyramid.IsReadyFor(QSize(300, 200)));
    EXPECT_FALSE(pyramid.IsBuilding());
}

class LargePictureViewTest : public AppTest {
protected:
    CLumacrestDoc* OpenPicture(CDibImage& image, const QString& name, uint32_t code = IMAGE_FORMAT_BMP)
    {
        CLumacrestDoc* doc = Open(WriteImage(name, image, code));
        EXPECT_NE(doc, nullptr);
        if (doc) {
            CLumacrestView* view = ViewOf(doc);
            view->Pyramid().WaitForBuild();
            Flush();
        }
        return doc;
    }
    QImage Grab(CLumacrestView* view) { return view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32); }
    void Show(CLumacrestView* view, CLumacrestDoc* doc, float zoom, bool fit)
    {
        if (fit != view->IsFitToWindow()) {
            ASSERT_TRUE(Run(ID_VIEW_FIT_WINDOW));
        }
        if (!fit) {
            doc->m_fZoom = zoom;
            doc->UpdateAllViews(nullptr, WM_IMAGE_CHANGED);
        }
        Flush();
    }
    // Scrolls to the end of both scroll bars (the picture's bottom-right corner in view).
    void ScrollToEnd(CLumacrestView* view)
    {
        view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->maximum());
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
        Flush();
    }
    // The picture pixel drawn at picture point (x, y) (from the top), on the grab.
    QRgb Shown(const QImage& shot, CLumacrestView* view, double x, double y)
    {
        const QRect r = view->ShownPictureRect();
        const double scale = view->ShownScale();
        return shot.pixel(r.x() + int(x * scale), r.y() + int(y * scale));
    }
};

// Through the real view: a picture past the whole-copy size is drawn from its kept levels when
// fitted, from tiles of the picture at 1/2, and from the picture itself at 1:1 and above,
// scrolled to its bottom-right corner; from 1:1 up the readout names the last pixel there.
TEST_F(LargePictureViewTest, DrawsEveryZoomScrolledToTheCorner)
{
    const ScopedLayout layout(SmallLayout(20000));
    const auto picture = Noise(700, 500, 24, false, 9);
    CLumacrestDoc* doc = OpenPicture(*picture, "large.bmp");
    ASSERT_NE(doc, nullptr);
    CLumacrestView* view = ViewOf(doc);
    ASSERT_TRUE(view->Pyramid().IsReadyFor(QSize(700, 500)));
    ASSERT_GE(view->Pyramid().FirstKeptLevel(), 1);
    const std::vector<QImage> whole = WholePyramid(*picture);
    Frame()->resize(600, 500);
    Flush();
    for (const float zoom : {0.125f, 0.25f, 0.5f, 1.0f, 2.0f, 16.0f}) {
        SCOPED_TRACE(zoom);
        Show(view, doc, zoom, false);
        ScrollToEnd(view);
        const QImage shot = Grab(view);
        const QRect shown = view->ShownPictureRect();
        const int k = view->Pyramid().LevelFor(shown.size());
        const QImage& level = whole[size_t(k)];
        // The bottom-right picture pixel is in view, and it is the level's own.
        const QPoint corner = shown.bottomRight();
        ASSERT_TRUE(view->viewport()->rect().contains(corner)) << corner.x() << "," << corner.y();
        const QRgb expected = level.pixel(level.width() - 1, level.height() - 1);
        // Shown at the level's own size the pixels are the level's; scaled the rest of the way
        // smoothly, within a step of rounding.
        const bool exact = shown.width() == level.width() || zoom >= 1;
        if (exact) {
            EXPECT_EQ(shot.pixel(corner), expected);
        }
        const QImage expectedShot = ReferenceDrawing(level, shot.size(), shown, shown.width() < level.width());
        const QRect inView = shown & shot.rect();
        EXPECT_LE(MaxDifference(shot.copy(inView), expectedShot.copy(inView)), exact ? 0 : 2);
        if (zoom >= 1) {
            EXPECT_TRUE(view->ReadoutText(corner).startsWith("x: 699 y: 499  idx: 0")) << view->ReadoutText(corner).toStdString();
        }
    }
    // Fitted to the window: from a kept level.
    Show(view, doc, 1, true);
    const QRect shown = view->ShownPictureRect();
    const QImage shot = Grab(view);
    const QImage& level = whole[size_t(view->Pyramid().LevelFor(shown.size()))];
    EXPECT_LE(MaxDifference(shot.copy(shown), ReferenceDrawing(level, shot.size(), shown, true).copy(shown)), 2);
}

// The display conversion reaches a picture past the whole-copy size: its kept levels (per
// strip) and its tiles at 1:1 (per tile), for a 24-bit and a palette picture.
TEST_F(LargePictureViewTest, ConversionReachesKeptLevelsAndTiles)
{
    const ScopedLayout layout(SmallLayout(20000));
    const ScopedConversion negate(Negate);
    for (const uint32_t bpp : {24u, 8u}) {
        SCOPED_TRACE(bpp);
        const auto picture = Noise(400, 300, bpp, false, 11 + bpp);
        CLumacrestDoc* doc = OpenPicture(*picture, QString("conv%1.bmp").arg(bpp));
        ASSERT_NE(doc, nullptr);
        CLumacrestView* view = ViewOf(doc);
        ASSERT_TRUE(view->Pyramid().IsConverted());
        ASSERT_GE(view->Pyramid().FirstKeptLevel(), 1);
        const std::vector<QImage> whole = WholePyramid(*picture);
        for (const float zoom : {1.0f, 2.0f, 0.5f, 0.125f}) {
            SCOPED_TRACE(zoom);
            Show(view, doc, zoom, false);
            ScrollToEnd(view);
            const QImage shot = Grab(view);
            const QRect shown = view->ShownPictureRect();
            const QImage& level = whole[size_t(view->Pyramid().LevelFor(shown.size()))];
            // Negating before or after the rounded means of the reduction differs by a step of
            // rounding per halving.
            const QRgb got = shot.pixel(shown.bottomRight());
            const QRgb want = Negated(level.pixel(level.width() - 1, level.height() - 1));
            const int tolerance = zoom >= 1 ? 0 : 3;
            EXPECT_NEAR(qRed(got), qRed(want), tolerance);
            EXPECT_NEAR(qGreen(got), qGreen(want), tolerance);
            EXPECT_NEAR(qBlue(got), qBlue(want), tolerance);
        }
        // The document's picture keeps its colours.
        EXPECT_EQ(doc->GetImage()->GetPixelColor(5, 5).rgbRed, picture->GetPixelColor(5, 5).rgbRed);
        view->GetParentFrame()->close();
        Flush();
    }
}

// With the program's own conversion (a Display P3 picture on the sRGB screen of the offscreen
// platform), a picture past the old whole-copy rule is drawn in the converted colours, as the
// whole copy of a small picture would show it.
TEST_F(LargePictureViewTest, ProfileIsConvertedForAPicturePastTheWholeCopySize)
{
    const ScopedLayout layout(SmallLayout(20000));
    ASSERT_TRUE(CDisplayPyramid::HasConversion());
    auto picture = std::make_unique<CDibImage>(300, 200, 24, IMAGE_FORMAT_PNG);
    for (int32_t y = 0; y < 200; y++)
        for (int32_t x = 0; x < 300; x++)
            picture->SetPixelColor(x, y, RGBQUAD{40, 60, 220, 0});
    picture->info.iccProfile = profiletest::Shared(profiletest::DisplayP3());
    CDibImage converted;
    std::string why;
    ASSERT_TRUE(ConvertForDisplay(*picture, converted, {}, why)) << why;
    const RGBQUAD c = converted.GetPixelColor(0, 0);
    ASSERT_NE(c.rgbRed, 220);
    CLumacrestDoc* doc = OpenPicture(*picture, "p3large.png", IMAGE_FORMAT_PNG);
    ASSERT_NE(doc, nullptr);
    CLumacrestView* view = ViewOf(doc);
    ASSERT_TRUE(view->Pyramid().IsConverted());
    for (const float zoom : {1.0f, 0.5f, 0.25f}) {
        SCOPED_TRACE(zoom);
        Show(view, doc, zoom, false);
        const QImage shot = Grab(view);
        const QRgb p = Shown(shot, view, 20, 20);
        EXPECT_NEAR(qRed(p), c.rgbRed, 1);
        EXPECT_NEAR(qGreen(p), c.rgbGreen, 1);
        EXPECT_NEAR(qBlue(p), c.rgbBlue, 1);
    }
}

// The levels follow the picture: after an operation they are made again from the new one,
// and the view shows it.
TEST_F(LargePictureViewTest, LevelsAreMadeAgainAfterAnOperation)
{
    const ScopedLayout layout(SmallLayout(20000));
    const auto picture = Noise(320, 240, 24, false, 21);
    CLumacrestDoc* doc = OpenPicture(*picture, "mirror.bmp");
    ASSERT_NE(doc, nullptr);
    CLumacrestView* view = ViewOf(doc);
    Show(view, doc, 0.25f, false);
    ASSERT_TRUE(Run(ID_MIRROR));
    QElapsedTimer waited;
    waited.start();
    while ((doc->IsBusy() || doc->IsReporting()) && waited.elapsed() < 30000)
        QCoreApplication::processEvents();
    view->Pyramid().WaitForBuild();
    Flush();
    ASSERT_TRUE(view->Pyramid().IsReadyFor(QSize(320, 240)));
    const std::vector<QImage> mirrored = WholePyramid(*doc->GetImage());
    const int k = view->Pyramid().FirstKeptLevel();
    EXPECT_EQ(view->Pyramid().Level(k), mirrored[size_t(k)]);
    const QImage shot = Grab(view);
    const QRect shown = view->ShownPictureRect();
    const QImage& level = mirrored[size_t(view->Pyramid().LevelFor(shown.size()))];
    EXPECT_LE(MaxDifference(shot.copy(shown), ReferenceDrawing(level, shot.size(), shown, true).copy(shown)), 2);
}
