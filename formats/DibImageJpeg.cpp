#include "DibImageJpeg.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "core/ColorProfile.h"
#include "core/EncodeProgress.h"
#include "core/Limits.h"
#include "core/ReadProgress.h"
#include "core/RowsObserver.h"
#include "core/ThreadPool.h"

extern "C" {
#include <jpeglib.h>
#include <jerror.h>
}

// libjpeg reports fatal errors by calling error_exit, which must not return. Ours jumps back to the
// codec, so the functions that hold a jump target keep every object with a destructor out of their
// own frame: the stream manager and the library objects live in the caller, plain data only.

namespace {

constexpr size_t kJpegBufferSize = 4096;
// Working memory before the picture's size is known (tables, markers).
constexpr long kJpegHeaderMemory = 64L << 20;

struct CJpegErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jumpTarget;
    char* messageBuffer; // the image's lastError (256 bytes, more than JMSG_LENGTH_MAX)
};

[[noreturn]] void JpegErrorExit(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<CJpegErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->messageBuffer);
    std::longjmp(err->jumpTarget, 1);
}

// Ends the call with a message of our own instead of the library's.
[[noreturn]] void JpegFail(j_common_ptr cinfo, const char* text)
{
    auto* err = reinterpret_cast<CJpegErrorManager*>(cinfo->err);
    std::snprintf(err->messageBuffer, 256, "%s", text);
    std::longjmp(err->jumpTarget, 1);
}

// Writes the pixel-cap refusal into buffer; the string is gone before the caller jumps.
__attribute__((noinline)) void WriteCapMessage(char* buffer, int64_t width, int64_t height) noexcept
{
    try {
        std::snprintf(buffer, 256, "%s", PixelCapMessage(width, height).c_str());
    } catch (...) {
        std::snprintf(buffer, 256, "Image too large");
    }
}

[[noreturn]] void JpegFailSize(j_common_ptr cinfo, int64_t width, int64_t height)
{
    auto* err = reinterpret_cast<CJpegErrorManager*>(cinfo->err);
    WriteCapMessage(err->messageBuffer, width, height);
    std::longjmp(err->jumpTarget, 1);
}

__attribute__((noinline)) void WriteScanMessage(char* buffer, int scans) noexcept
{
    try {
        std::snprintf(buffer, 256, "%s", CountCapMessage("JPEG file has too many scans", scans, kMaxJpegScans).c_str());
    } catch (...) {
        std::snprintf(buffer, 256, "JPEG file has too many scans");
    }
}

[[noreturn]] void JpegFailScans(j_common_ptr cinfo, int scans)
{
    auto* err = reinterpret_cast<CJpegErrorManager*>(cinfo->err);
    WriteScanMessage(err->messageBuffer, scans);
    std::longjmp(err->jumpTarget, 1);
}

void LimitScans(j_common_ptr cinfo)
{
    if (!cinfo->is_decompressor)
        return;
    // Each scan of a progressive file is a full pass over the coefficients: a file with
    // thousands of tiny scans would keep the decoder busy for minutes.
    const int scans = reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number;
    if (scans > kMaxJpegScans)
        JpegFailScans(cinfo, scans);
}

} // namespace

// Source and destination manager over the caller's stream, one transfer buffer for both
// directions. The library reaches it through the client_data of its object.
class CJpegStreamManager {
public:
    explicit CJpegStreamManager(CImageStream& s) : stream(s), buffer(new (std::nothrow) JOCTET[kJpegBufferSize])
    {
        destination.next_output_byte = nullptr;
        destination.free_in_buffer = 0;
        destination.init_destination = InitDestination;
        destination.empty_output_buffer = EmptyOutputBuffer;
        destination.term_destination = TermDestination;
        source.next_input_byte = nullptr;
        source.bytes_in_buffer = 0;
        source.init_source = InitSource;
        source.fill_input_buffer = FillInputBuffer;
        source.skip_input_data = SkipInputData;
        source.resync_to_restart = jpeg_resync_to_restart;
        source.term_source = TermSource;
    }

