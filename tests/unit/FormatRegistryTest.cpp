/*
 * Pins down how a picture file's format is chosen: by its extension when opening or saving, by its
 * first bytes when the extension's decoder fails, and through the rows of the file dialogs. The
 * first four tests query the lookup functions with plain tables. The later ones write real encoded
 * pictures under wrong names into a temporary directory and send them through DecodeFile or the
 * command line. Picture supplies the bytes for nearly all of those files, so its size and colours
 * are what the decoded results are checked against. Format codes, row order and message texts are
 * compared literally, so adding a format means updating several tables here together.
 */
#include <gtest/gtest.h>

#include <memory>

#include "TestUtil.h"
#include "core/DibImage.h"
#include "formats/FormatRegistry.h"

using testutil::RunCli;
using testutil::TempDir;

// Extensions match in any letter case. Opening falls back to the raw format for an unknown or
// absent extension, while saving answers -1 for these. In "dir.png/file" the dot belongs to the
// directory, so the file counts as having no extension.
TEST(FormatRegistry, FormatByExtension)
{
    struct Case {
        const char* path;
        uint32_t open;
        // Signed, unlike open, because saving can be refused with -1 and opening by name always
        // yields some format here.
        int save;
    };
    const Case cases[] = {
        {"photo.JPG", IMAGE_FORMAT_JPG, IMAGE_FORMAT_JPG}, {"a.jpeg", IMAGE_FORMAT_JPG, IMAGE_FORMAT_JPG},
        {"x.Bmp", IMAGE_FORMAT_BMP, IMAGE_FORMAT_BMP},     {"p.tif", IMAGE_FORMAT_TIF, IMAGE_FORMAT_TIF},
        {"p.tiff", IMAGE_FORMAT_TIF, IMAGE_FORMAT_TIF},    {"s.pcx", IMAGE_FORMAT_PCX, -1},
        {"scan.dlr", IMAGE_FORMAT_RAW, -1},                {"photo", IMAGE_FORMAT_RAW, -1},
        {"scan.raw", IMAGE_FORMAT_RAW, -1},                {"a.gif", IMAGE_FORMAT_GIF, IMAGE_FORMAT_GIF},
        {"i.ico", IMAGE_FORMAT_ICO, IMAGE_FORMAT_ICO},     {"t.tga", IMAGE_FORMAT_TGA, IMAGE_FORMAT_TGA},
        {"p.png", IMAGE_FORMAT_PNG, IMAGE_FORMAT_PNG},     {"dir.png/file", IMAGE_FORMAT_RAW, -1},
        {"a.WebP", IMAGE_FORMAT_WEBP, IMAGE_FORMAT_WEBP}, {"s.AVIF", IMAGE_FORMAT_AVIF, IMAGE_FORMAT_AVIF},
        {"p.HEIC", IMAGE_FORMAT_HEIF, -1},                 {"p.heif", IMAGE_FORMAT_HEIF, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatForOpening(c.path), c.open) << c.path;
        EXPECT_EQ(FormatForSaving(c.path), c.save) << c.path;
    }
}

