// Writes the seed inputs of the fuzz targets: small images saved by our own writers, and hand-made
// variants the writers never produce (run-length BMP and TGA, PCX, interlaced and animated GIF,
// progressive JPEG and JPEG with Exif blocks, interlaced and 16-bit PNG, compressed, tiled and
// multi-page TIFF), WebP files from libwebp's encoders (lossless, lossy, alpha, animated), AVIF
// files from libavif's (lossless, lossy, alpha, 10 and 12 bits, a sequence) and HEIF files from
// heif-enc (near-lossless, lossy, alpha, 10 and 12 bits, several images), besides those of our
// WebP and AVIF writers (with a colour profile).
// Usage: fuzz_make_seeds OUTDIR  (makes OUTDIR/<target>/<name>)
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <jpeglib.h>
}
#include <png.h>
#include <tiffio.h>

#include "core/ColorProfile.h"
#include "core/DibImage.h"
#include "core/ImageStream.h"
#include "unit/AvifTestUtil.h"
#include "unit/HeifTestUtil.h"
#include "unit/ExifTestUtil.h"
#include "unit/WebpTestUtil.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Set once by main before any seed function runs; Save and LibTiff build their paths from it.
fs::path outDir;

// Replaces a file of the same name. An encoder that failed hands over an empty vector, which still
// leaves a file of zero length; a file that cannot be opened is skipped and the run goes on.
void Save(const std::string& target, const std::string& name, const Bytes& bytes)
{
    fs::create_directories(outDir / target);
    FILE* f = std::fopen((outDir / target / name).c_str(), "wb");
    if (f == nullptr)
        return;
    // data() of an empty vector may be null, and fwrite must not be given a null buffer.
    if (!bytes.empty())
        std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Low byte first, as BMP, TGA and ICO store their numbers; bits above the 16th are dropped.
void Put16(Bytes& b, uint32_t v) { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); }
// Low half first, so 1078 (0x436) becomes the bytes 36 04 00 00.
void Put32(Bytes& b, uint32_t v) { Put16(b, v & 0xFFFF); Put16(b, v >> 16); }

// Gives the same image for the same size, depth and seed, so seeds do not change from run to run.
// It overwrites the whole palette: a caller that needs a gray one must set it afterwards. The
// pixel loop covers the full stored row, padding included: with seed 0, bytes 0 to 2 of row 0 are
// 0, bytes 3 to 5 are 37, and row 1 repeats row 0.
void FillRandom(CDibImage& img, uint32_t seed)
{
    std::mt19937 rng(seed);
    if (RGBQUAD* pal = img.GetPalette())
        for (uint32_t i = 0; i < img.header.biClrUsed; i++)
            pal[i] = RGBQUAD{uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), 0};
    // Blocks of one colour, so run-length and LZW coders have runs to find.
    for (int32_t y = 0; y < img.GetHeight(); y++)
        for (uint32_t b = 0; b < img.info.rowBytes; b++)
            img.RowAddress(y)[b] = uint8_t((b / 3 + y / 2) * 37 + seed);
}

// Saves the image to a memory stream and copies the bytes out, since the stream ends with this
// function. A refusal by the writer gives an empty vector, which callers that patch the result by
// offset check for or rely on not getting.
Bytes Encode(CDibImage& img, uint32_t code)
{
    CImageStream stream(CImageStream::MemoryKind);
    if (!img.Encode(stream, code))
        return {};
    return Bytes(stream.Data(), stream.Data() + stream.Size());
}

// Pixels from the seed and, when asked, an alpha plane of ramps.
void FillForWriter(CDibImage& img, uint32_t seed, bool alpha)
{
    FillRandom(img, seed);
    // Without an alpha plane the image simply stays opaque. The ramp wraps at 256: in row 0, x = 6
    // gives 240 and x = 7 gives 280 - 256 = 24.
    if (alpha && img.AlphaCreate())
        for (int32_t y = 0; y < img.GetHeight(); y++)
            for (int32_t x = 0; x < img.GetWidth(); x++)
                img.AlphaSetPixel(x, y, uint8_t(x * 40 + y * 3));
}

// Makes one image, fills it and saves it in the same format. The fill seed mixes depth and width,
// so a 13-pixel-wide image at 24 bits uses 24 * 7 + 13 = 181 and differs from its 8-bit sibling.
Bytes Writer(uint32_t code, int32_t w, int32_t h, uint32_t bpp, bool alpha = false, int32_t transparent = -1)
{
    CDibImage img(w, h, bpp, code);
    FillForWriter(img, bpp * 7 + uint32_t(w), alpha);
    img.info.transparentIndex = transparent;
    return Encode(img, code);
}

// ---- BMP ----

