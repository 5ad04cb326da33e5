#include "DibImageHeif.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include <libheif/heif.h>

#include "formats/HeifCalls.h"

#include "core/CodecError.h"
#include "formats/WholeFile.h"

namespace {

struct CContextDeleter {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct CHandleDeleter {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct CPictureDeleter {
    void operator()(heif_image* picture) const { heif_image_release(picture); }
};
struct COptionsDeleter {
    void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};
using ContextPtr = std::unique_ptr<heif_context, CContextDeleter>;
using HandlePtr = std::unique_ptr<heif_image_handle, CHandleDeleter>;
using PicturePtr = std::unique_ptr<heif_image, CPictureDeleter>;
using OptionsPtr = std::unique_ptr<heif_decoding_options, COptionsDeleter>;

// libde265 writes its complaints about damaged HEVC parameter sets straight to the standard error
// ("SPS error: CB alignment"). While a filter lives, file descriptor 2 writes into a memory file;
// when the last filter ends (filters in several threads overlap), descriptor 2 is restored and what
// was written meanwhile goes on to it, less libde265's lines: output of other threads in that time
// comes late, and is never lost.
class CStderrFilter {
public:
    CStderrFilter()
    {
        const std::lock_guard<std::mutex> lock(Mutex());
        if (State().users++ == 0)
            Start();
    }
    ~CStderrFilter()
    {
        const std::lock_guard<std::mutex> lock(Mutex());
        if (--State().users == 0)
            Finish();
    }
    CStderrFilter(const CStderrFilter&) = delete;
    CStderrFilter& operator=(const CStderrFilter&) = delete;

private:
    struct Capture {
        int users = 0;
        int saved = -1; // the real descriptor 2 while captured
        int file = -1;  // the memory file written meanwhile
    };
    static Capture& State()
    {
        static Capture capture;
        return capture;
    }
    static std::mutex& Mutex()
    {
        static std::mutex mutex;
        return mutex;
    }

    static void Start()
    {
        Capture& c = State();
        std::fflush(stderr);
        c.file = memfd_create("lumacrest-stderr", MFD_CLOEXEC);
        c.saved = c.file >= 0 ? fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3) : -1;
        if (c.saved >= 0 && dup2(c.file, STDERR_FILENO) >= 0)
            return;
        if (c.saved >= 0)
            close(c.saved);
        if (c.file >= 0)
            close(c.file);
        c.saved = c.file = -1;
    }

    static void Finish()
    {
        Capture& c = State();
        if (c.file < 0)
            return;
        std::fflush(stderr);
        dup2(c.saved, STDERR_FILENO);
        close(c.saved);
        std::string line;
        char chunk[4096];
        off_t at = 0;
        for (ssize_t got; (got = pread(c.file, chunk, sizeof chunk, at)) > 0; at += got)
            for (ssize_t i = 0; i < got; i++) {
                line += chunk[i];
                if (chunk[i] == '\n')
                    PassOn(line);
            }
        PassOn(line);
        close(c.file);
        c.saved = c.file = -1;
    }

    static bool IsLibde265Line(const std::string& line)
    {
        static const char* const kPrefixes[] = {"SPS error: ", "PPS error: ", "VPS error: "};
        for (const char* prefix : kPrefixes)
            if (line.rfind(prefix, 0) == 0)
                return true;
        unsigned id = 0;
        int end = 0;
        return std::sscanf(line.c_str(), "PPS %u has not been read%n", &id, &end) == 1 && end > 0;
    }

