#include "DibImageJxl.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <jxl/decode.h>
#include <jxl/encode.h>

#include "formats/JxlCalls.h"

#include "core/CodecError.h"
#include "core/EncodeProgress.h"
#include "core/HugePages.h"
#include "core/ThreadPool.h"
#include "formats/WholeFile.h"

// ---- libjxl kept quiet ----
//
// libjxl as Debian builds it writes a line on stderr for every failure it meets (damaged data, a
// refused setting). Its text goes through glibc's checking printf entry points, which this program
// defines in their place: while the calling thread works inside libjxl, or runs one of libjxl's
// tasks on the thread pool, the text is dropped; everything else goes on to glibc unchanged.

namespace {

thread_local int t_insideLibjxl = 0;

class CInsideLibjxl {
public:
    CInsideLibjxl() { t_insideLibjxl++; }
    ~CInsideLibjxl() { t_insideLibjxl--; }
    CInsideLibjxl(const CInsideLibjxl&) = delete;
    CInsideLibjxl& operator=(const CInsideLibjxl&) = delete;
};

using VfprintfChk = int (*)(FILE*, int, const char*, va_list);

int ForwardVfprintf(FILE* stream, int flag, const char* format, va_list args)
{
    static const auto next = reinterpret_cast<VfprintfChk>(dlsym(RTLD_NEXT, "__vfprintf_chk"));
    if (t_insideLibjxl > 0)
        return 0;
    return next != nullptr ? next(stream, flag, format, args) : -1;
}

} // namespace

extern "C" int __vfprintf_chk(FILE* stream, int flag, const char* format, va_list args)
{
    return ForwardVfprintf(stream, flag, format, args);
}

extern "C" int __fprintf_chk(FILE* stream, int flag, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int written = ForwardVfprintf(stream, flag, format, args);
    va_end(args);
    return written;
}

extern "C" int __printf_chk(int flag, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int written = ForwardVfprintf(stdout, flag, format, args);
    va_end(args);
    return written;
}

