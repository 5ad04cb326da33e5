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
    // The second test keeps a dot in a folder name from being taken for the extension: "v1.2/img"
    // gives "v1.2/img-red".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path + suffix;
    return path.substr(0, dot) + suffix + path.substr(dot);
}

// Ties an option word to its menu command and to the suffixes, listed in the order in which the
// split fills its three images.
struct SplitKind {
    const char* name;
    ImageCommandId id;
    std::array<const char*, 3> suffixes;
};

constexpr std::array<SplitKind, 3> kSplitKinds{{
    {"rgb", ImageCommandId::SplitRgb, {"-red", "-green", "-blue"}},
    {"yuv", ImageCommandId::SplitYuv, {"-y", "-u", "-v"}},
    {"hsl", ImageCommandId::SplitHsl, {"-hue", "-saturation", "-lightness"}},
}};

// Returns a pointer into the constant table, valid for the whole run, or null for an unknown word.
const SplitKind* FindSplitKind(const std::string& name)
{
    for (const SplitKind& kind : kSplitKinds)
        if (name == kind.name)
            return &kind;
    return nullptr;
}

// An unknown word gives an empty list instead of an error; BindSplit is the one that reports it.
// Both read the same table, so the announced names match the files written.
std::vector<std::string> SplitSuffixes(const std::vector<std::string>& a)
{
    const SplitKind* kind = FindSplitKind(a[0]);
    return kind ? std::vector<std::string>(kind->suffixes.begin(), kind->suffixes.end()) : std::vector<std::string>{};
}

OpAction BindSplit(const std::vector<std::string>& a, std::string& err)
{
    const SplitKind* kind = FindSplitKind(a[0]);
    if (kind == nullptr) {
        err = "'" + a[0] + "' is not rgb, yuv or hsl";
        return {};
    }
    const ImageCommandId id = kind->id;
    const std::array<const char*, 3> suffixes = kind->suffixes;
    // Looked up once while binding. The result is used directly, so each id in kSplitKinds needs
    // an entry with a split function in the command table.
    const SplitFn split = FindImageCommand(id)->split;
    return [=](OpContext& ctx) {
        CDibImage channels[3];
        if (!split(ctx.image, channels[0], channels[1], channels[2])) {
            ctx.error = "the image is empty";
            return false;
        }
        // Stops at the first file that cannot be written, with the reason already in ctx.error.
        // The image itself is not assigned here and goes on to the next step.
        for (int c = 0; c < 3; c++)
            if (!ctx.Save(channels[c], WithSuffix(ctx.outPath, suffixes[size_t(c)])))
                return false;
        return true;
    };
}

// SplitSuffixes is registered along with the binder so that the further files can be known from
// the arguments alone, before any image is read.
const OperationRegistrar registrar{
    {"--split", 1, "rgb|yuv|hsl",
     "also write the three channel images as OUT-red/-green/-blue, -y/-u/-v or -hue/-saturation/-lightness",
     BindSplit, SplitSuffixes},
};

} // namespace
