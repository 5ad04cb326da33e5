#include "DibImageTiff.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tiffio.h>

#include "core/CodecError.h"
#include "core/EncodeProgress.h"
#include "core/ColorProfile.h"
#include "core/HugePages.h"
#include "core/PixelRow.h"
#include "core/ThreadPool.h"

namespace {

constexpr const char kOpenFailed[] = "Error encountered while opening TIFF file";
constexpr const char kPageMissing[] = "Error: page not present in TIFF file";
constexpr const char kNoRaster[] = "No space for raster buffer";
constexpr const char kCorrupted[] = "Corrupted TIFF file!";
constexpr const char kNoPalette[] = "Unable to allocate TIFF palette";
constexpr const char kNoStream[] = "invalid file pointer";
constexpr const char kInitFailed[] = "initialization fail";
constexpr const char kSaveFailed[] = "Error saving TIFF file";

// ---- client procedures over the stream ----

CImageStream& StreamOf(thandle_t handle) { return *static_cast<CImageStream*>(handle); }

tmsize_t TiffRead(thandle_t handle, void* buffer, tmsize_t size)
{
    return size <= 0 ? 0 : tmsize_t(StreamOf(handle).Read(buffer, 1, size_t(size)));
}

tmsize_t TiffWrite(thandle_t handle, void* buffer, tmsize_t size)
{
    return size <= 0 ? 0 : tmsize_t(StreamOf(handle).Write(buffer, 1, size_t(size)));
}

toff_t TiffSeek(thandle_t handle, toff_t offset, int origin)
{
    CImageStream& stream = StreamOf(handle);
    // Offsets arrive unsigned; a relative move backwards wraps around to a large value.
    const long distance = long(int64_t(offset));
    if (origin == SEEK_SET && offset > toff_t(LONG_MAX))
        return 0;
    if (stream.Seek(distance, origin) != 0)
        return 0;
    return origin == SEEK_SET ? offset : toff_t(stream.Tell());
}

int TiffCloseProc(thandle_t) { return 0; }
toff_t TiffSize(thandle_t) { return 0; }

// How many bytes of the stream libtiff can be lent in place: all of a memory stream's buffer,
// or all of a regular file, which is then mapped. 0 for anything else (a pipe, a stream without
// a descriptor, an empty one).
uint64_t LendableBytes(CImageStream& stream)
{
    if (!stream.IsOpen())
        return 0;
    if (stream.IsMemory())
        return stream.Size() > 0 ? uint64_t(stream.Size()) : 0;
    const int fd = fileno(static_cast<FILE*>(stream.handle));
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        uint64_t(st.st_size) > uint64_t(std::numeric_limits<tmsize_t>::max()))
        return 0;
    return uint64_t(st.st_size);
}

// Lends libtiff the stream's bytes in place (opened without "m"): a memory stream's buffer, or a
// read-only mapping of the file.
int TiffMap(thandle_t handle, void** base, toff_t* size)
{
    CImageStream& stream = StreamOf(handle);
    const uint64_t bytes = LendableBytes(stream);
    if (bytes == 0)
        return 0;
    void* start = const_cast<uint8_t*>(stream.Data());
    if (!stream.IsMemory()) {
        start = mmap(nullptr, size_t(bytes), PROT_READ, MAP_PRIVATE, fileno(static_cast<FILE*>(stream.handle)), 0);
        if (start == MAP_FAILED)
            return 0;
    }
    *base = start;
    *size = toff_t(bytes);
    return 1;
}

void TiffUnmap(thandle_t handle, void* base, toff_t size)
{
    if (base != nullptr && !StreamOf(handle).IsMemory())
        munmap(base, size_t(size));
}

// libtiff's error and warning texts never reach the user: the codec reports its own.
int TiffQuietError(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// The largest single block libtiff may allocate: a strip of the largest picture the pixel cap
// allows, at up to eight bytes a pixel.
tmsize_t TiffAllocationLimit()
{
    constexpr uint64_t floor = uint64_t(256) << 20;
    constexpr uint64_t ceiling = uint64_t(INT64_MAX) / 2;
    const uint64_t pixels = MaxPixels();
    const uint64_t bytes = pixels > ceiling / 8 ? ceiling : pixels * 8;
    return tmsize_t(std::max(bytes, floor));
}

TIFF* OpenClient(const char* mode, thandle_t handle, TIFFReadWriteProc read, TIFFReadWriteProc write,
                 TIFFSeekProc seek, TIFFCloseProc close, TIFFSizeProc size, TIFFMapFileProc map,
                 TIFFUnmapFileProc unmap)
{
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr)
        return nullptr;
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, TiffAllocationLimit());
    TIFFOpenOptionsSetErrorHandlerExtR(options, TiffQuietError, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, TiffQuietError, nullptr);
    TIFF* tif = TIFFClientOpenExt("TIFF IMAGE", mode, handle, read, write, seek, close, size, map, unmap, options);
    TIFFOpenOptionsFree(options);
    return tif;
}

TIFF* OpenTiff(CImageStream& stream, const char* mode)
{
    return OpenClient(mode, &stream, TiffRead, TiffWrite, TiffSeek, TiffCloseProc, TiffSize, TiffMap, TiffUnmap);
}

// ---- further read-only handles over the stream's lent bytes ----

// The stream's bytes with a read position of its own, for one more handle: a memory stream's
// buffer read in place, or a regular file read with pread (through a mapping every few pages
// would cost a page fault, more than the copy). Nothing writes the bytes meanwhile.
struct ByteView {
    const uint8_t* data = nullptr; // null for a file
    int fd = -1;
    uint64_t size = 0;
    uint64_t position = 0;
};

