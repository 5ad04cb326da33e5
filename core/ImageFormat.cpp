#include "ImageFormat.h"

#include <cctype>

namespace {

struct ExtensionCode {
    const char* extension;
    uint32_t code;
};

constexpr ExtensionCode kExtensions[] = {
    {"bmp", IMAGE_FORMAT_BMP}, {"jpg", IMAGE_FORMAT_JPG}, {"jpeg", IMAGE_FORMAT_JPG},
    {"gif", IMAGE_FORMAT_GIF}, {"png", IMAGE_FORMAT_PNG}, {"ico", IMAGE_FORMAT_ICO},
    {"tiff", IMAGE_FORMAT_TIF}, {"tif", IMAGE_FORMAT_TIF}, {"tga", IMAGE_FORMAT_TGA},
    {"pcx", IMAGE_FORMAT_PCX},
};

} // namespace

const char* FormatName(uint32_t code)
{
    static const char* const names[IMAGE_FORMAT_COUNT] = {"BMP", "GIF", "JPG", "PNG", "ICO",
                                                          "TIF", "TGA", "PCX", "RAW"};
    return code < IMAGE_FORMAT_COUNT ? names[code] : "?";
}

std::string PathExtension(const std::string& path)
{
    size_t dot = path.rfind('.');
    if (dot == std::string::npos)
        return {};
    std::string ext = path.substr(dot + 1);
    for (char& c : ext)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

uint32_t FormatForOpening(const std::string& path)
{
    std::string ext = PathExtension(path);
    for (const auto& e : kExtensions)
        if (ext == e.extension)
            return e.code;
    return IMAGE_FORMAT_RAW;
}

int FormatForSaving(const std::string& path)
{
    std::string ext = PathExtension(path);
    if (ext.empty())
        return -1;
    for (const auto& e : kExtensions)
        if (ext == e.extension && e.code != IMAGE_FORMAT_PCX)
            return int(e.code);
    return -1;
}
