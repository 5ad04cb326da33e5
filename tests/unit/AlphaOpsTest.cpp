// Alpha plane and transparency: inverting, copying and flattening the alpha, the effects of the
// alpha and transparency commands, and their command-line options.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "TestUtil.h"
#include "core/DibImage.h"
#include "processing/AlphaCommands.h"

namespace {

RGBQUAD Rgb(uint8_t r, uint8_t g, uint8_t b, uint8_t reserved = 0) { return RGBQUAD{b, g, r, reserved}; }

std::unique_ptr<CDibImage> Solid24(int32_t w, int32_t h, RGBQUAD c)
{
    auto img = std::make_unique<CDibImage>(w, h, 24, IMAGE_FORMAT_PNG);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            img->SetPixelColor(x, y, c);
    return img;
}

// A 24-bit image with a plane whose value at pixel i is i * 7 (mod 256).
std::unique_ptr<CDibImage> WithRampPlane(int32_t w, int32_t h)
{
    std::unique_ptr<CDibImage> img(testutil::MakeRandom(w, h, 24, 3));
    // A failure here is reported with EXPECT because the ASSERT macros return without a value and
    // so do not compile in a function that returns an image.
    EXPECT_TRUE(img->AlphaCreate());
    // The tests use at most 24 pixels, so the largest value is 23 x 7 = 161 and no two pixels
    // share one; a plane that is shifted or has its rows swapped therefore shows up.
    for (int32_t i = 0; i < w * h; i++)
        img->AlphaSetPixel(i % w, i / w, uint8_t(i * 7));
    return img;
}

TEST(AlphaOps, InvertFlipsEveryValueAndTwiceRestores)
{
    auto img = WithRampPlane(5, 3);
    ASSERT_TRUE(alphacommands::InvertAlpha(*img));
    // The inner cast reduces the ramp modulo 256 before the subtraction, as the stored byte was.
    // For i = 2 the plane holds 14 and must become 241.
    for (int32_t i = 0; i < 15; i++)
        ASSERT_EQ(img->AlphaGetPixel(i % 5, i / 5), uint8_t(255 - uint8_t(i * 7))) << i;
    ASSERT_TRUE(alphacommands::InvertAlpha(*img));
    for (int32_t i = 0; i < 15; i++)
        ASSERT_EQ(img->AlphaGetPixel(i % 5, i / 5), uint8_t(i * 7)) << i;
}

TEST(AlphaOps, InvertWithoutPlaneDoesNothing)
{
    CDibImage img(3, 3, 24, 0);
    // The image method has to tolerate a missing plane without creating one, while the command
    // reports the same situation by returning false.
    img.AlphaInvert();
    EXPECT_EQ(img.GetAlphaPlane(), nullptr);
    EXPECT_FALSE(alphacommands::InvertAlpha(img));
    EXPECT_FALSE(alphacommands::CanInvertAlpha(img));
}

TEST(AlphaOps, CopyTakesThePlaneAndTheGlobalOpacity)
{
    auto source = WithRampPlane(6, 4);
    // A value other than the usual 255, so that the check on the target below proves the opacity
    // was copied.
    source->info.alphaMax = 99;
    CDibImage target(6, 4, 24, 0);
    ASSERT_TRUE(target.AlphaCopy(*source));
    ASSERT_NE(target.GetAlphaPlane(), nullptr);
    // The two images must hold separate buffers with equal content; 24 is the plane's size, 6 x 4
    // bytes.
    EXPECT_NE(target.GetAlphaPlane(), source->GetAlphaPlane());
    EXPECT_EQ(std::memcmp(target.GetAlphaPlane(), source->GetAlphaPlane(), 24), 0);
    EXPECT_EQ(target.info.alphaMax, 99);
    // colorType follows the plane: these tests expect 4 once an image has one, and 2 after
    // StripAlpha or RemoveAlpha has taken it away.
    EXPECT_EQ(target.info.colorType, 4);

    // Into an existing plane, and into a palette image.
    CDibImage palette(6, 4, 8, 0);
    ASSERT_TRUE(palette.AlphaCreate());
    ASSERT_TRUE(palette.AlphaCopy(*source));
    EXPECT_EQ(std::memcmp(palette.GetAlphaPlane(), source->GetAlphaPlane(), 24), 0);
    // Copying an image onto itself must succeed, although source and destination are then the same
    // plane.
    EXPECT_TRUE(target.AlphaCopy(target));
}

TEST(AlphaOps, CopyRefusals)
{
    auto source = WithRampPlane(6, 4);
    struct Case {
        const char* what;
        int32_t w, h;
    };
    // Planes are width x height bytes: a height that differs would read or write past one.
    for (Case c : {Case{"narrower", 5, 4}, Case{"shorter", 6, 3}, Case{"taller", 6, 5}}) {
        CDibImage target(c.w, c.h, 24, 0);
        // A marker value: a refused copy must neither create a plane nor touch the opacity, so 12
        // has to survive.
        target.info.alphaMax = 12;
        EXPECT_FALSE(target.AlphaCopy(*source)) << c.what;
        EXPECT_EQ(target.GetAlphaPlane(), nullptr) << c.what;
        EXPECT_EQ(target.info.alphaMax, 12) << c.what;
    }
    // Two more refusals: a source of the right size that has no plane, and a target that has no
    // pixels at all.
    CDibImage noPlane(6, 4, 24, 0), target(6, 4, 24, 0), empty;
    EXPECT_FALSE(target.AlphaCopy(noPlane));
    EXPECT_FALSE(empty.AlphaCopy(*source));
}

TEST(AlphaOps, StripOfTwentyFourBitImages)
{
    struct Case {
        const char* what;
        RGBQUAD pixel;
        uint8_t plane;
        uint8_t alphaMax;
        RGBQUAD want;
    };
    // With a = plane x alphaMax / 255, each channel becomes (255 x (255 - a) + channel x a) / 255,
    // both divisions rounding down. In the half case a is 128, so black turns into 255 x 127 / 255
    // = 127. The expected colours tell truncation from rounding: red in the last row is 52935 /
    // 255 = 207.6 and must give 207.
    const Case cases[] = {
        {"transparent becomes white", Rgb(10, 20, 30), 0, 255, Rgb(255, 255, 255)},
        {"opaque is unchanged", Rgb(10, 20, 30), 255, 255, Rgb(10, 20, 30)},
        {"half over white", Rgb(0, 0, 0), 128, 255, Rgb(127, 127, 127)},
        // a = 255 x 128 / 255 = 128 from the global opacity alone.
        {"global opacity", Rgb(0, 0, 0), 255, 128, Rgb(127, 127, 127)},
        // a = 200 x 100 / 255 = 78; red (255 x 177 + 100 x 78) / 255 = 207.
        {"both truncated", Rgb(100, 0, 255), 200, 100, Rgb(207, 177, 255)},
    };
    for (const Case& c : cases) {
        auto img = Solid24(3, 2, c.pixel);
        ASSERT_TRUE(img->AlphaCreate());
        img->AlphaSet(c.plane);
        img->info.alphaMax = c.alphaMax;
        // A 24-bit image keeps its other settings when flattened, unlike a palette image, whose
        // resolution goes back to 72 in a later test.
        img->SetXDpi(300);
        ASSERT_TRUE(alphacommands::StripAlpha(*img)) << c.what;
        EXPECT_EQ(img->GetAlphaPlane(), nullptr) << c.what;
        EXPECT_EQ(img->info.colorType, 2) << c.what;
        EXPECT_EQ(img->info.xDpi, 300) << c.what;
        // The test never sets this colour: the command itself makes the background white, whereas
        // AlphaStrip blends over whatever transparentColor holds.
        EXPECT_EQ(img->info.transparentColor, Rgb(255, 255, 255)) << c.what;
        for (int32_t i = 0; i < 6; i++)
            EXPECT_EQ(img->GetPixelColor(i % 3, i / 3), Rgb(c.want.rgbRed, c.want.rgbGreen, c.want.rgbBlue, 0))
                << c.what;
    }
}

TEST(AlphaOps, StripBlendsOverTheTransparentColour)
{
    auto img = Solid24(2, 2, Rgb(0, 0, 0));
    // The test relies on a new plane being filled with zeros. With a = 0 the black pixels vanish
    // and the background alone remains: red is 200 x 255 / 255 = 200.
    ASSERT_TRUE(img->AlphaCreate());
    img->info.transparentColor = Rgb(200, 100, 50);
    img->AlphaStrip();
    EXPECT_EQ(img->GetPixelColor(1, 1), Rgb(200, 100, 50));
}

// Palette entry 3 is red with opacity 128; the other entries are opaque gray or fully transparent.
std::unique_ptr<CDibImage> PaletteWithAlpha(bool enabled)
{
    auto img = std::make_unique<CDibImage>(4, 2, 8, IMAGE_FORMAT_PNG);
    img->SetPaletteColor(3, 255, 0, 0, 128);
    // Entries 5 and 6 have the same gray and differ in opacity alone, so a pixel that ends up gray
    // or white shows which opacity was used.
    img->SetPaletteColor(5, 40, 40, 40, 255);
    img->SetPaletteColor(6, 40, 40, 40, 0);
    // The indices repeat 3, 5, 6, so the four pixels of row 0 are 3, 5, 6, 3.
    for (int32_t i = 0; i < 8; i++)
        img->SetPixelIndex(i % 4, i / 4, uint8_t(i % 3 == 0 ? 3 : i % 3 == 1 ? 5 : 6));
    img->info.alphaPaletteEnabled = enabled;
    // This index, the PNG format and the 300 dpi below differ from a new image's settings, which
    // lets the strip test see them reset.
    img->info.transparentIndex = 5;
    img->SetXDpi(300);
    return img;
}

TEST(AlphaOps, StripOfPaletteOpacitiesMakesANewTwentyFourBitImage)
{
    // The flag must make no difference here: the palette opacities are flattened whether or not
    // they are switched on.
    for (bool enabled : {false, true}) {
        auto img = PaletteWithAlpha(enabled);
        ASSERT_TRUE(alphacommands::CanToggleAlphaPalette(*img));
        ASSERT_TRUE(alphacommands::StripAlpha(*img));
        // Blended colours need not be in the palette, so the result has to be a 24-bit image.
        ASSERT_EQ(img->GetBpp(), 24);
        EXPECT_EQ(img->GetAlphaPlane(), nullptr);
        // a = 128 x 255 / 255 = 128: green and blue 255 x 127 / 255 = 127.
        EXPECT_EQ(img->GetPixelColor(0, 0), Rgb(255, 127, 127));
        EXPECT_EQ(img->GetPixelColor(1, 0), Rgb(40, 40, 40));
        EXPECT_EQ(img->GetPixelColor(2, 0), Rgb(255, 255, 255));
        EXPECT_EQ(img->GetPixelColor(3, 0), Rgb(255, 127, 127));
        // Settings of a new image.
        EXPECT_EQ(img->info.formatCode, uint32_t(IMAGE_FORMAT_BMP));
        EXPECT_EQ(img->info.transparentIndex, -1);
        // The white background the command used does not stay behind, as it does when a 24-bit
        // image is flattened.
        EXPECT_EQ(img->info.transparentColor, Rgb(0, 0, 0));
        EXPECT_EQ(img->info.alphaMax, 255);
        EXPECT_EQ(img->info.xDpi, 72);
        EXPECT_FALSE(img->info.alphaPaletteEnabled);
    }
}

TEST(AlphaOps, StripOfAPaletteImageWithAPlane)
{
    CDibImage img(2, 1, 4, 0);
    // Entry 1 is black with opacity 0, yet the first pixel must stay black: the plane alone
    // decides here. If the palette opacity were multiplied in, a would be 0 and both pixels would
    // turn white.
    img.SetPaletteColor(1, 0, 0, 0, 0);
    img.SetPixelIndex(0, 0, 1);
    img.SetPixelIndex(1, 0, 1);
    ASSERT_TRUE(img.AlphaCreate());
    img.AlphaSetPixel(0, 0, 255);
    img.AlphaSetPixel(1, 0, 51);
    img.info.transparentColor = Rgb(255, 255, 255);
    img.AlphaStrip();
    ASSERT_EQ(img.GetBpp(), 24);
    EXPECT_EQ(img.GetPixelColor(0, 0), Rgb(0, 0, 0));
    EXPECT_EQ(img.GetPixelColor(1, 0), Rgb(204, 204, 204)); // 255 x 204 / 255
}

// Flattening through the accessors only, as a reference for every depth.
void ReferenceStrip(CDibImage& img)
{
    // Opacities combine in two truncating steps, whose order matters for the exact result: the
    // plane is scaled by alphaMax first, then the palette entry's opacity is applied. A plane
    // value of 200 with alphaMax 190 gives 149, and an entry of opacity 128 then gives 128 x 149 /
    // 255 = 74. The two blend weights add up to 255, so the narrowing casts below cannot overflow.
    const bool plane = img.GetAlphaPlane() != nullptr, paletteAlpha = img.HasPaletteAlpha();
    CDibImage out(img.GetWidth(), img.GetHeight(), 24, 0);
    const RGBQUAD t = img.info.transparentColor;
    for (int32_t y = 0; y < img.GetHeight(); y++)
        for (int32_t x = 0; x < img.GetWidth(); x++) {
            const RGBQUAD c = img.GetPixelColor(x, y);
            uint32_t a = plane ? img.AlphaGetPixel(x, y) * uint32_t(img.info.alphaMax) / 255 : img.info.alphaMax;
            // rgbReserved is taken as an opacity only for a palette image that has palette alpha;
            // otherwise a stays as it is.
            if (img.GetBpp() != 24 && paletteAlpha)
                a = c.rgbReserved * a / 255;
            out.SetPixelColor(x, y, Rgb(uint8_t((t.rgbRed * (255 - a) + c.rgbRed * a) / 255),
                                        uint8_t((t.rgbGreen * (255 - a) + c.rgbGreen * a) / 255),
                                        uint8_t((t.rgbBlue * (255 - a) + c.rgbBlue * a) / 255)));
        }
    // Comes last because the loops above still read the pixels, plane and palette of img.
    img.Transfer(out);
}

TEST(AlphaOps, StripAgreesWithThePlainVersion)
{
    uint32_t seed = 40;
    for (uint32_t bpp : {1u, 4u, 8u, 24u})
        for (int variant = 0; variant < 3; variant++) {
            // A width of 13 leaves padding at the end of the rows at every depth, for instance 39
            // bytes padded to 40 at 24 bits, so code that ignores the row stride fails. The seed
            // rises with each image, so the pictures, planes and backgrounds vary.
            std::unique_ptr<CDibImage> img(testutil::MakeRandom(13, 7, bpp, seed++));
            // 0: a plane; 1: palette opacities; 2: both (24-bit images always get a plane).
            if (variant != 1 || bpp == 24) {
                ASSERT_TRUE(img->AlphaCreate());
                for (int32_t i = 0; i < 13 * 7; i++)
                    img->AlphaSetPixel(i % 13, i / 13, uint8_t(seed * 31 + i * 57));
            }
            if (variant != 0 && bpp != 24)
                for (uint32_t i = 0; i < img->header.biClrUsed; i++)
                    img->GetPalette()[i].rgbReserved = uint8_t(i * 97 + 5);
            // Gives 150, 190 and 230, so the global opacity takes part in all three variants,
            // including the one without a plane.
            img->info.alphaMax = uint8_t(150 + 40 * variant);
            img->info.transparentColor = Rgb(uint8_t(seed), 200, 30);
            // Has to be copied before the strip, while the plane and palette opacities are still
            // there for the reference to use.
            CDibImage want(*img, true, false, true);
            img->AlphaStrip();
            ReferenceStrip(want);
            EXPECT_EQ(img->GetAlphaPlane(), nullptr);
            EXPECT_TRUE(testutil::SamePixels(*img, want)) << bpp << " variant " << variant;
        }
}

TEST(AlphaOps, StripWithNothingToFlattenChangesNothing)
{
    CDibImage img(3, 3, 8, 0);
    img.SetStdPalette();
    std::memset(img.GetBits(), 7, img.header.biSizeImage);
    img.AlphaStrip();
    EXPECT_EQ(img.GetBpp(), 8);
    EXPECT_FALSE(alphacommands::CanStripAlpha(img));
    EXPECT_FALSE(alphacommands::StripAlpha(img));
    // A refused strip must not leave its white background in the image.
    EXPECT_EQ(img.info.transparentColor, Rgb(0, 0, 0));
}

TEST(AlphaCommands, OpacityThenRemove)
{
    auto img = Solid24(4, 3, Rgb(1, 2, 3));
    ASSERT_TRUE(alphacommands::SetOpacity(*img, 128));
    ASSERT_NE(img->GetAlphaPlane(), nullptr);
    // The new plane has to be filled with 255, since a fresh one holds zeros and would make the
    // picture fully transparent. The requested opacity goes into alphaMax instead of the plane.
    for (int32_t i = 0; i < 12; i++)
        ASSERT_EQ(img->AlphaGetPixel(i % 4, i / 4), 255);
    EXPECT_EQ(img->info.alphaMax, 128);
    EXPECT_EQ(img->info.colorType, 4);

    // A second Opacity keeps the plane as it is.
    img->AlphaSetPixel(0, 0, 9);
    ASSERT_TRUE(alphacommands::SetOpacity(*img, 200));
    EXPECT_EQ(img->AlphaGetPixel(0, 0), 9);
    EXPECT_EQ(img->info.alphaMax, 200);

    ASSERT_TRUE(alphacommands::RemoveAlpha(*img));
    EXPECT_EQ(img->GetAlphaPlane(), nullptr);
    // Removing the plane also resets the global opacity, so the 200 set before does not linger.
    EXPECT_EQ(img->info.alphaMax, 255);
    EXPECT_EQ(img->info.colorType, 2);
    EXPECT_FALSE(alphacommands::RemoveAlpha(*img));

    CDibImage empty;
    EXPECT_FALSE(alphacommands::SetOpacity(empty, 5));
}

TEST(AlphaCommands, ToggleAlphaPaletteTwiceRestores)
{
    auto img = PaletteWithAlpha(false);
    ASSERT_TRUE(alphacommands::ToggleAlphaPalette(*img));
    EXPECT_TRUE(img->info.alphaPaletteEnabled);
    ASSERT_TRUE(alphacommands::ToggleAlphaPalette(*img));
    EXPECT_FALSE(img->info.alphaPaletteEnabled);

    // Its palette has no opacities to switch, so the command refuses and the flag stays off.
    CDibImage plain(2, 2, 8, 0);
    EXPECT_FALSE(alphacommands::ToggleAlphaPalette(plain));
    EXPECT_FALSE(plain.info.alphaPaletteEnabled);
}

TEST(AlphaCommands, SetTransparencyCountsRowsFromTheTop)
{
    // Bottom row red, top row green.
    CDibImage rgb(2, 2, 24, 0);
    for (int32_t x = 0; x < 2; x++) {
        rgb.SetPixelColor(x, 0, Rgb(255, 0, 0));
        rgb.SetPixelColor(x, 1, Rgb(0, 255, 0));
    }
    // A marker: taking over a pixel's colour, and later removing the transparency, must both leave
    // this byte alone.
    rgb.info.transparentColor.rgbReserved = 7;
    // Row 0 of the image is the bottom one, so y = 0 from the top means row 2 - 1 - 0 = 1, which
    // is green. A 24-bit image has no palette index to store; 0 marks transparency as on and -1 as
    // off.
    ASSERT_TRUE(alphacommands::SetTransparency(rgb, 1, 0));
    EXPECT_EQ(rgb.info.transparentIndex, 0);
    EXPECT_EQ(rgb.info.transparentColor, Rgb(0, 255, 0, 7));
    ASSERT_TRUE(alphacommands::CanRemoveTransparency(rgb));
    ASSERT_TRUE(alphacommands::RemoveTransparency(rgb));
    EXPECT_EQ(rgb.info.transparentIndex, -1);
    // Removing transparency resets the index and leaves the colour in place.
    EXPECT_EQ(rgb.info.transparentColor, Rgb(0, 255, 0, 7));
    EXPECT_FALSE(alphacommands::RemoveTransparency(rgb));

    CDibImage pal(3, 2, 8, 0);
    pal.SetStdPalette();
    std::memset(pal.GetBits(), 0, pal.header.biSizeImage);
    pal.SetPixelIndex(2, 0, 249);
    ASSERT_TRUE(alphacommands::SetTransparency(pal, 2, 1));
    EXPECT_EQ(pal.info.transparentIndex, 249);
    EXPECT_EQ(pal.info.transparentColor, Rgb(255, 0, 0));

    // One step outside each edge: left, right (x equal to the width), bottom (y equal to the
    // height) and top. The index chosen before must survive the refusals.
    for (auto [x, y] : {std::pair{-1, 0}, std::pair{3, 0}, std::pair{0, 2}, std::pair{0, -1}}) {
        EXPECT_FALSE(alphacommands::SetTransparency(pal, x, y)) << x << "," << y;
        EXPECT_EQ(pal.info.transparentIndex, 249);
    }
}

// ---- command line ----

std::string RunOk(const std::vector<std::string>& args)
{
    // The program's error text is attached to the failure, and the test goes on to its own checks
    // of the output file.
    auto run = testutil::RunCli(args);
    EXPECT_EQ(run.status, 0) << run.err;
    return run.err;
}

TEST(AlphaCli, PlaneOptionsThroughPng)
{
    testutil::TempDir dir;
    const std::string in = dir.Path("in.png"), out = dir.Path("out.png");
    auto src = WithRampPlane(5, 4);
    ASSERT_TRUE(src->Encode(in.c_str(), IMAGE_FORMAT_PNG));

    CDibImage got;
    RunOk({"convert", in, out, "--alpha-invert"});
    ASSERT_TRUE(got.Decode(out.c_str(), IMAGE_FORMAT_PNG));
    // The subtraction is done in int and stays between 0 and 255, so no cast is needed.
    for (int32_t i = 0; i < 20; i++)
        ASSERT_EQ(got.AlphaGetPixel(i % 5, i / 5), 255 - src->AlphaGetPixel(i % 5, i / 5)) << i;

    RunOk({"convert", in, out, "--alpha-remove"});
    ASSERT_TRUE(got.Decode(out.c_str(), IMAGE_FORMAT_PNG));
    EXPECT_EQ(got.GetAlphaPlane(), nullptr);
    // Dropping the plane must leave the colours untouched, in contrast to the strip below, which
    // blends them.
    EXPECT_TRUE(testutil::SamePixels(got, *src));

    RunOk({"convert", in, out, "--alpha-strip"});
    // The expected picture is made on a copy because src is encoded once more further down.
    CDibImage want(*src, true, false, true);
    ASSERT_TRUE(alphacommands::StripAlpha(want));
    ASSERT_TRUE(got.Decode(out.c_str(), IMAGE_FORMAT_PNG));
    EXPECT_EQ(got.GetAlphaPlane(), nullptr);
    EXPECT_TRUE(testutil::SamePixels(got, want));

    // The writer stores the plane scaled by the global opacity: 255 x 128 / 255.
    const std::string bmp = dir.Path("in.bmp");
    ASSERT_TRUE(src->Encode(bmp.c_str(), IMAGE_FORMAT_BMP));
    RunOk({"convert", bmp, out, "--opacity", "128"});
    ASSERT_TRUE(got.Decode(out.c_str(), IMAGE_FORMAT_PNG));
    ASSERT_NE(got.GetAlphaPlane(), nullptr);
    // The ramp does not come through the BMP, so --opacity starts from a new plane of 255. Had it
    // survived, this pixel (i = 13, value 91) would be 91 x 128 / 255 = 45.
    EXPECT_EQ(got.AlphaGetPixel(3, 2), 128);
}

TEST(AlphaCli, TransparencyOptions)
{
    testutil::TempDir dir;
    const std::string in = dir.Path("in.gif"), out = dir.Path("out.gif");
    CDibImage img(3, 2, 8, IMAGE_FORMAT_GIF);
    img.SetStdPalette();
    std::memset(img.GetBits(), 0, img.header.biSizeImage);
    img.SetPixelIndex(2, 0, 249);
    ASSERT_TRUE(img.Encode(in.c_str(), IMAGE_FORMAT_GIF));

    // (2, 1) from the top is the bottom-right pixel.
    RunOk({"convert", in, out, "--set-transparency", "2,1"});
    auto info = testutil::RunCli({"info", out});
    EXPECT_NE(info.out.find("\"transparentIndex\":249"), std::string::npos) << info.out;

    // Writes back over the first file, so from here on in has no transparent colour; the refused
    // --remove-transparency below depends on that.
    RunOk({"convert", out, in, "--remove-transparency"});
    info = testutil::RunCli({"info", in});
    EXPECT_NE(info.out.find("\"transparentIndex\":-1"), std::string::npos) << info.out;

    // A well-formed point outside the 3-pixel width fails while the command runs, with status 1;
    // the incomplete point further down is a usage error, with status 2.
    auto run = testutil::RunCli({"convert", in, out, "--set-transparency", "3,0"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("outside"), std::string::npos) << run.err;
    run = testutil::RunCli({"convert", in, out, "--remove-transparency"});
    EXPECT_EQ(run.status, 1);
    run = testutil::RunCli({"convert", in, out, "--set-transparency", "1"});
    EXPECT_EQ(run.status, 2);
}

TEST(AlphaCli, PaletteOpacityOptions)
{
    testutil::TempDir dir;
    const std::string in = dir.Path("in.png"), out = dir.Path("out.png");
    auto img = PaletteWithAlpha(true);
    // Clears the helper's transparent index so that the palette opacities are the only
    // transparency in the file.
    img->info.transparentIndex = -1;
    ASSERT_TRUE(img->Encode(in.c_str(), IMAGE_FORMAT_PNG));

    // Switched off, the writer leaves the opacities out.
    RunOk({"convert", in, out, "--toggle-alpha-palette"});
    CDibImage got;
    ASSERT_TRUE(got.Decode(out.c_str(), IMAGE_FORMAT_PNG));
    EXPECT_FALSE(got.HasPaletteAlpha());

    RunOk({"convert", in, out, "--alpha-strip"});
    ASSERT_TRUE(got.Decode(out.c_str(), IMAGE_FORMAT_PNG));
    EXPECT_EQ(got.GetBpp(), 24);
    // The same colour as in the direct strip test: 255 x 127 / 255 = 127 for green and blue.
    EXPECT_EQ(got.GetPixelColor(0, 0), Rgb(255, 127, 127));

    // Nothing to act on: the command would be disabled.
    auto run = testutil::RunCli({"convert", out, in, "--toggle-alpha-palette"});
    // The file out now holds the flattened 24-bit picture, with neither palette opacities nor a
    // plane, so both commands fail with status 1. An opacity of 256 does not fit the range 0 to
    // 255 and is a usage error, with status 2.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("no opacities"), std::string::npos) << run.err;
    run = testutil::RunCli({"convert", out, in, "--alpha-invert"});
    EXPECT_EQ(run.status, 1);
    run = testutil::RunCli({"convert", out, in, "--opacity", "256"});
    EXPECT_EQ(run.status, 2);
}

} // namespace