    jpeg_destination_mgr destination{};
    jpeg_source_mgr source{};
    // The caller's stream itself, not a moved-out copy: a memory stream must keep what was written.
    CImageStream& stream;
    std::unique_ptr<JOCTET[]> buffer;
    bool startOfFile = true;

private:
    static CJpegStreamManager& Of(j_common_ptr cinfo) { return *static_cast<CJpegStreamManager*>(cinfo->client_data); }
    static CJpegStreamManager& Of(j_compress_ptr cinfo) { return Of(reinterpret_cast<j_common_ptr>(cinfo)); }
    static CJpegStreamManager& Of(j_decompress_ptr cinfo) { return Of(reinterpret_cast<j_common_ptr>(cinfo)); }

    static void InitDestination(j_compress_ptr cinfo)
    {
        CJpegStreamManager& m = Of(cinfo);
        m.destination.next_output_byte = m.buffer.get();
        m.destination.free_in_buffer = kJpegBufferSize;
    }

    static boolean EmptyOutputBuffer(j_compress_ptr cinfo)
    {
        CJpegStreamManager& m = Of(cinfo);
        if (m.stream.Write(m.buffer.get(), 1, kJpegBufferSize) != kJpegBufferSize)
            ERREXIT(cinfo, JERR_FILE_WRITE);
        m.destination.next_output_byte = m.buffer.get();
        m.destination.free_in_buffer = kJpegBufferSize;
        return TRUE;
    }

    static void TermDestination(j_compress_ptr cinfo)
    {
        CJpegStreamManager& m = Of(cinfo);
        const size_t pending = kJpegBufferSize - m.destination.free_in_buffer;
        if (pending > 0 && m.stream.Write(m.buffer.get(), 1, pending) != pending)
            ERREXIT(cinfo, JERR_FILE_WRITE);
        if (m.stream.Flush() != 0)
            ERREXIT(cinfo, JERR_FILE_WRITE);
        // A memory stream's error flag means "at the end", which is where writing leaves it.
        if (m.stream.kind == CImageStream::FileKind && m.stream.Error() != 0)
            ERREXIT(cinfo, JERR_FILE_WRITE);
    }

    static void InitSource(j_decompress_ptr cinfo) { Of(cinfo).startOfFile = true; }

    static boolean FillInputBuffer(j_decompress_ptr cinfo)
    {
        CJpegStreamManager& m = Of(cinfo);
        size_t n = m.stream.Read(m.buffer.get(), 1, kJpegBufferSize);
        if (n == 0) {
            if (m.startOfFile)
                ERREXIT(cinfo, JERR_INPUT_EMPTY);
            // The file ended early: warn and hand the library an end-of-image marker.
            WARNMS(cinfo, JWRN_JPEG_EOF);
            m.buffer[0] = 0xFF;
            m.buffer[1] = JPEG_EOI;
            n = 2;
        }
        m.source.next_input_byte = m.buffer.get();
        m.source.bytes_in_buffer = n;
        m.startOfFile = false;
        return TRUE;
    }

    static void SkipInputData(j_decompress_ptr cinfo, long numBytes)
    {
        CJpegStreamManager& m = Of(cinfo);
        if (numBytes <= 0)
            return;
        while (numBytes > long(m.source.bytes_in_buffer)) {
            numBytes -= long(m.source.bytes_in_buffer);
            FillInputBuffer(cinfo);
        }
        m.source.next_input_byte += numBytes;
        m.source.bytes_in_buffer -= size_t(numBytes);
    }

    static void TermSource(j_decompress_ptr) {}
};