Bytes BmpFile(int32_t w, int32_t h, uint16_t bpp, uint32_t compression, const Bytes& extra, const Bytes& pixels)
{
    Bytes b{'B', 'M'};
    // The pixels start behind the 14-byte file header, the 40-byte info header and whatever extra
    // holds, a palette or the colour masks. With 256 palette entries that is 54 + 1024 = 1078.
    const uint32_t offBits = 14 + 40 + uint32_t(extra.size());
    Put32(b, offBits + uint32_t(pixels.size()));
    Put32(b, 0);
    Put32(b, offBits);
    Put32(b, 40);
    Put32(b, uint32_t(w));
    // A positive height means the rows are stored bottom-up.
    Put32(b, uint32_t(h));
    Put16(b, 1);
    Put16(b, bpp);
    Put32(b, compression);
    Put32(b, uint32_t(pixels.size()));
    Put32(b, 2835);
    Put32(b, 2835);
    // Zero colours used stands for the full table of the depth, so extra must hold 256 entries at
    // 8 bits and 16 at 4 bits.
    Put32(b, 0);
    Put32(b, 0);
    b.insert(b.end(), extra.begin(), extra.end());
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

// Four bytes an entry in the order of a BMP table: blue, green, red and a reserved zero. The
// values wrap at 256, so with 256 entries blue runs through its range many times.
Bytes Palette(uint32_t n)
{
    Bytes p;
    for (uint32_t i = 0; i < n; i++) {
        p.push_back(uint8_t(i * 17));
        p.push_back(uint8_t(255 - i));
        p.push_back(uint8_t(i * 5));
        p.push_back(0);
    }
    return p;
}

void BmpSeeds()
{
    // A width of 13 fills no row evenly, so the writer has to pad: at 24 bits a row is 39 bytes of
    // pixels stored as 40.
    for (uint32_t bpp : {1u, 4u, 8u, 24u})
        Save("bmp", "writer_" + std::to_string(bpp), Writer(IMAGE_FORMAT_BMP, 13, 7, bpp));
    // RLE8: an encoded run, an absolute run, a delta, end of line, end of bitmap.
    Save("bmp", "rle8", BmpFile(8, 4, 8, 1, Palette(256),
                                {4, 7, 0, 3, 1, 2, 3, 0, 0, 0, 2, 1, 1, 5, 9, 0, 0, 8, 2, 0, 0, 0, 1}));
    // Compression 2 is RLE4. The bytes are six pixels alternating 1 and 2, an absolute run of 3,
    // 4, 5, 6 whose two bytes need no padding to end on a 16-bit boundary, end of line, eight
    // pixels alternating A and B, and end of bitmap.
    Save("bmp", "rle4", BmpFile(8, 3, 4, 2, Palette(16), {6, 0x12, 0, 4, 0x34, 0x56, 0, 0, 8, 0xAB, 0, 1}));
    // Rows of four 16-bit pixels are 8 bytes, already a multiple of four, so no padding is
    // written. The largest value, 11 * 0x1234 = 0xC83C, still fits.
    Bytes px16;
    for (int i = 0; i < 4 * 3; i++)
        Put16(px16, uint32_t(i * 0x1234));
    // Compression 3 takes the red, green and blue masks from right behind the info header, here 5,
    // 6 and 5 bits. They pass as extra, which moves the pixel offset to 54 + 12 = 66.
    Bytes masks;
    Put32(masks, 0xF800);
    Put32(masks, 0x07E0);
    Put32(masks, 0x001F);
    Save("bmp", "bitfields16", BmpFile(4, 3, 16, 3, masks, px16));
    // The same pixel bytes without masks: uncompressed 16-bit BMP means 5 bits for each colour, so
    // the colours differ from those of the file above.
    Save("bmp", "rgb555", BmpFile(4, 3, 16, 0, {}, px16));
    Bytes px32;
    for (int i = 0; i < 3 * 2 * 4; i++)
        px32.push_back(uint8_t(i * 11));
    Save("bmp", "rgb32", BmpFile(3, 2, 32, 0, {}, px32));
    Bytes topDown = Writer(IMAGE_FORMAT_BMP, 5, 4, 8);
    // The height field lies at offset 22, 14 bytes of file header plus 8 into the info header.
    // Storing -4 for a height of 4 marks the rows as top-down and leaves the pixel data as it is.
    // The size test also skips the seed when the writer returned nothing.
    if (topDown.size() > 26) {
        const int32_t negative = -4;
        std::memcpy(&topDown[22], &negative, 4);
        Save("bmp", "topdown", topDown);
    }
    // OS/2 core header with a 3-byte palette.
    Bytes core{'B', 'M'};
    Put32(core, 14 + 12 + 6 + 4);
    Put32(core, 0);
    Put32(core, 14 + 12 + 6);
    // The header size of 12 tells a reader that this is the core header, whose width, height,
    // planes and depth are 16 bits each.
    Put32(core, 12);
    Put16(core, 2);
    Put16(core, 2);
    Put16(core, 1);
    Put16(core, 1);
    // Black and white as 3-byte entries, then two one-bit rows padded to four bytes. 0x80 sets the
    // left pixel of the bottom row, 0x40 the right pixel of the top one.
    core.insert(core.end(), {0, 0, 0, 255, 255, 255, 0x80, 0, 0, 0, 0x40, 0, 0, 0});
    Save("bmp", "core", core);
}

// ---- GIF ----

void GifSeeds()
{
    Save("gif", "writer_1", Writer(IMAGE_FORMAT_GIF, 9, 5, 1));
    Save("gif", "writer_4", Writer(IMAGE_FORMAT_GIF, 17, 6, 4, false, 3));
    const Bytes g8 = Writer(IMAGE_FORMAT_GIF, 20, 11, 8);
    Save("gif", "writer_8", g8);
    // The same data marked interlaced.
    const Bytes small = Writer(IMAGE_FORMAT_GIF, 3, 9, 4);
    // 6 bytes of signature and 7 of screen descriptor, then 16 colours of 3 bytes: 61. The offset
    // holds only for files written at 4 bits, so every file cut or patched with it below is made
    // at that depth.
    const size_t screenEnd = 13 + 3 * 16;
    // Layout written: screen + table, graphic control (8 bytes), descriptor (10 bytes), data, trailer.
    Bytes interlaced = small;
    if (interlaced.size() > screenEnd + 8 + 10) {
        // The last of the descriptor's 10 bytes holds the flags, and 0x40 is the interlace bit.
        // The rows stay in their stored order, so a reader puts them elsewhere; nine rows are
        // enough for all four passes (0 and 8, then 4, then 2 and 6, then the odd ones).
        interlaced[screenEnd + 8 + 9] |= 0x40;
        Save("gif", "interlaced", interlaced);
    }
    // Two frames: the second "do not dispose" with an offset, a comment and a loop count.
    const Bytes a = Writer(IMAGE_FORMAT_GIF, 6, 6, 4);
    const Bytes b = Writer(IMAGE_FORMAT_GIF, 3, 2, 4, false, 1);
    // Only the screen and colour table of the first file are kept, so the second frame's indices
    // are looked up in the first file's colours.
    Bytes anim(a.begin(), a.begin() + long(screenEnd));
    // The application block that carries the loop count; its last two data bytes are the count,
    // and 0 means loop without end.
    const Bytes netscape{0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0};
    anim.insert(anim.end(), netscape.begin(), netscape.end());
    const Bytes comment{0x21, 0xFE, 5, 'h', 'e', 'l', 'l', 'o', 0};
    anim.insert(anim.end(), comment.begin(), comment.end());
    // Leaves out the first file's last byte, the trailer, because a reader would stop there. The
    // second file keeps its own trailer, which ends the animation.
    anim.insert(anim.end(), a.begin() + long(screenEnd), a.end() - 1);
    Bytes second(b.begin() + long(screenEnd), b.end());
    // Byte 3 of the graphic control block holds the flags. The mask clears the three disposal bits
    // and 0x04 sets them to 1, leaving the transparency bit as the writer set it.
    second[3] = uint8_t((second[3] & ~0x1C) | 0x04);
    // Only the low bytes of the offsets are set. At (2, 1) the 3 x 2 frame covers columns 2 to 4
    // and rows 1 to 2, inside the 6 x 6 screen.
    second[8 + 1] = 2; // left
    second[8 + 3] = 1; // top
    anim.insert(anim.end(), second.begin(), second.end());
    Save("gif", "animated", anim);
}

// ---- PCX ----

Bytes PcxRle(const Bytes& line)
{
    Bytes out;
    for (size_t i = 0; i < line.size();) {
        size_t n = 1;
        // A run stops at 63 because the count has only the low six bits of its byte.
        while (i + n < line.size() && line[i + n] == line[i] && n < 63)
            n++;
        // A byte with both top bits set would be read as a count, so even a single one needs a
        // count of 1 before it. 5, 5, 5 becomes C3 05, a lone 200 becomes C1 C8, and a lone 29
        // stays as it is.
        if (n > 1 || (line[i] & 0xC0) == 0xC0)
            out.push_back(uint8_t(0xC0 | n));
        out.push_back(line[i]);
        i += n;
    }
    return out;
}

// Builds a whole file from a zeroed 128-byte header and packed rows. Only the low bytes of the
// sizes are written, so width and height must stay within 256 and a plane's line within 255 bytes.
Bytes PcxFile(int w, int h, int bits, int planes, bool vgaPalette)
{
    // The line of one plane, rounded up to an even number of bytes: 13 pixels at 1 bit give 2
    // bytes, 7 pixels at 4 bits give 4.
    const int bytesPerLine = ((w * bits + 15) / 16) * 2;
    Bytes f(128, 0);
    f[0] = 10;
    f[1] = 5;
    f[2] = 1;
    f[3] = uint8_t(bits);
    // The header holds the last column and row, not the size; the first ones stay 0.
    f[8] = uint8_t(w - 1);
    f[10] = uint8_t(h - 1);
    f[12] = 72;
    f[14] = 72;
    // The 16-colour palette inside the header, used by files of few colours; the 256-colour one
    // goes behind the pixels.
    for (int i = 0; i < 48; i++)
        f[16 + i] = uint8_t(i * 5);
    f[65] = uint8_t(planes);
    f[66] = uint8_t(bytesPerLine);
    f[68] = 1;
    // Each row stores its planes one after the other. Every plane line is packed by itself, so no
    // run crosses into the next plane or row.
    for (int y = 0; y < h; y++)
        for (int p = 0; p < planes; p++) {
            Bytes line(static_cast<size_t>(bytesPerLine), 0);
            for (int x = 0; x < bytesPerLine; x++)
                line[size_t(x)] = uint8_t((x / 3 + y + p) * 29);
            const Bytes packed = PcxRle(line);
            f.insert(f.end(), packed.begin(), packed.end());
        }
    // Readers look for this palette from the end of the file: the marker 12 must stand exactly 769
    // bytes before it, so nothing may be appended after the 768 colour bytes.
    if (vgaPalette) {
        f.push_back(12);
        for (int i = 0; i < 768; i++)
            f.push_back(uint8_t(i));
    }
    return f;
}

// The depth goes with the number of planes: 1 bit in 4 planes gives 16 colours, 8 bits in 3 planes
// gives full colour, and only the 8-bit single-plane file needs the palette at the end.
void PcxSeeds()
{
    Save("pcx", "mono", PcxFile(13, 5, 1, 1, false));
    Save("pcx", "planes4", PcxFile(9, 4, 1, 4, false));
    Save("pcx", "planes3", PcxFile(9, 4, 1, 3, false));
    Save("pcx", "nibbles", PcxFile(7, 3, 4, 1, false));
    Save("pcx", "bits2", PcxFile(7, 3, 2, 1, false));
    Save("pcx", "vga", PcxFile(10, 6, 8, 1, true));
    Save("pcx", "rgb", PcxFile(6, 5, 8, 3, false));
}

// ---- TGA ----

Bytes TgaHeader(uint8_t type, int w, int h, uint8_t depth, uint8_t descriptor, bool map)
{
    // The first 12 of the header's 18 bytes. The leading 2 announces the two id bytes appended
    // below; with a map, the header states 4 entries of 24 bits, which are the 12 bytes at the
    // end.
    Bytes t{2, uint8_t(map ? 1 : 0), type, 0, 0, uint8_t(map ? 4 : 0), 0, uint8_t(map ? 24 : 0), 0, 0, 0, 0};
    Put16(t, uint32_t(w));
    Put16(t, uint32_t(h));
    t.push_back(depth);
    t.push_back(descriptor);
    t.insert(t.end(), {'i', 'd'});
    if (map)
        for (int i = 0; i < 12; i++)
            t.push_back(uint8_t(i * 20));
    return t;
}

void TgaSeeds()
{
    Save("tga", "writer_8", Writer(IMAGE_FORMAT_TGA, 9, 5, 8));
    Save("tga", "writer_24", Writer(IMAGE_FORMAT_TGA, 7, 4, 24));
    Save("tga", "writer_32", Writer(IMAGE_FORMAT_TGA, 6, 3, 24, true));
    // Run-length: a repeat packet crossing into the next row, then a raw packet.
    Bytes rle8 = TgaHeader(9, 5, 3, 8, 0x20, true);
    // 0x86 repeats index 2 seven times, past the first row of five; 0x07 starts eight raw indices.
    // Together they make the 15 pixels of 5 x 3, and every index stays below the map's 4 entries.
    rle8.insert(rle8.end(), {0x86, 2, 0x07, 0, 1, 2, 3, 1, 2, 3, 0});
    Save("tga", "rle_mapped", rle8);
    Bytes rle24 = TgaHeader(10, 4, 2, 24, 0, false);
    // 0x82 repeats one pixel three times and 0x04 starts five raw pixels of 3 bytes, which fills
    // the 4 x 2 image exactly.
    rle24.insert(rle24.end(), {0x82, 10, 20, 30, 0x04, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
    Save("tga", "rle_rgb", rle24);
    // The descriptor bit 0x10 means that pixels run from right to left.
    Bytes rle32 = TgaHeader(10, 3, 2, 32, 0x10, false);
    // One packet covers the whole image: 0x85 is six copies of blue 1, green 2, red 3 and alpha
    // 128.
    rle32.insert(rle32.end(), {0x85, 1, 2, 3, 128});
    Save("tga", "rle_rgba_mirrored", rle32);
    Bytes rle16 = TgaHeader(10, 3, 2, 16, 0, false);
    // Two copies of 0x801F, then the four raw pixels 0x03E0, 0x7C00, 0xFFFF and 0, low byte first:
    // pure blue, green, red, white and black at 5 bits a colour.
    rle16.insert(rle16.end(), {0x81, 0x1F, 0x80, 0x03, 0xE0, 0x03, 0x00, 0x7C, 0xFF, 0xFF, 0, 0});
    Save("tga", "rle_16", rle16);
    Bytes gray = TgaHeader(11, 4, 2, 8, 0, false);
    gray.insert(gray.end(), {0x87, 200});
    Save("tga", "rle_gray", gray);
    // Type 2 without the run-length bit: four 16-bit pixels, 8 bytes as they are.
    Bytes raw16 = TgaHeader(2, 2, 2, 16, 0, false);
    raw16.insert(raw16.end(), {1, 2, 3, 4, 5, 6, 7, 0x88});
    Save("tga", "raw_16", raw16);
}

// ---- ICO ----

void IcoSeeds()
{
    for (uint32_t bpp : {1u, 4u, 8u, 24u})
        Save("ico", "writer_" + std::to_string(bpp), Writer(IMAGE_FORMAT_ICO, 16, 16, bpp));
    Save("ico", "writer_alpha", Writer(IMAGE_FORMAT_ICO, 8, 8, 24, true));
    // Two entries, the second holding a PNG image.
    const Bytes first = Writer(IMAGE_FORMAT_ICO, 4, 4, 4);
    const Bytes png = Writer(IMAGE_FORMAT_PNG, 5, 5, 24);
    // 6 bytes of header and one 16-byte directory entry come before the image data of a file with
    // one icon.
    if (first.size() > 22 && !png.empty()) {
        Bytes ico{0, 0, 1, 0, 2, 0};
        const uint32_t firstData = uint32_t(first.size() - 22);
        // Takes the entry up to its data size but not its last four bytes, the offset: with two
        // entries the data starts at 6 + 32 = 38 instead of 22.
        ico.insert(ico.end(), first.begin() + 6, first.begin() + 18);
        Put32(ico, 6 + 32);
        ico.insert(ico.end(), {5, 5, 0, 0, 1, 0, 32, 0});
        Put32(ico, uint32_t(png.size()));
        // The PNG data lies right behind the first icon's data, so the order of the two inserts
        // below must match these offsets.
        Put32(ico, 6 + 32 + firstData);
        ico.insert(ico.end(), first.begin() + 22, first.end());
        ico.insert(ico.end(), png.begin(), png.end());
        Save("ico", "with_png", ico);
    }
}

// ---- DLR (first four bytes: width, height, flags as the raw target reads them) ----

void RawSeeds()
{
    // DecodeRaw reads these four bytes as width 16 and height 8, with both flag bits clear: no
    // header to skip, and a header limit of 64.
    Bytes plain{16, 0, 8, 0};
    for (int i = 0; i < 16 * 8; i++)
        plain.push_back(uint8_t(i * 2));
    Save("raw", "plain", plain);
    // The 0x80 bits are masked out of the sizes, which leaves 10 x 4. In byte 1 the bit turns
    // header skipping on, in byte 3 it raises the header limit to 1024.
    Bytes headed{10, 0x80, 4, 0x80};
    const char text[] = "CAM 1\r\nDL image\r\n";
    // Without the closing zero of the string literal, so the header is its 17 characters only.
    headed.insert(headed.end(), text, text + sizeof(text) - 1);
    for (int i = 0; i < 12 * 4; i++)
        headed.push_back(uint8_t(i * 5));
    Save("raw", "header", headed);
}

// ---- JPEG through libjpeg: progressive and CMYK files our writer never makes ----

Bytes LibJpeg(int w, int h, int components, J_COLOR_SPACE space, bool progressive)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    // The error handler must be in place before jpeg_create_compress, which already reports its
    // failures through it. The standard handler ends the process on an error, so no failure is
    // returned from here.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    // Starting from null and 0, libjpeg allocates the buffer itself and grows it as needed.
    // Pointer and size are final only after jpeg_finish_compress.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(w);
    cinfo.image_height = JDIMENSION(h);
    cinfo.input_components = components;
    cinfo.in_color_space = space;
    // Needs the input colour space set above, and resets the other parameters, so quality and
    // progression have to come after it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 60, TRUE);
    if (progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(size_t(w) * size_t(components));
    // jpeg_write_scanlines advances next_scanline, which both ends the loop and shifts the pattern
    // from row to row.
    while (cinfo.next_scanline < cinfo.image_height) {
        for (size_t i = 0; i < row.size(); i++)
            row[i] = JSAMPLE(i * 9 + cinfo.next_scanline * 13);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // Destroying the compressor does not free the memory buffer: it is copied here and then
    // released by hand.
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// A picture with an embedded colour profile (Display P3's chromaticities, gamma 2.2).
Bytes WithProfile(uint32_t code, uint32_t bpp)
{
    CDibImage img(12, 7, bpp, code);
    FillRandom(img, 21);
    // FillRandom has just put random colours into the palette, so the gray one must be set after
    // it.
    if (bpp == 8)
        img.SetGrayPalette();
    // White point first, then red, green and blue, each as an x, y pair.
    const std::array<double, 8> p3 = {0.3127, 0.3290, 0.680, 0.320, 0.265, 0.690, 0.150, 0.060};
    img.info.iccProfile = std::make_shared<const ProfileBytes>(MakeRgbProfile(p3, 2.2, "P3 gamma 2.2"));
    return Encode(img, code);
}

void JpegSeeds()
{
    Save("jpeg", "writer_icc", WithProfile(IMAGE_FORMAT_JPG, 24));
    Save("jpeg", "writer_rgb", Writer(IMAGE_FORMAT_JPG, 16, 9, 24));
    CDibImage gray(11, 8, 8, IMAGE_FORMAT_JPG);
    gray.SetGrayPalette();
    FillRandom(gray, 5);
    // Again, because FillRandom replaced the gray palette with random colours.
    gray.SetGrayPalette();
    Save("jpeg", "writer_gray", Encode(gray, IMAGE_FORMAT_JPG));
    Save("jpeg", "progressive", LibJpeg(24, 17, 3, JCS_RGB, true));
    Save("jpeg", "progressive_gray", LibJpeg(9, 9, 1, JCS_GRAYSCALE, true));
    Save("jpeg", "cmyk", LibJpeg(8, 8, 4, JCS_CMYK, false));
    // Exif blocks: an orientation in either byte order, one behind an XMP segment, a damaged one.
    const Bytes plain = Writer(IMAGE_FORMAT_JPG, 16, 9, 24);
    Save("jpeg", "exif_turned", exiftest::WithSegment(plain, exiftest::OrientationBlock(6)));
    Save("jpeg", "exif_mirrored_big_endian", exiftest::WithSegment(plain, exiftest::OrientationBlock(7, true)));
    const std::string xmp = "http://ns.adobe.com/xap/1.0/";
    Bytes xmpPayload(xmp.begin(), xmp.end());
    // The XMP identifier ends with a zero byte, which the string copy leaves out.
    xmpPayload.push_back(0);
    Save("jpeg", "exif_after_xmp",
         exiftest::WithSegment(exiftest::WithSegment(plain, exiftest::OrientationBlock(3)), xmpPayload));
    Bytes damaged = exiftest::OrientationBlock(5);
    damaged[13] = 0x40; // the first directory's offset far past the block
    Save("jpeg", "exif_damaged", exiftest::WithSegment(plain, damaged));
}

// ---- PNG through libpng: interlaced, 16-bit, gray with alpha ----

void PngWrite(png_structp png, png_bytep data, png_size_t length)
{
    // The pointer given to png_set_write_fn, the vector that LibPng returns.
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// The bytes are already in the vector, so there is nothing to flush, but a function must be given:
// for null libpng falls back to its own, which expects a FILE.
void PngFlush(png_structp) {}

Bytes LibPng(int w, int h, int bitDepth, int colorType, bool interlaced)
{
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here, after which the structures are freed and the
    // result is empty.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, PngWrite, PngFlush);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), bitDepth, colorType,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        png_color pal[16];
        for (int i = 0; i < 16; i++)
            pal[i] = png_color{png_byte(i * 16), png_byte(255 - i * 16), png_byte(i * 7)};
        png_set_PLTE(png, info, pal, 16);
        // Fewer entries than colours is allowed: the first three become clear, half clear and
        // opaque, and the other 13 count as opaque.
        png_byte trans[3] = {0, 128, 255};
        png_set_tRNS(png, info, trans, 3, nullptr);
    }
    // One structure serves every colour type, as libpng reads only the fields that fit: the index
    // for palette files, gray or the three colours otherwise. The value 1 fits even the 2-bit
    // samples.
    png_color_16 bg{};
    bg.red = bg.green = bg.blue = bg.gray = 1;
    bg.index = 1;
    png_set_bKGD(png, info, &bg);
    png_write_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    std::vector<png_byte> row(rowBytes);
    // With interlacing the whole image is passed once for each pass and libpng picks the pixels it
    // needs. The rows must therefore be the same every time, which is why the pattern depends on i
    // and y but not on p.
    const int passes = interlaced ? png_set_interlace_handling(png) : 1;
    for (int p = 0; p < passes; p++)
        for (int y = 0; y < h; y++) {
            for (size_t i = 0; i < rowBytes; i++)
                row[i] = png_byte(i * 13 + size_t(y) * 7);
            png_write_row(png, row.data());
        }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

void PngSeeds()
{
    Save("png", "writer_icc", WithProfile(IMAGE_FORMAT_PNG, 24));
    Save("png", "writer_icc_palette", WithProfile(IMAGE_FORMAT_PNG, 8));
    for (uint32_t bpp : {1u, 4u, 8u, 24u})
        Save("png", "writer_" + std::to_string(bpp), Writer(IMAGE_FORMAT_PNG, 10, 6, bpp));
    Save("png", "writer_alpha", Writer(IMAGE_FORMAT_PNG, 6, 5, 24, true));
    Save("png", "interlaced_rgba16", LibPng(11, 9, 16, PNG_COLOR_TYPE_RGB_ALPHA, true));
    Save("png", "gray_alpha", LibPng(5, 4, 8, PNG_COLOR_TYPE_GRAY_ALPHA, false));
    Save("png", "gray2", LibPng(7, 3, 2, PNG_COLOR_TYPE_GRAY, true));
    Save("png", "palette_trns", LibPng(6, 6, 4, PNG_COLOR_TYPE_PALETTE, false));
    Save("png", "gray16", LibPng(4, 4, 16, PNG_COLOR_TYPE_GRAY, false));
}

// ---- TIFF through libtiff: compressions, tiles, planes, pages ----

struct TiffSpec {
    // Handed to libtiff as tag values without a check, so a spec must be a combination that
    // libtiff can write.
    uint16_t bits, samples, photometric, compression, planar;
    bool tiled;
    int pages;
};

// Writes through a temporary file in outDir, reads it back and removes it. The name is fixed, so
// two calls must not overlap.
Bytes LibTiff(const TiffSpec& s)
{
    const std::string path = (outDir / "tmp.tif").string();
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr)
        return {};
    const uint32_t w = 16, h = 16;
    for (int page = 0; page < s.pages; page++) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, s.bits);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, s.samples);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.photometric);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, s.compression);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, s.planar);
        // Gray and RGB need 1 and 3 samples; the one beyond that has to be declared, here as alpha
        // with the colours already multiplied by it.
        if (s.samples == 4 || s.samples == 2) {
            uint16_t extra = EXTRASAMPLE_ASSOCALPHA;
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
        }
        if (s.photometric == PHOTOMETRIC_PALETTE) {
            // One entry for each value a sample can take, 16 at 4 bits. The same table serves red,
            // green and blue, which gives a gray ramp up to 15 * 4099 = 61485.
            std::vector<uint16_t> map(size_t(1) << s.bits);
            for (size_t i = 0; i < map.size(); i++)
                map[i] = uint16_t(i * 4099);
            TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
        }
        if (s.pages > 1) {
            TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            TIFFSetField(tif, TIFFTAG_PAGENUMBER, uint16_t(page), uint16_t(s.pages));
        }
        // Separate planes are written one sample at a time; otherwise one pass carries all samples
        // interleaved.
        const int planes = s.planar == PLANARCONFIG_SEPARATE ? s.samples : 1;
        if (s.tiled) {
            // The tile is as large as the image, so there is one for each plane. Its size must be
            // set before TIFFTileSize can work out the buffer.
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16u);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, 16u);
            std::vector<uint8_t> tile(size_t(TIFFTileSize(tif)));
            for (size_t i = 0; i < tile.size(); i++)
                tile[i] = uint8_t(i * 3 + size_t(page));
            for (int p = 0; p < planes; p++)
                TIFFWriteTile(tif, tile.data(), 0, 0, 0, uint16_t(p));
        } else {
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 4u);
            // Depends on the tags above: 16 RGB pixels of 8 bits take 48 bytes interleaved, but 16
            // in separate planes.
            std::vector<uint8_t> line(size_t(TIFFScanlineSize(tif)));
            for (int p = 0; p < planes; p++)
                for (uint32_t y = 0; y < h; y++) {
                    for (size_t i = 0; i < line.size(); i++)
                        line[i] = uint8_t(i * 5 + y * 3 + size_t(page));
                    TIFFWriteScanline(tif, line.data(), y, uint16_t(p));
                }
        }
        // Finishes the page and starts an empty directory, which is why every tag is set again at
        // the top of the loop.
        TIFFWriteDirectory(tif);
    }
    // Closing writes out what is still buffered, so the file may be read back only after this.
    TIFFClose(tif);
    Bytes out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0)
            out.insert(out.end(), buf, buf + n);
        std::fclose(f);
    }
    fs::remove(path);
    return out;
}

