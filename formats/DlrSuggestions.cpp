/*
 * Keeps three facts about a DLR file, its length, a leading sample and its last line end, and
 * answers each size question from them without opening the file again. Load or LoadBytes has to
 * run first; until then the object describes an empty file. PixelOffset turns the header settings
 * into the start of the pixels, and the byte counts, missing rows, header text and preview follow
 * from that offset. Suggest matches the pixel bytes against known sizes, then ranks the other even
 * divisions by how alike neighbouring rows are.
 */
#include "DlrSuggestions.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/ImageStream.h"
#include "formats/DibImageRaw.h"

namespace {

struct FixedSize {
    int32_t width;
    int32_t height;
    DlrSuggestion::Kind kind;
};

// The dialog's default, then the sizes of the node's camera.
constexpr FixedSize kFixedSizes[] = {
    {512, 256, DlrSuggestion::Default}, {256, 128, DlrSuggestion::Camera}, {320, 240, DlrSuggestion::Camera},
    {640, 480, DlrSuggestion::Camera},  {1024, 512, DlrSuggestion::Camera},
};

// The length of a picture row in the file: the width padded to four bytes.
uint64_t RowBytes(int32_t width) { return (uint64_t(width) + 3) & ~uint64_t(3); }

// A 5 by 10 picture takes 80 bytes, not 50, because each row is padded from 5 to 8.
uint64_t PictureBytes(int32_t width, int32_t height) { return RowBytes(width) * uint64_t(height); }

// Compares the size and not the kind, so the first entry for a size keeps its label and later ones
// are dropped.
bool Listed(const std::vector<DlrSuggestion>& list, int32_t width, int32_t height)
{
    return std::any_of(list.begin(), list.end(),
                       [&](const DlrSuggestion& s) { return s.width == width && s.height == height; });
}

} // namespace

void DlrParams::ApplyTo(ImageInfo& info) const
{
    info.rawWidth = width;
    info.rawHeight = height;
    info.rawSkipHeader = skipHeader;
    info.rawMaxHeader = maxHeader;
}

bool CDlrSuggestions::Load(const char* path, const std::atomic<bool>* stop)
{
    // Failing here leaves the values of an earlier load untouched.
    FILE* file = std::fopen(path, "rb");
    if (!file)
        return false;
    CImageStream stream(file);
    m_sample.assign(kSampleBytes, 0);
    // Shrinks the buffer to what was read, so the sample's size is the true byte count for short
    // files.
    m_sample.resize(stream.Read(m_sample.data(), 1, kSampleBytes));
    stream.Seek(0, SEEK_END);
    const long length = stream.Tell();
    // If the position cannot be told, the sample's size stands in, so a negative value does not
    // become a huge unsigned length.
    m_length = length < 0 ? m_sample.size() : uint64_t(length);
    stream.Seek(0, SEEK_SET);
    m_lastLineEnd = CDibImageRaw::LastLineEnd(stream, stop);
    std::fclose(file);
    return true;
}

void CDlrSuggestions::LoadBytes(const std::vector<uint8_t>& bytes)
{
    m_length = bytes.size();
    m_sample.assign(bytes.begin(), bytes.begin() + long(std::min(bytes.size(), kSampleBytes)));
    CImageStream stream(bytes.data(), bytes.size());
    m_lastLineEnd = CDibImageRaw::LastLineEnd(stream);
}

uint32_t CDlrSuggestions::PixelOffset(const DlrParams& params) const
{
    return CDibImageRaw::PixelOffset(m_lastLineEnd, params.skipHeader, params.maxHeader);
}

uint64_t CDlrSuggestions::PixelBytes(const DlrParams& params) const
{
    const uint64_t offset = PixelOffset(params);
    // A header reaching to or past the end leaves zero bytes; a bare subtraction could wrap
    // around.
    return m_length > offset ? m_length - offset : 0;
}

int32_t CDlrSuggestions::MissingRows(const DlrParams& params) const
{
    const uint64_t rowBytes = RowBytes(params.width);
    // A width of 0 gives a row length of 0, which must not reach the division below.
    if (rowBytes == 0 || params.height <= 0)
        return 0;
    // Rounds down, so a partly filled row counts as missing: 131000 bytes at 512 by 256 hold 255
    // full rows, which leaves 1 missing.
    const uint64_t fullRows = PixelBytes(params) / rowBytes;
    return fullRows >= uint64_t(params.height) ? 0 : int32_t(uint64_t(params.height) - fullRows);
}

std::string CDlrSuggestions::HeaderText(const DlrParams& params, size_t maxChars) const
{
    const size_t end = std::min<size_t>(PixelOffset(params), m_sample.size());
    std::string text;
    for (size_t i = 0; i < end; i++) {
        // Tested before adding, so the dots appear only when header bytes remain; they come on top
        // of maxChars.
        if (text.size() >= maxChars)
            return text + "...";
        const uint8_t c = m_sample[i];
        // A CR with no LF after it inside the header falls through and shows as '.'.
        if (c == 0x0D && i + 1 < end && m_sample[i + 1] == 0x0A)
            continue; // the LF that follows ends the line
        text += c == 0x0A || (c >= 0x20 && c < 0x7F) ? char(c) : '.';
    }
    return text;
}

