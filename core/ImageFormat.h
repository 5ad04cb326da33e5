// Format codes shared by the image, the codecs, the document and the command line.
#pragma once

#include <cstdint>
#include <string>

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
};

constexpr uint32_t IMAGE_FORMAT_COUNT = 9;

// Short name of a format code ("BMP", "JPG", ...); "?" for an unknown code.
const char* FormatName(uint32_t code);

// The extension of a path: the text after its last '.', lower case; empty when there is none.
std::string PathExtension(const std::string& path);

// The format code a file is opened with: known extensions pick their codec, anything else
// (no extension included) is a DLR camera picture.
uint32_t FormatForOpening(const std::string& path);

// The format code a file is saved with, or -1 when its extension cannot be written
// (pcx, dlr, unknown or none).
int FormatForSaving(const std::string& path);
