#include "DibImageGif.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "GifLzw.h"
#include "core/CodecError.h"
#include "core/EncodeProgress.h"

namespace {

constexpr uint8_t kExtensionIntroducer = 0x21;
constexpr uint8_t kImageSeparator = 0x2C;
constexpr uint8_t kTrailer = 0x3B;

constexpr int kGraphicControlLabel = 0xF9;
constexpr int kCommentLabel = 0xFE;
constexpr int kApplicationLabel = 0xFF;

// Interlace passes: first top-down row and row step of each.
constexpr int32_t kPassStart[4] = {0, 4, 2, 1};
constexpr int32_t kPassStep[4] = {8, 8, 4, 2};

// GIF stores its words low byte first, whatever the byte order of the machine.
uint16_t Word(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// The low three bits hold the exponent less one: 0 gives 2 colours, 3 gives 16 and 7 gives 256.
uint32_t TableColors(uint8_t flags) { return 1u << ((flags & 7) + 1); }

// Frames whose pixels fit in this many bytes are always read, whatever their data holds.
constexpr uint64_t kSmallFramePixels = uint64_t(1) << 20;

// Bytes of LZW data in the sub-blocks ahead (after the minimum code size byte); the stream is left
// where it was. A sub-block that the end of the file cuts short counts whole. The sizes are read
// through a buffer: one seek per sub-block costs a system call each.
uint64_t FrameDataBytes(CImageStream& stream)
{
    const long start = stream.Tell();
    // One buffer serves both the size bytes and the data passed over, so a sub-block may begin in
    // one filling and end in a later one.
    std::vector<uint8_t> buffer(65536);
    size_t length = 0, pos = 0;
    auto fill = [&] {
        length = stream.Read(buffer.data(), 1, buffer.size());
        pos = 0;
        return length > 0;
    };
    uint64_t total = 0;
    uint64_t skip = 1; // the minimum code size byte
    for (;;) {
        while (skip > 0) {
            if (pos == length && !fill()) {
                stream.Seek(start, SEEK_SET);
                return total;
            }
            const size_t take = size_t(std::min<uint64_t>(skip, length - pos));
            pos += take;
            skip -= take;
        }
        if (pos == length && !fill())
            break;
        const uint8_t size = buffer[pos++];
        if (size == 0)
            break;
        // Added before the data is passed over, which is why a block cut short still counts whole.
        // Sizes 255, 10 and 0 give 265.
        total += size;
        skip = size;
    }
    stream.Seek(start, SEEK_SET);
    return total;
}

// Skips the data sub-blocks that follow an extension's fixed part.
void SkipSubBlocks(CImageStream& stream)
{
    for (;;) {
        int size = stream.GetC();
        // Zero is the terminator and a negative value the end of the input; both end the chain.
        if (size <= 0)
            return;
        if (stream.Seek(size, SEEK_CUR) != 0)
            return;
    }
}

// Stores the first n pixel indices of a line in a packed row.
void StoreLine(CDibImage& image, uint8_t* row, const uint8_t* line, int32_t n)
{
    const int32_t count = std::min(n, image.GetWidth());
    switch (image.GetBpp()) {
    case 8:
        if (count > 0)
            std::memcpy(row, line, size_t(count));
        return;
    case 4:
        for (int32_t x = 0; x < count; x++) {
            uint8_t& b = row[x >> 1];
            const uint8_t v = line[x] & 0x0F;
            b = (x & 1) ? uint8_t((b & 0xF0) | v) : uint8_t((b & 0x0F) | (v << 4));
        }
        return;
    case 1:
        for (int32_t x = 0; x < count; x++) {
            uint8_t& b = row[x >> 3];
            const uint8_t mask = uint8_t(0x80 >> (x & 7));
            b = (line[x] & 1) ? uint8_t(b | mask) : uint8_t(b & ~mask);
        }
        return;
    default:
        return;
    }
}

// The rows of the frame being read, in the order its lines come: top-down, or pass by pass when
// it is interlaced. Rows are stored bottom-up. 8-bit rows are decoded in place.
class CGifFrameRows final : public CGifRowSink {
public:
    CGifFrameRows(CDibImage& image, bool interlaced) : image(image), interlaced(interlaced)
    {
        const int32_t height = image.GetHeight();
        y = height - 1;
        rowPointer = height > 0 ? image.RowAddress(height - 1) : nullptr;
        // A frame without rows has no pass at all.
        SkipFinishedPasses();
    }

    uint8_t* TakeRow() override
    {
        if (interlaced)
            return TakeInterlacedRow();
        if (!image.IsInside(0, y))
            return nullptr;
        uint8_t* row = rowPointer;
        y--;
        if (y >= 0)
            rowPointer = image.RowAddress(y);
        return row;
    }

    bool PutLine(const uint8_t* line, int32_t count) override
    {
        uint8_t* row = TakeRow();
        if (row == nullptr)
            return false;
        StoreLine(image, row, line, count);
        return true;
    }

    bool InPlace() const override { return image.GetBpp() == 8; }
    const uint8_t* PictureEnd() const override { return image.GetBits() + image.header.biSizeImage; }

private:
    uint8_t* TakeInterlacedRow()
    {
        // Every pass done: the frame is complete and further lines have nowhere to go.
        if (pass >= 4)
            return nullptr;
        uint8_t* row = image.RowAddress(image.GetHeight() - passRow - 1);
        passRow += kPassStep[pass];
        SkipFinishedPasses();
        return row;
    }

    void SkipFinishedPasses()
    {
        while (pass < 4 && passRow >= image.GetHeight()) {
            pass++;
            if (pass < 4)
                passRow = kPassStart[pass];
        }
    }

    CDibImage& image;
    const bool interlaced;
    int32_t y = 0; // stored row of the next line of a frame that is not interlaced
    uint8_t* rowPointer = nullptr;
    int32_t pass = 0;
    int32_t passRow = kPassStart[0]; // top-down row of the next line of an interlaced frame
};

} // namespace

void CDibImageGif::ResetState()
{
    std::memset(comment, 0, sizeof(comment));
    loopCount = 0;
    disposalMethod = 0;
}

// ---------------------------------------------------------------------------------------------
// Decoding
// ---------------------------------------------------------------------------------------------

bool CDibImageGif::Decode(CImageStream& stream)
{
    if (!stream.IsOpen())
        return false;
    return RunCodec(*this, [&] { return DecodeFile(stream); });
}

bool CDibImageGif::DecodeFile(CImageStream& stream)
{
    uint8_t screen[13];
    if (stream.Read(screen, 1, sizeof(screen)) != sizeof(screen) || std::memcmp(screen, "GIF8", 4) != 0)
        ThrowCodecError("Not a GIF file");
    const uint8_t screenFlags = screen[10];
    const uint32_t screenColors = TableColors(screenFlags);
    const bool hasGlobalTable = (screenFlags & 0x80) != 0;
    uint8_t globalTable[256 * 3] = {};
    if (hasGlobalTable)
        stream.Read(globalTable, 3, screenColors);

    // CountFrames puts the stream back, so the walk below starts at the same block. The count has
    // to come first, since the requested index is checked against it.
    info.frameCount = CountFrames(stream);
    if (info.frameCount == 0)
        ThrowCodecError("GIF file holds no image");
    // Tested before the general range check because counting stops at the cap. A request for frame
    // 5000 would otherwise be told that the file has 4096 frames, which may not be its real
    // number.
    if (info.frameToLoad >= kMaxGifFrames)
        ThrowCodecError(CountCapMessage("GIF frame past the frames read", info.frameToLoad, kMaxGifFrames));
    if (info.frameToLoad < 0 || info.frameToLoad >= info.frameCount)
        ThrowCodecError("GIF frame " + std::to_string(info.frameToLoad) + " not found: the file has " +
                        std::to_string(info.frameCount) + (info.frameCount == 1 ? " frame" : " frames"));

    int32_t frame = 0;
    int32_t frame0Transparent = -1;
    bool delivered = false;
    bool more = true;
    // Frames before the requested one are decoded in full, not skipped, since each may be the base
    // that the next is drawn over.
    while (more) {
        int c = stream.GetC();
        if (c < 0 || c == kTrailer)
            break;
        if (c == kExtensionIntroducer) {
            // False ends the walk: after a malformed extension the start of the next block is not
            // known.
            more = ReadExtension(stream);
        } else if (c == kImageSeparator) {
            if (!DecodeFrame(stream, frame, globalTable, hasGlobalTable, screenColors, frame0Transparent))
                break;
            if (frame == info.frameToLoad) {
                delivered = true;
                more = false;
            } else {
                frame++;
            }
        }
        // Any other byte is stray and skipped.
    }
    // A malformed extension can end the walk before the requested frame; an earlier frame (or
    // nothing at all) would not be what was asked for.
    if (!delivered)
        ThrowCodecError("GIF frame " + std::to_string(info.frameToLoad) + " could not be read");
    return true;
}

int32_t CDibImageGif::CountFrames(CImageStream& stream)
{
    // The extensions read while counting belong to other frames: keep them out of the result.
    const long start = stream.Tell();
    const int32_t savedTransparent = info.transparentIndex;
    const uint32_t savedDelay = info.frameDelay;
    const uint8_t savedFlags = gceFlags;
    const uint16_t savedGceDelay = gceDelay;
    const uint8_t savedGceIndex = gceTransparentIndex;
    const uint32_t savedDisposal = disposalMethod;

    int32_t count = 0;
    for (;;) {
        int c = stream.GetC();
        if (c < 0 || c == kTrailer)
            break;
        if (c == kExtensionIntroducer) {
            ReadExtension(stream);
            continue;
        }
        if (c != kImageSeparator)
            continue;
        uint8_t descriptor[9];
        if (stream.Read(descriptor, 1, sizeof(descriptor)) != sizeof(descriptor))
            break;
        // Frames past the cap are neither counted nor read.
        if (++count >= kMaxGifFrames)
            break;
        if (descriptor[8] & 0x80)
            stream.Seek(long(3 * TableColors(descriptor[8])), SEEK_CUR);
        // The frame's data ends with its zero-length sub-block, after the minimum code size.
        CGifSubBlockReader blocks(stream);
        blocks.GetByte();
        blocks.SkipDataBlocks();
    }

    stream.Seek(start, SEEK_SET);
    info.transparentIndex = savedTransparent;
    info.frameDelay = savedDelay;
    gceFlags = savedFlags;
    gceDelay = savedGceDelay;
    gceTransparentIndex = savedGceIndex;
    disposalMethod = savedDisposal;
    return count;
}

// Reads one extension after its introducer byte. True means the walk may go on with the next
// block; false means the extension was cut short or had an unexpected length.
bool CDibImageGif::ReadExtension(CImageStream& stream)
{
    const int label = stream.GetC();
    if (label < 0)
        return false;
    bool ok = true;
    switch (label) {
    case kGraphicControlLabel: {
        const int size = stream.GetC();
        uint8_t body[4];
        const bool complete = stream.Read(body, 1, 4) == 4;
        if (complete) {
            gceFlags = body[0];
            gceDelay = Word(body + 1);
            gceTransparentIndex = body[3];
        }
        ok = size == 4 && complete;
        if (ok) {
            if (gceFlags & 1)
                info.transparentIndex = gceTransparentIndex;
            info.frameDelay = gceDelay;
            // Bits 2 to 4 hold the disposal method and bit 0 the transparency flag: flags 0x09
            // mean method 2 with a transparent colour.
            disposalMethod = (gceFlags >> 2) & 7;
        }
        break;
    }
    case kCommentLabel: {
        const int size = stream.GetC();
        if (size < 0)
            return false;
        if (size == 0) {
            // An empty comment: that byte was already the block terminator.
            comment[0] = '\0';
            return true;
        }
        // Asking for one element of size bytes makes a partly present comment count as a failure.
        if (stream.Read(comment, size_t(size), 1) != 1)
            return false;
        // The size byte can be 255, so comment needs room for 256 characters. Only the first
        // sub-block is kept; SkipSubBlocks passes over the others.
        comment[size] = '\0';
        break;
    }
    case kApplicationLabel: {
        if (stream.GetC() != 11)
            return false;
        uint8_t identifier[11];
        if (stream.Read(identifier, 1, sizeof(identifier)) != sizeof(identifier))
            return false;
        const int size = stream.GetC();
        if (size < 0)
            return false;
        // That zero was already the terminator. Going on to SkipSubBlocks would take the next
        // block's first byte for a size.
        if (size == 0)
            return true;
        if (size == 3) {
            uint8_t loop[3];
            if (stream.Read(loop, 1, 3) != 3)
                return false;
            // The first byte is the sub-block's own identifier; the count follows, low byte first.
            // Bytes 1, 44, 1 give 300.
            loopCount = loop[1] + 256 * loop[2];
        } else {
            // Some other application's data (XMP, colour profiles): not ours to read.
            stream.Seek(size, SEEK_CUR);
        }
        break;
    }
    // Other extensions need no case of their own: their fixed part also begins with a length byte,
    // so SkipSubBlocks passes over it like one more sub-block.
    default:
        break;
    }
    if (ok)
        SkipSubBlocks(stream);
    return ok;
}

bool CDibImageGif::DecodeFrame(CImageStream& stream, int32_t frameIndex, const uint8_t* globalTable,
                               bool hasGlobalTable, uint32_t screenColors, int32_t& frame0Transparent)
{
    uint8_t descriptor[9];
    if (stream.Read(descriptor, 1, sizeof(descriptor)) != sizeof(descriptor))
        return false;
    const int32_t left = Word(descriptor);
    const int32_t top = Word(descriptor + 2);
    const int32_t width = Word(descriptor + 4);
    const int32_t height = Word(descriptor + 6);
    const uint8_t flags = descriptor[8];

    uint8_t localTable[256 * 3] = {};
    uint32_t colors = screenColors;
    const uint8_t* table = hasGlobalTable ? globalTable : nullptr;
    if (flags & 0x80) {
        colors = TableColors(flags);
        stream.Read(localTable, 3, colors);
        table = localTable;
    }
    const uint32_t bpp = colors <= 2 ? 1 : colors <= 16 ? 4 : 8;

    // "Do not dispose" (method 1): this frame is drawn over the picture built so far.
    const bool compose = frameIndex > 0 && (gceFlags & 0x1C) == 4 && IsValid();
    CDibImage previous(IMAGE_FORMAT_GIF);
    if (compose && !previous.Copy(*this, true, true, true))
        ThrowCodecError("Can't allocate memory");
    if (frameIndex == 0)
        frame0Transparent = info.transparentIndex;

    // Every pixel of a frame comes out of its LZW data, so a descriptor cannot buy a buffer far
    // larger than that data could fill.
    if (!PixelCapAllows(width, height))
        ThrowCodecError(PixelCapMessage(width, height));
    const uint64_t dataBytes = FrameDataBytes(stream);
    const uint64_t pixels = uint64_t(width) * uint64_t(height);
    if (pixels > kSmallFramePixels && pixels > LzwMaxPixels(dataBytes))
        ThrowCodecError("GIF frame of " + std::to_string(width) + " x " + std::to_string(height) +
                        " pixels is more than its " + std::to_string(dataBytes) + " bytes of data can hold");
    CreateOrThrow(*this, width, height, bpp, IMAGE_FORMAT_GIF);
    if (table != nullptr)
        SetFramePalette(table, colors);

    DecodeFrameData(stream, (flags & 0x40) != 0);

    if (compose) {
        OverlayFrame(previous, *this, left, top);
        previous.info.transparentIndex = frame0Transparent;
        Transfer(previous);
    }
    return true;
}

// Gives the image the frame's colours. It relies on info.transparentIndex already holding the
// value from the extension read before the frame.
void CDibImageGif::SetFramePalette(const uint8_t* table, uint32_t colors)
{
    uint8_t reds[256] = {}, greens[256] = {}, blues[256] = {};
    bool hasWhite = false;
    for (uint32_t i = 0; i < colors && i < 256; i++) {
        reds[i] = table[3 * i];
        greens[i] = table[3 * i + 1];
        blues[i] = table[3 * i + 2];
        hasWhite = hasWhite || (reds[i] == 255 && greens[i] == 255 && blues[i] == 255);
    }
    if (info.transparentIndex == -1) {
        SetPalette(colors, reds, greens, blues);
        return;
    }
    // With transparency the unused entries are white, and some entry always is.
    for (uint32_t i = colors; i < 256; i++) {
        reds[i] = greens[i] = blues[i] = 255;
        hasWhite = true;
    }
    // Only a table with all 256 colours can get here without white, since the loop above fills any
    // unused entries. Entry 255 then gives up its own colour.
    if (!hasWhite)
        reds[255] = greens[255] = blues[255] = 255;
    SetPalette(256, reds, greens, blues);
}

void CDibImageGif::DecodeFrameData(CImageStream& stream, bool interlaced)
{
    CGifFrameRows rows(*this, interlaced);
    CGifSubBlockReader blocks(stream);
    CGifLzwDecoder decoder;
    // The frame keeps what was decoded, whatever ended the decoding.
    decoder.Decode(blocks, rows, GetWidth());
    // Whatever the decoder left of the frame's data is skipped, up to its terminator.
    blocks.SkipDataBlocks();
}

void CDibImageGif::OverlayFrame(CDibImage& previous, const CDibImage& frame, int32_t left, int32_t top)
{
    // Only the frame's own rectangle is drawn; its transparent pixels let the picture show.
    const int32_t transparent = frame.info.transparentIndex;
    const int64_t pw = previous.GetWidth(), ph = previous.GetHeight();
    const int64_t fw = frame.GetWidth(), fh = frame.GetHeight();
    for (int64_t fy = 0; fy < fh; fy++) {
        // Both images are stored bottom-up, hence the two reversals. In a picture 20 rows high, a
        // 4-row frame with top 10 has its upper row, fy 3, at page row 10, which is stored row 9.
        const int64_t pageRow = (fh - 1 - fy) + top; // counted from the top of the picture
        // Not a break: the loop starts with the frame's lowest row, so rows below the picture come
        // first and later ones may still fall inside it.
        if (pageRow >= ph)
            continue;
        const int32_t py = int32_t(ph - 1 - pageRow);
        for (int64_t fx = 0; fx < fw && fx + left < pw; fx++) {
            const uint8_t v = frame.GetPixelIndex(int32_t(fx), int32_t(fy));
            if (transparent != -1 && v == uint8_t(transparent))
                continue;
            previous.SetPixelIndex(int32_t(fx + left), py, v);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Encoding
// ---------------------------------------------------------------------------------------------

bool CDibImageGif::Encode(CImageStream& stream)
{
    if (!stream.IsOpen() && stream.kind == CImageStream::FileKind) {
        SetLastError("Can't open GIF for writing");
        return false;
    }
    return RunCodec(*this, [&] {
        if (!IsValid())
            ThrowCodecError("No image to write");
        if (header.biBitCount > 8)
            ThrowCodecError("GIF Images must be 8 bit or less");
        // The file stores sizes in 16 bits.
        if (GetWidth() > 65535 || GetHeight() > 65535)
            ThrowCodecError("Image too large for GIF (at most 65535 x 65535 pixels)");
        // Cleared for each run, because the write helpers only ever set it. One test after the
        // trailer then covers the whole file.
        writeFailed = false;
        WriteScreen(stream);
        WriteGraphicControl(stream);
        WriteImage(stream);
        PutByte(stream, kTrailer);
        if (writeFailed)
            ThrowCodecError("Write Error in GIF file");
        return true;
    });
}

// Writes the low 8 bits of value and notes a failure instead of throwing, so callers need not
// check each byte.
void CDibImageGif::PutByte(CImageStream& stream, int value)
{
    if (stream.PutC(uint8_t(value)) < 0)
        writeFailed = true;
}

// Low byte first: 300 is written as 44, 1. Only the low 16 bits are kept, which is why Encode
// refuses larger sides.
void CDibImageGif::PutWord(CImageStream& stream, int32_t value)
{
    PutByte(stream, value & 0xFF);
    PutByte(stream, (value / 256) & 0xFF);
}

void CDibImageGif::WriteScreen(CImageStream& stream)
{
    // The depth less one goes into both the resolution and the table size field: 4 bits give 0xB3,
    // announcing 16 colours.
    const int bits = header.biBitCount;
    static const char kSignature[] = "GIF87a";
    if (stream.Write(kSignature, 1, 6) != 6)
        writeFailed = true;
    PutWord(stream, header.biWidth);
    PutWord(stream, header.biHeight);
    // Global table present, colour resolution and table size from the depth (0xE7 for 8 bits).
    PutByte(stream, (0x80 | ((bits - 1) << 5) | (bits - 1)) & 0xFF);
    PutByte(stream, 0); // background colour index
    PutByte(stream, 0); // pixel aspect ratio
    const RGBQUAD* palette = GetPalette();
    std::vector<uint8_t> table;
    for (uint32_t i = 0; palette != nullptr && i < header.biClrUsed; i++) {
        // Written one by one because the file wants red first, while an RGBQUAD begins with blue.
        table.push_back(palette[i].rgbRed);
        table.push_back(palette[i].rgbGreen);
        table.push_back(palette[i].rgbBlue);
    }
    if (!table.empty() && stream.Write(table.data(), 1, table.size()) != table.size())
        writeFailed = true;
}

void CDibImageGif::WriteGraphicControl(CImageStream& stream)
{
    const bool transparent = info.transparentIndex != -1;
    gceFlags = uint8_t(((disposalMethod & 7) << 2) + (transparent ? 1 : 0));
    gceDelay = uint16_t(info.frameDelay);
    // An index of -1 becomes 255 here, which does no harm because bit 0 of the flags is then clear
    // and tells readers to ignore it.
    gceTransparentIndex = uint8_t(info.transparentIndex);
    PutByte(stream, kExtensionIntroducer);
    PutByte(stream, kGraphicControlLabel);
    PutByte(stream, 4);
    PutByte(stream, gceFlags);
    PutWord(stream, gceDelay);
    PutByte(stream, gceTransparentIndex);
    PutByte(stream, 0);
}

void CDibImageGif::WriteImage(CImageStream& stream)
{
    PutByte(stream, kImageSeparator);
    PutWord(stream, info.xOffset);
    PutWord(stream, info.yOffset);
    PutWord(stream, header.biWidth);
    PutWord(stream, header.biHeight);
    PutByte(stream, 0); // no local table, not interlaced
    const int minCodeSize = header.biBitCount == 1 ? 2 : header.biBitCount;
    PutByte(stream, minCodeSize);

    // Rows top-down, left to right.
    CGifLzwEncoder encoder(stream, minCodeSize + 1);
    std::vector<uint8_t> unpacked(static_cast<size_t>(GetWidth()));
    for (int32_t y = GetHeight() - 1; y >= 0; y--) {
        EncodeProgressOrThrow(*this, GetHeight() - 1 - y, GetHeight());
        encoder.Add(RowIndices(y, unpacked), GetWidth());
    }
    if (!encoder.Finish())
        writeFailed = true;
    PutByte(stream, 0); // block terminator
}

// The pixel indices of stored row y, one byte each: the row itself at 8 bits, else unpacked.
const uint8_t* CDibImageGif::RowIndices(int32_t y, std::vector<uint8_t>& unpacked) const
{
    const uint8_t* row = RowAddress(y);
    const int bits = header.biBitCount;
    if (bits == 8)
        return row;
    for (int32_t x = 0; x < GetWidth(); x++)
        unpacked[size_t(x)] = bits == 4 ? uint8_t((x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4))
                                        : uint8_t((row[x >> 3] >> (7 - (x & 7))) & 1);
    return unpacked.data();
}