bool CDlrSuggestions::DecodePreview(const DlrParams& params, CDibImage& out) const
{
    CDibImageRaw codec(IMAGE_FORMAT_RAW);
    params.ApplyTo(codec.info);
    CImageStream stream(m_sample.data(), m_sample.size());
    // The offset rests on the line end recorded at load time, which may lie beyond the sample, so
    // the codec is handed the start of the pixels.
    if (!codec.DecodeFrom(stream, PixelOffset(params))) {
        out.SetLastError(codec.info.lastError);
        return false;
    }
    out.Transfer(codec);
    return true;
}

double CDlrSuggestions::RowDifference(const uint8_t* pixels, size_t bytes, uint32_t rowBytes, int32_t rows)
{
    if (rowBytes == 0 || rows < 2)
        return -1;
    // Counts whole rows held in the buffer, which may be fewer than the picture has when the
    // sample ends early.
    const int32_t present = int32_t(std::min<uint64_t>(uint64_t(rows), bytes / rowBytes));
    if (present < 2)
        return -1;
    const int32_t pairs = present - 1;
    const int32_t compared = std::min(pairs, 256);
    uint64_t sum = 0;
    for (int32_t i = 0; i < compared; i++) {
        // Spreads the pairs over the picture: 1024 rows make 1023 pairs, of which 0, 3, 7 and so
        // on up to 1019 are compared. The result stays below pairs, so the row after it is still
        // inside the buffer.
        const int64_t row = int64_t(i) * pairs / compared;
        const uint8_t* a = pixels + uint64_t(row) * rowBytes;
        const uint8_t* b = a + rowBytes;
        for (uint32_t x = 0; x < rowBytes; x++)
            sum += uint64_t(std::abs(int(a[x]) - int(b[x])));
    }
    // Dividing by the row length as well gives a mean per byte, from 0 to 255, that can be
    // compared between widths.
    return double(sum) / (double(compared) * double(rowBytes));
}

std::vector<DlrSuggestion> CDlrSuggestions::Suggest(const DlrParams& header,
                                                    const std::optional<DlrParams>& lastUsed) const
{
    const uint64_t pixelBytes = PixelBytes(header);
    auto missing = [&](int32_t width, int32_t height) {
        DlrParams p = header;
        p.width = width;
        p.height = height;
        return MissingRows(p);
    };
    std::vector<DlrSuggestion> list;
    // Goes in first whether or not it fits the file; missing tells how many rows it lacks.
    if (lastUsed)
        list.push_back({lastUsed->width, lastUsed->height, DlrSuggestion::LastUsed, -1,
                        missing(lastUsed->width, lastUsed->height)});

    bool fixedFits = false;
    for (const FixedSize& size : kFixedSizes) {
        if (PictureBytes(size.width, size.height) != pixelBytes)
            continue;
        // Set even when the last used size already holds this entry, because an exact fit rules
        // out the short file guess at the end.
        fixedFits = true;
        if (!Listed(list, size.width, size.height))
            list.push_back({size.width, size.height, size.kind, -1, 0});
    }

    // One width per row length (the one without padding): narrower widths of the same row length
    // lay the bytes out alike and only drop columns.
    const uint32_t offset = PixelOffset(header);
    // With a header as long as the sample there is nothing to measure, and the sizes below keep a
    // difference of -1.
    const uint8_t* pixels = offset < m_sample.size() ? m_sample.data() + offset : nullptr;
    const size_t sampled = pixels ? m_sample.size() - offset : 0;
    std::vector<DlrSuggestion> even;
    for (int32_t width = 4; width <= kMaxSide; width += 4) {
        const uint64_t rows = pixelBytes / uint64_t(width);
        // For 32768 bytes, width 4 would need 8192 rows and is dropped, while 256 gives 128 rows
        // and stays. No pixel bytes means no rows and no entries.
        if (pixelBytes % uint64_t(width) != 0 || rows == 0 || rows > uint64_t(kMaxSide))
            continue;
        const int32_t height = int32_t(rows);
        const double difference = pixels ? RowDifference(pixels, sampled, uint32_t(width), height) : -1;
        even.push_back({width, height, DlrSuggestion::EvenRows, difference, 0});
    }
    // Unmeasured sizes (a single row) go last; equal measures keep the narrower width first.
    std::stable_sort(even.begin(), even.end(), [](const DlrSuggestion& a, const DlrSuggestion& b) {
        // When just one of the two is unmeasured, the measured one goes first; compared as plain
        // numbers, -1 would beat a perfect 0.
        if ((a.rowDifference < 0) != (b.rowDifference < 0))
            return b.rowDifference < 0;
        return a.rowDifference < b.rowDifference;
    });
    for (const DlrSuggestion& s : even)
        if (!Listed(list, s.width, s.height))
            list.push_back(s);

    if (!fixedFits) {
        const FixedSize* shortest = nullptr;
        for (const FixedSize& size : kFixedSizes) {
            const uint64_t bytes = PictureBytes(size.width, size.height);
            // Finds the smallest fixed size above the pixel bytes: 100000 bytes lead to 512 by 256
            // with 61 rows missing. Past the largest fixed size nothing is added.
            if (bytes > pixelBytes && (!shortest || bytes < PictureBytes(shortest->width, shortest->height)))
                shortest = &size;
        }
        if (shortest && !Listed(list, shortest->width, shortest->height))
            list.push_back({shortest->width, shortest->height, DlrSuggestion::ShortFile, -1,
                            missing(shortest->width, shortest->height)});
    }
    return list;
}