// A view starting at position start, or one of size 0 when the stream's bytes cannot be lent.
ByteView ViewOfStream(CImageStream& stream, long start)
{
    ByteView view;
    view.size = LendableBytes(stream);
    if (view.size == 0 || start < 0)
        return ByteView{};
    if (stream.IsMemory())
        view.data = stream.Data();
    else
        view.fd = fileno(static_cast<FILE*>(stream.handle));
    view.position = uint64_t(start);
    return view;
}

ByteView& ViewOf(thandle_t handle) { return *static_cast<ByteView*>(handle); }

tmsize_t ViewRead(thandle_t handle, void* buffer, tmsize_t size)
{
    ByteView& view = ViewOf(handle);
    if (size <= 0 || view.position >= view.size)
        return 0;
    uint64_t n = std::min(uint64_t(size), view.size - view.position);
    if (view.data != nullptr) {
        std::memcpy(buffer, view.data + view.position, size_t(n));
    } else {
        const ssize_t got = pread(view.fd, buffer, size_t(n), off_t(view.position));
        n = got > 0 ? uint64_t(got) : 0;
    }
    view.position += n;
    return tmsize_t(n);
}

tmsize_t ViewWrite(thandle_t, void*, tmsize_t) { return 0; }

// Like the stream's own: any position up to LONG_MAX, where reads past the end find nothing.
toff_t ViewSeek(thandle_t handle, toff_t offset, int origin)
{
    ByteView& view = ViewOf(handle);
    const int64_t distance = int64_t(offset);
    int64_t base = 0;
    if (origin == SEEK_CUR)
        base = int64_t(view.position);
    else if (origin == SEEK_END)
        base = int64_t(view.size);
    else if (origin != SEEK_SET || offset > toff_t(LONG_MAX))
        return 0;
    if (origin != SEEK_SET && (distance > LONG_MAX - base || base + distance < 0))
        return 0;
    view.position = origin == SEEK_SET ? uint64_t(offset) : uint64_t(base + distance);
    return toff_t(view.position);
}

int ViewNoMap(thandle_t, void**, toff_t*) { return 0; }
void ViewNoUnmap(thandle_t, void*, toff_t) {}

// A read-only handle of its own over view, opened as the stream's first handle is ("m": read
// through the read procedure), so that its strips succeed and fail as that handle's do.
TIFF* OpenView(ByteView& view)
{
    return OpenClient("rbm", &view, ViewRead, ViewWrite, ViewSeek, TiffCloseProc, TiffSize, ViewNoMap, ViewNoUnmap);
}

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

struct TiffFree {
    void operator()(void* block) const { _TIFFfree(block); }
};

// A float tag truncated toward zero, when it fits an i32.
bool TruncatedFloat(float value, int32_t& out)
{
    if (!(value > -2147483648.0f && value < 2147483648.0f))
        return false;
    out = int32_t(value);
    return true;
}

// ---- palette-path lines ----

// Sample i of a line of bitsPerSample-bit samples: 8, 16 and 32 bits as libtiff delivers them
// (host order), other sizes packed most significant bit first.
uint32_t SampleAt(const uint8_t* line, uint64_t i, uint16_t bitsPerSample)
{
    switch (bitsPerSample) {
    case 8:
        return line[i];
    case 16: {
        uint16_t v;
        std::memcpy(&v, line + 2 * i, 2);
        return v;
    }
    case 32: {
        uint32_t v;
        std::memcpy(&v, line + 4 * i, 4);
        return v;
    }
    default:
        break;
    }
    if (bitsPerSample == 0 || bitsPerSample > 32)
        return 0;
    uint64_t bit = i * bitsPerSample;
    uint32_t v = 0;
    for (uint16_t k = 0; k < bitsPerSample; k++, bit++)
        v = (v << 1) | ((line[bit >> 3] >> (7 - (bit & 7))) & 1u);
    return v;
}

// A sample as an 8-bit level: short samples spread over 0..255, long ones keep their top byte.
uint8_t SampleLevel(uint32_t v, uint16_t bitsPerSample)
{
    if (bitsPerSample == 0 || bitsPerSample > 32)
        return 0;
    if (bitsPerSample >= 8)
        return uint8_t(v >> (bitsPerSample - 8));
    const uint32_t top = (1u << bitsPerSample) - 1;
    return uint8_t(v * 255 / top);
}

// How the lines of a palette-path page become stored rows.
struct LineLayout {
    uint16_t photometric;
    uint16_t bitsPerSample;
    uint16_t samplesPerLine; // samples of one pixel in the lines read (1 for separate planes)
    int alphaSample;         // which of them is alpha, or -1
    uint16_t bpp;            // the image's depth
    uint32_t width;
    uint32_t rowBytes;
    uint64_t lineSize;

    bool StoredAsIs() const
    {
        return samplesPerLine == 1 && bitsPerSample == bpp;
    }

    uint8_t IndexOf(uint32_t v) const
    {
        if (photometric == PHOTOMETRIC_PALETTE)
            return uint8_t(std::min<uint32_t>(v, 255));
        if (bpp < 8)
            return uint8_t(v);
        return SampleLevel(v, bitsPerSample);
    }

    void Store(const uint8_t* line, uint8_t* dest, uint8_t* alpha) const
    {
        if (StoredAsIs()) {
            std::memcpy(dest, line, size_t(std::min<uint64_t>(lineSize, rowBytes)));
        } else if (samplesPerLine == 1 && bitsPerSample == 16) {
            // The high byte of each little-endian sample.
            for (uint32_t x = 0; x < width; x++)
                dest[x] = line[2 * x + 1];
        } else {
            for (uint32_t x = 0; x < width; x++) {
                const uint32_t v = SampleAt(line, uint64_t(x) * samplesPerLine, bitsPerSample);
                WriteRowIndex(dest, int32_t(x), bpp, IndexOf(v));
            }
        }
        if (alpha != nullptr)
            for (uint32_t x = 0; x < width; x++)
                alpha[x] = SampleLevel(SampleAt(line, uint64_t(x) * samplesPerLine + uint64_t(alphaSample),
                                                bitsPerSample),
                                       bitsPerSample);
    }
};