namespace {

// libjxl's parallel work on the program's thread pool, each run marked as inside libjxl. A
// writer hands its image as the runner's own pointer: a save asked to stop refuses the next piece
// of work, which makes libjxl give up.
JxlParallelRetCode PoolRunner(void* saving, void* opaque, JxlParallelRunInit init, JxlParallelRunFunction func,
                              uint32_t start, uint32_t end)
{
    if (saving != nullptr && SaveStopRequested(*static_cast<const CDibImage*>(saving)))
        return -1;
    CThreadPool& pool = CThreadPool::Shared();
    const unsigned runs = unsigned(std::clamp<uint64_t>(end > start ? end - start : 1, 1, pool.Width()));
    const JxlParallelRetCode ready = init(opaque, runs);
    if (ready != 0)
        return ready;
    std::atomic<uint64_t> next{start};
    std::atomic<uint32_t> ids{0};
    auto task = [&] {
        CInsideLibjxl inside;
        const uint32_t id = ids.fetch_add(1);
        for (uint64_t value = next.fetch_add(1); value < end; value = next.fetch_add(1))
            func(opaque, uint32_t(value), id);
    };
    return pool.Run(runs, task) ? 0 : -1;
}

// ---- reading ----

struct CDecoderDeleter {
    void operator()(JxlDecoder* decoder) const { JxlDecoderDestroy(decoder); }
};
using DecoderPtr = std::unique_ptr<JxlDecoder, CDecoderDeleter>;

// Largest colour profile kept from a file.
constexpr size_t kMaxIccBytes = size_t(64) << 20;

std::string FrameNotFound(int32_t frame, int32_t count)
{
    return "JPEG XL frame " + std::to_string(frame) + " not found: the file has " + std::to_string(count) +
           (count == 1 ? " frame" : " frames");
}

void CheckSignature(const std::vector<uint8_t>& data)
{
    switch (JxlSignatureCheck(data.data(), data.size())) {
    case JXL_SIG_CODESTREAM:
    case JXL_SIG_CONTAINER: return;
    case JXL_SIG_NOT_ENOUGH_BYTES: ThrowCodecError("JPEG XL: truncated file");
    default: ThrowCodecError("JPEG XL: not a JPEG XL file (no codestream or container signature)");
    }
}

// A decoder over the whole file, reporting the events asked for, premultiplied colours divided
// out; with coalescing, each frame comes composed whole from its layers, otherwise layer by layer.
DecoderPtr MakeDecoder(const std::vector<uint8_t>& data, int events, bool coalescing = true)
{
    DecoderPtr decoder(JxlDecoderCreate(nullptr));
    if (!decoder)
        ThrowCodecError("Can't allocate memory");
    JxlDecoder* d = decoder.get();
    if (JxlDecoderSetParallelRunner(d, PoolRunner, nullptr) != JXL_DEC_SUCCESS ||
        JxlDecoderSubscribeEvents(d, events) != JXL_DEC_SUCCESS ||
        JxlDecoderSetCoalescing(d, coalescing ? JXL_TRUE : JXL_FALSE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetUnpremultiplyAlpha(d, JXL_TRUE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(d, data.data(), data.size()) != JXL_DEC_SUCCESS)
        ThrowCodecError("JPEG XL: the decoder refused its settings");
    return decoder;
}

// The decoder's next event; running out of data and damaged data end the read with a message
// (damaged: what could not be read).
JxlDecoderStatus NextEvent(JxlDecoder* decoder, const std::string& damaged)
{
    const JxlDecoderStatus status = JxlDecoderProcessInput(decoder);
    if (status == JXL_DEC_NEED_MORE_INPUT)
        ThrowCodecError("JPEG XL: truncated file");
    if (status == JXL_DEC_ERROR)
        ThrowCodecError("JPEG XL: " + damaged);
    return status;
}

// What the file holds before any pixel is decoded.
struct FileFacts {
    JxlBasicInfo basic{};
    // Per frame (at most kMaxJxlFrames): the pixels decoded and composed to reach it, every layer
    // of it and of the frames before it counted, as any may be one later frames are built on.
    std::vector<uint64_t> reach;
    uint32_t frameDelay = 0; // of frameToLoad, in hundredths of a second
    int32_t FrameCount() const { return int32_t(reach.size()); }
};

// Display time in hundredths of a second, as GIF keeps it, of a frame shown for ticks.
uint32_t FrameDelay(const JxlBasicInfo& basic, uint64_t ticks)
{
    if (!basic.have_animation || basic.animation.tps_numerator == 0)
        return 0;
    using Wide = unsigned __int128;
    const Wide delay = Wide(ticks) * 100 * basic.animation.tps_denominator / basic.animation.tps_numerator;
    return delay > UINT32_MAX ? UINT32_MAX : uint32_t(delay);
}

uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The header, the size checked against the pixel cap, and the frames counted from their layers'
// headers (at most kMaxJxlFrames frames, kMaxJxlLayers layers) without decoding any pixel. A frame
// is shown once a layer with a duration, or the last layer, ends it.
FileFacts ReadFacts(const std::vector<uint8_t>& data, int32_t frameToLoad)
{
    CInsideLibjxl inside;
    const DecoderPtr decoder = MakeDecoder(data, JXL_DEC_BASIC_INFO | JXL_DEC_FRAME, false);
    FileFacts facts;
    bool haveBasic = false;
    uint64_t cost = 0, ticks = 0;
    for (int32_t layers = 0;;) {
        const JxlDecoderStatus status = NextEvent(decoder.get(), haveBasic ? "damaged frame headers" : "damaged header");
        if (status == JXL_DEC_SUCCESS)
            break;
        if (status == JXL_DEC_BASIC_INFO) {
            if (JxlDecoderGetBasicInfo(decoder.get(), &facts.basic) != JXL_DEC_SUCCESS)
                ThrowCodecError("JPEG XL: damaged header");
            if (!PixelCapAllows(facts.basic.xsize, facts.basic.ysize))
                ThrowCodecError(PixelCapMessage(facts.basic.xsize, facts.basic.ysize));
            haveBasic = true;
        } else if (status == JXL_DEC_FRAME) {
            JxlFrameHeader header{};
            if (JxlDecoderGetFrameHeader(decoder.get(), &header) != JXL_DEC_SUCCESS)
                ThrowCodecError("JPEG XL: damaged frame headers");
            cost = SaturatingAdd(cost, std::max<uint64_t>(uint64_t(header.layer_info.xsize) * header.layer_info.ysize, 1));
            ticks += header.duration;
            if (header.duration != 0 || header.is_last) {
                // The frame composed on the whole canvas.
                cost = SaturatingAdd(cost, std::max<uint64_t>(uint64_t(facts.basic.xsize) * facts.basic.ysize, 1));
                if (facts.FrameCount() == frameToLoad)
                    facts.frameDelay = FrameDelay(facts.basic, ticks);
                facts.reach.push_back(cost);
                ticks = 0;
            }
            if (facts.FrameCount() == kMaxJxlFrames || ++layers == kMaxJxlLayers)
                break;
        }
    }
    if (facts.reach.empty())
        ThrowCodecError(haveBasic ? "JPEG XL: no frame within the first " + std::to_string(kMaxJxlLayers) + " layers"
                                  : "JPEG XL: the file holds no frame");
    return facts;
}

// The frame exists, and reaching it stays within the budget.
void CheckFrame(const FileFacts& facts, int32_t frame)
{
    if (frame >= kMaxJxlFrames)
        ThrowCodecError(CountCapMessage("JPEG XL frame past the frames read", frame, kMaxJxlFrames));
    if (frame < 0 || frame >= facts.FrameCount())
        ThrowCodecError(FrameNotFound(frame, facts.FrameCount()));
    const uint64_t decoded = facts.reach[size_t(frame)];
    const uint64_t budget = FrameReachBudget();
    if (decoded > budget)
        ThrowCodecError("JPEG XL: reaching frame " + std::to_string(frame) + " decodes " + std::to_string(decoded) +
                        " pixels, the limit is " + std::to_string(budget));
}

bool IsPlainSrgb(const JxlColorEncoding& c)
{
    const bool space = c.color_space == JXL_COLOR_SPACE_GRAY ||
                       (c.color_space == JXL_COLOR_SPACE_RGB && c.primaries == JXL_PRIMARIES_SRGB);
    return space && c.white_point == JXL_WHITE_POINT_D65 && c.transfer_function == JXL_TRANSFER_FUNCTION_SRGB;
}

// At the colour-encoding event: pixels coded in libjxl's own colour space (lossy files) whose
// original space is an ICC profile are asked for in sRGB, not the linear sRGB libjxl would give;
// the profile of the pixels as decoded is returned, or null when they are plain sRGB.
std::shared_ptr<const std::vector<uint8_t>> ColourProfile(JxlDecoder* decoder, const JxlBasicInfo& basic)
{
    JxlColorEncoding encoding{};
    const bool described =
        JxlDecoderGetColorAsEncodedProfile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL, &encoding) ==
        JXL_DEC_SUCCESS;
    if (!basic.uses_original_profile && !described) {
        JxlColorEncoding srgb{};
        JxlColorEncodingSetToSRGB(&srgb, basic.num_color_channels == 1 ? JXL_TRUE : JXL_FALSE);
        if (JxlDecoderSetPreferredColorProfile(decoder, &srgb) != JXL_DEC_SUCCESS)
            ThrowCodecError("JPEG XL: cannot decode the pixels in sRGB");
    }
    if (JxlDecoderGetColorAsEncodedProfile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &encoding) ==
            JXL_DEC_SUCCESS &&
        IsPlainSrgb(encoding))
        return nullptr;
    size_t size = 0;
    if (JxlDecoderGetICCProfileSize(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) != JXL_DEC_SUCCESS ||
        size == 0)
        return nullptr;
    if (size > kMaxIccBytes)
        ThrowCodecError("JPEG XL: colour profile of " + std::to_string(size) + " bytes exceeds the limit of " +
                        std::to_string(kMaxIccBytes) + " bytes");
    auto profile = std::make_shared<std::vector<uint8_t>>(size);
    if (JxlDecoderGetColorAsICCProfile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, profile->data(), size) !=
        JXL_DEC_SUCCESS)
        ThrowCodecError("JPEG XL: damaged colour profile");
    return profile;
}

