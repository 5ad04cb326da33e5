// What the "DL Image Parameter" dialog learns from a DLR file before it is read: the file's
// length, its first megabyte and where its text header ends; from these a preview decoded by the
// reader itself and a list of likely picture sizes. No toolkit here, so it is tested on its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/DibImage.h"

// The four values of a DLR read.
struct DlrParams {
    int32_t width = 512;
    int32_t height = 256;
    bool skipHeader = true;
    uint32_t maxHeader = 1024;

    bool operator==(const DlrParams&) const = default;
    // Copies the values into an image's settings before it decodes.
    void ApplyTo(ImageInfo& info) const;
};

struct DlrSuggestion {
    enum Kind { LastUsed, Default, Camera, EvenRows, ShortFile };
    int32_t width = 0;
    int32_t height = 0;
    Kind kind = EvenRows;
    // Mean absolute difference of neighbouring rows (the smaller, the likelier); -1 when not
    // measured.
    double rowDifference = -1;
    // Rows of this size that the file does not cover.
    int32_t missingRows = 0;
};

class CDlrSuggestions {
public:
    // The part of the file a preview reads.
    static constexpr size_t kSampleBytes = size_t(1) << 20;
    // The widths and heights the dialog accepts.
    static constexpr int32_t kMaxSide = 1024;

    // Reads the file's length, its first megabyte and the end of its last CR LF (of the whole
    // file, as the reader finds it). A set stop flag ends the search early. False when the file
    // cannot be read.
    bool Load(const char* path, const std::atomic<bool>* stop = nullptr);
    // The same over a whole file held in memory.
    void LoadBytes(const std::vector<uint8_t>& bytes);

    uint64_t FileLength() const { return m_length; }
    uint32_t LastLineEnd() const { return m_lastLineEnd; }
    // Where the reader starts the pixels with these header settings.
    uint32_t PixelOffset(const DlrParams& params) const;
    // The bytes from there to the end of the file.
    uint64_t PixelBytes(const DlrParams& params) const;
    // Rows of the picture that the file does not fill completely.
    int32_t MissingRows(const DlrParams& params) const;
    // The header the skip removes, as text: printable ASCII kept, line ends as new lines, other
    // bytes as '.'; at most maxChars characters (then "...").
    std::string HeaderText(const DlrParams& params, size_t maxChars = 4096) const;
    // The picture the reader makes of the first megabyte: for files up to that size the same as
    // reading the file. False (with the message in out's lastError) when the reader fails.
    bool DecodePreview(const DlrParams& params, CDibImage& out) const;

    // Sizes for the pixel bytes left after the header settings of `header` remove theirs: the
    // last accepted values first when given; the default and camera sizes that the bytes fill
    // exactly; then every width whose rows divide the bytes evenly into at most 1024 rows, the
    // best agreeing neighbouring rows first; the smallest default or camera size that is longer
    // than the file last when none fitted exactly (a picture cut short). No size appears twice.
    std::vector<DlrSuggestion> Suggest(const DlrParams& header, const std::optional<DlrParams>& lastUsed) const;

    // Mean absolute difference between neighbouring rows of `rows` rows of rowBytes bytes held
    // in the first `bytes` bytes of pixels (at most 256 evenly spread pairs are compared); -1
    // when fewer than two rows are there.
    static double RowDifference(const uint8_t* pixels, size_t bytes, uint32_t rowBytes, int32_t rows);

private:
    uint64_t m_length = 0;
    uint32_t m_lastLineEnd = 0;
    std::vector<uint8_t> m_sample;
};
