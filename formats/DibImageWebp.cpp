/*
 * Reads and writes WebP pictures through libwebp, with the whole file held in memory. Decode has
 * ReadFile fetch the bytes, checks their size against the pixel cap and the length the header
 * announces, then hands them to DecodeAnimation or DecodeStill. Encode has libwebp compress into a
 * memory writer and sends the result to the stream only once that has succeeded. Failures are
 * raised with ThrowCodecError inside the callables given to RunCodec, so libwebp's longer-lived
 * objects are held by unique_ptr and released when a throw passes.
 */
#include "DibImageWebp.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include "core/CodecError.h"
#include "core/EncodeProgress.h"
#include "formats/WholeFile.h"

namespace {

// The signature "RIFF", a four-byte size and the form type "WEBP": 4 + 4 + 4 bytes.
constexpr size_t kRiffHeaderBytes = 12;
// Enough for the RIFF header and the first chunk's header (VP8X, VP8 or VP8L), which give the size.
constexpr size_t kHeaderBytes = 64;

struct CDemuxDeleter {
    void operator()(WebPDemuxer* demux) const { WebPDemuxDelete(demux); }
};
struct CAnimDecoderDeleter {
    void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};
struct CMuxDeleter {
    void operator()(WebPMux* mux) const { WebPMuxDelete(mux); }
};
using DemuxPtr = std::unique_ptr<WebPDemuxer, CDemuxDeleter>;
using MuxPtr = std::unique_ptr<WebPMux, CMuxDeleter>;
using AnimDecoderPtr = std::unique_ptr<WebPAnimDecoder, CAnimDecoderDeleter>;

// Built byte by byte, so neither the machine's byte order nor alignment matters: 10 02 00 00 gives
// 0x210, or 528. The casts come before the shifts because a byte of 0x80 or more shifted by 24
// would not fit a signed int.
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

// The frame is 0-based, so frame 3 of a file with 3 frames is reported as not found.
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
    // The size field leaves out the signature and itself, hence the 8. The sum is taken in 64
    // bits: in 32 bits a field of 0xFFFFFFFF would wrap to 7 and slip under the limit.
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
    // These 12 bytes have already been taken from the stream, so they must start the buffer for
    // libwebp to see a complete file.
    std::vector<uint8_t> data(head, head + kRiffHeaderBytes);
    // A file that announces fewer than 64 bytes is read only to its announced end: a size field of
    // 36 gives 44 bytes here.
    ReadUpTo(stream, data, std::min<uint64_t>(total, kHeaderBytes));
    WebPBitstreamFeatures features{};
    // Not enough data is no error yet: a long chunk ahead of the bitstream, such as an ICC
    // profile, can push the picture's header past the first 64 bytes. Decode asks again once it
    // has the whole file.
    const VP8StatusCode status = WebPGetFeatures(data.data(), data.size(), &features);
    if (status == VP8_STATUS_OK)
        CheckCap(features);
    else if (status != VP8_STATUS_NOT_ENOUGH_DATA)
        ThrowCodecError(StatusText(status));
    ReadUpTo(stream, data, total);
    return data;
}

// The file's ICC profile (its ICCP chunk) into the image; nothing when it has none.
void ReadProfile(CDibImage& image, WebPDemuxer* demux)
{
    // A null demuxer is accepted because the overload below passes on whatever WebPDemux returned;
    // the picture then simply stays without a profile.
    if (demux == nullptr || (WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS) & ICCP_FLAG) == 0)
        return;
    WebPChunkIterator chunk;
    // Chunk numbers start at 1. The chunk's bytes point into the file buffer, which goes away
    // after decoding, so the image gets a copy of its own.
    if (WebPDemuxGetChunk(demux, "ICCP", 1, &chunk) && chunk.chunk.size > 0)
        image.info.iccProfile = std::make_shared<const std::vector<uint8_t>>(chunk.chunk.bytes,
                                                                             chunk.chunk.bytes + chunk.chunk.size);
    WebPDemuxReleaseChunkIterator(&chunk);
}

