// The GIF LZW decoder and encoder on their own: data cut into sub-blocks of any size, rows
// written in place or handed over a line at a time, pixels fed to the encoder in any pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "core/ImageStream.h"
#include "formats/GifLzw.h"

namespace {

// Rows of one byte a pixel in one block, top-down, written in place or filled from lines.
class CTestRows final : public CGifRowSink {
public:
    CTestRows(int32_t width, int32_t height, bool inPlace)
        : pixels(size_t(width) * size_t(height), 0), width(width), height(height), inPlace(inPlace)
    {
    }

    uint8_t* TakeRow() override { return taken < height ? pixels.data() + size_t(taken++) * size_t(width) : nullptr; }
    bool PutLine(const uint8_t* line, int32_t count) override
    {
        uint8_t* row = TakeRow();
        if (row == nullptr)
            return false;
        std::copy(line, line + std::min(count, width), row);
        return true;
    }
    bool InPlace() const override { return inPlace; }
    const uint8_t* PictureEnd() const override { return pixels.data() + pixels.size(); }

    std::vector<uint8_t> pixels;
    int32_t taken = 0;

private:
    int32_t width, height;
    bool inPlace;
};

struct Picture {
    const char* name;
    int32_t width, height;
    int minCodeSize;
    std::vector<uint8_t> pixels;
};

// Noise fills and clears the code table all the time; bands give long strings and lines that
// end inside them.
std::vector<Picture> Pictures()
{
    std::mt19937 rng(7);
    std::vector<Picture> pictures = {{"noise 8-bit", 53, 400, 8, {}}, {"bands 8-bit", 301, 40, 8, {}},
                                     {"noise 2-bit", 37, 90, 2, {}}};
    for (Picture& p : pictures)
        for (int32_t y = 0; y < p.height; y++)
            for (int32_t x = 0; x < p.width; x++)
                p.pixels.push_back(p.name[0] == 'b' ? uint8_t((x / 23 + y / 3) % 5)
                                                    : uint8_t(rng() % (1u << p.minCodeSize)));
    return pictures;
}

// The encoder's codes for the pixels, given to it `pieces[i]` pixels at a time in turn, with the
// sub-block sizes taken out.
std::vector<uint8_t> EncodeCodes(const Picture& p, const std::vector<size_t>& pieces)
{
    CImageStream out(CImageStream::MemoryKind);
    CGifLzwEncoder encoder(out, p.minCodeSize + 1);
    for (size_t at = 0, i = 0; at < p.pixels.size(); i++) {
        const size_t n = std::min(pieces[i % pieces.size()], p.pixels.size() - at);
        encoder.Add(p.pixels.data() + at, int32_t(n));
        at += n;
    }
    EXPECT_TRUE(encoder.Finish());
    std::vector<uint8_t> codes;
    for (int32_t pos = 0; pos < out.Size(); pos += 1 + out.Data()[pos])
        codes.insert(codes.end(), out.Data() + pos + 1, out.Data() + pos + 1 + out.Data()[pos]);
    return codes;
}

// The minimum code size, the codes cut into sub-blocks of `sizes[i]` bytes in turn, the
// terminator and one byte more (standing for what follows the frame).
std::vector<uint8_t> Blocked(int minCodeSize, const std::vector<uint8_t>& codes, const std::vector<size_t>& sizes)
{
    std::vector<uint8_t> file{uint8_t(minCodeSize)};
    for (size_t at = 0, i = 0; at < codes.size(); i++) {
        const size_t n = std::min(sizes[i % sizes.size()], codes.size() - at);
        file.push_back(uint8_t(n));
        file.insert(file.end(), codes.begin() + long(at), codes.begin() + long(at + n));
        at += n;
    }
    file.push_back(0);
    file.push_back(0x3B);
    return file;
}

struct Decoded {
    int status;
    std::vector<uint8_t> pixels;
    int next; // the stream's next byte once the reader is gone
};

Decoded Decode(const std::vector<uint8_t>& file, int32_t width, int32_t height, bool inPlace)
{
    CImageStream in(file.data(), file.size());
    CTestRows rows(width, height, inPlace);
    auto decoder = std::make_unique<CGifLzwDecoder>();
    int status;
    {
        CGifSubBlockReader blocks(in);
        status = decoder->Decode(blocks, rows, width);
        blocks.SkipDataBlocks();
    }
    return {status, rows.pixels, in.GetC()};
}

} // namespace

