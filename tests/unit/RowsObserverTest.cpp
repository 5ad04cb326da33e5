// Codecs that can deliver a picture from its top report the rows that are final, so a viewer can
// show them early: the counts rise to the height, the rows reported are those of the finished
// picture, and the picture is the one an unwatched decode gives. Codecs that do not fill rows
// from the top report nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "TestUtil.h"
#include "core/DibImage.h"
#include "core/RowsObserver.h"
#include "formats/DibImageJpeg.h"
#include "formats/FormatRegistry.h"

namespace {

using testutil::DecodeBytes;
using testutil::EncodeToBytes;

// Records each count, and the top rows as they stood at the first count of at least `at`.
class CRecorder : public CRowsObserver {
public:
    explicit CRecorder(int32_t at) : m_at(at) {}

    void TopRowsDecoded(const CDibImage& image, int32_t rows) override
    {
        counts.push_back(rows);
        if (!early.empty() || rows < m_at)
            return;
        earlyRows = rows;
        for (int32_t y = image.GetHeight() - rows; y < image.GetHeight(); y++)
            early.insert(early.end(), image.RowAddress(y), image.RowAddress(y) + image.info.rowBytes);
    }

    std::vector<int32_t> counts;
    std::vector<uint8_t> early;
    int32_t earlyRows = 0;

private:
    int32_t m_at;
};

std::vector<uint8_t> TopRows(const CDibImage& image, int32_t rows)
{
    std::vector<uint8_t> bytes;
    for (int32_t y = image.GetHeight() - rows; y < image.GetHeight(); y++)
        bytes.insert(bytes.end(), image.RowAddress(y), image.RowAddress(y) + image.info.rowBytes);
    return bytes;
}

TEST(RowsObserver, CodecsReportTheTopRowsThatAreFinal)
{
    struct Case {
        const char* name;
        int32_t width, height;
        uint32_t bpp;
        bool alpha;
        uint32_t code;
        bool reports;
        bool topDown = false; // a BMP with its rows stored from the top
        bool fromFile = false; // read from a file rather than from memory
        // The bands of a large BMP are read on several threads at once; whether a count below
        // the height comes before the last depends on how fast they go.
        bool shared = false;
    };
    const Case cases[] = {
        {"JPEG colour, large enough to be split otherwise", 2048, 1100, 24, false, IMAGE_FORMAT_JPG, true},
        {"JPEG gray", 300, 201, 8, false, IMAGE_FORMAT_JPG, true},
        {"PNG colour", 300, 201, 24, false, IMAGE_FORMAT_PNG, true},
        {"PNG gray", 300, 201, 8, false, IMAGE_FORMAT_PNG, true},
        {"PNG with alpha", 300, 201, 24, true, IMAGE_FORMAT_PNG, false},
        {"BMP colour, read from the end of the file", 300, 201, 24, false, IMAGE_FORMAT_BMP, true},
        {"BMP 8-bit", 300, 201, 8, false, IMAGE_FORMAT_BMP, true},
        {"BMP stored from the top", 300, 201, 24, false, IMAGE_FORMAT_BMP, false, true},
        {"BMP large enough to be read on several threads", 1700, 1001, 24, false, IMAGE_FORMAT_BMP, true, false,
         false, true},
        {"BMP read on several threads from a file", 1700, 1001, 24, false, IMAGE_FORMAT_BMP, true, false, true, true},
    };
    const testutil::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CDibImage> source(testutil::MakeRandom(c.width, c.height, c.bpp, 7));
        if (c.bpp == 8)
            source->SetGrayPalette();
        if (c.alpha) {
            ASSERT_TRUE(source->AlphaCreate());
        }
        std::vector<uint8_t> bytes = EncodeToBytes(*source, c.code);
        ASSERT_FALSE(bytes.empty());
        if (c.topDown) {
            // biHeight at offset 22: negative for rows stored from the top.
            const int32_t negative = -c.height;
            std::memcpy(bytes.data() + 22, &negative, 4);
        }

        CRecorder recorder(c.height / 3);
        CDibImage plain;
        ASSERT_TRUE(DecodeBytes(plain, bytes, c.code));
        CDibImage decoded;
        const uint64_t splitBefore = CDibImageJpeg::TwoPartDecodes();
        {
            CObserveRows observe(&recorder);
            if (c.fromFile) {
                dir.Write("observed.bmp", bytes);
                uint32_t used = 0;
                ASSERT_TRUE(DecodeFile(decoded, dir.Path("observed.bmp").c_str(), c.code, used))
                    << decoded.GetLastError();
            } else {
                ASSERT_TRUE(DecodeBytes(decoded, bytes, c.code)) << decoded.GetLastError();
            }
        }
        EXPECT_EQ(CDibImageJpeg::TwoPartDecodes(), splitBefore) << "watched decodes run from the top";
        EXPECT_TRUE(testutil::SamePixels(decoded, plain)) << "watching changes nothing in the picture";
        if (!c.reports) {
            EXPECT_TRUE(recorder.counts.empty());
            continue;
        }
        ASSERT_FALSE(recorder.counts.empty());
        EXPECT_TRUE(std::is_sorted(recorder.counts.begin(), recorder.counts.end()));
        EXPECT_EQ(recorder.counts.back(), c.height);
        ASSERT_GT(recorder.earlyRows, 0);
        if (!c.shared) {
            ASSERT_LT(recorder.earlyRows, c.height);
        }
        EXPECT_TRUE(recorder.early == TopRows(decoded, recorder.earlyRows));
    }
    // Without an observer nothing is reported and the guard leaves none behind.
    EXPECT_EQ(CurrentRowsObserver(), nullptr);
}

} // namespace