namespace {

// Everything the jump may cross, as plain data in the caller's frame.
struct JpegDecodeState {
    jpeg_decompress_struct cinfo;
    CJpegErrorManager error;
    jpeg_progress_mgr progress;
};

struct JpegEncodeState {
    jpeg_compress_struct cinfo;
    CJpegErrorManager error;
};

void InstallErrorManager(j_common_ptr cinfo, CJpegErrorManager& error, CDibImage& image)
{
    cinfo->err = jpeg_std_error(&error.pub);
    error.pub.error_exit = JpegErrorExit;
    // Warnings (a file ending early, say) are not printed: the image still reads.
    error.pub.output_message = [](j_common_ptr) {};
    error.messageBuffer = image.info.lastError;
}

// Working memory the library may take for a picture of this size: the whole-image coefficient
// buffers of a progressive file (two bytes a coefficient, one plane a component) with room for
// the block padding, on top of the header allowance.
long JpegMemoryLimit(const jpeg_decompress_struct& cinfo)
{
    uint64_t padded = (uint64_t(cinfo.image_width) + 64) * (uint64_t(cinfo.image_height) + 64);
    uint64_t bytes = padded * uint64_t(cinfo.num_components) * 2 + uint64_t(kJpegHeaderMemory);
    return bytes > uint64_t(LONG_MAX) ? LONG_MAX : long(bytes);
}

// One decoded scanline into a stored row: CMYK as delivered turned into blue, green, red;
// R,G,B turned into B,G,R; anything else copied.
void StoreScanline(uint8_t* dest, uint32_t rowBytes, const JSAMPLE* src, uint32_t rowLength, int components,
                   uint32_t width)
{
    if (components == 4) {
        for (uint32_t s = 0, d = 0; s < rowLength && d < rowBytes; s += 4, d += 3) {
            const uint32_t k = src[s + 3];
            dest[d] = uint8_t(src[s + 2] * k / 255);
            dest[d + 1] = uint8_t(src[s + 1] * k / 255);
            dest[d + 2] = uint8_t(src[s] * k / 255);
        }
        return;
    }
    const uint32_t n = rowLength < rowBytes ? rowLength : rowBytes;
    if (components == 3) {
        for (uint32_t x = 0; x < width && 3 * x + 2 < n; x++) {
            dest[3 * x] = src[3 * x + 2];
            dest[3 * x + 1] = src[3 * x + 1];
            dest[3 * x + 2] = src[3 * x];
        }
        return;
    }
    std::memcpy(dest, src, n);
}

// Pixels already in the stored layout (blue, green, red or gray, one byte a sample) can be
// decoded into the image rows directly (see ReadRowsInto).
bool DecodeIntoRowsPossible(const jpeg_decompress_struct& cinfo, const CDibImage& image)
{
#ifdef JCS_EXTENSIONS
    const bool bgr = cinfo.output_components == 3 && cinfo.out_color_space == JCS_EXT_BGR;
#else
    const bool bgr = false;
#endif
    const bool gray = cinfo.output_components == 1;
    return (bgr || gray) && cinfo.output_width == uint32_t(image.GetWidth()) &&
           cinfo.output_height == uint32_t(image.GetHeight());
}

// ---- Two-part decode of large baseline pictures ----
// A second decompressor reads the same bytes, skips to a row well past the middle (skipping
// costs about a third of decoding, as only the entropy decoding is done) and decodes from there
// to the end, while the first decodes the rows above it: about 0.6 of the time on two cores.
// Only a clean run of both parts counts: any warning or error in either, and the picture is
// decoded once more the plain way, so every file gives exactly what the plain decode gives.

// Pictures below this size are decoded the plain way.
constexpr uint64_t kSplitMinPixels = uint64_t(1) << 21;
constexpr JDIMENSION kSplitMinRows = 512;
// Files above this size are decoded the plain way (the second part holds a copy of the bytes).
constexpr long kSplitMaxFileBytes = 256L << 20;

std::atomic<bool> g_splitDecode{true};
std::atomic<uint64_t> g_twoPartDecodes{0};

// Where the first part stops: about 60 % down (with skipping at a third of the cost both parts
// take equally long), on a 16-row boundary where the skip can pass whole block rows.
JDIMENSION SplitRow(JDIMENSION height)
{
    const JDIMENSION row = JDIMENSION(uint64_t(height) * 3 / 5) & ~JDIMENSION(15);
    return std::max<JDIMENSION>(row, 16);
}

// The bytes from the stream's position to its end, for the second decompressor; empty when the
// stream cannot lend them (a pipe) or they are too many.
std::vector<JOCTET> RemainingBytes(CImageStream& stream, long position)
{
    std::vector<JOCTET> bytes;
    if (position < 0)
        return bytes;
    if (stream.IsMemory()) {
        if (stream.Size() > position)
            bytes.assign(stream.Data() + position, stream.Data() + stream.Size());
        return bytes;
    }
    const int fd = fileno(static_cast<FILE*>(stream.handle));
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= position ||
        st.st_size - position > kSplitMaxFileBytes)
        return bytes;
    bytes.resize(size_t(st.st_size - position));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = pread(fd, bytes.data() + done, bytes.size() - done, off_t(position) + off_t(done));
        if (n <= 0)
            break;
        done += size_t(n);
    }
    bytes.resize(done);
    return bytes;
}

