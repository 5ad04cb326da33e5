// JPEG XL reader and writer, through the class: lossless files from cjxl read back as the very
// source pixels and as djxl reads them, lossy ones exactly as djxl decodes them, deeper samples
// kept by their high byte, alpha, animations and their frames, colour profiles, the pixel cap and
// damaged files; our writer round trips (lossless exact, lossy read alike by djxl), the quality
// mapping against cjxl's, then the registry and the command line. Files are made here with cjxl
// from PNG files Pillow writes, or with libjxl's encoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "CodecTestUtil.h"
#include "JxlTestUtil.h"
#include "OtherReader.h"
#include "TestUtil.h"
#include "core/Limits.h"
#include "formats/DibImageJxl.h"
#include "formats/DibImagePng.h"
#include "formats/FormatRegistry.h"

using testutil::TempDir;

namespace {

using jxltest::Picture;

// Gradients with a little noise; alpha stays above 0 so every colour is kept by lossy coding.
Picture MakePicture(int width, int height, int channels, int depth, uint32_t seed)
{
    // Samples lie interleaved, top row first, one uint16_t per sample even at 8 bits, so one
    // Picture type serves both depths.
    Picture p{width, height, channels, depth, std::vector<uint16_t>(size_t(width) * size_t(height) * size_t(channels))};
    const int top = (1 << depth) - 1;
    // std::mt19937 yields the same numbers on every platform for the same seed, so a picture can
    // be made again exactly and a failure repeats.
    std::mt19937 rng(seed);
    for (size_t n = 0; n < p.samples.size() / size_t(channels); n++) {
        const int x = int(n % size_t(width)), y = int(n / size_t(width));
        for (int c = 0; c < channels; c++) {
            const bool alpha = (channels == 2 && c == 1) || c == 3;
            // Alpha runs from 1 to top: at 8 bits with seed 1, pixel (2, 1) gets 1 + (74 + 11 + 1)
            // % 255 = 87. A colour is a ramp plus noise of 0 to 8 steps, where top / 255 scales a
            // step to 1 at 8 bits and 257 at 16. The third channel ramps over x + y and can pass
            // top, so it wraps: in a 33 x 21 picture the last pixel has 52 * 255 / 33 = 401, which
            // becomes 145 before noise.
            const int v = alpha ? 1 + (x * 37 + y * 11 + int(seed)) % top
                                : ((c == 0 ? x : c == 1 ? y : x + y) * top / std::max(width, height) + int(rng() % 9) * (top / 255)) % (top + 1);
            p.samples[n * size_t(channels) + size_t(c)] = uint16_t(v);
        }
    }
    return p;
}

jxltest::Options Lossy(float distance)
{
    jxltest::Options o;
    o.lossless = false;
    o.distance = distance;
    return o;
}

// RGBA of 8 bits, top row first: the picture with gray spread to RGB, 16-bit samples by their
// high byte, alpha 255 without an alpha channel.
std::vector<uint8_t> Expected(const Picture& p)
{
    std::vector<uint8_t> rgba;
    const bool alpha = p.channels == 2 || p.channels == 4;
    for (size_t i = 0; i < p.samples.size(); i += size_t(p.channels)) {
        // Dropping the low byte is a shift, not a rounding: 0x00FF becomes 0, though on an 8-bit
        // scale it lies nearer to 1.
        auto at = [&](int c) { return uint8_t(p.depth > 8 ? p.samples[i + size_t(c)] >> 8 : p.samples[i + size_t(c)]); };
        const int colours = p.channels <= 2 ? 1 : 3;
        rgba.push_back(at(0));
        rgba.push_back(at(colours == 1 ? 0 : 1));
        rgba.push_back(at(colours == 1 ? 0 : 2));
        // Alpha is the last channel of both layouts that have it: index 1 after gray, index 3
        // after RGB.
        rgba.push_back(alpha ? at(p.channels - 1) : 255);
    }
    return rgba;
}

// An image's pixels as RGBA of 8 bits, top row first (alpha 255 without an alpha plane).
std::vector<uint8_t> Rgba(const CDibImage& img)
{
    std::vector<uint8_t> rgba;
    // Row 0 of the image is the bottom one, so counting down from the last row puts the top row
    // first, the order Expected() and the other readers use. The index must be signed for the loop
    // to end at -1.
    for (int32_t y = img.GetHeight() - 1; y >= 0; y--)
        for (int32_t x = 0; x < img.GetWidth(); x++) {
            // Going through GetPixelColor resolves palettes, so images of 1, 4, 8 and 24 bits can
            // be compared with one another by colour.
            const RGBQUAD c = img.GetPixelColor(x, y);
            rgba.insert(rgba.end(), {c.rgbRed, c.rgbGreen, c.rgbBlue,
                                     img.GetAlphaPlane() != nullptr ? img.AlphaGetPixel(x, y) : uint8_t(255)});
        }
    return rgba;
}

// Counts differing bytes, not pixels. Sizes that do not match give -1, which fails the checks for
// 0 (same picture) as well as those for more than 0 (lossy picture).
int CountDifferent(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    if (a.size() != b.size())
        return -1;
    int n = 0;
    for (size_t i = 0; i < a.size(); i++)
        n += a[i] != b[i];
    return n;
}

// Runs the codec class directly, past the registry's choice of format, so a failure here belongs
// to the reader itself.
bool DecodeJxl(CDibImage& img, const std::vector<uint8_t>& bytes, int32_t frame = 0)
{
    return codectest::DecodeWithCodec<CDibImageJxl>(img, bytes, frame);
}

// The tests take an empty result as a failed save and then look for the reason in the image's last
// error.
std::vector<uint8_t> EncodeJxl(CDibImage& img) { return testutil::EncodeToBytes(img, IMAGE_FORMAT_JXL); }

// Pillow writes the PNG input and reads djxl's 8-bit output, so the comparisons need it as well as
// the two libjxl tools. A tool counts as present when its --version ends with status 0.
bool ToolsAvailable()
{
    return otherreader::PillowAvailable() && std::system("cjxl --version >/dev/null 2>&1") == 0 &&
           std::system("djxl --version >/dev/null 2>&1") == 0;
}

// Single quotes keep the shell from splitting or expanding the path; the path itself must hold no
// single quote.
std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// Both output streams are dropped, so the exit status is all that a caller learns. The redirection
// is appended to the command text and applies to its last part.
bool RunQuietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// The picture as a PNG file Pillow writes (16-bit only for gray).
bool WritePng(const TempDir& dir, const std::string& name, const Picture& p)
{
    std::vector<uint8_t> raw;
    // Deep samples go out low byte first, the order of Pillow's "I;16" mode: 0x1234 is written as
    // 34 12. At 8 bits the sample's low byte is the whole value.
    for (uint16_t v : p.samples) {
        raw.push_back(uint8_t(v));
        if (p.depth > 8)
            raw.push_back(uint8_t(v >> 8));
    }
    dir.Write(name + ".raw", raw);
    // Indexed by the channel count, so the empty entry fills the unused place 0.
    const char* modes[] = {"", "L", "LA", "RGB", "RGBA"};
    const std::string mode = p.depth > 8 ? "I;16" : modes[p.channels];
    // The script stands between single quotes on the command line, so its own strings use double
    // quotes. Mode, size and paths come in as arguments 1 to 5 rather than being pasted into the
    // Python text.
    const std::string script = "import sys\nfrom PIL import Image\n"
                               "Image.frombytes(sys.argv[1], (int(sys.argv[2]), int(sys.argv[3])), "
                               "open(sys.argv[4], \"rb\").read()).save(sys.argv[5])\n";
    return RunQuietly("/usr/bin/python3 -c '" + script + "' '" + mode + "' " + std::to_string(p.width) + " " +
               std::to_string(p.height) + " " + Quoted(dir.Path(name + ".raw")) + " " + Quoted(dir.Path(name)));
}

// What djxl decodes the file to, as RGBA of 8 bits: its 16-bit PNG files through our PNG reader
// (which keeps the high byte), its 8-bit ones through Pillow.
std::optional<std::vector<uint8_t>> Djxl(const TempDir& dir, const std::vector<uint8_t>& bytes, bool deep)
{
    // The file names are fixed, so one call's files replace those of the call before in the same
    // directory.
    dir.Write("djxl-in.jxl", bytes);
    const std::string out = dir.Path("djxl-out.png");
    // Clears the output of an earlier call, so what is read below can only come from this run.
    // Removing a file that does not exist is no error.
    std::filesystem::remove(out);
    if (!RunQuietly("djxl " + Quoted(dir.Path("djxl-in.jxl")) + " " + Quoted(out)))
        return std::nullopt;
    // The 16-bit path leans on our own PNG reader, so that both sides of the comparison reduce
    // samples to 8 bits by the same rule. A PNG that cannot be read gives nullopt, as a failed
    // djxl run does, and callers assert on that before comparing.
    if (deep) {
        CDibImage png;
        if (!png.Decode(out.c_str(), IMAGE_FORMAT_PNG))
            return std::nullopt;
        return Rgba(png);
    }
    const std::optional<otherreader::Picture> other = otherreader::ReadWithPillow(out);
    if (!other)
        return std::nullopt;
    return other->rgba;
}

// A codestream with only its size header and default image metadata: the size is all there is.
std::vector<uint8_t> SizeOnlyCodestream(uint32_t width, uint32_t height)
{
    // FF 0A is the signature of a bare JPEG XL codestream. The header fields follow bit by bit,
    // the lowest bit of a byte first.
    std::vector<uint8_t> bytes{0xFF, 0x0A};
    uint64_t bits = 0;
    int count = 0;
    // Adds the value above the bits already there. It must fit in n bits, or it would spill into
    // the next field; width and height must therefore be from 1 to 2^30, as they are stored less
    // one.
    auto put = [&](uint64_t value, int n) {
        bits |= value << count;
        count += n;
    };
    // div8 = 0; height - 1 in 30 bits (selector 3); ratio 0; width - 1 in 30 bits; all_default = 1
    put(0, 1);
    put(3, 2);
    put(height - 1, 30);
    put(0, 3);
    // The whole header takes 36 + 33 = 69 bits, more than a 64-bit accumulator holds. So the first
    // 36 bits are set aside here and the rest is collected from bit 0 again.
    const uint64_t low = bits;
    const int lowCount = count;
    bits = 0;
    count = 0;
    put(3, 2);
    put(width - 1, 30);
    put(1, 1);
    // Joins the halves, the second starting at bit 36. Rounded up to whole bytes this makes (69 +
    // 7) / 8 = 9 bytes, taken from the lowest up.
    const unsigned __int128 all = (unsigned __int128)low | ((unsigned __int128)bits << lowCount);
    for (int i = 0; i < (lowCount + count + 7) / 8; i++)
        bytes.push_back(uint8_t(all >> (8 * i)));
    // Zero bytes fill the file up to 2 + 9 + 16 = 27 bytes; they hold no picture, so a reader that
    // went on past the size would find nothing useful.
    bytes.insert(bytes.end(), 16, 0);
    return bytes;
}

} // namespace

