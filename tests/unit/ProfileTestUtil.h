// Colour profiles for the tests, made here with Little CMS, and the other programs the
// profile tests compare with: ImageMagick embeds profiles and extracts them, Pillow's ImageCms
// converts colours.
#pragma once

#include <lcms2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OtherReader.h"
#include "TestUtil.h"
#include "core/ColorProfile.h"
#include "core/DibImage.h"

namespace profiletest {

inline ProfileBytes Save(cmsHPROFILE profile, const char* description)
{
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", description);
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    ProfileBytes bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    // A fixed creation date (2001-02-03), so that each call gives the same bytes.
    static const uint8_t kDate[12] = {0x07, 0xD1, 0, 2, 0, 3, 0, 0, 0, 0, 0, 0};
    std::copy(kDate, kDate + 12, bytes.begin() + 24);
    return bytes;
}

// An RGB profile with D65 white, the primaries (x, y of red, green, blue) and the tone curve.
inline ProfileBytes Rgb(const double p[6], cmsToneCurve* curve, const char* description)
{
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{p[0], p[1], 1.0}, {p[2], p[3], 1.0}, {p[4], p[5], 1.0}};
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    return Save(profile, description);
}

inline cmsToneCurve* SrgbCurve()
{
    const cmsFloat64Number params[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    return cmsBuildParametricToneCurve(nullptr, 4, params);
}

inline ProfileBytes DisplayP3()
{
    const double p[6] = {0.680, 0.320, 0.265, 0.690, 0.150, 0.060};
    return Rgb(p, SrgbCurve(), "Display P3");
}

inline ProfileBytes AdobeRgb()
{
    const double p[6] = {0.64, 0.33, 0.21, 0.71, 0.15, 0.06};
    return Rgb(p, cmsBuildGamma(nullptr, 563.0 / 256.0), "Adobe RGB (1998)");
}

inline ProfileBytes Gray22()
{
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
    cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    cmsFreeToneCurve(curve);
    return Save(profile, "Gray 2.2");
}

inline ProfileBytes Srgb() { return Save(cmsCreate_sRGBProfile(), "sRGB"); }

// A Lab profile: a real profile, but of no colour space our pixels are in.
inline ProfileBytes Lab() { return Save(cmsCreateLab4Profile(nullptr), "Lab"); }

// Display P3 with a text tag of extra bytes: too large for one JPEG marker.
inline ProfileBytes LargeP3(size_t extra)
{
    const ProfileBytes small = DisplayP3();
    cmsHPROFILE profile = cmsOpenProfileFromMem(small.data(), cmsUInt32Number(small.size()));
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", std::string(extra, 'x').c_str());
    cmsWriteTag(profile, cmsSigCharTargetTag, mlu);
    cmsMLUfree(mlu);
    return Save(profile, "Display P3 (large)");
}

inline bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

inline bool ToolsAvailable()
{
    return Shell("convert -version") && Shell("/usr/bin/python3 -c 'from PIL import ImageCms'");
}

// What a command writes on its standard output (its messages dropped); nothing when it fails.
inline std::optional<std::string> Output(const std::string& command)
{
    return otherreader::CommandOutput(command + " 2>/dev/null");
}

inline std::vector<uint8_t> FromHex(const std::string& hex)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// The profile Pillow finds in a file (empty: none); nothing when Pillow cannot open it.
inline std::optional<ProfileBytes> PillowProfile(const std::string& path)
{
    const auto out = Output("/usr/bin/python3 -c 'import sys\nfrom PIL import Image\n"
                            "sys.stdout.write((Image.open(sys.argv[1]).info.get(\"icc_profile\") or b\"\").hex())' '" +
                            path + "'");
    if (!out)
        return std::nullopt;
    return FromHex(*out);
}

// The profile ImageMagick extracts from a file; nothing when it finds none.
inline std::optional<ProfileBytes> ImageMagickProfile(const testutil::TempDir& dir, const std::string& path)
{
    const std::string icc = dir.Path("extracted.icc");
    std::remove(icc.c_str());
    if (!Shell("convert '" + path + "' '" + icc + "'"))
        return std::nullopt;
    return dir.Read("extracted.icc");
}

// Pillow's ImageCms conversion of a file's pixels from profile file "from" to "to" (sRGB when
// empty), perceptual intent: red, green, blue of each pixel, top row first.
inline std::optional<std::vector<uint8_t>> PillowConvert(const std::string& path, const std::string& from,
                                                         const std::string& to = {})
{
    const auto out = Output(
        "/usr/bin/python3 -c 'import sys\nfrom PIL import Image, ImageCms\n"
        "im = Image.open(sys.argv[1])\nim.load()\n"
        "src = ImageCms.ImageCmsProfile(sys.argv[2])\n"
        "dst = ImageCms.ImageCmsProfile(sys.argv[3]) if sys.argv[3] else ImageCms.createProfile(\"sRGB\")\n"
        "out = ImageCms.profileToProfile(im, src, dst, renderingIntent=0, outputMode=\"RGB\")\n"
        "sys.stdout.write(out.tobytes().hex())' '" +
        path + "' '" + from + "' '" + to + "'");
    if (!out)
        return std::nullopt;
    return FromHex(*out);
}

// Largest difference of any channel between a 24-bit image (or a palette image, through its
// palette) and red, green, blue samples top row first; -1 when the sizes differ.
inline int MaxDifferenceTo(const CDibImage& image, const std::vector<uint8_t>& rgb)
{
    const int32_t w = image.GetWidth(), h = image.GetHeight();
    if (rgb.size() != size_t(w) * size_t(h) * 3)
        return -1;
    int worst = 0;
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) {
            const RGBQUAD c = image.GetPixelColor(x, h - 1 - y);
            const uint8_t* s = rgb.data() + (size_t(y) * size_t(w) + size_t(x)) * 3;
            worst = std::max({worst, std::abs(c.rgbRed - s[0]), std::abs(c.rgbGreen - s[1]),
                              std::abs(c.rgbBlue - s[2])});
        }
    return worst;
}

