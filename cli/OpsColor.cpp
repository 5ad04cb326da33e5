// Colour options of lumacrest-cli: pixels converted from the picture's ICC profile to sRGB.
#include <cstdio>

#include "CliOperations.h"
#include "core/ColorProfile.h"

namespace {

// The profile is dropped either way; one Little CMS cannot use leaves the pixels as they are,
// as every viewer shows such a file, and says so.
OpAction BindToSrgb(const std::vector<std::string>&, std::string&)
{
    return [](OpContext& ctx) {
        std::string why;
        if (!ConvertToSrgb(ctx.image, why)) {
            ctx.error = "no image";
            return false;
        }
        if (!why.empty())
            std::fprintf(stderr, "lumacrest-cli: --to-srgb: %s; the pixels are kept as they are\n", why.c_str());
        return true;
    };
}

const OperationRegistrar registrar{
    {"--to-srgb", 0, "", "convert the pixels from the embedded colour profile to sRGB and drop it", BindToSrgb},
};

} // namespace