// want bytes of lines from file row r of one sample plane, out of the strip that holds them; a
// short strip leaves the rest zero.
bool ReadStripLines(TIFF* tif, uint32_t r, uint16_t sample, uint64_t want, uint8_t* lines)
{
    const tmsize_t got = TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, r, sample), lines, tmsize_t(want));
    if (got < 0)
        return false;
    if (uint64_t(got) < want)
        std::memset(lines + got, 0, size_t(want - uint64_t(got)));
    return true;
}

// Copies count bits of src to dest from bit position at on, most significant bit first.
void CopyBits(const uint8_t* src, uint8_t* dest, uint64_t at, uint64_t count)
{
    uint64_t i = 0;
    if (at % 8 == 0) {
        std::memcpy(dest + at / 8, src, size_t(count / 8));
        i = count / 8 * 8;
    }
    for (; i < count; i++) {
        const uint64_t d = at + i;
        const uint8_t mask = uint8_t(0x80 >> (d & 7));
        if ((src[i >> 3] >> (7 - (i & 7))) & 1)
            dest[d >> 3] = uint8_t(dest[d >> 3] | mask);
        else
            dest[d >> 3] = uint8_t(dest[d >> 3] & ~mask);
    }
}

// The lines of a tiled page of sample plane 0, one row of tiles at a time: each tile's rows go
// to their place in the band's lines. Only the rows of a tile that lie inside the picture are
// decoded, and a tile's size is held to the pixel cap and the allocation limit.
class TileBand {
public:
    void Init(TIFF* tif, uint64_t pixelBits, uint32_t width, uint32_t height)
    {
        if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileLength) ||
            tileWidth == 0 || tileLength == 0)
            ThrowCodecError(kCorrupted);
        bits = pixelBits;
        imageWidth = width;
        rows = std::min(tileLength, height);
        uint64_t rowBits = 0, bytes = 0;
        if (!CheckedMul(pixelBits, uint64_t(tileWidth), rowBits))
            ThrowCodecError(kCorrupted);
        tileRowBytes = (rowBits + 7) / 8;
        if (!PixelCapAllows(tileWidth, rows) || !CheckedMul(tileRowBytes, uint64_t(std::max(rows, 1u)), bytes) ||
            bytes > uint64_t(TiffAllocationLimit()))
            ThrowCodecError(kCorrupted);
        tile.reset(static_cast<uint8_t*>(_TIFFmalloc(tmsize_t(std::max<uint64_t>(bytes, 1)))));
        if (!tile)
            ThrowCodecError("Can't allocate memory");
    }

    uint32_t Rows() const { return rows; }

    // The n lines from file row r (a multiple of the tile length) into band; false on a read error.
    bool Read(TIFF* tif, uint32_t r, uint32_t n, uint8_t* band, uint64_t lineSize)
    {
        const uint64_t want = uint64_t(n) * tileRowBytes;
        for (uint64_t x0 = 0; x0 < imageWidth; x0 += tileWidth) {
            const ttile_t index = TIFFComputeTile(tif, uint32_t(x0), r, 0, 0);
            const tmsize_t got = TIFFReadEncodedTile(tif, index, tile.get(), tmsize_t(want));
            if (got < 0)
                return false;
            if (uint64_t(got) < want)
                std::memset(tile.get() + got, 0, size_t(want - uint64_t(got)));
            const uint64_t columns = std::min<uint64_t>(tileWidth, imageWidth - x0);
            for (uint32_t i = 0; i < n; i++)
                CopyBits(tile.get() + i * tileRowBytes, band + i * lineSize, x0 * bits, columns * bits);
        }
        return true;
    }

private:
    uint32_t tileWidth = 0, tileLength = 0, rows = 0, imageWidth = 0;
    uint64_t bits = 0, tileRowBytes = 0;
    std::unique_ptr<uint8_t, TiffFree> tile;
};

// ---- 8-bit RGB pages in strips ----

// How a plain 8-bit RGB page in strips lies in the file. Such pages are read strip by strip
// straight into the image's rows, giving the bytes libtiff's RGBA reader gives for them.
struct RgbStrips {
    uint16_t samples = 3;      // 3, or 4 with the fourth as alpha
    bool separate = false;     // one plane a sample
    bool unassociated = false; // alpha not premultiplied: the RGBA reader premultiplies the colours
    bool topOrigin = true;     // file row 0 is the top row (the RGBA reader's vertical flip)
    bool mirrored = false;     // file column 0 is the right column (its horizontal flip)
};

// True when the page is one of those, with out describing it.
bool PlainRgbStrips(TIFF* tif, RgbStrips& out)
{
    uint16_t photometric = 0, bits = 0, samples = 0, planar = 0, orientation = 0, extraCount = 0;
    uint16_t* extraTypes = nullptr;
    if (TIFFIsTiled(tif) || !TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) || photometric != PHOTOMETRIC_RGB)
        return false;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
    char message[1024] = {};
    if (bits != 8 || (samples != 3 && samples != 4) || !TIFFRGBAImageOK(tif, message))
        return false;
    out.samples = samples;
    out.separate = planar == PLANARCONFIG_SEPARATE;
    out.unassociated = samples == 4 && extraCount == 1 && extraTypes != nullptr && extraTypes[0] == EXTRASAMPLE_UNASSALPHA;
    // The RGBA reader pairs the transposed orientations with the plain ones of the same origin.
    out.topOrigin = orientation == ORIENTATION_TOPLEFT || orientation == ORIENTATION_TOPRIGHT ||
                    orientation == ORIENTATION_LEFTTOP || orientation == ORIENTATION_RIGHTTOP;
    out.mirrored = orientation == ORIENTATION_TOPRIGHT || orientation == ORIENTATION_BOTRIGHT ||
                   orientation == ORIENTATION_RIGHTTOP || orientation == ORIENTATION_RIGHTBOT;
    return true;
}

