// Pictures that carry a colour profile are drawn in the screen's colours (sRGB on the offscreen
// platform, whose screen publishes no profile) from their display copies, at 1:1 and reduced;
// pictures without one are drawn as they are; the readout names the file's own values.
#include <string>
#include <QImage>

#include "AppTestUtil.h"
#include "ProfileTestUtil.h"
#include "app/commands/CommandIds.h"
#include "app/view/DisplayPyramid.h"
#include "core/ColorProfile.h"

using namespace apptest;

namespace {

// Patches 16 pixels wide, 16 high: saturated and half-saturated primaries, then a gray.
const RGBQUAD kPatches[] = {{0, 0, 255, 0}, {60, 60, 200, 0}, {60, 180, 60, 0}, {200, 60, 60, 0}, {128, 128, 128, 0}};
constexpr int kPatch = 16;

std::unique_ptr<CDibImage> Patches()
{
    const int count = int(std::size(kPatches));
    auto image = std::make_unique<CDibImage>(count * kPatch, kPatch, 24, IMAGE_FORMAT_PNG);
    for (int32_t y = 0; y < kPatch; y++)
        for (int32_t x = 0; x < count * kPatch; x++)
            image->SetPixelColor(x, y, kPatches[x / kPatch]);
    return image;
}

QRgb Rgb(const RGBQUAD& c) { return qRgb(c.rgbRed, c.rgbGreen, c.rgbBlue); }

class ViewColorTest : public AppTest {
protected:
    // Opens the patches, with the profile when given, and waits for the display copies.
    CLumacrestView* OpenPatches(const ProfileBytes& profile, const QString& name)
    {
        auto image = Patches();
        if (!profile.empty())
            image->info.iccProfile = profiletest::Shared(profile);
        CLumacrestDoc* doc = Open(WriteImage(name, *image, IMAGE_FORMAT_PNG));
        EXPECT_NE(doc, nullptr);
        if (!doc)
            return nullptr;
        CLumacrestView* view = ViewOf(doc);
        view->Pyramid().WaitForBuild();
        view->viewport()->repaint();
        return view;
    }
    QImage Grab(CLumacrestView* view)
    {
        return view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    // The middle of patch k on the view.
    QPoint PatchCentre(CLumacrestView* view, int k)
    {
        const double scale = view->ShownScale();
        return view->ShownPictureRect().topLeft() +
               QPoint(int((k * kPatch + kPatch / 2) * scale), int(kPatch / 2 * scale));
    }
};

} // namespace

TEST_F(ViewColorTest, APictureWithAProfileIsDrawnInTheScreensColours)
{
    CLumacrestView* view = OpenPatches(profiletest::DisplayP3(), "p3.png");
    ASSERT_NE(view, nullptr);
    const CDibImage* picture = view->GetDocument()->GetImage();
    ASSERT_TRUE(picture->info.iccProfile) << "the PNG kept no profile";
    CDibImage expected;
    std::string why;
    ASSERT_TRUE(ConvertForDisplay(*picture, expected, {}, why)) << why;
    EXPECT_TRUE(view->Pyramid().IsConverted());

    for (const float zoom : {1.0f, 2.0f, 0.5f}) {
        SCOPED_TRACE(zoom);
        while (view->GetDocument()->m_fZoom < zoom)
            ASSERT_TRUE(Run(ID_VIEW_ZOOM_IN));
        while (view->GetDocument()->m_fZoom > zoom)
            ASSERT_TRUE(Run(ID_VIEW_ZOOM_OUT));
        view->viewport()->repaint();
        const QImage shot = Grab(view);
        for (int k = 0; k < int(std::size(kPatches)); k++) {
            SCOPED_TRACE(k);
            const QPoint at = PatchCentre(view, k);
            const RGBQUAD shown = expected.GetPixelColor(k * kPatch + kPatch / 2, kPatch / 2);
            EXPECT_EQ(QColor(shot.pixel(at)), QColor(Rgb(shown)));
            // The readout names the file's own values, not the converted ones.
            const RGBQUAD file = kPatches[k];
            EXPECT_TRUE(view->ReadoutText(QPointF(at)).endsWith(QString::asprintf(
                "RGBA: (%d, %d, %d, 0)", file.rgbRed, file.rgbGreen, file.rgbBlue)))
                << view->ReadoutText(QPointF(at)).toStdString();
        }
    }
    // The half-saturated colours are of a wider gamut than sRGB's: converted, they are more
    // saturated numbers; the gray of the same white stays.
    const RGBQUAD red = expected.GetPixelColor(kPatch + kPatch / 2, kPatch / 2);
    EXPECT_GT(red.rgbRed, 200);
    EXPECT_LT(red.rgbGreen, 60);
    const RGBQUAD gray = expected.GetPixelColor(4 * kPatch + kPatch / 2, kPatch / 2);
    EXPECT_NEAR(gray.rgbRed, 128, 1);
    EXPECT_NEAR(gray.rgbGreen, 128, 1);
}

TEST_F(ViewColorTest, APictureWithoutAProfileOrWithSrgbIsDrawnAsItIs)
{
    for (const ProfileBytes& profile : {ProfileBytes{}, profiletest::Srgb()}) {
        SCOPED_TRACE(profile.empty() ? "no profile" : "sRGB profile");
        CLumacrestView* view = OpenPatches(profile, profile.empty() ? "plain.png" : "srgb.png");
        ASSERT_NE(view, nullptr);
        // Without a profile nothing is converted; an sRGB one converts to the same colours.
        if (profile.empty()) {
            EXPECT_FALSE(view->Pyramid().IsConverted());
        }
        EXPECT_TRUE(view->Pyramid().IsReadyFor(QSize(int(std::size(kPatches)) * kPatch, kPatch)));
        const QImage shot = Grab(view);
        for (int k = 0; k < int(std::size(kPatches)); k++)
            EXPECT_EQ(QColor(shot.pixel(PatchCentre(view, k))), QColor(Rgb(kPatches[k]))) << k;
        view->GetDocument()->OnCloseDocument();
        Flush();
    }
}