// Each case goes from Picture to PNG to cjxl and back through our reader, and the result is
// checked twice: against the samples we started from and against djxl. The second check shows that
// the first did not pass on a mistake shared by our own helpers.
TEST(JxlCodec, LosslessCjxlFilesGiveTheSourcePixels)
{
    if (!ToolsAvailable())
        GTEST_SKIP() << "cjxl, djxl or Pillow missing";
    struct Case {
        const char* name;
        int width, height, channels, depth;
        // The bit depth our reader must choose. Plain gray gives 8 bits with a gray palette, while
        // gray with alpha is expected as 24 bits plus an alpha plane.
        uint32_t bpp;
        bool alpha;
    };
    // The odd row case has 5 * 3 = 15 bytes to a row, one short of the 4-byte boundary on which
    // DIB rows end, so padding mixed up with pixels would show. The big case has 1000 * 1100 * 4 =
    // 4.4 million samples.
    const Case cases[] = {
        {"rgb", 17, 11, 3, 8, 24, false},        {"rgba", 9, 14, 4, 8, 24, true},
        {"gray", 12, 7, 1, 8, 8, false},         {"gray with alpha", 10, 6, 2, 8, 24, true},
        {"16-bit gray", 13, 5, 1, 16, 8, false}, {"one pixel", 1, 1, 3, 8, 24, false},
        {"odd row padding", 5, 3, 3, 8, 24, false},
        // Megabytes of samples: their rows are stored by several threads at once.
        {"rgba, rows shared out", 1000, 1100, 4, 8, 24, true},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taking the width as the seed gives the cases different noise without another column in
        // the table.
        const Picture source = MakePicture(c.width, c.height, c.channels, c.depth, uint32_t(c.width));
        ASSERT_TRUE(WritePng(dir, "in.png", source));
        // Distance 0 asks cjxl for mathematically lossless coding, without which the exact
        // comparison with the source could not hold.
        ASSERT_TRUE(RunQuietly("cjxl " + Quoted(dir.Path("in.png")) + " " + Quoted(dir.Path("in.jxl")) + " -d 0"));
        const std::vector<uint8_t> bytes = dir.Read("in.jxl");
        CDibImage img;
        ASSERT_TRUE(DecodeJxl(img, bytes)) << img.GetLastError();
        EXPECT_EQ(img.info.formatCode, IMAGE_FORMAT_JXL);
        EXPECT_EQ(img.info.frameCount, 1);
        EXPECT_EQ(img.GetBpp(), c.bpp);
        EXPECT_EQ(img.GetAlphaPlane() != nullptr, c.alpha);
        EXPECT_EQ(img.IsGrayScale(), c.bpp == 8);
        EXPECT_FALSE(img.info.iccProfile) << "an sRGB file keeps no profile";
        EXPECT_EQ(CountDifferent(Rgba(img), Expected(source)), 0);
        const std::optional<std::vector<uint8_t>> other = Djxl(dir, bytes, c.depth > 8);
        ASSERT_TRUE(other.has_value());
        EXPECT_EQ(CountDifferent(Rgba(img), *other), 0);
    }
}

