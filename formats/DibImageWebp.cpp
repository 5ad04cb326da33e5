#include "DibImageWebp.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <webp/decode.h>
#include <webp/demux.h>

#include "core/CodecError.h"
#include "formats/WholeFile.h"

namespace {

constexpr size_t kRiffHeaderBytes = 12;
// Enough for the RIFF header and the first chunk's header (VP8X, VP8 or VP8L), which give the size.
constexpr size_t kHeaderBytes = 64;

struct CDemuxDeleter {
    void operator()(WebPDemuxer* demux) const { WebPDemuxDelete(demux); }
};
struct CAnimDecoderDeleter {
    void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};
using DemuxPtr = std::unique_ptr<WebPDemuxer, CDemuxDeleter>;
using AnimDecoderPtr = std::unique_ptr<WebPAnimDecoder, CAnimDecoderDeleter>;

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

std::string StatusText(VP8StatusCode status)
{
    switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: return "WebP: out of memory";
    case VP8_STATUS_INVALID_PARAM: return "WebP: invalid decoding parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "WebP: damaged bitstream";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "WebP: unsupported feature";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "WebP: truncated file";
    default: return "WebP: decoding failed";
    }
}

std::string FrameNotFound(int32_t frame, int32_t count)
{
    return "WebP frame " + std::to_string(frame) + " not found: the file has " + std::to_string(count) +
           (count == 1 ? " frame" : " frames");
}

void CheckCap(const WebPBitstreamFeatures& features)
{
    if (!PixelCapAllows(features.width, features.height))
        ThrowCodecError(PixelCapMessage(features.width, features.height));
}

// The RIFF header: signature and the total size the file announces (at most kMaxWholeFileBytes).
uint64_t ReadRiffHeader(CImageStream& stream, uint8_t* head)
{
    if (stream.Read(head, 1, kRiffHeaderBytes) != kRiffHeaderBytes)
        ThrowCodecError("WebP: truncated header");
    if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WEBP", 4) != 0)
        ThrowCodecError("WebP: not a WebP file (no RIFF/WEBP signature)");
    const uint64_t total = uint64_t(Le32(head + 4)) + 8;
    if (total > kMaxWholeFileBytes)
        ThrowCodecError("WebP: file of " + std::to_string(total) + " bytes exceeds the limit of " +
                        std::to_string(kMaxWholeFileBytes) + " bytes");
    return total;
}

// The file's bytes, its size refused against the pixel cap from the header alone when the header
// tells it (before the rest of the file is read).
std::vector<uint8_t> ReadFile(CImageStream& stream)
{
    uint8_t head[kRiffHeaderBytes];
    const uint64_t total = ReadRiffHeader(stream, head);
    std::vector<uint8_t> data(head, head + kRiffHeaderBytes);
    ReadUpTo(stream, data, std::min<uint64_t>(total, kHeaderBytes));
    WebPBitstreamFeatures features{};
    const VP8StatusCode status = WebPGetFeatures(data.data(), data.size(), &features);
    if (status == VP8_STATUS_OK)
        CheckCap(features);
    else if (status != VP8_STATUS_NOT_ENOUGH_DATA)
        ThrowCodecError(StatusText(status));
    ReadUpTo(stream, data, total);
    return data;
}

bool AnyTransparent(const uint8_t* pixels, size_t count)
{
    for (size_t i = 0; i < count; i++)
        if (pixels[4 * i + 3] != 255)
            return true;
    return false;
}

void DecodeStill(CDibImage& image, const std::vector<uint8_t>& data, const WebPBitstreamFeatures& features)
{
    if (image.info.frameToLoad != 0)
        ThrowCodecError(FrameNotFound(image.info.frameToLoad, 1));
    CreateOrThrow(image, features.width, features.height, 24, IMAGE_FORMAT_WEBP);
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        ThrowCodecError("WebP: library version mismatch");
    const bool alpha = features.has_alpha != 0;
    std::vector<uint8_t> bgra;
    config.output.colorspace = alpha ? MODE_BGRA : MODE_BGR;
    config.output.is_external_memory = 1;
    if (alpha) {
        bgra.resize(image.PixelCount() * 4);
        config.output.u.RGBA = {bgra.data(), features.width * 4, bgra.size()};
    } else {
        // Rows straight into the image: flipped, the top row lands last in memory.
        config.options.flip = 1;
        config.output.u.RGBA = {image.GetBits(), int(image.info.rowBytes),
                                size_t(image.info.rowBytes) * size_t(image.GetHeight())};
    }
    const VP8StatusCode status = WebPDecode(data.data(), data.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK)
        ThrowCodecError(StatusText(status));
    if (alpha)
        StoreBgra(image, bgra.data(), size_t(features.width) * 4, true);
}

