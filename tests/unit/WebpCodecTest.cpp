// WebP reader: still pictures (lossless exact, lossy against libwebp's own decoder), alpha,
// animations and their frames, the pixel cap, damaged and misnamed files, the colour profile. The
// files are made here with libwebp's encoders. WebP writer: lossless round trips, lossy files
// against dwebp, the quality against cwebp's, the colour profile against webpmux, the command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <webp/decode.h>

#include "CodecTestUtil.h"
#include "TestUtil.h"
#include "WebpTestUtil.h"
#include "core/Limits.h"
#include "formats/FormatRegistry.h"

using testutil::Bytes;
using testutil::TempDir;

namespace {

using webptest::Picture;

// Alpha stays above 0 so the lossless encoder keeps every colour.
Picture MakePicture(int width, int height, bool alpha, uint32_t seed)
{
    // Four bytes per pixel, R, G, B, A, rows top first with no padding between them, which is the
    // layout that EncodeStill and ExpectPixels work with.
    Picture p{width, height, std::vector<uint8_t>(size_t(width) * size_t(height) * 4)};
    // A fixed seed makes the generator yield the same numbers on each run, so a failure can be
    // reproduced from the width, height and seed.
    std::mt19937 rng(seed);
    for (size_t i = 0; i < p.rgba.size(); i += 4) {
        // Smooth gradients with a little noise: a picture the lossy coder handles like a photo.
        const size_t n = i / 4;
        const int x = int(n % size_t(width)), y = int(n / size_t(width));
        // The gradient ends just below 255 to leave room for the noise: at width 13 the last
        // column gives 12 * 255 / 13 = 235, plus at most 7. Wider pictures come closer, and from
        // 43 pixels on the sum can pass 255 and wrap in the cast.
        p.rgba[i] = uint8_t(x * 255 / width + rng() % 8);
        p.rgba[i + 1] = uint8_t(y * 255 / height + rng() % 8);
        // The seed shifts blue directly, so pictures of the same size with neighbouring seeds
        // differ in every pixel, whatever the noise does.
        p.rgba[i + 2] = uint8_t((x + y) * 4 + seed);
        // The remainder is 0 to 254, so alpha is 1 to 255. With seed 2, the pixel at x = 1, y = 0
        // gets 1 + 39 = 40.
        p.rgba[i + 3] = alpha ? uint8_t(1 + (x * 37 + y * 11 + seed) % 255) : 255;
    }
    return p;
}

std::vector<uint8_t> Encode(const Picture& p, bool lossless) { return webptest::EncodeStill(p, lossless); }
// The third argument selects the encoders that take three bytes per pixel, so alpha in the picture
// is dropped before encoding. Lossy files from either helper use EncodeStill's default quality of
// 80.
std::vector<uint8_t> EncodeRgb(const Picture& p, bool lossless) { return webptest::EncodeStill(p, lossless, true); }

// libwebp's own reading of a file, as RGBA top row first.
Picture Reference(const std::vector<uint8_t>& bytes)
{
    Picture p;
    uint8_t* rgba = WebPDecodeRGBA(bytes.data(), bytes.size(), &p.width, &p.height);
    EXPECT_NE(rgba, nullptr);
    // A failed decode is recorded by the check above and leaves the pixel vector empty. The test
    // then goes on instead of reading through a null pointer.
    if (rgba != nullptr)
        p.rgba.assign(rgba, rgba + size_t(p.width) * size_t(p.height) * 4);
    // The buffer belongs to libwebp and has to go back through its own release function, which
    // accepts null as well. The pixels were copied out before this.
    WebPFree(rgba);
    return p;
}

// A lossless animation of the given frames, 100 ms each.
std::vector<uint8_t> EncodeAnimation(const std::vector<Picture>& frames) { return webptest::EncodeAnimation(frames, 100); }

bool DecodeWebp(CDibImage& img, const std::vector<uint8_t>& bytes, int32_t frame = 0)
{
    // The frame number has to be set before decoding, since the decoder takes it from the image's
    // own info. Frames count from 0, and out-of-range values are passed on unchanged so that tests
    // can check the refusal.
    img.info.frameToLoad = frame;
    return testutil::DecodeBytes(img, bytes, IMAGE_FORMAT_WEBP);
}

// Every pixel (and, with alpha, every alpha value) of the image against the picture.
void ExpectPixels(const CDibImage& img, const Picture& want, bool alpha)
{
    codectest::ExpectRgbaPixels(img, want.width, want.height, want.rgba, alpha);
}

// RIFF header, VP8X chunk (flags, canvas size) and nothing else.
std::vector<uint8_t> Vp8xHeader(uint32_t width, uint32_t height, uint8_t flags)
{
    Bytes b;
    // The RIFF size leaves out its own 8-byte header: 4 bytes for "WEBP", 8 for the chunk header
    // and 10 for the chunk's data make 22, so the file is 30 bytes long. The flags byte is
    // followed by three reserved zero bytes.
    b.text("RIFF").u32(4 + 8 + 10).text("WEBP").text("VP8X").u32(10).u8(flags).fill(3, 0);
    // The format stores each side minus one in 24 bits, low byte first. A width of 60000 becomes
    // 59999 = 0x00EA5F, written as 0x5F and then the 16-bit value 0x00EA. Sides from 1 to 2^24
    // fit.
    b.u8((width - 1) & 0xFF).u16((width - 1) >> 8).u8((height - 1) & 0xFF).u16((height - 1) >> 8);
    return b.data;
}

// Puts an image's pixels into the form ExpectPixels takes. The writing tests call it before Write,
// so the expectation comes from the image as it was before encoding.
Picture Expected(const CDibImage& img) { return {img.GetWidth(), img.GetHeight(), codectest::WrittenRgba(img)}; }

// A quality of -1 stands for none given and yields a lossless file; 0 to 100 select the lossy
// coder.
std::vector<uint8_t> Write(CDibImage& img, int quality = -1) { return codectest::WriteAtQuality(img, IMAGE_FORMAT_WEBP, quality); }

// The fourcc of the file's first chunk: "VP8L" lossless, "VP8 " lossy, "VP8X" extended.
std::string FirstChunk(const std::vector<uint8_t>& bytes)
{
    // The first 12 bytes are "RIFF", the size and "WEBP", so the first fourcc is at 12 to 15.
    // Shorter input gives an empty string, which matches no fourcc.
    return bytes.size() >= 16 ? std::string(bytes.begin() + 12, bytes.begin() + 16) : "";
}

bool HasChunk(const std::vector<uint8_t>& bytes, const char* fourcc)
{
    // Looks for the four bytes at any offset, so a picture chunk that comes after VP8X or an alpha
    // chunk is found too, where FirstChunk would report only VP8X. The end fourcc + 4 leaves out
    // the terminating null.
    return std::search(bytes.begin(), bytes.end(), fourcc, fourcc + 4) != bytes.end();
}

// dwebp's reading of a file (a PAM of RGBA, top row first).
std::optional<Picture> ReadWithDwebp(const TempDir& dir, const std::vector<uint8_t>& bytes)
{
    dir.Write("dwebp.webp", bytes);
    // Single quotes keep the shell from splitting a path that has spaces in it.
    if (!codectest::Succeeds("dwebp -pam '" + dir.Path("dwebp.webp") + "' -o '" + dir.Path("dwebp.pam") + "' >/dev/null 2>&1"))
        return std::nullopt;
    const std::vector<uint8_t> pam = dir.Read("dwebp.pam");
    // The string is built from a range, so zero bytes among the pixels do not cut it short.
    const std::string text(pam.begin(), pam.end());
    const size_t end = text.find("ENDHDR\n");
    Picture p;
    // Both sides must be parsed before they are used. In the scan format a newline matches any run
    // of white space, and the header has to begin with P7, WIDTH and HEIGHT in that order.
    if (end == std::string::npos || std::sscanf(text.c_str(), "P7\nWIDTH %d\nHEIGHT %d", &p.width, &p.height) != 2)
        return std::nullopt;
    // "ENDHDR\n" is 7 bytes long and the pixels begin right after it.
    p.rgba.assign(pam.begin() + long(end + 7), pam.end());
    // Catches a cut file and one with another number of channels, either of which would shift the
    // later comparison. A 14 x 11 picture must have 616 bytes here.
    if (p.rgba.size() != size_t(p.width) * size_t(p.height) * 4)
        return std::nullopt;
    return p;
}

bool ToolsAvailable(const char* tools)
{
    // Takes names separated by spaces and leaves the shell loop with status 1 at the first one
    // that is not found, so all of them must be installed.
    return codectest::Succeeds(std::string("for t in ") + tools + "; do command -v $t >/dev/null || exit 1; done");
}

std::vector<Picture> Frames()
{
    // Only the middle frame has alpha, which is why the tests expect it for k == 1 alone. The
    // seeds differ, so decoding the wrong frame shows up in the pixels.
    return {MakePicture(13, 9, false, 1), MakePicture(13, 9, true, 2), MakePicture(13, 9, false, 3)};
}

} // namespace