// How the pixels are asked for: gray or RGB, with alpha when the file has it, 8 bits or (for
// deeper files) 16, little-endian.
JxlPixelFormat OutputFormat(const JxlBasicInfo& basic)
{
    const bool gray = basic.num_color_channels == 1;
    const bool alpha = basic.alpha_bits > 0;
    const uint32_t channels = (gray ? 1 : 3) + (alpha ? 1 : 0);
    return {channels, basic.bits_per_sample > 8 ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8, JXL_LITTLE_ENDIAN, 0};
}

// Where the decoded rows go: each into the image's row (rows bottom-up, BGR or 8-bit gray) and its
// alpha plane. Samples of a deeper file keep their high byte, as the PNG reader keeps it.
struct CRowSink {
    uint8_t* bits = nullptr;
    size_t rowBytes = 0;
    uint8_t* alpha = nullptr; // the alpha plane, when the file has alpha
    size_t width = 0;
    size_t height = 0;
    uint32_t channels = 3; // per pixel, as OutputFormat asked for them
    bool deep = false;     // 16-bit samples
    bool gray8 = false;    // the image is 8-bit gray
};

// Row y of the decoded samples (top row first).
template <bool Deep> void StoreRow(const CRowSink& sink, size_t y, const uint8_t* src)
{
    const size_t count = sink.width;
    // The high byte of a little-endian 16-bit sample, or the 8-bit sample.
    auto at = [src](size_t i) { return Deep ? src[2 * i + 1] : src[i]; };
    const size_t target = sink.height - 1 - y;
    uint8_t* row = sink.bits + target * sink.rowBytes;
    const uint32_t n = sink.channels;
    if (sink.gray8) {
        for (size_t i = 0; i < count; i++)
            row[i] = at(i);
        return;
    }
    uint8_t* dest = row;
    if (n == 3) {
        for (size_t i = 0; i < count; i++, dest += 3) {
            dest[0] = at(3 * i + 2);
            dest[1] = at(3 * i + 1);
            dest[2] = at(3 * i);
        }
    } else if (n == 4) {
        for (size_t i = 0; i < count; i++, dest += 3) {
            dest[0] = at(4 * i + 2);
            dest[1] = at(4 * i + 1);
            dest[2] = at(4 * i);
        }
    } else {
        for (size_t i = 0; i < count; i++, dest += 3)
            dest[0] = dest[1] = dest[2] = at(n * i);
    }
    if (sink.alpha != nullptr) {
        uint8_t* a = sink.alpha + target * sink.width;
        for (size_t i = 0; i < count; i++)
            a[i] = at(n * i + n - 1);
    }
}