// One line of RGB samples, step bytes apart, into a row of BGR pixels.
template <int Step> void PutBgr(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* dest, uint32_t width)
{
    for (size_t x = 0; x < width; x++) {
        dest[3 * x] = b[Step * x];
        dest[3 * x + 1] = g[Step * x];
        dest[3 * x + 2] = r[Step * x];
    }
}

void PutSamples(const uint8_t* src, size_t step, uint8_t* dest, uint32_t width)
{
    for (uint32_t x = 0; x < width; x++)
        dest[x] = src[step * x];
}

// Colours times alpha, rounded as the RGBA reader's table does it.
void Premultiply(uint8_t* row, const uint8_t* alpha, uint32_t width)
{
    for (size_t x = 0; x < width; x++)
        for (size_t c = 0; c < 3; c++)
            row[3 * x + c] = uint8_t((uint32_t(row[3 * x + c]) * alpha[x] + 127) / 255);
}

void MirrorRow(uint8_t* row, uint8_t* alpha, uint32_t width)
{
    if (width == 0)
        return;
    for (size_t x = 0, y = width - 1; x < y; x++, y--) {
        std::swap(row[3 * x], row[3 * y]);
        std::swap(row[3 * x + 1], row[3 * y + 1]);
        std::swap(row[3 * x + 2], row[3 * y + 2]);
        if (alpha != nullptr)
            std::swap(alpha[x], alpha[y]);
    }
}

// How the bands of a plain RGB page (the strips of every plane that hold the same file rows)
// become the image's rows.
struct RgbBands {
    RgbStrips rgb;
    uint32_t width = 0, height = 0;
    uint32_t band = 0; // file rows of a band
    uint16_t planes = 1;
    uint64_t lineSize = 0, planeBytes = 0, bufferBytes = 0;

    uint32_t Count() const { return band == 0 ? 0 : uint32_t((uint64_t(height) + band - 1) / band); }
};

RgbBands PlanRgbBands(TIFF* tif, const RgbStrips& rgb, const CDibImage& image)
{
    RgbBands plan;
    plan.rgb = rgb;
    plan.width = uint32_t(image.GetWidth());
    plan.height = uint32_t(image.GetHeight());
    uint32_t rowsPerStrip = plan.height;
    TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    plan.band = rowsPerStrip == 0 || rowsPerStrip > plan.height ? plan.height : rowsPerStrip;
    plan.planes = rgb.separate ? rgb.samples : 1;
    plan.lineSize = uint64_t(plan.width) * (rgb.separate ? 1 : rgb.samples);
    if (!CheckedMul(plan.lineSize, uint64_t(plan.band), plan.planeBytes) ||
        !CheckedMul(plan.planeBytes, uint64_t(plan.planes), plan.bufferBytes) ||
        plan.bufferBytes > uint64_t(TiffAllocationLimit()))
        ThrowCodecError(kCorrupted);
    return plan;
}

// Reads bands into a buffer of its own and stores their rows, placed as the RGBA reader places
// them. Bands touch rows of their own only, so several readers can fill one image at once.
class RgbBandReader {
public:
    RgbBandReader(const RgbBands& plan, CDibImage& image)
        : plan(plan), image(image),
          buffer(static_cast<uint8_t*>(_TIFFmalloc(tmsize_t(std::max<uint64_t>(plan.bufferBytes, 1)))))
    {
        for (uint16_t p = 0; buffer && p < plan.planes; p++)
            lines[p] = buffer.get() + p * plan.planeBytes;
    }

    bool Allocated() const { return buffer != nullptr; }

    // The band that starts at file row r; false when one of its strips cannot be read.
    bool Read(TIFF* tif, uint32_t r)
    {
        const uint32_t n = std::min(plan.band, plan.height - r);
        for (uint16_t p = 0; p < plan.planes; p++)
            if (!ReadStripLines(tif, r, p, uint64_t(n) * plan.lineSize, lines[p]))
                return false;
        for (uint32_t i = 0; i < n; i++)
            Store(r + i, size_t(i * plan.lineSize));
        return true;
    }

private:
    void Store(uint32_t fileRow, size_t at)
    {
        const RgbStrips& rgb = plan.rgb;
        const uint32_t width = plan.width;
        const int32_t stored = int32_t(rgb.topOrigin ? plan.height - 1 - fileRow : fileRow);
        uint8_t* dest = image.RowAddress(stored);
        if (rgb.separate)
            PutBgr<1>(lines[0] + at, lines[1] + at, lines[2] + at, dest, width);
        else if (rgb.samples == 3)
            PutBgr<3>(lines[0] + at, lines[0] + at + 1, lines[0] + at + 2, dest, width);
        else
            PutBgr<4>(lines[0] + at, lines[0] + at + 1, lines[0] + at + 2, dest, width);
        uint8_t* alphaPlane = image.GetAlphaPlane();
        uint8_t* alpha = alphaPlane != nullptr ? alphaPlane + size_t(stored) * width : nullptr;
        if (alpha != nullptr)
            PutSamples(rgb.separate ? lines[3] + at : lines[0] + at + 3, rgb.separate ? 1 : 4, alpha, width);
        if (alpha != nullptr && rgb.unassociated)
            Premultiply(dest, alpha, width);
        if (rgb.mirrored)
            MirrorRow(dest, alpha, width);
    }

    const RgbBands& plan;
    CDibImage& image;
    std::unique_ptr<uint8_t, TiffFree> buffer;
    uint8_t* lines[4] = {}; // each plane's lines of the band read last
};