TEST(WebpCodec, StillPictures)
{
    struct Case {
        const char* name;
        int width, height;
        bool alpha, lossless, rgbEncoder;
    };
    // The sizes are mostly odd so that rows do not fill whole 4-byte units: five 24-bit pixels
    // take 15 bytes, which a DIB row pads to 16.
    const Case cases[] = {
        {"lossless rgb", 17, 11, false, true, true},  {"lossless rgba", 9, 14, true, true, false},
        {"lossy rgb", 33, 20, false, false, true},    {"lossy rgba", 21, 7, true, false, false},
        {"one pixel", 1, 1, false, true, true},       {"odd row padding", 5, 3, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Picture source = MakePicture(c.width, c.height, c.alpha, uint32_t(c.width));
        const std::vector<uint8_t> bytes = c.rgbEncoder ? EncodeRgb(source, c.lossless) : Encode(source, c.lossless);
        CDibImage img;
        ASSERT_TRUE(DecodeWebp(img, bytes)) << img.GetLastError();
        EXPECT_EQ(img.info.formatCode, IMAGE_FORMAT_WEBP);
        EXPECT_EQ(img.info.frameCount, 1);
        // A lossless file must give back the source exactly. A lossy one cannot, so the expected
        // pixels are libwebp's decoding of the same bytes, and the comparison can still be exact.
        ExpectPixels(img, c.lossless ? source : Reference(bytes), c.alpha);
    }
}

TEST(WebpCodec, AnimationFrames)
{
    const std::vector<Picture> frames = Frames();
    const std::vector<uint8_t> bytes = EncodeAnimation(frames);
    for (int32_t k = 0; k < int32_t(frames.size()); k++) {
        SCOPED_TRACE(k);
        // A new image for each frame, so no frame can pass on pixels or settings left by the one
        // before.
        CDibImage img;
        ASSERT_TRUE(DecodeWebp(img, bytes, k)) << img.GetLastError();
        EXPECT_EQ(img.info.frameCount, 3);
        // The encoder was given 100 ms and the image reports 10, so the delay is held in
        // hundredths of a second.
        EXPECT_EQ(img.info.frameDelay, 10u);
        ExpectPixels(img, frames[size_t(k)], k == 1);
    }
}

TEST(WebpCodec, FramesPastTheFileAreRefused)
{
    const std::vector<uint8_t> animation = EncodeAnimation(Frames());
    const std::vector<uint8_t> still = Encode(MakePicture(4, 4, false, 7), true);
    struct Case {
        const std::vector<uint8_t>* bytes;
        int32_t frame;
        const char* message;
    };
    // Frames count from 0, so 3 is the first number past the end of a three-frame file. 5000 is
    // over the fixed limit of 4096 frames and gets that message instead of the frame count.
    const Case cases[] = {
        {&animation, 3, "WebP frame 3 not found: the file has 3 frames"},
        {&animation, -1, "WebP frame -1 not found: the file has 3 frames"},
        {&animation, 5000, "WebP frame past the frames read (5000, the limit is 4096)"},
        {&still, 1, "WebP frame 1 not found: the file has 1 frame"},
    };
    for (const Case& c : cases) {
        CDibImage img;
        EXPECT_FALSE(DecodeWebp(img, *c.bytes, c.frame));
        EXPECT_STREQ(img.GetLastError(), c.message);
        // A refused frame must not leave a usable image behind, such as the last frame that could
        // be read.
        EXPECT_FALSE(img.IsValid());
    }
}

TEST(WebpCodec, PixelCapRefusesFromTheHeader)
{
    // The 30-byte header alone names the canvas: no pixel data follows to read or allocate for.
    struct Case {
        std::vector<uint8_t> bytes;
        uint64_t cap;
        const char* message;
    };
    // 60000 x 70000 is 4.2 billion pixels, just under 2^32, so libwebp still accepts the header
    // and the cap is what refuses it. The small files show that the cap can be lowered: 40 x 30 =
    // 1200 is over 1000, and 13 x 9 = 117 is over 100.
    const Case cases[] = {
        {Vp8xHeader(60000, 70000, 0), MaxPixels(), "Image of 60000 x 70000 pixels exceeds the limit of 268435456 pixels"},
        {Vp8xHeader(20000, 20000, 0x02), MaxPixels(), "Image of 20000 x 20000 pixels exceeds the limit of 268435456 pixels"},
        {Encode(MakePicture(40, 30, false, 1), true), 1000, "Image of 40 x 30 pixels exceeds the limit of 1000 pixels"},
        {EncodeAnimation(Frames()), 100, "Image of 13 x 9 pixels exceeds the limit of 100 pixels"},
    };
    for (const Case& c : cases) {
        // Declared inside the loop so that each case decodes under its own cap.
        codectest::PixelCapScope scope(c.cap);
        CDibImage img;
        EXPECT_FALSE(DecodeWebp(img, c.bytes));
        EXPECT_STREQ(img.GetLastError(), c.message);
    }
}

TEST(WebpCodec, ComposingFramesIsBounded)
{
    // Ten 2 x 2 frames under a cap of 4 pixels: reaching frame k composes 4 (k + 1) pixels, at
    // most eight times the cap.
    std::vector<Picture> frames;
    // The seeds make each frame unlike the last; libwebp's animation encoder merges identical
    // neighbours, which would leave fewer than ten frames.
    for (uint32_t k = 0; k < 10; k++)
        frames.push_back(MakePicture(2, 2, false, k));
    const std::vector<uint8_t> bytes = EncodeAnimation(frames);
    codectest::PixelCapScope scope(4);
    CDibImage within;
    // Frame 7 is the last one allowed: 8 frames of 4 pixels make 32, exactly eight times the cap.
    // Frame 8 below needs 36. Each single frame is within the cap of 4, so only the sum can cause
    // the refusal.
    ASSERT_TRUE(DecodeWebp(within, bytes, 7)) << within.GetLastError();
    ExpectPixels(within, frames[7], false);
    CDibImage past;
    EXPECT_FALSE(DecodeWebp(past, bytes, 8));
    EXPECT_STREQ(past.GetLastError(), "WebP: reaching frame 8 composes 36 pixels, the limit is 32");
}

TEST(WebpCodec, DamagedFilesFailWithAMessage)
{
    // This file has the plain layout on which the offsets below depend: RIFF size at 4, "WEBP" at
    // 8, "VP8L" at 12, its chunk size at 16 and the lossless signature byte at 20. Another kind of
    // encoding could move or remove these.
    const std::vector<uint8_t> good = Encode(MakePicture(24, 16, true, 5), true);
    const std::vector<uint8_t> animation = EncodeAnimation(Frames());
    auto cut = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + long(n)); };
    auto patched = [&](size_t at, std::vector<uint8_t> with) {
        // Works on a copy, so each case has one kind of damage. The length stays the same, and the
        // replacement bytes must fit within the file.
        std::vector<uint8_t> b = good;
        std::copy(with.begin(), with.end(), b.begin() + long(at));
        return b;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    // The messages also fix which check wins. The RIFF size 0xFFFFFFF8 plus the 8-byte header is
    // 4294967296, so the sum must be formed in more than 32 bits, and the size limit is reported
    // although the file is also far shorter than it claims. Cuts at 7 and 16 bytes end before the
    // first chunk's size field, so they count as a truncated header, not a truncated file.
    const Case cases[] = {
        {"empty", {}, "WebP: truncated header"},
        {"riff header cut", cut(7), "WebP: truncated header"},
        {"first chunk cut", cut(16), "WebP: truncated header"},
        // libwebp's own bound: a canvas of 2^32 pixels or more is no WebP file at all
        {"canvas past 2^32 pixels", Vp8xHeader(1 << 24, 1 << 24, 0), "WebP: damaged bitstream"},
        {"data cut", cut(good.size() / 2), "WebP: truncated file"},
        {"animation cut", {animation.begin(), animation.end() - 10}, "WebP: truncated file"},
        {"another riff form", patched(8, {'W', 'A', 'V', 'E'}), "WebP: not a WebP file (no RIFF/WEBP signature)"},
        {"riff size past 1 GiB", patched(4, {0xF8, 0xFF, 0xFF, 0xFF}),
         "WebP: file of 4294967296 bytes exceeds the limit of 1073741824 bytes"},
        {"chunk size past the riff size", patched(16, {0xF0, 0xFF, 0xFF, 0x0F}), "WebP: damaged bitstream"},
        {"lossless signature byte", patched(20, {0x2E}), "WebP: damaged bitstream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDibImage img;
        EXPECT_FALSE(DecodeWebp(img, c.bytes));
        EXPECT_STREQ(img.GetLastError(), c.message);
    }
}

TEST(WebpCodec, RandomDamageEndsInAnImageOrAMessage)
{
    // One file for each main path: lossless with alpha, lossy with alpha, and an animation.
    const std::vector<uint8_t> files[] = {Encode(MakePicture(16, 8, true, 1), true),
                                          Encode(MakePicture(16, 8, true, 2), false), EncodeAnimation(Frames())};
    uint32_t seed = 11;
    for (const auto& bytes : files)
        codectest::DecodeDamagedCopies(bytes, IMAGE_FORMAT_WEBP, seed++);
}

TEST(WebpCodec, MisnamedFileOpensByContent)
{
    TempDir dir;
    const Picture source = MakePicture(6, 5, false, 9);
    dir.Write("x.png", EncodeRgb(source, true));
    CDibImage img;
    uint32_t used = 0;
    // The name says PNG while the bytes are WebP. The format that really decoded the file comes
    // back in used, and it has to be WebP for the test to pass.
    ASSERT_TRUE(DecodeFile(img, dir.Path("x.png").c_str(), FormatForOpening(dir.Path("x.png")), used))
        << img.GetLastError();
    EXPECT_EQ(used, IMAGE_FORMAT_WEBP);
    ExpectPixels(img, source, false);
}

TEST(WebpCodec, CliInfoAndFrames)
{
    TempDir dir;
    dir.Write("anim.webp", EncodeAnimation(Frames()));
    const testutil::RunResult info = testutil::RunCli({"info", dir.Path("anim.webp"), "--frame", "2"});
    EXPECT_EQ(info.status, 0) << info.err;
    // Frame 2 is the opaque last frame, hence 24 bits per pixel. The fields are matched as one
    // piece of text, so their order and spacing count too.
    EXPECT_NE(info.out.find("\"format\":\"WEBP\",\"formatCode\":9,\"width\":13,\"height\":9,\"bpp\":24"),
              std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("\"frameCount\":3"), std::string::npos) << info.out;
    // The command line counts frames from 0 as well: 2 above was the last, 3 is refused with the
    // decoder's own message.
    const testutil::RunResult past = testutil::RunCli({"info", dir.Path("anim.webp"), "--frame", "3"});
    EXPECT_NE(past.status, 0);
    EXPECT_NE(past.err.find("WebP frame 3 not found: the file has 3 frames"), std::string::npos) << past.err;
}

TEST(WebpCodec, LosslessWritingKeepsEveryPixel)
{
    for (codectest::WriterCase& c : codectest::WriterCases()) {
        SCOPED_TRACE(c.name);
        // Taken before writing, so a writer that changed the image could not change the
        // expectation with it.
        const Picture want = Expected(*c.image);
        const std::vector<uint8_t> bytes = Write(*c.image);
        EXPECT_TRUE(HasChunk(bytes, "VP8L"));
        CDibImage back;
        ASSERT_TRUE(DecodeWebp(back, bytes)) << back.GetLastError();
        // Whether alpha is expected depends on the pixels, not on the bit depth, so an image with
        // an alpha channel but no transparent pixel is checked as an opaque one.
        ExpectPixels(back, want, codectest::AnyTransparent(want.rgba));
    }
}

TEST(WebpCodec, LossyWritingAgreesWithDwebp)
{
    if (!ToolsAvailable("dwebp"))
        GTEST_SKIP() << "dwebp missing";
    TempDir dir;
    for (codectest::LossyCase& c : codectest::LossyCases(80, 0, 100)) {
        SCOPED_TRACE(c.name);
        const Picture source = Expected(*c.image);
        const std::vector<uint8_t> bytes = Write(*c.image, c.quality);
        // The space is part of the fourcc and tells lossy data from "VP8L" and "VP8X". FirstChunk
        // would not do here, because a lossy file with alpha starts with VP8X.
        EXPECT_TRUE(HasChunk(bytes, "VP8 "));
        EXPECT_FALSE(HasChunk(bytes, "VP8L"));
        const std::optional<Picture> other = ReadWithDwebp(dir, bytes);
        ASSERT_TRUE(other.has_value());
        CDibImage back;
        ASSERT_TRUE(DecodeWebp(back, bytes)) << back.GetLastError();
        const bool alpha = codectest::AnyTransparent(source.rgba);
        // Exact equality is right even for lossy files, as both sides decode the same bytes. The
        // source serves only for the alpha check that follows.
        ExpectPixels(back, *other, alpha);
        // Lossy colours, but the alpha plane is coded losslessly.
        for (size_t i = 3; alpha && i < source.rgba.size(); i += 4)
            ASSERT_EQ(other->rgba[i], source.rgba[i]) << i / 4;
    }
}

TEST(WebpCodec, QualityWritesWhatCwebpWrites)
{
    // The same settings as cwebp's: lossless (keeping colours under transparency) without a
    // quality, its lossy coder at the quality given, both with its second thread.
    if (!ToolsAvailable("cwebp"))
        GTEST_SKIP() << "cwebp missing";
    TempDir dir;
    // The helper leaves the picture in in.png for cwebp and returns it as an image for our writer,
    // so both encoders start from the same pixels.
    const std::unique_ptr<CDibImage> image = codectest::RandomPng(dir.Path("in.png"), 45, 30, 9);
    struct Case {
        int quality;
        const char* flags;
    };
    const Case cases[] = {{-1, "-lossless -exact"}, {0, "-q 0"}, {75, "-q 75"}, {100, "-q 100"}};
    std::vector<size_t> lossySizes;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quality);
        ASSERT_TRUE(codectest::Succeeds(std::string("cwebp -quiet -mt ") + c.flags + " '" + dir.Path("in.png") + "' -o '" +
                                        dir.Path("cwebp.webp") + "'"));
        const std::vector<uint8_t> ours = Write(*image, c.quality);
        // Whole files are compared, so a changed encoder setting on our side shows up here. It
        // also relies on the installed cwebp and the linked libwebp encoding alike.
        EXPECT_EQ(ours, dir.Read("cwebp.webp"));
        if (c.quality >= 0)
            lossySizes.push_back(ours.size());
    }
    // The cases run from low to high quality, so front is quality 0 and back is quality 100. Keep
    // that order when adding cases.
    EXPECT_LT(lossySizes.front(), lossySizes.back());
}