// Reads the output rows up to last straight into the image, the top row last in memory. When
// they run from the picture's top, observer (if any) learns how many are done.
void ReadRowsInto(j_decompress_ptr cinfo, CDibImage& image, JDIMENSION last, CRowsObserver* observer = nullptr)
{
    constexpr JDIMENSION kBatch = 16;
    JSAMPROW rows[kBatch];
    CReadProgress* progress = CurrentReadProgress();
    while (cinfo->output_scanline < last) {
        if (progress != nullptr && progress->StopRequested())
            break;
        const JDIMENSION first = cinfo->output_scanline;
        const JDIMENSION count = std::min(kBatch, last - first);
        for (JDIMENSION i = 0; i < count; i++)
            rows[i] = image.RowAddress(int32_t(cinfo->output_height - 1 - (first + i)));
        const JDIMENSION read = jpeg_read_scanlines(cinfo, rows, count);
        if (read == 0)
            break;
        if (progress != nullptr)
            progress->Add(read);
        if (observer != nullptr)
            observer->TopRowsDecoded(image, int32_t(cinfo->output_scanline));
    }
}

// The bytes of one ICC profile the APP2 markers of a JPEG file can hold: 255 markers.
constexpr size_t kMaxJpegProfileBytes = 255 * 65519;

// The profile read from the markers into the image; a block that cannot be had leaves it without.
__attribute__((noinline)) void KeepProfile(CDibImage& image, const JOCTET* data, unsigned int length) noexcept
{
    try {
        image.info.iccProfile = std::make_shared<const std::vector<uint8_t>>(data, data + length);
    } catch (...) {
        image.info.iccProfile.reset();
    }
}

// The ICC profile of the file's APP2 markers, when they hold a whole one. A damaged sequence of
// markers is a warning for the library; it does not count as one for the decode.
void ReadProfile(j_decompress_ptr cinfo, CDibImage& image)
{
    const long warnings = cinfo->err->num_warnings;
    JOCTET* data = nullptr;
    unsigned int length = 0;
    if (jpeg_read_icc_profile(cinfo, &data, &length) && data != nullptr && length > 0)
        KeepProfile(image, data, length);
    std::free(data);
    cinfo->err->num_warnings = warnings;
}

// Before the header is read: the memory it may take and the scans it may have are bounded.
void BoundHeaderWork(JpegDecodeState& s)
{
    s.cinfo.mem->max_memory_to_use = kJpegHeaderMemory;
    s.progress.progress_monitor = LimitScans;
    s.cinfo.progress = &s.progress;
}

// After the header: the memory the picture may take, then the decompressor is started. Colour
// pictures come out in the stored blue, green, red order, straight into the rows.
void StartRows(j_decompress_ptr cinfo)
{
    cinfo->mem->max_memory_to_use = JpegMemoryLimit(*cinfo);
#ifdef JCS_EXTENSIONS
    if (cinfo->out_color_space == JCS_RGB)
        cinfo->out_color_space = JCS_EXT_BGR;
#endif
    jpeg_start_decompress(cinfo);
}

// The upper part on the started decompressor: rows 0..split-1. False on an error or a warning;
// the decompressor's own jump target is put back either way.
__attribute__((noinline)) bool DecodeUpperPart(JpegDecodeState& s, CDibImage& image, JDIMENSION split)
{
    jmp_buf outer;
    std::memcpy(&outer, &s.error.jumpTarget, sizeof(jmp_buf));
    if (setjmp(s.error.jumpTarget)) {
        std::memcpy(&s.error.jumpTarget, &outer, sizeof(jmp_buf));
        return false;
    }
    ReadRowsInto(&s.cinfo, image, split);
    const bool clean = s.cinfo.output_scanline == split && s.error.pub.num_warnings == 0;
    std::memcpy(&s.error.jumpTarget, &outer, sizeof(jmp_buf));
    return clean;
}

