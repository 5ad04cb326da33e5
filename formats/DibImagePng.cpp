#include "DibImagePng.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <png.h>

#include "core/ColorProfile.h"
#include "core/EncodeProgress.h"
#include "core/Limits.h"
#include "core/RowsObserver.h"

// libpng reports errors by jumping back to the setjmp in the function that drives it. Those
// functions keep every object with a destructor out of their frame: the library structures and
// the buffers live in a plain record owned by the caller, and are released on both exits.

namespace {

// Ancillary chunks kept, and the largest chunk (or decompressed text/profile) libpng allocates.
constexpr png_uint_32 kPngChunkCacheMax = 128;
constexpr png_alloc_size_t kPngChunkMallocMax = 8u << 20;
constexpr uint8_t kDefaultBackground = 192;

// Lives in the caller's frame so that the cleanup block reads current values after a jump; locals
// of the driver changed since setjmp would be indeterminate. Members must start out null, because
// cleanup frees row whether or not it was allocated.
struct PngReadState {
    png_structp png;
    png_infop info;
    uint8_t* row;
};

struct PngWriteState {
    png_structp png;
    png_infop info;
    uint8_t* row;
    uint8_t* alpha; // opacity made for a transparent colour, when the image has no alpha plane
};

// Keeps the std::string in a frame of its own: inlined into DecodePng, its destructor could be
// jumped over, which is undefined behaviour. The fixed text covers a failed allocation, as an
// exception leaving a noexcept function would end the program.
__attribute__((noinline)) void WriteCapMessage(char* buffer, size_t size, int64_t width, int64_t height) noexcept
{
    try {
        std::snprintf(buffer, size, "%s", PixelCapMessage(width, height).c_str());
    } catch (...) {
        std::snprintf(buffer, size, "Image too large");
    }
}

void PngReadData(png_structp png, png_bytep data, png_size_t length)
{
    auto* stream = static_cast<CImageStream*>(png_get_io_ptr(png));
    if (stream->Read(data, 1, length) != length)
        png_error(png, "Read Error");
}

void PngWriteData(png_structp png, png_bytep data, png_size_t length)
{
    auto* stream = static_cast<CImageStream*>(png_get_io_ptr(png));
    if (stream->Write(data, 1, length) != length)
        png_error(png, "Write Error");
}

void PngFlushData(png_structp png)
{
    auto* stream = static_cast<CImageStream*>(png_get_io_ptr(png));
    if (stream->Flush() != 0)
        png_error(png, "Flush Error");
}

// Keeps the library's message in lastError and returns to the reader's jump target.
void PngReadError(png_structp png, png_const_charp message)
{
    // DecodePng registers the lastError array itself as the error pointer, so a longer message is
    // cut to the array's size and stays terminated.
    auto* lastError = static_cast<char*>(png_get_error_ptr(png));
    std::snprintf(lastError, sizeof(ImageInfo::lastError), "%s", message);
    png_longjmp(png, 1);
}

// Warnings about damaged ancillary data are not shown: the image still reads.
void PngQuietWarning(png_structp, png_const_charp) {}

// 2-bit samples to the 4-bit packing of the image, in place, from the last pixel backwards.
void Expand2To4(uint8_t* row, uint32_t width)
{
    // Pixel x moves to byte x / 2, at or after its source byte x / 4, so going backwards
    // overwrites only pixels already moved. Byte 0x1B holds 0, 1, 2, 3: pixels 3 and 2 turn byte 1
    // into 0x23, then pixels 1 and 0 turn byte 0 into 0x01.
    for (uint32_t x = width; x-- > 0;) {
        const uint8_t v = uint8_t((row[x >> 2] >> (6 - 2 * (x & 3))) & 3);
        const int shift = 4 - 4 * int(x & 1);
        uint8_t& b = row[x >> 1];
        // Replaces one nibble only: when pixel 1 goes into byte 0, pixel 0 is still waiting in the
        // top two bits of that byte.
        b = uint8_t((b & ~(0x0F << shift)) | (v << shift));
    }
}

void SwapRedBlue(uint8_t* row, uint32_t width)
{
    for (uint32_t x = 0; x < width; x++) {
        uint8_t t = row[3 * x];
        row[3 * x] = row[3 * x + 2];
        row[3 * x + 2] = t;
    }
}

// Splits a library row into the image's colour row and its separate alpha plane. It must stay the
// exact inverse of LoadRgba, since interlaced reading passes rows through both.
void StoreRgba(uint8_t* dest, uint8_t* alpha, const uint8_t* src, uint32_t width)
{
    for (uint32_t x = 0; x < width; x++) {
        dest[3 * x] = src[4 * x + 2];
        dest[3 * x + 1] = src[4 * x + 1];
        dest[3 * x + 2] = src[4 * x];
        alpha[x] = src[4 * x + 3];
    }
}

void LoadRgba(uint8_t* dest, const uint8_t* src, const uint8_t* alpha, uint32_t width)
{
    for (uint32_t x = 0; x < width; x++) {
        dest[4 * x] = src[3 * x + 2];
        dest[4 * x + 1] = src[3 * x + 1];
        dest[4 * x + 2] = src[3 * x];
        dest[4 * x + 3] = alpha[x];
    }
}

// The background the library flattens transparency against when the file names none: gray 192,
// given in the file's own sample range for gray files below 8 bits.
png_color_16 DefaultBackground(int colorType, int bitDepth)
{
    png_color_16 bg{};
    bg.red = bg.green = bg.blue = kDefaultBackground;
    bg.gray = kDefaultBackground;
    if ((colorType & PNG_COLOR_MASK_COLOR) == 0 && bitDepth < 8) {
        // Scales with rounding: for 4-bit gray, (192 * 15 + 127) / 255 gives 11; 2-bit gray gives
        // 2 and 1-bit gray gives 1.
        const unsigned top = (1u << bitDepth) - 1;
        bg.gray = png_uint_16((kDefaultBackground * top + 127) / 255);
    }
    return bg;
}

// ---- Colour ----

// gAMA and cHRM values in the chunks' units of 1/100000.
constexpr png_fixed_point kPngUnit = 100000;
// The gAMA a file written as sRGB gives (1/2.2) and how far one may be to count as that.
constexpr png_fixed_point kSrgbFileGamma = 45455;
constexpr png_fixed_point kSrgbGammaTolerance = 100;
constexpr png_fixed_point kSrgbChromaticityTolerance = 200;

bool NearSrgbChromaticities(const std::array<double, 8>& c)
{
    for (size_t i = 0; i < c.size(); i++)
        if (std::fabs(c[i] - kSrgbChromaticities[i]) * kPngUnit > kSrgbChromaticityTolerance)
            return false;
    return true;
}

// The profile the colour chunks describe: iCCP as it is; an sRGB chunk needs none; gAMA and cHRM
// make a matrix-shaper profile (sRGB primaries with gAMA alone, the sRGB curve with cHRM
// alone). A gAMA of 1/2.2 with sRGB's chromaticities (or none) is what writers put for sRGB
// pictures, and is taken as sRGB.
ProfileBytes ColourChunksProfile(png_structp png, png_infop info)
{
    png_charp name = nullptr;
    int compression = 0;
    png_bytep data = nullptr;
    png_uint_32 length = 0;
    if (png_get_iCCP(png, info, &name, &compression, &data, &length) != 0 && data != nullptr && length > 0)
        return ProfileBytes(data, data + length);
    int intent = 0;
    if (png_get_sRGB(png, info, &intent) != 0)
        return {};
    png_fixed_point fileGamma = 0;
    const bool hasGamma = png_get_gAMA_fixed(png, info, &fileGamma) != 0 && fileGamma > 0;
    png_fixed_point f[8] = {};
    const bool hasChromaticities =
        png_get_cHRM_fixed(png, info, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6], &f[7]) != 0;
    std::array<double, 8> c = kSrgbChromaticities;
    if (hasChromaticities)
        for (size_t i = 0; i < c.size(); i++)
            c[i] = double(f[i]) / kPngUnit;
    // The file gives the encoding exponent; the profile's curve decodes with its inverse.
    const double gamma = hasGamma ? double(kPngUnit) / fileGamma : 0;
    const bool usableGamma = gamma >= 0.1 && gamma <= 10;
    if (!usableGamma && !hasChromaticities)
        return {};
    if (std::abs(fileGamma - kSrgbFileGamma) <= kSrgbGammaTolerance && NearSrgbChromaticities(c))
        return {};
    char description[64];
    if (usableGamma)
        std::snprintf(description, sizeof(description), "PNG gAMA %.5f%s", double(fileGamma) / kPngUnit,
                      hasChromaticities ? ", cHRM" : "");
    else
        std::snprintf(description, sizeof(description), "PNG cHRM");
    return MakeRgbProfile(c, usableGamma ? gamma : 0, description);
}

