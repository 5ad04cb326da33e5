// Colour profiles: what a profile is, conversions against Pillow's ImageCms and tificc (Little
// CMS both), palette and gray pictures, hostile profiles, the shared transforms, and the
// command line's --to-srgb and info.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <tiffio.h>

#include "CodecTestUtil.h"
#include "ProfileTestUtil.h"
#include "TestUtil.h"
#include "core/ColorProfile.h"
#include "core/DibImage.h"

namespace {

using namespace profiletest;
using testutil::RunCli;
using testutil::TempDir;

// The generator has a fixed seed, and std::mt19937 gives the same sequence on every platform, so
// two calls return equal bytes. The command-line test relies on that when it compares what a TIFF
// file gave back with a second call, and it also expects the size of 600 in the output of info.
ProfileBytes Garbage()
{
    std::mt19937 rng(3);
    ProfileBytes bytes(600);
    for (auto& b : bytes)
        b = uint8_t(rng());
    return bytes;
}

TEST(ColorProfile, TellsColourSpaceAndDescription)
{
    struct Case {
        const char* name;
        ProfileBytes bytes;
        ProfileSpace space;
        std::string description;
    };
    // Other and Unreadable are different answers: a Lab profile can be read and still gives its
    // description, while random or empty bytes give an empty one.
    const Case cases[] = {
        {"P3", DisplayP3(), ProfileSpace::Rgb, "Display P3"},
        {"Adobe", AdobeRgb(), ProfileSpace::Rgb, "Adobe RGB (1998)"},
        {"gray", Gray22(), ProfileSpace::Gray, "Gray 2.2"},
        {"Lab", Lab(), ProfileSpace::Other, "Lab"},
        {"garbage", Garbage(), ProfileSpace::Unreadable, ""},
        {"empty", {}, ProfileSpace::Unreadable, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProfileSpaceOf(c.bytes), c.space) << c.name;
        EXPECT_EQ(ProfileDescription(c.bytes), c.description) << c.name;
    }
}

TEST(ColorProfile, MadeProfilesGiveTheirCurves)
{
    // sRGB's own chromaticities and curve are sRGB: colours stay (within rounding); with a 1.0
    // gamma, mid gray is linear light 0.5, which sRGB writes as 188.
    const ProfileBytes srgbLike = MakeRgbProfile(kSrgbChromaticities, 0, "like sRGB");
    const ProfileBytes linear = MakeRgbProfile(kSrgbChromaticities, 1.0, "linear");
    ASSERT_EQ(ProfileSpaceOf(srgbLike), ProfileSpace::Rgb);
    EXPECT_EQ(ProfileDescription(linear), "linear");
    EXPECT_EQ(MakeRgbProfile(kSrgbChromaticities, 1.0, "linear"), linear) << "the same bytes every time";
    std::string why;
    // An empty second profile stands for sRGB as the target, here and in the calls below that pass
    // {}.
    const auto same = CColorTransform::Find(srgbLike, {}, why);
    const auto lin = CColorTransform::Find(linear, {}, why);
    ASSERT_TRUE(same && lin) << why;
    // Three pixels of three bytes each, in the order blue, green, red that the palette test also
    // uses. The count given to Apply is in pixels, so 3 covers the 9 bytes.
    const uint8_t in[9] = {0, 0, 0, 128, 128, 128, 20, 200, 90};
    uint8_t out[9];
    same->Apply(in, out, 3);
    for (int i = 0; i < 9; i++)
        EXPECT_NEAR(out[i], in[i], 1) << i;
    lin->Apply(in, out, 3);
    EXPECT_EQ(out[0], 0);
    // 128 / 255 is 0.502 of linear light; the sRGB curve gives 1.055 * 0.502^(1/2.4) - 0.055 =
    // 0.737, and 0.737 * 255 rounds to 188. A transform that ignored the profile's gamma would
    // leave 128.
    EXPECT_NEAR(out[3], 188, 1);
}

// A 24-bit picture of many colours with an alpha plane, and the same written as a PNG without
// a profile for Pillow.
struct ColourPicture {
    CDibImage image{61, 47, 24, IMAGE_FORMAT_PNG};
    // The directory is used only while constructing, but plain.png stays in it for the outside
    // programs, so the TempDir has to outlive their runs.
    explicit ColourPicture(const TempDir& dir)
    {
        FillColours(image);
        // One constant opacity for the whole plane, which the display test looks for as 90 after
        // the conversion.
        if (image.AlphaCreate())
            image.AlphaSet(90);
        image.Encode(dir.Path("plain.png").c_str(), IMAGE_FORMAT_PNG);
    }
};

// The profiles are held as functions, not as bytes, so the table at namespace scope builds none of
// them during static initialization; a test body calls the functions when it runs.
struct ConversionCase {
    const char* name;
    ProfileBytes (*picture)(); // null: no profile (sRGB)
    ProfileBytes (*screen)();  // null: an sRGB screen
};

class ColorProfileConversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(ColorProfileConversion, DisplayCopyEqualsPillow)
{
    if (!ToolsAvailable())
        GTEST_SKIP() << "ImageMagick or Pillow missing";
    const ConversionCase& c = GetParam();
    TempDir dir;
    const ProfileBytes picture = c.picture ? c.picture() : ProfileBytes{};
    const ProfileBytes screen = c.screen ? c.screen() : ProfileBytes{};
    // Pillow is always given a source profile, so a picture without one gets sRGB written out
    // here, while the code under test gets no profile and has to assume sRGB by itself.
    dir.Write("picture.icc", picture.empty() ? Srgb() : picture);
    dir.Write("screen.icc", screen);
    ColourPicture made(dir);
    // The conversion works on a copy, so made.image remains as the untouched reference for the
    // SamePixels check. The alpha checks below rely on the copy carrying the alpha plane along.
    CDibImage file(made.image, true, false, true);
    if (!picture.empty())
        file.info.iccProfile = Shared(picture);
    // The key is the colour of a pixel that exists, so after the conversion it must equal the
    // converted pixel at the same place. A key left at the file's value would no longer match the
    // pixels it is meant to hide.
    file.info.transparentColor = file.GetPixelColor(3, 4);

