// Exif orientation: the turns and mirrors that stand a picture upright (pixels, alpha, selection),
// the orientation read from JPEG files with libexif (also from damaged blocks), the program's
// upright read compared with Pillow's on files Pillow writes, and lumacrest-cli's --auto-orient.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ExifTestUtil.h"
#include "OtherReader.h"
#include "TestUtil.h"
#include "core/DibImage.h"
#include "core/ImageStream.h"
#include "formats/ExifOrientation.h"
#include "formats/FormatRegistry.h"

using exiftest::Corners;
using exiftest::OrientationBlock;
using exiftest::WithSegment;
using testutil::RunCli;
using testutil::SamePixels;
using testutil::TempDir;

namespace {

// ---- where each pixel goes, as Exif defines the orientations ----

// The side of the upright picture that the stored picture's first row (and first column) runs
// along, for orientations 1..8.
enum class Side { Top, Bottom, Left, Right };
// The two sides of a placement are always perpendicular: one is Top or Bottom, the other Left or
// Right.
struct Placement {
    Side row0;
    Side column0;
};
// Indexed directly by the orientation; entry 0 only fills the place before 1 and repeats it. Entry
// 6, for example, says that the first stored row runs along the right side and the first stored
// column along the top.
const Placement kPlacements[9] = {{Side::Top, Side::Left},     {Side::Top, Side::Left},   {Side::Top, Side::Right},
                                  {Side::Bottom, Side::Right}, {Side::Bottom, Side::Left}, {Side::Left, Side::Top},
                                  {Side::Right, Side::Top},    {Side::Right, Side::Bottom}, {Side::Left, Side::Bottom}};

// Counts y from the top, as Exif does, whereas CDibImage counts rows from the bottom; the tests
// convert between the two.
struct TopDown {
    int32_t x, y;
};

// Where stored pixel (x, y), counted from the top, stands in the upright picture of size
// uprightWidth x uprightHeight.
TopDown Upright(int orientation, int32_t x, int32_t y, int32_t uprightWidth, int32_t uprightHeight)
{
    // The orientation must be 1..8. As the sides are perpendicular, one switch sets x and the
    // other y. Example: a stored 7 x 5 picture with orientation 6 is 5 x 7 upright, and stored
    // pixel (2, 1) gets x = 5 - 1 - 1 = 3 from the Right case and y = 2 from the Top case.
    const Placement p = kPlacements[orientation];
    TopDown at{0, 0};
    // The stored row y lies y away from the side its first row runs along...
    switch (p.row0) {
    case Side::Top: at.y = y; break;
    case Side::Bottom: at.y = uprightHeight - 1 - y; break;
    case Side::Left: at.x = y; break;
    case Side::Right: at.x = uprightWidth - 1 - y; break;
    }
    // ...and the stored column x lies x away from the side its first column runs along.
    switch (p.column0) {
    case Side::Top: at.y = x; break;
    case Side::Bottom: at.y = uprightHeight - 1 - x; break;
    case Side::Left: at.x = x; break;
    case Side::Right: at.x = uprightWidth - 1 - x; break;
    }
    return at;
}

// Orientations 5 to 8 exchange width and height; 5 and 7 are mirrors along a diagonal, 6 and 8
// quarter turns. Anything else, also a value out of range, keeps the size.
bool Turns(int orientation) { return orientation >= 5 && orientation <= 8; }

// A random picture with an alpha plane and a selection box, both random enough to tell every
// pixel from its mirror images.
std::unique_ptr<testutil::SelectedImage> PlanedPicture(int32_t width, int32_t height, uint32_t bpp, uint32_t seed)
{
    // The content depends only on the arguments, so two calls with the same seed give equal
    // pictures, one to turn and one to compare with.
    auto image = std::make_unique<testutil::SelectedImage>(width, height, bpp, 0);
    testutil::FillRandom(*image, seed);
    // An ASSERT would not compile here, because it returns without a value and this function
    // returns the picture.
    EXPECT_TRUE(image->AlphaCreate());
    std::mt19937 rng(seed + 1);
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++)
            image->AlphaSetPixel(x, y, uint8_t(rng()));
    // Columns 1..width-3, stored rows 1..height-2: off the centre both ways.
    image->Select(RECT{1, height - 1, width - 2, 1});
    // Unequal resolutions, so that a quarter turn that forgets to exchange them is noticed.
    image->SetXDpi(300);
    image->SetYDpi(150);
    return image;
}

} // namespace