// The image's profile from the colour chunks; a block that cannot be had leaves it without.
__attribute__((noinline)) void ReadColourChunks(png_structp png, png_infop info, CDibImage& image) noexcept
{
    try {
        ProfileBytes bytes = ColourChunksProfile(png, info);
        if (!bytes.empty())
            image.info.iccProfile = std::make_shared<const ProfileBytes>(std::move(bytes));
    } catch (...) {
        image.info.iccProfile.reset();
    }
}

__attribute__((noinline)) bool DecodePng(CDibImage& image, PngReadState& s, CImageStream& stream)
{
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (s.png == nullptr) {
        image.SetLastError("Failed to create PNG structure");
        return false;
    }
    s.info = png_create_info_struct(s.png);
    if (s.info == nullptr) {
        png_destroy_read_struct(&s.png, nullptr, nullptr);
        image.SetLastError("Failed to initialize PNG info structure");
        return false;
    }
    if (setjmp(png_jmpbuf(s.png))) {
        std::free(s.row);
        s.row = nullptr;
        png_destroy_read_struct(&s.png, &s.info, nullptr);
        return false;
    }
    png_structp png = s.png;
    png_infop info = s.info;
    png_set_read_fn(png, &stream, PngReadData);
    png_set_error_fn(png, image.info.lastError, PngReadError, PngQuietWarning);
    const uint64_t cap = MaxPixels() < PNG_UINT_31_MAX ? MaxPixels() : PNG_UINT_31_MAX;
    png_set_user_limits(png, png_uint_32(cap), png_uint_32(cap));
    png_set_chunk_cache_max(png, kPngChunkCacheMax);
    png_set_chunk_malloc_max(png, kPngChunkMallocMax);
    png_read_info(png, info);
    ReadColourChunks(png, info, image);

    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, &interlace, nullptr, nullptr);
    if (!PixelCapAllows(width, height)) {
        char message[256];
        WriteCapMessage(message, sizeof(message), width, height);
        png_error(png, message);
    }
    const int pixelDepth = png_get_channels(png, info) * bitDepth;

    // Background and alpha decisions.
    int type = colorType;
    png_color_16p fileBackground = nullptr;
    const bool hasBackground = png_get_bKGD(png, info, &fileBackground) != 0 && fileBackground != nullptr;
    if (pixelDepth != 32) {
        if (hasBackground) {
            png_set_background(png, fileBackground, PNG_BACKGROUND_GAMMA_FILE, 1, 1.0);
        } else {
            png_color_16 bg = DefaultBackground(colorType, bitDepth);
            png_set_background(png, &bg, PNG_BACKGROUND_GAMMA_SCREEN, 0, 1.0);
        }
        if (pixelDepth > 16)
            type = PNG_COLOR_TYPE_RGB;
    } else if (hasBackground) {
        image.info.transparentColor = RGBQUAD{uint8_t(fileBackground->blue), uint8_t(fileBackground->green),
                                              uint8_t(fileBackground->red), 0};
    }
    if (bitDepth == 16)
        png_set_strip_16(png);

    const uint32_t bpp = pixelDepth > 16 ? 24 : (pixelDepth == 16 ? 8 : uint32_t(pixelDepth));
    if (image.Create(int32_t(width), int32_t(height), bpp, IMAGE_FORMAT_PNG) == nullptr)
        png_error(png, "Can't allocate memory");

    // Palette, taken before the library applies its transformations to it.
    png_colorp palette = nullptr;
    int paletteEntries = 0;
    if (png_get_PLTE(png, info, &palette, &paletteEntries) != 0 && palette != nullptr) {
        image.SetPalette(reinterpret_cast<const uint8_t*>(palette), uint32_t(paletteEntries));
    } else if (bitDepth == 2) {
        for (uint8_t i = 0; i < 4; i++)
            image.SetPaletteColor(i, uint8_t(i * 85), uint8_t(i * 85), uint8_t(i * 85), 0);
    } else {
        image.SetGrayPalette();
    }

    // Transparency of a palette file: one fully transparent entry, or an opacity per entry.
    png_bytep trans = nullptr;
    int transEntries = 0;
    png_color_16p transColor = nullptr;
    RGBQUAD* pal = image.GetPalette();
    if (png_get_tRNS(png, info, &trans, &transEntries, &transColor) != 0 && trans != nullptr && pal != nullptr &&
        transEntries > 0) {
        const uint32_t n = uint32_t(transEntries) < image.header.biClrUsed ? uint32_t(transEntries)
                                                                           : image.header.biClrUsed;
        for (uint32_t i = 0; i < n; i++)
            pal[i].rgbReserved = trans[i];
        if (transEntries == 1 && trans[0] == 0) {
            image.info.transparentIndex = 0;
        } else {
            image.info.alphaPaletteEnabled = true;
            for (uint32_t i = n; i < image.header.biClrUsed; i++)
                pal[i].rgbReserved = 255;
        }
    }

    const bool withAlpha =
        type == PNG_COLOR_TYPE_RGB_ALPHA || (type == PNG_COLOR_TYPE_GRAY_ALPHA && pixelDepth == 32);
    if (withAlpha) {
        if (type == PNG_COLOR_TYPE_GRAY_ALPHA) {
            png_set_gray_to_rgb(png);
            png_set_expand(png);
        }
        png_set_filler(png, 255, PNG_FILLER_AFTER);
        if (!image.AlphaCreate())
            png_error(png, "Can't allocate memory");
    }

    const bool interlaced = interlace != PNG_INTERLACE_NONE;
    const int passes = interlaced ? png_set_interlace_handling(png) : 1;
    // Rows already in the stored layout (colour turned to blue, green, red by the library) are
    // read straight into the image.
    const bool direct = !withAlpha && !interlaced && bitDepth != 2;
    if (direct && type == PNG_COLOR_TYPE_RGB)
        png_set_bgr(png);
    png_read_update_info(png, info);

    size_t bufferSize = size_t((pixelDepth + 7) / 8) * width + 10;
    if (bufferSize < image.info.rowBytes)
        bufferSize = image.info.rowBytes;
    if (bufferSize < png_get_rowbytes(png, info))
        png_error(png, "Unexpected PNG row size");
    s.row = static_cast<uint8_t*>(std::calloc(bufferSize, 1));
    if (s.row == nullptr)
        png_error(png, "Can't allocate memory");

    // PNG rows run top first, stored rows bottom-up. Rows of an interlaced file are completed
    // pass by pass on top of what the earlier passes stored.
    const int32_t h = int32_t(height);
    const uint32_t rowBytes = image.info.rowBytes;
    uint8_t* alphaPlane = image.GetAlphaPlane();
    if (direct && png_get_rowbytes(png, info) <= rowBytes) {
        CRowsObserver* observer = CurrentRowsObserver();
        for (int32_t j = 0; j < h; j++) {
            png_read_row(png, image.RowAddress(h - 1 - j), nullptr);
            if (observer != nullptr && ((j & 15) == 15 || j == h - 1))
                observer->TopRowsDecoded(image, j + 1);
        }
    } else if (direct) {
        png_error(png, "Unexpected PNG row size");
    }
    for (int pass = 0; pass < passes && !direct; pass++) {
        const bool lastPass = pass == passes - 1;
        for (int32_t j = 0; j < h; j++) {
            const int32_t target = h - 1 - j;
            uint8_t* dest = image.RowAddress(target);
            if (withAlpha) {
                uint8_t* alpha = alphaPlane + size_t(target) * width;
                if (pass > 0)
                    LoadRgba(s.row, dest, alpha, width);
                png_read_row(png, s.row, nullptr);
                StoreRgba(dest, alpha, s.row, width);
                continue;
            }
            if (pass > 0)
                std::memcpy(s.row, dest, rowBytes);
            png_read_row(png, s.row, nullptr);
            if (lastPass) {
                if (type == PNG_COLOR_TYPE_RGB)
                    SwapRedBlue(s.row, width);
                else if (bitDepth == 2)
                    Expand2To4(s.row, width);
            }
            std::memcpy(dest, s.row, rowBytes);
        }
    }
    std::free(s.row);
    s.row = nullptr;
    png_read_end(png, nullptr);
    png_destroy_read_struct(&s.png, &s.info, nullptr);
    return true;
}

