/*
 * Collects the raw frames of one scanned picture and turns them into a packed, bottom-up DIB.
 * BeginFrame checks the announced layout, Append gathers bytes in chunks of any size, and EndFrame
 * counts the complete lines; a three-pass picture repeats this for each colour. Once Complete() is
 * true, PackedDib builds the header and palette and converts each line through GrayRow or
 * ColorRow. The first failure is final: later calls return false and its message stays.
 */
#include "SaneFrames.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

#include "core/DibTypes.h"

namespace {

// Most bytes one frame may bring: the pixel cap at the deepest layout (16-bit RGB).
constexpr uint64_t kBytesPerCappedPixel = 6;

// The frame kind as the number the device stored: devices of later SANE versions send kinds
// (compressed frames) that the enumeration of this version does not name.
int FormatOf(const SANE_Parameters& p)
{
    std::underlying_type_t<SANE_Frame> value;
    std::memcpy(&value, &p.format, sizeof(value));
    return int(value);
}

int ChannelOf(int format)
{
    switch (format) {
    case SANE_FRAME_RED:
        return 0;
    case SANE_FRAME_GREEN:
        return 1;
    case SANE_FRAME_BLUE:
        return 2;
    default:
        return -1;
    }
}

// Bytes one line of `pixels` needs at least. One-bit colour lines hold eight pixels of red, then
// of green, then of blue in each group of three bytes.
uint64_t MinimumBytesPerLine(uint64_t pixels, int channels, int depth)
{
    // Ten one-bit RGB pixels need 3 * 2 = 6 bytes, because each channel is rounded up to whole
    // bytes; at 16 bits they need 60.
    if (depth == 1)
        return uint64_t(channels) * ((pixels + 7) / 8);
    return pixels * uint64_t(channels) * uint64_t(depth / 8);
}

} // namespace

// Returns false so that callers can fail and return in one statement.
bool CSaneFrames::Fail(const std::string& message)
{
    m_error = message;
    m_failed = true;
    return false;
}

bool CSaneFrames::BeginFrame(const SANE_Parameters& p)
{
    if (m_failed)
        return false;
    if (m_inFrame)
        return Fail("A frame began before the previous one ended");
    if (Complete())
        return Fail("The device sent more frames than one picture has");
    const int format = FormatOf(p);
    const bool gray = format == SANE_FRAME_GRAY;
    const bool rgb = format == SANE_FRAME_RGB;
    const int channel = ChannelOf(format);
    if (!gray && !rgb && channel < 0)
        return Fail("The device sends frames of a kind this program cannot read (" + std::to_string(format) + ")");
    if (p.depth != 1 && p.depth != 8 && p.depth != 16)
        return Fail("The device sends samples of " + std::to_string(p.depth) + " bits");
    if (p.pixels_per_line <= 0 || p.bytes_per_line <= 0 || p.lines < -1)
        return Fail("The device announced an empty or negative frame size");
    const uint64_t ppl = uint64_t(p.pixels_per_line);
    const uint64_t bpl = uint64_t(p.bytes_per_line);
    if (bpl < MinimumBytesPerLine(ppl, rgb ? 3 : 1, p.depth))
        return Fail("The device's lines are shorter than its pixels need");
    const uint64_t cap = m_maxPixels * kBytesPerCappedPixel;
    // One line is checked on its own because the height may be unknown. It also ensures that
    // m_maxPixels / ppl below is at least 1.
    if (ppl > m_maxPixels || bpl > cap)
        return Fail("The picture is larger than the pixel cap allows");
    // Both 0 and -1 count as an unknown height.
    const uint64_t lines = p.lines > 0 ? uint64_t(p.lines) : 0;
    if (lines != 0 && (ppl * lines > m_maxPixels || bpl * lines > cap))
        return Fail("The picture is larger than the pixel cap allows");

    int index = 0;
    // The first frame fixes the kind, width and depth of the picture. Colour passes may come in
    // any order, since the channel selects the plane; other pictures use plane 0 only.
    if (!m_started) {
        m_started = true;
        m_color = !gray;
        m_threePass = channel >= 0;
        m_width = p.pixels_per_line;
        m_depth = p.depth;
        index = m_threePass ? channel : 0;
    } else {
        // Only a three-pass picture has a second frame: another colour of the same size.
        if (!m_threePass || channel < 0 || m_planes[channel].present)
            return Fail("The device sent a frame that does not belong to the picture");
        if (p.pixels_per_line != m_width || p.depth != m_depth)
            return Fail("The colour frames of the picture differ in size");
        index = channel;
    }
    m_current = index;
    m_inFrame = true;
    m_expectedFrameBytes = bpl * lines;
    // An unknown height may grow up to the pixel cap.
    m_frameLimit = lines != 0 ? bpl * lines : std::min(cap, bpl * (m_maxPixels / ppl));
    Plane& plane = m_planes[index];
    plane = Plane{};
    plane.bytesPerLine = p.bytes_per_line;
    try {
        if (lines != 0)
            plane.bytes.reserve(size_t(m_frameLimit));
    } catch (const std::bad_alloc&) {
        m_inFrame = false;
        return Fail("Not enough memory for the picture");
    }
    return true;
}