// Follows each stored pixel to the place Upright() computes for it and compares colour, palette
// index, alpha and selection there. The expected places come from the table above and not from the
// code under test.
TEST(Orient, EveryOrientationMovesPixelsAlphaAndSelectionAsExifDefines)
{
    // Unequal sides, so that a picture turned without exchanging its width and height cannot pass.
    constexpr int32_t width = 7, height = 5;
    for (uint32_t bpp : {24u, 8u, 4u, 1u}) {
        for (int orientation = 1; orientation <= 8; orientation++) {
            SCOPED_TRACE("bpp " + std::to_string(bpp) + ", orientation " + std::to_string(orientation));
            // Orient() changes the picture in place, so an equal, unturned one is kept for
            // comparison.
            const auto source = PlanedPicture(width, height, bpp, 40 + bpp);
            auto image = PlanedPicture(width, height, bpp, 40 + bpp);
            ASSERT_TRUE(image->Orient(orientation));
            const int32_t uw = Turns(orientation) ? height : width;
            const int32_t uh = Turns(orientation) ? width : height;
            ASSERT_EQ(image->GetWidth(), uw);
            ASSERT_EQ(image->GetHeight(), uh);
            ASSERT_EQ(image->GetBpp(), bpp);
            ASSERT_NE(image->GetAlphaPlane(), nullptr);
            ASSERT_NE(image->GetSelection(), nullptr);
            // Starts inside out, so that the first selected pixel sets all four sides. Rows count
            // from the bottom, so top is the larger row number; top and right lie one past the
            // last selected pixel. With orientation 6 the box ends as left 1, top 6, right 4,
            // bottom 2.
            RECT box{uw, 0, 0, uh};
            for (int32_t y = 0; y < height; y++) {
                for (int32_t x = 0; x < width; x++) {
                    const TopDown to = Upright(orientation, x, y, uw, uh);
                    // Upright() counts rows from the top and the image from the bottom, so the
                    // source row and the target row are both flipped.
                    const int32_t sy = height - 1 - y, ty = uh - 1 - to.y;
                    ASSERT_EQ(image->GetPixelColor(to.x, ty), source->GetPixelColor(x, sy)) << x << "," << y;
                    // Two palette entries may hold the same colour, so equal colours alone would
                    // not prove that the index was moved unchanged.
                    ASSERT_EQ(image->GetPixelIndex(to.x, ty), source->GetPixelIndex(x, sy)) << x << "," << y;
                    ASSERT_EQ(image->AlphaGetPixel(to.x, ty), source->AlphaGetPixel(x, sy)) << x << "," << y;
                    const bool selected = image->SelectionIsInside(to.x, ty);
                    ASSERT_EQ(selected, source->SelectionIsInside(x, sy)) << x << "," << y;
                    if (selected)
                        box = RECT{std::min(box.left, to.x), std::max(box.top, ty + 1), std::max(box.right, to.x + 1),
                                   std::min(box.bottom, ty)};
                }
            }
            // The box is kept beside the selection mask, so it can be wrong even where every mask
            // pixel is right.
            EXPECT_EQ(image->info.selectionBox.left, box.left);
            EXPECT_EQ(image->info.selectionBox.top, box.top);
            EXPECT_EQ(image->info.selectionBox.right, box.right);
            EXPECT_EQ(image->info.selectionBox.bottom, box.bottom);
            // The resolutions follow their axes: 300 across and 150 down become 150 across and 300
            // down after a quarter turn.
            EXPECT_EQ(image->info.xDpi, Turns(orientation) ? 150 : 300);
            EXPECT_EQ(image->info.yDpi, Turns(orientation) ? 300 : 150);
        }
    }
}