// A 24-bit image's opacity as written: its alpha plane, or one made for the transparent colour
// (0 exactly at pixels of that colour, 255 elsewhere), written into the plane when there is one.
uint8_t* OpacityForTransparentColor(CDibImage& image, PngWriteState& s)
{
    uint8_t* alpha = image.GetAlphaPlane();
    if (image.info.transparentIndex < 0)
        return alpha;
    const uint32_t width = uint32_t(image.GetWidth());
    if (alpha == nullptr) {
        // The state record owns this buffer, so a later library error frees it too. An empty image
        // asks for one byte, since malloc(0) may return null and look like a failure.
        s.alpha = static_cast<uint8_t*>(std::malloc(image.PixelCount() ? image.PixelCount() : 1));
        if (s.alpha == nullptr)
            png_error(s.png, "Can't allocate memory");
        std::memset(s.alpha, 255, image.PixelCount());
        alpha = s.alpha;
    }
    const RGBQUAD key = image.GetTransColor();
    for (int32_t y = 0; y < image.GetHeight(); y++) {
        const uint8_t* px = image.RowAddress(y);
        uint8_t* a = alpha + size_t(y) * width;
        for (uint32_t x = 0; x < width; x++, px += 3)
            if (px[0] == key.rgbBlue && px[1] == key.rgbGreen && px[2] == key.rgbRed)
                a[x] = 0;
    }
    return alpha;
}

