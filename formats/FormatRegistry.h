// The format registry: the file-type table of the file dialogs, which extension opens and saves
// which format, and the content check that rescues files whose extension lies. The dispatch from
// a format code to its codec (CDibImage::Decode and Encode) lives beside it in Dispatch.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

class CDibImage;

// One row of the file-type table, in the order of the dialogs' lists.
struct FileTypeEntry {
    uint32_t formatCode;
    bool canOpen;
    bool canSave;
    const char* description; // "BMP files"
    const char* pattern;     // "*.bmp", "*.jpg;*.jpeg"
};

std::span<const FileTypeEntry> FileTypes();

// Position of a format among the rows that can be opened (or saved), or -1.
int FileTypeOpenPosition(uint32_t formatCode);
int FileTypeSavePosition(uint32_t formatCode);
// The format code at a position among the rows that can be opened (or saved), or -1.
int FileTypeCodeAtOpenPosition(int position);
int FileTypeCodeAtSavePosition(int position);
// The pattern of a format's row; empty when it has none.
std::string FileTypePattern(uint32_t formatCode);
// The first extension of a format's row ("jpg" for "*.jpg;*.jpeg", "webp"); empty when none.
std::string FileTypeExtension(uint32_t formatCode);
// Whether a format's row says it can be saved (the Save As dialog's rule; which extensions can
// be written is FormatForSaving's).
bool FileTypeCanSave(uint32_t formatCode);

// The extension of a path: the text after its last '.', lower case; empty when there is none.
std::string PathExtension(const std::string& path);

// The format code a file is opened with: known extensions pick their codec, anything else
// (no extension included) is a DLR camera picture.
uint32_t FormatForOpening(const std::string& path);

// The format code a file is saved with, or -1 when its extension cannot be written
// (pcx, heic, heif, dlr, unknown or none).
int FormatForSaving(const std::string& path);

// The extensions that open (or save) a known format, grouped by format in the table's order:
// {"bmp"}, {"gif"}, {"jpg", "jpeg"}, ... Any other extension opens as a DLR picture.
std::vector<std::vector<std::string>> KnownExtensions(bool forSaving);

// The format whose signature starts the given bytes (BMP, GIF, PNG, JPEG, TIFF, ICO, WebP,
// AVIF, HEIF), or -1.
int SniffFormat(const uint8_t* head, size_t size);

// Reads a file in the format code (normally FormatForOpening's). When that fails and the file
// begins with the signature of another format the program reads, reads it in that format
// instead; a DLR read (which has no signature) is never second-guessed. usedCode tells the
// format that was read (it differs from code after such a rescue). On failure the image is
// untouched and lastError holds the message of the read by code.
bool DecodeFile(CDibImage& image, const char* path, uint32_t code, uint32_t& usedCode);