// A value out of range counts as success with nothing to do, so a strange tag does not make a read
// fail. Only the image without pixels returns false, even for the valid orientation 6.
TEST(Orient, ValuesOutsideOneToEightLeaveThePictureAndAnEmptyImageRefuses)
{
    for (int orientation : {0, 9, -1, 65535}) {
        const auto source = PlanedPicture(6, 3, 24, 7);
        auto image = PlanedPicture(6, 3, 24, 7);
        EXPECT_TRUE(image->Orient(orientation));
        EXPECT_TRUE(SamePixels(*image, *source)) << orientation;
    }
    CDibImage empty;
    EXPECT_FALSE(empty.Orient(6));
}

// ---- the orientation read from JPEG files ----

namespace {

// The encoder's output has no Exif orientation of its own, so whatever the tests read comes from
// the segment they put in.
std::vector<uint8_t> PlainJpeg(int32_t width, int32_t height)
{
    return testutil::EncodeToBytes(*exiftest::CornerPicture(width, height), IMAGE_FORMAT_JPG);
}

// Reads through a memory stream; the test below asks for the same answer from
// ExifOrientationOfFile() on the same bytes.
int OrientationOfBytes(const std::vector<uint8_t>& bytes)
{
    CImageStream stream(bytes.data(), bytes.size());
    return ExifOrientation(stream);
}

// Takes the first vector by value, so the caller's copy, such as kExifHeader, stays as it was.
std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The six bytes that mark an APP1 segment as Exif. Offsets inside the TIFF block count from the
// byte after them.
const std::vector<uint8_t> kExifHeader = {'E', 'x', 'i', 'f', 0, 0};

} // namespace

// Whatever is wrong with the Exif block, the answer is 1, which means no turning, and a JPEG that
// is otherwise sound must still decode.
TEST(ExifOrientation, ReadFromTheFirstExifSegmentAndOneForAnythingDamaged)
{
    const std::vector<uint8_t> jpeg = PlainJpeg(24, 16);
    std::vector<uint8_t> garbage(300);
    std::mt19937 rng(3);
    for (uint8_t& b : garbage)
        b = uint8_t(rng());
    // 14 bytes are the six of the Exif header and the eight of the TIFF header, so the directory
    // offset 8 points just past the end of the block.
    std::vector<uint8_t> truncated = OrientationBlock(6);
    truncated.resize(14);
    // A directory claiming 65535 entries in a block of a few bytes.
    std::vector<uint8_t> hugeDirectory = Concat(kExifHeader, {'I', 'I', 42, 0, 8, 0, 0, 0, 0xFF, 0xFF, 0x12, 0x01});
    // Read as little-endian, the directory offset is 0xFFFFFF00, far beyond the block and close
    // enough to the 32-bit limit to wrap when something is added to it.
    const std::vector<uint8_t> farDirectory = Concat(kExifHeader, {'I', 'I', 42, 0, 0x00, 0xFF, 0xFF, 0xFF});
    // XMP uses APP1 as well, with this name and a zero byte in place of the Exif header, so the
    // marker alone does not identify an Exif segment.
    const std::string xmp = "http://ns.adobe.com/xap/1.0/";
    std::vector<uint8_t> xmpPayload(xmp.begin(), xmp.end());
    xmpPayload.push_back(0);
    // A segment that claims more bytes than the file has.
    std::vector<uint8_t> overlong = {0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF};
    // A valid block with orientation 6 follows the false length of 65535, so the expected 1 shows
    // that an incomplete segment is not used at all.
    const std::vector<uint8_t> block6 = OrientationBlock(6);
    overlong.insert(overlong.end(), block6.begin(), block6.end());

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int orientation;
        // False where the bytes are no complete JPEG; only the orientation is checked then.
        bool decodes;
    };
    // WithSegment() inserts right after the start marker, so of two nested calls the outer segment
    // comes first in the file: the XMP and JFIF segments stand before the Exif one.
    const Case cases[] = {
        {"no Exif block", jpeg, 1, true},
        {"6, little-endian", WithSegment(jpeg, OrientationBlock(6)), 6, true},
        {"8, big-endian", WithSegment(jpeg, OrientationBlock(8, true)), 8, true},
        {"3 after an XMP segment", WithSegment(WithSegment(jpeg, OrientationBlock(3)), xmpPayload), 3, true},
        {"after a JFIF segment", WithSegment(WithSegment(jpeg, OrientationBlock(5)), {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}, 0xE0), 5, true},
        {"orientation 0", WithSegment(jpeg, OrientationBlock(0)), 1, true},
        {"orientation 9", WithSegment(jpeg, OrientationBlock(9)), 1, true},
        {"orientation 65535", WithSegment(jpeg, OrientationBlock(65535, true)), 1, true},
        {"stored as a long", WithSegment(jpeg, OrientationBlock(6, false, exiftest::kLong)), 1, true},
        {"truncated block", WithSegment(jpeg, truncated), 1, true},
        {"garbage after the header", WithSegment(jpeg, Concat(kExifHeader, garbage)), 1, true},
        {"garbage without the header", WithSegment(jpeg, garbage), 1, true},
        {"directory beyond the block", WithSegment(jpeg, farDirectory), 1, true},
        {"directory of 65535 entries", WithSegment(jpeg, hugeDirectory), 1, true},
        {"header only", WithSegment(jpeg, kExifHeader), 1, true},
        {"segment longer than the file", overlong, 1, false},
        {"segment of length 0", {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x00, 0xFF, 0xD9}, 1, false},
        {"only the start marker", {0xFF, 0xD8}, 1, false},
        {"no bytes", {}, 1, false},
        {"a PNG file", testutil::EncodeToBytes(*exiftest::CornerPicture(8, 8), IMAGE_FORMAT_PNG), 1, false},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OrientationOfBytes(c.bytes), c.orientation);
        dir.Write("case.jpg", c.bytes);
        EXPECT_EQ(ExifOrientationOfFile(dir.Path("case.jpg").c_str()), c.orientation);
        CDibImage image;
        uint32_t used = 0;
        // Also called for bytes that are no JPEG, where it only has to return; its result is
        // checked just for the cases that decode.
        const bool read = DecodeFileUpright(image, dir.Path("case.jpg").c_str(), IMAGE_FORMAT_JPG, used);
        if (!c.decodes)
            continue;
        ASSERT_TRUE(read) << image.GetLastError();
        // The stored picture is 24 x 16, so a width of 16 shows that the orientation was applied
        // and not merely read.
        EXPECT_EQ(image.GetWidth(), Turns(c.orientation) ? 16 : 24);
    }
    // A file that cannot be opened also gives 1, the same answer as a file without an orientation.
    EXPECT_EQ(ExifOrientationOfFile(dir.Path("missing.jpg").c_str()), 1);
}