// Palette images: PLTE of every entry, and tRNS for a transparent index (moved to entry 0) or
// for per-entry opacity.
void SetPaletteChunks(CDibImage& image, png_structp png, png_infop info)
{
    const uint32_t entries = image.header.biClrUsed;
    png_byte trans[256];
    int transEntries = 0;
    const int32_t index = image.info.transparentIndex;
    // tRNS lists opacities from entry 0 upwards, so a transparent colour at entry 0 needs one byte
    // where entry 5 would need six. The swap changes the image itself, so its recorded index and
    // the one in ghostOf must follow. An index outside the palette writes no transparency.
    if (index >= 0 && uint32_t(index) < entries) {
        if (index != 0)
            image.SwapIndex(0, uint8_t(index));
        image.info.transparentIndex = 0;
        if (image.info.ghostOf != nullptr)
            image.info.ghostOf->info.transparentIndex = 0;
        trans[0] = 0;
        transEntries = 1;
    }
    // Fetched after SwapIndex, so that PLTE agrees with the reordered pixels.
    const RGBQUAD* pal = image.GetPalette();
    if (image.info.alphaPaletteEnabled) {
        for (uint32_t i = 0; i < entries; i++)
            trans[i] = pal[i].rgbReserved;
        transEntries = int(entries);
    }
    png_color plte[256];
    for (uint32_t i = 0; i < entries; i++)
        plte[i] = png_color{pal[i].rgbRed, pal[i].rgbGreen, pal[i].rgbBlue};
    png_set_PLTE(png, info, plte, int(entries));
    if (transEntries > 0)
        png_set_tRNS(png, info, trans, transEntries, nullptr);
}