// The decoded samples (top row first, rows packed) into the image.
void StoreSamples(const CRowSink& sink, const uint8_t* samples)
{
    const size_t rowBytes = sink.width * sink.channels * (sink.deep ? 2 : 1);
    StoreRowsOnThreads(sink.height, rowBytes, [&](size_t y) {
        if (sink.deep)
            StoreRow<true>(sink, y, samples + y * rowBytes);
        else
            StoreRow<false>(sink, y, samples + y * rowBytes);
    });
}

// The image made for the file's pixels (8-bit gray for a gray file without alpha, else 24-bit with
// an alpha plane when the file has alpha) and the sink that fills it.
CRowSink PrepareImage(CDibImage& image, const JxlBasicInfo& basic, const JxlPixelFormat& format)
{
    const bool gray8 = format.num_channels == 1;
    CreateOrThrow(image, basic.xsize, basic.ysize, gray8 ? 8 : 24, IMAGE_FORMAT_JXL);
    if (gray8)
        image.SetGrayPalette();
    const bool alpha = format.num_channels == 2 || format.num_channels == 4;
    if (alpha && !image.AlphaCreate())
        ThrowCodecError("Can't allocate memory");
    CRowSink sink;
    sink.bits = image.RowAddress(0);
    sink.rowBytes = image.info.rowBytes;
    sink.alpha = alpha ? image.GetAlphaPlane() : nullptr;
    sink.width = size_t(image.GetWidth());
    sink.height = size_t(image.GetHeight());
    sink.channels = format.num_channels;
    sink.deep = format.data_type == JXL_TYPE_UINT16;
    sink.gray8 = gray8;
    return sink;
}

