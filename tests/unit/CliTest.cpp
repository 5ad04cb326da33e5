/*
 * Drives the command-line tool through RunCli and checks three things: the exit status, the
 * printed text and the files left on disk. Status 0 is success, 1 an operation that failed and 2 a
 * command line that was refused. Tests that need files put them in their own TempDir, either
 * through Encode or as raw bytes, so no state passes between tests. Written pictures are decoded
 * again with Load and compared with known bytes or with the result of calling the image methods
 * directly.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "TestUtil.h"
#include "core/DibImage.h"

using testutil::RunCli;
using testutil::TempDir;

namespace {

// The period of 251 makes row starts differ: byte 512 is 512 % 251 = 10 and byte 510 is 8, while
// byte 0 is 0. With a period of 256, byte 512 would be 0 again and a wrong row length could pass.
std::vector<uint8_t> GrayRamp(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = uint8_t(i % 251);
    return v;
}

bool Load(CDibImage& img, const std::string& path) { return img.Decode(path.c_str(), IMAGE_FORMAT_BMP); }

} // namespace

TEST(Cli, InfoPrintsOneJsonLine)
{
    TempDir dir;
    CDibImage img(5, 3, 8, 0);
    // The two resolutions differ so that swapped axes show. A BMP header stores whole pixels per
    // metre, so both values must survive a conversion there and back.
    img.SetXDpi(300);
    img.SetYDpi(150);
    ASSERT_TRUE(img.Encode(dir.Path("a.bmp").c_str(), IMAGE_FORMAT_BMP));
    auto r = RunCli({"info", dir.Path("a.bmp")});
    EXPECT_EQ(r.status, 0) << r.err;
    // The whole line is compared, so the order of the keys, the spacing and the final newline are
    // part of the contract.
    EXPECT_EQ(r.out, "{\"format\":\"BMP\",\"formatCode\":0,\"width\":5,\"height\":3,\"bpp\":8,\"colors\":256,"
                     "\"frameCount\":0,\"transparentIndex\":-1,\"alpha\":false,\"xDpi\":300,\"yDpi\":150}\n");
}

TEST(Cli, DlrPicturesThroughConvert)
{
    TempDir dir;
    // 12-byte text header, then 510 x 4 pixels in rows of 512 bytes.
    std::vector<uint8_t> file = {'C', 'A', 'M', ' ', '1', '\r', '\n', 'D', 'L', '1', '\r', '\n'};
    std::vector<uint8_t> px = GrayRamp(512 * 4);
    file.insert(file.end(), px.begin(), px.end());
    dir.Write("x.dlr", file);

    auto r = RunCli({"convert", dir.Path("x.dlr"), dir.Path("y.bmp"), "--raw-size", "510", "4"});
    ASSERT_EQ(r.status, 0) << r.err;
    CDibImage img;
    ASSERT_TRUE(Load(img, dir.Path("y.bmp")));
    EXPECT_EQ(img.GetWidth(), 510);
    // Row 0 is the bottom row of the image, so the first of the four rows in the file is y = 3.
    EXPECT_EQ(img.GetPixelIndex(0, 3), px[0]);   // header skipped
    EXPECT_EQ(img.GetPixelIndex(0, 2), px[512]); // rows of 512 bytes

    // With skipping off the header bytes count as pixels, and the first pixel is the letter that
    // opens the file.
    r = RunCli({"convert", dir.Path("x.dlr"), dir.Path("z.bmp"), "--raw-size", "510", "4", "--raw-skip-header", "off"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(Load(img, dir.Path("z.bmp")));
    EXPECT_EQ(img.GetPixelIndex(0, 3), 'C');

    r = RunCli({"convert", dir.Path("x.dlr"), dir.Path("w.bmp"), "--raw-size", "510", "4", "--raw-max-header", "12"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(Load(img, dir.Path("w.bmp")));
    EXPECT_EQ(img.GetPixelIndex(0, 3), 'C'); // the header ends at the maximum: not skipped

    // A zero width or height is accepted: the conversion succeeds and writes a BMP that info can
    // still describe.
    for (auto size : {std::pair{"0", "4"}, std::pair{"510", "0"}}) {
        r = RunCli({"convert", dir.Path("x.dlr"), dir.Path("e.bmp"), "--raw-size", size.first, size.second});
        EXPECT_EQ(r.status, 0) << r.err;
        auto info = RunCli({"info", dir.Path("e.bmp")});
        EXPECT_NE(info.out.find(std::string("\"width\":") + size.first), std::string::npos) << info.out;
    }

    // The raw options work for info too; a raw picture is reported as BMP with a resolution of 0.
    r = RunCli({"info", dir.Path("x.dlr"), "--raw-size", "510", "4"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\"format\":\"BMP\",\"formatCode\":0"), std::string::npos);
    EXPECT_NE(r.out.find("\"xDpi\":0,\"yDpi\":0"), std::string::npos);
}

TEST(Cli, UsageErrorsExitTwo)
{
    // The test creates no input files, so status 2 has to come from checking the arguments; a
    // missing input gives status 1.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"convert", "a.dlr"},
        {"convert", "a.dlr", "b.bmp", "--raw-size", "1025", "4"},
        {"convert", "a.dlr", "b.bmp", "--raw-size", "-1", "4"},
        {"convert", "a.dlr", "b.bmp", "--raw-max-header", "1048577"},
        {"convert", "a.dlr", "b.bmp", "--raw-skip-header", "maybe"},
        {"convert", "a.dlr", "b.bmp", "--quality", "101"},
        {"convert", "a.dlr", "b.bmp", "--rotate", "abc"},
        {"convert", "a.dlr", "b.bmp", "--crop", "1,2,3"},
        {"convert", "a.dlr", "b.bmp", "--resample", "10"},
        {"convert", "a.dlr", "b.bmp", "--no-such-operation"},
        {"info"},
    };
    for (const auto& args : cases) {
        auto r = RunCli(args);
        // The message needs the test for empty because back() on an empty vector is undefined.
        EXPECT_EQ(r.status, 2) << (args.empty() ? "" : args.back());
        EXPECT_FALSE(r.err.empty());
    }
    EXPECT_EQ(RunCli({"--help"}).status, 0);
    auto v = RunCli({"--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_NE(v.out.find("lumacrest-cli"), std::string::npos);
}

TEST(Cli, FailuresExitOneAndTouchNothing)
{
    TempDir dir;
    CDibImage img(4, 4, 24, 0);
    ASSERT_TRUE(img.Encode(dir.Path("in.bmp").c_str(), IMAGE_FORMAT_BMP));
    const std::vector<uint8_t> old = {'k', 'e', 'e', 'p'};
    // Neither these extensions nor a missing one can be written. The old bytes must survive, so
    // the refusal has to come before the output is opened for writing.
    for (const char* out : {"out.pcx", "out.dlr", "out.xyz", "out"}) {
        dir.Write(out, old);
        auto r = RunCli({"convert", dir.Path("in.bmp"), dir.Path(out)});
        EXPECT_EQ(r.status, 1) << out;
        EXPECT_NE(r.err.find(dir.Path(out)), std::string::npos) << r.err;
        EXPECT_EQ(dir.Read(out), old) << out;
    }
    auto missing = RunCli({"convert", dir.Path("missing.bmp"), dir.Path("o.bmp")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("lumacrest-cli: " + dir.Path("missing.bmp") + ": "), std::string::npos);

    // The signature is right but the file ends inside the header.
    dir.Write("bad.bmp", {'B', 'M', 0, 0});
    auto bad = RunCli({"convert", dir.Path("bad.bmp"), dir.Path("o.bmp")});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("Not a BMP"), std::string::npos) << bad.err;

    // The input has 4 x 4 = 16 pixels, twice the limit given here.
    auto capped = RunCli({"convert", dir.Path("in.bmp"), dir.Path("o.bmp"), "--max-pixels", "8"});
    EXPECT_EQ(capped.status, 1);
    EXPECT_NE(capped.err.find("exceeds"), std::string::npos) << capped.err;
}

TEST(Cli, DpiAndQualityOptions)
{
    TempDir dir;
    CDibImage img(4, 4, 24, 0);
    ASSERT_TRUE(img.Encode(dir.Path("in.bmp").c_str(), IMAGE_FORMAT_BMP));
    auto r = RunCli({"convert", dir.Path("in.bmp"), dir.Path("o.bmp"), "--dpi", "300,150"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto info = RunCli({"info", dir.Path("o.bmp")});
    EXPECT_NE(info.out.find("\"xDpi\":300,\"yDpi\":150"), std::string::npos) << info.out;
}

// Each geometric option gives what the image method gives with the command's parameters.
TEST(Cli, GeometricOperationsMatchTheMethods)
{
    struct Case {
        std::vector<std::string> args;
        std::function<bool(CDibImage&)> apply;
    };
    // Angles are taken in whole thousandths of a degree, so 45.0004 becomes 45000. The expected
    // values repeat that arithmetic because a float made directly from 12.345 could differ in its
    // last bit. Factor 0.5 on 17 x 11 gives 8.5 x 5.5, cut to 8 x 5. The last case shows that
    // operations run in the order given.
    const std::vector<Case> cases = {
        {{"--mirror"}, [](CDibImage& i) { return i.Mirror(); }},
        {{"--flip"}, [](CDibImage& i) { return i.Flip(); }},
        {{"--rotate-left"}, [](CDibImage& i) { return i.RotateLeft(); }},
        {{"--rotate-right"}, [](CDibImage& i) { return i.RotateRight(); }},
        {{"--rotate", "12.345"}, [](CDibImage& i) { return i.Rotate(float(12345) * 0.001f); }},
        {{"--rotate", "45.0004"}, [](CDibImage& i) { return i.Rotate(float(45000) * 0.001f); }},
        {{"--rotate", "-30.5"}, [](CDibImage& i) { return i.Rotate(float(-30500) * 0.001f); }},
        {{"--resample", "7", "5"}, [](CDibImage& i) { return i.Resample(7, 5, false); }},
        {{"--resample-fast", "30", "2"}, [](CDibImage& i) { return i.Resample(30, 2, true); }},
        {{"--resample-factor", "0.5"}, [](CDibImage& i) { return i.Resample(8, 5, false); }},
        {{"--crop", "2,1,9,6"}, [](CDibImage& i) { return i.Crop(2, 1, 9, 6); }},
        {{"--ellipse"}, [](CDibImage& i) { EllipseTransform(i); return true; }},
        {{"--mirror", "--rotate-left", "--crop", "0,0,4,4"},
         [](CDibImage& i) { return i.Mirror() && i.RotateLeft() && i.Crop(0, 0, 4, 4); }},
    };
    TempDir dir;
    std::unique_ptr<CDibImage> src(testutil::MakeRandom(17, 11, 24, 42));
    ASSERT_TRUE(src->Encode(dir.Path("in.bmp").c_str(), IMAGE_FORMAT_BMP));
    for (const auto& c : cases) {
        std::vector<std::string> args = {"convert", dir.Path("in.bmp"), dir.Path("out.bmp")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = RunCli(args);
        ASSERT_EQ(r.status, 0) << c.args[0] << ": " << r.err;
        CDibImage want;
        // The expected image starts from the same file as the command, so both sides go through
        // the BMP decoder.
        ASSERT_TRUE(Load(want, dir.Path("in.bmp")));
        ASSERT_TRUE(c.apply(want));
        CDibImage got;
        ASSERT_TRUE(Load(got, dir.Path("out.bmp")));
        EXPECT_TRUE(testutil::SamePixels(got, want)) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "");
    }
    // Left equals right, so the area is empty. The argument is well formed, which makes this a
    // failed operation and not a usage error.
    auto empty = RunCli({"convert", dir.Path("in.bmp"), dir.Path("out.bmp"), "--crop", "5,5,5,9"});
    EXPECT_EQ(empty.status, 1);
}