void TiffSeeds()
{
    for (uint32_t bpp : {1u, 4u, 8u, 24u})
        Save("tiff", "writer_" + std::to_string(bpp), Writer(IMAGE_FORMAT_TIF, 12, 10, bpp));
    Save("tiff", "writer_alpha", Writer(IMAGE_FORMAT_TIF, 5, 5, 24, true));
    Save("tiff", "rgb_lzw", LibTiff({8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW, PLANARCONFIG_CONTIG, false, 1}));
    Save("tiff", "rgba_tiled", LibTiff({8, 4, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, PLANARCONFIG_CONTIG, true, 1}));
    Save("tiff", "rgb_planes", LibTiff({8, 3, PHOTOMETRIC_RGB, COMPRESSION_PACKBITS, PLANARCONFIG_SEPARATE, false, 1}));
    Save("tiff", "gray16_pages", LibTiff({16, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, PLANARCONFIG_CONTIG, false, 3}));
    Save("tiff", "gray_alpha", LibTiff({8, 2, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, PLANARCONFIG_CONTIG, false, 1}));
    Save("tiff", "palette4", LibTiff({4, 1, PHOTOMETRIC_PALETTE, COMPRESSION_NONE, PLANARCONFIG_CONTIG, false, 1}));
    Save("tiff", "gray2", LibTiff({2, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE, PLANARCONFIG_CONTIG, false, 2}));
}