TEST(GifLzwEncoder, PixelsFedInPiecesGiveTheSameCodes)
{
    for (const Picture& p : Pictures()) {
        const std::vector<uint8_t> whole = EncodeCodes(p, {p.pixels.size()});
        for (const std::vector<size_t>& pieces : std::vector<std::vector<size_t>>{{1}, {7, 1, 300}, {size_t(p.width)}})
            EXPECT_EQ(EncodeCodes(p, pieces), whole) << p.name << ", pieces from " << pieces[0];
    }
}

TEST(GifLzwDecoder, AnySubBlockSizesGiveTheSameRowsInPlaceAndByLines)
{
    std::mt19937 rng(3);
    std::vector<size_t> randomSizes;
    for (int i = 0; i < 50; i++)
        randomSizes.push_back(1 + rng() % 255);
    const std::vector<std::vector<size_t>> cuts = {{255}, {1}, {2, 7}, {64}, randomSizes};
    for (const Picture& p : Pictures()) {
        const std::vector<uint8_t> codes = EncodeCodes(p, {size_t(p.width)});
        for (const std::vector<size_t>& sizes : cuts) {
            const std::vector<uint8_t> file = Blocked(p.minCodeSize, codes, sizes);
            for (bool inPlace : {true, false}) {
                const Decoded d = Decode(file, p.width, p.height, inPlace);
                EXPECT_EQ(d.pixels, p.pixels) << p.name << ", sub-blocks from " << sizes[0] << ", in place " << inPlace;
                EXPECT_EQ(d.next, 0x3B) << p.name << ": the reader must stop right after the terminator";
            }
        }
    }
}

// Direct decoding copies strings from where they stand in the picture; decoding into lines
// follows every chain. Damaged codes must give the same pixels both ways.
TEST(GifLzwDecoder, DamagedCodesGiveTheSameRowsInPlaceAndByLines)
{
    std::mt19937 rng(11);
    for (const Picture& p : Pictures()) {
        const std::vector<uint8_t> clean = EncodeCodes(p, {size_t(p.width)});
        for (int variant = 0; variant < 40; variant++) {
            std::vector<uint8_t> codes = clean;
            switch (variant % 3) {
            case 0: // bits flipped
                for (int i = 0; i < 4; i++)
                    codes[rng() % codes.size()] ^= uint8_t(1u << (rng() % 8));
                break;
            case 1: // random bytes from somewhere on
                for (size_t i = rng() % codes.size(); i < codes.size(); i++)
                    codes[i] = uint8_t(rng());
                break;
            default: // cut short
                codes.resize(rng() % codes.size());
                break;
            }
            const std::vector<uint8_t> file = Blocked(p.minCodeSize, codes, {255});
            const Decoded inPlace = Decode(file, p.width, p.height, true);
            const Decoded byLines = Decode(file, p.width, p.height, false);
            EXPECT_EQ(inPlace.pixels, byLines.pixels) << p.name << ", variant " << variant;
        }
    }
}

TEST(GifLzwDecoder, MinimumCodeSizeOutOfRangeTakesNoRow)
{
    for (int minCodeSize : {0, 1, 10, 12, 255}) {
        const std::vector<uint8_t> file = {uint8_t(minCodeSize), 2, 0xFF, 0xFF, 0};
        CImageStream in(file.data(), file.size());
        CTestRows rows(4, 4, true);
        auto decoder = std::make_unique<CGifLzwDecoder>();
        CGifSubBlockReader blocks(in);
        EXPECT_EQ(decoder->Decode(blocks, rows, 4), CGifLzwDecoder::kBadCodeSize) << minCodeSize;
        EXPECT_EQ(rows.taken, 0) << minCodeSize;
    }
}
