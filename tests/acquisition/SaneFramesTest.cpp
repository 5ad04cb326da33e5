// SANE frames into packed DIBs: every depth and frame kind a device may send, and the device
// data that must be refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "acquisition/sanedsm/SaneFrames.h"
#include "core/DibImage.h"

namespace {

// One frame as a device would deliver it: the header that goes to BeginFrame and the bytes that
// follow in a single Append. Nothing ties the two together, so a case can pair a header with too
// few or too many bytes.
struct Frame {
    SANE_Parameters parameters;
    std::vector<uint8_t> data;
};

Frame Make(SANE_Frame format, int bytesPerLine, int pixels, int lines, int depth, std::vector<uint8_t> data,
           bool last = true)
{
    // The braces fill SANE_Parameters by position: format, last_frame, bytes_per_line,
    // pixels_per_line, lines, depth. A three-pass colour case passes last = false for the frames
    // that have more to follow.
    return Frame{{format, last ? SANE_TRUE : SANE_FALSE, bytesPerLine, pixels, lines, depth}, std::move(data)};
}

// A frame of a kind numbered beyond what this SANE version's enumeration holds.
Frame MakeUnnamed(int format, int bytesPerLine, int pixels, int lines, int depth, std::vector<uint8_t> data)
{
    Frame frame = Make(SANE_FRAME_GRAY, bytesPerLine, pixels, lines, depth, std::move(data));
    // The number is copied into the enumeration's storage, because converting a value outside the
    // enumeration's range with a cast would be undefined behaviour.
    std::underlying_type_t<SANE_Frame> value = format;
    std::memcpy(&frame.parameters.format, &value, sizeof(value));
    return frame;
}

// 16-bit samples as bytes in the byte order of the machine running the test, so the cases hold on
// little and big endian hosts alike.
std::vector<uint8_t> Native16(std::initializer_list<uint16_t> values)
{
    std::vector<uint8_t> bytes(values.size() * 2);
    std::memcpy(bytes.data(), std::data(values), bytes.size());
    return bytes;
}

constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kWhite = 0xFFFFFF, kBlack = 0;

uint32_t Gray(uint8_t level)
{
    // Repeats the level in red, green and blue: 0x12 becomes 0x121212.
    return uint32_t(level) * 0x010101u;
}

// Frames that must be accepted, with the depth and pixels expected of the finished DIB.
struct Good {
    const char* name;
    std::vector<Frame> frames;
    int bpp;
    std::vector<std::vector<uint32_t>> rows; // top row first, 0xRRGGBB
};

// Feeds the frames; the step that failed, or empty when all went through.
std::string Feed(CSaneFrames& frames, const std::vector<Frame>& input)
{
    for (const Frame& frame : input) {
        // The word before the colon names the step, and the refusal cases compare just that word.
        // Feeding stops at the first failure, so later frames are not sent.
        if (!frames.BeginFrame(frame.parameters))
            return "begin: " + frames.LastError();
        if (!frames.Append(frame.data.data(), frame.data.size()))
            return "append: " + frames.LastError();
        if (!frames.EndFrame())
            return "end: " + frames.LastError();
    }
    return {};
}

TEST(SaneFrames, EveryFrameKindBecomesAPackedDibOfTheMatchingDepth)
{
    // In 1-bit gray a set bit is black, but in 1-bit colour it turns that colour fully on. The
    // nine-pixel RGB line takes two groups of three bytes: 0x80, 0x40, 0x20 light pixel 0 red,
    // pixel 1 green and pixel 2 blue, and 0x80 three times makes pixel 8 white. With unknown
    // height, five bytes at two per line give two rows and the odd byte is dropped.
    const Good cases[] = {
        {"8-bit gray", {Make(SANE_FRAME_GRAY, 3, 3, 2, 8, {0, 10, 20, 30, 40, 50})}, 8,
         {{Gray(0), Gray(10), Gray(20)}, {Gray(30), Gray(40), Gray(50)}}},
        {"8-bit gray with padded lines", {Make(SANE_FRAME_GRAY, 4, 3, 2, 8, {1, 2, 3, 99, 4, 5, 6, 99})}, 8,
         {{Gray(1), Gray(2), Gray(3)}, {Gray(4), Gray(5), Gray(6)}}},
        {"16-bit gray keeps the high byte", {Make(SANE_FRAME_GRAY, 4, 2, 1, 16, Native16({0x1234, 0xFF01}))}, 8,
         {{Gray(0x12), Gray(0xFF)}}},
        {"1-bit gray, a set bit is black",
         {Make(SANE_FRAME_GRAY, 2, 10, 1, 1, {0xA0, 0x40})}, 1,
         {{kBlack, kWhite, kBlack, kWhite, kWhite, kWhite, kWhite, kWhite, kWhite, kBlack}}},
        {"8-bit RGB", {Make(SANE_FRAME_RGB, 6, 2, 1, 8, {255, 0, 0, 0, 0, 255})}, 24, {{kRed, kBlue}}},
        {"16-bit RGB", {Make(SANE_FRAME_RGB, 6, 1, 1, 16, Native16({0x80FF, 0x4000, 0x0100}))}, 24, {{0x804001}}},
        {"1-bit RGB, bytes of eight pixels per colour",
         {Make(SANE_FRAME_RGB, 6, 9, 1, 1, {0x80, 0x40, 0x20, 0x80, 0x80, 0x80})}, 24,
         {{kRed, kGreen, kBlue, kBlack, kBlack, kBlack, kBlack, kBlack, kWhite}}},
        {"three-pass colour in any order",
         {Make(SANE_FRAME_GREEN, 2, 2, 1, 8, {0, 255}, false), Make(SANE_FRAME_BLUE, 2, 2, 1, 8, {7, 0}, false),
          Make(SANE_FRAME_RED, 2, 2, 1, 8, {255, 9})},
         24, {{0xFF0007, 0x09FF00}}},
        {"three-pass 1-bit colour",
         {Make(SANE_FRAME_RED, 1, 2, 1, 1, {0x80}, false), Make(SANE_FRAME_GREEN, 1, 2, 1, 1, {0xC0}, false),
          Make(SANE_FRAME_BLUE, 1, 2, 1, 1, {0x00})},
         24, {{0xFFFF00, 0x00FF00}}},
        {"unknown height: the complete lines", {Make(SANE_FRAME_GRAY, 2, 2, -1, 8, {1, 2, 3, 4, 5})}, 8,
         {{Gray(1), Gray(2)}, {Gray(3), Gray(4)}}},
        {"data past the announced height is dropped", {Make(SANE_FRAME_GRAY, 2, 2, 1, 8, {1, 2, 3, 4})}, 8,
         {{Gray(1), Gray(2)}}},
    };
    for (const Good& c : cases) {
        SCOPED_TRACE(c.name);
        CSaneFrames frames;
        ASSERT_EQ(Feed(frames, c.frames), "");
        ASSERT_TRUE(frames.Complete());
        // The resolution is passed in here, since the frames carry none; it must come back as the
        // image's dpi below.
        const std::vector<uint8_t> dib = frames.PackedDib(300);
        CDibImage image;
        ASSERT_TRUE(image.CreateFromHANDLE(dib));
        ASSERT_EQ(image.GetBpp(), c.bpp);
        ASSERT_EQ(image.GetHeight(), int(c.rows.size()));
        ASSERT_EQ(image.GetWidth(), int(c.rows[0].size()));
        EXPECT_EQ(image.info.xDpi, 300);
        EXPECT_EQ(image.info.yDpi, 300);
        for (size_t r = 0; r < c.rows.size(); r++) {
            for (size_t x = 0; x < c.rows[r].size(); x++) {
                // GetPixelColor counts rows from the bottom while the expected rows start at the
                // top, so with two rows r = 0 reads y = 1.
                const RGBQUAD got = image.GetPixelColor(int(x), int(c.rows.size() - 1 - r));
                const uint32_t rgb = uint32_t(got.rgbRed) << 16 | uint32_t(got.rgbGreen) << 8 | got.rgbBlue;
                EXPECT_EQ(rgb, c.rows[r][x]) << "row " << r << " column " << x;
            }
        }
    }
}

TEST(SaneFrames, DeviceDataThatCannotBeTakenIsRefused)
{
    struct Bad {
        const char* name;
        std::vector<Frame> frames;
        // The cap handed to CSaneFrames, counted in pixels; 1u << 28 is far above these small
        // frames, so those cases fail for their own reason.
        uint64_t maxPixels;
        const char* step;
    };
    // The step shows how early the data can be refused. 20 x 10 = 200 pixels exceed the cap of 100
    // already in the header; with height -1 only the bytes tell, and 110 of them at 10 per line
    // make 11 lines. Three bytes of a four-byte line are found short only when the frame ends.
    const Bad cases[] = {
        {"4-bit samples", {Make(SANE_FRAME_GRAY, 2, 4, 1, 4, {0, 0})}, 1u << 28, "begin"},
        {"lines shorter than their pixels", {Make(SANE_FRAME_RGB, 5, 2, 1, 8, {0, 0, 0, 0, 0})}, 1u << 28, "begin"},
        // SANE_FRAME_JPEG of later SANE versions
        {"a compressed frame", {MakeUnnamed(0x0B, 4, 4, 1, 8, {0, 0, 0, 0})}, 1u << 28, "begin"},
        {"no pixels", {Make(SANE_FRAME_GRAY, 4, 0, 1, 8, {0})}, 1u << 28, "begin"},
        {"a second frame after a gray one",
         {Make(SANE_FRAME_GRAY, 1, 1, 1, 8, {0}), Make(SANE_FRAME_GRAY, 1, 1, 1, 8, {0})}, 1u << 28, "begin"},
        {"a colour sent twice",
         {Make(SANE_FRAME_RED, 1, 1, 1, 8, {0}, false), Make(SANE_FRAME_RED, 1, 1, 1, 8, {0})}, 1u << 28, "begin"},
        {"colours of different widths",
         {Make(SANE_FRAME_RED, 2, 2, 1, 8, {0, 0}, false), Make(SANE_FRAME_GREEN, 3, 3, 1, 8, {0, 0, 0})}, 1u << 28,
         "begin"},
        {"a known height past the pixel cap", {Make(SANE_FRAME_GRAY, 20, 20, 10, 8, {0})}, 100, "begin"},
        {"an unknown height growing past the cap", {Make(SANE_FRAME_GRAY, 10, 10, -1, 8, std::vector<uint8_t>(110))},
         100, "append"},
        {"not one complete line", {Make(SANE_FRAME_GRAY, 4, 4, 2, 8, {1, 2, 3})}, 1u << 28, "end"},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.name);
        CSaneFrames frames(c.maxPixels);
        const std::string failure = Feed(frames, c.frames);
        // If nothing was refused, failure is empty and so is the substring, which then differs
        // from the expected step.
        EXPECT_EQ(failure.substr(0, failure.find(':')), c.step) << failure;
        EXPECT_FALSE(frames.LastError().empty());
        EXPECT_TRUE(frames.PackedDib(300).empty());
    }
}

TEST(SaneFrames, ProgressMeasuresAgainstTheAnnouncedFrames)
{
    CSaneFrames threePass;
    ASSERT_TRUE(threePass.BeginFrame({SANE_FRAME_RED, SANE_FALSE, 10, 10, 4, 8}));
    // 10 bytes per line times 4 lines.
    EXPECT_EQ(threePass.ExpectedFrameBytes(), 40u);
    // A single colour frame already implies three passes, before the other two are announced.
    EXPECT_EQ(threePass.ExpectedFrames(), 3);
    CSaneFrames unknown;
    ASSERT_TRUE(unknown.BeginFrame({SANE_FRAME_GRAY, SANE_TRUE, 10, 10, -1, 8}));
    // With height -1 no size can be computed, and 0 stands for unknown.
    EXPECT_EQ(unknown.ExpectedFrameBytes(), 0u);
    EXPECT_EQ(unknown.ExpectedFrames(), 1);
}

} // namespace