// Decodes frame frameToLoad into the image.
void DecodeFrame(CDibImage& image, const std::vector<uint8_t>& data, const FileFacts& facts, int32_t frame)
{
    CInsideLibjxl inside;
    const JxlBasicInfo& basic = facts.basic;
    const DecoderPtr decoder = MakeDecoder(data, JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE);
    JxlDecoderSkipFrames(decoder.get(), size_t(frame));
    const JxlPixelFormat format = OutputFormat(basic);
    const CRowSink sink = PrepareImage(image, basic, format);
    const std::string what = facts.FrameCount() == 1 ? "the picture" : "frame " + std::to_string(frame);
    // The decoder fills every byte of the buffer, so it is left uninitialised; huge pages spare
    // the decoder's threads most of the page faults of their first touch.
    std::unique_ptr<uint8_t[]> samples;
    for (;;) {
        const JxlDecoderStatus status = NextEvent(decoder.get(), "cannot decode " + what + " (damaged data)");
        if (status == JXL_DEC_FULL_IMAGE)
            break;
        if (status == JXL_DEC_SUCCESS)
            ThrowCodecError("JPEG XL: the file ended before " + what);
        if (status == JXL_DEC_COLOR_ENCODING) {
            image.info.iccProfile = ColourProfile(decoder.get(), basic);
        } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            const size_t want = sink.width * sink.height * format.num_channels * (sink.deep ? 2 : 1);
            size_t size = 0;
            if (JxlDecoderImageOutBufferSize(decoder.get(), &format, &size) != JXL_DEC_SUCCESS || size != want)
                ThrowCodecError("JPEG XL: unexpected size of the decoded picture");
            samples.reset(new (std::nothrow) uint8_t[size]);
            if (!samples)
                ThrowCodecError("Can't allocate memory");
            PreferHugePages(samples.get(), size);
            if (JxlDecoderSetImageOutBuffer(decoder.get(), &format, samples.get(), size) != JXL_DEC_SUCCESS)
                ThrowCodecError("JPEG XL: the decoder refused the picture buffer");
        }
    }
    if (!samples)
        ThrowCodecError("JPEG XL: the decoder gave no pixels");
    StoreSamples(sink, samples.get());
}

// ---- writing ----

struct CEncoderDeleter {
    void operator()(JxlEncoder* encoder) const { JxlEncoderDestroy(encoder); }
};
using EncoderPtr = std::unique_ptr<JxlEncoder, CEncoderDeleter>;

std::string EncoderErrorText(JxlEncoder* encoder)
{
    switch (JxlEncoderGetError(encoder)) {
    case JXL_ENC_ERR_OOM: return "JPEG XL: out of memory";
    case JXL_ENC_ERR_BAD_INPUT: return "JPEG XL: the encoder refused the picture";
    case JXL_ENC_ERR_NOT_SUPPORTED: return "JPEG XL: the encoder does not support this picture";
    case JXL_ENC_ERR_API_USAGE: return "JPEG XL: the encoder refused its settings";
    default: return "JPEG XL: encoding failed";
    }
}

// The picture as libjxl takes it: gray or RGB samples, top row first, with alpha when asked.
struct Samples {
    std::vector<uint8_t> bytes;
    uint32_t colorChannels = 3;
    bool alpha = false;
};

bool IsGrayPalette(const CDibImage& image)
{
    const RGBQUAD* pal = image.GetPalette();
    if (pal == nullptr)
        return false;
    for (uint32_t i = 0; i < image.header.biClrUsed; i++)
        if (pal[i].rgbRed != pal[i].rgbGreen || pal[i].rgbGreen != pal[i].rgbBlue)
            return false;
    return true;
}

// The ICC profile's colour space (bytes 16 to 19 of its header) is gray.
bool IsGrayProfile(const std::vector<uint8_t>& icc) { return icc.size() >= 20 && std::memcmp(&icc[16], "GRAY", 4) == 0; }

// Whether the image has an opacity to write: an alpha plane, a colour key or palette opacity.
bool HasOpacity(const CDibImage& image)
{
    return image.GetAlphaPlane() != nullptr || image.info.transparentIndex >= 0 ||
           (image.GetPalette() != nullptr && image.info.alphaPaletteEnabled);
}