void RoundTripSeeds()
{
    std::mt19937 rng(9);
    for (int k = 0; k < 6; k++) {
        // Four leading bytes that vary with k, then 64 to 1064 bytes of data. For odd k these are
        // noise, which hardly compresses; for even k they are runs of nine equal bytes.
        Bytes b{uint8_t(k), uint8_t(7 + k * 13), uint8_t(3 + k * 11), uint8_t(k * 3)};
        const size_t n = 64 + size_t(k) * 200;
        for (size_t i = 0; i < n; i++)
            b.push_back(k % 2 ? uint8_t(rng()) : uint8_t(i / 9));
        Save("gif_roundtrip", "seed_" + std::to_string(k), b);
    }
}

// ---- WebP through libwebp: lossless and lossy, with and without alpha, an animation ----

// RGBA blocks of one colour (runs for the lossless coder), alpha from 255 down when asked.
webptest::Picture WebpPixels(int w, int h, bool alpha, uint32_t seed)
{
    webptest::Picture p{w, h, Bytes(size_t(w) * size_t(h) * 4)};
    // Steps by whole pixels of four bytes. Red changes every two columns and green every two rows,
    // while blue changes with each step.
    for (size_t i = 0; i < p.rgba.size(); i += 4) {
        const size_t x = (i / 4) % size_t(w), y = (i / 4) / size_t(w);
        p.rgba[i] = uint8_t((x / 2) * 41 + seed);
        p.rgba[i + 1] = uint8_t((y / 2) * 67 + seed);
        p.rgba[i + 2] = uint8_t((x + y) * 13);
        // Stays within a byte as long as x + y is at most 28; the largest alpha picture here, 9 x
        // 9, goes down to 255 - 144 = 111.
        p.rgba[i + 3] = alpha ? uint8_t(255 - (x + y) * 9) : 255;
    }
    return p;
}

