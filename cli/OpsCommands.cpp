// The menu's image commands as options of lumacrest-cli, read from the command table: the
// option's argument gives the dialog's values, the table turns them into P1..P3 as the command
// handler does and applies the command.
#include <sstream>

#include "CliOperations.h"
#include "processing/ImageCommands.h"

namespace {

// "N[,optimized][,diffusion]": N is 1, 4 or 8; the words may come in either order.
bool ParseDecreaseBits(const std::string& text, DialogValues& values, std::string& err)
{
    std::stringstream parts(text);
    std::string word;
    std::getline(parts, word, ',');
    int64_t bpp = 0;
    if (!ParseInt(word, 1, 8, bpp, err))
        return false;
    if (bpp != 1 && bpp != 4 && bpp != 8) {
        err = "bits per pixel must be 1, 4 or 8";
        return false;
    }
    bool optimized = false, diffusion = false;
    while (std::getline(parts, word, ',')) {
        bool& flag = word == "optimized" ? optimized : diffusion;
        if ((word != "optimized" && word != "diffusion") || flag) {
            err = "'" + text + "': after the bits per pixel only 'optimized' and 'diffusion' may follow, once each";
            return false;
        }
        flag = true;
    }
    if (!text.empty() && text.back() == ',') {
        err = "'" + text + "' ends with a comma";
        return false;
    }
    values.field[0] = int32_t(bpp);
    values.field[1] = optimized ? 1 : 0;
    values.field[2] = diffusion ? 1 : 0;
    return true;
}

// Fills the dialog values from the option's argument; false with err set when it is malformed.
bool ParseArgument(CliArgument kind, const std::string& text, DialogValues& values, std::string& err)
{
    int64_t n = 0;
    std::vector<int64_t> list;
    switch (kind) {
    case CliArgument::None:
        return true;
    case CliArgument::Angle: {
        float degrees = 0;
        if (!ParseFloat(text, degrees, err))
            return false;
        values.number = degrees;
        return true;
    }
    case CliArgument::Factor:
        if (!ParseDouble(text, values.number, err))
            return false;
        if (values.number <= 0 || values.number > 1.0e6) {
            err = "factor must be above 0";
            return false;
        }
        return true;
    case CliArgument::Level:
        if (!ParseInt(text, 0, 255, n, err))
            return false;
        values.field[0] = int32_t(n);
        return true;
    case CliArgument::HueSaturation:
    case CliArgument::Point:
        if (!ParseIntList(text, 2, 0, kind == CliArgument::Point ? INT32_MAX : 255, list, err))
            return false;
        values.field[0] = int32_t(list[0]);
        values.field[1] = int32_t(list[1]);
        return true;
    case CliArgument::IncreaseBits:
        if (!ParseInt(text, 4, 24, n, err))
            return false;
        if (n != 4 && n != 8 && n != 24) {
            err = "bits per pixel must be 4, 8 or 24";
            return false;
        }
        values.field[0] = int32_t(n);
        return true;
    case CliArgument::DecreaseBits:
        return ParseDecreaseBits(text, values, err);
    case CliArgument::DitherMethod:
        if (text != "fs" && text != "ordered") {
            err = "the method is fs (Floyd-Steinberg) or ordered";
            return false;
        }
        values.field[0] = text == "ordered" ? 1 : 0;
        return true;
    }
    return false;
}

// The action of one spelling: the command as the menu runs it, failing with why where the menu
// would show it disabled.
OpAction Bind(const ImageCommand& command, const CliSpelling& spelling, const std::vector<std::string>& args,
              std::string& err)
{
    DialogValues values = spelling.preset;
    if (spelling.argument != CliArgument::None && !ParseArgument(spelling.argument, args[0], values, err))
        return {};
    CommandParams params;
    // Parameters that do not depend on the image are checked before anything is read.
    if (!command.paramsReadImage && !ComputeParams(command, values, CDibImage(), params)) {
        err = command.paramsRefusal != nullptr ? command.paramsRefusal : "unusable value";
        return {};
    }
    return [&command, values](OpContext& ctx) {
        if (!IsEnabled(command, &ctx.image)) {
            ctx.error = EnableRuleRefusal(command.enable);
            return false;
        }
        CommandParams p;
        if (!ComputeParams(command, values, ctx.image, p)) {
            ctx.error = command.paramsRefusal != nullptr ? command.paramsRefusal : "";
            return false;
        }
        if (command.apply(ctx.image, p))
            return true;
        ctx.error = command.applyFailure != nullptr ? command.applyFailure : "";
        return false;
    };
}

std::vector<CliOperation> CommandOptions()
{
    std::vector<CliOperation> options;
    for (const ImageCommand& command : ImageCommands()) {
        if (command.apply == nullptr)
            continue;
        for (const CliSpelling& spelling : command.cli) {
            if (spelling.option == nullptr)
                continue;
            const int argCount = spelling.argument == CliArgument::None ? 0 : 1;
            options.push_back({spelling.option, argCount, spelling.argHelp, spelling.help,
                               [&command, &spelling](const std::vector<std::string>& args, std::string& err) {
                                   return Bind(command, spelling, args, err);
                               }});
        }
    }
    return options;
}

const OperationRegistrar registrar{CommandOptions()};

} // namespace