// The lower part on a decompressor of its own over bytes: set up as DecodeJpeg does, skipped to
// split, decoded to the end and finished. False on an error or a warning.
__attribute__((noinline)) bool DecodeLowerPart(JpegDecodeState& s, char* message, const std::vector<JOCTET>& bytes,
                                               CDibImage& image, JDIMENSION split)
{
    s.cinfo.err = jpeg_std_error(&s.error.pub);
    s.error.pub.error_exit = JpegErrorExit;
    s.error.pub.output_message = [](j_common_ptr) {};
    s.error.messageBuffer = message;
    if (setjmp(s.error.jumpTarget)) {
        jpeg_destroy_decompress(&s.cinfo);
        return false;
    }
    j_decompress_ptr cinfo = &s.cinfo;
    jpeg_create_decompress(cinfo);
    jpeg_mem_src(cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    BoundHeaderWork(s);
    jpeg_read_header(cinfo, TRUE);
    StartRows(cinfo);
    bool clean = cinfo->output_width == uint32_t(image.GetWidth()) &&
                 cinfo->output_height == uint32_t(image.GetHeight()) && !jpeg_has_multiple_scans(cinfo) &&
                 jpeg_skip_scanlines(cinfo, split) == split;
    if (clean) {
        ReadRowsInto(cinfo, image, cinfo->output_height);
        clean = cinfo->output_scanline == cinfo->output_height;
    }
    if (clean)
        jpeg_finish_decompress(cinfo);
    clean = clean && s.error.pub.num_warnings == 0;
    jpeg_destroy_decompress(cinfo);
    return clean;
}

// Both parts at once, the upper one on the started decompressor s. True when both ran clean:
// the image then holds every row and s needs no finishing (the lower part read the file's end).
bool DecodeInTwoParts(JpegDecodeState& s, CDibImage& image, const std::vector<JOCTET>& bytes)
{
    const JDIMENSION split = SplitRow(s.cinfo.output_height);
    JpegDecodeState lower;
    std::memset(&lower, 0, sizeof(lower));
    char lowerMessage[256] = {};
    std::atomic<int> next{0};
    bool clean[2] = {false, false};
    CReadProgress* progress = CurrentReadProgress();
    auto part = [&] {
        CReportReadProgress report(progress);
        for (int p; (p = next.fetch_add(1)) < 2;) {
            clean[p] = p == 0 ? DecodeUpperPart(s, image, split)
                              : DecodeLowerPart(lower, lowerMessage, bytes, image, split);
        }
    };
    const bool ok = CThreadPool::Shared().Run(2, part) && clean[0] && clean[1];
    if (ok)
        g_twoPartDecodes.fetch_add(1, std::memory_order_relaxed);
    return ok;
}

// Where the second decompressor finds the file's bytes: the stream and where the file starts.
struct SplitSource {
    CImageStream* stream;
    long start;
};

// The two-part decode over the stream's bytes: 1 both parts clean, 0 not (decode again the
// plain way), -1 not tried (the stream cannot lend its bytes: go on the plain way). The bytes
// are fetched only here, for a picture that qualifies.
int DecodeSplitFrom(JpegDecodeState& s, CDibImage& image, const SplitSource& source)
{
    const std::vector<JOCTET> bytes = RemainingBytes(*source.stream, source.start);
    if (bytes.empty())
        return -1;
    return DecodeInTwoParts(s, image, bytes) ? 1 : 0;
}

// The picture qualifies for the two-part decode: large, one scan, rows in the stored layout,
// and two threads to run on. Not when someone watches the rows arrive (a viewer showing the top
// of the picture early): one decoder running from the top gives them soonest.
bool WorthSplitting(jpeg_decompress_struct& cinfo)
{
    return g_splitDecode.load(std::memory_order_relaxed) && CurrentRowsObserver() == nullptr &&
           !jpeg_has_multiple_scans(&cinfo) &&
           cinfo.output_height >= kSplitMinRows &&
           uint64_t(cinfo.output_width) * cinfo.output_height >= kSplitMinPixels &&
           CThreadPool::Shared().Width() >= 2;
}

// The plain decode; with split bytes, a large baseline picture is decoded in two parts instead,
// and *redo is set when that did not run clean (the caller then decodes the plain way).
// scaleDenom 2, 4 or 8 reads the picture reduced that many times by libjpeg's DCT scaling.
__attribute__((noinline)) bool DecodeJpeg(CDibImage& image, JpegDecodeState& s, CJpegStreamManager& manager,
                                          const SplitSource* split = nullptr, bool* redo = nullptr,
                                          unsigned scaleDenom = 1)
{
    InstallErrorManager(reinterpret_cast<j_common_ptr>(&s.cinfo), s.error, image);
    if (setjmp(s.error.jumpTarget)) {
        jpeg_destroy_decompress(&s.cinfo);
        return false;
    }
    j_decompress_ptr cinfo = &s.cinfo;
    jpeg_create_decompress(cinfo);
    cinfo->client_data = &manager;
    cinfo->src = &manager.source;
    BoundHeaderWork(s);
    jpeg_save_markers(cinfo, JPEG_APP0 + 2, 0xFFFF);

    jpeg_read_header(cinfo, TRUE);
    ReadProfile(cinfo, image);
    if (scaleDenom > 1) {
        cinfo->scale_num = 1;
        cinfo->scale_denom = scaleDenom;
        jpeg_calc_output_dimensions(cinfo);
    }
    const JDIMENSION outWidth = scaleDenom > 1 ? cinfo->output_width : cinfo->image_width;
    const JDIMENSION outHeight = scaleDenom > 1 ? cinfo->output_height : cinfo->image_height;
    // A reduced read is an overview of a picture that is read whole as well, so the whole
    // picture must pass the cap too. A progressive file keeps the coefficients of the whole
    // picture while it is read, however small the output: that is no overview to make beside
    // the whole read, and from the header's size alone it could ask for far more than the cap.
    if (scaleDenom > 1 && !PixelCapAllows(cinfo->image_width, cinfo->image_height))
        JpegFailSize(reinterpret_cast<j_common_ptr>(cinfo), cinfo->image_width, cinfo->image_height);
    if (scaleDenom > 1 && cinfo->progressive_mode)
        JpegFail(reinterpret_cast<j_common_ptr>(cinfo), "No reduced read of a progressive JPEG");
    if (!PixelCapAllows(outWidth, outHeight))
        JpegFailSize(reinterpret_cast<j_common_ptr>(cinfo), outWidth, outHeight);
    StartRows(cinfo);
    if (CReadProgress* progress = CurrentReadProgress())
        progress->Begin(cinfo->output_height);

    const int components = cinfo->output_components;
    if (image.Create(int32_t(outWidth), int32_t(outHeight), uint32_t(8 * cinfo->num_components), IMAGE_FORMAT_JPG) ==
        nullptr)
        JpegFail(reinterpret_cast<j_common_ptr>(cinfo), "Can't allocate memory");
    if (cinfo->jpeg_color_space == JCS_GRAYSCALE) {
        image.SetGrayPalette();
        image.header.biClrUsed = 256;
    } else {
        image.header.biClrUsed = 0;
    }

    if (split != nullptr && WorthSplitting(*cinfo) && DecodeIntoRowsPossible(*cinfo, image)) {
        const int result = DecodeSplitFrom(s, image, *split);
        if (result >= 0) {
            jpeg_abort_decompress(cinfo);
            jpeg_destroy_decompress(cinfo);
            *redo = result == 0;
            return result == 1;
        }
    }
    if (DecodeIntoRowsPossible(*cinfo, image)) {
        ReadRowsInto(cinfo, image, cinfo->output_height, CurrentRowsObserver());
        jpeg_finish_decompress(cinfo);
        jpeg_destroy_decompress(cinfo);
        return true;
    }
    const uint32_t rowLength = cinfo->output_width * uint32_t(components);
    JSAMPARRAY rows = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, rowLength, 1);
    const uint32_t rowBytes = image.info.rowBytes;
    const uint32_t width = uint32_t(image.GetWidth());
    int32_t y = image.GetHeight() - 1;
    while (cinfo->output_scanline < cinfo->output_height) {
        jpeg_read_scanlines(cinfo, rows, 1);
        uint8_t* dest = image.RowAddress(y);
        StoreScanline(dest, rowBytes, rows[0], rowLength, components, width);
        if (y > 0)
            y--;
        if (CReadProgress* progress = CurrentReadProgress()) {
            progress->Add(1);
            if (progress->StopRequested())
                break;
        }
    }
    jpeg_finish_decompress(cinfo);
    jpeg_destroy_decompress(cinfo);
    return true;
}

