// lumacrest-cli: reads an image by its extension, applies operations left to right and writes
// the result by the output's extension, or many images into one folder in one format; "info"
// describes an image as one line of JSON.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BatchConvert.h"
#include "CliConvert.h"
#include "CliOperations.h"
#include "core/ColorProfile.h"
#include "core/DibImage.h"
#include "core/ImageFormat.h"
#include "core/Limits.h"
#include "core/ThreadPool.h"
#include "formats/FormatRegistry.h"

#ifndef LUMACREST_VERSION
// Fallback for a build that does not define the version; --version prints it.
#define LUMACREST_VERSION "unknown"
#endif

namespace {

// The command line without the program name, and the index of the next unread word. The parsers
// share one Args and move next past what they take. Peek does no bounds check, so Done must be
// false before it is called.
struct Args {
    std::vector<std::string> words;
    size_t next = 0;
    bool Done() const { return next >= words.size(); }
    const std::string& Peek() const { return words[next]; }
};

// "bmp, gif, jpg/jpeg, ...": the extensions that open (or save) each format.
std::string ExtensionsByFormat(bool forSaving)
{
    std::string text;
    for (const auto& group : KnownExtensions(forSaving)) {
        // A slash joins extensions within a group and a comma starts a new group; nothing goes
        // before the very first. The groups {bmp} and {jpg, jpeg} give "bmp, jpg/jpeg".
        for (size_t i = 0; i < group.size(); i++)
            text += (i > 0 ? "/" : text.empty() ? "" : ", ") + group[i];
    }
    return text;
}

// ".bmp, .gif, .jpg, .jpeg, ... or .tga": every extension that saves.
std::string SavingExtensionChoice()
{
    // The groups are flattened first because the last extension of all must be known to place the
    // "or": bmp, gif and tga give ".bmp, .gif or .tga".
    std::vector<std::string> all;
    for (const auto& group : KnownExtensions(true))
        all.insert(all.end(), group.begin(), group.end());
    std::string text;
    for (size_t i = 0; i < all.size(); i++)
        text += (i == 0 ? "." : i + 1 == all.size() ? " or ." : ", .") + all[i];
    return text;
}

// Writes to the stream it is given. The text holds two %s, first the extensions that open and then
// those that save, so the arguments must keep that order when the text is edited.
void PrintUsage(FILE* out)
{
    const std::string opens = ExtensionsByFormat(false);
    const std::string saves = ExtensionsByFormat(true);
    std::fprintf(out,
                 "Usage:\n"
                 "  lumacrest-cli info FILE [--frame N] [--auto-orient] [RAW OPTIONS]\n"
                 "  lumacrest-cli convert IN OUT [--frame N] [--auto-orient] [RAW OPTIONS] [--quality Q] [--dpi X[,Y]]\n"
                 "                        [OPERATION...]\n"
                 "  lumacrest-cli convert IN... --out-dir DIR --format FMT [--jobs N] [--frame N] [--auto-orient]\n"
                 "                        [RAW OPTIONS] [--quality Q] [--dpi X[,Y]] [OPERATION...]\n"
                 "  lumacrest-cli --help | --version\n"
                 "\n"
                 "IN is read in the format its extension names (%s);\n"
                 "any other extension, or none, is a DLR camera picture (8-bit gray rows). A file whose\n"
                 "extension lies is read by its content when it starts like another of these formats.\n"
                 "OUT is written in the format its extension names (%s).\n"
                 "With --out-dir, each IN is written to DIR under its own name with the extension FMT;\n"
                 "a failed file is reported and the others go on.\n"
                 "Operations run left to right.\n"
                 "\n"
                 "Options:\n"
                 "  --frame N                 page, frame or icon to read (0 = first)\n"
                 "  --auto-orient             turn a JPEG picture upright as its Exif orientation says\n"
                 "                            (without it, pixels keep the order they have in the file)\n"
                 "  --raw-size W H            DLR picture size (0..1024 each, default 512 256)\n"
                 "  --raw-skip-header on|off  skip a text header ending in CR LF (default on)\n"
                 "  --raw-max-header N        largest header skipped (0..1048576, default 1024)\n"
                 "  --quality Q               quality 0..100 of JPEG (default 75), WebP, AVIF and JPEG XL\n"
                 "                            files (without it WebP and JPEG XL are lossless and AVIF\n"
                 "                            near quality 60; AVIF and JPEG XL at 100 are lossless)\n"
                 "  --dpi X[,Y]               resolution to store (0..10000)\n"
                 "  --max-pixels N            largest width x height read or made (default: what memory holds)\n"
                 "  --out-dir DIR             folder the batch form writes to (made when missing)\n"
                 "  --format FMT              format the batch form writes: one of the extensions above\n"
                 "  --jobs N                  files the batch form converts at once (default: the cores)\n"
                 "\n"
                 "Operations:\n",
                 opens.c_str(), saves.c_str());
    for (const auto& op : OperationTable()) {
        // Name and argument are padded together to 26 columns: "--rotate DEG" has 12 characters
        // and gets 14 spaces. A longer text is not cut but pushes its help to the right.
        std::string left = op.name + (op.argHelp.empty() ? "" : " " + op.argHelp);
        std::fprintf(out, "  %-26s%s\n", left.c_str(), op.help.c_str());
    }
}

// Returns the exit status so that a caller can report and leave in one statement.
int UsageError(const std::string& message)
{
    std::fprintf(stderr, "lumacrest-cli: %s\nTry 'lumacrest-cli --help'.\n", message.c_str());
    return kUsage;
}

// Matches the whole name, case included; null means that the word is no operation. The pointer
// goes into the table's own vector, so it must not be kept across an addition to the table.
const CliOperation* FindOperation(const std::string& name)
{
    for (const auto& op : OperationTable())
        if (op.name == name)
            return &op;
    return nullptr;
}

// Takes the next word as the value of option; false when there is none.
bool TakeValue(Args& args, const std::string& option, std::string& value, std::string& error)
{
    // Whatever word comes next counts as the value, even one that starts with a dash. "--frame
    // --dpi" is therefore refused by ParseInt, as "--dpi" is no number, and not here.
    if (args.Done()) {
        error = option + " needs a value";
        return false;
    }
    value = args.words[args.next++];
    return true;
}

// Parses one read or write option at args.next; returns 1 if taken, 0 if the word is not one,
// -1 on a usage error.
int ParseOption(Args& args, ReadOptions& opt, std::string& error)
{
    const std::string word = args.Peek();
    std::string value;
    int64_t n = 0;
    if (word == "--auto-orient") {
        args.next++;
        opt.autoOrient = true;
    } else if (word == "--frame") {
        args.next++;
        // The upper bound given to ParseInt is what makes the narrowing cast below lossless; the
        // other numeric options rely on their ranges in the same way.
        if (!TakeValue(args, word, value, error) || !ParseInt(value, 0, INT32_MAX, n, error))
            return -1;
        opt.frame = int32_t(n);
    } else if (word == "--raw-size") {
        args.next++;
        std::string h;
        // Both words are taken before either is parsed, so a missing height is reported as a
        // missing value.
        if (!TakeValue(args, word, value, error) || !TakeValue(args, word, h, error))
            return -1;
        int64_t w = 0;
        if (!ParseInt(value, 0, 1024, w, error) || !ParseInt(h, 0, 1024, n, error))
            return -1;
        opt.rawWidth = int32_t(w);
        opt.rawHeight = int32_t(n);
    } else if (word == "--raw-skip-header") {
        args.next++;
        if (!TakeValue(args, word, value, error))
            return -1;
        if (value != "on" && value != "off") {
            error = "--raw-skip-header takes on or off";
            return -1;
        }
        opt.rawSkipHeader = value == "on";
    } else if (word == "--raw-max-header") {
        args.next++;
        if (!TakeValue(args, word, value, error) || !ParseInt(value, 0, 1048576, n, error))
            return -1;
        opt.rawMaxHeader = uint32_t(n);
    } else if (word == "--quality") {
        args.next++;
        if (!TakeValue(args, word, value, error) || !ParseInt(value, 0, 100, n, error))
            return -1;
        opt.quality = int(n);
    } else if (word == "--dpi") {
        args.next++;
        if (!TakeValue(args, word, value, error))
            return -1;
        std::vector<int64_t> v;
        std::string one;
        // One number serves both directions: "300" stores 300 and 300, "300,150" stores 300 across
        // and 150 down. With a comma, exactly two numbers are required.
        if (value.find(',') == std::string::npos) {
            if (!ParseInt(value, 0, 10000, n, error))
                return -1;
            v = {n, n};
        } else if (!ParseIntList(value, 2, 0, 10000, v, error)) {
            return -1;
        }
        opt.xDpi = int32_t(v[0]);
        opt.yDpi = int32_t(v[1]);
    } else if (word == "--max-pixels") {
        args.next++;
        if (!TakeValue(args, word, value, error) || !ParseInt(value, 1, INT64_MAX, n, error))
            return -1;
        // The limit is set at once and is not carried in opt. It still covers every read, because
        // both commands parse all their words before they open a file.
        SetMaxPixels(uint64_t(n));
    } else {
        // next has not moved, so the caller can offer the same word to the next parser.
        return 0;
    }
    return 1;
}

// text as the inside of a JSON string.
std::string JsonEscaped(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u >= 0x7F) {
            char code[8];
            std::snprintf(code, sizeof(code), "\\u%04x", u);
            out += code;
        } else {
            out += c;
        }
    }
    return out;
}