// Our writer at a quality (-1: its default), with a small colour profile in the file.
Bytes WriterWithProfile(uint32_t code, int32_t w, int32_t h, uint32_t bpp, bool alpha, int16_t quality)
{
    CDibImage img(w, h, bpp, code);
    FillForWriter(img, bpp * 5 + uint32_t(w), alpha);
    img.info.saveQuality = quality;
    // The smallest profile that has a full header: 128 bytes and a tag count of zero. The size is
    // stored high byte first, so 132 goes into byte 3.
    Bytes profile(132, 0);
    profile[3] = 132;
    // Device class, colour space and connection space, four characters each; the signature that
    // marks a profile stands at 36.
    std::memcpy(profile.data() + 12, "mntrRGB XYZ ", 12);
    std::memcpy(profile.data() + 36, "acsp", 4);
    img.info.iccProfile = std::make_shared<const Bytes>(std::move(profile));
    return Encode(img, code);
}

void WebpSeeds()
{
    Save("webp", "writer_palette_icc", WriterWithProfile(IMAGE_FORMAT_WEBP, 11, 7, 8, false, -1));
    Save("webp", "writer_lossy_alpha_icc", WriterWithProfile(IMAGE_FORMAT_WEBP, 10, 9, 24, true, 50));
    Save("webp", "lossless_rgb", webptest::EncodeStill(WebpPixels(12, 7, false, 5), true, true));
    Save("webp", "lossless_alpha", webptest::EncodeStill(WebpPixels(9, 9, true, 5), true));
    Save("webp", "lossy_rgb", webptest::EncodeStill(WebpPixels(20, 12, false, 5), false, true, 75.0f));
    Save("webp", "lossy_alpha", webptest::EncodeStill(WebpPixels(10, 6, true, 5), false, false, 75.0f));
    // Lossy and lossless frames side by side in the ANMF chunks, one with alpha.
    Save("webp", "animated",
         webptest::EncodeAnimation({WebpPixels(8, 6, false, 0), WebpPixels(8, 6, true, 30), WebpPixels(8, 6, false, 60)},
                                   80, true));
}