// One stored row as the compressor wants it: R,G,B triples, or one gray byte a pixel.
void LoadScanline(JSAMPLE* dest, const uint8_t* src, const CDibImage& image)
{
    const uint32_t width = uint32_t(image.GetWidth());
    switch (image.GetBpp()) {
    case 24:
        for (uint32_t x = 0; x < width; x++) {
            dest[3 * x] = src[3 * x + 2];
            dest[3 * x + 1] = src[3 * x + 1];
            dest[3 * x + 2] = src[3 * x];
        }
        return;
    case 8:
        std::memcpy(dest, src, image.info.rowBytes);
        return;
    case 4:
        // The identity gray palette makes each index its own gray level.
        for (uint32_t x = 0; x < width; x++)
            dest[x] = (x & 1) ? (src[x >> 1] & 0x0F) : (src[x >> 1] >> 4);
        return;
    default:
        for (uint32_t x = 0; x < width; x++)
            dest[x] = (src[x >> 3] >> (7 - (x & 7))) & 1;
        return;
    }
}

// profile (may be null) goes into the file's APP2 markers.
__attribute__((noinline)) bool EncodeJpeg(CDibImage& image, JpegEncodeState& s, CJpegStreamManager& manager,
                                          const std::vector<uint8_t>* profile)
{
    InstallErrorManager(reinterpret_cast<j_common_ptr>(&s.cinfo), s.error, image);
    if (setjmp(s.error.jumpTarget)) {
        jpeg_destroy_compress(&s.cinfo);
        return false;
    }
    j_compress_ptr cinfo = &s.cinfo;
    jpeg_create_compress(cinfo);
    cinfo->client_data = &manager;
    cinfo->dest = &manager.destination;

    const bool gray = image.IsGrayScale();
    cinfo->image_width = JDIMENSION(image.header.biWidth);
    cinfo->image_height = JDIMENSION(image.header.biHeight);
    cinfo->input_components = gray ? 1 : 3;
    cinfo->in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, image.info.jpegQuality, TRUE);
    jpeg_start_compress(cinfo, TRUE);
    if (profile != nullptr && profile->size() <= kMaxJpegProfileBytes)
        jpeg_write_icc_profile(cinfo, profile->data(), unsigned(profile->size()));

    uint32_t sampleRow = image.info.rowBytes + 8;
    if (sampleRow < uint32_t(image.GetWidth()))
        sampleRow = uint32_t(image.GetWidth());
    JSAMPARRAY rows = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, sampleRow, 1);
    int32_t y = image.GetHeight() - 1;
    while (cinfo->next_scanline < cinfo->image_height) {
        if (!EncodeProgress(image, cinfo->next_scanline, cinfo->image_height))
            JpegFail(reinterpret_cast<j_common_ptr>(cinfo), kSaveCancelled);
        LoadScanline(rows[0], image.RowAddress(y), image);
        jpeg_write_scanlines(cinfo, rows, 1);
        if (y > 0)
            y--;
    }
    jpeg_finish_compress(cinfo);
    jpeg_destroy_compress(cinfo);
    return true;
}