// ,"iccProfile":"Display P3","iccProfileBytes":560 for an image with an embedded profile.
std::string ProfileFields(const CDibImage& image)
{
    // An empty result leaves the JSON object valid. The leading comma belongs to these fields
    // because RunInfo puts them straight after yDpi.
    if (!image.info.iccProfile || image.info.iccProfile->empty())
        return {};
    const ProfileBytes& bytes = *image.info.iccProfile;
    return ",\"iccProfile\":\"" + JsonEscaped(ProfileDescription(bytes)) +
           "\",\"iccProfileBytes\":" + std::to_string(bytes.size());
}

// Takes options and the file in any order. Batch options are not tried here, so "--jobs" ends as
// an unknown option.
int RunInfo(Args& args)
{
    ReadOptions opt;
    std::string path, error;
    while (!args.Done()) {
        int taken = ParseOption(args, opt, error);
        if (taken < 0)
            return UsageError(error);
        if (taken > 0)
            continue;
        const std::string& word = args.words[args.next++];
        // A lone "-" is too short for this test and is taken as a file name.
        if (word.size() > 1 && word[0] == '-')
            return UsageError("unknown option '" + word + "'");
        if (!path.empty())
            return UsageError("info takes one file");
        path = word;
    }
    if (path.empty())
        return UsageError("info needs a file");
    CDibImage image;
    Messages messages;
    const bool read = ReadImage(image, path, opt, messages);
    // Printed before the result is tested, since a successful read can leave a note too. Messages
    // go to stderr, so stdout carries just the JSON line.
    PrintMessages(messages);
    if (!read)
        return kFailed;
    std::printf("{\"format\":\"%s\",\"formatCode\":%u,\"width\":%d,\"height\":%d,\"bpp\":%u,"
                "\"colors\":%u,\"frameCount\":%d,\"transparentIndex\":%d,\"alpha\":%s,"
                "\"xDpi\":%d,\"yDpi\":%d%s}\n",
                FormatName(image.info.formatCode), image.info.formatCode, image.GetWidth(),
                image.GetHeight(), unsigned(image.GetBpp()), image.header.biClrUsed, image.info.frameCount,
                image.info.transparentIndex, image.GetAlphaPlane() != nullptr ? "true" : "false",
                image.info.xDpi, image.info.yDpi, ProfileFields(image).c_str());
    return kOk;
}