bool CSaneFrames::Append(const uint8_t* data, size_t length)
{
    if (m_failed)
        return false;
    if (!m_inFrame)
        return Fail("Data arrived outside a frame");
    Plane& plane = m_planes[m_current];
    // Cannot wrap around, because no append lets the plane grow past the limit. With 280 of 300
    // announced bytes stored, a chunk of 50 keeps its first 20.
    const uint64_t room = m_frameLimit - plane.bytes.size();
    if (length > room) {
        // Past a known height the rest is dropped; an unknown height may not pass the cap.
        if (m_expectedFrameBytes == 0)
            return Fail("The picture is larger than the pixel cap allows");
        length = size_t(room);
    }
    try {
        plane.bytes.insert(plane.bytes.end(), data, data + length);
    } catch (const std::bad_alloc&) {
        return Fail("Not enough memory for the picture");
    }
    return true;
}

bool CSaneFrames::EndFrame()
{
    if (m_failed)
        return false;
    if (!m_inFrame)
        return Fail("No frame to end");
    m_inFrame = false;
    Plane& plane = m_planes[m_current];
    // An incomplete last line is not counted: 250 bytes at 100 per line make two lines. A frame
    // shorter than announced is accepted as long as it holds one whole line.
    plane.lines = int(plane.bytes.size() / uint64_t(plane.bytesPerLine));
    if (plane.lines == 0)
        return Fail("The device sent no complete line");
    plane.present = true;
    m_framesEnded++;
    return true;
}

bool CSaneFrames::Complete() const
{
    if (!m_started || m_inFrame || m_failed)
        return false;
    if (m_threePass)
        return m_planes[0].present && m_planes[1].present && m_planes[2].present;
    return m_planes[0].present;
}

int CSaneFrames::Height() const
{
    if (!Complete())
        return 0;
    if (!m_threePass)
        return m_planes[0].lines;
    // The passes may end at different heights; the shortest one guarantees that ColorRow finds
    // every line in all three planes.
    return std::min({m_planes[0].lines, m_planes[1].lines, m_planes[2].lines});
}

// Samples of 16 bits are reduced to 8, and one-bit colour is widened to 8 bits per channel, as a
// DIB has no matching layout for it here.
int CSaneFrames::BitsPerPixel() const
{
    if (m_color)
        return 24;
    return m_depth == 1 ? 1 : 8;
}

// `index` counts samples within the line, not pixels or bytes, so the caller works out where a
// channel lies.
uint8_t CSaneFrames::Sample(const Plane& plane, int line, size_t index) const
{
    const uint8_t* row = plane.bytes.data() + size_t(line) * size_t(plane.bytesPerLine);
    if (m_depth == 8)
        return row[index];
    if (m_depth == 16) {
        // Sixteen-bit samples come in the machine's own byte order.
        uint16_t value;
        std::memcpy(&value, row + 2 * index, 2);
        return uint8_t(value >> 8);
    }
    // The leftmost sample is in the highest bit. Only colour data gets here, where a set bit means
    // full intensity; GrayRow handles one-bit gray itself.
    return (row[index / 8] >> (7 - index % 8)) & 1 ? 255 : 0;
}