// Lossy pixels have no known right value, so djxl's output for the same file serves as the
// reference and must be met byte for byte, without any tolerance.
TEST(JxlCodec, LossyFilesReadAsDjxlDecodesThem)
{
    if (!ToolsAvailable())
        GTEST_SKIP() << "cjxl, djxl or Pillow missing";
    struct Case {
        const char* name;
        int channels;
        const char* setting;
    };
    // The settings use both of cjxl's scales: -d is a distance, where more means worse, and -q a
    // quality, where more means better.
    const Case cases[] = {{"rgb", 3, "-d 1.5"}, {"rgba", 4, "-d 2"}, {"gray", 1, "-q 60"}, {"rgb low quality", 3, "-q 20"}};
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Picture source = MakePicture(33, 21, c.channels, 8, 7);
        ASSERT_TRUE(WritePng(dir, "in.png", source));
        ASSERT_TRUE(RunQuietly("cjxl " + Quoted(dir.Path("in.png")) + " " + Quoted(dir.Path("in.jxl")) + " " + c.setting));
        const std::vector<uint8_t> bytes = dir.Read("in.jxl");
        CDibImage img;
        ASSERT_TRUE(DecodeJxl(img, bytes)) << img.GetLastError();
        const std::optional<std::vector<uint8_t>> other = Djxl(dir, bytes, false);
        ASSERT_TRUE(other.has_value());
        EXPECT_EQ(CountDifferent(Rgba(img), *other), 0);
        // Guards the check above: had the setting not reached cjxl, a lossless file would agree
        // with djxl too and the test would say nothing about lossy decoding.
        EXPECT_GT(CountDifferent(Rgba(img), Expected(source)), 0) << "the file is lossy";
    }
}

TEST(JxlCodec, DeepSamplesKeepTheirHighByte)
{
    // Values where the high byte and rounding to 8 bits differ (0x7F80 rounds up to 128, its high
    // byte is 127): the image holds the high byte, as the PNG reader's 16-bit rule does.
    struct Case {
        int channels, width, height;
    };
    // The last one has megabytes of samples: its rows are stored by several threads at once.
    const Case cases[] = {{1, 16, 4}, {2, 16, 4}, {3, 16, 4}, {4, 16, 4}, {4, 700, 500}};
    for (const Case& c : cases) {
        const int channels = c.channels;
        SCOPED_TRACE(testing::Message() << channels << " channels, " << c.width << " x " << c.height);
        // Just the shape of this picture is used, since the loop below overwrites all its samples.
        Picture source = MakePicture(c.width, c.height, channels, 16, 3);
        // Low bytes of 0x7F, 0x80 and 0xFF sit where rounding might change the result: 0x00FF must
        // read as 0, not 1, and 0xFFFF must stay 255 without overflowing.
        const uint16_t edges[] = {0x7F80, 0x00FF, 0xFF7F, 0x80FF, 0x0080, 0xFFFF, 0x0000, 0x1234};
        // The high byte also tells the row (modulo a prime), so a row stored in another's place shows.
        const size_t rowSamples = size_t(c.width) * size_t(channels);
        // The shift binds tighter than the xor, so the row number changes the high byte and leaves
        // the low one alone: in row 1 the sample 0x7F80 becomes 0x7E80 and must read as 0x7E. Row
        // lengths here are multiples of 8, so the edge values line up in all rows and just the row
        // number tells them apart. The modulus 251 keeps the number within a byte; rows 251 apart
        // look alike.
        for (size_t i = 0; i < source.samples.size(); i++)
            source.samples[i] = uint16_t(edges[i % 8] ^ ((i / rowSamples) % 251) << 8);
        const std::vector<uint8_t> bytes = jxltest::EncodeStill(source);
        ASSERT_FALSE(bytes.empty());
        CDibImage img;
        ASSERT_TRUE(DecodeJxl(img, bytes)) << img.GetLastError();
        // One channel stays an 8-bit gray image; the other layouts, gray with alpha among them,
        // become 24 bits.
        EXPECT_EQ(img.GetBpp(), channels == 1 ? 8u : 24u);
        EXPECT_EQ(CountDifferent(Rgba(img), Expected(source)), 0);
    }
}

TEST(JxlCodec, AnimationFramesAreWholePictures)
{
    // Three frames of 100 ms; the second covers only a 4 x 3 rectangle at (2, 1) of the first.
    const Picture first = MakePicture(9, 7, 4, 8, 1);
    // Made with another seed than the first frame, so its colours and alpha differ from those it
    // covers.
    const Picture patch = MakePicture(4, 3, 4, 8, 2);
    const Picture third = MakePicture(9, 7, 4, 8, 3);
    // The third argument places the frames: an empty entry stands for a frame of the full size,
    // and {true, 2, 1} puts the patch at x = 2, y = 1.
    const std::vector<uint8_t> bytes =
        jxltest::Encode({first, patch, third}, {}, {{}, {true, 2, 1}, {}});
    ASSERT_FALSE(bytes.empty());
    // What frame 1 must look like, built by hand. The patch replaces all four channels, alpha
    // included, so blending it over the first frame would give other values. Its first sample
    // lands at index ((0 + 1) * 9 + (0 + 2)) * 4 = 44.
    Picture second = first;
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 4; x++)
            for (int c = 0; c < 4; c++)
                second.samples[(size_t(y + 1) * 9 + size_t(x + 2)) * 4 + size_t(c)] =
                    patch.samples[(size_t(y) * 4 + size_t(x)) * 4 + size_t(c)];
    const Picture* want[] = {&first, &second, &third};
    for (int32_t k = 0; k < 3; k++) {
        SCOPED_TRACE(k);
        // A new image for each frame, so reaching frame k cannot lean on a picture left by an
        // earlier read.
        CDibImage img;
        ASSERT_TRUE(DecodeJxl(img, bytes, k)) << img.GetLastError();
        EXPECT_EQ(img.info.frameCount, 3);
        EXPECT_EQ(img.info.frameDelay, 10u);
        // The full canvas is expected for frame 1 as well, though its own data covers just 4 x 3
        // pixels.
        EXPECT_EQ(img.GetWidth(), 9);
        EXPECT_EQ(img.GetHeight(), 7);
        EXPECT_EQ(CountDifferent(Rgba(img), Expected(*want[k])), 0);
    }
}

