// AVIF files made with libavif's encoder, for the codec and fuzz-seed code: still pictures and
// image sequences from RGBA samples of 8, 10 or 12 bits, lossless (4:4:4 with the identity matrix
// and quantizer 0) or lossy (4:2:0). Needs libavif; no test framework.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <avif/avif.h>

namespace aviftest {

// RGBA samples of the given depth, top row first.
struct Picture {
    int width = 0;
    int height = 0;
    int depth = 8;
    std::vector<uint16_t> rgba;
};

struct Options {
    bool alpha = false;
    bool lossless = true;
};

struct ImageDeleter {
    void operator()(avifImage* image) const { avifImageDestroy(image); }
};
struct EncoderDeleter {
    void operator()(avifEncoder* encoder) const { avifEncoderDestroy(encoder); }
};
using ImagePtr = std::unique_ptr<avifImage, ImageDeleter>;

// The picture as YUV (and alpha when asked) the way the encoder takes it; null when libavif refuses.
inline ImagePtr ToYuv(const Picture& p, const Options& o)
{
    ImagePtr image(avifImageCreate(uint32_t(p.width), uint32_t(p.height), uint32_t(p.depth),
                                   o.lossless ? AVIF_PIXEL_FORMAT_YUV444 : AVIF_PIXEL_FORMAT_YUV420));
    image->yuvRange = AVIF_RANGE_FULL;
    image->matrixCoefficients = o.lossless ? AVIF_MATRIX_COEFFICIENTS_IDENTITY : AVIF_MATRIX_COEFFICIENTS_BT601;
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, image.get());
    rgb.format = o.alpha ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
    const size_t channels = o.alpha ? 4 : 3;
    std::vector<uint8_t> bytes8;
    std::vector<uint16_t> samples;
    for (size_t i = 0; i < p.rgba.size(); i++)
        if (i % 4 < channels)
            samples.push_back(p.rgba[i]);
    for (uint16_t v : samples)
        bytes8.push_back(uint8_t(v));
    rgb.pixels = p.depth > 8 ? reinterpret_cast<uint8_t*>(samples.data()) : bytes8.data();
    rgb.rowBytes = uint32_t(size_t(p.width) * channels * (p.depth > 8 ? 2 : 1));
    if (avifImageRGBToYUV(image.get(), &rgb) != AVIF_RESULT_OK)
        return nullptr;
    return image;
}

inline std::unique_ptr<avifEncoder, EncoderDeleter> MakeEncoder(const Options& o)
{
    std::unique_ptr<avifEncoder, EncoderDeleter> encoder(avifEncoderCreate());
    const int q = o.lossless ? AVIF_QUANTIZER_LOSSLESS : 20;
    encoder->minQuantizer = encoder->maxQuantizer = q;
    encoder->minQuantizerAlpha = encoder->maxQuantizerAlpha = q;
    encoder->speed = AVIF_SPEED_FASTEST;
    encoder->maxThreads = 1;
    return encoder;
}

// A still picture; empty when libavif refuses.
inline std::vector<uint8_t> EncodeStill(const Picture& p, const Options& o)
{
    const ImagePtr image = ToYuv(p, o);
    auto encoder = MakeEncoder(o);
    avifRWData out = AVIF_DATA_EMPTY;
    std::vector<uint8_t> bytes;
    if (image && avifEncoderWrite(encoder.get(), image.get(), &out) == AVIF_RESULT_OK)
        bytes.assign(out.data, out.data + out.size);
    avifRWDataFree(&out);
    return bytes;
}

// An image sequence of frames of the first frame's size, each shown for durationMs; a keyframe
// only at the start, or every keyframeInterval frames. Empty when libavif refuses.
inline std::vector<uint8_t> EncodeSequence(const std::vector<Picture>& frames, const Options& o, int durationMs,
                                           int keyframeInterval = 0)
{
    auto encoder = MakeEncoder(o);
    encoder->timescale = 1000;
    encoder->keyframeInterval = keyframeInterval;
    bool ok = true;
    for (const Picture& f : frames) {
        const ImagePtr image = ToYuv(f, o);
        ok = ok && image && avifEncoderAddImage(encoder.get(), image.get(), uint64_t(durationMs), 0) == AVIF_RESULT_OK;
    }
    avifRWData out = AVIF_DATA_EMPTY;
    std::vector<uint8_t> bytes;
    if (ok && avifEncoderFinish(encoder.get(), &out) == AVIF_RESULT_OK)
        bytes.assign(out.data, out.data + out.size);
    avifRWDataFree(&out);
    return bytes;
}

} // namespace aviftest
