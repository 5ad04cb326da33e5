/*
 * Carries one file from its path to its saved result and collects what there is to tell the user
 * in Messages, which PrintMessages later sends to stderr. ConvertFile has ReadImage fill the
 * image, then sets the save options on it and runs the plan over an OpContext that refers to that
 * same image, so each step works on what the step before it left. The first stage that fails adds
 * its reason and ends the conversion.
 */
#include "CliConvert.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/ImageFormat.h"
#include "formats/ExifOrientation.h"
#include "formats/FormatRegistry.h"

namespace {

std::string Line(const std::string& text) { return "lumacrest-cli: " + text; }

} // namespace

bool ReadImage(CDibImage& image, const std::string& path, const ReadOptions& opt, Messages& messages)
{
    image.info.frameToLoad = opt.frame;
    image.info.rawWidth = opt.rawWidth;
    image.info.rawHeight = opt.rawHeight;
    image.info.rawSkipHeader = opt.rawSkipHeader;
    image.info.rawMaxHeader = opt.rawMaxHeader;
    const uint32_t code = FormatForOpening(path);
    uint32_t usedCode = code;
    // Cleared so that a non-zero errno below comes from this read and not from an earlier call; it
    // is consulted when the image itself gives no reason.
    errno = 0;
    const bool read = opt.autoOrient ? DecodeFileUpright(image, path.c_str(), code, usedCode)
                                     : DecodeFile(image, path.c_str(), code, usedCode);
    if (read) {
        if (usedCode != code)
            messages.push_back(Line(path + ": not a " + FormatName(code) + " file; read as " + FormatName(usedCode) +
                                    " by its content"));
        return true;
    }
    const char* why = image.GetLastError();
    if (why[0] == '\0')
        why = errno != 0 ? std::strerror(errno) : "cannot open file";
    messages.push_back(Line(path + ": " + why));
    return false;
}

bool ConvertFile(const std::string& in, const std::string& out, uint32_t outFormat, const ReadOptions& opt,
                 const std::vector<PlannedOp>& plan, const std::string& opPrefix, Messages& messages)
{
    CDibImage image;
    if (!ReadImage(image, in, opt, messages))
        return false;
    if (opt.quality >= 0) {
        image.info.jpegQuality = uint8_t(opt.quality);
        image.info.saveQuality = int16_t(opt.quality);
    }
    // The -1 default means not given, while 0 is a value to store. The command line sets both
    // directions together, so testing xDpi covers yDpi.
    if (opt.xDpi >= 0) {
        image.SetXDpi(opt.xDpi);
        image.SetYDpi(opt.yDpi);
    }
    OpContext ctx{image, out, outFormat, {}};
    for (const auto& step : plan) {
        if (!step.action(ctx)) {
            messages.push_back(Line(opPrefix + step.name + ": " +
                                    (ctx.error.empty() ? "the operation failed" : ctx.error)));
            return false;
        }
    }
    if (!ctx.Save(image, out)) {
        messages.push_back(Line(ctx.error));
        return false;
    }
    return true;
}

void PrintMessages(const Messages& messages)
{
    for (const auto& line : messages)
        std::fprintf(stderr, "%s\n", line.c_str());
}