void CSaneFrames::GrayRow(int line, uint8_t* out) const
{
    const Plane& plane = m_planes[0];
    if (m_depth == 1) {
        // A set bit is black on the device and index 0 (black) here.
        const uint8_t* row = plane.bytes.data() + size_t(line) * size_t(plane.bytesPerLine);
        const size_t bytes = (size_t(m_width) + 7) / 8;
        for (size_t i = 0; i < bytes; i++)
            out[i] = uint8_t(~row[i]);
        // Clears the padding bits that the inversion may have set. A width of 10 leaves 6 spare
        // bits, so the last byte is masked with 0xC0.
        if (const int spare = (8 - m_width % 8) % 8; spare != 0)
            out[bytes - 1] &= uint8_t(0xFF << spare);
        return;
    }
    for (int x = 0; x < m_width; x++)
        out[x] = Sample(plane, line, size_t(x));
}

void CSaneFrames::ColorRow(int line, uint8_t* out) const
{
    for (int x = 0; x < m_width; x++, out += 3) {
        uint8_t rgb[3];
        for (int c = 0; c < 3; c++) {
            // Separate passes hold one sample per pixel, so x is the index. For one-bit RGB, pixel
            // 10 in green gives (1 * 3 + 1) * 8 + 2 = 34, the third bit of byte 4.
            if (m_threePass)
                rgb[c] = Sample(m_planes[c], line, size_t(x));
            else if (m_depth == 1)
                rgb[c] = Sample(m_planes[0], line, (size_t(x) / 8 * 3 + size_t(c)) * 8 + size_t(x) % 8);
            else
                rgb[c] = Sample(m_planes[0], line, size_t(x) * 3 + size_t(c));
        }
        // A 24-bit DIB stores blue first.
        out[0] = rgb[2];
        out[1] = rgb[1];
        out[2] = rgb[0];
    }
}

// Gives an empty vector when the picture is incomplete or memory runs out. A `dpi` of 0 or less
// leaves the resolution fields at 0.
std::vector<uint8_t> CSaneFrames::PackedDib(double dpi) const
{
    if (!Complete())
        return {};
    const int bpp = BitsPerPixel();
    const int height = Height();
    const uint32_t paletteEntries = bpp == 1 ? 2 : (bpp == 8 ? 256 : 0);
    // DIB rows are padded to four bytes: 10 pixels at 24 bits take 30 bytes and become 32. The
    // buffer starts zeroed, so the padding is zero too.
    const size_t rowBytes = ((size_t(m_width) * size_t(bpp) + 31) / 32) * 4;
    const size_t pixelOffset = sizeof(BITMAPINFOHEADER) + 4 * size_t(paletteEntries);
    std::vector<uint8_t> dib;
    try {
        dib.assign(pixelOffset + rowBytes * size_t(height), 0);
    } catch (const std::bad_alloc&) {
        return {};
    }
    // An inch is 0.0254 m, so 300 dpi becomes 11811 pixels per metre after rounding.
    const int32_t pelsPerMeter = dpi > 0 ? int32_t(dpi / 0.0254 + 0.5) : 0;
    BITMAPINFOHEADER header{};
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = m_width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = uint16_t(bpp);
    header.biCompression = BI_RGB;
    header.biSizeImage = uint32_t(rowBytes * size_t(height));
    header.biXPelsPerMeter = pelsPerMeter;
    header.biYPelsPerMeter = pelsPerMeter;
    header.biClrUsed = paletteEntries;
    std::memcpy(dib.data(), &header, sizeof(header));
    for (uint32_t i = 0; i < paletteEntries; i++) {
        // Two entries give black and white, 256 give a gray ramp in which each index is its own
        // level.
        const uint8_t level = uint8_t(paletteEntries == 2 ? i * 255 : i);
        const RGBQUAD entry{level, level, level, 0};
        std::memcpy(dib.data() + sizeof(header) + 4 * i, &entry, 4);
    }
    for (int i = 0; i < height; i++) {
        uint8_t* row = dib.data() + pixelOffset + size_t(i) * rowBytes;
        // A positive biHeight means that the bottom row is stored first, so row 0 takes the last
        // scanned line.
        const int line = height - 1 - i;
        if (m_color)
            ColorRow(line, row);
        else
            GrayRow(line, row);
    }
    return dib;
}