// Duration of a frame (1-based in libwebp) in hundredths of a second, as GIF keeps it.
uint32_t FrameDelay(WebPDemuxer* demux, int32_t frame)
{
    WebPIterator iter;
    uint32_t delay = 0;
    if (WebPDemuxGetFrame(demux, frame + 1, &iter))
        delay = uint32_t(std::max(iter.duration, 0)) / 10;
    WebPDemuxReleaseIterator(&iter);
    return delay;
}

void DecodeAnimation(CDibImage& image, const std::vector<uint8_t>& data)
{
    const WebPData bytes{data.data(), data.size()};
    const DemuxPtr demux(WebPDemux(&bytes));
    if (!demux)
        ThrowCodecError("WebP: damaged animation container");
    const int64_t width = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
    const int64_t height = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
    if (!PixelCapAllows(width, height))
        ThrowCodecError(PixelCapMessage(width, height));
    const int32_t count = int32_t(std::min<uint32_t>(WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT), kMaxWebpFrames));
    if (count == 0)
        ThrowCodecError("WebP: animation holds no frame");
    const int32_t frame = image.info.frameToLoad;
    if (frame >= kMaxWebpFrames)
        ThrowCodecError(CountCapMessage("WebP frame past the frames read", frame, kMaxWebpFrames));
    if (frame < 0 || frame >= count)
        ThrowCodecError(FrameNotFound(frame, count));
    const uint64_t composed = uint64_t(frame + 1) * uint64_t(std::max<int64_t>(width * height, 1));
    // Reaching a frame composes every frame before it on the whole canvas.
    const uint64_t budget = FrameReachBudget();
    if (composed > budget)
        ThrowCodecError("WebP: reaching frame " + std::to_string(frame) + " composes " + std::to_string(composed) +
                        " pixels, the limit is " + std::to_string(budget));

    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options))
        ThrowCodecError("WebP: library version mismatch");
    options.color_mode = MODE_BGRA;
    options.use_threads = 0;
    const AnimDecoderPtr decoder(WebPAnimDecoderNew(&bytes, &options));
    if (!decoder)
        ThrowCodecError("WebP: damaged animation");
    uint8_t* canvas = nullptr;
    for (int32_t k = 0; k <= frame; k++) {
        int timestamp = 0;
        if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp))
            ThrowCodecError("WebP: frame " + std::to_string(k) + " of the animation is damaged");
    }
    CreateOrThrow(image, width, height, 24, IMAGE_FORMAT_WEBP);
    image.info.frameCount = count;
    image.info.frameDelay = FrameDelay(demux.get(), frame);
    const size_t pixels = size_t(width) * size_t(height);
    StoreBgra(image, canvas, size_t(width) * 4, AnyTransparent(canvas, pixels));
}

} // namespace

bool CDibImageWebp::Decode(CImageStream& stream)
{
    if (!stream.IsOpen())
        return false;
    return RunCodec(*this, [&] {
        const std::vector<uint8_t> data = ReadFile(stream);
        WebPBitstreamFeatures features{};
        const VP8StatusCode status = WebPGetFeatures(data.data(), data.size(), &features);
        if (status == VP8_STATUS_NOT_ENOUGH_DATA)
            ThrowCodecError("WebP: truncated header");
        if (status != VP8_STATUS_OK)
            ThrowCodecError(StatusText(status));
        CheckCap(features);
        // libwebp reads no partial picture: a file shorter than its RIFF size gives nothing.
        if (data.size() < uint64_t(Le32(data.data() + 4)) + 8)
            ThrowCodecError("WebP: truncated file");
        if (features.has_animation) {
            DecodeAnimation(*this, data);
            return true;
        }
        DecodeStill(*this, data, features);
        info.frameCount = 1;
        return true;
    });
}
