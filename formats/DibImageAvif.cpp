#include "DibImageAvif.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <avif/avif.h>

#include "core/CodecError.h"
#include "formats/WholeFile.h"

namespace {

struct CDecoderDeleter {
    void operator()(avifDecoder* decoder) const { avifDecoderDestroy(decoder); }
};
using DecoderPtr = std::unique_ptr<avifDecoder, CDecoderDeleter>;

// "AVIF: <what>: <libavif's word for the result>", with libavif's detail when it gave one.
[[noreturn]] void ThrowAvif(const char* what, avifResult result, const avifDecoder& decoder)
{
    std::string message = std::string("AVIF: ") + what + ": " + avifResultToString(result);
    if (decoder.diag.error[0] != '\0')
        message += std::string(" (") + decoder.diag.error + ")";
    ThrowCodecError(message);
}

// libavif refuses a size past its own bound while it parses, naming the size in its detail: that
// refusal is told in the pixel cap's words when the cap refuses the size too.
void RefuseSizeInCapWords(const avifDecoder& decoder)
{
    const char* at = std::strstr(decoder.diag.error, "dimensions are too large [");
    unsigned width = 0, height = 0;
    if (at != nullptr && std::sscanf(at, "dimensions are too large [%ux%u]", &width, &height) == 2 &&
        !PixelCapAllows(width, height))
        ThrowCodecError(PixelCapMessage(width, height));
}

// The container parsed: sizes, depth, alpha and frame count known, nothing decoded yet. libavif
// refuses on its own a width x height past its default bound (2^28 pixels, the pixel cap's
// default), which its AV1 decoders also keep to. Strict checks are off so files that leave out
// optional boxes still read. libaom decodes: the other AV1 decoders libavif may pick (dav1d,
// libgav1) write their complaints about damaged data on stderr.
void Parse(avifDecoder& decoder, const std::vector<uint8_t>& data)
{
    decoder.codecChoice = AVIF_CODEC_CHOICE_AOM;
    decoder.maxThreads = 1;
    decoder.ignoreExif = AVIF_TRUE;
    decoder.ignoreXMP = AVIF_TRUE;
    decoder.strictFlags = AVIF_STRICT_DISABLED;
    decoder.imageCountLimit = kMaxAvifFrames;
    avifResult result = avifDecoderSetIOMemory(&decoder, data.data(), data.size());
    if (result == AVIF_RESULT_OK)
        result = avifDecoderParse(&decoder);
    if (result == AVIF_RESULT_BMFF_PARSE_FAILED)
        RefuseSizeInCapWords(decoder);
    if (result != AVIF_RESULT_OK)
        ThrowAvif("cannot read the file's structure", result, decoder);
}

void CheckCap(uint32_t width, uint32_t height)
{
    if (!PixelCapAllows(width, height))
        ThrowCodecError(PixelCapMessage(width, height));
}

std::string FrameNotFound(int32_t frame, int32_t count)
{
    return "AVIF frame " + std::to_string(frame) + " not found: the file has " + std::to_string(count) +
           (count == 1 ? " frame" : " frames");
}

// The frame exists, and reaching it (every frame from the keyframe before it decoded) stays within
// the budget.
void CheckFrame(const avifDecoder& decoder, int32_t frame)
{
    if (frame < 0 || frame >= decoder.imageCount)
        ThrowCodecError(FrameNotFound(frame, decoder.imageCount));
    const uint32_t keyframe = avifDecoderNearestKeyframe(&decoder, uint32_t(frame));
    const uint64_t pixels = std::max<uint64_t>(uint64_t(decoder.image->width) * decoder.image->height, 1);
    const uint64_t decoded = (uint64_t(frame) - keyframe + 1) * pixels;
    const uint64_t budget = FrameReachBudget();
    if (decoded > budget)
        ThrowCodecError("AVIF: reaching frame " + std::to_string(frame) + " decodes " + std::to_string(decoded) +
                        " pixels, the limit is " + std::to_string(budget));
}

// The decoded picture as BGRA, 8 bits, top row first.
std::vector<uint8_t> ToBgra(const avifDecoder& decoder)
{
    const avifImage* picture = decoder.image;
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, picture);
    rgb.format = AVIF_RGB_FORMAT_BGRA;
    rgb.depth = picture->depth > 8 ? 16 : 8;
    rgb.rowBytes = picture->width * avifRGBImagePixelSize(&rgb);
    std::vector<uint8_t> pixels(size_t(rgb.rowBytes) * picture->height);
    rgb.pixels = pixels.data();
    const avifResult result = avifImageYUVToRGB(picture, &rgb);
    if (result != AVIF_RESULT_OK)
        ThrowAvif("cannot convert the picture to RGB", result, decoder);
    if (rgb.depth == 16)
        NarrowTo8(pixels);
    return pixels;
}

// Display time of the current frame in hundredths of a second, as GIF keeps it.
uint32_t FrameDelay(const avifDecoder& decoder)
{
    const avifImageTiming& timing = decoder.imageTiming;
    if (timing.timescale == 0)
        return 0;
    using Wide = unsigned __int128;
    const Wide delay = Wide(timing.durationInTimescales) * 100 / timing.timescale;
    return delay > UINT32_MAX ? UINT32_MAX : uint32_t(delay);
}

void DecodeFrame(CDibImage& image, avifDecoder& decoder, int32_t frame)
{
    const avifResult result = avifDecoderNthImage(&decoder, uint32_t(frame));
    if (result != AVIF_RESULT_OK) {
        const std::string what = decoder.imageCount == 1 ? "cannot decode the picture"
                                                         : "cannot decode frame " + std::to_string(frame);
        ThrowAvif(what.c_str(), result, decoder);
    }
    const avifImage* picture = decoder.image;
    CreateOrThrow(image, picture->width, picture->height, 24, IMAGE_FORMAT_AVIF);
    const std::vector<uint8_t> bgra = ToBgra(decoder);
    StoreBgra(image, bgra.data(), size_t(picture->width) * 4, picture->alphaPlane != nullptr);
    image.info.frameCount = decoder.imageCount;
    image.info.frameDelay = decoder.imageCount > 1 ? FrameDelay(decoder) : 0;
}

} // namespace

bool CDibImageAvif::Decode(CImageStream& stream)
{
    if (!stream.IsOpen())
        return false;
    return RunCodec(*this, [&] {
        const std::vector<uint8_t> data = ReadWholeFile(stream, "AVIF");
        const DecoderPtr decoder(avifDecoderCreate());
        if (!decoder)
            ThrowCodecError("Can't allocate memory");
        Parse(*decoder, data);
        CheckCap(decoder->image->width, decoder->image->height);
        CheckFrame(*decoder, info.frameToLoad);
        DecodeFrame(*this, *decoder, info.frameToLoad);
        return true;
    });
}
