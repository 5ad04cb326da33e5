// Colour depth, alpha channel and transparency operations of lumacrest-cli, with the parameters
// and effects of the menu commands.
#include <sstream>

#include "CliOperations.h"
#include "processing/AlphaCommands.h"
#include "processing/ColorDepthCommand.h"

namespace {

// The argument is checked in two steps: ParseInt refuses text and numbers outside 4 to 24, then
// the list refuses the widths between. "16" passes the first and fails the second. Whether the
// image can be widened is known only when the action runs.
OpAction BindIncreaseBpp(const std::vector<std::string>& a, std::string& err)
{
    int64_t bpp = 0;
    if (!ParseInt(a[0], 4, 24, bpp, err))
        return {};
    if (bpp != 4 && bpp != 8 && bpp != 24) {
        err = "bits per pixel must be 4, 8 or 24";
        return {};
    }
    return [bpp](OpContext& ctx) {
        if (ctx.image.IncreaseBpp(uint32_t(bpp)))
            return true;
        ctx.error = "the image already has more bits per pixel";
        return false;
    };
}

// "N[,optimized][,diffusion]": N is 1, 4 or 8; the words may come in either order.
OpAction BindDecreaseBpp(const std::vector<std::string>& a, std::string& err)
{
    // The part before the first comma is the number. With an empty argument word stays empty and
    // ParseInt refuses it.
    std::stringstream parts(a[0]);
    std::string word;
    std::getline(parts, word, ',');
    int64_t bpp = 0;
    if (!ParseInt(word, 1, 8, bpp, err))
        return {};
    if (bpp != 1 && bpp != 4 && bpp != 8) {
        err = "bits per pixel must be 1, 4 or 8";
        return {};
    }
    bool optimized = false, diffusion = false;
    while (std::getline(parts, word, ',')) {
        // A word that is neither name also selects diffusion here, but the test below returns
        // before the flag is written. The same test finds a repeated word by its flag being set
        // already. "8,diffusion" ends with bpp 8, optimized false and diffusion true;
        // "8,optimized,optimized" fails on the third part.
        bool& flag = word == "optimized" ? optimized : diffusion;
        if ((word != "optimized" && word != "diffusion") || flag) {
            err = "'" + a[0] + "': after the bits per pixel only 'optimized' and 'diffusion' may follow, once each";
            return {};
        }
        flag = true;
    }
    // The loop never sees an empty last part, so "8," has to be caught here. An empty part in the
    // middle, as in "8,,diffusion", is refused inside the loop.
    if (!a[0].empty() && a[0].back() == ',') {
        err = "'" + a[0] + "' ends with a comma";
        return {};
    }
    // The values are captured by copy because the action runs after this function has returned.
    return Simple([=](CDibImage& img) { return DecreaseBppCommand(img, uint32_t(bpp), optimized, diffusion); });
}

// The spelling is matched exactly, including case, and turned into the method number that Dither
// takes: 0 for fs, 1 for ordered.
OpAction BindDither(const std::vector<std::string>& a, std::string& err)
{
    if (a[0] != "fs" && a[0] != "ordered") {
        err = "the method is fs (Floyd-Steinberg) or ordered";
        return {};
    }
    const int32_t method = a[0] == "ordered" ? 1 : 0;
    return Simple([method](CDibImage& img) { return img.Dither(method); });
}

// A command that needs something to act on fails with why, as the menu would show it disabled.
OpAction Command(bool (*run)(CDibImage&), const char* nothingToDo)
{
    // Only the pointer to the text is captured, not the text, so nothingToDo must outlive the
    // action. The string literals passed in the table below do.
    return [run, nothingToDo](OpContext& ctx) {
        if (run(ctx.image))
            return true;
        ctx.error = nothingToDo;
        return false;
    };
}

// The range check makes the later cast to uint8_t lossless. ParseInt works in int64_t, so a value
// such as 256 is refused rather than wrapped to 0.
OpAction BindOpacity(const std::vector<std::string>& a, std::string& err)
{
    int64_t level = 0;
    if (!ParseInt(a[0], 0, 255, level, err))
        return {};
    return [level](OpContext& ctx) {
        if (alphacommands::SetOpacity(ctx.image, uint8_t(level)))
            return true;
        ctx.error = "cannot make an alpha plane";
        return false;
    };
}

// Parsing can only demand two coordinates from 0 to INT32_MAX, which fit the casts below. Whether
// the point lies in the image depends on its size, so that is left to the action.
OpAction BindSetTransparency(const std::vector<std::string>& a, std::string& err)
{
    std::vector<int64_t> v;
    if (!ParseIntList(a[0], 2, 0, INT32_MAX, v, err))
        return {};
    return [v](OpContext& ctx) {
        if (alphacommands::SetTransparency(ctx.image, int32_t(v[0]), int32_t(v[1])))
            return true;
        ctx.error = "the point lies outside the image";
        return false;
    };
}

// Constructing this object adds the entries to the shared table at startup; nothing has to call
// it. The argument count must match what the binder reads: those that use a[0] are listed with 1.
// The lambdas for options without arguments ignore both parameters and cannot fail while binding.
// These entries leave outputSuffixes empty, since their actions change the image and save no
// further files.
const OperationRegistrar registrar{
    {"--increase-bpp", 1, "N", "widen to N bits per pixel (4, 8 or 24)", BindIncreaseBpp},
    {"--decrease-bpp", 1, "N[,FLAGS]",
     "narrow to N bits per pixel (1, 4 or 8); FLAGS: optimized (octree palette instead of the "
     "standard one), diffusion (error diffusion), e.g. 8,optimized,diffusion",
     BindDecreaseBpp},
    {"--dither", 1, "fs|ordered", "black and white by Floyd-Steinberg or ordered dither", BindDither},
    {"--opacity", 1, "N", "global opacity N (0..255); adds an opaque alpha plane if there is none", BindOpacity},
    {"--alpha-remove", 0, "", "drop the alpha plane",
     [](auto&, auto&) { return Command(alphacommands::RemoveAlpha, "the image has no alpha plane"); }},
    {"--alpha-invert", 0, "", "invert the alpha plane",
     [](auto&, auto&) { return Command(alphacommands::InvertAlpha, "the image has no alpha plane"); }},
    {"--alpha-strip", 0, "", "flatten all alpha into the pixels over white",
     [](auto&, auto&) { return Command(alphacommands::StripAlpha, "the image has no alpha plane and no palette opacities"); }},
    {"--toggle-alpha-palette", 0, "", "switch palette opacities on or off",
     [](auto&, auto&) { return Command(alphacommands::ToggleAlphaPalette, "the palette has no opacities"); }},
    {"--set-transparency", 1, "X,Y", "make the colour at X,Y (rows from the top) transparent",
     BindSetTransparency},
    {"--remove-transparency", 0, "", "no transparent colour",
     [](auto&, auto&) { return Command(alphacommands::RemoveTransparency, "the image has no transparent colour"); }},
};

} // namespace