// Opacity of pixel (x, y), rows bottom-up: the alpha plane scaled by alphaMax as the PNG writer
// scales it, times the palette entry's opacity, 0 for the colour key.
uint8_t Opacity(const CDibImage& image, int32_t x, int32_t y, const RGBQUAD& colour, int32_t index, const RGBQUAD& key)
{
    uint32_t a = 255;
    if (const uint8_t* plane = image.GetAlphaPlane())
        a = uint32_t(plane[size_t(y) * size_t(image.GetWidth()) + size_t(x)]) * image.info.alphaMax / 255;
    if (index >= 0 && image.info.alphaPaletteEnabled)
        a = a * colour.rgbReserved / 255;
    if (image.info.transparentIndex >= 0) {
        const bool keyed = index >= 0 ? index == image.info.transparentIndex
                                      : colour.rgbRed == key.rgbRed && colour.rgbGreen == key.rgbGreen &&
                                            colour.rgbBlue == key.rgbBlue;
        if (keyed)
            a = 0;
    }
    return uint8_t(a);
}

Samples ImageSamples(const CDibImage& image, bool gray)
{
    Samples s;
    s.colorChannels = gray ? 1 : 3;
    s.alpha = HasOpacity(image);
    const uint32_t channels = s.colorChannels + (s.alpha ? 1 : 0);
    const int32_t w = image.GetWidth();
    const int32_t h = image.GetHeight();
    s.bytes.resize(image.PixelCount() * channels);
    const bool palette = image.GetPalette() != nullptr;
    const RGBQUAD key = image.GetTransColor();
    uint8_t* out = s.bytes.data();
    for (int32_t row = 0; row < h; row++) {
        // The samples are a tenth of the save; libjxl reports nothing of its encode.
        EncodeProgressOrThrow(image, row, int64_t(h) * 10);
        const int32_t y = h - 1 - row;
        const uint8_t* px = image.RowAddress(y);
        for (int32_t x = 0; x < w; x++) {
            const int32_t index = palette ? image.GetPixelIndex(x, y) : -1;
            const RGBQUAD colour = palette ? image.GetPaletteColor(uint8_t(index))
                                           : RGBQUAD{px[3 * x], px[3 * x + 1], px[3 * x + 2], 0};
            if (gray) {
                *out++ = colour.rgbRed;
            } else {
                *out++ = colour.rgbRed;
                *out++ = colour.rgbGreen;
                *out++ = colour.rgbBlue;
            }
            if (s.alpha)
                *out++ = Opacity(image, x, y, colour, index, key);
        }
    }
    return s;
}

void SetBasicInfo(JxlEncoder* encoder, const CDibImage& image, const Samples& s, bool lossless)
{
    JxlBasicInfo basic;
    JxlEncoderInitBasicInfo(&basic);
    basic.xsize = uint32_t(image.GetWidth());
    basic.ysize = uint32_t(image.GetHeight());
    basic.bits_per_sample = 8;
    basic.num_color_channels = s.colorChannels;
    basic.alpha_bits = s.alpha ? 8 : 0;
    basic.num_extra_channels = s.alpha ? 1 : 0;
    basic.uses_original_profile = lossless ? JXL_TRUE : JXL_FALSE;
    if (JxlEncoderSetBasicInfo(encoder, &basic) != JXL_ENC_SUCCESS)
        ThrowCodecError(EncoderErrorText(encoder));
}

// The image's ICC profile when it has one (and it suits the channels written), else sRGB.
void SetColour(JxlEncoder* encoder, const CDibImage& image, bool gray)
{
    const auto& icc = image.info.iccProfile;
    if (icc && !icc->empty() && IsGrayProfile(*icc) == gray) {
        if (JxlEncoderSetICCProfile(encoder, icc->data(), icc->size()) != JXL_ENC_SUCCESS)
            ThrowCodecError("JPEG XL: the image's colour profile cannot be written");
        return;
    }
    JxlColorEncoding srgb{};
    JxlColorEncodingSetToSRGB(&srgb, gray ? JXL_TRUE : JXL_FALSE);
    if (JxlEncoderSetColorEncoding(encoder, &srgb) != JXL_ENC_SUCCESS)
        ThrowCodecError(EncoderErrorText(encoder));
}