// The options only the batch form of convert takes.
struct BatchOptions {
    bool given = false; // any of them: the command is the batch form
    std::string outDir;
    std::string format;
    // --jobs accepts 1 to 1024, so 0 can only mean that it was not given.
    unsigned jobs = 0; // 0: one per core
};

// Parses one batch option at args.next, as ParseOption does.
int ParseBatchOption(Args& args, BatchOptions& batch, std::string& error)
{
    // RunConvert calls this after ParseOption has returned 0 for the same word. A word that is not
    // a batch option is again left unread, for the operation lookup.
    const std::string word = args.Peek();
    if (word != "--out-dir" && word != "--format" && word != "--jobs")
        return 0;
    args.next++;
    std::string value;
    if (!TakeValue(args, word, value, error))
        return -1;
    batch.given = true;
    if (word == "--jobs") {
        int64_t n = 0;
        if (!ParseInt(value, 1, 1024, n, error))
            return -1;
        batch.jobs = unsigned(n);
    } else if (value.empty()) {
        // An argument can be present and yet empty. It is refused here because RunBatchConvert
        // reads an empty folder or format as an option that was not given, and its message would
        // mislead.
        error = word + " needs a value";
        return -1;
    } else {
        (word == "--out-dir" ? batch.outDir : batch.format) = value;
    }
    return 1;
}