// ---- AVIF through libavif: lossless and lossy, alpha, deeper samples, a sequence ----

// RGBA blocks of one colour at the given depth, alpha from the top down when the file has it.
aviftest::Picture AvifPixels(int w, int h, int depth, uint32_t seed)
{
    aviftest::Picture p{w, h, depth, std::vector<uint16_t>(size_t(w) * size_t(h) * 4)};
    // The largest sample at this depth: 255, 1023 or 4095.
    const uint32_t top = (1u << depth) - 1;
    for (size_t i = 0; i < p.rgba.size(); i += 4) {
        const uint32_t x = uint32_t((i / 4) % size_t(w)), y = uint32_t((i / 4) / size_t(w));
        // Scales the 8-bit pattern to the depth and wraps it there. With seed 5 and x = 2 the
        // value 46 stays 46 at 8 bits and becomes 46 * 1023 / 255 = 184 at 10.
        p.rgba[i] = uint16_t(((x / 2) * 41 + seed) * top / 255 % (top + 1));
        p.rgba[i + 1] = uint16_t(((y / 2) * 67 + seed) * top / 255 % (top + 1));
        p.rgba[i + 2] = uint16_t((x + y) * 13 * top / 255 % (top + 1));
        // Falls below zero and wraps once x + y passes 28, so pictures saved with alpha must stay
        // smaller than that. The 10 x 6 one at 10 bits ends at 1023 - 505 = 518.
        p.rgba[i + 3] = uint16_t(top - (x + y) * 9 * top / 255);
    }
    return p;
}