// One decode from the stream's position with a stream manager of its own; split and redo as in
// DecodeJpeg.
bool DecodeFromStream(CDibImage& image, CImageStream& stream, const SplitSource* split, bool* redo)
{
    CJpegStreamManager manager(stream);
    if (!manager.buffer) {
        image.SetLastError("Can't allocate memory");
        return false;
    }
    JpegDecodeState state;
    std::memset(&state, 0, sizeof(state));
    return DecodeJpeg(image, state, manager, split, redo);
}

__attribute__((noinline)) bool ReadJpegSize(CDibImage& image, JpegDecodeState& s, CJpegStreamManager& manager,
                                            int32_t& width, int32_t& height)
{
    InstallErrorManager(reinterpret_cast<j_common_ptr>(&s.cinfo), s.error, image);
    if (setjmp(s.error.jumpTarget)) {
        jpeg_destroy_decompress(&s.cinfo);
        return false;
    }
    j_decompress_ptr cinfo = &s.cinfo;
    jpeg_create_decompress(cinfo);
    cinfo->client_data = &manager;
    cinfo->src = &manager.source;
    BoundHeaderWork(s);
    jpeg_read_header(cinfo, TRUE);
    const bool fits = cinfo->image_width <= uint32_t(INT32_MAX) && cinfo->image_height <= uint32_t(INT32_MAX);
    width = int32_t(cinfo->image_width);
    height = int32_t(cinfo->image_height);
    jpeg_destroy_decompress(cinfo);
    return fits;
}

} // namespace

