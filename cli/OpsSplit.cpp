// The channel splits as an option of lumacrest-cli: the three new images of the menu's split
// commands, written as further files beside the output.
#include <array>

#include "CliOperations.h"
#include "processing/ImageCommands.h"

namespace {

// OUT with suffix inserted before its extension: "a/b.png" + "-red" gives "a/b-red.png".
std::string WithSuffix(const std::string& path, const std::string& suffix)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path + suffix;
    return path.substr(0, dot) + suffix + path.substr(dot);
}

OpAction BindSplit(const std::vector<std::string>& a, std::string& err)
{
    ImageCommandId id{};
    std::array<const char*, 3> suffixes{};
    if (a[0] == "rgb") {
        id = ImageCommandId::SplitRgb;
        suffixes = {"-red", "-green", "-blue"};
    } else if (a[0] == "yuv") {
        id = ImageCommandId::SplitYuv;
        suffixes = {"-y", "-u", "-v"};
    } else if (a[0] == "hsl") {
        id = ImageCommandId::SplitHsl;
        suffixes = {"-hue", "-saturation", "-lightness"};
    } else {
        err = "'" + a[0] + "' is not rgb, yuv or hsl";
        return {};
    }
    const SplitFn split = FindImageCommand(id)->split;
    return [=](OpContext& ctx) {
        CDibImage channels[3];
        if (!split(ctx.image, channels[0], channels[1], channels[2])) {
            ctx.error = "the image is empty";
            return false;
        }
        for (int c = 0; c < 3; c++)
            if (!ctx.Save(channels[c], WithSuffix(ctx.outPath, suffixes[size_t(c)])))
                return false;
        return true;
    };
}

const OperationRegistrar registrar{
    {"--split", 1, "rgb|yuv|hsl",
     "also write the three channel images as OUT-red/-green/-blue, -y/-u/-v or -hue/-saturation/-lightness",
     BindSplit},
};

} // namespace
