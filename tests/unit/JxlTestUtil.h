// JPEG XL files made with libjxl's encoder, for the codec, document and fuzz-seed code: still
// pictures and animations from gray or RGB samples (with or without alpha) of 8 or 16 bits,
// lossless or lossy, in sRGB, Display P3 or under an ICC profile given as bytes. Needs libjxl; no
// test framework.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <jxl/encode.h>

namespace jxltest {

// Samples top row first, channels interleaved (gray, gray + alpha, RGB or RGBA), each sample of
// the given depth held in 16 bits.
struct Picture {
    int width = 0;
    int height = 0;
    int channels = 3;
    int depth = 8;
    std::vector<uint16_t> samples;
};

// Where a frame goes on the canvas: all of it, or a rectangle replacing part of what is there.
struct Crop {
    bool used = false;
    int x0 = 0, y0 = 0;
};

struct Options {
    bool lossless = true;
    float distance = 1.0f;
    bool displayP3 = false;           // a described colour space other than sRGB
    std::vector<uint8_t> icc;         // an ICC profile instead (overrides displayP3)
    bool container = false;           // the ISO BMFF container around the codestream
    uint32_t ticksPerSecond = 100;    // animations
    uint32_t durationTicks = 10;      // of every frame of an animation
    bool layers = false;              // the frames are layers of one still picture
};

struct EncoderDeleter {
    void operator()(JxlEncoder* e) const { JxlEncoderDestroy(e); }
};

inline bool SetColour(JxlEncoder* e, const Picture& p, const Options& o)
{
    const bool gray = p.channels <= 2;
    if (!o.icc.empty())
        return JxlEncoderSetICCProfile(e, o.icc.data(), o.icc.size()) == JXL_ENC_SUCCESS;
    JxlColorEncoding c{};
    JxlColorEncodingSetToSRGB(&c, gray ? JXL_TRUE : JXL_FALSE);
    if (o.displayP3)
        c.primaries = JXL_PRIMARIES_P3;
    return JxlEncoderSetColorEncoding(e, &c) == JXL_ENC_SUCCESS;
}

inline bool SetBasicInfo(JxlEncoder* e, const Picture& first, const Options& o, bool animated)
{
    JxlBasicInfo b;
    JxlEncoderInitBasicInfo(&b);
    b.xsize = uint32_t(first.width);
    b.ysize = uint32_t(first.height);
    b.bits_per_sample = uint32_t(first.depth);
    const bool alpha = first.channels == 2 || first.channels == 4;
    b.num_color_channels = first.channels <= 2 ? 1 : 3;
    b.alpha_bits = alpha ? uint32_t(first.depth) : 0;
    b.num_extra_channels = alpha ? 1 : 0;
    b.uses_original_profile = o.lossless ? JXL_TRUE : JXL_FALSE;
    if (animated) {
        b.have_animation = JXL_TRUE;
        b.animation.tps_numerator = o.ticksPerSecond;
        b.animation.tps_denominator = 1;
    }
    return JxlEncoderSetBasicInfo(e, &b) == JXL_ENC_SUCCESS;
}

// The samples as libjxl takes them: bytes for 8 bits, native 16-bit words otherwise.
inline std::vector<uint8_t> SampleBytes(const Picture& p)
{
    std::vector<uint8_t> bytes;
    for (uint16_t v : p.samples) {
        if (p.depth <= 8) {
            bytes.push_back(uint8_t(v));
        } else {
            uint8_t two[2];
            std::memcpy(two, &v, 2);
            bytes.insert(bytes.end(), two, two + 2);
        }
    }
    return bytes;
}

// A still picture (one frame, or layers), or an animation of the frames, each frame's crop (when
// given) placing it on the canvas of the first frame's size. Empty when libjxl refuses.
inline std::vector<uint8_t> Encode(const std::vector<Picture>& frames, const Options& o = {},
                                   const std::vector<Crop>& crops = {})
{
    std::unique_ptr<JxlEncoder, EncoderDeleter> encoder(JxlEncoderCreate(nullptr));
    JxlEncoder* e = encoder.get();
    const bool animated = frames.size() > 1 && !o.layers;
    if (frames.empty() || JxlEncoderUseContainer(e, o.container ? JXL_TRUE : JXL_FALSE) != JXL_ENC_SUCCESS ||
        !SetBasicInfo(e, frames[0], o, animated) || !SetColour(e, frames[0], o))
        return {};
    for (size_t k = 0; k < frames.size(); k++) {
        const Picture& p = frames[k];
        JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(e, nullptr);
        if (o.lossless ? JxlEncoderSetFrameLossless(settings, JXL_TRUE) != JXL_ENC_SUCCESS
                       : JxlEncoderSetFrameDistance(settings, o.distance) != JXL_ENC_SUCCESS)
            return {};
        if (animated || o.layers || (k < crops.size() && crops[k].used)) {
            JxlFrameHeader header;
            JxlEncoderInitFrameHeader(&header);
            header.duration = animated ? o.durationTicks : 0;
            // Whole frames are kept as reference 1, which cropped frames are laid over.
            header.layer_info.save_as_reference = 1;
            if (k < crops.size() && crops[k].used) {
                header.layer_info.have_crop = JXL_TRUE;
                header.layer_info.crop_x0 = crops[k].x0;
                header.layer_info.crop_y0 = crops[k].y0;
                header.layer_info.xsize = uint32_t(p.width);
                header.layer_info.ysize = uint32_t(p.height);
                header.layer_info.blend_info.blendmode = JXL_BLEND_REPLACE;
                header.layer_info.blend_info.source = 1;
                header.layer_info.save_as_reference = 0;
            }
            if (JxlEncoderSetFrameHeader(settings, &header) != JXL_ENC_SUCCESS)
                return {};
            if (p.channels % 2 == 0 &&
                JxlEncoderSetExtraChannelBlendInfo(settings, 0, &header.layer_info.blend_info) != JXL_ENC_SUCCESS)
                return {};
        }
        const JxlPixelFormat format{uint32_t(p.channels), p.depth <= 8 ? JXL_TYPE_UINT8 : JXL_TYPE_UINT16,
                                    JXL_NATIVE_ENDIAN, 0};
        const std::vector<uint8_t> bytes = SampleBytes(p);
        if (JxlEncoderAddImageFrame(settings, &format, bytes.data(), bytes.size()) != JXL_ENC_SUCCESS)
            return {};
    }
    JxlEncoderCloseInput(e);
    std::vector<uint8_t> out(4096);
    size_t used = 0;
    for (;;) {
        uint8_t* next = out.data() + used;
        size_t avail = out.size() - used;
        const JxlEncoderStatus status = JxlEncoderProcessOutput(e, &next, &avail);
        used = size_t(next - out.data());
        if (status == JXL_ENC_SUCCESS)
            break;
        if (status != JXL_ENC_NEED_MORE_OUTPUT)
            return {};
        out.resize(out.size() * 2);
    }
    out.resize(used);
    return out;
}

inline std::vector<uint8_t> EncodeStill(const Picture& p, const Options& o = {}) { return Encode({p}, o); }

} // namespace jxltest