TEST(JxlCodec, FrameDelayInHundredthsOfASecond)
{
    struct Case {
        uint32_t ticksPerSecond, durationTicks, delay;
    };
    // 250 ticks of 1/1000 s are 0.25 s, so 25; one tick of 1/30 s is 3.33 hundredths, cut to 3.
    // The last duration comes to 400000000000 hundredths, which must stop at the largest uint32_t;
    // a plain 32-bit product would wrap to 568041472.
    const Case cases[] = {{1000, 250, 25}, {30, 1, 3}, {1, 4000000000u, UINT32_MAX}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ticksPerSecond);
        jxltest::Options o;
        o.ticksPerSecond = c.ticksPerSecond;
        o.durationTicks = c.durationTicks;
        CDibImage img;
        // Reads frame 1, the last of two, so the delay has to come from the frame asked for and
        // its duration must be known without a frame after it.
        ASSERT_TRUE(DecodeJxl(img, jxltest::Encode({MakePicture(3, 2, 3, 8, 1), MakePicture(3, 2, 3, 8, 2)}, o), 1))
            << img.GetLastError();
        EXPECT_EQ(img.info.frameDelay, c.delay);
    }
}

TEST(JxlCodec, FramesPastTheFileAreRefused)
{
    const std::vector<uint8_t> animation =
        jxltest::Encode({MakePicture(4, 4, 3, 8, 1), MakePicture(4, 4, 3, 8, 2), MakePicture(4, 4, 3, 8, 3)});
    const std::vector<uint8_t> still = jxltest::EncodeStill(MakePicture(4, 4, 3, 8, 7));
    struct Case {
        const std::vector<uint8_t>* bytes;
        int32_t frame;
        const char* message;
    };
    // Frames count from 0, so 3 is the first one past a file of three. The last row asks a file of
    // one frame for number 4096 and expects the message about the limit, so the limit has to be
    // tested before the file's own count.
    const Case cases[] = {
        {&animation, 3, "JPEG XL frame 3 not found: the file has 3 frames"},
        {&animation, -1, "JPEG XL frame -1 not found: the file has 3 frames"},
        {&still, 1, "JPEG XL frame 1 not found: the file has 1 frame"},
        {&still, kMaxJxlFrames, "JPEG XL frame past the frames read (4096, the limit is 4096)"},
    };
    for (const Case& c : cases) {
        CDibImage img;
        EXPECT_FALSE(DecodeJxl(img, *c.bytes, c.frame));
        EXPECT_STREQ(img.GetLastError(), c.message);
        // A refused read must leave no half-built picture that a caller could take for a result.
        EXPECT_FALSE(img.IsValid());
    }
}

TEST(JxlCodec, ReachingAFrameIsBounded)
{
    // Under a cap of 4 pixels (a budget of 32): reaching frame k of ten 2 x 2 frames decodes and
    // composes 8 (k + 1) pixels; a still picture of n 2 x 2 layers 4 n + 4.
    std::vector<Picture> frames;
    // Each frame has its own seed, so a picture taken from the wrong frame is noticed.
    for (uint32_t k = 0; k < 10; k++)
        frames.push_back(MakePicture(2, 2, 3, 8, k));
    const std::vector<uint8_t> animation = jxltest::Encode(frames);
    jxltest::Options layers;
    // The same pictures now become layers of one still image, which has a frame count of 1 and
    // just frame 0 to ask for.
    layers.layers = true;
    // The braces hold a pair of iterators, which gives a vector of the first five frames.
    const std::vector<uint8_t> fiveLayers = jxltest::Encode({frames.begin(), frames.begin() + 5}, layers);
    const std::vector<uint8_t> eightLayers = jxltest::Encode({frames.begin(), frames.begin() + 8}, layers);
    struct Case {
        const char* name;
        const std::vector<uint8_t>* bytes;
        int32_t frame;
        const Picture* want;  // null: refused
        int32_t frameCount;
        const char* message;
    };
    // The cases stand on both sides of the budget. Frame 3 costs 8 * 4 = 32, exactly the limit,
    // and is still read, while frame 4 costs 40. Five layers cost 4 * 5 + 4 = 24 and eight cost
    // 36. The five layers must show frames[4], as the last layer is opaque and covers the ones
    // below it.
    const Case cases[] = {
        {"frame 3", &animation, 3, &frames[3], 10, nullptr},
        {"frame 4", &animation, 4, nullptr, 0, "JPEG XL: reaching frame 4 decodes 40 pixels, the limit is 32"},
        {"five layers", &fiveLayers, 0, &frames[4], 1, nullptr},
        {"eight layers", &eightLayers, 0, nullptr, 0, "JPEG XL: reaching frame 0 decodes 36 pixels, the limit is 32"},
    };
    // Set once the files are made, so the small cap governs the reads that follow.
    codectest::PixelCapScope scope(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes->empty());
        CDibImage img;
        const bool ok = DecodeJxl(img, *c.bytes, c.frame);
        // A refused case has no picture to compare, so its message is checked and the pixel and
        // frame count checks are passed over.
        if (c.want == nullptr) {
            EXPECT_FALSE(ok);
            EXPECT_STREQ(img.GetLastError(), c.message);
            continue;
        }
        ASSERT_TRUE(ok) << img.GetLastError();
        EXPECT_EQ(img.info.frameCount, c.frameCount);
        EXPECT_EQ(CountDifferent(Rgba(img), Expected(*c.want)), 0);
    }
}

TEST(JxlCodec, ColourProfileOfThePixelsIsKept)
{
    // Display P3 described by the file: libjxl makes the ICC profile, which djxl writes out too;
    // lossless pixels stay in their own space, lossy ones are decoded to it as well. An sRGB file
    // keeps no profile.
    const Picture source = MakePicture(8, 6, 3, 8, 4);
    jxltest::Options p3;
    p3.displayP3 = true;
    TempDir dir;
    // Asked once before the loop, since the question starts several processes.
    const bool djxl = ToolsAvailable();
    for (bool lossless : {true, false}) {
        SCOPED_TRACE(lossless);
        p3.lossless = lossless;
        const std::vector<uint8_t> bytes = jxltest::EncodeStill(source, p3);
        ASSERT_FALSE(bytes.empty());
        CDibImage img;
        ASSERT_TRUE(DecodeJxl(img, bytes)) << img.GetLastError();
        ASSERT_TRUE(img.info.iccProfile);
        // An ICC profile starts with a header of 128 bytes that has the signature "acsp" at bytes
        // 36 to 39. The size is asserted first so that the iterators below stay inside the vector.
        ASSERT_GT(img.info.iccProfile->size(), 128u);
        EXPECT_EQ(std::string(img.info.iccProfile->begin() + 36, img.info.iccProfile->begin() + 40), "acsp");
        // The lossy round has no exact source to meet; there djxl's pixels further down are the
        // reference.
        if (lossless) {
            EXPECT_EQ(CountDifferent(Rgba(img), Expected(source)), 0);
        }
        // Ends this round without the tools, the part with the ICC bytes included. The sRGB check
        // after the loop runs either way.
        if (!djxl)
            continue;
        dir.Write("p3.jxl", bytes);
        // --icc_out makes djxl write the profile that belongs to its decoded pixels, which is what
        // ours must equal byte for byte.
        ASSERT_TRUE(RunQuietly("djxl " + Quoted(dir.Path("p3.jxl")) + " " + Quoted(dir.Path("p3.png")) +
                               " --icc_out=" + Quoted(dir.Path("p3.icc"))));
        EXPECT_EQ(*img.info.iccProfile, dir.Read("p3.icc"));
        const std::optional<otherreader::Picture> other = otherreader::ReadWithPillow(dir.Path("p3.png"));
        ASSERT_TRUE(other.has_value());
        EXPECT_EQ(CountDifferent(Rgba(img), other->rgba), 0);

        // The profile given as ICC bytes: kept as the file has it.
        jxltest::Options icc;
        icc.lossless = lossless;
        // This profile describes Display P3, a space libjxl can name, so the lossy file is
        // expected to keep it too. OddGreenProfile() makes the opposite case, where lossy decoding
        // keeps no profile.
        icc.icc = *img.info.iccProfile;
        CDibImage fromIcc;
        ASSERT_TRUE(DecodeJxl(fromIcc, jxltest::EncodeStill(source, icc))) << fromIcc.GetLastError();
        ASSERT_TRUE(fromIcc.info.iccProfile);
        EXPECT_EQ(*fromIcc.info.iccProfile, icc.icc);
    }

    CDibImage srgb;
    ASSERT_TRUE(DecodeJxl(srgb, jxltest::EncodeStill(source))) << srgb.GetLastError();
    EXPECT_FALSE(srgb.info.iccProfile);
}