// ---- the upright read against Pillow's ----

namespace {

// For orientations 1..8, an upright 32 x 16 picture with coloured corners (gray too with "L")
// stored so that it stands upright when turned as the orientation asks, with that orientation
// in its Exif block (prefix + N + ".jpg"), and Pillow's own upright decode of the file
// (prefix + N + "_pillow.png"): Pillow's writer and its exif_transpose.
bool WriteWithPillow(const TempDir& dir, const std::string& mode, const std::string& prefix)
{
    // The table named stored holds the inverse of each orientation. Pillow's ROTATE_90 turns
    // counterclockwise, which orientation 6 undoes with a clockwise turn, so 6 and 8 use opposite
    // rotations while the other entries are their own inverses. Subsampling 0 keeps the colour at
    // full resolution, so the corner blocks stay distinct, and the PNG stores Pillow's result
    // without further loss.
    const std::string script =
        "import sys\n"
        "from PIL import Image, ImageOps\n"
        "T = Image.Transpose\n"
        "d, mode, prefix = sys.argv[1], sys.argv[2], sys.argv[3]\n"
        "up = Image.new('RGB', (32, 16), (128, 128, 128))\n"
        "for (x, y), c in {(0, 0): (255, 0, 0), (24, 0): (0, 255, 0), (0, 8): (0, 0, 255),\n"
        "                  (24, 8): (255, 255, 0)}.items():\n"
        "    up.paste(c, (x, y, x + 8, y + 8))\n"
        "up = up.convert(mode)\n"
        "stored = {2: T.FLIP_LEFT_RIGHT, 3: T.ROTATE_180, 4: T.FLIP_TOP_BOTTOM, 5: T.TRANSPOSE,\n"
        "          6: T.ROTATE_90, 7: T.TRANSVERSE, 8: T.ROTATE_270}\n"
        "for o in range(1, 9):\n"
        "    exif = Image.Exif()\n"
        "    exif[0x0112] = o\n"
        "    name = '%s/%s%d' % (d, prefix, o)\n"
        "    (up.transpose(stored[o]) if o > 1 else up).save(name + '.jpg', quality=95, subsampling=0, exif=exif)\n"
        "    ImageOps.exif_transpose(Image.open(name + '.jpg')).convert('RGB').save(name + '_pillow.png')\n";
    dir.Write("make.py", std::vector<uint8_t>(script.begin(), script.end()));
    const std::string command = "/usr/bin/python3 '" + dir.Path("make.py") + "' '" + dir.Path("") + "' " + mode +
                                " " + prefix + " >/dev/null 2>&1";
    // An exception in the script ends Python with a nonzero status, so a failure at any of the
    // eight files gives false.
    return std::system(command.c_str()) == 0;
}

} // namespace

