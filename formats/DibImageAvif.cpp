#include "DibImageAvif.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <avif/avif.h>

#include "formats/AvifCalls.h"

#include "core/CodecError.h"
#include "core/EncodeProgress.h"
#include "core/ThreadPool.h"
#include "formats/WholeFile.h"

namespace {

struct CDecoderDeleter {
    void operator()(avifDecoder* decoder) const { avifDecoderDestroy(decoder); }
};
struct CEncoderDeleter {
    void operator()(avifEncoder* encoder) const { avifEncoderDestroy(encoder); }
};
struct CImageDeleter {
    void operator()(avifImage* image) const { avifImageDestroy(image); }
};
using DecoderPtr = std::unique_ptr<avifDecoder, CDecoderDeleter>;
using EncoderPtr = std::unique_ptr<avifEncoder, CEncoderDeleter>;
using ImagePtr = std::unique_ptr<avifImage, CImageDeleter>;

// "AVIF: <what>: <libavif's word for the result>", with the decoder's or encoder's detail when it
// gave one.
template <typename Codec> [[noreturn]] void ThrowAvif(const char* what, avifResult result, const Codec& codec)
{
    std::string message = std::string("AVIF: ") + what + ": " + avifResultToString(result);
    if (codec.diag.error[0] != '\0')
        message += std::string(" (") + codec.diag.error + ")";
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

// Rows in stored order swapped end for end: the top row first becomes the bottom row first.
void ReverseRows(CDibImage& image)
{
    const size_t rowBytes = image.info.rowBytes;
    std::vector<uint8_t> spare(rowBytes);
    for (int32_t low = 0, high = image.GetHeight() - 1; low < high; low++, high--) {
        std::memcpy(spare.data(), image.RowAddress(low), rowBytes);
        std::memcpy(image.RowAddress(low), image.RowAddress(high), rowBytes);
        std::memcpy(image.RowAddress(high), spare.data(), rowBytes);
    }
}

// An 8-bit picture without alpha converted straight into the image's rows (top row first, then
// turned over), with no picture-sized buffer between.
void ConvertIntoRows(CDibImage& image, const avifDecoder& decoder)
{
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, decoder.image);
    rgb.format = AVIF_RGB_FORMAT_BGR;
    rgb.depth = 8;
    rgb.rowBytes = image.info.rowBytes;
    rgb.pixels = image.GetBits();
    const avifResult result = avifImageYUVToRGB(decoder.image, &rgb);
    if (result != AVIF_RESULT_OK)
        ThrowAvif("cannot convert the picture to RGB", result, decoder);
    ReverseRows(image);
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
    if (picture->depth == 8 && picture->alphaPlane == nullptr) {
        ConvertIntoRows(image, decoder);
    } else {
        const std::vector<uint8_t> bgra = ToBgra(decoder);
        StoreBgra(image, bgra.data(), size_t(picture->width) * 4, picture->alphaPlane != nullptr);
    }
    image.info.frameCount = decoder.imageCount;
    image.info.frameDelay = decoder.imageCount > 1 ? FrameDelay(decoder) : 0;
    if (picture->icc.size > 0)
        image.info.iccProfile =
            std::make_shared<const std::vector<uint8_t>>(picture->icc.data, picture->icc.data + picture->icc.size);
}

// ---- writing ----

// avifenc's choices when told nothing: colour quantizers 24 to 26, speed 6.
constexpr int kDefaultMinQuantizer = 24;
constexpr int kDefaultMaxQuantizer = 26;
constexpr int kSpeed = 6;

// The YUV picture libavif codes: 4:4:4, full range, sRGB's colour description unless a profile
// describes the colours instead; the identity matrix when lossless.
ImagePtr ToYuv(const WriterPixels& pixels, const ImageInfo& info, bool lossless)
{
    ImagePtr picture(avifImageCreate(uint32_t(pixels.width), uint32_t(pixels.height), 8, AVIF_PIXEL_FORMAT_YUV444));
    if (!picture)
        ThrowCodecError("Can't allocate memory");
    const bool profile = info.iccProfile && !info.iccProfile->empty();
    picture->yuvRange = AVIF_RANGE_FULL;
    picture->colorPrimaries = profile ? AVIF_COLOR_PRIMARIES_UNSPECIFIED : AVIF_COLOR_PRIMARIES_BT709;
    picture->transferCharacteristics =
        profile ? AVIF_TRANSFER_CHARACTERISTICS_UNSPECIFIED : AVIF_TRANSFER_CHARACTERISTICS_SRGB;
    picture->matrixCoefficients = lossless ? AVIF_MATRIX_COEFFICIENTS_IDENTITY : AVIF_MATRIX_COEFFICIENTS_BT601;
    if (profile)
        avifImageSetProfileICC(picture.get(), info.iccProfile->data(), info.iccProfile->size());
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, picture.get());
    rgb.format = pixels.fourChannels ? AVIF_RGB_FORMAT_BGRA : AVIF_RGB_FORMAT_BGR;
    rgb.depth = 8;
    rgb.ignoreAlpha = pixels.alpha ? AVIF_FALSE : AVIF_TRUE;
    rgb.pixels = const_cast<uint8_t*>(pixels.bytes.data());
    rgb.rowBytes = uint32_t(pixels.stride);
    const avifResult result = avifImageRGBToYUV(picture.get(), &rgb);
    if (result != AVIF_RESULT_OK)
        ThrowCodecError(std::string("AVIF: cannot convert the picture to YUV: ") + avifResultToString(result));
    return picture;
}

