// libFuzzer target: the DLR raw gray reader, with its parameters taken from the input, and what
// the "DL Image Parameter" dialog does with the same file before it is read: the header text,
// the size suggestions and the preview of the first megabyte.
#include "FuzzDecode.h"
#include "formats/DlrSuggestions.h"

namespace {

void Suggestions(const uint8_t* data, size_t size)
{
    if (size < 4)
        return;
    CDlrSuggestions file;
    file.LoadBytes(std::vector<uint8_t>(data + 4, data + size));
    DlrParams params;
    params.width = 1 + int32_t(data[0] | (data[1] & 0x3) << 8) % CDlrSuggestions::kMaxSide;
    params.height = 1 + int32_t(data[2] | (data[3] & 0x3) << 8) % CDlrSuggestions::kMaxSide;
    params.skipHeader = (data[1] & 0x80) != 0;
    params.maxHeader = (data[3] & 0x80) ? 1024 : 64;
    fuzz::touched = uint32_t(file.HeaderText(params, 256).size());
    const std::optional<DlrParams> last =
        (data[1] & 0x40) ? std::optional<DlrParams>(params) : std::nullopt;
    for (const DlrSuggestion& s : file.Suggest(params, last)) {
        if (s.width < 1 || s.height < 1 || s.width > CDlrSuggestions::kMaxSide || s.height > CDlrSuggestions::kMaxSide)
            __builtin_trap();
        fuzz::touched = uint32_t(s.missingRows);
    }
    CDibImage preview(IMAGE_FORMAT_RAW);
    if (file.DecodePreview(params, preview))
        fuzz::CheckImage(preview);
    else if (preview.GetLastError()[0] == '\0')
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::DecodeRaw(data, size);
    Suggestions(data, size);
    return 0;
}