// Below this many bytes of pixels a page is read on the calling thread alone: a second handle
// and thread cost more than they save.
constexpr uint64_t kMinSharedStripBytes = uint64_t(256) << 10;
// The image bytes of one thread's run of bands (see ReadRgbBandsShared).
constexpr uint64_t kSharedRunBytes = uint64_t(2) << 20;

// Compressions whose strips decode independently of each other (the RGBA reader's tables come
// with each handle).
bool StripsIndependent(TIFF* tif)
{
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    switch (compression) {
    case COMPRESSION_NONE:
    case COMPRESSION_LZW:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_PACKBITS:
    case COMPRESSION_JPEG:
        return true;
    default:
        return false;
    }
}

// Whether two handles have the same page open, as far as reading its strips goes.
bool SameStrips(TIFF* a, TIFF* b)
{
    auto field = [](TIFF* tif, ttag_t tag) {
        uint32_t v = 0;
        TIFFGetFieldDefaulted(tif, tag, &v);
        return v;
    };
    auto shortField = [](TIFF* tif, ttag_t tag) {
        uint16_t v = 0;
        TIFFGetFieldDefaulted(tif, tag, &v);
        return v;
    };
    for (ttag_t tag : {TIFFTAG_IMAGEWIDTH, TIFFTAG_IMAGELENGTH, TIFFTAG_ROWSPERSTRIP})
        if (field(a, tag) != field(b, tag))
            return false;
    for (ttag_t tag : {TIFFTAG_COMPRESSION, TIFFTAG_PLANARCONFIG, TIFFTAG_SAMPLESPERPIXEL, TIFFTAG_BITSPERSAMPLE})
        if (shortField(a, tag) != shortField(b, tag))
            return false;
    return TIFFNumberOfStrips(a) == TIFFNumberOfStrips(b) && TIFFStripSize(a) == TIFFStripSize(b) &&
           TIFFIsTiled(a) == TIFFIsTiled(b);
}

// Reads the bands of a large page on the calling thread and the pool's threads at once, each
// with a handle of its own over the stream's lent bytes (a libtiff handle serves one thread).
// False when that cannot be done or any strip fails, with the image as new: the page is then
// read on one handle.
bool ReadRgbBandsShared(TIFF* tif, long start, const RgbBands& plan, CDibImage& image)
{
    const uint32_t bands = plan.Count();
    const unsigned runs = std::min<unsigned>(CThreadPool::Shared().Width(), bands);
    if (runs < 2 || uint64_t(plan.width) * plan.height * plan.rgb.samples < kMinSharedStripBytes ||
        !StripsIndependent(tif))
        return false;
    const ByteView bytes = ViewOfStream(StreamOf(TIFFClientdata(tif)), start);
    if (bytes.size == 0)
        return false;
    const tdir_t page = TIFFCurrentDirectory(tif);
    // Threads take runs of bands that fill about 2 MiB of the image each, so each thread first
    // touches pages of its own: threads sharing a page would wait for one another while the
    // kernel clears it.
    const uint64_t bandBytes = std::max<uint64_t>(uint64_t(image.info.rowBytes) * plan.band, 1);
    const uint32_t run = uint32_t(std::clamp<uint64_t>(kSharedRunBytes / bandBytes, 1, bands));
    std::atomic<uint32_t> nextRun{0};
    std::atomic<bool> failed{false};
    auto task = [&] {
        ByteView view = bytes;
        TiffPtr own(OpenView(view));
        RgbBandReader reader(plan, image);
        if (!own || (page != 0 && !TIFFSetDirectory(own.get(), page)) || !SameStrips(tif, own.get()) ||
            !reader.Allocated()) {
            failed = true;
            return;
        }
        for (uint32_t first = nextRun++ * run; first < bands && !failed.load(std::memory_order_relaxed);
             first = nextRun++ * run)
            for (uint32_t b = first; b < std::min(bands, first + run); b++)
                if (!reader.Read(own.get(), b * plan.band)) {
                    failed = true;
                    return;
                }
    };
    if (CThreadPool::Shared().Run(runs, task) && !failed)
        return true;
    // Back to the new image's zeros wherever the threads got to.
    std::memset(image.GetBits(), 0, size_t(image.info.rowBytes) * plan.height);
    if (image.GetAlphaPlane() != nullptr)
        std::memset(image.GetAlphaPlane(), 0, image.PixelCount());
    return false;
}

// Plain 8-bit RGB strips straight into the rows. A large page is shared out among threads; when
// that fails, it is read again from the start on the one handle, so that a damaged page ends
// exactly as it does there: the same message, and the rows before the failing strip filled.
void ReadRgbStrips(TIFF* tif, long start, const RgbStrips& rgb, bool oneHandle, CDibImage& image)
{
    if (rgb.samples == 4 && !image.AlphaCreate())
        ThrowCodecError("Can't allocate memory");
    const RgbBands plan = PlanRgbBands(tif, rgb, image);
    if (!oneHandle && ReadRgbBandsShared(tif, start, plan, image))
        return;
    RgbBandReader reader(plan, image);
    if (!reader.Allocated())
        ThrowCodecError("Can't allocate memory");
    for (uint32_t r = 0; r < plan.height; r += plan.band)
        if (!reader.Read(tif, r))
            ThrowCodecError(kCorrupted);
}

// ---- writer ----

uint32_t Luminance(const RGBQUAD& c) { return (uint32_t(c.rgbGreen) * 59 + c.rgbRed * 30u + c.rgbBlue * 11u) / 100; }