EncoderPtr MakeEncoder(int quality)
{
    EncoderPtr encoder(avifEncoderCreate());
    if (!encoder)
        ThrowCodecError("Can't allocate memory");
    encoder->codecChoice = AVIF_CODEC_CHOICE_AOM;
    encoder->maxThreads = int(UsableProcessors());
    encoder->speed = kSpeed;
    if (quality < 0) {
        encoder->minQuantizer = kDefaultMinQuantizer;
        encoder->maxQuantizer = kDefaultMaxQuantizer;
    } else {
        encoder->minQuantizer = encoder->maxQuantizer = AvifQuantizerForQuality(quality);
    }
    encoder->minQuantizerAlpha = encoder->maxQuantizerAlpha = AVIF_QUANTIZER_LOSSLESS;
    return encoder;
}

void EncodeStill(const CDibImage& image, CImageStream& stream)
{
    // libavif encodes in one call without a progress report: the steps around it are reported,
    // and a stop request is seen between them.
    EncodeProgressOrThrow(image, 0, 100);
    const WriterPixels pixels = PixelsForWriting(image);
    EncodeProgressOrThrow(image, 5, 100);
    const int quality = std::min<int>(image.info.saveQuality, 100);
    const ImagePtr picture = ToYuv(pixels, image.info, quality == 100);
    EncodeProgressOrThrow(image, 10, 100);
    const EncoderPtr encoder = MakeEncoder(quality);
    avifRWData output = AVIF_DATA_EMPTY;
    const std::unique_ptr<avifRWData, void (*)(avifRWData*)> owned(&output, avifRWDataFree);
    const avifResult result = avifEncoderWrite(encoder.get(), picture.get(), &output);
    if (result != AVIF_RESULT_OK)
        ThrowAvif("cannot encode the picture", result, *encoder);
    EncodeProgressOrThrow(image, 95, 100);
    WriteAll(stream, output.data, output.size);
    EncodeProgress(image, 100, 100);
}

} // namespace

bool CDibImageAvif::Decode(CImageStream& stream)
{
    if (!stream.IsOpen())
        return false;
    return RunCodec(*this, [&] {
        RequireLibrary(AvifLibrary());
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

int AvifQuantizerForQuality(int quality)
{
    const int q = std::clamp(quality, 0, 100);
    return ((100 - q) * AVIF_QUANTIZER_WORST_QUALITY + 50) / 100;
}

bool CDibImageAvif::Encode(CImageStream& stream)
{
    if (!stream.IsOpen() && stream.kind == CImageStream::FileKind)
        return false;
    return RunCodec(*this, [&] {
        RequireLibrary(AvifLibrary());
        EncodeStill(*this, stream);
        return true;
    });
}
