/*
 * Checks how CDlrSuggestions proposes picture sizes for raw pixel files, which don't state their
 * width and height. Bytes go in through LoadBytes or Load; the class then finds where a text
 * header ends, ranks sizes that fit the remaining bytes and can decode a preview. Synthetic camera
 * files with a known size supply the right answer. The last test ties the preview to the real
 * reader, so that both must agree on header skipping and short files.
 */
#include <gtest/gtest.h>

#include "DlrTestUtil.h"
#include "TestUtil.h"
#include "core/DibImage.h"
#include "formats/DlrSuggestions.h"

using dlrtest::CameraFile;

namespace {

// Some callers pass a temporary vector and use the result afterwards, so the returned object must
// not point into `bytes`.
CDlrSuggestions FromBytes(const std::vector<uint8_t>& bytes)
{
    CDlrSuggestions file;
    file.LoadBytes(bytes);
    return file;
}

// Comparing sizes as text checks both dimensions at once and prints them readably when a test
// fails.
std::string SizeOf(const DlrSuggestion& s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

} // namespace

// The kind tells why a size was proposed: it equals the parameters passed in, it is a known camera
// size, or neighbouring rows agree well at that width. The right size must rank first with or
// without a header, so the header bytes must not be counted as pixels.
TEST(DlrSuggestions, RightSizeRankedFirst)
{
    struct Case {
        int32_t width, height;
        DlrSuggestion::Kind kind;
    };
    const Case cases[] = {
        {512, 256, DlrSuggestion::Default},  {256, 128, DlrSuggestion::Camera},  {320, 240, DlrSuggestion::Camera},
        {640, 480, DlrSuggestion::Camera},   {1024, 512, DlrSuggestion::Camera}, {300, 200, DlrSuggestion::EvenRows},
        {200, 150, DlrSuggestion::EvenRows}, {400, 300, DlrSuggestion::EvenRows},
    };
    for (const Case& c : cases)
        for (bool header : {false, true}) {
            SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + (header ? " with header" : ""));
            const CDlrSuggestions file = FromBytes(CameraFile(c.width, c.height, header));
            EXPECT_EQ(file.PixelOffset(DlrParams{}), header ? dlrtest::kHeader.size() : 0u);
            const std::vector<DlrSuggestion> list = file.Suggest(DlrParams{}, std::nullopt);
            ASSERT_FALSE(list.empty());
            EXPECT_EQ(SizeOf(list[0]), std::to_string(c.width) + "x" + std::to_string(c.height));
            EXPECT_EQ(list[0].kind, c.kind);
            EXPECT_EQ(list[0].missingRows, 0);
            // Every size proposed is listed once.
            for (size_t i = 0; i < list.size(); i++)
                for (size_t j = i + 1; j < list.size(); j++)
                    EXPECT_NE(SizeOf(list[i]), SizeOf(list[j]));
        }
}

TEST(DlrSuggestions, WrongWidthsAgreeLessThanTheRightOne)
{
    const std::vector<uint8_t> pixels = dlrtest::CameraPixels(300, 200);
    const double right = CDlrSuggestions::RowDifference(pixels.data(), pixels.size(), 300, 200);
    // -1 means that no comparison was possible. Without this check such a result would be smaller
    // than every real difference and the loop would pass for nothing.
    ASSERT_GE(right, 0);
    for (uint32_t width : {100u, 120u, 200u, 240u, 296u, 304u, 400u, 600u})
        EXPECT_LT(right, CDlrSuggestions::RowDifference(pixels.data(), pixels.size(), width,
                                                        int32_t(pixels.size() / width)))
            << width;
    // A difference needs two rows. One row, or 299 bytes where a single row takes 300, leaves
    // nothing to compare.
    EXPECT_EQ(CDlrSuggestions::RowDifference(pixels.data(), pixels.size(), 300, 1), -1);
    EXPECT_EQ(CDlrSuggestions::RowDifference(pixels.data(), 299, 300, 200), -1);
}