namespace {

// Numbers in an ICC profile are big-endian. The casts come before the shifts because a byte would
// otherwise be promoted to int, where a shift by 24 can reach the sign bit. The caller must make
// sure that four bytes follow the position.
uint32_t Be32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

void PutBe32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    // Writes the highest byte first, the reverse of Be32(): 0x210 is stored as 00 00 02 10.
    for (int i = 0; i < 4; i++)
        b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

// An RGB profile whose green channel alone follows a plain 2.0 gamma curve: no colour space libjxl
// can name, so it stays an ICC profile in the file.
std::vector<uint8_t> OddGreenProfile(std::vector<uint8_t> icc)
{
    // Tag data must start on a multiple of 4, so the end is rounded up and the gap filled with
    // zeros: a profile of 478 bytes grows to 480 before the curve is added.
    const size_t end = (icc.size() + 3) / 4 * 4;
    icc.resize(end);
    // A "curv" tag: the type, four reserved bytes, a count of 1, then one gamma value in 8.8 fixed
    // point, where 2, 0 means 2.0. The last two bytes just pad it to 16.
    const uint8_t curve[] = {'c', 'u', 'r', 'v', 0, 0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 0};
    icc.insert(icc.end(), curve, curve + sizeof curve);
    bool found = false;
    // The tag count is at byte 128, and the table follows at 132 with 12 bytes to an entry:
    // signature, offset and size.
    for (uint32_t i = 0; i < Be32(icc, 128); i++) {
        const size_t entry = 132 + 12 * size_t(i);
        if (std::memcmp(&icc[entry], "gTRC", 4) == 0) {
            // Points the green entry at the new curve and leaves the old data in place, because
            // other tags may share it, as the red and blue curves often do.
            PutBe32(icc, entry + 4, uint32_t(end));
            // The size counts the 12 header bytes and the 2 of the gamma value, without the
            // padding.
            PutBe32(icc, entry + 8, 14);
            found = true;
        }
    }
    // A fatal ASSERT can stand only in a function that returns void, so this one records the
    // failure and goes on.
    EXPECT_TRUE(found);
    // The first header field holds the length of the whole profile and must follow its growth.
    PutBe32(icc, 0, uint32_t(icc.size()));
    // The ID at bytes 84 to 99 is a checksum of the content, which has just changed; all zeros
    // means that none was computed.
    std::fill(icc.begin() + 84, icc.begin() + 100, 0); // no profile ID
    return icc;
}

} // namespace

TEST(JxlCodec, IccProfilesOfTheirOwn)
{
    // Lossless, the pixels stay in the profile's space and the profile is kept byte for byte;
    // lossy, libjxl decodes to sRGB (not its default, linear sRGB) and no profile is kept. djxl
    // asked for sRGB gives the same pixels.
    jxltest::Options p3;
    p3.displayP3 = true;
    // Decoded just for its profile, which gives a complete and valid one to alter.
    CDibImage described;
    const Picture source = MakePicture(12, 8, 3, 8, 6);
    ASSERT_TRUE(DecodeJxl(described, jxltest::EncodeStill(source, p3))) << described.GetLastError();
    ASSERT_TRUE(described.info.iccProfile);
    jxltest::Options own;
    own.icc = OddGreenProfile(*described.info.iccProfile);

    CDibImage lossless;
    ASSERT_TRUE(DecodeJxl(lossless, jxltest::EncodeStill(source, own))) << lossless.GetLastError();
    ASSERT_TRUE(lossless.info.iccProfile);
    EXPECT_EQ(*lossless.info.iccProfile, own.icc);
    EXPECT_EQ(CountDifferent(Rgba(lossless), Expected(source)), 0);

    // Same profile and same pixels as above, so the coding alone accounts for the different
    // result.
    own.lossless = false;
    const std::vector<uint8_t> bytes = jxltest::EncodeStill(source, own);
    CDibImage lossy;
    ASSERT_TRUE(DecodeJxl(lossy, bytes)) << lossy.GetLastError();
    EXPECT_FALSE(lossy.info.iccProfile);
    // Comes after the checks that need no tools, so those have run even where the test ends as
    // skipped.
    if (!ToolsAvailable())
        GTEST_SKIP() << "djxl or Pillow missing";
    TempDir dir;
    dir.Write("own.jxl", bytes);
    // The value names sRGB in libjxl's notation: RGB, white point D65, sRGB primaries, relative
    // intent and the sRGB curve. Without it djxl could choose another output space and the pixels
    // would not be comparable.
    ASSERT_TRUE(RunQuietly("djxl " + Quoted(dir.Path("own.jxl")) + " " + Quoted(dir.Path("own.png")) +
                           " --color_space=RGB_D65_SRG_Rel_SRG"));
    const std::optional<otherreader::Picture> other = otherreader::ReadWithPillow(dir.Path("own.png"));
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(CountDifferent(Rgba(lossy), other->rgba), 0);
}