// Positions count only the rows a dialog shows, so one format can have two numbers. With GIF (1)
// and PCX (7) left out of the save list, raw moves from 8 to 6 and WebP from 9 to 7.
TEST(FormatRegistry, FileTypeTableLookups)
{
    // An ASSERT, since the next lines index rows 8 to 11 and must not run on a shorter table.
    ASSERT_EQ(FileTypes().size(), 12u);
    EXPECT_STREQ(FileTypes()[8].description, "DLR ( Dramlock Raw 256 Gray Level Bitmap) files");
    EXPECT_STREQ(FileTypes()[9].description, "WebP files");
    EXPECT_STREQ(FileTypes()[10].description, "AVIF files");
    EXPECT_STREQ(FileTypes()[11].description, "HEIF files");
    // The open dialog lists every row; the save dialog leaves out GIF, PCX and HEIF. WebP, AVIF
    // and HEIF come after DLR, so every older row keeps its place in both dialogs.
    EXPECT_EQ(FileTypeOpenPosition(IMAGE_FORMAT_RAW), 8);
    EXPECT_EQ(FileTypeOpenPosition(IMAGE_FORMAT_WEBP), 9);
    EXPECT_EQ(FileTypeSavePosition(IMAGE_FORMAT_WEBP), 7);
    EXPECT_EQ(FileTypeOpenPosition(IMAGE_FORMAT_AVIF), 10);
    EXPECT_EQ(FileTypeSavePosition(IMAGE_FORMAT_AVIF), 8);
    EXPECT_EQ(FileTypeOpenPosition(IMAGE_FORMAT_HEIF), 11);
    EXPECT_EQ(FileTypeSavePosition(IMAGE_FORMAT_HEIF), -1);
    EXPECT_EQ(FileTypeSavePosition(IMAGE_FORMAT_BMP), 0);
    EXPECT_EQ(FileTypeSavePosition(IMAGE_FORMAT_JPG), 1);
    EXPECT_EQ(FileTypeSavePosition(IMAGE_FORMAT_GIF), -1);
    EXPECT_EQ(FileTypeSavePosition(IMAGE_FORMAT_RAW), 6);
    // 42 stands for a code that no row has: its position is -1, and its pattern and extension
    // further down are empty strings.
    EXPECT_EQ(FileTypeSavePosition(42), -1);
    // The reverse lookup counts the same way: BMP, JPG, PNG, ICO and TIF take save positions 0 to
    // 4, which puts TGA at 5.
    EXPECT_EQ(FileTypeCodeAtSavePosition(5), IMAGE_FORMAT_TGA);
    EXPECT_EQ(FileTypeCodeAtOpenPosition(7), IMAGE_FORMAT_PCX);
    EXPECT_EQ(FileTypeCodeAtOpenPosition(9), IMAGE_FORMAT_WEBP);
    EXPECT_EQ(FileTypeCodeAtOpenPosition(10), IMAGE_FORMAT_AVIF);
    EXPECT_EQ(FileTypeCodeAtOpenPosition(11), IMAGE_FORMAT_HEIF);
    // Twelve rows end at position 11, so 12 is the first one past the end. The save list has nine
    // rows and ends at 8, hence the check of 9 below.
    EXPECT_EQ(FileTypeCodeAtOpenPosition(12), -1);
    EXPECT_EQ(FileTypeCodeAtSavePosition(7), IMAGE_FORMAT_WEBP);
    EXPECT_EQ(FileTypeCodeAtSavePosition(8), IMAGE_FORMAT_AVIF);
    EXPECT_EQ(FileTypeCodeAtSavePosition(9), -1);
    EXPECT_EQ(FileTypeCodeAtSavePosition(-1), -1);
    EXPECT_EQ(FileTypePattern(IMAGE_FORMAT_TIF), "*.tif;*.tiff");
    EXPECT_EQ(FileTypePattern(IMAGE_FORMAT_WEBP), "*.webp");
    EXPECT_EQ(FileTypePattern(IMAGE_FORMAT_AVIF), "*.avif");
    EXPECT_EQ(FileTypePattern(IMAGE_FORMAT_HEIF), "*.heic;*.heif");
    EXPECT_EQ(FileTypePattern(42), "");
    // A format with several extensions gives the first of its group, without a dot.
    EXPECT_EQ(FileTypeExtension(IMAGE_FORMAT_JPG), "jpg");
    EXPECT_EQ(FileTypeExtension(IMAGE_FORMAT_WEBP), "webp");
    EXPECT_EQ(FileTypeExtension(IMAGE_FORMAT_AVIF), "avif");
    EXPECT_EQ(FileTypeExtension(42), "");
    // The dialog's rule differs from FormatForSaving: a .gif name can be saved though the dialog
    // offers no GIF row, and raw has a save row though FormatForSaving refuses .raw and .dlr.
    EXPECT_FALSE(FileTypeCanSave(IMAGE_FORMAT_GIF));
    EXPECT_TRUE(FileTypeCanSave(IMAGE_FORMAT_RAW));
    EXPECT_TRUE(FileTypeCanSave(IMAGE_FORMAT_WEBP));
    EXPECT_TRUE(FileTypeCanSave(IMAGE_FORMAT_AVIF));
}

// Each group holds one format's extensions in table order. Raw is in neither list; the list for
// saving keeps GIF and drops PCX and HEIF, as FormatForSaving does.
TEST(FormatRegistry, KnownExtensionsFollowTheRules)
{
    using Groups = std::vector<std::vector<std::string>>;
    EXPECT_EQ(KnownExtensions(false), (Groups{{"bmp"}, {"gif"}, {"jpg", "jpeg"}, {"png"}, {"ico"}, {"tif", "tiff"}, {"tga"}, {"pcx"}, {"webp"}, {"avif"}, {"heic", "heif"}}));
    EXPECT_EQ(KnownExtensions(true), (Groups{{"bmp"}, {"gif"}, {"jpg", "jpeg"}, {"png"}, {"ico"}, {"tif", "tiff"}, {"tga"}, {"webp"}, {"avif"}}));
}