// True when entry i is the gray level i × 255 / (n − 1) for all n entries: the identity ramp at
// 8 bits, 0, 17, … 255 at 4 bits. Such a palette is written as gray.
bool IsGrayRamp(const CDibImage& image)
{
    const RGBQUAD* pal = image.GetPalette();
    const uint32_t n = image.header.biClrUsed;
    if (pal == nullptr || n < 2)
        return false;
    const uint32_t step = 255 / (n - 1);
    for (uint32_t i = 0; i < n; i++)
        if (pal[i].rgbRed != step * i || pal[i].rgbGreen != step * i || pal[i].rgbBlue != step * i)
            return false;
    return true;
}

} // namespace

bool CDibImageTiff::Decode(CImageStream& stream)
{
    return RunCodec(*this, [&] {
        // Through the read procedure first ("m": no mapping), which is the quicker way here: a
        // mapped file costs a page fault every few pages, more than the copy it spares. libtiff
        // 4.5's RGBA reader refuses uncompressed tiles that way, so a page it refuses as damaged
        // is read once more from the stream's bytes in place, when they can be lent.
        const long start = stream.Tell();
        streamStart = start;
        try {
            return ReadFile(stream, "rbm");
        } catch (const CodecError& e) {
            if (e.message != kCorrupted || LendableBytes(stream) == 0)
                throw;
        }
        Destroy();
        if (stream.Seek(start, SEEK_SET) != 0)
            ThrowCodecError(kCorrupted);
        return ReadFile(stream, "rb");
    });
}

// One page from the stream, opened with the mode.
bool CDibImageTiff::ReadFile(CImageStream& stream, const char* mode)
{
    TiffPtr tif(OpenTiff(stream, mode));
    if (!tif)
        ThrowCodecError(kOpenFailed);
    // The first directory was read by the open; the others follow its chain, which is cut
    // after kMaxTiffDirectories.
    int32_t count = 1;
    while (count < kMaxTiffDirectories && TIFFReadDirectory(tif.get()))
        count++;
    info.frameCount = count;
    if (info.frameToLoad >= kMaxTiffDirectories)
        ThrowCodecError(CountCapMessage("TIFF page past the directories read", info.frameToLoad, kMaxTiffDirectories));
    if (info.frameToLoad < 0 || info.frameToLoad >= count || !TIFFSetDirectory(tif.get(), tdir_t(info.frameToLoad)))
        ThrowCodecError(kPageMissing);
    ReadPage(tif.get());
    return true;
}

void CDibImageTiff::ReadPage(TIFF* tif)
{
    uint32_t width = 0, height = 0;
    uint16_t samplesPerPixel = 1, bitsPerSample = 1, photometric = 0, orientation = 1;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
    uint32_t rowsPerStrip = height;
    TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation);
    float value = 0;
    int32_t whole = 0;
    if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &value) && TruncatedFloat(value, whole))
        SetXDpi(whole);
    if (TIFFGetField(tif, TIFFTAG_YRESOLUTION, &value) && TruncatedFloat(value, whole))
        SetYDpi(whole);
    if (TIFFGetField(tif, TIFFTAG_XPOSITION, &value) && TruncatedFloat(value, whole))
        info.xOffset = whole;
    if (TIFFGetField(tif, TIFFTAG_YPOSITION, &value) && TruncatedFloat(value, whole))
        info.yOffset = whole;
    uint32_t profileLength = 0;
    const uint8_t* profile = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &profileLength, &profile) && profile != nullptr && profileLength > 0)
        info.iccProfile = std::make_shared<const std::vector<uint8_t>>(profile, profile + profileLength);

    const bool colour = (bitsPerSample >= 8 && photometric == PHOTOMETRIC_RGB) ||
                        photometric == PHOTOMETRIC_SEPARATED || photometric == PHOTOMETRIC_YCBCR ||
                        photometric == PHOTOMETRIC_LOGLUV;
    const bool gray = photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK;
    uint32_t bpp = 8;
    if (colour)
        bpp = 24;
    else if (gray && bitsPerSample == 1)
        bpp = 1;
    else if (bitsPerSample == 4)
        bpp = 4;
    info.transparentIndex = -1;
    CreateOrThrow(*this, width, height, bpp, IMAGE_FORMAT_TIF);

    if (colour) {
        RgbStrips rgb;
        if (!rgbaReaderOnly && PlainRgbStrips(tif, rgb))
            ReadRgbStrips(tif, streamStart, rgb, stripsOnOneHandle, *this);
        else
            ReadColorPage(tif, samplesPerPixel);
        TransposeColourPage(orientation);
        return;
    }
    ReadPaletteTable(tif, photometric, bitsPerSample);
    ReadPalettePage(tif, photometric, bitsPerSample, samplesPerPixel, rowsPerStrip);
    ApplyOrientation(orientation);
}

// Colour files through libtiff's RGBA reader, whose raster starts with the bottom row.
void CDibImageTiff::ReadColorPage(TIFF* tif, uint16_t samplesPerPixel)
{
    if (samplesPerPixel == 4 && !AlphaCreate())
        ThrowCodecError("Can't allocate memory");
    const uint32_t width = uint32_t(GetWidth());
    const uint32_t height = uint32_t(GetHeight());
    size_t bytes = 0;
    if (!CheckedMul(PixelCount(), sizeof(uint32_t), bytes))
        ThrowCodecError(kNoRaster);
    std::unique_ptr<uint32_t, TiffFree> raster(static_cast<uint32_t*>(_TIFFmalloc(tmsize_t(bytes ? bytes : 1))));
    if (!raster)
        ThrowCodecError(kNoRaster);
    PreferHugePages(raster.get(), bytes);
    if (!TIFFReadRGBAImage(tif, width, height, raster.get(), 1))
        ThrowCodecError(kCorrupted);
    uint8_t* alpha = GetAlphaPlane();
    for (uint32_t y = 0; y < height; y++) {
        const uint32_t* src = raster.get() + size_t(y) * width;
        uint8_t* dest = RowAddress(int32_t(y));
        uint8_t* a = alpha != nullptr ? alpha + size_t(y) * width : nullptr;
        for (uint32_t x = 0; x < width; x++) {
            const uint32_t v = src[x];
            dest[3 * x] = uint8_t(v >> 16);
            dest[3 * x + 1] = uint8_t(v >> 8);
            dest[3 * x + 2] = uint8_t(v);
            if (a != nullptr)
                a[x] = uint8_t(v >> 24);
        }
    }
}