    // Writes the line (emptied afterwards) to descriptor 2 unless it is one of libde265's.
    static void PassOn(std::string& line)
    {
        if (!line.empty() && !IsLibde265Line(line))
            for (size_t done = 0; done < line.size();) {
                const ssize_t wrote = write(STDERR_FILENO, line.data() + done, line.size() - done);
                if (wrote <= 0)
                    break;
                done += size_t(wrote);
            }
        line.clear();
    }
};

// libheif's own text for an error, without the line break some of its messages end with.
std::string ErrorText(const heif_error& error)
{
    std::string text = error.message != nullptr && error.message[0] != '\0' ? error.message : "unknown error";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// libheif refuses an image side past the bound it was given (see OpenContext) while it reads the
// file, naming the size: that refusal is told in the pixel cap's words.
void RefuseSizeInCapWords(const heif_error& error)
{
    if (error.subcode != heif_suberror_Security_limit_exceeded || error.message == nullptr)
        return;
    const char* at = std::strstr(error.message, "Image size ");
    unsigned width = 0, height = 0;
    if (at != nullptr && std::sscanf(at, "Image size %ux%u", &width, &height) == 2 && !PixelCapAllows(width, height))
        ThrowCodecError(PixelCapMessage(width, height));
}

// "HEIF: <what>: <libheif's text>" when the call failed.
void CheckResult(const char* what, const heif_error& error)
{
    if (error.code == heif_error_Ok)
        return;
    RefuseSizeInCapWords(error);
    ThrowCodecError(std::string("HEIF: ") + what + ": " + ErrorText(error));
}

// The file's structure read (boxes, items, properties); nothing decoded yet. libheif refuses on
// its own an image whose width or height reaches the bound set here: one past the longest side
// the pixel cap allows, so every size the cap allows reads and the cap's own check on the handle
// (CheckCap) decides by area. Tiles of a grid are decoded in this thread.
ContextPtr OpenContext(const std::vector<uint8_t>& data)
{
    ContextPtr context(heif_context_alloc());
    if (!context)
        ThrowCodecError("Can't allocate memory");
    const uint64_t side = std::min<uint64_t>(MaxPixels(), uint64_t(INT_MAX) - 1) + 1;
    heif_context_set_maximum_image_size_limit(context.get(), int(side));
    heif_context_set_max_decoding_threads(context.get(), 0);
    CheckResult("cannot read the file's structure",
                heif_context_read_from_memory_without_copy(context.get(), data.data(), data.size(), nullptr));
    return context;
}

// The top-level images as frames: the primary image first, the others in the file's order (at
// most kMaxHeifImages of them).
std::vector<heif_item_id> FrameIds(heif_context* context)
{
    const int count = heif_context_get_number_of_top_level_images(context);
    if (count <= 0)
        ThrowCodecError("HEIF: the file holds no image");
    std::vector<heif_item_id> ids(static_cast<size_t>(count));
    ids.resize(size_t(std::max(heif_context_get_list_of_top_level_image_IDs(context, ids.data(), count), 0)));
    heif_item_id primary = 0;
    CheckResult("cannot read the file's structure", heif_context_get_primary_image_ID(context, &primary));
    const auto at = std::find(ids.begin(), ids.end(), primary);
    if (at != ids.end())
        std::rotate(ids.begin(), at, at + 1);
    if (ids.empty())
        ThrowCodecError("HEIF: the file holds no image");
    if (ids.size() > size_t(kMaxHeifImages))
        ids.resize(size_t(kMaxHeifImages));
    return ids;
}

std::string FrameNotFound(int32_t frame, size_t count)
{
    return "HEIF frame " + std::to_string(frame) + " not found: the file has " + std::to_string(count) +
           (count == 1 ? " frame" : " frames");
}

HandlePtr OpenFrame(heif_context* context, const std::vector<heif_item_id>& ids, int32_t frame)
{
    if (frame >= kMaxHeifImages)
        ThrowCodecError(CountCapMessage("HEIF frame past the frames read", frame, kMaxHeifImages));
    if (frame < 0 || size_t(frame) >= ids.size())
        ThrowCodecError(FrameNotFound(frame, ids.size()));
    heif_image_handle* handle = nullptr;
    CheckResult("cannot read the image", heif_context_get_image_handle(context, ids[size_t(frame)], &handle));
    return HandlePtr(handle);
}

// Coded pictures are larger than the size they show by their padding to whole coding blocks (at
// most 64 pixels), and grid tiles may be larger than a small image they make up: sides up to this
// much past the announced ones, or up to kMinCodedSide, decode.
constexpr uint64_t kCodedPadding = 64;
constexpr uint64_t kMinCodedSide = 1024;

// The size the handle announces (after its rotation and crop), against the pixel cap, before any
// pixel is decoded. A grid or overlay image is composed on a canvas whose size its own
// descriptor gives, which libheif 1.15 checks against nothing but its side bound when it decodes
// (not against the announced size): that bound comes down here to the longer announced side with
// the coding padding, and at most the side of a square of FrameReachBudget pixels, so no canvas
// takes more.
void CheckCap(heif_context* context, const heif_image_handle* handle)
{
    const int width = heif_image_handle_get_width(handle);
    const int height = heif_image_handle_get_height(handle);
    if (!PixelCapAllows(width, height))
        ThrowCodecError(PixelCapMessage(width, height));
    const uint64_t longer = uint64_t(std::max(width, height));
    const uint64_t square = uint64_t(std::sqrt(double(FrameReachBudget())));
    const uint64_t side = std::min({std::max(longer + kCodedPadding, kMinCodedSide), square, uint64_t(INT_MAX) - 1});
    heif_context_set_maximum_image_size_limit(context, int(side + 1));
}

std::string DecodeFailed(size_t count, int32_t frame)
{
    return count == 1 ? "cannot decode the picture" : "cannot decode frame " + std::to_string(frame);
}

// The decoded picture as interleaved RGB(A), 8 bits per sample or, for deeper files, 16-bit
// little-endian containers. libheif applies the file's rotation and mirroring (irot, imir) and its
// crop (clap) by default, so the picture comes out upright as the file means it to be shown.
// AV1 pictures in a HEIF brand go to libaom, as the other AV1 decoder writes its complaints about
// damaged data on stderr; libheif takes a decoder it names only for the coding that decoder reads,
// so HEVC still goes to libde265 (its only decoder).
PicturePtr DecodePicture(const heif_image_handle* handle, bool alpha, bool deep, const std::string& what)
{
    const OptionsPtr options(heif_decoding_options_alloc());
    if (!options)
        ThrowCodecError("Can't allocate memory");
    options->ignore_transformations = 0;
    options->convert_hdr_to_8bit = 0;
    options->decoder_id = "aom";
    const heif_chroma chroma = alpha ? (deep ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RGBA)
                                     : (deep ? heif_chroma_interleaved_RRGGBB_LE : heif_chroma_interleaved_RGB);
    heif_image* picture = nullptr;
    heif_error error{};
    {
        const CStderrFilter quiet;
        error = heif_decode_image(handle, &picture, heif_colorspace_RGB, chroma, options.get());
    }
    PicturePtr owned(picture);
    CheckResult(what.c_str(), error);
    if (!owned)
        ThrowCodecError("HEIF: " + what + ": no picture");
    return owned;
}

// Samples of `bits` bits to 8: scaled to 16 bits, rounded, then the high byte kept, as the PNG
// reader keeps the high byte of 16-bit samples. Values past the top (a damaged stream) count as
// the top.
std::vector<uint8_t> NarrowingTable(int bits)
{
    const uint32_t top = (uint32_t(1) << bits) - 1;
    std::vector<uint8_t> table(size_t(top) + 1);
    for (uint32_t v = 0; v <= top; v++)
        table[v] = uint8_t(((v * 65535 + top / 2) / top) >> 8);
    return table;
}

struct Plane {
    const uint8_t* bytes = nullptr;
    size_t stride = 0;
    int width = 0;
    int height = 0;
    int bits = 8;
};

Plane InterleavedPlane(const heif_image* picture, bool alpha, bool deep)
{
    Plane plane;
    int stride = 0;
    plane.bytes = heif_image_get_plane_readonly(picture, heif_channel_interleaved, &stride);
    plane.width = heif_image_get_width(picture, heif_channel_interleaved);
    plane.height = heif_image_get_height(picture, heif_channel_interleaved);
    plane.bits = deep ? heif_image_get_bits_per_pixel_range(picture, heif_channel_interleaved) : 8;
    const size_t rowBytes = size_t(std::max(plane.width, 0)) * (alpha ? 4 : 3) * (deep ? 2 : 1);
    if (plane.bytes == nullptr || plane.width <= 0 || plane.height <= 0 || stride < 0 || size_t(stride) < rowBytes ||
        plane.bits < 1 || plane.bits > 16)
        ThrowCodecError("HEIF: the decoded picture has no usable pixels");
    plane.stride = size_t(stride);
    return plane;
}

// The interleaved rows (top row first) into the 24-bit image's rows (bottom-up) and its alpha plane,
// the rows shared out among the program's threads.
void StorePixels(CDibImage& image, const Plane& plane, bool alpha, bool deep)
{
    const std::vector<uint8_t> narrow = NarrowingTable(plane.bits);
    const uint32_t top = uint32_t(narrow.size() - 1);
    const size_t channels = alpha ? 4 : 3;
    auto sample = [&](const uint8_t* p, size_t c) -> uint8_t {
        if (!deep)
            return p[c];
        return narrow[std::min<uint32_t>(uint32_t(p[2 * c]) | uint32_t(p[2 * c + 1]) << 8, top)];
    };
    const size_t pixelBytes = channels * (deep ? 2 : 1);
    if (alpha && !image.AlphaCreate())
        ThrowCodecError("Can't allocate memory");
    StoreRowsOnThreads(size_t(plane.height), size_t(plane.width) * pixelBytes, [&](size_t y) {
        const uint8_t* src = plane.bytes + y * plane.stride;
        const int32_t target = plane.height - 1 - int32_t(y);
        uint8_t* dest = image.RowAddress(target);
        uint8_t* a = alpha ? image.GetAlphaPlane() + size_t(target) * size_t(plane.width) : nullptr;
        for (int x = 0; x < plane.width; x++, src += pixelBytes, dest += 3) {
            dest[0] = sample(src, 2);
            dest[1] = sample(src, 1);
            dest[2] = sample(src, 0);
            if (a != nullptr)
                a[x] = sample(src, 3);
        }
    });
}

// Colours stored multiplied by their alpha (the file says so) to straight ones, as the image's
// alpha plane holds them; libheif 1.15 hands them over as stored.
void UnPremultiply(CDibImage& image)
{
    const uint8_t* plane = image.GetAlphaPlane();
    const int32_t w = image.GetWidth();
    for (int32_t y = 0; y < image.GetHeight(); y++) {
        uint8_t* px = image.RowAddress(y);
        const uint8_t* a = plane + size_t(y) * size_t(w);
        for (int32_t x = 0; x < w; x++, px += 3)
            if (a[x] != 0 && a[x] != 255)
                for (int c = 0; c < 3; c++)
                    px[c] = uint8_t(std::min(255, (px[c] * 255 + a[x] / 2) / a[x]));
    }
}

// An ICC profile (colr box of type rICC or prof) kept with the image; a file that describes its
// colours only by nclx code points keeps none (its pixels are then taken as sRGB).
void KeepProfile(CDibImage& image, const heif_image_handle* handle)
{
    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle);
    if (type != heif_color_profile_type_rICC && type != heif_color_profile_type_prof)
        return;
    const size_t size = heif_image_handle_get_raw_color_profile_size(handle);
    if (size == 0)
        return;
    std::vector<uint8_t> bytes(size);
    CheckResult("cannot read the colour profile", heif_image_handle_get_raw_color_profile(handle, bytes.data()));
    image.info.iccProfile = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
}

void DecodeFrame(CDibImage& image, const heif_image_handle* handle, size_t count, int32_t frame)
{
    const bool alpha = heif_image_handle_has_alpha_channel(handle) != 0;
    const bool deep = heif_image_handle_get_luma_bits_per_pixel(handle) > 8;
    const PicturePtr picture = DecodePicture(handle, alpha, deep, DecodeFailed(count, frame));
    const Plane plane = InterleavedPlane(picture.get(), alpha, deep);
    CreateOrThrow(image, plane.width, plane.height, 24, IMAGE_FORMAT_HEIF);
    StorePixels(image, plane, alpha, deep);
    if (alpha && heif_image_handle_is_premultiplied_alpha(handle))
        UnPremultiply(image);
    KeepProfile(image, handle);
    image.info.frameCount = int32_t(count);
    image.info.frameDelay = 0;
}

} // namespace

bool CDibImageHeif::Decode(CImageStream& stream)
{
    if (!stream.IsOpen())
        return false;
    return RunCodec(*this, [&] {
        RequireLibrary(HeifLibrary());
        const std::vector<uint8_t> data = ReadWholeFile(stream, "HEIF");
        const ContextPtr context = OpenContext(data);
        const std::vector<heif_item_id> ids = FrameIds(context.get());
        const HandlePtr handle = OpenFrame(context.get(), ids, info.frameToLoad);
        CheckCap(context.get(), handle.get());
        DecodeFrame(*this, handle.get(), ids.size(), info.frameToLoad);
        return true;
    });
}
