// The pixel operations of lumacrest-cli: each option gives, through a real BMP round trip, what
// the image methods give with the menu commands' parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>

#include "TestUtil.h"
#include "core/DibImage.h"

namespace {

using testutil::RunCli;
using testutil::TempDir;

// Pairs the command line options with the same work done by direct calls. The function changes the
// image it is given in place and returns false when a step fails.
struct CliCase {
    std::vector<std::string> options;
    std::function<bool(CDibImage&)> expected;
};

// A 24-bit picture with some structure (the filters need neighbours that differ).
std::unique_ptr<CDibImage> Sample24()
{
    std::unique_ptr<CDibImage> img(testutil::MakeRandom(23, 17, 24, 5));
    // The left eight columns become a smooth ramp beside random pixels. The largest values, 10 x 7
    // = 70 and 15 x 16 = 240, fit a byte.
    for (int32_t y = 0; y < 17; y++)
        for (int32_t x = 0; x < 8; x++)
            img->SetPixelColor(x, y, RGBQUAD{uint8_t(10 * x), uint8_t(15 * y), 200, 0});
    return img;
}

std::unique_ptr<CDibImage> ReadBmp(const std::string& path)
{
    // Returns null when the file cannot be decoded, so callers check the pointer before they use
    // it.
    auto img = std::make_unique<CDibImage>();
    if (!img->Decode(path.c_str(), IMAGE_FORMAT_BMP))
        return nullptr;
    return img;
}

bool Kernel3(CDibImage& img, std::initializer_list<int32_t> k, int32_t divisor, int32_t offset)
{
    // The size passed to Filter is 3, so k must hold nine values, row by row.
    std::vector<int32_t> kernel(k);
    return img.Filter(kernel.data(), 3, divisor, offset);
}

TEST(PixelCli, OperationsMatchTheImageMethods)
{
    // The contrast offset depends on the picture: a mean of 101 gives 27 x 0.25 = 6.75, cut to 6,
    // and a mean of 150 gives -5.5, cut to -5. Blur, soften and sharpen divide by the sum of their
    // weights, 9, 16 and 7, while the weights of edge and emboss add up to 0. The comma in the
    // pseudo colour row turns the HuePalette call into a true result. The last row checks that two
    // options are both applied, blur before negative.
    const CliCase cases[] = {
        {{"--negative"}, [](CDibImage& i) { return i.Negative(); }},
        {{"--grayscale"}, [](CDibImage& i) { return i.GrayScale(); }},
        {{"--threshold", "90"}, [](CDibImage& i) { return i.Threshold(90); }},
        {{"--lighten"}, [](CDibImage& i) { return i.Light(20, 100); }},
        {{"--darken"}, [](CDibImage& i) { return i.Light(-20, 100); }},
        {{"--contrast"},
         [](CDibImage& i) { return i.Light(int32_t(std::trunc((128.0 - i.Mean()) * 0.25)), 120); }},
        {{"--colorize", "200,90"}, [](CDibImage& i) { return i.Colorize(200, 90); }},
        {{"--pseudo-colors"}, [](CDibImage& i) { return i.GrayScale() && (i.HuePalette(1.0f), true); }},
        {{"--blur"}, [](CDibImage& i) { return Kernel3(i, {1, 1, 1, 1, 1, 1, 1, 1, 1}, 9, 0); }},
        {{"--soften"}, [](CDibImage& i) { return Kernel3(i, {1, 1, 1, 1, 8, 1, 1, 1, 1}, 16, 0); }},
        {{"--sharpen"}, [](CDibImage& i) { return Kernel3(i, {-1, -1, -1, -1, 15, -1, -1, -1, -1}, 7, 0); }},
        {{"--edge"}, [](CDibImage& i) { return Kernel3(i, {-1, -1, -1, -1, 8, -1, -1, -1, -1}, 0, 0); }},
        {{"--emboss"}, [](CDibImage& i) { return Kernel3(i, {-1, 0, 0, 0, 0, 0, 0, 0, 1}, 0, 127); }},
        {{"--erode"}, [](CDibImage& i) { return i.Erode(2); }},
        {{"--dilate"}, [](CDibImage& i) { return i.Dilate(2); }},
        {{"--blur", "--negative"}, [](CDibImage& i) { return Kernel3(i, {1, 1, 1, 1, 1, 1, 1, 1, 1}, 9, 0) && i.Negative(); }},
    };
    TempDir dir;
    const std::string in = dir.Path("in.bmp"), out = dir.Path("out.bmp");
    ASSERT_TRUE(Sample24()->Encode(in.c_str(), IMAGE_FORMAT_BMP));
    for (const CliCase& c : cases) {
        std::string name = c.options[0];
        std::vector<std::string> args{"convert", in, out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        auto run = RunCli(args);
        ASSERT_EQ(run.status, 0) << name << ": " << run.err;
        auto got = ReadBmp(out);
        ASSERT_NE(got, nullptr) << name;
        // The input is read afresh for every case because expected changes it. Starting from the
        // file rather than from Sample24 gives both sides the same BMP input.
        auto want = ReadBmp(in);
        ASSERT_TRUE(c.expected(*want)) << name;
        EXPECT_TRUE(testutil::SamePixels(*got, *want)) << name;
        EXPECT_EQ(got->GetBpp(), want->GetBpp()) << name;
    }
}

TEST(PixelCli, PseudoColorsKeepsAGrayImageItsPixels)
{
    TempDir dir;
    CDibImage gray(4, 1, 8, 0);
    gray.SetGrayPalette();
    // The indexes are 0, 60, 120 and 180, and with the gray palette they are also the gray levels.
    for (int x = 0; x < 4; x++)
        gray.SetPixelIndex(x, 0, uint8_t(60 * x));
    ASSERT_TRUE(gray.Encode(dir.Path("g.bmp").c_str(), IMAGE_FORMAT_BMP));
    auto run = RunCli({"convert", dir.Path("g.bmp"), dir.Path("p.bmp"), "--pseudo-colors"});
    ASSERT_EQ(run.status, 0) << run.err;
    auto got = ReadBmp(dir.Path("p.bmp"));
    ASSERT_NE(got, nullptr);
    for (int x = 0; x < 4; x++)
        EXPECT_EQ(got->GetPixelIndex(x, 0), 60 * x);
    // The RGBQUAD passed here holds hue, saturation and lightness instead of a colour. The table
    // index 85 goes in the red field as the hue, so the pixels keep their indexes while the colour
    // table changes.
    EXPECT_TRUE(got->GetPaletteColor(85) == CDibImage::HslToRgb(RGBQUAD{120, 240, 85, 0}));
}

TEST(PixelCli, SplitWritesThreeChannelFiles)
{
    // Each model pairs its file name suffixes with the method that makes the three images; suffix
    // i must belong to output i of split.
    struct Case {
        std::string model;
        std::vector<std::string> suffixes;
        bool (CDibImage::*split)(CDibImage*, CDibImage*, CDibImage*);
    } cases[] = {
        {"rgb", {"-red", "-green", "-blue"}, &CDibImage::SplitRgb},
        {"yuv", {"-y", "-u", "-v"}, &CDibImage::SplitYuv},
        {"hsl", {"-hue", "-saturation", "-lightness"}, &CDibImage::SplitHsl},
    };
    TempDir dir;
    const std::string in = dir.Path("in.bmp");
    auto source = Sample24();
    ASSERT_TRUE(source->Encode(in.c_str(), IMAGE_FORMAT_BMP));
    for (const Case& c : cases) {
        // The name has two dots on purpose: the suffix goes before the last one only, as in
        // pic.v2-red.bmp.
        auto run = RunCli({"convert", in, dir.Path("pic.v2.bmp"), "--split", c.model});
        ASSERT_EQ(run.status, 0) << c.model << ": " << run.err;
        CDibImage want[3];
        // The parentheses around the member access are needed because a call binds tighter than
        // the .* operator.
        ASSERT_TRUE(((*source).*c.split)(&want[0], &want[1], &want[2]));
        for (int i = 0; i < 3; i++) {
            auto got = ReadBmp(dir.Path("pic.v2" + c.suffixes[size_t(i)] + ".bmp"));
            ASSERT_NE(got, nullptr) << c.model << c.suffixes[size_t(i)];
            EXPECT_TRUE(testutil::SamePixels(*got, want[i])) << c.model << c.suffixes[size_t(i)];
        }
        // OUT itself still receives the (unchanged) image.
        auto whole = ReadBmp(dir.Path("pic.v2.bmp"));
        ASSERT_NE(whole, nullptr);
        EXPECT_TRUE(testutil::SamePixels(*whole, *source));
    }
}

TEST(PixelCli, BadArgumentsAreUsageErrors)
{
    TempDir dir;
    const std::string in = dir.Path("in.bmp");
    ASSERT_TRUE(Sample24()->Encode(in.c_str(), IMAGE_FORMAT_BMP));
    // The cases cover a number one past a byte, text in place of a number, one number where two
    // are needed, a second number out of range, an unknown model and options without a value. The
    // options come last on the command line, so a missing value really is the end of the
    // arguments.
    const std::vector<std::vector<std::string>> bad = {
        {"--threshold", "256"}, {"--threshold", "x"}, {"--threshold"}, {"--colorize", "12"},
        {"--colorize", "12,300"}, {"--split", "cmyk"}, {"--split"},
    };
    for (const auto& options : bad) {
        std::vector<std::string> args{"convert", in, dir.Path("out.bmp")};
        args.insert(args.end(), options.begin(), options.end());
        auto run = RunCli(args);
        // Usage errors give status 2, unlike the status 1 of a conversion that fails. The input is
        // a good file, so only the options can be the cause.
        EXPECT_EQ(run.status, 2) << options[0];
        EXPECT_FALSE(run.err.empty());
        // All cases share one output name, which works because none of them may create it.
        EXPECT_FALSE(std::filesystem::exists(dir.Path("out.bmp")));
    }
}

} // namespace