bool CDibImageTiff::IsPlainRgbStrips(TIFF* tif)
{
    RgbStrips rgb;
    return PlainRgbStrips(tif, rgb);
}

void CDibImageTiff::ReadPaletteTable(TIFF* tif, uint16_t photometric, uint16_t bitsPerSample)
{
    std::unique_ptr<RGBQUAD[]> table(new (std::nothrow) RGBQUAD[256]());
    if (!table)
        ThrowCodecError(kNoPalette);
    const uint32_t n = header.biClrUsed;
    const bool gray = photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK;
    if (gray && GetBpp() == 1) {
        table[photometric == PHOTOMETRIC_MINISBLACK ? 1 : 0] = RGBQUAD{255, 255, 255, 0};
    } else if (gray) {
        const uint32_t step = 255 / (n - 1);
        for (uint32_t i = 0; i < n; i++) {
            const uint8_t level = uint8_t(photometric == PHOTOMETRIC_MINISBLACK ? step * i : 255 - step * i);
            table[i] = RGBQUAD{level, level, level, 0};
        }
    } else if (photometric == PHOTOMETRIC_PALETTE && bitsPerSample <= 16) {
        uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        if (TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) && red && green && blue) {
            const size_t entries = size_t(1) << bitsPerSample;
            bool wide = false;
            for (size_t i = 0; i < entries && !wide; i++)
                wide = red[i] >= 256 || green[i] >= 256 || blue[i] >= 256;
            auto component = [wide](uint16_t v) { return uint8_t(wide ? uint32_t(v) * 255 / 65535 : v & 0xFF); };
            for (size_t i = 0; i < entries && i < 256; i++)
                table[i] = RGBQUAD{component(blue[i]), component(green[i]), component(red[i]), 0};
        }
    }
    SetPalette(table.get(), n);
}

// Gray, bilevel and palette files strip by strip, or one row of tiles at a time; the file's
// first row is the top stored row.
void CDibImageTiff::ReadPalettePage(TIFF* tif, uint16_t photometric, uint16_t bitsPerSample,
                                    uint16_t samplesPerPixel, uint32_t rowsPerStrip)
{
    const uint32_t width = uint32_t(GetWidth());
    const uint32_t height = uint32_t(GetHeight());
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &planar);

    LineLayout layout{};
    layout.photometric = photometric;
    layout.bitsPerSample = bitsPerSample;
    layout.samplesPerLine = planar == PLANARCONFIG_SEPARATE ? 1 : std::max<uint16_t>(samplesPerPixel, 1);
    layout.alphaSample = -1;
    layout.bpp = GetBpp();
    layout.width = width;
    layout.rowBytes = info.rowBytes;
    // An extra sample that is alpha (gray with alpha, palette with alpha) fills the alpha plane.
    uint16_t extraCount = 0;
    uint16_t* extraTypes = nullptr;
    if (layout.samplesPerLine > 1 && TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes) &&
        extraTypes != nullptr && extraCount > 0 && extraCount < layout.samplesPerLine &&
        (extraTypes[0] == EXTRASAMPLE_ASSOCALPHA || extraTypes[0] == EXTRASAMPLE_UNASSALPHA)) {
        layout.alphaSample = layout.samplesPerLine - extraCount;
        if (!AlphaCreate())
            ThrowCodecError("Can't allocate memory");
    }

    const uint64_t pixelBits = uint64_t(layout.samplesPerLine) * bitsPerSample;
    uint64_t lineBits = 0;
    if (!CheckedMul(pixelBits, uint64_t(width), lineBits))
        ThrowCodecError(kCorrupted);
    layout.lineSize = (lineBits + 7) / 8;

    const bool tiled = TIFFIsTiled(tif) != 0;
    TileBand tiles;
    if (tiled)
        tiles.Init(tif, pixelBits, width, height);
    uint32_t band = rowsPerStrip == 0 || rowsPerStrip > height ? height : rowsPerStrip;
    if (tiled)
        band = tiles.Rows();
    uint64_t wanted = 0;
    if (!CheckedMul(layout.lineSize, uint64_t(band), wanted) || wanted > uint64_t(TiffAllocationLimit()))
        ThrowCodecError(kCorrupted);
    const uint64_t stripSize = tiled ? 0 : uint64_t(std::max<tmsize_t>(TIFFStripSize(tif), 0));
    const uint64_t bufferSize = std::max<uint64_t>({wanted, stripSize, 1});
    if (bufferSize > uint64_t(TiffAllocationLimit()))
        ThrowCodecError(kCorrupted);
    std::unique_ptr<uint8_t, TiffFree> buffer(static_cast<uint8_t*>(_TIFFmalloc(tmsize_t(bufferSize))));
    if (!buffer)
        ThrowCodecError("Can't allocate memory");

    uint8_t* alpha = GetAlphaPlane();
    for (uint32_t r = 0; r < height; r += band) {
        const uint32_t n = std::min(band, height - r);
        const uint64_t want = uint64_t(n) * layout.lineSize;
        const bool read = tiled ? tiles.Read(tif, r, n, buffer.get(), layout.lineSize)
                                : ReadStripLines(tif, r, 0, want, buffer.get());
        if (!read)
            ThrowCodecError(kCorrupted);
        for (uint32_t i = 0; i < n; i++) {
            const int32_t stored = int32_t(height - r - n + i);
            const uint8_t* line = buffer.get() + size_t(n - 1 - i) * layout.lineSize;
            layout.Store(line, RowAddress(stored), alpha != nullptr ? alpha + size_t(stored) * width : nullptr);
        }
    }
}