TEST(FormatRegistry, SignaturesName)
{
    struct Case {
        std::vector<uint8_t> head;
        int code;
    };
    // The near misses matter as much as the matches: a RIFF file needs WEBP at byte 8, and the
    // ftyp formats need both the box name at byte 4 and a listed brand at byte 8, so 12 bytes must
    // be present. The box size in front varies and does not decide.
    const Case cases[] = {
        {{'B', 'M', 0}, IMAGE_FORMAT_BMP},
        {{'G', 'I', 'F', '8', '9', 'a'}, IMAGE_FORMAT_GIF},
        {{'G', 'I', 'F', '8', '7', 'a'}, IMAGE_FORMAT_GIF},
        {{'G', 'I', 'F', '8', '8', 'a'}, -1},
        {{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, IMAGE_FORMAT_PNG},
        {{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A}, -1}, // one byte short
        {{0xFF, 0xD8, 0xFF, 0xE0}, IMAGE_FORMAT_JPG},
        {{'I', 'I', '*', 0}, IMAGE_FORMAT_TIF},
        {{'M', 'M', 0, '*'}, IMAGE_FORMAT_TIF},
        {{0, 0, 1, 0, 1, 0}, IMAGE_FORMAT_ICO},
        {{0, 0, 2, 0, 1, 0}, -1}, // a cursor is not an icon
        {{'R', 'I', 'F', 'F', 9, 9, 9, 0, 'W', 'E', 'B', 'P'}, IMAGE_FORMAT_WEBP},
        {{'R', 'I', 'F', 'F', 9, 9, 9, 0, 'W', 'A', 'V', 'E'}, -1},
        {{'R', 'I', 'F', 'F', 9, 9, 9, 0, 'W', 'E', 'B'}, -1}, // one byte short
        {{0, 0, 0, 28, 'f', 't', 'y', 'p', 'a', 'v', 'i', 'f'}, IMAGE_FORMAT_AVIF},
        {{0, 0, 0, 32, 'f', 't', 'y', 'p', 'a', 'v', 'i', 's'}, IMAGE_FORMAT_AVIF},
        {{0, 0, 0, 24, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c'}, IMAGE_FORMAT_HEIF},
        {{0, 0, 0, 24, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'x'}, IMAGE_FORMAT_HEIF},
        {{0, 0, 0, 24, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'm'}, IMAGE_FORMAT_HEIF},
        {{0, 0, 0, 24, 'f', 't', 'y', 'p', 'h', 'e', 'i', 's'}, IMAGE_FORMAT_HEIF},
        {{0, 0, 0, 24, 'f', 't', 'y', 'p', 'h', 'e', 'v', 'c'}, IMAGE_FORMAT_HEIF},
        {{0, 0, 0, 24, 'f', 't', 'y', 'p', 'h', 'e', 'v', 'x'}, IMAGE_FORMAT_HEIF},
        {{0, 0, 0, 24, 'f', 't', 'y', 'p', 'm', 'i', 'f', '1'}, IMAGE_FORMAT_HEIF},
        {{0, 0, 0, 24, 'f', 't', 'y', 'p', 'm', 's', 'f', '1'}, IMAGE_FORMAT_HEIF},
        {{0, 0, 0, 24, 'f', 't', 'y', 'p', 'm', 'i', 'f', '2'}, -1},
        {{0, 0, 0, 24, 'f', 't', 'y', 'p', 'h', 'e', 'v', 'm'}, -1},
        {{0, 0, 0, 24, 'f', 'r', 'e', 'e', 'h', 'e', 'i', 'c'}, -1},
        {{0, 0, 0, 24, 'f', 't', 'y', 'p', 'h', 'e', 'i'}, -1}, // one byte short
        {{0, 0, 0, 28, 'f', 't', 'y', 'p', 'a', 'v', 'i'}, -1}, // one byte short
        {{'B'}, -1},
        {{}, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SniffFormat(c.head.data(), c.head.size()), c.code) << testing::PrintToString(c.head);
    // A null pointer must be refused even when the length claims 8 bytes.
    EXPECT_EQ(SniffFormat(nullptr, 8), -1);
}

namespace {

// The name's extension picks the decoder tried first; the content decides what should finally be
// reported.
struct Misnamed {
    const char* name;     // the file's name
    uint32_t writtenAs;   // its real content
    uint32_t expectRead;  // the format it is read in (-1: refused)
};

// A 3 x 2 picture, with a colour per pixel, in the given format's bytes (GIF: 8 bits).
std::vector<uint8_t> Picture(uint32_t code)
{
    const uint32_t bpp = code == IMAGE_FORMAT_GIF ? 8 : 24;
    CDibImage img(3, 2, bpp, 0);
    for (int32_t y = 0; y < 2; y++)
        for (int32_t x = 0; x < 3; x++) {
            // RGBQUAD starts with blue, so blue is 40 x, green is 100 y and red is 200. Pixel (2,
            // 1) has blue 80 and green 100.
            const RGBQUAD colour{uint8_t(40 * x), uint8_t(100 * y), 200, 0};
            if (bpp == 8) {
                // Every pixel gets its own palette entry, 0 to 5, so the 8-bit picture holds
                // exactly the same colours as the 24-bit one.
                img.SetPaletteColor(uint8_t(x + 3 * y), colour);
                img.SetPixelIndex(x, y, uint8_t(x + 3 * y));
            } else {
                img.SetPixelColor(x, y, colour);
            }
        }
    return testutil::EncodeToBytes(img, code);
}

} // namespace

TEST(FormatRegistry, MisnamedFilesAreReadByTheirContent)
{
    TempDir dir;
    const Misnamed cases[] = {
        {"favicon.png", IMAGE_FORMAT_ICO, IMAGE_FORMAT_ICO},
        {"favicon.ico", IMAGE_FORMAT_PNG, IMAGE_FORMAT_PNG},
        {"photo.jpg", IMAGE_FORMAT_PNG, IMAGE_FORMAT_PNG},
        {"scan.tif", IMAGE_FORMAT_BMP, IMAGE_FORMAT_BMP},
        {"anim.gif", IMAGE_FORMAT_TIF, IMAGE_FORMAT_TIF},
        {"shot.bmp", IMAGE_FORMAT_GIF, IMAGE_FORMAT_GIF},
        {"old.pcx", IMAGE_FORMAT_JPG, IMAGE_FORMAT_JPG},
        {"pic.tga", IMAGE_FORMAT_PNG, IMAGE_FORMAT_PNG},
        {"right.png", IMAGE_FORMAT_PNG, IMAGE_FORMAT_PNG},
        {"pic.webp", IMAGE_FORMAT_PNG, IMAGE_FORMAT_PNG},
        {"pic.avif", IMAGE_FORMAT_PNG, IMAGE_FORMAT_PNG},
        {"pic.heic", IMAGE_FORMAT_PNG, IMAGE_FORMAT_PNG},
    };
    for (const auto& c : cases) {
        dir.Write(c.name, Picture(c.writtenAs));
        CDibImage img;
        // Preset so that a call which leaves it unwritten is compared as 99, not as an
        // indeterminate value.
        uint32_t used = 99;
        const uint32_t byName = FormatForOpening(c.name);
        ASSERT_TRUE(DecodeFile(img, dir.Path(c.name).c_str(), byName, used)) << c.name << ": " << img.GetLastError();
        EXPECT_EQ(used, c.expectRead) << c.name;
        EXPECT_EQ(img.info.formatCode, c.expectRead) << c.name;
        EXPECT_EQ(img.GetWidth(), 3) << c.name;
        if (c.writtenAs != IMAGE_FORMAT_JPG) { // lossy
            // Green is 0 in row 0 and 100 in row 1, so swapped rows would show here.
            EXPECT_EQ(img.GetPixelColor(2, 1).rgbGreen, 100) << c.name;
        }
    }
}

// The extension's decoder goes first, and its success ends the matter. When the content does not
// help either, the caller sees the extension's error and format code, and the old pixels stay.
TEST(FormatRegistry, ContentIsAskedOnlyWhenTheExtensionFails)
{
    TempDir dir;
    // A DLR picture (any unknown extension) that happens to start like a PNG stays a DLR picture.
    dir.Write("camera.dlr", Picture(IMAGE_FORMAT_PNG));
    CDibImage raw;
    // The caller supplies the raw size. At one byte a pixel, 4 x 2 needs 8 bytes, which the PNG
    // signature alone fills.
    raw.info.rawWidth = 4;
    raw.info.rawHeight = 2;
    uint32_t used = 99;
    ASSERT_TRUE(DecodeFile(raw, dir.Path("camera.dlr").c_str(), IMAGE_FORMAT_RAW, used));
    EXPECT_EQ(used, IMAGE_FORMAT_RAW);
    // 8 bits shows that the bytes were taken as raw gray levels; the PNG inside has 24.
    EXPECT_EQ(raw.GetBpp(), 8);

    // Damage without another format's signature keeps the codec's own message and the image.
    std::unique_ptr<CDibImage> img(testutil::MakeRandom(5, 4, 8, 3));
    // Taken before the first failure, this copy serves both pixel comparisons below.
    CDibImage before(*img, true, false, false);
    dir.Write("bad.png", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'});
    EXPECT_FALSE(DecodeFile(*img, dir.Path("bad.png").c_str(), IMAGE_FORMAT_PNG, used));
    EXPECT_STRNE(img->GetLastError(), "");
    // Kept as a string because the next decode may change the text behind the pointer.
    const std::string pngMessage = img->GetLastError();
    EXPECT_TRUE(testutil::SamePixels(*img, before));

    // Another format's signature but damaged past it: the message is still the extension's.
    std::vector<uint8_t> brokenBmp = Picture(IMAGE_FORMAT_BMP);
    // 20 bytes keep the BM signature and the 14-byte file header but end 6 bytes into the info
    // header, so the content is recognised as BMP and still fails to decode.
    brokenBmp.resize(20);
    dir.Write("broken.png", brokenBmp);
    EXPECT_FALSE(DecodeFile(*img, dir.Path("broken.png").c_str(), IMAGE_FORMAT_PNG, used));
    EXPECT_EQ(img->GetLastError(), pngMessage);
    EXPECT_EQ(used, IMAGE_FORMAT_PNG);
    EXPECT_TRUE(testutil::SamePixels(*img, before));

    // A file that cannot be opened leaves lastError as it was.
    img->SetLastError("previous");
    // The marker text set just before tells an untouched message from one that was cleared or
    // replaced.
    EXPECT_FALSE(DecodeFile(*img, dir.Path("missing.png").c_str(), IMAGE_FORMAT_PNG, used));
    EXPECT_STREQ(img->GetLastError(), "previous");
}

TEST(FormatRegistry, CommandLineSaysWhenContentDecided)
{
    TempDir dir;
    dir.Write("favicon.png", Picture(IMAGE_FORMAT_ICO));
    auto r = RunCli({"convert", dir.Path("favicon.png"), dir.Path("out.bmp")});
    ASSERT_EQ(r.status, 0) << r.err;
    // The notice goes to the error output although the conversion succeeds with status 0.
    EXPECT_EQ(r.err, "lumacrest-cli: " + dir.Path("favicon.png") + ": not a PNG file; read as ICO by its content\n");
    auto info = RunCli({"info", dir.Path("out.bmp")});
    EXPECT_NE(info.out.find("\"width\":3"), std::string::npos) << info.out;

    dir.Write("right.ico", Picture(IMAGE_FORMAT_ICO));
    r = RunCli({"info", dir.Path("right.ico")});
    EXPECT_EQ(r.status, 0);
    // No notice when extension and content agree.
    EXPECT_EQ(r.err, "");

    r = RunCli({"convert", dir.Path("right.ico"), dir.Path("out.pcx")});
    EXPECT_EQ(r.status, 1);
    // The suggested extensions are those of KnownExtensions(true), in the same order.
    EXPECT_EQ(r.err, "lumacrest-cli: " + dir.Path("out.pcx") +
                         ": cannot save in this format (use .bmp, .gif, .jpg, .jpeg, .png, .ico, .tif, .tiff, .tga, .webp or .avif)\n");
    auto help = RunCli({"--help"});
    // The help text lists KnownExtensions(false), with the extensions of one format joined by a
    // slash.
    EXPECT_NE(help.out.find("(bmp, gif, jpg/jpeg, png, ico, tif/tiff, tga, pcx, webp, avif, heic/heif)"), std::string::npos) << help.out;
}