void AvifSeeds()
{
    Save("avif", "writer_lossless_alpha_icc", WriterWithProfile(IMAGE_FORMAT_AVIF, 9, 8, 24, true, 100));
    Save("avif", "writer_lossy_icc", WriterWithProfile(IMAGE_FORMAT_AVIF, 12, 6, 8, false, -1));
    Save("avif", "lossless_rgb", aviftest::EncodeStill(AvifPixels(12, 7, 8, 5), {false, true}));
    Save("avif", "lossless_alpha", aviftest::EncodeStill(AvifPixels(9, 9, 8, 5), {true, true}));
    Save("avif", "lossy_rgb", aviftest::EncodeStill(AvifPixels(20, 12, 8, 5), {false, false}));
    Save("avif", "lossy_10bit_alpha", aviftest::EncodeStill(AvifPixels(10, 6, 10, 5), {true, false}));
    Save("avif", "lossless_12bit", aviftest::EncodeStill(AvifPixels(6, 5, 12, 5), {false, true}));
    Save("avif", "sequence",
         aviftest::EncodeSequence({AvifPixels(8, 6, 8, 0), AvifPixels(8, 6, 8, 30), AvifPixels(8, 6, 8, 60)}, {}, 80));
}

// ---- HEIF through heif-enc: near-lossless and lossy, alpha, deeper samples, several images ----