// A 24-bit picture of many colours: red and green across, blue down, saturated corners included.
inline void FillColours(CDibImage& image)
{
    const int32_t w = image.GetWidth(), h = image.GetHeight();
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            image.SetPixelColor(x, y,
                                RGBQUAD{uint8_t(255 * y / std::max(1, h - 1)), uint8_t((x * 37 + y * 11) & 255),
                                        uint8_t(255 * x / std::max(1, w - 1)), 0});
}

inline std::shared_ptr<const ProfileBytes> Shared(const ProfileBytes& bytes)
{
    return std::make_shared<const ProfileBytes>(bytes);
}

// One case of a codec's profile test: a colour or gray picture with the profile.
struct EmbedCase {
    const char* name;
    ProfileBytes (*profile)();
    bool gray;
};

// The profile goes through a codec unchanged: ImageMagick embeds it in a file of the format
// (extension), our reader keeps it byte for byte, our writer embeds it again, and Pillow and
// ImageMagick both find the same bytes in what we wrote.
inline void CheckProfileKeptAndWritten(const EmbedCase& c, const std::string& extension, uint32_t code)
{
    if (!ToolsAvailable())
        GTEST_SKIP() << "ImageMagick or Pillow missing";
    testutil::TempDir dir;
    const ProfileBytes profile = c.profile();
    dir.Write("profile.icc", profile);
    CDibImage picture(37, 23, 24, IMAGE_FORMAT_PNG);
    FillColours(picture);
    ASSERT_TRUE(picture.Encode(dir.Path("plain.png").c_str(), IMAGE_FORMAT_PNG));
    const std::string made = dir.Path("made." + extension);
    ASSERT_TRUE(Shell("convert '" + dir.Path("plain.png") + "'" + (c.gray ? " -colorspace gray -type grayscale" : "") +
                      " -profile '" + dir.Path("profile.icc") + "' '" + made + "'"));

    CDibImage image;
    ASSERT_TRUE(image.Decode(made.c_str(), code)) << image.GetLastError();
    EXPECT_EQ(image.GetBpp(), c.gray ? 8 : 24);
    ASSERT_TRUE(image.info.iccProfile) << "no profile read";
    EXPECT_EQ(*image.info.iccProfile, profile);

    const std::string ours = dir.Path("ours." + extension);
    ASSERT_TRUE(image.Encode(ours.c_str(), code)) << image.GetLastError();
    EXPECT_EQ(PillowProfile(ours), profile) << "Pillow";
    EXPECT_EQ(ImageMagickProfile(dir, ours), profile) << "ImageMagick";
    CDibImage back;
    ASSERT_TRUE(back.Decode(ours.c_str(), code));
    ASSERT_TRUE(back.info.iccProfile);
    EXPECT_EQ(*back.info.iccProfile, profile);
}

// A gray profile is left out of a colour file and a colour one out of a gray file.
inline void CheckMismatchedProfileLeftOut(uint32_t code, bool grayFile)
{
    CDibImage image(9, 7, grayFile ? 8 : 24, code);
    if (grayFile)
        image.SetGrayPalette();
    else
        FillColours(image);
    image.info.iccProfile = Shared(grayFile ? DisplayP3() : Gray22());
    CDibImage back;
    ASSERT_TRUE(testutil::DecodeBytes(back, testutil::EncodeToBytes(image, code), code));
    EXPECT_FALSE(back.info.iccProfile);
}

} // namespace profiletest