void WriteOutput(JxlEncoder* encoder, const CDibImage& image, CImageStream& stream)
{
    std::vector<uint8_t> chunk(size_t(1) << 16);
    for (;;) {
        uint8_t* next = chunk.data();
        size_t avail = chunk.size();
        const JxlEncoderStatus status = JxlEncoderProcessOutput(encoder, &next, &avail);
        if (status == JXL_ENC_ERROR)
            ThrowCodecError(SaveStopRequested(image) ? kSaveCancelled : EncoderErrorText(encoder));
        EncodeProgressOrThrow(image, 10, 10);
        const size_t used = size_t(next - chunk.data());
        if (used > 0 && stream.Write(chunk.data(), 1, used) != used)
            ThrowCodecError("Error writing file");
        if (status == JXL_ENC_SUCCESS)
            return;
    }
}

void EncodeImage(const CDibImage& image, CImageStream& stream)
{
    CInsideLibjxl inside;
    const auto& icc = image.info.iccProfile;
    // A gray palette is written as gray, unless the image's profile is a colour one.
    const bool gray = IsGrayPalette(image) && (!icc || icc->empty() || IsGrayProfile(*icc));
    const bool lossless = image.info.saveQuality < 0 || image.info.saveQuality >= 100;
    const Samples samples = ImageSamples(image, gray);
    const EncoderPtr encoder(JxlEncoderCreate(nullptr));
    if (!encoder)
        ThrowCodecError("Can't allocate memory");
    JxlEncoder* e = encoder.get();
    if (JxlEncoderSetParallelRunner(e, PoolRunner, const_cast<CDibImage*>(&image)) != JXL_ENC_SUCCESS)
        ThrowCodecError(EncoderErrorText(e));
    SetBasicInfo(e, image, samples, lossless);
    SetColour(e, image, gray);
    JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(e, nullptr);
    if (settings == nullptr)
        ThrowCodecError("Can't allocate memory");
    const JxlEncoderStatus set = lossless ? JxlEncoderSetFrameLossless(settings, JXL_TRUE)
                                          : JxlEncoderSetFrameDistance(settings, JxlDistanceForQuality(image.info.saveQuality));
    if (set != JXL_ENC_SUCCESS)
        ThrowCodecError(EncoderErrorText(e));
    const JxlPixelFormat format{samples.colorChannels + (samples.alpha ? 1 : 0), JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    if (JxlEncoderAddImageFrame(settings, &format, samples.bytes.data(), samples.bytes.size()) != JXL_ENC_SUCCESS)
        ThrowCodecError(EncoderErrorText(e));
    JxlEncoderCloseInput(e);
    EncodeProgressOrThrow(image, 1, 10);
    WriteOutput(e, image, stream);
}

} // namespace

float JxlDistanceForQuality(int quality)
{
    constexpr double kMaxDistance = 25.0;
    if (quality >= 100)
        return 0.0f;
    const double distance =
        quality >= 30 ? 0.1 + (100 - quality) * 0.09 : 6.4 + std::pow(2.5, (30 - quality) / 5.0) / 6.25;
    return float(std::min(distance, kMaxDistance));
}

bool CDibImageJxl::Decode(CImageStream& stream)
{
    if (!stream.IsOpen())
        return false;
    return RunCodec(*this, [&] {
        RequireLibrary(JxlLibrary());
        const std::vector<uint8_t> data = ReadWholeFile(stream, "JPEG XL");
        CheckSignature(data);
        const FileFacts facts = ReadFacts(data, info.frameToLoad);
        CheckFrame(facts, info.frameToLoad);
        DecodeFrame(*this, data, facts, info.frameToLoad);
        info.frameCount = facts.FrameCount();
        info.frameDelay = facts.FrameCount() > 1 ? facts.frameDelay : 0;
        return true;
    });
}

bool CDibImageJxl::Encode(CImageStream& stream)
{
    if (!stream.IsOpen() && stream.kind == CImageStream::FileKind)
        return false;
    if (GetBits() == nullptr) {
        SetLastError("No image to write");
        return false;
    }
    return RunCodec(*this, [&] {
        RequireLibrary(JxlLibrary());
        EncodeImage(*this, stream);
        return true;
    });
}