void ReadProfile(CDibImage& image, const std::vector<uint8_t>& data)
{
    // WebPData only borrows the buffer, and the demuxer keeps pointing into it, so data has to
    // outlive demux.
    const WebPData bytes{data.data(), data.size()};
    const DemuxPtr demux(WebPDemux(&bytes));
    ReadProfile(image, demux.get());
}

bool AnyTransparent(const uint8_t* pixels, size_t count)
{
    // Byte 3 of a BGRA pixel is its alpha. The scan stops at the first value below 255, and a
    // count of 0 gives false.
    for (size_t i = 0; i < count; i++)
        if (pixels[4 * i + 3] != 255)
            return true;
    return false;
}

void DecodeStill(CDibImage& image, const std::vector<uint8_t>& data, const WebPBitstreamFeatures& features)
{
    // A still picture has frame 0 alone; any other number is refused before the image is created.
    if (image.info.frameToLoad != 0)
        ThrowCodecError(FrameNotFound(image.info.frameToLoad, 1));
    // Created before decoding because the opaque path lets libwebp write into the image's own
    // rows. With alpha, the pixels go through a separate BGRA buffer and StoreBgra.
    CreateOrThrow(image, features.width, features.height, 24, IMAGE_FORMAT_WEBP);
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        ThrowCodecError("WebP: library version mismatch");
    const bool alpha = features.has_alpha != 0;
    std::vector<uint8_t> bgra;
    config.output.colorspace = alpha ? MODE_BGRA : MODE_BGR;
    // libwebp writes into the buffer named below, and WebPFreeDecBuffer leaves that buffer alone.
    config.output.is_external_memory = 1;
    if (alpha) {
        bgra.resize(image.PixelCount() * 4);
        config.output.u.RGBA = {bgra.data(), features.width * 4, bgra.size()};
    } else {
        // Rows straight into the image: flipped, the top row lands last in memory.
        config.options.flip = 1;
        // The stride is rowBytes, not three times the width, so any padding at the row ends is
        // stepped over.
        config.output.u.RGBA = {image.GetBits(), int(image.info.rowBytes),
                                size_t(image.info.rowBytes) * size_t(image.GetHeight())};
    }
    const VP8StatusCode status = WebPDecode(data.data(), data.size(), &config);
    // Released before the status is looked at, since the throw below would skip it.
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
    // libwebp counts in milliseconds, so 100 becomes 10, 45 becomes 4 and 5 becomes 0. A negative
    // duration is raised to 0 before the unsigned cast, and a frame that cannot be fetched also
    // gives 0.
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
    // Held in 64 bits so that the product of width and height below cannot overflow.
    const int64_t width = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
    const int64_t height = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
    if (!PixelCapAllows(width, height))
        ThrowCodecError(PixelCapMessage(width, height));
    // The limit is applied while the count is still unsigned, so a huge count cannot turn negative
    // in the cast. Frames past the limit are neither loaded nor counted in frameCount.
    const int32_t count = int32_t(std::min<uint32_t>(WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT), kMaxWebpFrames));
    if (count == 0)
        ThrowCodecError("WebP: animation holds no frame");
    const int32_t frame = image.info.frameToLoad;
    // Tested before the range check below, whose message would give the limited count as the
    // file's own.
    if (frame >= kMaxWebpFrames)
        ThrowCodecError(CountCapMessage("WebP frame past the frames read", frame, kMaxWebpFrames));
    if (frame < 0 || frame >= count)
        ThrowCodecError(FrameNotFound(frame, count));
    // Frame 9 on a canvas of 1000 x 500 counts as 10 * 500000 = 5000000 pixels. The range check
    // above keeps frame + 1 positive.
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
    // Points into the decoder's own buffer, which each WebPAnimDecoderGetNext call reuses. After
    // the loop it shows the wanted frame, and the decoder must live until StoreBgra has read it.
    uint8_t* canvas = nullptr;
    for (int32_t k = 0; k <= frame; k++) {
        int timestamp = 0;
        if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp))
            ThrowCodecError("WebP: frame " + std::to_string(k) + " of the animation is damaged");
    }
    // The image is created only after the frames up to the wanted one have decoded, so a damaged
    // frame throws before this point.
    CreateOrThrow(image, width, height, 24, IMAGE_FORMAT_WEBP);
    image.info.frameCount = count;
    // The decoder's timestamp is the time at which a frame ends, counted from the start of the
    // animation, so the frame's own duration is taken from the demuxer.
    image.info.frameDelay = FrameDelay(demux.get(), frame);
    const size_t pixels = size_t(width) * size_t(height);
    // The canvas has an alpha channel even when the animation is opaque, so the pixels themselves
    // are searched for transparency.
    StoreBgra(image, canvas, size_t(width) * 4, AnyTransparent(canvas, pixels));
    ReadProfile(image, demux.get());
}

