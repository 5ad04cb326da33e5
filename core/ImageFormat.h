// Format codes shared by the image, the codecs, the document and the command line.
#pragma once

#include <cstdint>

enum ImageFormat : uint32_t {
    IMAGE_FORMAT_BMP = 0,
    IMAGE_FORMAT_GIF = 1,
    IMAGE_FORMAT_JPG = 2,
    IMAGE_FORMAT_PNG = 3,
    IMAGE_FORMAT_ICO = 4,
    IMAGE_FORMAT_TIF = 5,
    IMAGE_FORMAT_TGA = 6,
    IMAGE_FORMAT_PCX = 7,
    IMAGE_FORMAT_RAW = 8,
    IMAGE_FORMAT_WEBP = 9,
    IMAGE_FORMAT_AVIF = 10,
    IMAGE_FORMAT_HEIF = 11,
};

constexpr uint32_t IMAGE_FORMAT_COUNT = 12;

// Formats the program reads but has no writer for.
constexpr bool IsReadOnlyFormat(uint32_t code)
{
    return code == IMAGE_FORMAT_PCX || code == IMAGE_FORMAT_HEIF;
}

// Short name of a format code ("BMP", "JPG", ...); "?" for an unknown code.
const char* FormatName(uint32_t code);