TEST(ExifOrientation, UprightReadEqualsPillowsExactlyForAllEightOrientations)
{
    // Without Pillow there is nothing to compare with, so the test is skipped and does not count
    // as failed.
    if (!otherreader::PillowAvailable())
        GTEST_SKIP() << "Pillow is not installed for /usr/bin/python3";
    TempDir dir;
    ASSERT_TRUE(WriteWithPillow(dir, "RGB", "rgb"));
    ASSERT_TRUE(WriteWithPillow(dir, "L", "gray"));
    const std::vector<std::string> upright = {"red", "green", "blue", "yellow"};
    for (const std::string prefix : {"rgb", "gray"}) {
        for (int orientation = 1; orientation <= 8; orientation++) {
            SCOPED_TRACE(prefix + std::to_string(orientation));
            const std::string jpg = dir.Path(prefix + std::to_string(orientation) + ".jpg");
            EXPECT_EQ(ExifOrientationOfFile(jpg.c_str()), orientation);
            CDibImage ours, pillow, stored;
            uint32_t used = 0;
            ASSERT_TRUE(DecodeFileUpright(ours, jpg.c_str(), IMAGE_FORMAT_JPG, used)) << ours.GetLastError();
            ASSERT_TRUE(pillow.Decode(dir.Path(prefix + std::to_string(orientation) + "_pillow.png").c_str(),
                                      IMAGE_FORMAT_PNG));
            ASSERT_EQ(ours.GetWidth(), 32);
            ASSERT_EQ(ours.GetHeight(), 16);
            ASSERT_EQ(pillow.GetWidth(), 32);
            ASSERT_EQ(pillow.GetHeight(), 16);
            // Turning only moves pixels, so the comparison allows no tolerance: a difference in
            // decoding fails here just like a wrong turn.
            for (int32_t y = 0; y < 16; y++)
                for (int32_t x = 0; x < 32; x++)
                    ASSERT_EQ(ours.GetPixelColor(x, y), pillow.GetPixelColor(x, y)) << x << "," << y;
            // In the gray files the corners have lost their colours, so the names can be checked
            // only for RGB. This check does not depend on Pillow's decode and would notice if both
            // readers were wrong in the same way.
            if (prefix == "rgb") {
                EXPECT_EQ(Corners(ours), upright);
            }
            // Read without turning, the pixels keep the file's order.
            ASSERT_TRUE(DecodeFile(stored, jpg.c_str(), IMAGE_FORMAT_JPG, used));
            // For orientations 5 to 8 the file holds 16 x 32 pixels, and the plain read must leave
            // them so.
            EXPECT_EQ(stored.GetWidth(), Turns(orientation) ? 16 : 32);
        }
    }
}

// ---- lumacrest-cli ----