TEST(JxlCodec, PixelCapRefusesFromTheHeader)
{
    // The size header alone (nothing behind it) names the size: refused for it before anything
    // else is read or allocated.
    const std::vector<uint8_t> small = jxltest::EncodeStill(MakePicture(40, 30, 3, 8, 1));
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint64_t cap;
        const char* message;
    };
    // 20000 * 20000 is 400000000, above the usual cap. 2^30 * 3 is 3221225472, which no longer
    // fits a signed 32-bit int, so the product must be formed in a wider type. In the last row the
    // picture data is missing too, yet the message must name the size and not the truncation.
    const Case cases[] = {
        {"size header only", SizeOnlyCodestream(20000, 20000), MaxPixels(),
         "Image of 20000 x 20000 pixels exceeds the limit of 268435456 pixels"},
        {"wide", SizeOnlyCodestream(1u << 30, 3), MaxPixels(),
         "Image of 1073741824 x 3 pixels exceeds the limit of 268435456 pixels"},
        {"lowered cap", small, 1000, "Image of 40 x 30 pixels exceeds the limit of 1000 pixels"},
        {"lowered cap, picture cut", {small.begin(), small.begin() + 20}, 1000,
         "Image of 40 x 30 pixels exceeds the limit of 1000 pixels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew inside the loop because each case brings its own cap.
        codectest::PixelCapScope scope(c.cap);
        CDibImage img;
        EXPECT_FALSE(DecodeJxl(img, c.bytes));
        EXPECT_STREQ(img.GetLastError(), c.message);
    }
}

TEST(JxlCodec, DamagedFilesFailWithAMessageAndPrintNothing)
{
    const std::vector<uint8_t> good = jxltest::EncodeStill(MakePicture(24, 16, 4, 8, 5));
    const std::vector<uint8_t> animation =
        jxltest::Encode({MakePicture(8, 8, 3, 8, 1), MakePicture(8, 8, 3, 8, 2)});
    // Keeps the first n bytes; n must not exceed the length.
    auto cut = [&](const std::vector<uint8_t>& b, size_t n) { return std::vector<uint8_t>(b.begin(), b.begin() + long(n)); };
    auto damaged = [&](size_t from, size_t to) {
        std::vector<uint8_t> b = good;
        // An xor with a value other than zero changes every byte it touches, so the whole range is
        // sure to differ from the good file.
        for (size_t i = from; i < to; i++)
            b[i] ^= 0x55;
        return b;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    // A lone FF is the start of a valid signature, so it counts as truncated, while the letters of
    // a GIF can no longer become one. In the damaged case the first half stays whole, so the
    // header reads well and the failure comes from the picture data.
    const Case cases[] = {
        {"empty", {}, "JPEG XL: empty file"},
        {"signature cut", {0xFF}, "JPEG XL: truncated file"},
        {"other bytes", {'G', 'I', 'F', '8', '9', 'a'}, "JPEG XL: not a JPEG XL file (no codestream or container signature)"},
        {"header cut", cut(good, 4), "JPEG XL: truncated file"},
        {"picture cut", cut(good, good.size() - 10), "JPEG XL: truncated file"},
        {"picture damaged", damaged(good.size() / 2, good.size()), "JPEG XL: cannot decode the picture (damaged data)"},
    };
    // An animation cut in its last frame: the frames before it still read.
    const std::vector<uint8_t> cutAnimation = cut(animation, animation.size() - 5);
    CDibImage first;
    EXPECT_TRUE(DecodeJxl(first, cutAnimation, 0)) << first.GetLastError();
    // The count still includes the second frame, whose data is cut; asking for that frame is what
    // fails, in the next check.
    EXPECT_EQ(first.info.frameCount, 2);
    codectest::ExpectQuietRefusal<CDibImageJxl>(cutAnimation, 1, "JPEG XL: truncated file");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        codectest::ExpectQuietRefusal<CDibImageJxl>(c.bytes, 0, c.message);
    }
}

TEST(JxlCodec, RandomDamageEndsInAnImageOrAMessageAndPrintsNothing)
{
    // The three files take different ways through the reader: lossless with alpha, lossy from
    // 16-bit samples, and an animation.
    const std::vector<uint8_t> files[] = {
        jxltest::EncodeStill(MakePicture(16, 8, 4, 8, 1)),
        jxltest::EncodeStill(MakePicture(16, 8, 3, 16, 2), Lossy(2.0f)),
        jxltest::Encode({MakePicture(6, 5, 3, 8, 1), MakePicture(6, 5, 3, 8, 2), MakePicture(6, 5, 3, 8, 3)}),
    };
    // Moves on with every file, so each gets its own damage, and stays fixed between runs so that
    // a failure can be repeated.
    uint32_t seed = 21;
    for (const auto& bytes : files)
        codectest::DecodeDamagedCopiesQuietly(bytes, IMAGE_FORMAT_JXL, seed++);
}

// ---- writing ----

namespace {

// A 24-bit image of random pixels, with an alpha plane when asked.
std::unique_ptr<CDibImage> Random24(int32_t w, int32_t h, bool alpha, uint32_t seed)
{
    std::unique_ptr<CDibImage> img(testutil::MakeRandom(w, h, 24, seed));
    // The pattern wraps at 256, for instance 9 * 29 + 1 = 262 becomes 6, so neighbouring pixels
    // get clearly different alpha.
    if (alpha && img->AlphaCreate())
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++)
                img->AlphaSetPixel(x, y, uint8_t(x * 29 + y * 7 + 1));
    return img;
}

} // namespace

TEST(JxlCodec, WriterRoundTripsLosslessly)
{
    struct Case {
        const char* name;
        // A function rather than an image, so each picture is built when its turn comes and no
        // case can change another's.
        std::function<std::unique_ptr<CDibImage>()> make;
        uint32_t readBpp; // what reading the file gives
        bool readAlpha;
    };
    // The file keeps colours, not palettes: a gray palette comes back as 8 bits and a coloured one
    // as 24, whatever the source depth. The last two rows tell the quality fields apart:
    // saveQuality 100 is a choice that means lossless, while jpegQuality 40 alone must not make
    // the file lossy.
    const Case cases[] = {
        {"24-bit", [] { return Random24(19, 13, false, 1); }, 24, false},
        {"24-bit with alpha", [] { return Random24(11, 9, true, 2); }, 24, true},
        {"gray palette", [] {
             std::unique_ptr<CDibImage> img(testutil::MakeRandom(10, 7, 8, 3));
             img->SetGrayPalette();
             return img;
         }, 8, false},
        {"colour palette", [] { return std::unique_ptr<CDibImage>(testutil::MakeRandom(9, 5, 8, 4)); }, 24, false},
        {"4-bit palette", [] { return std::unique_ptr<CDibImage>(testutil::MakeRandom(7, 3, 4, 5)); }, 24, false},
        {"1-bit gray palette", [] {
             std::unique_ptr<CDibImage> img(testutil::MakeRandom(13, 4, 1, 6));
             img->SetPaletteColor(0, 0, 0, 0);
             img->SetPaletteColor(1, 255, 255, 255);
             return img;
         }, 8, false},
        {"24-bit, quality 100 chosen", [] {
             auto img = Random24(8, 8, false, 7);
             img->info.saveQuality = 100;
             return img;
         }, 24, false},
        {"24-bit, quality 40 not chosen", [] {
             auto img = Random24(8, 8, false, 8);
             img->info.jpegQuality = 40;
             return img;
         }, 24, false},
    };
    const bool djxl = ToolsAvailable();
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CDibImage> source = c.make();
        const std::vector<uint8_t> bytes = EncodeJxl(*source);
        ASSERT_FALSE(bytes.empty()) << source->GetLastError();
        CDibImage back;
        ASSERT_TRUE(DecodeJxl(back, bytes)) << back.GetLastError();
        EXPECT_EQ(back.GetBpp(), c.readBpp);
        EXPECT_EQ(back.GetAlphaPlane() != nullptr, c.readAlpha);
        // Compared as colours, because the depth read back may differ from that of the source.
        EXPECT_EQ(CountDifferent(Rgba(back), Rgba(*source)), 0);
        if (djxl) {
            const std::optional<std::vector<uint8_t>> other = Djxl(dir, bytes, false);
            ASSERT_TRUE(other.has_value());
            EXPECT_EQ(CountDifferent(*other, Rgba(*source)), 0);
        }
    }
}