// ---- writing ----

struct CPictureFree {
    // Frees the pixel planes libwebp allocated, not the WebPPicture itself, which is a local of
    // EncodeStill. CMemoryWriterClear treats the writer's buffer in the same way.
    void operator()(WebPPicture* picture) const { WebPPictureFree(picture); }
};
struct CMemoryWriterClear {
    void operator()(WebPMemoryWriter* writer) const { WebPMemoryWriterClear(writer); }
};

std::string EncodeErrorText(WebPEncodingError error)
{
    // An abort by the user does not come here: EncodeStill turns it into kSaveCancelled first.
    switch (error) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "Can't allocate memory";
    case VP8_ENC_ERROR_BAD_DIMENSION: return "WebP: the picture's size cannot be written";
    case VP8_ENC_ERROR_FILE_TOO_BIG: return "WebP: the picture makes a file past the format's 4 GB";
    default: return "WebP: encoding failed (libwebp error " + std::to_string(int(error)) + ")";
    }
}

// Lossless (libwebp's default effort, every colour kept also where alpha is 0) unless a quality
// was asked for; either way the second thread libwebp can use.
WebPConfig ConfigFor(int quality)
{
    WebPConfig config;
    // A negative quality means lossless; from 0 up it is the lossy quality, already held to 100 by
    // EncodeStill.
    const bool ok = quality < 0 ? WebPConfigInit(&config) : WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, float(quality));
    if (!ok)
        ThrowCodecError("WebP: library version mismatch");
    if (quality < 0) {
        config.lossless = 1;
        config.exact = 1;
    }
    config.thread_level = 1;
    return config;
}

// The encoded picture, with the ICC profile added in an ICCP chunk when there is one.
void WriteFile(CImageStream& stream, const WebPMemoryWriter& encoded, const ImageInfo& info)
{
    if (!info.iccProfile || info.iccProfile->empty()) {
        WriteAll(stream, encoded.mem, encoded.size);
        return;
    }
    const WebPData bitstream{encoded.mem, encoded.size};
    // The 0 means no copy: the mux refers to the encoder's memory, which EncodeStill's writer
    // keeps until this function has returned. The profile chunk below is borrowed likewise.
    const MuxPtr mux(WebPMuxCreate(&bitstream, 0));
    const WebPData profile{info.iccProfile->data(), info.iccProfile->size()};
    WebPData assembled;
    WebPDataInit(&assembled);
    // The tests run in this order and stop at the first failure. WebPDataInit has already emptied
    // assembled, so clearing it is valid even if WebPMuxAssemble never ran.
    if (!mux || WebPMuxSetChunk(mux.get(), "ICCP", &profile, 0) != WEBP_MUX_OK ||
        WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK) {
        WebPDataClear(&assembled);
        ThrowCodecError("WebP: cannot add the colour profile");
    }
    // Takes over only after success, so the assembled bytes are freed also when WriteAll throws.
    const std::unique_ptr<WebPData, void (*)(WebPData*)> owned(&assembled, WebPDataClear);
    WriteAll(stream, assembled.bytes, assembled.size);
}