TEST(ExifOrientation, CliKeepsTheFilesOrderUnlessAskedToAutoOrient)
{
    TempDir dir;
    // Stored 16 x 32, orientation 6: upright 32 x 16, its top left the stored bottom left.
    dir.Write("turned.jpg", WithSegment(PlainJpeg(16, 32), OrientationBlock(6)));
    // The order is top left, top right, bottom left, bottom right. Orientation 6 turns clockwise:
    // the stored bottom left (blue) comes to the top left, the top left (red) to the top right,
    // the bottom right (yellow) to the bottom left and the top right (green) to the bottom right.
    const std::vector<std::string> stored = {"red", "green", "blue", "yellow"};
    const std::vector<std::string> upright = {"blue", "red", "yellow", "green"};
    // Uses the plain Decode(), which is given no orientation to apply, so the corners show the
    // order in which the program wrote the pixels.
    auto read = [&](const std::string& name, int32_t width, int32_t height) {
        CDibImage image;
        EXPECT_TRUE(image.Decode(dir.Path(name).c_str(), IMAGE_FORMAT_BMP)) << name;
        EXPECT_EQ(image.GetWidth(), width) << name;
        EXPECT_EQ(image.GetHeight(), height) << name;
        return Corners(image);
    };

    auto r = RunCli({"convert", dir.Path("turned.jpg"), dir.Path("plain.bmp")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read("plain.bmp", 16, 32), stored);
    r = RunCli({"convert", dir.Path("turned.jpg"), dir.Path("upright.bmp"), "--auto-orient"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read("upright.bmp", 32, 16), upright);
    // The operations run on the upright picture: mirrored after turning.
    r = RunCli({"convert", "--auto-orient", dir.Path("turned.jpg"), dir.Path("mirrored.bmp"), "--mirror"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Mirroring blue, red over yellow, green gives red, blue over green, yellow. Mirrored before
    // the turn, the result would be yellow, green over blue, red, so the two orders can be told
    // apart.
    EXPECT_EQ(read("mirrored.bmp", 32, 16), (std::vector<std::string>{"red", "blue", "green", "yellow"}));

    // In a batch the output name is built from the input's name and the format, and the option has
    // to reach this path too.
    r = RunCli({"convert", dir.Path("turned.jpg"), "--out-dir", dir.Path("batch"), "--format", "bmp", "--auto-orient"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read("batch/turned.bmp", 32, 16), upright);

    // info reports the size after turning when the option is given, and the stored size without
    // it.
    r = RunCli({"info", dir.Path("turned.jpg"), "--auto-orient"});
    EXPECT_NE(r.out.find("\"width\":32,\"height\":16"), std::string::npos) << r.out;
    r = RunCli({"info", dir.Path("turned.jpg")});
    EXPECT_NE(r.out.find("\"width\":16,\"height\":32"), std::string::npos) << r.out;

    // A JPEG written from the upright picture carries no orientation that would turn it again.
    r = RunCli({"convert", dir.Path("turned.jpg"), dir.Path("saved.jpg"), "--auto-orient"});
    ASSERT_EQ(r.status, 0) << r.err;
    // 1 is the answer both for a file without an orientation and for one marked upright; either
    // way a later reader does not turn it.
    EXPECT_EQ(ExifOrientationOfFile(dir.Path("saved.jpg").c_str()), 1);
    CDibImage again;
    uint32_t used = 0;
    // Had the 6 been copied into the saved file, this read would turn the picture a second time
    // and the corners would differ.
    ASSERT_TRUE(DecodeFileUpright(again, dir.Path("saved.jpg").c_str(), IMAGE_FORMAT_JPG, used));
    EXPECT_EQ(Corners(again), upright);

    r = RunCli({"--help"});
    EXPECT_NE(r.out.find("--auto-orient"), std::string::npos);
}

TEST(ExifOrientation, CliReadsDamagedBlocksSilently)
{
    TempDir dir;
    // A proper big-endian TIFF header whose directory at offset 8 claims 0x7FFF = 32767 entries.
    // An entry takes 12 bytes, and the 184 filler bytes added below hold only 15, so a reader that
    // believes the count runs past the block.
    std::vector<uint8_t> garbage = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0x7F, 0xFF};
    garbage.resize(200, 0xA5);
    dir.Write("damaged.jpg", WithSegment(PlainJpeg(16, 32), garbage));
    const auto r = RunCli({"convert", dir.Path("damaged.jpg"), dir.Path("out.bmp"), "--auto-orient"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << "the Exif library must print nothing";
    CDibImage image;
    ASSERT_TRUE(image.Decode(dir.Path("out.bmp").c_str(), IMAGE_FORMAT_BMP));
    // The stored 16 x 32 picture keeps its width, so the damaged block counted as orientation 1; a
    // quarter turn would give 32.
    EXPECT_EQ(image.GetWidth(), 16);
}