TEST(WebpCodec, ColourProfileTravelsBothWays)
{
    if (!ToolsAvailable("webpmux cwebp"))
        GTEST_SKIP() << "webpmux or cwebp missing";
    TempDir dir;
    const std::vector<uint8_t> profile = codectest::MakeIccProfile(1);
    dir.Write("profile.icc", profile);
    // Ours, lossless and lossy, with and without alpha: the profile is read back, webpmux finds it
    // and the pixels stay those of the file without it.
    for (int quality : {-1, 60}) {
        for (bool alpha : {false, true}) {
            SCOPED_TRACE(std::to_string(quality) + (alpha ? " alpha" : ""));
            std::unique_ptr<CDibImage> image(testutil::MakeRandom(14, 11, 24, 2));
            // release hands the image over to the helper, and the assignment takes ownership of
            // the one it returns.
            if (alpha)
                image = codectest::WithRandomAlpha(image.release(), 3);
            // Written before the profile is attached, so the two files come from the same pixels
            // and settings and differ only by the profile.
            const std::vector<uint8_t> plain = Write(*image, quality);
            image->info.iccProfile = codectest::SharedProfile(1);
            const std::vector<uint8_t> bytes = Write(*image, quality);
            // A profile is stored in a chunk of its own, which the format allows only in the
            // extended layout, so even an opaque picture must start with VP8X.
            EXPECT_EQ(FirstChunk(bytes), "VP8X");
            CDibImage back, backPlain;
            ASSERT_TRUE(DecodeWebp(back, bytes)) << back.GetLastError();
            ASSERT_TRUE(DecodeWebp(backPlain, plain)) << backPlain.GetLastError();
            ASSERT_TRUE(back.info.iccProfile);
            EXPECT_EQ(*back.info.iccProfile, profile);
            EXPECT_FALSE(backPlain.info.iccProfile);
            // Comparing with the decoded plain file instead of the source image lets the same
            // check serve quality 60, where the source colours are lost.
            ExpectPixels(back, Expected(backPlain), alpha);
            dir.Write("ours.webp", bytes);
            ASSERT_TRUE(codectest::Succeeds("webpmux -get icc '" + dir.Path("ours.webp") + "' -o '" + dir.Path("got.icc") +
                                            "' >/dev/null 2>&1"));
            EXPECT_EQ(dir.Read("got.icc"), profile);
        }
    }
    // A profile webpmux put in, into a still picture and an animation, is read.
    dir.Write("still.webp", Encode(MakePicture(8, 6, false, 1), false));
    dir.Write("anim.webp", EncodeAnimation(Frames()));
    for (const char* name : {"still.webp", "anim.webp"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(codectest::Succeeds("webpmux -set icc '" + dir.Path("profile.icc") + "' '" + dir.Path(name) + "' -o '" +
                                        dir.Path("with.webp") + "' >/dev/null 2>&1"));
        CDibImage img;
        // with.webp is overwritten on each pass, so it is read right after webpmux has written it.
        ASSERT_TRUE(DecodeWebp(img, dir.Read("with.webp"))) << img.GetLastError();
        ASSERT_TRUE(img.info.iccProfile);
        EXPECT_EQ(*img.info.iccProfile, profile);
    }
}

TEST(WebpCodec, WritingRefusesWhatTheFormatCannotHold)
{
    struct Case {
        int32_t width, height;
        const char* message;
    };
    // Each case is over by one pixel in one direction only, so width and height are both shown to
    // be checked. The other side is tiny, which keeps the images small and far below the pixel
    // cap.
    const Case cases[] = {
        {16384, 1, "WebP: a picture is at most 16383 pixels wide and high, this one is 16384 x 1"},
        {2, 16384, "WebP: a picture is at most 16383 pixels wide and high, this one is 2 x 16384"},
    };
    for (const Case& c : cases) {
        CDibImage img(c.width, c.height, 24, IMAGE_FORMAT_BMP);
        CImageStream stream(CImageStream::MemoryKind);
        EXPECT_FALSE(img.Encode(stream, IMAGE_FORMAT_WEBP));
        EXPECT_STREQ(img.GetLastError(), c.message);
    }
    // An image with no pixels is refused with a general message that does not name the format.
    CDibImage empty;
    CImageStream stream(CImageStream::MemoryKind);
    EXPECT_FALSE(empty.Encode(stream, IMAGE_FORMAT_WEBP));
    EXPECT_STREQ(empty.GetLastError(), "No image to write");
}

TEST(WebpCodec, CliConvertWritesLosslessOrAtTheQuality)
{
    TempDir dir;
    const std::unique_ptr<CDibImage> image = codectest::RandomPng(dir.Path("in.png"), 30, 20, 12);
    // The returned file is the one for the last quality in the list. The check below needs that to
    // be 0, so new qualities belong before it.
    const std::vector<uint8_t> last = codectest::ConvertAtQualities(dir, *image, "webp", IMAGE_FORMAT_WEBP, {-1, 80, 0});
    CDibImage back;
    ASSERT_TRUE(DecodeWebp(back, last));
    EXPECT_GT(codectest::MaxDifference(back, *image), 0); // quality 0 is lossy
}
