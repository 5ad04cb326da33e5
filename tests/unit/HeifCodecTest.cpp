// HEIF reader, through the class: still pictures of 8, 10 and 12 bits with and without alpha
// against heif-convert's reading of the same file, several top-level images as frames (the
// primary one first), the ICC profile, the pixel cap from the handle and for grid canvases,
// damaged files; then through the registry and the command line. The files are made here by
// heif-enc from PNG files written by the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <libheif/heif.h>

#include "CodecTestUtil.h"
#include "HeifTestUtil.h"
#include "OtherReader.h"
#include "TestUtil.h"
#include "core/Limits.h"
#include "formats/DibImageHeif.h"
#include "formats/FormatRegistry.h"

using testutil::TempDir;

namespace {

using heiftest::Picture;

// Gradients with a little noise, samples of 8 or 16 bits (12-bit ones scaled up).
Picture MakePicture(int width, int height, int depth, bool alpha, uint32_t seed)
{
    Picture p{width, height, depth, alpha, codectest::GradientSamples(width, height, depth == 16 ? 12 : 8, seed)};
    if (depth == 16)
        for (uint16_t& v : p.rgba)
            v = uint16_t(v << 4 | v >> 8);
    return p;
}

bool DecodeHeif(CDibImage& img, const std::vector<uint8_t>& bytes, int32_t frame = 0)
{
    return codectest::DecodeWithCodec<CDibImageHeif>(img, bytes, frame);
}

bool ToolsAvailable()
{
    return heiftest::HeifEncAvailable() && otherreader::PillowAvailable() &&
           std::system("heif-convert --help >/dev/null 2>&1") == 0;
}

#define SKIP_WITHOUT_TOOLS()                                                                                           \
    if (!ToolsAvailable())                                                                                             \
    GTEST_SKIP() << "heif-enc, heif-convert or Pillow missing"

// heif-convert's reading of every top-level image in the file's order, through its PNG files as
// Pillow reads them (16-bit files: the high byte of each sample).
std::vector<otherreader::Picture> HeifConvert(const std::vector<uint8_t>& bytes)
{
    TempDir dir;
    dir.Write("in.heic", bytes);
    const std::string command = "heif-convert --quiet '" + dir.Path("in.heic") + "' '" + dir.Path("out.png") + "' >/dev/null 2>&1";
    std::vector<otherreader::Picture> pictures;
    if (std::system(command.c_str()) != 0) {
        ADD_FAILURE() << "heif-convert refused the file";
        return pictures;
    }
    std::vector<std::string> names = {dir.Path("out.png")};
    if (!std::filesystem::exists(names[0])) {
        names.clear();
        for (int k = 1; std::filesystem::exists(dir.Path("out-" + std::to_string(k) + ".png")); k++)
            names.push_back(dir.Path("out-" + std::to_string(k) + ".png"));
    }
    for (const std::string& name : names) {
        std::optional<otherreader::Picture> p = otherreader::ReadWithPillow(name);
        if (!p) {
            ADD_FAILURE() << "Pillow cannot read " << name;
            return {};
        }
        pictures.push_back(*p);
    }
    return pictures;
}

void ExpectPixels(const CDibImage& img, const otherreader::Picture& want, bool alpha)
{
    codectest::ExpectRgbaPixels(img, want.width, want.height, want.rgba, alpha);
}

// Offset of the n-th box of the given type (its size field), searched as bytes.
size_t BoxAt(const std::vector<uint8_t>& bytes, const char* type, int n = 0)
{
    size_t from = 0;
    for (;;) {
        const auto at = std::search(bytes.begin() + long(from), bytes.end(), type, type + 4);
        if (at == bytes.end())
            return std::string::npos;
        if (n-- == 0)
            return size_t(at - bytes.begin()) - 4;
        from = size_t(at - bytes.begin()) + 4;
    }
}

void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        bytes[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

// heif-enc writes every picture as a grid of coded tiles: the tile's spatial-extents box (ispe)
// comes first, then the image's own. This sets the image's.
std::vector<uint8_t> WithImageSize(std::vector<uint8_t> bytes, uint32_t width, uint32_t height)
{
    const size_t at = BoxAt(bytes, "ispe", 1);
    EXPECT_NE(at, std::string::npos);
    Put32(bytes, at + 12, width);
    Put32(bytes, at + 16, height);
    return bytes;
}

// The grid descriptor (in the idat box: version, flags, rows - 1, columns - 1, then the canvas
// width and height in 16 bits) with the canvas size changed; the announced size stays.
std::vector<uint8_t> WithGridCanvas(std::vector<uint8_t> bytes, uint16_t width, uint16_t height)
{
    const size_t at = BoxAt(bytes, "idat");
    EXPECT_NE(at, std::string::npos);
    bytes[at + 12] = uint8_t(width >> 8);
    bytes[at + 13] = uint8_t(width);
    bytes[at + 14] = uint8_t(height >> 8);
    bytes[at + 15] = uint8_t(height);
    return bytes;
}

uint32_t Get32(const std::vector<uint8_t>& bytes, size_t at)
{
    return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
}

// The primary image of a file heif-enc wrote, turned by its own rotation property: an irot box
// (quarter turns anticlockwise) added to the property container (ipco) and named, as essential, in
// the primary item's associations (ipma, version 0 with 7-bit indexes as heif-enc writes it); the
// boxes around grow, and the item locations (iloc, version 1 with 4-byte base offsets) that point
// past them move.
std::vector<uint8_t> WithRotation(std::vector<uint8_t> bytes, uint8_t quarterTurns)
{
    const size_t meta = BoxAt(bytes, "meta"), iloc = BoxAt(bytes, "iloc"), iprp = BoxAt(bytes, "iprp");
    const size_t ipco = BoxAt(bytes, "ipco"), ipma = BoxAt(bytes, "ipma"), pitm = BoxAt(bytes, "pitm");
    const uint32_t primary = uint32_t(bytes[pitm + 12]) << 8 | bytes[pitm + 13];
    int properties = 0;
    for (size_t at = ipco + 8; at < ipco + Get32(bytes, ipco); at += Get32(bytes, at))
        properties++;
    EXPECT_LT(properties, 127);
    EXPECT_EQ(Get32(bytes, ipma + 8), 0u);
    size_t countAt = 0, associationAt = 0;
    for (size_t at = ipma + 16, e = 0; e < Get32(bytes, ipma + 12); e++, at += 3 + bytes[at + 2])
        if ((uint32_t(bytes[at]) << 8 | bytes[at + 1]) == primary) {
            countAt = at + 2;
            associationAt = at + 3 + bytes[at + 2];
        }
    EXPECT_NE(countAt, 0u);
    EXPECT_EQ(bytes[iloc + 8], 1);
    EXPECT_EQ(bytes[iloc + 12], 0x44);
    EXPECT_EQ(bytes[iloc + 13] >> 4, 4);
    const uint8_t added = 9 + 1;
    for (size_t at = iloc + 16, item = 0; item < (size_t(bytes[iloc + 14]) << 8 | bytes[iloc + 15]); item++) {
        if ((bytes[at + 3] & 0x0F) == 0)
            Put32(bytes, at + 6, Get32(bytes, at + 6) + added);
        at += 12 + 8 * (size_t(bytes[at + 10]) << 8 | bytes[at + 11]);
    }
    for (size_t box : {meta, iprp})
        Put32(bytes, box, Get32(bytes, box) + added);
    Put32(bytes, ipco, Get32(bytes, ipco) + 9);
    Put32(bytes, ipma, Get32(bytes, ipma) + 1);
    bytes[countAt]++;
    bytes.insert(bytes.begin() + long(associationAt), uint8_t(0x80 | (properties + 1)));
    const uint8_t irot[] = {0, 0, 0, 9, 'i', 'r', 'o', 't', uint8_t(quarterTurns & 3)};
    bytes.insert(bytes.begin() + long(ipco + Get32(bytes, ipco) - 9), std::begin(irot), std::end(irot));
    return bytes;
}

// The first bytes of the coded picture (its first NAL unit headers) overwritten: the file's
// structure reads, its picture does not decode.
std::vector<uint8_t> PayloadDamaged(std::vector<uint8_t> bytes)
{
    std::fill_n(bytes.begin() + long(BoxAt(bytes, "mdat") + 8), 12, 0xFF);
    return bytes;
}

// The width in the tile's HEVC sequence parameter set made 66 instead of 64: one bit of its
// Exp-Golomb code, after the level byte 0x1e, sequence parameter set id 0 and chroma format 1 (4:2:0).
std::vector<uint8_t> SpsWidth66(std::vector<uint8_t> bytes)
{
    const uint8_t code[] = {0x1e, 0xa0, 0x20, 0x81};
    const auto at = std::search(bytes.begin(), bytes.end(), std::begin(code), std::end(code));
    EXPECT_NE(at, bytes.end());
    if (at != bytes.end())
        at[2] = 0x21;
    return bytes;
}

std::vector<Picture> ThreePictures()
{
    return {MakePicture(13, 9, 8, false, 1), MakePicture(13, 9, 8, true, 2), MakePicture(10, 6, 8, false, 3)};
}

} // namespace

TEST(HeifCodec, StillPictures)
{
    SKIP_WITHOUT_TOOLS();
    struct Case {
        const char* name;
        int width, height, depth;
        bool alpha;
        std::string options;
        int closeTo; // at most this far from the source samples (-1: not checked)
    };
    const Case cases[] = {
        {"near-lossless rgb", 17, 11, 8, false, heiftest::NearLossless(), 2},
        {"near-lossless rgba", 9, 14, 8, true, heiftest::NearLossless(), 2},
        {"lossy rgb", 33, 20, 8, false, "-q 80", -1},
        {"lossy rgba", 21, 7, 8, true, "-q 80", -1},
        {"10-bit rgb", 16, 10, 16, false, "-b 10 -q 90", -1},
        {"10-bit rgba", 12, 9, 16, true, "-b 10 -q 90", -1},
        {"12-bit near-lossless rgb", 7, 6, 16, false, std::string("-b 12 ") + heiftest::NearLossless(), -1},
        {"one pixel", 1, 1, 8, false, heiftest::NearLossless(), 2},
        {"odd sizes", 5, 3, 8, false, "-q 70", -1},
        // Megabytes of samples: their rows are stored by several threads at once.
        {"rgba, rows shared out", 700, 800, 8, true, "-q 80", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Picture source = MakePicture(c.width, c.height, c.depth, c.alpha, uint32_t(c.width));
        const std::vector<uint8_t> bytes = heiftest::Encode({source}, c.options);
        ASSERT_FALSE(bytes.empty());
        CDibImage img;
        ASSERT_TRUE(DecodeHeif(img, bytes)) << img.GetLastError();
        EXPECT_EQ(img.info.formatCode, IMAGE_FORMAT_HEIF);
        EXPECT_EQ(img.info.frameCount, 1);
        EXPECT_EQ(img.info.iccProfile, nullptr);
        const std::vector<otherreader::Picture> reference = HeifConvert(bytes);
        ASSERT_EQ(reference.size(), 1u);
        ExpectPixels(img, reference[0], c.alpha);
        if (c.closeTo < 0)
            continue;
        int worst = 0;
        for (int y = 0; y < c.height; y++)
            for (int x = 0; x < c.width; x++) {
                const RGBQUAD got = img.GetPixelColor(x, c.height - 1 - y);
                const uint16_t* s = &source.rgba[(size_t(y) * size_t(c.width) + size_t(x)) * 4];
                worst = std::max({worst, std::abs(got.rgbRed - s[0]), std::abs(got.rgbGreen - s[1]),
                                  std::abs(got.rgbBlue - s[2])});
            }
        EXPECT_LE(worst, c.closeTo);
    }
}

TEST(HeifCodec, PremultipliedColoursComeOutStraight)
{
    // heif-enc marks the alpha of a picture it is told is premultiplied; libheif (and heif-convert)
    // give the colours as stored, the image holds them divided by their alpha.
    SKIP_WITHOUT_TOOLS();
    Picture source = MakePicture(12, 8, 8, true, 6);
    for (size_t i = 0; i < source.rgba.size(); i += 4)
        for (size_t c = 0; c < 3; c++)
            source.rgba[i + c] = uint16_t(source.rgba[i + c] * source.rgba[i + 3] / 255);
    const std::vector<uint8_t> bytes =
        heiftest::Encode({source}, std::string(heiftest::NearLossless()) + " --premultiplied-alpha");
    ASSERT_FALSE(bytes.empty());
    const std::vector<otherreader::Picture> stored = HeifConvert(bytes);
    ASSERT_EQ(stored.size(), 1u);
    otherreader::Picture want = stored[0];
    int changed = 0;
    for (size_t i = 0; i < want.rgba.size(); i += 4) {
        const int a = want.rgba[i + 3];
        for (size_t c = 0; c < 3 && a != 0; c++) {
            const uint8_t straight = uint8_t(std::min(255, (want.rgba[i + c] * 255 + a / 2) / a));
            changed += straight != want.rgba[i + c];
            want.rgba[i + c] = straight;
        }
    }
    EXPECT_GT(changed, 0);
    CDibImage img;
    ASSERT_TRUE(DecodeHeif(img, bytes)) << img.GetLastError();
    ExpectPixels(img, want, true);
}

TEST(HeifCodec, DeepSamplesKeepTheirHighByte)
{
    // libheif's own samples of a 10-bit file, scaled to 16 bits and cut to their high byte, are the
    // image's (libheif's own reduction to 8 bits rounds instead, which differs for 3 in 4 values).
    SKIP_WITHOUT_TOOLS();
    const std::vector<uint8_t> bytes = heiftest::Encode({MakePicture(32, 8, 16, false, 4)}, "-b 10 -q 90");
    ASSERT_FALSE(bytes.empty());
    heif_context* context = heif_context_alloc();
    ASSERT_EQ(heif_context_read_from_memory_without_copy(context, bytes.data(), bytes.size(), nullptr).code, heif_error_Ok);
    heif_image_handle* handle = nullptr;
    ASSERT_EQ(heif_context_get_primary_image_handle(context, &handle).code, heif_error_Ok);
    heif_image* picture = nullptr;
    ASSERT_EQ(heif_decode_image(handle, &picture, heif_colorspace_RGB, heif_chroma_interleaved_RRGGBB_LE, nullptr).code,
              heif_error_Ok);
    ASSERT_EQ(heif_image_get_bits_per_pixel_range(picture, heif_channel_interleaved), 10);
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(picture, heif_channel_interleaved, &stride);
    std::vector<uint16_t> want;
    int rounded = 0;
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 32; x++) {
            for (int c = 0; c < 3; c++) {
                const uint8_t* s = plane + size_t(y) * size_t(stride) + size_t(x) * 6 + size_t(c) * 2;
                const uint32_t v = uint32_t(s[0]) | uint32_t(s[1]) << 8;
                want.push_back(uint16_t(((v * 65535 + 511) / 1023) >> 8));
                rounded += want.back() != (v * 255 + 511) / 1023;
            }
            want.push_back(255);
        }
    heif_image_release(picture);
    heif_image_handle_release(handle);
    heif_context_free(context);
    EXPECT_GT(rounded, 0);
    CDibImage img;
    ASSERT_TRUE(DecodeHeif(img, bytes)) << img.GetLastError();
    codectest::ExpectRgbaPixels(img, 32, 8, want, false);
}

TEST(HeifCodec, TopLevelImagesAreFramesPrimaryFirst)
{
    SKIP_WITHOUT_TOOLS();
    const std::vector<uint8_t> bytes = heiftest::Encode(ThreePictures(), heiftest::NearLossless());
    ASSERT_FALSE(bytes.empty());
    const std::vector<otherreader::Picture> reference = HeifConvert(bytes);
    ASSERT_EQ(reference.size(), 3u);
    const bool alpha[] = {false, true, false};
    for (int32_t k = 0; k < 3; k++) {
        SCOPED_TRACE(k);
        CDibImage img;
        ASSERT_TRUE(DecodeHeif(img, bytes, k)) << img.GetLastError();
        EXPECT_EQ(img.info.frameCount, 3);
        ExpectPixels(img, reference[size_t(k)], alpha[k]);
    }
    // The primary item (pitm) made the second image: it is frame 0, the others follow in the
    // file's order.
    std::vector<uint8_t> second = bytes;
    const size_t pitm = BoxAt(second, "pitm");
    ASSERT_NE(pitm, std::string::npos);
    heif_context* context = heif_context_alloc();
    ASSERT_EQ(heif_context_read_from_memory_without_copy(context, bytes.data(), bytes.size(), nullptr).code, heif_error_Ok);
    heif_item_id ids[3] = {};
    ASSERT_EQ(heif_context_get_list_of_top_level_image_IDs(context, ids, 3), 3);
    heif_context_free(context);
    ASSERT_LT(ids[1], 65536u);
    second[pitm + 12] = uint8_t(ids[1] >> 8);
    second[pitm + 13] = uint8_t(ids[1]);
    const int order[] = {1, 0, 2};
    for (int32_t k = 0; k < 3; k++) {
        SCOPED_TRACE(k);
        CDibImage img;
        ASSERT_TRUE(DecodeHeif(img, second, k)) << img.GetLastError();
        ExpectPixels(img, reference[size_t(order[k])], alpha[order[k]]);
    }
}

TEST(HeifCodec, RotationIsApplied)
{
    // A 6 x 4 picture with a rotation property of a quarter turn anticlockwise reads upright as a
    // 4 x 6 image: the unturned picture turned, as heif-convert shows it too.
    SKIP_WITHOUT_TOOLS();
    const std::vector<uint8_t> bytes = heiftest::Encode({MakePicture(6, 4, 8, false, 8)}, heiftest::NearLossless());
    ASSERT_FALSE(bytes.empty());
    const std::vector<uint8_t> turned = WithRotation(bytes, 1);
    CDibImage plain, upright;
    ASSERT_TRUE(DecodeHeif(plain, bytes)) << plain.GetLastError();
    ASSERT_TRUE(DecodeHeif(upright, turned)) << upright.GetLastError();
    ASSERT_EQ(upright.GetWidth(), 4);
    ASSERT_EQ(upright.GetHeight(), 6);
    int wrong = 0;
    // Counted from the top: the turned (x, y) is the plain (5 - y, x).
    for (int y = 0; y < 6; y++)
        for (int x = 0; x < 4; x++) {
            const RGBQUAD a = upright.GetPixelColor(x, 5 - y), b = plain.GetPixelColor(5 - y, 3 - x);
            wrong += a.rgbRed != b.rgbRed || a.rgbGreen != b.rgbGreen || a.rgbBlue != b.rgbBlue;
        }
    EXPECT_EQ(wrong, 0);
    const std::vector<otherreader::Picture> reference = HeifConvert(turned);
    ASSERT_EQ(reference.size(), 1u);
    ExpectPixels(upright, reference[0], false);
}

TEST(HeifCodec, FramesPastTheFileAreRefused)
{
    SKIP_WITHOUT_TOOLS();
    const std::vector<uint8_t> several = heiftest::Encode(ThreePictures(), "-q 80");
    const std::vector<uint8_t> still = heiftest::Encode({MakePicture(4, 4, 8, false, 7)}, "-q 80");
    struct Case {
        const std::vector<uint8_t>* bytes;
        int32_t frame;
        const char* message;
    };
    const Case cases[] = {
        {&several, 3, "HEIF frame 3 not found: the file has 3 frames"},
        {&several, -1, "HEIF frame -1 not found: the file has 3 frames"},
        {&still, 1, "HEIF frame 1 not found: the file has 1 frame"},
        {&still, kMaxHeifImages, "HEIF frame past the frames read (4096, the limit is 4096)"},
    };
    for (const Case& c : cases) {
        CDibImage img;
        EXPECT_FALSE(DecodeHeif(img, *c.bytes, c.frame));
        EXPECT_STREQ(img.GetLastError(), c.message);
        EXPECT_FALSE(img.IsValid());
    }
}

TEST(HeifCodec, IccProfileIsKept)
{
    // Pillow writes a PNG file with its own sRGB profile, heif-enc carries the profile over (a
    // colr box of type prof): the image holds its very bytes. Files without one hold none.
    SKIP_WITHOUT_TOOLS();
    TempDir dir;
    const std::string script = "/usr/bin/python3 -c 'import sys\n"
                               "from PIL import Image, ImageCms\n"
                               "icc = ImageCms.ImageCmsProfile(ImageCms.createProfile(\"sRGB\")).tobytes()\n"
                               "open(sys.argv[2], \"wb\").write(icc)\n"
                               "Image.new(\"RGB\", (6, 5), (200, 100, 50)).save(sys.argv[1], icc_profile=icc)\n' '" +
                               dir.Path("icc.png") + "' '" + dir.Path("profile.icc") + "'";
    ASSERT_EQ(std::system(script.c_str()), 0);
    const std::vector<uint8_t> profile = heiftest::ReadBytes(dir.Path("profile.icc"));
    ASSERT_GT(profile.size(), 128u);
    const std::vector<uint8_t> bytes = heiftest::EncodeFiles({dir.Path("icc.png")}, "-q 90", dir.Path(""));
    ASSERT_FALSE(bytes.empty());
    CDibImage img;
    ASSERT_TRUE(DecodeHeif(img, bytes)) << img.GetLastError();
    ASSERT_NE(img.info.iccProfile, nullptr);
    EXPECT_EQ(*img.info.iccProfile, profile);
    // Copies share it.
    CDibImage copy(img, true, false, false);
    EXPECT_EQ(copy.info.iccProfile, img.info.iccProfile);
}

TEST(HeifCodec, PixelCapRefusesFromTheHandle)
{
    // The size the file announces is refused before anything is decoded: a file whose coded picture
    // is damaged is refused for its size as the whole file is.
    SKIP_WITHOUT_TOOLS();
    const std::vector<uint8_t> small = heiftest::Encode({MakePicture(40, 30, 8, false, 1)}, "-q 80");
    ASSERT_FALSE(small.empty());
    const std::vector<uint8_t> huge = WithImageSize(small, 20000, 20000);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint64_t cap;
        const char* message;
    };
    const Case cases[] = {
        {"announced size past the cap", huge, MaxPixels(), "Image of 20000 x 20000 pixels exceeds the limit of 268435456 pixels"},
        {"coded picture damaged", PayloadDamaged(huge), MaxPixels(), "Image of 20000 x 20000 pixels exceeds the limit of 268435456 pixels"},
        {"larger cap", WithImageSize(small, 40000, 40000), uint64_t(1) << 30,
         "Image of 40000 x 40000 pixels exceeds the limit of 1073741824 pixels"},
        // past the longest side the cap allows: libheif refuses it while reading, in the cap's words
        {"one side past the cap", WithImageSize(small, 300000000, 1), MaxPixels(),
         "Image of 300000000 x 1 pixels exceeds the limit of 268435456 pixels"},
        {"lowered cap", small, 1000, "Image of 40 x 30 pixels exceeds the limit of 1000 pixels"},
        {"lowered cap, coded picture damaged", PayloadDamaged(small), 1000, "Image of 40 x 30 pixels exceeds the limit of 1000 pixels"},
        {"second image", heiftest::Encode(ThreePictures(), "-q 80"), 100, "Image of 13 x 9 pixels exceeds the limit of 100 pixels"},
        // A grid canvas of 65535 x 65535 (12 GiB of samples) behind an announced 40 x 30: libheif
        // would allocate it whole; its side bound refuses it first.
        {"grid canvas past the announced size", WithGridCanvas(small, 65535, 65535), MaxPixels(),
         "Image of 65535 x 65535 pixels exceeds the limit of 268435456 pixels"},
        {"grid canvas within the cap, past the announced size", WithGridCanvas(small, 4000, 3000), MaxPixels(),
         "HEIF: cannot decode the picture: Memory allocation error: Security limit exceeded: Image size 4000x3000 "
         "exceeds the maximum image size 1025x1025"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        codectest::PixelCapScope scope(c.cap);
        CDibImage img;
        EXPECT_FALSE(DecodeHeif(img, c.bytes));
        EXPECT_STREQ(img.GetLastError(), c.message);
    }
}

TEST(HeifCodec, DamagedFilesFailWithAMessage)
{
    SKIP_WITHOUT_TOOLS();
    const std::vector<uint8_t> good = heiftest::Encode({MakePicture(24, 16, 8, true, 5)}, heiftest::NearLossless());
    ASSERT_FALSE(good.empty());
    auto cut = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + long(n)); };
    auto patched = [&](size_t at, std::vector<uint8_t> with) {
        std::vector<uint8_t> b = good;
        std::copy(with.begin(), with.end(), b.begin() + long(at));
        return b;
    };
    testutil::Bytes otherBrand;
    otherBrand.fill(3, 0).u8(20).text("ftypavif").fill(4, 0).text("mif1");
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string message;
        bool start = false; // the message starts so (the rest names an offset the encoder decides)
    };
    const Case cases[] = {
        {"empty", {}, "HEIF: empty file"},
        {"ftyp cut", cut(10), "HEIF: cannot read the file's structure: Invalid input: No 'ftyp' box"},
        {"no meta box", otherBrand.data, "HEIF: cannot read the file's structure: Invalid input: No 'meta' box"},
        {"header cut", cut(200), "HEIF: cannot read the file's structure: Invalid input: No 'meta' box"},
        {"payload cut", cut(good.size() - 20),
         "HEIF: cannot read the file's structure: Invalid input: Unexpected end of file: Extent in iloc box references "
         "data outside of file bounds (points to file position ", true},
        {"payload damaged", PayloadDamaged(good),
         "HEIF: cannot decode the picture: Invalid input: Unspecified: NAL stream was rejected because a NAL unit size is "
         "invalid."},
        // libde265 refuses the tile's parameter set (a width of 66, not a whole number of coding
        // blocks), and would write that on stderr
        {"parameter set damaged", SpsWidth66(heiftest::Encode({MakePicture(4, 4, 8, false, 3)}, "-q 50")), "HEIF: cannot decode the picture: Decoder plugin generated an error: Unspecified"},
        // libheif takes a first box that runs past the file for no ftyp box at all
        {"box size past the file", patched(0, {0x7F, 0xFF, 0xFF, 0xFF}),
         "HEIF: cannot read the file's structure: Invalid input: No 'ftyp' box"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDibImage img;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(DecodeHeif(img, c.bytes));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        const std::string got = img.GetLastError();
        EXPECT_EQ(c.start ? got.substr(0, c.message.size()) : got, c.message);
    }
}