// An iCCP chunk for the profile (may be null), named as other writers name it.
void SetProfileChunk(png_structp png, png_infop info, const ProfileBytes* profile)
{
    if (profile != nullptr && profile->size() <= PNG_UINT_31_MAX)
        png_set_iCCP(png, info, "ICC Profile", PNG_COMPRESSION_TYPE_BASE, profile->data(),
                     png_uint_32(profile->size()));
}

// Before row y (stored order, written from the top) goes out: the rows done so far are reported,
// and a save asked to stop ends here through libpng's error exit.
void PngRowProgress(png_structp png, const CDibImage& image, int32_t y)
{
    const int32_t height = image.header.biHeight;
    if (!EncodeProgress(image, height - 1 - y, height))
        png_error(png, kSaveCancelled);
}

__attribute__((noinline)) bool EncodePng(CDibImage& image, PngWriteState& s, CImageStream& stream,
                                         const ProfileBytes* profile)
{
    s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (s.png == nullptr) {
        image.SetLastError("Failed to create PNG structure");
        return false;
    }
    s.info = png_create_info_struct(s.png);
    if (s.info == nullptr) {
        png_destroy_write_struct(&s.png, nullptr);
        image.SetLastError("Failed to initialize PNG info structure");
        return false;
    }
    if (setjmp(png_jmpbuf(s.png))) {
        std::free(s.row);
        s.row = nullptr;
        std::free(s.alpha);
        s.alpha = nullptr;
        png_destroy_write_struct(&s.png, &s.info);
        image.SetLastError(SaveStopRequested(image) ? kSaveCancelled : "Error saving PNG file");
        return false;
    }
    png_structp png = s.png;
    png_infop info = s.info;
    png_set_write_fn(png, &stream, PngWriteData, PngFlushData);
    png_set_error_fn(png, image.info.lastError, PngReadError, PngQuietWarning);
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    // A profile libpng finds fault with is left out of the file, not a failed save.
    png_set_benign_errors(png, 1);

    const uint32_t width = uint32_t(image.header.biWidth);
    const int32_t height = image.header.biHeight;
    const int bpp = image.header.biBitCount;
    const uint32_t rowBytes = image.info.rowBytes;
    if (bpp <= 8 && image.GetPalette() != nullptr) {
        png_set_IHDR(png, info, width, png_uint_32(height), bpp, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        SetPaletteChunks(image, png, info);
        SetProfileChunk(png, info, profile);
        png_write_info(png, info);
        s.row = static_cast<uint8_t*>(std::malloc(size_t(rowBytes) + 10));
        if (s.row == nullptr)
            png_error(png, "Can't allocate memory");
        for (int32_t y = height - 1; y >= 0; y--) {
            PngRowProgress(png, image, y);
            std::memcpy(s.row, image.RowAddress(y), rowBytes);
            png_write_row(png, s.row);
        }
    } else {
        const uint8_t* alpha = OpacityForTransparentColor(image, s);
        if (alpha != nullptr) {
            png_set_IHDR(png, info, width, png_uint_32(height), 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                         PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
            SetProfileChunk(png, info, profile);
        png_write_info(png, info);
            s.row = static_cast<uint8_t*>(std::malloc(size_t(width) * 4 + 10));
            if (s.row == nullptr)
                png_error(png, "Can't allocate memory");
            const uint32_t alphaMax = image.info.alphaMax;
            for (int32_t y = height - 1; y >= 0; y--) {
                PngRowProgress(png, image, y);
                const uint8_t* px = image.RowAddress(y);
                const uint8_t* a = alpha + size_t(y) * width;
                for (uint32_t x = 0; x < width; x++) {
                    s.row[4 * x] = px[3 * x + 2];
                    s.row[4 * x + 1] = px[3 * x + 1];
                    s.row[4 * x + 2] = px[3 * x];
                    s.row[4 * x + 3] = uint8_t(a[x] * alphaMax / 255);
                }
                png_write_row(png, s.row);
            }
        } else {
            png_set_IHDR(png, info, width, png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                         PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
            SetProfileChunk(png, info, profile);
        png_write_info(png, info);
            s.row = static_cast<uint8_t*>(std::malloc(size_t(rowBytes) + 10));
            if (s.row == nullptr)
                png_error(png, "Can't allocate memory");
            for (int32_t y = height - 1; y >= 0; y--) {
                PngRowProgress(png, image, y);
                std::memcpy(s.row, image.RowAddress(y), rowBytes);
                SwapRedBlue(s.row, width);
                png_write_row(png, s.row);
            }
        }
    }
    std::free(s.row);
    s.row = nullptr;
    std::free(s.alpha);
    s.alpha = nullptr;
    png_write_end(png, info);
    png_destroy_write_struct(&s.png, &s.info);
    return true;
}

} // namespace

bool CDibImagePng::Decode(CImageStream& stream)
{
    PngReadState state{};
    return DecodePng(*this, state, stream);
}

bool CDibImagePng::Encode(CImageStream& stream)
{
    if (!stream.IsOpen() && stream.kind == CImageStream::FileKind)
        return false;
    if (GetBits() == nullptr) {
        SetLastError("No image to write");
        return false;
    }
    PngWriteState state{};
    return EncodePng(*this, state, stream, ProfileToEmbed(*this, false));
}