// Values used last time go to the top even though the rows fit another size better; the best real
// match follows in second place. When both are the same size, it appears once and keeps the
// LastUsed kind.
TEST(DlrSuggestions, LastUsedValuesComeFirstOnce)
{
    const CDlrSuggestions file = FromBytes(CameraFile(320, 240, false));
    const DlrParams last{300, 200, false, 64};
    const std::vector<DlrSuggestion> list = file.Suggest(DlrParams{}, last);
    ASSERT_GE(list.size(), 2u);
    EXPECT_EQ(SizeOf(list[0]), "300x200");
    EXPECT_EQ(list[0].kind, DlrSuggestion::LastUsed);
    EXPECT_EQ(list[0].missingRows, 0); // 76800 bytes hold 200 rows of 300 and more
    EXPECT_EQ(SizeOf(list[1]), "320x240");
    // The right size, once, even when it is also the last used one.
    const std::vector<DlrSuggestion> same = file.Suggest(DlrParams{}, DlrParams{320, 240, true, 1024});
    EXPECT_EQ(same[0].kind, DlrSuggestion::LastUsed);
    for (size_t i = 1; i < same.size(); i++)
        EXPECT_NE(SizeOf(same[i]), "320x240");
}

TEST(DlrSuggestions, ShortFileSaysHowManyRowsAreMissing)
{
    std::vector<uint8_t> bytes = CameraFile(512, 256, true);
    // After the header there are 102500 bytes, which is 200 rows of 512 and 100 bytes over. The
    // partial row counts as missing, so a height of 256 lacks 56 rows.
    bytes.resize(dlrtest::kHeader.size() + 512 * 200 + 100); // 200 whole rows and part of one
    const CDlrSuggestions file = FromBytes(bytes);
    EXPECT_EQ(file.MissingRows(DlrParams{}), 56);
    EXPECT_EQ(file.MissingRows(DlrParams{512, 200, true, 1024}), 0);
    // A width of 0 gives no row length to divide by and must report 0 missing rows.
    EXPECT_EQ(file.MissingRows(DlrParams{0, 256, true, 1024}), 0);
    const std::vector<DlrSuggestion> list = file.Suggest(DlrParams{}, std::nullopt);
    ASSERT_FALSE(list.empty());
    // A size the file can't fill is still offered, but at the end of the list and with its missing
    // rows stated.
    EXPECT_EQ(SizeOf(list.back()), "512x256");
    EXPECT_EQ(list.back().kind, DlrSuggestion::ShortFile);
    EXPECT_EQ(list.back().missingRows, 56);
}

TEST(DlrSuggestions, NoPixelsOfferTheSmallestCameraSize)
{
    // An empty file and one holding just the header are alike here, since neither has pixel bytes.
    // All 128 rows of the proposed size are then missing.
    for (const std::string& bytes : {std::string(), dlrtest::kHeader}) {
        const CDlrSuggestions file = FromBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
        const std::vector<DlrSuggestion> list = file.Suggest(DlrParams{}, std::nullopt);
        ASSERT_EQ(list.size(), 1u) << bytes.size();
        EXPECT_EQ(SizeOf(list[0]), "256x128");
        EXPECT_EQ(list[0].kind, DlrSuggestion::ShortFile);
        EXPECT_EQ(list[0].missingRows, 128);
    }
}

