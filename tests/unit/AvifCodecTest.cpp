// AVIF reader, through the class: still pictures (lossless exact, lossy and deeper than 8 bits
// against libavif's own decoding and avifdec), alpha, image sequences and their frames, the pixel
// cap from the header, damaged files, the colour profile; then through the registry and the
// command line. The files are made here with libavif's encoder. AVIF writer: lossless round
// trips, lossy files against avifdec, the quality against avifenc's, the colour profile both ways.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <avif/avif.h>

#include "AvifTestUtil.h"
#include "CodecTestUtil.h"
#include "OtherReader.h"
#include "TestUtil.h"
#include "core/Limits.h"
#include "core/ThreadPool.h"
#include "formats/DibImageAvif.h"
#include "formats/FormatRegistry.h"

using testutil::TempDir;

namespace {

using aviftest::Options;
using aviftest::Picture;

// Gradients with a little noise at the given depth; alpha stays above 0 so every colour is kept.
Picture MakePicture(int width, int height, int depth, uint32_t seed)
{
    return Picture{width, height, depth, codectest::GradientSamples(width, height, depth, seed)};
}

// Lets Reference hold its decoder in a unique_ptr, so that the early return on a failed read frees
// it as well as the normal end.
struct DecoderDeleter {
    void operator()(avifDecoder* d) const { avifDecoderDestroy(d); }
};

// libavif's own reading of a frame, every frame before it decoded in turn: RGBA at 8 bits, or for
// deeper files at 16 bits with the high byte kept.
Picture Reference(const std::vector<uint8_t>& bytes, int frame = 0)
{
    // The decoder must outlive the conversion below, since decoder->image belongs to it.
    // avifDecoderSetIOMemory does not copy the data, so bytes must stay alive as long as the
    // decoder too.
    std::unique_ptr<avifDecoder, DecoderDeleter> decoder(avifDecoderCreate());
    Picture p;
    bool ok = avifDecoderSetIOMemory(decoder.get(), bytes.data(), bytes.size()) == AVIF_RESULT_OK &&
              avifDecoderParse(decoder.get()) == AVIF_RESULT_OK;
    // Frames count from 0, so frame 2 takes three avifDecoderNextImage calls, and decoder->image
    // then holds the last one read. The first failure ends the loop through ok.
    for (int k = 0; k <= frame && ok; k++)
        ok = avifDecoderNextImage(decoder.get()) == AVIF_RESULT_OK;
    if (!ok) {
        // ADD_FAILURE marks the test failed without leaving the function; the ASSERT macros need a
        // void function. The caller gets an empty picture to compare with.
        ADD_FAILURE() << "libavif cannot read its own file";
        return p;
    }
    const avifImage* image = decoder->image;
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, image);
    rgb.format = AVIF_RGB_FORMAT_RGBA;
    // A deeper image is converted at 16 bits, where libavif scales its samples to the full range;
    // the loop below then takes the high byte. Asking for 8 bits directly would make libavif round
    // and give other values.
    rgb.depth = image->depth > 8 ? 16 : 8;
    avifRGBImageAllocatePixels(&rgb);
    EXPECT_EQ(avifImageYUVToRGB(image, &rgb), AVIF_RESULT_OK);
    // The depth is 8 whatever the file's own depth, because the samples stored below are already
    // cut to 8 bits.
    p = {int(image->width), int(image->height), 8, {}};
    for (uint32_t y = 0; y < rgb.height; y++)
        for (uint32_t i = 0; i < rgb.width * 4; i++) {
            // rowBytes counts bytes, so the row's start is found on the byte pointer first. Only
            // then is the row read as 16-bit samples, where i counts channels: a picture 5 pixels
            // wide has i from 0 to 19 at either depth.
            const uint8_t* row = rgb.pixels + size_t(y) * rgb.rowBytes;
            // The shift drops the low byte without rounding: 0x12FF becomes 0x12, where rounding
            // would give 0x13.
            p.rgba.push_back(rgb.depth == 8 ? row[i] : uint16_t(reinterpret_cast<const uint16_t*>(row)[i] >> 8));
        }
    avifRGBImageFreePixels(&rgb);
    return p;
}

bool DecodeAvif(CDibImage& img, const std::vector<uint8_t>& bytes, int32_t frame = 0)
{
    return codectest::DecodeWithCodec<CDibImageAvif>(img, bytes, frame);
}

