/*
 * Answers which format a file has, from its extension, its place in a dialog list or its first
 * bytes, and reads files with a second try when the first guess fails. The dialog lookups walk one
 * constant table, counting just the rows that pass an open or save test. Extension lookups use a
 * second table through PathExtension, and the lists of known extensions are built by asking those
 * same lookups. DecodeFile trusts the caller's code first and turns to the content check after
 * that read has failed. The tables are constant, so no call depends on an earlier one.
 */
#include "formats/FormatRegistry.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/DibImage.h"

namespace {

// Row order decides the positions that PositionOf and CodeAt count, so moving or inserting a row
// shifts them. Each format has one row, since the lookups stop at the first match.
constexpr FileTypeEntry kFileTypes[] = {
    {IMAGE_FORMAT_BMP, true, true, "BMP files", "*.bmp"},
    {IMAGE_FORMAT_GIF, true, false, "GIF files", "*.gif"},
    {IMAGE_FORMAT_JPG, true, true, "JPG files", "*.jpg;*.jpeg"},
    {IMAGE_FORMAT_PNG, true, true, "PNG files", "*.png"},
    {IMAGE_FORMAT_ICO, true, true, "ICO files", "*.ico"},
    {IMAGE_FORMAT_TIF, true, true, "TIF files", "*.tif;*.tiff"},
    {IMAGE_FORMAT_TGA, true, true, "TGA files", "*.tga"},
    {IMAGE_FORMAT_PCX, true, false, "PCX files", "*.pcx"},
    {IMAGE_FORMAT_RAW, true, true, "DLR ( Dramlock Raw 256 Gray Level Bitmap) files", "*.dlr"},
    {IMAGE_FORMAT_WEBP, true, true, "WebP files", "*.webp"},
    {IMAGE_FORMAT_AVIF, true, true, "AVIF files", "*.avif"},
    {IMAGE_FORMAT_HEIF, true, false, "HEIF files", "*.heic;*.heif"},
};

struct ExtensionCode {
    const char* extension;
    uint32_t code;
};

// Extensions with a codec of their own; every other extension is read as a DLR picture.
constexpr ExtensionCode kExtensions[] = {
    {"bmp", IMAGE_FORMAT_BMP}, {"jpg", IMAGE_FORMAT_JPG}, {"jpeg", IMAGE_FORMAT_JPG},
    {"gif", IMAGE_FORMAT_GIF}, {"png", IMAGE_FORMAT_PNG}, {"ico", IMAGE_FORMAT_ICO},
    {"tiff", IMAGE_FORMAT_TIF}, {"tif", IMAGE_FORMAT_TIF}, {"tga", IMAGE_FORMAT_TGA},
    {"pcx", IMAGE_FORMAT_PCX}, {"webp", IMAGE_FORMAT_WEBP}, {"avif", IMAGE_FORMAT_AVIF},
    {"heic", IMAGE_FORMAT_HEIF}, {"heif", IMAGE_FORMAT_HEIF},
};

struct Signature {
    const char* bytes;
    // Stored rather than measured, because some signatures contain zero bytes: strlen would give 3
    // for the four bytes of "II*\0" and 0 for the ICO entry.
    size_t length;
    uint32_t code;
};

constexpr Signature kSignatures[] = {
    {"\x89PNG\r\n\x1a\n", 8, IMAGE_FORMAT_PNG}, {"GIF87a", 6, IMAGE_FORMAT_GIF},
    {"GIF89a", 6, IMAGE_FORMAT_GIF},           {"\xFF\xD8\xFF", 3, IMAGE_FORMAT_JPG},
    {"II*\0", 4, IMAGE_FORMAT_TIF},            {"MM\0*", 4, IMAGE_FORMAT_TIF},
    {"\0\0\1\0", 4, IMAGE_FORMAT_ICO},         {"BM", 2, IMAGE_FORMAT_BMP},
};
// Longer than the longest table entry (8 bytes), since the WebP, AVIF and HEIF checks compare
// bytes 8 to 11 and refuse anything shorter than 12.
constexpr size_t kLongestSignature = 12;

// RIFF containers: "RIFF", four bytes of size, then the form type.
bool IsWebp(const uint8_t* head, size_t size)
{
    return size >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0;
}

// ISO BMFF files: a box size, "ftyp", then the major brand: "avif" for a picture, "avis" for a
// sequence.
bool IsAvif(const uint8_t* head, size_t size)
{
    return size >= 12 && std::memcmp(head + 4, "ftyp", 4) == 0 &&
           (std::memcmp(head + 8, "avif", 4) == 0 || std::memcmp(head + 8, "avis", 4) == 0);
}

// ISO BMFF files of a HEIF brand: HEVC pictures (heic, heix), multiview and scalable ones (heim,
// heis), HEVC sequences (hevc, hevx) and the general image and sequence brands (mif1, msf1).
bool IsHeif(const uint8_t* head, size_t size)
{
    static const char* const kBrands[] = {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1"};
    if (size < 12 || std::memcmp(head + 4, "ftyp", 4) != 0)
        return false;
    for (const char* brand : kBrands)
        if (std::memcmp(head + 8, brand, 4) == 0)
            return true;
    return false;
}

// Counts kept rows ahead of the match; skipped rows take no number. JPG is at 2 among the openable
// rows (after BMP and GIF) but at 1 among the savable ones, where GIF is passed over.
template <typename Keep> int PositionOf(uint32_t formatCode, Keep keep)
{
    int position = 0;
    for (const auto& row : kFileTypes) {
        if (!keep(row))
            continue;
        if (row.formatCode == formatCode)
            return position;
        position++;
    }
    return -1;
}

template <typename Keep> int CodeAt(int position, Keep keep)
{
    if (position < 0)
        return -1;
    // The inverse of PositionOf. The && makes position drop just for kept rows: for savable
    // position 1, BMP lowers it to 0, GIF leaves it alone and JPG is returned. A position past the
    // last kept row ends in -1.
    for (const auto& row : kFileTypes)
        if (keep(row) && position-- == 0)
            return int(row.formatCode);
    return -1;
}

bool Openable(const FileTypeEntry& row) { return row.canOpen; }
bool Savable(const FileTypeEntry& row) { return row.canSave; }

// "*.jpg;*.jpeg" -> {"jpg", "jpeg"}
std::vector<std::string> PatternExtensions(const char* pattern)
{
    std::vector<std::string> out;
    for (const char* p = pattern; *p != '\0';) {
        const char* end = std::strchr(p, ';');
        std::string one(p, end ? size_t(end - p) : std::strlen(p));
        // A piece that does not start with "*." is left out.
        if (one.rfind("*.", 0) == 0)
            out.push_back(one.substr(2));
        if (end == nullptr)
            break;
        p = end + 1;
    }
    return out;
}

} // namespace

// The span views the static table, so it stays valid for the whole run and callers own nothing.
std::span<const FileTypeEntry> FileTypes() { return kFileTypes; }

int FileTypeOpenPosition(uint32_t formatCode) { return PositionOf(formatCode, Openable); }
int FileTypeSavePosition(uint32_t formatCode) { return PositionOf(formatCode, Savable); }
int FileTypeCodeAtOpenPosition(int position) { return CodeAt(position, Openable); }
int FileTypeCodeAtSavePosition(int position) { return CodeAt(position, Savable); }

std::string FileTypePattern(uint32_t formatCode)
{
    for (const auto& row : kFileTypes)
        if (row.formatCode == formatCode)
            return row.pattern;
    return {};
}

std::string FileTypeExtension(uint32_t formatCode)
{
    const std::string pattern = FileTypePattern(formatCode);
    const std::vector<std::string> extensions = PatternExtensions(pattern.c_str());
    return extensions.empty() ? std::string() : extensions.front();
}

bool FileTypeCanSave(uint32_t formatCode)
{
    for (const auto& row : kFileTypes)
        if (row.formatCode == formatCode)
            return row.canSave;
    return false;
}

std::string PathExtension(const std::string& path)
{
    size_t dot = path.rfind('.');
    if (dot == std::string::npos)
        return {};
    std::string ext = path.substr(dot + 1);
    // The cast matters for bytes above 127: tolower is undefined for negative values other than
    // EOF, which a signed char could give.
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
    // Writability comes from IsReadOnlyFormat, not from the table's canSave, so this answer and
    // FileTypeCanSave are separate rules. "dlr" has no entry in kExtensions and therefore gives
    // -1, although its row has canSave set.
    for (const auto& e : kExtensions)
        if (ext == e.extension && !IsReadOnlyFormat(e.code))
            return int(e.code);
    return -1;
}

std::vector<std::vector<std::string>> KnownExtensions(bool forSaving)
{
    std::vector<std::vector<std::string>> out;
    for (const auto& row : kFileTypes) {
        std::vector<std::string> group;
        for (const auto& ext : PatternExtensions(row.pattern)) {
            const std::string name = "x." + ext;
            // Probing a made-up name such as "x.jpg" keeps this list in step with the real
            // lookups. RAW needs its own exclusion when opening, because FormatForOpening returns
            // it for every unknown extension and "dlr" would otherwise count as known.
            const bool known = forSaving ? FormatForSaving(name) == int(row.formatCode)
                                         : FormatForOpening(name) == row.formatCode && row.formatCode != IMAGE_FORMAT_RAW;
            if (known)
                group.push_back(ext);
        }
        if (!group.empty())
            out.push_back(group);
    }
    return out;
}

int SniffFormat(const uint8_t* head, size_t size)
{
    if (head == nullptr)
        return -1;
    if (IsWebp(head, size))
        return int(IMAGE_FORMAT_WEBP);
    // The container checks must come before the signature table: a leading box of 256 bytes has
    // the size field 00 00 01 00, which is also the ICO signature.
    if (IsAvif(head, size))
        return int(IMAGE_FORMAT_AVIF);
    if (IsHeif(head, size))
        return int(IMAGE_FORMAT_HEIF);
    for (const auto& s : kSignatures)
        if (size >= s.length && std::memcmp(head, s.bytes, s.length) == 0)
            return int(s.code);
    return -1;
}

bool DecodeFile(CDibImage& image, const char* path, uint32_t code, uint32_t& usedCode)
{
    // Set before anything can fail, so it equals code on every path except a successful second
    // read.
    usedCode = code;
    if (image.Decode(path, code))
        return true;
    if (code == IMAGE_FORMAT_RAW || path == nullptr)
        return false;
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr)
        return false;
    uint8_t head[kLongestSignature] = {};
    // A file shorter than the buffer is fine: got limits what SniffFormat compares, so the zero
    // padding can't match a signature.
    const size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    const int sniffed = SniffFormat(head, got);
    // Sniffing the same format again would just repeat the failed read.
    if (sniffed < 0 || uint32_t(sniffed) == code)
        return false;
    // The read by the extension's format failed: keep its message if the second try fails too.
    char byExtension[sizeof image.info.lastError];
    // Copied out because a failing second Decode writes its own message into the same lastError.
    std::memcpy(byExtension, image.info.lastError, sizeof byExtension);
    // For PNG data named "a.jpg", the JPG read fails, the signature gives PNG, and this call reads
    // the path afresh; usedCode then becomes PNG.
    if (image.Decode(path, uint32_t(sniffed))) {
        usedCode = uint32_t(sniffed);
        return true;
    }
    image.SetLastError(byExtension);
    return false;
}