TEST(HeifCodec, OtherOutputWhileDecodingComesThrough)
{
    // While one thread decodes files libde265 complains about, another writes to stderr: every line
    // of the other thread's arrives, none of libde265's.
    SKIP_WITHOUT_TOOLS();
    const std::vector<uint8_t> broken = SpsWidth66(heiftest::Encode({MakePicture(4, 4, 8, false, 3)}, "-q 50"));
    testing::internal::CaptureStderr();
    std::thread decoder([&] {
        for (int i = 0; i < 40; i++) {
            CDibImage img;
            EXPECT_FALSE(DecodeHeif(img, broken));
        }
    });
    std::string want;
    for (int k = 0; k < 200; k++) {
        const std::string line = "other output " + std::to_string(k) + "\n";
        want += line;
        ASSERT_EQ(write(STDERR_FILENO, line.data(), line.size()), ssize_t(line.size()));
    }
    decoder.join();
    const std::string got = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got.find("SPS error"), std::string::npos) << got;
    // Lines written while a decode was running come when it ends, each whole and in order.
    EXPECT_EQ(got, want);
}

TEST(HeifCodec, RandomDamageEndsInAnImageOrAMessageAndPrintsNothing)
{
    SKIP_WITHOUT_TOOLS();
    const std::vector<uint8_t> files[] = {heiftest::Encode({MakePicture(16, 8, 8, true, 1)}, heiftest::NearLossless()),
                                          heiftest::Encode({MakePicture(16, 8, 16, false, 2)}, "-b 10 -q 60"),
                                          heiftest::Encode(ThreePictures(), "-q 60")};
    uint32_t seed = 21;
    for (const auto& bytes : files) {
        ASSERT_FALSE(bytes.empty());
        testing::internal::CaptureStderr();
        codectest::DecodeDamagedCopies(bytes, IMAGE_FORMAT_HEIF, seed++);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

TEST(HeifCodec, MisnamedFileOpensByContent)
{
    SKIP_WITHOUT_TOOLS();
    TempDir dir;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {{"x.jpg", heiftest::Encode({MakePicture(6, 5, 8, false, 9)}, "-q 80")},
                          {"y.png", heiftest::Encode(ThreePictures(), "-q 80")},
                          {"z.avif", heiftest::Encode({MakePicture(6, 5, 8, false, 9)}, "-q 80")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.Write(c.name, c.bytes);
        CDibImage img;
        uint32_t used = 0;
        ASSERT_TRUE(DecodeFile(img, dir.Path(c.name).c_str(), FormatForOpening(dir.Path(c.name)), used))
            << img.GetLastError();
        EXPECT_EQ(used, IMAGE_FORMAT_HEIF);
        ExpectPixels(img, HeifConvert(c.bytes)[0], false);
    }
}

TEST(HeifCodec, CliInfoConvertAndFrames)
{
    SKIP_WITHOUT_TOOLS();
    TempDir dir;
    const std::vector<uint8_t> bytes = heiftest::Encode(ThreePictures(), heiftest::NearLossless());
    dir.Write("three.heic", bytes);
    const testutil::RunResult info = testutil::RunCli({"info", dir.Path("three.heic"), "--frame", "2"});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(info.out, "{\"format\":\"HEIF\",\"formatCode\":11,\"width\":10,\"height\":6,\"bpp\":24,\"colors\":0,"
                        "\"frameCount\":3,\"transparentIndex\":-1,\"alpha\":false,\"xDpi\":72,\"yDpi\":72}\n");
    const testutil::RunResult past = testutil::RunCli({"info", dir.Path("three.heic"), "--frame", "3"});
    EXPECT_NE(past.status, 0);
    EXPECT_NE(past.err.find("HEIF frame 3 not found: the file has 3 frames"), std::string::npos) << past.err;
    // Frame 1 (with alpha) to PNG: the pixels heif-convert gives for it.
    const testutil::RunResult convert =
        testutil::RunCli({"convert", dir.Path("three.heic"), dir.Path("second.png"), "--frame", "1"});
    ASSERT_EQ(convert.status, 0) << convert.err;
    CDibImage png;
    ASSERT_TRUE(png.Decode(dir.Path("second.png").c_str(), IMAGE_FORMAT_PNG)) << png.GetLastError();
    ExpectPixels(png, HeifConvert(bytes)[1], true);
    // Read only: .heic and .heif targets are not formats the program writes.
    for (const char* target : {"out.heic", "out.heif"}) {
        const testutil::RunResult save = testutil::RunCli({"convert", dir.Path("three.heic"), dir.Path(target)});
        EXPECT_NE(save.status, 0);
        EXPECT_FALSE(std::filesystem::exists(dir.Path(target)));
    }
}