// The picture's pixels into libwebp: a 24-bit image with nothing transparent straight from its
// rows (the top row's address and a negative stride, as the rows are stored bottom first), any
// other image through its writer pixels.
void Import(WebPPicture& picture, const CDibImage& image)
{
    int imported = 0;
    if (image.GetBpp() == 24 && !HasTransparencySource(image)) {
        // With a height of 3, libwebp starts at row 2 and steps back through row 1 to row 0.
        imported = WebPPictureImportBGR(&picture, image.RowAddress(image.GetHeight() - 1), -int(image.info.rowBytes));
    } else {
        // Needed only during the import, which copies the pixels into the picture, so it may end
        // with this block.
        const WriterPixels pixels = PixelsForWriting(image);
        const int stride = int(pixels.stride);
        imported = pixels.fourChannels ? WebPPictureImportBGRA(&picture, pixels.bytes.data(), stride)
                                       : WebPPictureImportBGR(&picture, pixels.bytes.data(), stride);
    }
    if (!imported)
        ThrowCodecError("Can't allocate memory");
}

// libwebp's percentage of the encode, with the request to stop: 0 makes libwebp give up.
int EncodeHook(int percent, const WebPPicture* picture)
{
    return EncodeProgress(*static_cast<const CDibImage*>(picture->user_data), percent, 100) ? 1 : 0;
}

void EncodeStill(const CDibImage& image, CImageStream& stream)
{
    if (!image.IsValid() || image.GetBits() == nullptr)
        ThrowCodecError("No image to write");
    const int32_t width = image.GetWidth(), height = image.GetHeight();
    if (width > WEBP_MAX_DIMENSION || height > WEBP_MAX_DIMENSION)
        ThrowCodecError("WebP: a picture is at most " + std::to_string(WEBP_MAX_DIMENSION) + " pixels wide and high, this one is " +
                        std::to_string(width) + " x " + std::to_string(height));
    // Only the upper end is limited: 250 becomes 100, while -1 stays negative and selects
    // lossless.
    const WebPConfig config = ConfigFor(std::min<int>(image.info.saveQuality, 100));
    WebPPicture picture;
    if (!WebPPictureInit(&picture))
        ThrowCodecError("WebP: library version mismatch");
    const std::unique_ptr<WebPPicture, CPictureFree> ownedPicture(&picture);
    picture.width = width;
    picture.height = height;
    // Set before Import, because it decides whether the import fills ARGB pixels, which lossless
    // coding works on, or YUV planes for lossy coding.
    picture.use_argb = config.lossless;
    Import(picture, image);
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    const std::unique_ptr<WebPMemoryWriter, CMemoryWriterClear> ownedWriter(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    // user_data is a plain void pointer, hence the const_cast; EncodeHook casts it back to const
    // and does not alter the image through it.
    picture.user_data = const_cast<CDibImage*>(&image);
    picture.progress_hook = EncodeHook;
    EncodeProgressOrThrow(image, 0, 100);
    // libwebp reports a user abort when EncodeHook returned 0, which is how a cancelled save is
    // told from a failed one.
    if (!WebPEncode(&config, &picture))
        ThrowCodecError(picture.error_code == VP8_ENC_ERROR_USER_ABORT ? kSaveCancelled
                                                                       : EncodeErrorText(picture.error_code));
    WriteFile(stream, writer, image.info);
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
        // The whole file has been read by now, so here, unlike in ReadFile, too little data means
        // a cut-off file.
        if (status == VP8_STATUS_NOT_ENOUGH_DATA)
            ThrowCodecError("WebP: truncated header");
        if (status != VP8_STATUS_OK)
            ThrowCodecError(StatusText(status));
        // Repeated because ReadFile skips the check when the first bytes do not yet tell the size.
        CheckCap(features);
        // libwebp reads no partial picture: a file shorter than its RIFF size gives nothing.
        if (data.size() < uint64_t(Le32(data.data() + 4)) + 8)
            ThrowCodecError("WebP: truncated file");
        // DecodeAnimation sets the frame count, delay and profile itself, from the demuxer it has
        // open; the still path does the remaining steps here.
        if (features.has_animation) {
            DecodeAnimation(*this, data);
            return true;
        }
        DecodeStill(*this, data, features);
        ReadProfile(*this, data);
        info.frameCount = 1;
        return true;
    });
}

bool CDibImageWebp::Encode(CImageStream& stream)
{
    // A closed stream is turned away only when it is of FileKind; other kinds go on to the
    // encoder.
    if (!stream.IsOpen() && stream.kind == CImageStream::FileKind)
        return false;
    return RunCodec(*this, [&] {
        EncodeStill(*this, stream);
        return true;
    });
}