// Checks the whole request before RunBatch starts, so a usage error leaves no folder or file
// behind. files and plan come by value so that they can be moved into the request.
int RunBatchConvert(std::vector<std::string> files, const BatchOptions& batch, const ReadOptions& opt,
                    std::vector<PlannedOp> plan)
{
    if (batch.outDir.empty())
        return UsageError("convert with --format or --jobs needs --out-dir DIR");
    if (batch.format.empty())
        return UsageError("convert with --out-dir needs --format FMT");
    if (files.empty())
        return UsageError("convert needs at least one input");
    // The lower-case form serves both the format lookup and the output names, so "--format PNG"
    // writes "a.png". The error message below quotes the format as it was typed.
    std::string extension = batch.format;
    for (char& c : extension)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    // The lookup works on a file name, so "png" is passed as "x.png". A negative result means no
    // format that saves, which is why it stays signed until it has been checked.
    const int outFormat = FormatForSaving("x." + extension);
    if (outFormat < 0)
        return UsageError("--format: '" + batch.format + "' is not a format that saves (" +
                          ExtensionsByFormat(true) + ")");

    BatchRequest request;
    std::string error;
    std::vector<std::string> suffixes;
    // The suffixes of all operations are gathered so that BatchOutputs can also detect clashes
    // with the further files they write.
    for (const PlannedOp& op : plan)
        suffixes.insert(suffixes.end(), op.outputSuffixes.begin(), op.outputSuffixes.end());
    // Must come before files is moved into the request, as the output names are derived from it.
    if (!BatchOutputs(files, batch.outDir, extension, suffixes, request.outputs, error))
        return UsageError(error);
    request.inputs = std::move(files);
    request.outDir = batch.outDir;
    request.outFormat = uint32_t(outFormat);
    request.jobs = batch.jobs > 0 ? batch.jobs : UsableProcessors();
    request.options = opt;
    request.plan = std::move(plan);
    return RunBatch(request);
}

// Each word is tried as a read or write option, then as a batch option, then as an operation, and
// is otherwise a file. Options apply to the whole run wherever they stand, while operations keep
// their order in the plan.
int RunConvert(Args& args)
{
    ReadOptions opt;
    BatchOptions batch;
    std::vector<std::string> files;
    std::vector<PlannedOp> plan;
    std::string error;
    while (!args.Done()) {
        int taken = ParseOption(args, opt, error);
        if (taken == 0)
            taken = ParseBatchOption(args, batch, error);
        if (taken < 0)
            return UsageError(error);
        if (taken > 0)
            continue;
        const std::string word = args.words[args.next++];
        if (const CliOperation* op = FindOperation(word)) {
            std::vector<std::string> opArgs;
            // The arguments are taken without looking at their first character, so in "--rotate
            // -90" the "-90" is not mistaken for an option.
            for (int i = 0; i < op->argCount; i++) {
                if (args.Done())
                    return UsageError(word + " needs " + op->argHelp);
                opArgs.push_back(args.words[args.next++]);
            }
            // Binding checks the arguments now, so a bad one ends the command before any image is
            // read. An empty action signals the failure, with the reason in error.
            OpAction action = op->bind(opArgs, error);
            if (!action)
                return UsageError(word + ": " + error);
            // outputSuffixes is empty for operations that declare no further files, and calling an
            // empty std::function throws, hence the test.
            plan.push_back({word, std::move(action), op->outputSuffixes ? op->outputSuffixes(opArgs)
                                                                        : std::vector<std::string>{}});
            continue;
        }
        if (word.size() > 1 && word[0] == '-')
            return UsageError("unknown option '" + word + "'");
        files.push_back(word);
    }
    // Decided before the files are counted, because the batch form takes one input or many while
    // the single form needs exactly two names.
    if (batch.given)
        return RunBatchConvert(std::move(files), batch, opt, std::move(plan));
    if (files.size() != 2)
        return UsageError("convert needs an input and an output file, or inputs and --out-dir DIR --format FMT");
    const std::string& in = files[0];
    const std::string& out = files[1];
    // The output's extension is checked before the input is read, so no decoding is spent on a
    // result that cannot be saved. This ends with kFailed, not with the usage status.
    int outFormat = FormatForSaving(out);
    if (outFormat < 0) {
        std::fprintf(stderr, "lumacrest-cli: %s: cannot save in this format (use %s)\n", out.c_str(),
                     SavingExtensionChoice().c_str());
        return kFailed;
    }
    Messages messages;
    // With a single input there is no need to name it in an operation's message, so the prefix is
    // empty.
    const bool ok = ConvertFile(in, out, uint32_t(outFormat), opt, plan, "", messages);
    PrintMessages(messages);
    return ok ? kOk : kFailed;
}

} // namespace

int main(int argc, char** argv)
{
    Args args;
    for (int i = 1; i < argc; i++)
        args.words.emplace_back(argv[i]);
    // Nothing has been read yet, so Done here means that there were no arguments at all.
    if (args.Done())
        return UsageError("no command given");
    // Leaves next on the word after the command, which is where RunInfo and RunConvert start.
    const std::string command = args.words[args.next++];
    if (command == "--help" || command == "-h" || command == "help") {
        // Help that was asked for goes to stdout with a success status; a usage error goes to
        // stderr and just points to --help.
        PrintUsage(stdout);
        return kOk;
    }
    if (command == "--version") {
        std::printf("lumacrest-cli %s\n", LUMACREST_VERSION);
        return kOk;
    }
    if (command == "info")
        return RunInfo(args);
    if (command == "convert")
        return RunConvert(args);
    return UsageError("unknown command '" + command + "'");
}