TEST(JxlCodec, WriterTurnsTransparencyIntoAlpha)
{
    // A palette entry as colour key, palette opacity, a 24-bit colour key and alphaMax: the alpha
    // channel says what the PNG writer's would.
    std::unique_ptr<CDibImage> keyed(testutil::MakeRandom(6, 4, 8, 11));
    // The key is taken from a pixel of the picture, so at least one pixel is certain to turn
    // transparent.
    keyed->info.transparentIndex = keyed->GetPixelIndex(2, 1);
    std::unique_ptr<CDibImage> opacity(testutil::MakeRandom(6, 4, 8, 12));
    for (uint32_t i = 0; i < 256; i++) {
        RGBQUAD c = opacity->GetPaletteColor(uint8_t(i));
        // Entry i gets opacity i, so the alpha read back also tells which palette entry a pixel
        // used.
        c.rgbReserved = uint8_t(i);
        opacity->SetPaletteColor(uint8_t(i), c);
    }
    opacity->info.alphaPaletteEnabled = true;
    auto key24 = Random24(6, 4, false, 13);
    // In a 24-bit image the index is no palette place; a value of 0 or more just says that a key
    // is set, and transparentColor holds it.
    key24->info.transparentIndex = 0;
    key24->info.transparentColor = key24->GetPixelColor(3, 2);
    auto scaled = Random24(6, 4, true, 14);
    // Plane values are scaled down by this maximum: with 128, an alpha of 255 is to be written as
    // 128 and one of 100 as 100 * 128 / 255 = 50.
    scaled->info.alphaMax = 128;
    CDibImage* images[] = {keyed.get(), opacity.get(), key24.get(), scaled.get()};
    for (CDibImage* source : images) {
        const std::vector<uint8_t> bytes = EncodeJxl(*source);
        ASSERT_FALSE(bytes.empty()) << source->GetLastError();
        CDibImage back;
        ASSERT_TRUE(DecodeJxl(back, bytes)) << back.GetLastError();
        ASSERT_NE(back.GetAlphaPlane(), nullptr);
        for (int32_t y = 0; y < 4; y++)
            for (int32_t x = 0; x < 6; x++) {
                const RGBQUAD c = source->GetPixelColor(x, y);
                // Works out the expected alpha in steps: the plane scaled by alphaMax, or 255
                // without a plane, then the palette entry's opacity, and last the colour key. The
                // key comes last because it makes a pixel fully transparent whatever the other two
                // gave.
                uint32_t a = source->GetAlphaPlane() ? source->AlphaGetPixel(x, y) * source->info.alphaMax / 255u : 255u;
                if (source->info.alphaPaletteEnabled)
                    a = a * c.rgbReserved / 255;
                const RGBQUAD key = source->GetTransColor();
                // Matches by colour and not by index, so a second palette entry of the same colour
                // counts as transparent too.
                if (source->info.transparentIndex >= 0 && c.rgbRed == key.rgbRed && c.rgbGreen == key.rgbGreen &&
                    c.rgbBlue == key.rgbBlue)
                    a = 0;
                ASSERT_EQ(back.AlphaGetPixel(x, y), a) << x << "," << y;
            }
    }
}

TEST(JxlCodec, ChosenQualityWritesLossyFilesDjxlReadsAlike)
{
    TempDir dir;
    const bool djxl = ToolsAvailable();
    for (int quality : {90, 50, 10}) {
        SCOPED_TRACE(quality);
        // Just the middle quality carries an alpha plane, so lossy writing is covered both with
        // and without one.
        auto source = Random24(32, 24, quality == 50, uint32_t(quality));
        source->info.saveQuality = uint8_t(quality);
        const std::vector<uint8_t> bytes = EncodeJxl(*source);
        ASSERT_FALSE(bytes.empty()) << source->GetLastError();
        CDibImage back;
        ASSERT_TRUE(DecodeJxl(back, bytes)) << back.GetLastError();
        // Shows that the chosen quality reached the encoder; a lossless file would pass the
        // comparison with djxl as well.
        EXPECT_GT(CountDifferent(Rgba(back), Rgba(*source)), 0) << "lossy";
        if (djxl) {
            const std::optional<std::vector<uint8_t>> other = Djxl(dir, bytes, false);
            ASSERT_TRUE(other.has_value());
            // Both readers are compared with each other, as the source no longer equals what the
            // file holds.
            EXPECT_EQ(CountDifferent(*other, Rgba(back)), 0);
        }
    }
}

TEST(JxlCodec, WriterEmbedsTheColourProfile)
{
    jxltest::Options p3;
    p3.displayP3 = true;
    CDibImage img;
    // Reading a Display P3 file is the way to get an image with a real profile attached.
    ASSERT_TRUE(DecodeJxl(img, jxltest::EncodeStill(MakePicture(6, 6, 3, 8, 2), p3))) << img.GetLastError();
    ASSERT_TRUE(img.info.iccProfile);
    CDibImage back;
    ASSERT_TRUE(DecodeJxl(back, EncodeJxl(img))) << img.GetLastError();
    ASSERT_TRUE(back.info.iccProfile);
    EXPECT_EQ(*back.info.iccProfile, *img.info.iccProfile);
    // The pixels must come back unchanged along with the profile: converting them to another space
    // on saving would alter them.
    EXPECT_EQ(CountDifferent(Rgba(back), Rgba(img)), 0);
}

TEST(JxlCodec, FailedSaveKeepsTheOldFile)
{
    // A profile libjxl cannot use: the save fails with the reason and the file on disk stays.
    TempDir dir;
    const std::string path = dir.Path("kept.jxl");
    // Three bytes stand for the user's older file; they are no picture, just something to
    // recognise afterwards.
    dir.Write("kept.jxl", {1, 2, 3});
    auto img = Random24(4, 4, false, 1);
    // 200 bytes are long enough for a profile header, but all of them are 7, so the "acsp"
    // signature is not there and the data cannot pass as a profile.
    img->info.iccProfile = std::make_shared<const std::vector<uint8_t>>(200, uint8_t(7));
    EXPECT_FALSE(img->Encode(path.c_str(), IMAGE_FORMAT_JXL));
    EXPECT_STREQ(img->GetLastError(), "JPEG XL: the image's colour profile cannot be written");
    EXPECT_EQ(dir.Read("kept.jxl"), (std::vector<uint8_t>{1, 2, 3}));
    // An image without pixels is refused too, with a message that does not mention JPEG XL.
    CDibImage empty;
    CImageStream stream(CImageStream::MemoryKind);
    EXPECT_FALSE(empty.Encode(stream, IMAGE_FORMAT_JXL));
    EXPECT_STREQ(empty.GetLastError(), "No image to write");
}