// The header runs through the last CR LF of the file and is skipped when it ends below the maximum
// given as the fourth parameter. The 12-byte header passes with 1024 but not with 12. A CR LF at
// 5000 moves the end to 5002, past the maximum, so nothing is skipped, not even the real header.
TEST(DlrSuggestions, HeaderTextAndItsEnd)
{
    struct Case {
        const char* name;
        DlrParams params;
        size_t crlfAt; // 0: none among the pixels
        uint32_t offset;
        std::string text;
    };
    const Case cases[] = {
        {"skipped", {512, 256, true, 1024}, 0, 12, "CAM 1\nDL1\n"},
        {"skip off", {512, 256, false, 1024}, 0, 0, ""},
        {"ends at the maximum", {512, 256, true, 12}, 0, 0, ""},
        {"CR LF among the pixels", {512, 256, true, 1024}, 5000, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = CameraFile(512, 256, true);
        if (c.crlfAt) {
            bytes[c.crlfAt] = 0x0D;
            bytes[c.crlfAt + 1] = 0x0A;
        }
        const CDlrSuggestions file = FromBytes(bytes);
        EXPECT_EQ(file.PixelOffset(c.params), c.offset);
        EXPECT_EQ(file.HeaderText(c.params), c.text);
        // Whatever is not skipped counts as pixels, so a rejected header adds its 12 bytes to
        // them.
        EXPECT_EQ(file.PixelBytes(c.params), bytes.size() - c.offset);
    }
    // Control bytes show as dots; a long header is cut.
    const CDlrSuggestions binary = FromBytes({'A', 0x01, 0xFF, 'B', 0x0D, 0x0A, 7, 7, 7, 7});
    EXPECT_EQ(binary.HeaderText(DlrParams{}), "A..B\n");
    EXPECT_EQ(binary.HeaderText(DlrParams{}, 2), "A....");
}

// The preview is the reader's own result: the same pixels as reading the file.
TEST(DlrSuggestions, PreviewEqualsTheReader)
{
    testutil::TempDir dir;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        DlrParams params;
    };
    std::vector<uint8_t> cut = CameraFile(512, 256, true);
    // With the 12-byte header gone, 39988 bytes remain: 78 whole rows of 512 and 52 bytes of the
    // next, far short of 256 rows.
    cut.resize(40000);
    std::vector<uint8_t> crlfLate = CameraFile(640, 480, true);
    crlfLate[200000] = 0x0D;
    crlfLate[200001] = 0x0A;
    // Longer than the sample, with the last CR LF past its end: nothing is skipped.
    std::vector<uint8_t> big = CameraFile(1024, 1024, true);
    // The filler 50 is neither CR nor LF, so the pair written near the end is the last one in the
    // file. A search that stopped at the sample's end would find the header's instead and shift
    // the preview by 12 bytes.
    big.resize(big.size() + 300000, 50);
    big[big.size() - 10] = 0x0D;
    big[big.size() - 9] = 0x0A;
    const Case cases[] = {
        {"camera picture with header", CameraFile(512, 256, true), {512, 256, true, 1024}},
        {"header kept", CameraFile(512, 256, true), {512, 256, false, 1024}},
        {"padded rows", CameraFile(510, 100, false), {510, 100, true, 1024}},
        {"wrong width", CameraFile(320, 240, false), {300, 256, true, 1024}},
        {"cut short", cut, {512, 256, true, 1024}},
        {"CR LF among the pixels", crlfLate, {640, 480, true, 1024}},
        {"empty", CameraFile(8, 8, false), {0, 256, true, 1024}},
        {"longer than the sample", big, {1024, 1024, true, 1024}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.Write("in.dlr", c.bytes);
        CDlrSuggestions file;
        ASSERT_TRUE(file.Load(dir.Path("in.dlr").c_str()));
        // The length must be that of the whole file, even where it exceeds the sample.
        EXPECT_EQ(file.FileLength(), c.bytes.size());
        CDibImage preview;
        ASSERT_TRUE(file.DecodePreview(c.params, preview)) << preview.GetLastError();
        CDibImage read;
        // The reader takes its parameters from the image's `info`, so they have to be in place
        // before Decode.
        c.params.ApplyTo(read.info);
        ASSERT_TRUE(read.Decode(dir.Path("in.dlr").c_str(), IMAGE_FORMAT_RAW));
        if (c.bytes.size() <= CDlrSuggestions::kSampleBytes) {
            EXPECT_TRUE(testutil::SamePixels(preview, read));
        } else {
            // Only the rows the first megabyte holds are compared.
            ASSERT_EQ(preview.GetWidth(), read.GetWidth());
            const int32_t rows = int32_t(CDlrSuggestions::kSampleBytes / read.info.rowBytes);
            for (int32_t y = 0; y < rows; y++)
                for (int32_t x = 0; x < read.GetWidth(); x++)
                    ASSERT_EQ(preview.GetPixelIndex(x, read.GetHeight() - 1 - y),
                              read.GetPixelIndex(x, read.GetHeight() - 1 - y));
        }
    }
    EXPECT_FALSE(CDlrSuggestions().Load(dir.Path("missing.dlr").c_str()));
}
