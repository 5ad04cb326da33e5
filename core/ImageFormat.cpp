/*
 * Maps format codes to short names.
 */
#include "ImageFormat.h"

const char* FormatName(uint32_t code)
{
    // Indexed by code, so the order must follow the ImageFormat values.
    static const char* const names[IMAGE_FORMAT_COUNT] = {"BMP", "GIF", "JPG", "PNG", "ICO",
                                                          "TIF", "TGA", "PCX", "RAW", "WEBP", "AVIF", "HEIF"};
    return code < IMAGE_FORMAT_COUNT ? names[code] : "?";
}