// Every pixel (and, with alpha, every alpha value) of the image against the picture.
void ExpectPixels(const CDibImage& img, const Picture& want, bool alpha)
{
    // Only the size and the samples of the wanted picture are passed on, not its depth, so a
    // caller has to bring the samples to 8 bits first. With alpha false the alpha values are left
    // out of the comparison.
    codectest::ExpectRgbaPixels(img, want.width, want.height, want.rgba, alpha);
}

// The file with the size its spatial-extents box (ispe) gives changed; the coded picture stays.
std::vector<uint8_t> WithIspe(std::vector<uint8_t> bytes, uint32_t width, uint32_t height)
{
    // The search takes tag + 4 as its end, which leaves out the string's closing zero. Only the
    // first such box in the file is changed.
    const char tag[] = "ispe";
    const auto at = std::search(bytes.begin(), bytes.end(), tag, tag + 4);
    EXPECT_NE(at, bytes.end());
    // Skips the four letters of the box type and the four bytes of version and flags after them;
    // the width follows, then the height, four bytes each.
    const size_t pos = size_t(at - bytes.begin()) + 8;
    for (int i = 0; i < 4; i++) {
        // Both numbers are stored with the highest byte first: 15000 is 0x3A98 and becomes 00 00
        // 3A 98.
        bytes[pos + size_t(i)] = uint8_t(width >> (24 - 8 * i));
        bytes[pos + 4 + size_t(i)] = uint8_t(height >> (24 - 8 * i));
    }
    return bytes;
}

// The file cut 20 bytes short: its header whole, its coded picture not.
std::vector<uint8_t> PictureCut(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end() - 20}; }

std::vector<Picture> Frames()
{
    // The frames share one size but have different seeds, so a reader that returns the wrong frame
    // shows up as wrong pixels.
    return {MakePicture(13, 9, 8, 1), MakePicture(13, 9, 8, 2), MakePicture(13, 9, 8, 3)};
}

// Several tests rely on these values: three frames of 13 x 9 appear in their expected messages,
// and the 100 given here comes back from the reader as a frameDelay of 10.
std::vector<uint8_t> Sequence() { return aviftest::EncodeSequence(Frames(), Options{}, 100); }

// Turns an image into the form ExpectPixels takes, so the writer tests can compare the picture
// they wrote with the one read back. The braces widen each 8-bit value to the 16-bit sample type
// of Picture.
Picture Expected(const CDibImage& img)
{
    const std::vector<uint8_t> rgba = codectest::WrittenRgba(img);
    return {img.GetWidth(), img.GetHeight(), 8, {rgba.begin(), rgba.end()}};
}

// A quality of -1 means that none was chosen; QualitySetsTheQuantizerAsAvifencDoes compares that
// case with avifenc run without quantizer flags.
std::vector<uint8_t> Write(CDibImage& img, int quality = -1) { return codectest::WriteAtQuality(img, IMAGE_FORMAT_AVIF, quality); }

// Tests that need these programs skip when one of them is missing, instead of failing.
// AgreesWithAvifdec makes its own shorter check because it does without avifenc.
bool AvifToolsAvailable()
{
    return otherreader::PillowAvailable() && codectest::Succeeds("avifdec --version >/dev/null 2>&1") &&
           codectest::Succeeds("avifenc --version >/dev/null 2>&1");
}

// avifdec's reading of a file through an 8-bit PNG, and the ICC profile that PNG carries.
struct AvifdecResult {
    Picture picture;
    // Empty when the PNG has no profile, which is not a failure.
    std::vector<uint8_t> profile;
};

// Gives nullopt when avifdec, the reading of its PNG or the extraction of the profile fails. The
// file names in dir are fixed, so each call overwrites the files of the one before; the result
// holds its own copies and stays valid.
std::optional<AvifdecResult> ReadWithAvifdec(const TempDir& dir, const std::vector<uint8_t>& bytes)
{
    dir.Write("avifdec.avif", bytes);
    const std::string png = dir.Path("avifdec.png");
    if (!codectest::Succeeds("avifdec '" + dir.Path("avifdec.avif") + "' '" + png + "' >/dev/null 2>&1"))
        return std::nullopt;
    const std::optional<otherreader::Picture> other = otherreader::ReadWithPillow(png);
    if (!other)
        return std::nullopt;
    AvifdecResult result{{other->width, other->height, 8, {other->rgba.begin(), other->rgba.end()}}, {}};
    // The script stands between single quotes for the shell, so inside it only double quotes are
    // used, and its line break is a real one. Writing through sys.stdout.buffer keeps the
    // profile's bytes unchanged, and the b"" default makes a missing profile an empty file.
    if (!codectest::Succeeds("/usr/bin/python3 -c 'import sys\nfrom PIL import Image\n"
                             "sys.stdout.buffer.write(Image.open(sys.argv[1]).info.get(\"icc_profile\", b\"\"))' '" +
                             png + "' >'" + dir.Path("avifdec.icc") + "'"))
        return std::nullopt;
    result.profile = dir.Read("avifdec.icc");
    return result;
}

} // namespace

