// WebP files made with libwebp's encoders, for the codec, document and fuzz-seed code: still
// pictures and animations from RGBA pixels. Needs libwebp and libwebpmux; no test framework.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <webp/encode.h>
#include <webp/mux.h>

namespace webptest {

// RGBA pixels, top row first.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
};

// The picture through the RGBA encoders, or with rgbOnly the RGB ones (no alpha in the file).
inline std::vector<uint8_t> EncodeStill(const Picture& p, bool lossless, bool rgbOnly = false, float quality = 80.0f)
{
    std::vector<uint8_t> rgb;
    for (size_t i = 0; rgbOnly && i < p.rgba.size(); i += 4)
        rgb.insert(rgb.end(), {p.rgba[i], p.rgba[i + 1], p.rgba[i + 2]});
    uint8_t* out = nullptr;
    size_t size = 0;
    if (rgbOnly)
        size = lossless ? WebPEncodeLosslessRGB(rgb.data(), p.width, p.height, p.width * 3, &out)
                        : WebPEncodeRGB(rgb.data(), p.width, p.height, p.width * 3, quality, &out);
    else
        size = lossless ? WebPEncodeLosslessRGBA(p.rgba.data(), p.width, p.height, p.width * 4, &out)
                        : WebPEncodeRGBA(p.rgba.data(), p.width, p.height, p.width * 4, quality, &out);
    std::vector<uint8_t> bytes(out, out + size);
    WebPFree(out);
    return bytes;
}

struct AnimEncoderDeleter {
    void operator()(WebPAnimEncoder* e) const { WebPAnimEncoderDelete(e); }
};

// An animation of frames of the first frame's size, durationMs each: every frame lossless, or
// with mixed each frame as the encoder finds smaller. Empty when libwebp refuses.
inline std::vector<uint8_t> EncodeAnimation(const std::vector<Picture>& frames, int durationMs, bool mixed = false)
{
    WebPAnimEncoderOptions options;
    WebPAnimEncoderOptionsInit(&options);
    options.allow_mixed = mixed;
    const int w = frames.at(0).width, h = frames.at(0).height;
    std::unique_ptr<WebPAnimEncoder, AnimEncoderDeleter> enc(WebPAnimEncoderNew(w, h, &options));
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = !mixed;
    int timestamp = 0;
    bool ok = enc != nullptr;
    for (const Picture& f : frames) {
        WebPPicture pic;
        WebPPictureInit(&pic);
        pic.width = w;
        pic.height = h;
        pic.use_argb = 1;
        ok = ok && WebPPictureImportRGBA(&pic, f.rgba.data(), w * 4) && WebPAnimEncoderAdd(enc.get(), &pic, timestamp, &config);
        WebPPictureFree(&pic);
        timestamp += durationMs;
    }
    WebPData data;
    WebPDataInit(&data);
    ok = ok && WebPAnimEncoderAdd(enc.get(), nullptr, timestamp, nullptr) && WebPAnimEncoderAssemble(enc.get(), &data);
    std::vector<uint8_t> bytes;
    if (ok)
        bytes.assign(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    return bytes;
}

} // namespace webptest
