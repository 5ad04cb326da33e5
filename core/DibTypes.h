// Plain Windows bitmap records, laid out byte for byte as in BMP files and packed DIBs.
#pragma once

#include <cstdint>

// Gives the bitmap headers, palette entries and rectangles their exact byte layout, so raw bytes
// can be copied into a record and its fields used directly. That holds only where the machine's
// byte order matches the stored one, hence this check; the packing and the size checks guard the
// rest.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "packed records are stored little-endian");

#pragma pack(push, 1)

struct RGBQUAD {
    uint8_t rgbBlue;
    uint8_t rgbGreen;
    uint8_t rgbRed;
    uint8_t rgbReserved;
};

struct BITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};

// Without the 1-byte packing, bfSize would move from offset 2 to 4 and the record would grow from
// 14 to 16 bytes.
struct BITMAPFILEHEADER {
    uint16_t bfType;
    uint32_t bfSize;
    uint16_t bfReserved1;
    uint16_t bfReserved2;
    uint32_t bfOffBits;
};

struct RECT {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

#pragma pack(pop)

static_assert(sizeof(RGBQUAD) == 4);
static_assert(sizeof(BITMAPINFOHEADER) == 40);
static_assert(sizeof(BITMAPFILEHEADER) == 14);
static_assert(sizeof(RECT) == 16);

// 0x00BBGGRR, as GDI packs a colour.
using COLORREF = uint32_t;

// RGB(0x12, 0x34, 0x56) gives 0x00563412: red is the lowest byte, whereas RGBQUAD starts with
// blue.
constexpr COLORREF RGB(uint8_t r, uint8_t g, uint8_t b)
{
    return uint32_t(r) | (uint32_t(g) << 8) | (uint32_t(b) << 16);
}

constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_RLE8 = 1;
constexpr uint32_t BI_RLE4 = 2;
constexpr uint32_t BI_BITFIELDS = 3;

inline bool operator==(const RGBQUAD& a, const RGBQUAD& b)
{
    return a.rgbBlue == b.rgbBlue && a.rgbGreen == b.rgbGreen && a.rgbRed == b.rgbRed &&
           a.rgbReserved == b.rgbReserved;
}