TEST(AvifCodec, StillPictures)
{
    struct Case {
        const char* name;
        int width, height, depth;
        bool alpha, lossless;
    };
    // The sizes are mostly odd so that rows end off a four-byte boundary: 5 pixels of 24 bits take
    // 15 bytes, one short of the 16 a padded DIB row needs.
    const Case cases[] = {
        {"lossless rgb", 17, 11, 8, false, true},   {"lossless rgba", 9, 14, 8, true, true},
        {"lossy rgb", 33, 20, 8, false, false},     {"lossy rgba", 21, 7, 8, true, false},
        {"10-bit lossless rgba", 12, 9, 10, true, true}, {"10-bit lossy rgb", 16, 10, 10, false, false},
        {"12-bit lossless rgb", 7, 6, 12, false, true},  {"one pixel", 1, 1, 8, false, true},
        {"odd row padding", 5, 3, 8, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The width also serves as the seed, so the cases differ in content and still repeat
        // exactly from run to run.
        const Picture source = MakePicture(c.width, c.height, c.depth, uint32_t(c.width));
        const std::vector<uint8_t> bytes = aviftest::EncodeStill(source, Options{c.alpha, c.lossless});
        ASSERT_FALSE(bytes.empty());
        CDibImage img;
        ASSERT_TRUE(DecodeAvif(img, bytes)) << img.GetLastError();
        EXPECT_EQ(img.info.formatCode, IMAGE_FORMAT_AVIF);
        EXPECT_EQ(img.info.frameCount, 1);
        const Picture reference = Reference(bytes);
        // Every case is held against libavif's own reading, lossy ones included, because a lossy
        // file cannot be compared with its source.
        ExpectPixels(img, reference, c.alpha);
        // Lossless 8-bit files give back the very samples encoded.
        if (c.lossless && c.depth == 8)
            ExpectPixels(img, source, c.alpha);
    }
}

TEST(AvifCodec, DeepSamplesKeepTheirHighByte)
{
    // Lossless 10- and 12-bit files of known samples: libavif scales them to 16 bits exactly, and
    // the high byte of that is what the image holds (libavif's own 8-bit output rounds instead).
    for (int depth : {10, 12}) {
        SCOPED_TRACE(depth);
        Picture source = MakePicture(16, 4, depth, 5);
        // The largest sample value at this depth: 1023 for 10 bits and 4095 for 12.
        const int top = (1 << depth) - 1;
        // Steps of 7 over the 256 samples spread the values out. At 10 bits they wrap once, so
        // sample 147 is 1029 % 1024 = 5; at 12 bits the largest product, 1785, stays below 4096
        // and nothing wraps.
        for (size_t i = 0; i < source.rgba.size(); i++)
            source.rgba[i] = uint16_t(i * 7 % size_t(top + 1));
        // Makes every pixel opaque, since the file is encoded without alpha.
        for (size_t i = 3; i < source.rgba.size(); i += 4)
            source.rgba[i] = uint16_t(top);
        const std::vector<uint8_t> bytes = aviftest::EncodeStill(source, Options{false, true});
        Picture want = source;
        // Scales to 16 bits with rounding and then keeps the high byte. For the 10-bit sample 7
        // this is (7 * 65535 + 511) / 1023 = 448, whose high byte is 1, while rounding straight to
        // 8 bits would give 2. The product fits in 32 bits even for 4095.
        for (uint16_t& v : want.rgba)
            v = uint16_t(((uint32_t(v) * 65535 + uint32_t(top) / 2) / uint32_t(top)) >> 8);
        CDibImage img;
        ASSERT_TRUE(DecodeAvif(img, bytes)) << img.GetLastError();
        ExpectPixels(img, want, false);
    }
}

TEST(AvifCodec, SequenceFrames)
{
    const std::vector<uint8_t> bytes = Sequence();
    ASSERT_FALSE(bytes.empty());
    // Each frame goes into a new image, so nothing left from an earlier frame can make a later one
    // pass.
    for (int32_t k = 0; k < 3; k++) {
        SCOPED_TRACE(k);
        CDibImage img;
        ASSERT_TRUE(DecodeAvif(img, bytes, k)) << img.GetLastError();
        EXPECT_EQ(img.info.frameCount, 3);
        EXPECT_EQ(img.info.frameDelay, 10u);
        ExpectPixels(img, Reference(bytes, k), false);
    }
}

TEST(AvifCodec, FramesPastTheFileAreRefused)
{
    const std::vector<uint8_t> sequence = Sequence();
    const std::vector<uint8_t> still = aviftest::EncodeStill(MakePicture(4, 4, 8, 7), Options{});
    struct Case {
        const std::vector<uint8_t>* bytes;
        int32_t frame;
        const char* message;
    };
    // Frames count from 0, so 3 is the first one past a file of three. A negative number is
    // refused with the same message, and a still picture counts as one frame, with the word in the
    // singular.
    const Case cases[] = {
        {&sequence, 3, "AVIF frame 3 not found: the file has 3 frames"},
        {&sequence, -1, "AVIF frame -1 not found: the file has 3 frames"},
        {&still, 1, "AVIF frame 1 not found: the file has 1 frame"},
    };
    for (const Case& c : cases) {
        CDibImage img;
        EXPECT_FALSE(DecodeAvif(img, *c.bytes, c.frame));
        EXPECT_STREQ(img.GetLastError(), c.message);
        EXPECT_FALSE(img.IsValid());
    }
}

TEST(AvifCodec, ASequenceOfMoreThanTheFrameLimitIsRefused)
{
    // One frame more than kMaxAvifFrames, 4 x 4 each: refused while its structure is read, before
    // any frame is decoded; exactly the limit still opens.
    const std::vector<Picture> frames(size_t(kMaxAvifFrames) + 1, MakePicture(4, 4, 8, 3));
    // Only the lossless field is changed; the other options keep their defaults.
    Options lossy;
    lossy.lossless = false;
    const std::vector<uint8_t> over = aviftest::EncodeSequence(frames, lossy, 10);
    ASSERT_FALSE(over.empty());
    CDibImage img;
    EXPECT_FALSE(DecodeAvif(img, over, 0));
    // Only the presence of AVIF in the message is checked, not its full wording.
    EXPECT_NE(std::string(img.GetLastError()).find("AVIF"), std::string::npos) << img.GetLastError();
    EXPECT_FALSE(img.IsValid());
    const std::vector<uint8_t> atLimit =
        aviftest::EncodeSequence({frames.begin(), frames.end() - 1}, lossy, 10);
    ASSERT_FALSE(atLimit.empty());
    CDibImage last;
    // Opens the last frame of the largest file allowed. At 16 pixels a frame, reaching it also has
    // to stay within the bound that ReachingAFrameIsBounded tests.
    ASSERT_TRUE(DecodeAvif(last, atLimit, kMaxAvifFrames - 1)) << last.GetLastError();
    EXPECT_EQ(last.info.frameCount, kMaxAvifFrames);
}

TEST(AvifCodec, PixelCapRefusesFromTheHeader)
{
    // The header names the size: a file whose coded picture is cut short is refused for its size as
    // the whole file is, so nothing was decoded or allocated for the pixels before.
    const std::vector<uint8_t> small = aviftest::EncodeStill(MakePicture(40, 30, 8, 1), Options{});
    // Only the size box claims 15000 x 15000, which is 225000000 pixels; the coded picture is
    // still 40 x 30. No large file is needed to pass the cap.
    const std::vector<uint8_t> huge = WithIspe(small, 15000, 15000);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint64_t cap;
        const char* message;
    };
    // Each size is just a product to compare with the cap: 40 x 30 is 1200, above 1000, and 13 x 9
    // is 117, above 100. 20000 x 20000 is 400000000, above 2^28 but below 2^30, so with the larger
    // cap the refusal comes from libavif. MaxPixels() is read while this table is built, before a
    // case sets its own cap, and the messages expect it to be 268435456.
    const Case cases[] = {
        {"size box past the cap", huge, 100000000, "Image of 15000 x 15000 pixels exceeds the limit of 100000000 pixels"},
        {"coded picture cut", PictureCut(huge), 100000000, "Image of 15000 x 15000 pixels exceeds the limit of 100000000 pixels"},
        // past libavif's own bound of 2^28 pixels: refused as the cap refuses it, or in libavif's
        // words when the cap is larger
        {"past libavif's bound", WithIspe(small, 20000, 20000), MaxPixels(),
         "Image of 20000 x 20000 pixels exceeds the limit of 268435456 pixels"},
        {"past libavif's bound, larger cap", WithIspe(small, 20000, 20000), uint64_t(1) << 30,
         "AVIF: cannot read the file's structure: BMFF parsing failed (Item ID [1] dimensions are too large [20000x20000])"},
        {"sequence past libavif's bound", WithIspe(Sequence(), 40000, 30000), MaxPixels(),
         "Image of 40000 x 30000 pixels exceeds the limit of 268435456 pixels"},
        {"lowered cap", small, 1000, "Image of 40 x 30 pixels exceeds the limit of 1000 pixels"},
        {"lowered cap, coded picture cut", PictureCut(small), 1000, "Image of 40 x 30 pixels exceeds the limit of 1000 pixels"},
        {"sequence", Sequence(), 100, "Image of 13 x 9 pixels exceeds the limit of 100 pixels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop, so each case decodes under its own cap.
        codectest::PixelCapScope scope(c.cap);
        CDibImage img;
        EXPECT_FALSE(DecodeAvif(img, c.bytes));
        EXPECT_STREQ(img.GetLastError(), c.message);
    }
}

TEST(AvifCodec, ReachingAFrameIsBounded)
{
    // Ten 2 x 2 frames with one keyframe under a cap of 4 pixels: reaching frame k decodes 4 (k + 1)
    // pixels, at most eight times the cap. With a keyframe every second frame any frame reads.
    std::vector<Picture> frames;
    for (uint32_t k = 0; k < 10; k++)
        frames.push_back(MakePicture(2, 2, 8, k));
    const std::vector<uint8_t> one = aviftest::EncodeSequence(frames, Options{}, 40);
    // The last argument puts a keyframe at every second frame. Frame 9 can then start from frame 8
    // and decodes 8 pixels, where a start from frame 0 would take 40 and pass the limit of 32.
    const std::vector<uint8_t> many = aviftest::EncodeSequence(frames, Options{}, 40, 2);
    // A cap of 4 is exactly one 2 x 2 frame, so the check on the picture's size passes and the
    // bound on the way to the frame decides. Frame 7 costs 8 * 4 = 32 pixels and is allowed, frame
    // 8 costs 36.
    codectest::PixelCapScope scope(4);
    struct Case {
        const std::vector<uint8_t>* bytes;
        int32_t frame;
        const char* message; // null: reads
    };
    const Case cases[] = {
        {&one, 7, nullptr},
        {&one, 8, "AVIF: reaching frame 8 decodes 36 pixels, the limit is 32"},
        {&many, 9, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        CDibImage img;
        const bool ok = DecodeAvif(img, *c.bytes, c.frame);
        if (c.message != nullptr) {
            EXPECT_FALSE(ok);
            EXPECT_STREQ(img.GetLastError(), c.message);
            continue;
        }
        ASSERT_TRUE(ok) << img.GetLastError();
        // Reference calls libavif directly and decodes from the first frame on, so it also shows
        // that starting at a later keyframe gives the same picture.
        ExpectPixels(img, Reference(*c.bytes, c.frame), false);
        // The 40 given to the encoder comes back as 4, the same ratio as in SequenceFrames.
        EXPECT_EQ(img.info.frameDelay, 4u);
    }
}

TEST(AvifCodec, DamagedFilesFailWithAMessage)
{
    // Alpha is needed here: the damaged payload case expects the alpha plane to be the one that
    // fails.
    const std::vector<uint8_t> good = aviftest::EncodeStill(MakePicture(24, 16, 8, 5), Options{true, true});
    const std::vector<uint8_t> sequence = Sequence();
    auto cut = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + long(n)); };
    // Overwrites bytes in place and keeps the length, so only the content is wrong. The patch has
    // to fit between at and the end of the file.
    auto patched = [&](size_t at, std::vector<uint8_t> with) {
        std::vector<uint8_t> b = good;
        std::copy(with.begin(), with.end(), b.begin() + long(at));
        return b;
    };
    // The first bytes of the coded picture (its first OBU headers) overwritten.
    auto damagedPayload = [&] {
        std::vector<uint8_t> b = good;
        const char tag[] = "mdat";
        // Steps over the four letters to the first byte of the box's content. The eight bytes from
        // there belong to the alpha plane, as the expected message shows.
        const auto at = std::search(b.begin(), b.end(), tag, tag + 4) + 4;
        std::fill(at, at + 8, 0xFF);
        return b;
    };
    // A complete box whose length is right: 4 bytes of size, 4 of type, 4 of main brand, 4 of
    // minor version and 4 of one compatible brand make 20. Neither brand is an AVIF one, so it is
    // the brand that gets refused and not a cut file.
    testutil::Bytes otherBrand;
    otherBrand.fill(3, 0).u8(20).text("ftypheic").fill(4, 0).text("mif1");
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    // The texts after the colon are libavif's own. The 667 bytes in the payload case are the coded
    // size of this very picture, and 647 is that less the 20 cut off, so another picture, other
    // options or another encoder can change both numbers.
    const Case cases[] = {
        {"empty", {}, "AVIF: empty file"},
        {"ftyp cut", cut(10), "AVIF: cannot read the file's structure: Truncated data"},
        {"other brand", otherBrand.data, "AVIF: cannot read the file's structure: Invalid ftyp"},
        {"header cut", cut(200), "AVIF: cannot read the file's structure: Truncated data"},
        {"payload cut", cut(good.size() - 20),
         "AVIF: cannot decode the picture: Truncated data (Item ID 1 tried to read 667 bytes, but only received 647 bytes)"},
        {"sequence cut", {sequence.begin(), sequence.end() - 10},
         "AVIF: cannot read the file's structure: BMFF parsing failed (Exceeded avifIO's sizeHint, possibly truncated data)"},
        {"payload damaged", damagedPayload(),
         "AVIF: cannot decode the picture: Decoding of alpha plane failed (tile->codec->getNextImage() failed)"},
        {"box size past the file", patched(0, {0x7F, 0xFF, 0xFF, 0xFF}),
         "AVIF: cannot read the file's structure: Truncated data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        codectest::ExpectQuietRefusal<CDibImageAvif>(c.bytes, 0, c.message);
    }
}

TEST(AvifCodec, RandomDamageEndsInAnImageOrAMessageAndPrintsNothing)
{
    // Between them the three files take the reader through lossless 8-bit with alpha, lossy 10-bit
    // without it, and a sequence.
    const std::vector<uint8_t> files[] = {aviftest::EncodeStill(MakePicture(16, 8, 8, 1), Options{true, true}),
                                          aviftest::EncodeStill(MakePicture(16, 8, 10, 2), Options{false, false}),
                                          Sequence()};
    // Each file gets its own fixed seed, 11 to 13, so a failure can be repeated.
    uint32_t seed = 11;
    for (const auto& bytes : files)
        codectest::DecodeDamagedCopiesQuietly(bytes, IMAGE_FORMAT_AVIF, seed++);
}

TEST(AvifCodec, AgreesWithAvifdec)
{
    // avifdec (libavif's own tool, another AV1 decoder by default) writes an 8-bit PNG that Pillow
    // reads back: the same pixels and alpha as ours.
    if (!otherreader::PillowAvailable() || std::system("avifdec --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "avifdec or Pillow missing";
    TempDir dir;
    // Both cases are lossy, so there is no known source to match, and the two readings must agree
    // on decoding and colour conversion alike. The first field is alpha, the second lossless.
    const Options cases[] = {{false, false}, {true, false}};
    for (const Options& o : cases) {
        SCOPED_TRACE(o.alpha);
        const std::vector<uint8_t> bytes = aviftest::EncodeStill(MakePicture(23, 15, 8, 4), o);
        dir.Write("in.avif", bytes);
        const std::string command = "avifdec '" + dir.Path("in.avif") + "' '" + dir.Path("out.png") + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
        const std::optional<otherreader::Picture> other = otherreader::ReadWithPillow(dir.Path("out.png"));
        ASSERT_TRUE(other.has_value());
        Picture want{other->width, other->height, 8, {other->rgba.begin(), other->rgba.end()}};
        CDibImage img;
        ASSERT_TRUE(DecodeAvif(img, bytes)) << img.GetLastError();
        ExpectPixels(img, want, o.alpha);
    }
}

TEST(AvifCodec, MisnamedFileOpensByContent)
{
    TempDir dir;
    const Picture source = MakePicture(6, 5, 8, 9);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {{"x.png", aviftest::EncodeStill(source, Options{})}, {"y.gif", Sequence()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.Write(c.name, c.bytes);
        CDibImage img;
        // Starts at a value that is not the AVIF code, which CliInfoAndFrames shows to be 10, so
        // the check below passes only if DecodeFile set it.
        uint32_t used = 0;
        ASSERT_TRUE(DecodeFile(img, dir.Path(c.name).c_str(), FormatForOpening(dir.Path(c.name)), used))
            << img.GetLastError();
        EXPECT_EQ(used, IMAGE_FORMAT_AVIF);
        ExpectPixels(img, Reference(c.bytes), false);
    }
}

TEST(AvifCodec, CliInfoAndFrames)
{
    TempDir dir;
    dir.Write("seq.avif", Sequence());
    const testutil::RunResult info = testutil::RunCli({"info", dir.Path("seq.avif"), "--frame", "2"});
    EXPECT_EQ(info.status, 0) << info.err;
    // The text is matched as one piece, so the order of the fields counts as well as their values.
    // A sequence without alpha is reported as 24 bits per pixel.
    EXPECT_NE(info.out.find("\"format\":\"AVIF\",\"formatCode\":10,\"width\":13,\"height\":9,\"bpp\":24"),
              std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("\"frameCount\":3"), std::string::npos) << info.out;
    const testutil::RunResult past = testutil::RunCli({"info", dir.Path("seq.avif"), "--frame", "3"});
    EXPECT_NE(past.status, 0);
    EXPECT_NE(past.err.find("AVIF frame 3 not found: the file has 3 frames"), std::string::npos) << past.err;
}

TEST(AvifCodec, LosslessWritingKeepsEveryPixel)
{
    // Quality 100: quantizer 0 with the identity matrix, so RGB and alpha come back exactly.
    for (codectest::WriterCase& c : codectest::WriterCases()) {
        SCOPED_TRACE(c.name);
        // The expected pixels are taken from the image before it is written, so they do not depend
        // on what Encode does.
        const Picture want = Expected(*c.image);
        const std::vector<uint8_t> bytes = Write(*c.image, 100);
        CDibImage back;
        ASSERT_TRUE(DecodeAvif(back, bytes)) << back.GetLastError();
        // Alpha is compared only when some pixel of the source is not opaque.
        ExpectPixels(back, want, codectest::AnyTransparent(want.rgba));
    }
}

TEST(AvifCodec, LossyWritingAgreesWithAvifdec)
{
    if (!AvifToolsAvailable())
        GTEST_SKIP() << "avifdec, avifenc or Pillow missing";
    TempDir dir;
    for (codectest::LossyCase& c : codectest::LossyCases(-1, 0, 70)) {
        SCOPED_TRACE(c.name);
        const Picture source = Expected(*c.image);
        const std::vector<uint8_t> bytes = Write(*c.image, c.quality);
        const std::optional<AvifdecResult> other = ReadWithAvifdec(dir, bytes);
        ASSERT_TRUE(other.has_value());
        CDibImage back;
        ASSERT_TRUE(DecodeAvif(back, bytes)) << back.GetLastError();
        const bool alpha = codectest::AnyTransparent(source.rgba);
        // Both readers take the same written file, so this tests the reading of it; the loss
        // against the source is checked separately below.
        ExpectPixels(back, other->picture, alpha);
        // Shows that colours really were lost. If the writer ignored the quality and stayed
        // lossless, the agreement above would still hold.
        EXPECT_GT(codectest::MaxDifference(back, *c.image), 0);
        // Lossy colours, but the alpha plane is coded losslessly.
        for (size_t i = 3; alpha && i < source.rgba.size(); i += 4)
            ASSERT_EQ(other->picture.rgba[i], source.rgba[i]) << i / 4;
    }
}

TEST(AvifCodec, QualitySetsTheQuantizerAsAvifencDoes)
{
    struct Mapping {
        int quality, quantizer;
    };
    // The pairs follow (100 - quality) * 63 / 100, rounded: quality 80 gives 12.6 and so 13,
    // quality 50 gives 31.5 and so 32. Values outside 0 to 100 count as the nearer end. This part
    // needs no outside program and runs before the test can skip.
    const Mapping mappings[] = {{0, 63}, {1, 62}, {50, 32}, {60, 25}, {80, 13}, {99, 1}, {100, 0}, {-3, 63}, {140, 0}};
    for (const Mapping& m : mappings)
        EXPECT_EQ(AvifQuantizerForQuality(m.quality), m.quantizer) << m.quality;
    // The file is the one avifenc writes at the same settings (speed 6, 4:4:4, full range, alpha
    // lossless; as many threads as the program uses).
    if (!AvifToolsAvailable())
        GTEST_SKIP() << "avifdec, avifenc or Pillow missing";
    TempDir dir;
    std::unique_ptr<CDibImage> image = codectest::WithRandomAlpha(testutil::MakeRandom(45, 30, 24, 9), 2);
    // PNG keeps every pixel and alpha value, so avifenc starts from the same picture as our
    // writer.
    ASSERT_TRUE(image->Encode(dir.Path("in.png").c_str(), IMAGE_FORMAT_PNG));
    struct Case {
        int quality;
        const char* flags;
    };
    // The flags repeat the mapping above, 80 to 13 and 0 to 63.
    const Case cases[] = {{-1, ""}, {80, "--min 13 --max 13"}, {0, "--min 63 --max 63"}, {100, "--lossless"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quality);
        ASSERT_TRUE(codectest::Succeeds("avifenc -s 6 -j " + std::to_string(UsableProcessors()) + " " + c.flags + " '" +
                                        dir.Path("in.png") + "' '" + dir.Path("avifenc.avif") + "' >/dev/null 2>&1"));
        // Compares whole files byte for byte, which works only while avifenc and this program use
        // the same encoder.
        EXPECT_EQ(Write(*image, c.quality), dir.Read("avifenc.avif"));
    }
}

TEST(AvifCodec, ColourProfileTravelsBothWays)
{
    if (!AvifToolsAvailable())
        GTEST_SKIP() << "avifdec, avifenc or Pillow missing";
    TempDir dir;
    const std::vector<uint8_t> profile = codectest::MakeIccProfile(2);
    // Ours, lossless and lossy: read back, seen by avifdec, the pixels those of the file without it.
    for (int quality : {100, 50}) {
        SCOPED_TRACE(quality);
        const std::unique_ptr<CDibImage> image(testutil::MakeRandom(14, 11, 24, 2));
        // Has to be written before the profile is set on the image, as it is the file without one
        // that the other is compared with.
        const std::vector<uint8_t> plain = Write(*image, quality);
        image->info.iccProfile = codectest::SharedProfile(2);
        const std::vector<uint8_t> bytes = Write(*image, quality);
        CDibImage back, backPlain;
        ASSERT_TRUE(DecodeAvif(back, bytes)) << back.GetLastError();
        ASSERT_TRUE(DecodeAvif(backPlain, plain)) << backPlain.GetLastError();
        ASSERT_TRUE(back.info.iccProfile);
        EXPECT_EQ(*back.info.iccProfile, profile);
        EXPECT_FALSE(backPlain.info.iccProfile);
        // Compares the two files as read back and not with the source, so it also holds at quality
        // 50, where both have lost the same.
        EXPECT_EQ(codectest::MaxDifference(back, backPlain), 0);
        const std::optional<AvifdecResult> other = ReadWithAvifdec(dir, bytes);
        ASSERT_TRUE(other.has_value());
        EXPECT_EQ(other->profile, profile);
    }
    // A profile avifenc put in is read.
    dir.Write("profile.icc", profile);
    codectest::RandomPng(dir.Path("in.png"), 8, 6, 3);
    ASSERT_TRUE(codectest::Succeeds("avifenc --icc '" + dir.Path("profile.icc") + "' '" + dir.Path("in.png") + "' '" +
                                    dir.Path("with.avif") + "' >/dev/null 2>&1"));
    CDibImage img;
    ASSERT_TRUE(DecodeAvif(img, dir.Read("with.avif"))) << img.GetLastError();
    ASSERT_TRUE(img.info.iccProfile);
    EXPECT_EQ(*img.info.iccProfile, profile);
}

TEST(AvifCodec, WritingRefusesWhatAv1CannotHoldAndPrintsNothing)
{
    // One pixel wider than the 65536 that AV1 allows, but only one row high, so the pixel count
    // stays small and the encoder is what refuses it.
    CDibImage wide(65537, 1, 24, IMAGE_FORMAT_BMP);
    CImageStream stream(CImageStream::MemoryKind);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(wide.Encode(stream, IMAGE_FORMAT_AVIF));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_STREQ(wide.GetLastError(), "AVIF: cannot encode the picture: Encoding of color planes failed "
                                      "(aom_codec_enc_init() failed: Invalid parameter: g_w out of range [1..65536])");
    CDibImage empty;
    EXPECT_FALSE(empty.Encode(stream, IMAGE_FORMAT_AVIF));
    EXPECT_STREQ(empty.GetLastError(), "No image to write");
    // The stream served both failed calls, so this shows that neither left any bytes in it.
    EXPECT_EQ(stream.Size(), 0);
}

TEST(AvifCodec, CliConvertWritesAtTheQuality)
{
    TempDir dir;
    const std::unique_ptr<CDibImage> image = codectest::RandomPng(dir.Path("in.png"), 30, 20, 12);
    // The file returned is the one for the last quality in the list, so 100 has to stay last for
    // the exact comparison below.
    const std::vector<uint8_t> last = codectest::ConvertAtQualities(dir, *image, "avif", IMAGE_FORMAT_AVIF, {-1, 80, 100});
    CDibImage back;
    ASSERT_TRUE(DecodeAvif(back, last));
    EXPECT_EQ(codectest::MaxDifference(back, *image), 0); // quality 100 is lossless
}