int CDibImageJpeg::OverviewScale(int64_t width, int64_t height, int64_t roomWidth, int64_t roomHeight)
{
    if (width <= 0 || height <= 0 || roomWidth <= 0 || roomHeight <= 0)
        return 1;
    // The size the picture is shown at fitted: its aspect inside the room, never enlarged.
    int64_t fitWidth = width, fitHeight = height;
    if (width > roomWidth || height > roomHeight) {
        if (roomWidth * height <= roomHeight * width) {
            fitWidth = roomWidth;
            fitHeight = std::max<int64_t>(1, height * roomWidth / width);
        } else {
            fitWidth = std::max<int64_t>(1, width * roomHeight / height);
            fitHeight = roomHeight;
        }
    }
    // libjpeg's scaled size is the full size divided, rounded up.
    for (int denominator = 8; denominator >= 2; denominator /= 2) {
        if ((width + denominator - 1) / denominator >= fitWidth && (height + denominator - 1) / denominator >= fitHeight)
            return denominator;
    }
    return 1;
}

bool CDibImageJpeg::DecodeScaled(CImageStream& stream, int denominator)
{
    if (denominator != 2 && denominator != 4 && denominator != 8) {
        SetLastError("Unsupported JPEG scale");
        return false;
    }
    CJpegStreamManager manager(stream);
    if (!manager.buffer) {
        SetLastError("Can't allocate memory");
        return false;
    }
    JpegDecodeState state;
    std::memset(&state, 0, sizeof(state));
    // Nobody watches an overview's rows arrive: it is wanted whole, and soon.
    CObserveRows unobserved(nullptr);
    return DecodeJpeg(*this, state, manager, nullptr, nullptr, unsigned(denominator));
}

bool CDibImageJpeg::ReadSize(CImageStream& stream, int32_t& width, int32_t& height)
{
    CJpegStreamManager manager(stream);
    if (!manager.buffer) {
        SetLastError("Can't allocate memory");
        return false;
    }
    JpegDecodeState state;
    std::memset(&state, 0, sizeof(state));
    return ReadJpegSize(*this, state, manager, width, height);
}

bool CDibImageJpeg::Decode(CImageStream& stream)
{
    const long start = stream.Tell();
    const bool maySplit = g_splitDecode.load(std::memory_order_relaxed) && CurrentRowsObserver() == nullptr;
    const SplitSource source{&stream, start};
    bool redo = false;
    const bool ok = DecodeFromStream(*this, stream, maySplit ? &source : nullptr, &redo);
    // A read asked to stop is not read again, and says why it ended.
    if (CurrentReadProgress() != nullptr && CurrentReadProgress()->StopRequested()) {
        if (ok && !redo)
            return true;
        SetLastError(kReadStopped);
        return false;
    }
    if (!redo)
        return ok;
    // The two parts did not both run clean: the plain decode from the start decides.
    if (stream.Seek(start, SEEK_SET) != 0) {
        SetLastError("Corrupted JPEG file!");
        return false;
    }
    return DecodeFromStream(*this, stream, nullptr, nullptr);
}

void CDibImageJpeg::SetSplitDecode(bool enabled)
{
    g_splitDecode.store(enabled, std::memory_order_relaxed);
}

uint64_t CDibImageJpeg::TwoPartDecodes()
{
    return g_twoPartDecodes.load(std::memory_order_relaxed);
}

bool CDibImageJpeg::Encode(CImageStream& stream)
{
    if (header.biClrUsed != 0 && !IsGrayScale()) {
        SetLastError("JPEG can save only RGB or GreyScale images");
        return false;
    }
    if (GetBits() == nullptr) {
        SetLastError("No image to write");
        return false;
    }
    CJpegStreamManager manager(stream);
    if (!manager.buffer) {
        SetLastError("Can't allocate memory");
        return false;
    }
    JpegEncodeState state;
    std::memset(&state, 0, sizeof(state));
    return EncodeJpeg(*this, state, manager, ProfileToEmbed(*this, IsGrayScale()));
}