// Orientation tag of a page read strip by strip: the turns that show it upright.
void CDibImageTiff::ApplyOrientation(uint16_t orientation)
{
    if (!Orient(orientation))
        ThrowCodecError("Can't allocate memory");
}

// libtiff's RGBA reader (and the strip reading that gives its bytes) places a page of a
// transposed orientation as the plain one of the same origin: 5 comes out in the file's order,
// 6 mirrored, 7 turned half round, 8 flipped. The transposition is still to do: about the main
// diagonal for 5 and 7, about the other one for 6 and 8.
void CDibImageTiff::TransposeColourPage(uint16_t orientation)
{
    int rest = 1;
    if (orientation == ORIENTATION_LEFTTOP || orientation == ORIENTATION_RIGHTBOT)
        rest = 5;
    else if (orientation == ORIENTATION_RIGHTTOP || orientation == ORIENTATION_LEFTBOT)
        rest = 7;
    if (!Orient(rest))
        ThrowCodecError("Can't allocate memory");
}

bool CDibImageTiff::Encode(CImageStream& stream)
{
    const bool ok = RunCodec(*this, [&] { return WritePage(stream); });
    if (tiffHandle != nullptr)
        TIFFClose(tiffHandle);
    tiffHandle = nullptr;
    multiPage = false;
    pageCount = 0;
    return ok;
}

bool CDibImageTiff::WritePage(CImageStream& stream)
{
    if (!stream.IsOpen() && stream.kind == CImageStream::FileKind)
        ThrowCodecError(kNoStream);
    if (GetBits() == nullptr)
        ThrowCodecError("No image to write");
    tiffHandle = OpenTiff(stream, "w+b");
    if (tiffHandle == nullptr)
        ThrowCodecError(kInitFailed);
    pageCount = 1;
    TIFF* tif = tiffHandle;

    const uint16_t bpp = GetBpp();
    const bool alpha = bpp == 24 && GetAlphaPlane() != nullptr;
    const uint16_t samplesPerPixel = bpp == 24 ? (alpha ? 4 : 3) : 1;
    const uint16_t bitCount = alpha ? 32 : bpp;
    const uint16_t bitsPerSample = uint16_t(bitCount / samplesPerPixel);
    uint16_t photometric = PHOTOMETRIC_RGB;
    if (bpp == 1)
        photometric = Luminance(GetPaletteColor(0)) < Luminance(GetPaletteColor(1)) ? PHOTOMETRIC_MINISBLACK
                                                                                    : PHOTOMETRIC_MINISWHITE;
    else if (bpp == 4 || bpp == 8)
        photometric = IsGrayRamp(*this) ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_PALETTE;

    const uint32_t width = uint32_t(GetWidth());
    const uint32_t height = uint32_t(GetHeight());
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samplesPerPixel);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bitsPerSample);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1u);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, double(info.xDpi));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, double(info.yDpi));
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0u);
    const bool grayPixels = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    if (const std::vector<uint8_t>* profile = ProfileToEmbed(*this, grayPixels);
        profile != nullptr && profile->size() <= UINT32_MAX)
        TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(profile->size()), profile->data());

    if (photometric == PHOTOMETRIC_PALETTE) {
        uint16_t red[256] = {}, green[256] = {}, blue[256] = {};
        const RGBQUAD* pal = GetPalette();
        for (uint32_t i = 0; i < header.biClrUsed && i < 256; i++) {
            red[i] = uint16_t(pal[i].rgbRed * 257);
            green[i] = uint16_t(pal[i].rgbGreen * 257);
            blue[i] = uint16_t(pal[i].rgbBlue * 257);
        }
        TIFFSetField(tif, TIFFTAG_COLORMAP, red, green, blue);
    }

    uint16_t compression = COMPRESSION_NONE;
    if (bpp == 1)
        compression = COMPRESSION_CCITTFAX3;
    else if (bpp == 8)
        compression = COMPRESSION_PACKBITS;
    else if (bpp == 24)
        compression = COMPRESSION_JPEG;
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    if (bpp == 24) {
        TIFFSetField(tif, TIFFTAG_JPEGQUALITY, int(info.jpegQuality));
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 8u);
    }

    std::unique_ptr<uint8_t[]> line(new uint8_t[std::max<size_t>(info.rowBytes, size_t(width) * 4) + 4]());
    const uint8_t* alphaPlane = GetAlphaPlane();
    for (uint32_t row = 0; row < height; row++) {
        EncodeProgressOrThrow(*this, row, height);
        const int32_t stored = int32_t(height - 1 - row);
        const uint8_t* src = RowAddress(stored);
        uint8_t* dest = line.get();
        if (bpp != 24) {
            std::memcpy(dest, src, info.rowBytes);
        } else if (!alpha) {
            for (uint32_t x = 0; x < width; x++) {
                dest[3 * x] = src[3 * x + 2];
                dest[3 * x + 1] = src[3 * x + 1];
                dest[3 * x + 2] = src[3 * x];
            }
        } else {
            const uint8_t* a = alphaPlane + size_t(stored) * width;
            for (uint32_t x = 0; x < width; x++) {
                dest[4 * x] = src[3 * x + 2];
                dest[4 * x + 1] = src[3 * x + 1];
                dest[4 * x + 2] = src[3 * x];
                dest[4 * x + 3] = a[x];
            }
        }
        if (TIFFWriteScanline(tif, dest, row, 0) < 0)
            ThrowCodecError(kSaveFailed);
    }
    // Writing the directory can fail too; closing would not say so.
    if (!TIFFFlush(tif))
        ThrowCodecError(kSaveFailed);
    TIFFClose(tif);
    tiffHandle = nullptr;
    return true;
}