// The AVIF seeds' blocks at 8 bits, or at 12 bits scaled to 16.
heiftest::Picture HeifPixels(int w, int h, int depth, bool alpha, uint32_t seed)
{
    heiftest::Picture p{w, h, depth, alpha, AvifPixels(w, h, depth == 16 ? 12 : 8, seed).rgba};
    // Repeats the top four bits at the bottom, so that the full range is kept: 0 stays 0, 0x123
    // becomes 0x1231 and 4095 becomes 65535. A plain shift would end at 65520.
    if (depth == 16)
        for (uint16_t& v : p.rgba)
            v = uint16_t(v << 4 | v >> 8);
    return p;
}

void HeifSeeds()
{
    // The encoder is a separate program. Without it only this folder gets no seeds, and main still
    // goes on and returns 0.
    if (!heiftest::HeifEncAvailable()) {
        std::fprintf(stderr, "heif-enc missing: no HEIF seeds\n");
        return;
    }
    Save("heif", "near_lossless_rgb", heiftest::Encode({HeifPixels(12, 7, 8, false, 5)}, heiftest::NearLossless()));
    Save("heif", "lossy_alpha", heiftest::Encode({HeifPixels(9, 9, 8, true, 5)}, "-q 60"));
    Save("heif", "lossy_10bit", heiftest::Encode({HeifPixels(10, 6, 16, false, 5)}, "-b 10 -q 60"));
    Save("heif", "lossy_12bit_alpha", heiftest::Encode({HeifPixels(6, 5, 16, true, 5)}, "-b 12 -q 60"));
    // The images differ in size and alpha, so a reader cannot carry the first one's layout over to
    // the last, which Decode loads as well.
    Save("heif", "three_images",
         heiftest::Encode({HeifPixels(8, 6, 8, false, 0), HeifPixels(8, 6, 8, true, 30), HeifPixels(5, 4, 8, false, 60)},
                          "-q 50"));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    outDir = argv[1];
    // Save makes only the folders of its targets, while LibTiff writes its temporary file straight
    // into outDir, so that folder is made here first.
    fs::create_directories(outDir);
    BmpSeeds();
    GifSeeds();
    PcxSeeds();
    TgaSeeds();
    IcoSeeds();
    RawSeeds();
    JpegSeeds();
    PngSeeds();
    TiffSeeds();
    WebpSeeds();
    AvifSeeds();
    HeifSeeds();
    RoundTripSeeds();
    return 0;
}