    CDibImage shown;
    std::string why;
    ASSERT_TRUE(ConvertForDisplay(file, shown, screen, why)) << why;
    EXPECT_TRUE(why.empty());
    EXPECT_TRUE(testutil::SamePixels(file, made.image)) << "the picture keeps the file's values";
    // The values in the copy are already those for the screen; a profile left on it would invite a
    // second conversion.
    EXPECT_FALSE(shown.info.iccProfile);
    ASSERT_NE(shown.GetAlphaPlane(), nullptr);
    EXPECT_EQ(shown.AlphaGetPixel(5, 5), 90);
    const RGBQUAD key = shown.info.transparentColor, at = shown.GetPixelColor(3, 4);
    EXPECT_TRUE(key.rgbRed == at.rgbRed && key.rgbGreen == at.rgbGreen && key.rgbBlue == at.rgbBlue)
        << "the transparent colour follows the pixels";

    // screen.icc is written even when the case has no screen profile and is then empty, so the
    // empty path is passed in its place to ask for sRGB.
    const auto expected =
        PillowConvert(dir.Path("plain.png"), dir.Path("picture.icc"), screen.empty() ? "" : dir.Path("screen.icc"));
    ASSERT_TRUE(expected);
    EXPECT_LE(MaxDifferenceTo(shown, *expected), 1);
    // This guards the check above: were the unconverted picture already close to Pillow's result,
    // a conversion that did nothing would pass as well.
    EXPECT_GT(MaxDifferenceTo(file, *expected), 8) << "the profiles differ enough to show a wrong conversion";
}

// The cases cover a profile on the picture only, on both sides, and on the screen only. The names
// become parts of test names, for which GoogleTest takes only letters, digits and underscores.
const ConversionCase kConversions[] = {
    {"P3ToSrgb", DisplayP3, nullptr},
    {"AdobeToSrgb", AdobeRgb, nullptr},
    {"P3ToAdobeScreen", DisplayP3, AdobeRgb},
    {"SrgbPictureOnAdobeScreen", nullptr, AdobeRgb},
};

INSTANTIATE_TEST_SUITE_P(Pairs, ColorProfileConversion, ::testing::ValuesIn(kConversions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ColorProfile, NothingToConvertForTheSameProfileOrWithoutOne)
{
    CDibImage image(8, 8, 24, IMAGE_FORMAT_PNG);
    FillColours(image);
    CDibImage shown;
    // A text is put in first so that the check shows the call clearing it. False with an empty
    // message means there was nothing to convert; false with a message, as with the hostile
    // profiles below, means a profile could not be used.
    std::string why = "stale";
    EXPECT_FALSE(ConvertForDisplay(image, shown, {}, why));
    EXPECT_EQ(why, "");
    image.info.iccProfile = Shared(DisplayP3());
    // DisplayP3 returns its bytes by value, so these are two separate blocks with equal content;
    // the profiles have to be recognised as the same by their bytes and not by their address.
    EXPECT_FALSE(ConvertForDisplay(image, shown, DisplayP3(), why));
    EXPECT_EQ(why, "");
    EXPECT_FALSE(shown.IsValid());
}

TEST(ColorProfile, PalettePicturesConvertTheirPalette)
{
    CDibImage image(9, 5, 8, IMAGE_FORMAT_PNG);
    // The cast wraps i * 7 at 256, so entry 40 gets 280 - 256 = 24. The last argument differs for
    // each entry, so a mix-up of the reserved bytes would show in the check of the palette alpha.
    for (int i = 0; i < 256; i++)
        image.SetPaletteColor(uint8_t(i), uint8_t(i), uint8_t(255 - i), uint8_t(i * 7), uint8_t(i));
    // The largest index is 8 * 29 + 4 = 236, so nothing wraps, and as y stays below 29 no two
    // pixels share an index. A moved pixel would therefore be noticed.
    for (int32_t y = 0; y < 5; y++)
        for (int32_t x = 0; x < 9; x++)
            image.SetPixelIndex(x, y, uint8_t(x * 29 + y));
    image.info.iccProfile = Shared(DisplayP3());
    CDibImage shown;
    std::string why;
    ASSERT_TRUE(ConvertForDisplay(image, shown, {}, why)) << why;
    ASSERT_EQ(shown.GetBpp(), 8);
    // The expected palette comes from the shared transform itself, applied to one entry at a time
    // with the same buffer as input and output. This test thus checks that the palette goes
    // through the transform, not that the transform's colours are right; the comparisons with
    // Pillow do that.
    const auto t = CColorTransform::Find(DisplayP3(), {}, why);
    ASSERT_TRUE(t);
    for (int i = 0; i < 256; i++) {
        const RGBQUAD in = image.GetPaletteColor(uint8_t(i));
        uint8_t px[3] = {in.rgbBlue, in.rgbGreen, in.rgbRed};
        t->Apply(px, px, 1);
        const RGBQUAD out = shown.GetPaletteColor(uint8_t(i));
        EXPECT_TRUE(out.rgbBlue == px[0] && out.rgbGreen == px[1] && out.rgbRed == px[2]) << i;
        EXPECT_EQ(out.rgbReserved, in.rgbReserved) << "palette alpha is kept";
    }
    for (int32_t y = 0; y < 5; y++)
        for (int32_t x = 0; x < 9; x++)
            EXPECT_EQ(shown.GetPixelIndex(x, y), image.GetPixelIndex(x, y));

    // To sRGB in place: the palette changes, the indices stay.
    CDibImage copy(image, true, false, false);
    // Converting in place has to agree with the display copy made for an sRGB screen, though the
    // two take different calls.
    ASSERT_TRUE(ConvertToSrgb(copy, why));
    EXPECT_FALSE(copy.info.iccProfile);
    EXPECT_TRUE(testutil::SamePixels(copy, shown));
}

TEST(ColorProfile, GrayPictureWithGrayProfileEqualsPillow)
{
    if (!ToolsAvailable())
        GTEST_SKIP() << "ImageMagick or Pillow missing";
    TempDir dir;
    // Each column holds one gray level, so a row runs through all 256 of them.
    CDibImage gray(256, 3, 8, IMAGE_FORMAT_PNG);
    gray.SetGrayPalette();
    for (int32_t y = 0; y < 3; y++)
        for (int32_t x = 0; x < 256; x++)
            gray.SetPixelIndex(x, y, uint8_t(x));
    ASSERT_TRUE(gray.Encode(dir.Path("gray.png").c_str(), IMAGE_FORMAT_PNG));
    // ImageMagick rewrites the picture as a true grayscale PNG, because a gray profile describes
    // one channel and Pillow has to be handed samples of that kind.
    ASSERT_TRUE(Shell("convert '" + dir.Path("gray.png") + "' -colorspace gray -type grayscale '" +
                    dir.Path("gray-l.png") + "'"));
    dir.Write("gray.icc", Gray22());
    const auto expected = PillowConvert(dir.Path("gray-l.png"), dir.Path("gray.icc"));
    ASSERT_TRUE(expected);

    gray.info.iccProfile = Shared(Gray22());
    CDibImage shown;
    std::string why;
    ASSERT_TRUE(ConvertForDisplay(gray, shown, {}, why)) << why;
    EXPECT_LE(MaxDifferenceTo(shown, *expected), 1);
    // In place, the gray ramp stays and the levels change (so every writer sees a gray picture).
    ASSERT_TRUE(ConvertToSrgb(gray, why));
    EXPECT_TRUE(gray.IsGrayScale());
    EXPECT_LE(MaxDifferenceTo(gray, *expected), 1);
    // The ramp ties index and level together, so a changed level can only show as a changed index.
    // With the index still at 128 this level would not have been converted.
    EXPECT_NE(gray.GetPixelIndex(128, 0), 128);

    // A 24-bit picture of gray pixels (gray with alpha, read as colour) takes the gray profile too.
    CDibImage colour(256, 3, 24, IMAGE_FORMAT_PNG);
    for (int32_t y = 0; y < 3; y++)
        for (int32_t x = 0; x < 256; x++)
            colour.SetPixelColor(x, y, RGBQUAD{uint8_t(x), uint8_t(x), uint8_t(x), 0});
    colour.info.iccProfile = Shared(Gray22());
    // shown still holds the result for the palette picture, so this also relies on the call
    // replacing what the image had before.
    ASSERT_TRUE(ConvertForDisplay(colour, shown, {}, why)) << why;
    EXPECT_LE(MaxDifferenceTo(shown, *expected), 1);
}

// Profiles Little CMS cannot use for our pixels.
std::vector<std::pair<std::string, ProfileBytes>> HostileProfiles()
{
    // The cases other than the garbage and Lab ones start from a working profile and damage one
    // thing, so a refusal can be traced to that damage.
    const ProfileBytes p3 = DisplayP3();
    ProfileBytes cmyk = p3;
    // Bytes 16 to 19 of an ICC header name the colour space of the data. The rest still describes
    // RGB, so the profile claims four channels for pixels that have three.
    std::memcpy(cmyk.data() + 16, "CMYK", 4);
    ProfileBytes manyTags = p3;
    // The tag count is a big-endian 32-bit number at offset 128, right after the header. Setting
    // its two high bytes makes it at least 0x7F7F0000, over two thousand million entries, far more
    // than the file holds.
    manyTags[128] = manyTags[129] = 0x7F;
    ProfileBytes link = p3;
    // Bytes 12 to 15 hold the profile class. A device link describes a whole conversion between
    // two devices, not the colour space of a picture.
    std::memcpy(link.data() + 12, "link", 4);
    return {
        {"truncated", ProfileBytes(p3.begin(), p3.begin() + long(p3.size() / 2))},
        {"header only", ProfileBytes(p3.begin(), p3.begin() + 128)},
        {"garbage", Garbage()},
        {"CMYK on RGB pixels", cmyk},
        {"Lab", Lab()},
        {"device link", link},
        {"tag count past the end", manyTags},
    };
}

TEST(ColorProfile, HostileProfilesLeaveThePixelsAsTheyAre)
{
    CDibImage image(40, 30, 24, IMAGE_FORMAT_PNG);
    FillColours(image);
    CDibImage palette(7, 4, 8, IMAGE_FORMAT_PNG);
    testutil::FillRandom(palette, 9);
    for (const auto& [name, bytes] : HostileProfiles()) {
        ::testing::internal::CaptureStderr();
        // One picture carries colours in its pixels and the other in its palette, so both ways of
        // converting meet each bad profile. The profile is set at the start of each turn and
        // removed near its end.
        for (CDibImage* picture : {&image, &palette}) {
            picture->info.iccProfile = Shared(bytes);
            CDibImage shown;
            std::string why;
            EXPECT_FALSE(ConvertForDisplay(*picture, shown, {}, why)) << name;
            EXPECT_FALSE(why.empty()) << name;
            CDibImage copy(*picture, true, false, false);
            // Unlike ConvertForDisplay, this returns true although nothing could be converted: the
            // profile is dropped, the pixels stay, and the message is the only sign of the
            // trouble.
            EXPECT_TRUE(ConvertToSrgb(copy, why)) << name;
            EXPECT_FALSE(why.empty()) << name;
            EXPECT_FALSE(copy.info.iccProfile) << name;
            EXPECT_TRUE(testutil::SamePixels(copy, *picture)) << name;
            // On a screen of another profile the pixels are taken as sRGB.
            CDibImage asSrgb(*picture, true, false, false);
            // The reference is the same picture with no profile at all, converted for the same
            // screen. The picture with the bad profile must come out equal to it.
            asSrgb.info.iccProfile.reset();
            CDibImage expected;
            ASSERT_TRUE(ConvertForDisplay(asSrgb, expected, AdobeRgb(), why)) << why;
            // Here the call succeeds and still leaves a message: a copy was made for the screen,
            // but the picture's own profile was not used. Callers therefore cannot take a filled
            // message for a failure.
            EXPECT_TRUE(ConvertForDisplay(*picture, shown, AdobeRgb(), why)) << name;
            EXPECT_FALSE(why.empty()) << name;
            EXPECT_TRUE(testutil::SamePixels(shown, expected)) << name;
            // As the screen's profile, for a picture without one.
            picture->info.iccProfile.reset();
            // The bad bytes now stand on the screen's side. With no usable target there is no
            // conversion, and the picture is not to blame.
            EXPECT_FALSE(ConvertForDisplay(*picture, shown, bytes, why)) << name;
            EXPECT_FALSE(why.empty()) << name;
        }
        // GoogleTest captures the file descriptor, not just the C++ stream, so text printed by a C
        // library would be caught too. Ending the capture here pairs it with the start at the top
        // of the loop.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << name << ": nothing on the terminal";
    }
}

TEST(ColorProfile, TransformsAreSharedAndThreadedRowsEqualOneThread)
{
    // Two blocks of the same bytes find the same transform.
    std::string why;
    const auto a = CColorTransform::Find(AdobeRgb(), DisplayP3(), why);
    const auto b = CColorTransform::Find(AdobeRgb(), DisplayP3(), why);
    ASSERT_TRUE(a);
    // Both pointers are still held, so equal addresses mean one shared object and not memory that
    // was used again. The same holds for the unequal pair below.
    EXPECT_EQ(a.get(), b.get());
    const auto other = CColorTransform::Find(AdobeRgb(), {}, why);
    EXPECT_NE(a.get(), other.get());

    // Large enough for the rows to be shared out over the pool.
    CDibImage image(1200, 700, 24, IMAGE_FORMAT_JPG);
    testutil::FillRandom(image, 4);
    image.info.iccProfile = Shared(AdobeRgb());
    CDibImage shown;
    ASSERT_TRUE(ConvertForDisplay(image, shown, DisplayP3(), why)) << why;
    // The copy only supplies an image of the right size and depth; its pixels are overwritten by
    // the single ApplyRows call, which covers the rows from 0 up to the height. The result must
    // not depend on how ConvertForDisplay divides the rows.
    CDibImage serial(image, true, false, false);
    a->ApplyRows(image, serial, 0, image.GetHeight());
    EXPECT_TRUE(testutil::SamePixels(shown, serial));
}

// ---- the command line ----

TEST(ColorProfileCli, ToSrgbConvertsLikeTificcAndDropsTheProfile)
{
    if (!ToolsAvailable() || !Shell("command -v tificc"))
        GTEST_SKIP() << "ImageMagick, Pillow or tificc missing";
    TempDir dir;
    ColourPicture made(dir);
    dir.Write("p3.icc", DisplayP3());
    // The PNG has no profile, so -profile attaches P3 without changing the values. Leaving out
    // alpha and compression gives both converters the same plain RGB samples.
    ASSERT_TRUE(Shell("convert '" + dir.Path("plain.png") + "' -alpha off -profile '" + dir.Path("p3.icc") +
                    "' -compress none '" + dir.Path("p3.tif") + "'"));
    // Without options tificc takes the embedded profile as the source and sRGB as the target,
    // which is the conversion --to-srgb has to match.
    ASSERT_TRUE(Shell("tificc '" + dir.Path("p3.tif") + "' '" + dir.Path("tificc.tif") + "'"));
    CDibImage reference;
    ASSERT_TRUE(reference.Decode(dir.Path("tificc.tif").c_str(), IMAGE_FORMAT_TIF));
    EXPECT_FALSE(reference.info.iccProfile);

    const auto info = RunCli({"info", dir.Path("p3.tif")});
    // The closing brace is part of the searched text, so the two keys must be the last ones in the
    // object. A field added after them needs a change here and in the test with the unusable
    // profile.
    EXPECT_NE(info.out.find("\"iccProfile\":\"Display P3\",\"iccProfileBytes\":" +
                            std::to_string(DisplayP3().size()) + "}"),
              std::string::npos)
        << info.out;

    // TIFF writes colour as JPEG: its pixels are not compared.
    const struct {
        const char* name;
        uint32_t code;
        bool lossless;
    } outputs[] = {{"srgb.png", IMAGE_FORMAT_PNG, true}, {"srgb.bmp", IMAGE_FORMAT_BMP, true},
                   {"srgb.tif", IMAGE_FORMAT_TIF, false}};
    for (const auto& out : outputs) {
        const auto r = RunCli({"convert", dir.Path("p3.tif"), dir.Path(out.name), "--to-srgb"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        CDibImage converted;
        ASSERT_TRUE(converted.Decode(dir.Path(out.name).c_str(), out.code)) << out.name;
        EXPECT_FALSE(converted.info.iccProfile) << out.name;
        if (out.lossless) {
            EXPECT_LE(codectest::MaxDifference(converted, reference), 1) << out.name;
        }
    }
    // As in the Pillow comparison, this shows that the conversion moves the colours far enough for
    // the tolerance of 1 above to mean something.
    EXPECT_GT(codectest::MaxDifference(made.image, reference), 8);

    // Without --to-srgb the profile goes along and the pixels stay the file's.
    const auto kept = RunCli({"convert", dir.Path("p3.tif"), dir.Path("kept.png")});
    ASSERT_EQ(kept.status, 0) << kept.err;
    // Pillow reads the profile back, so the writer is not checked by our own reader, and the bytes
    // must be identical.
    EXPECT_EQ(PillowProfile(dir.Path("kept.png")), DisplayP3());
    const auto plainInfo = RunCli({"info", dir.Path("plain.png")});
    // A picture without a profile has no such key at all, whereas an unreadable profile is listed
    // with an empty description and its size.
    EXPECT_EQ(plainInfo.out.find("iccProfile"), std::string::npos) << plainInfo.out;
}

// An RGB TIFF file with the profile bytes as they are (our writers leave out what they cannot read).
void WriteTiffWithProfile(const std::string& path, const CDibImage& image, const ProfileBytes& profile)
{
    // The ASSERT macros return from the function they stand in, which is why this helper returns
    // void. A failed open ends only the helper, and the calling test then stops when it cannot
    // decode the file.
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    const uint32_t w = uint32_t(image.GetWidth()), h = uint32_t(image.GetHeight());
    // The size and sample tags have to be set before the first scanline, since libtiff works out
    // the row layout from them.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // TIFFSetField takes variable arguments and so converts nothing itself; the length has to be
    // passed as exactly 32 bits, followed by the pointer to the data.
    TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(profile.size()), profile.data());
    std::vector<uint8_t> row(size_t(w) * 3);
    for (uint32_t y = 0; y < h; y++) {
        for (uint32_t x = 0; x < w; x++) {
            // TIFF rows run from the top and the image's rows from the bottom. With a height of 9,
            // row 0 of the file takes y = 8 and row 8 takes y = 0.
            const RGBQUAD c = image.GetPixelColor(int32_t(x), int32_t(h - 1 - y));
            row[3 * x] = c.rgbRed;
            row[3 * x + 1] = c.rgbGreen;
            row[3 * x + 2] = c.rgbBlue;
        }
        TIFFWriteScanline(tif, row.data(), y, 0);
    }
    // Closing writes the directory with the tags; until then the file cannot be read back.
    TIFFClose(tif);
}

TEST(ColorProfileCli, ToSrgbWithAnUnusableProfileSaysSoAndKeepsThePixels)
{
    TempDir dir;
    CDibImage image(12, 9, 24, IMAGE_FORMAT_TIF);
    FillColours(image);
    WriteTiffWithProfile(dir.Path("in.tif"), image, Garbage());
    CDibImage read;
    ASSERT_TRUE(read.Decode(dir.Path("in.tif").c_str(), IMAGE_FORMAT_TIF));
    ASSERT_TRUE(read.info.iccProfile);
    EXPECT_EQ(*read.info.iccProfile, Garbage()) << "kept as the file has it";

    const auto info = RunCli({"info", dir.Path("in.tif")});
    EXPECT_NE(info.out.find("\"iccProfile\":\"\",\"iccProfileBytes\":600}"), std::string::npos) << info.out;
    const auto r = RunCli({"convert", dir.Path("in.tif"), dir.Path("out.png"), "--to-srgb"});
    // An unusable profile is reported on the error stream but does not fail the command, so
    // scripts still get their output file and status 0.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("--to-srgb: the picture's colour profile cannot be read"), std::string::npos) << r.err;
    CDibImage out;
    ASSERT_TRUE(out.Decode(dir.Path("out.png").c_str(), IMAGE_FORMAT_PNG));
    EXPECT_TRUE(testutil::SamePixels(out, image));
    EXPECT_FALSE(out.info.iccProfile);
    // Saved without --to-srgb, the writer leaves out a profile it cannot read.
    ASSERT_EQ(RunCli({"convert", dir.Path("in.tif"), dir.Path("kept.tif")}).status, 0);
    CDibImage kept;
    ASSERT_TRUE(kept.Decode(dir.Path("kept.tif").c_str(), IMAGE_FORMAT_TIF));
    EXPECT_FALSE(kept.info.iccProfile);
}

// ---- operations ----

TEST(ColorProfile, OperationsThatKeepTheColoursKeepTheProfile)
{
    const struct {
        const char* name;
        uint32_t bpp;
        bool (*run)(CDibImage&);
    } cases[] = {
        {"crop", 24, [](CDibImage& i) { return i.Crop(2, 2, 20, 15); }},
        {"fewer colours", 24, [](CDibImage& i) { return i.DecreaseBpp(8, false, nullptr); }},
        {"more colours", 8, [](CDibImage& i) { return i.IncreaseBpp(24); }},
        {"quarter turn", 24, [](CDibImage& i) { return i.RotateLeft(); }},
    };
    const auto profile = Shared(DisplayP3());
    // The crop rectangle lies inside the 31 by 17 picture, so it is a real crop, and the bpp of a
    // case is the depth before the operation runs.
    for (const auto& c : cases) {
        CDibImage image(31, 17, c.bpp, IMAGE_FORMAT_JPG);
        testutil::FillRandom(image, 5);
        image.info.iccProfile = profile;
        ASSERT_TRUE(c.run(image)) << c.name;
        EXPECT_EQ(image.info.iccProfile, profile) << c.name;
    }
}

TEST(ColorProfile, ReadingAnotherFileLeavesNoProfileBehind)
{
    TempDir dir;
    CDibImage plain(6, 4, 24, IMAGE_FORMAT_BMP);
    FillColours(plain);
    ASSERT_TRUE(plain.Encode(dir.Path("plain.bmp").c_str(), IMAGE_FORMAT_BMP));
    // These are 131072 equal bytes with no header, which the raw format is expected to accept;
    // such a file has nowhere to carry a profile.
    dir.Write("x.dlr", std::vector<uint8_t>(512 * 256, 7));
    for (const auto& [name, code] : {std::pair{"plain.bmp", IMAGE_FORMAT_BMP}, std::pair{"x.dlr", IMAGE_FORMAT_RAW}}) {
        // The image already has a profile before it reads the file, as when one object is used for
        // several files in turn. Decode has to clear it, or the new pixels would be converted with
        // the old picture's profile.
        CDibImage image(3, 3, 24, IMAGE_FORMAT_JPG);
        image.info.iccProfile = Shared(DisplayP3());
        ASSERT_TRUE(image.Decode(dir.Path(name).c_str(), code)) << name;
        EXPECT_FALSE(image.info.iccProfile) << name;
    }
}

} // namespace