TEST(JxlCodec, QualityMapsToDistanceAsCjxlDoes)
{
    struct Case {
        int quality;
        float distance;
    };
    // From 99 down to 30 the distances lie on a line of 0.09 a step: 90 gives 0.19 + 9 * 0.09 =
    // 1.0 and 30 gives 6.4. Below 30 they climb faster, so 29 and 30 check the joint, and 4 and 0
    // both stop at 25, the largest distance libjxl takes.
    const Case cases[] = {{100, 0.0f}, {99, 0.19f}, {90, 1.0f}, {75, 2.35f}, {50, 4.6f}, {30, 6.4f},
                          {29, 6.5922f}, {20, 7.4f}, {5, 22.025f}, {4, 25.0f}, {0, 25.0f}};
    for (const Case& c : cases)
        EXPECT_NEAR(JxlDistanceForQuality(c.quality), c.distance, 1e-4) << c.quality;
    if (!ToolsAvailable())
        GTEST_SKIP() << "cjxl or Pillow missing";
    // cjxl -q Q and cjxl -d (our distance for Q) write the same bytes.
    TempDir dir;
    ASSERT_TRUE(WritePng(dir, "in.png", MakePicture(24, 16, 3, 8, 9)));
    for (int quality : {95, 75, 42, 29, 12, 5}) {
        SCOPED_TRACE(quality);
        char distance[32];
        // Nine significant digits are enough to carry any float through text and back unchanged,
        // so cjxl gets exactly our distance.
        std::snprintf(distance, sizeof distance, "%.9g", double(JxlDistanceForQuality(quality)));
        const std::string in = Quoted(dir.Path("in.png"));
        ASSERT_TRUE(RunQuietly("cjxl " + in + " " + Quoted(dir.Path("q.jxl")) + " -q " + std::to_string(quality)));
        ASSERT_TRUE(RunQuietly("cjxl " + in + " " + Quoted(dir.Path("d.jxl")) + " -d " + distance));
        // Equal bytes mean that both runs used the same distance, a stricter test than comparing
        // decoded pixels.
        EXPECT_EQ(dir.Read("q.jxl"), dir.Read("d.jxl"));
    }
}

// ---- registry and command line ----

TEST(JxlCodec, MisnamedFilesOpenByContent)
{
    TempDir dir;
    const Picture source = MakePicture(6, 5, 3, 8, 9);
    jxltest::Options container;
    container.container = true;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // One bare codestream and one file in the box container, since the two start with different
    // signatures and both must be recognised under a wrong extension.
    const Case cases[] = {{"x.png", jxltest::EncodeStill(source)}, {"y.gif", jxltest::EncodeStill(source, container)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Twelve bytes is the length of the container's signature box, the longer of the two
        // signatures.
        ASSERT_GE(c.bytes.size(), 12u);
        EXPECT_EQ(SniffFormat(c.bytes.data(), c.bytes.size()), int(IMAGE_FORMAT_JXL));
        dir.Write(c.name, c.bytes);
        CDibImage img;
        uint32_t used = 0;
        // The format to try first comes from the path, and the one that read the file comes back
        // in used, which must name JPEG XL in spite of the extension.
        ASSERT_TRUE(DecodeFile(img, dir.Path(c.name).c_str(), FormatForOpening(dir.Path(c.name)), used))
            << img.GetLastError();
        EXPECT_EQ(used, IMAGE_FORMAT_JXL);
        EXPECT_EQ(CountDifferent(Rgba(img), Expected(source)), 0);
    }
}

TEST(JxlCodec, CliReadsFramesAndWritesLosslessUnlessAQualityIsGiven)
{
    TempDir dir;
    dir.Write("anim.jxl", jxltest::Encode({MakePicture(13, 9, 3, 8, 1), MakePicture(13, 9, 3, 8, 2),
                                           MakePicture(13, 9, 3, 8, 3)}));
    // The command line counts frames from 0, so 2 is the last of the three and 3, further down, is
    // the first that fails.
    const testutil::RunResult info = testutil::RunCli({"info", dir.Path("anim.jxl"), "--frame", "2"});
    EXPECT_EQ(info.status, 0) << info.err;
    // Matches a run of the JSON text as it stands, so the order of the fields, the missing spaces
    // and the format code are all held fixed here.
    EXPECT_NE(info.out.find("\"format\":\"JXL\",\"formatCode\":12,\"width\":13,\"height\":9,\"bpp\":24"),
              std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("\"frameCount\":3"), std::string::npos) << info.out;
    const testutil::RunResult past = testutil::RunCli({"info", dir.Path("anim.jxl"), "--frame", "3"});
    EXPECT_NE(past.status, 0);
    EXPECT_NE(past.err.find("JPEG XL frame 3 not found: the file has 3 frames"), std::string::npos) << past.err;

    // A PNG converted without --quality (or with 100) is the same picture; with 60 it is not.
    auto source = Random24(20, 14, true, 5);
    // PNG is lossless, so the converted file can be compared with the picture in memory and any
    // difference comes from the JPEG XL step.
    ASSERT_TRUE(source->Encode(dir.Path("in.png").c_str(), IMAGE_FORMAT_PNG)) << source->GetLastError();
    struct Case {
        std::vector<std::string> quality;
        bool lossless;
    };
    const Case cases[] = {{{}, true}, {{"--quality", "100"}, true}, {{"--quality", "60"}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quality.empty() ? "none" : c.quality[1]);
        std::vector<std::string> args{"convert", dir.Path("in.png"), dir.Path("out.jxl")};
        args.insert(args.end(), c.quality.begin(), c.quality.end());
        const testutil::RunResult convert = testutil::RunCli(args);
        ASSERT_EQ(convert.status, 0) << convert.err;
        // A successful conversion must leave the error stream empty, library messages included.
        EXPECT_EQ(convert.err, "");
        CDibImage back;
        ASSERT_TRUE(back.Decode(dir.Path("out.jxl").c_str(), IMAGE_FORMAT_JXL)) << back.GetLastError();
        // Compares two truths, so it fails when a lossless case differs and also when the lossy
        // case turns out identical.
        EXPECT_EQ(CountDifferent(Rgba(back), Rgba(*source)) == 0, c.lossless);
    }
    // Ties the help text to the behaviour tested above; rewording that sentence means changing it
    // here as well.
    const testutil::RunResult help = testutil::RunCli({"--help"});
    EXPECT_NE(help.out.find("without it WebP and JPEG XL are lossless"), std::string::npos) << help.out;
}
