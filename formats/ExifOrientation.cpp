#include "formats/ExifOrientation.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <new>
#include <vector>

#include <libexif/exif-data.h>

#include "core/DibImage.h"
#include "core/ImageFormat.h"
#include "core/RowsObserver.h"
#include "formats/FormatRegistry.h"

namespace {

constexpr int kUpright = 1;
// Markers passed over before giving up: far more than a camera writes before its first scan.
constexpr int kMaxSegments = 256;

// The payload of the first APP1 segment that starts with the Exif header; empty when there is
// none before the first scan or the bytes end first.
std::vector<uint8_t> ExifSegment(CImageStream& stream)
{
    std::array<uint8_t, 2> soi{};
    if (stream.Read(soi.data(), 1, 2) != 2 || soi[0] != 0xFF || soi[1] != 0xD8)
        return {};
    for (int n = 0; n < kMaxSegments; n++) {
        int marker = stream.GetC();
        if (marker != 0xFF)
            return {};
        // Any number of fill bytes may come before the marker code.
        while ((marker = stream.GetC()) == 0xFF) {
        }
        if (marker < 0 || marker == 0xDA || marker == 0xD9)
            return {};
        // Standalone markers carry no length.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        std::array<uint8_t, 2> length{};
        if (stream.Read(length.data(), 1, 2) != 2)
            return {};
        const size_t size = (size_t(length[0]) << 8 | length[1]);
        if (size < 2)
            return {};
        const size_t payload = size - 2;
        if (marker == 0xE1 && payload >= 6) {
            std::vector<uint8_t> bytes(payload);
            if (stream.Read(bytes.data(), 1, payload) != payload)
                return {};
            static constexpr uint8_t kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
            if (std::equal(kExifHeader, kExifHeader + 6, bytes.begin()))
                return bytes;
            continue;
        }
        if (stream.Seek(long(payload), SEEK_CUR) != 0)
            return {};
    }
    return {};
}

// The orientation tag of the block's first image directory; kUpright when absent or invalid.
int OrientationOf(const std::vector<uint8_t>& block)
{
    ExifData* data = exif_data_new();
    if (data == nullptr)
        return kUpright;
    // The values as stored: no tags added, changed or dropped to suit the standard.
    exif_data_unset_option(data, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_load_data(data, block.data(), unsigned(block.size()));
    int orientation = kUpright;
    ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    if (entry != nullptr && entry->format == EXIF_FORMAT_SHORT && entry->components >= 1 && entry->data != nullptr &&
        entry->size >= 2) {
        const int value = exif_get_short(entry->data, exif_data_get_byte_order(data));
        if (value >= 1 && value <= 8)
            orientation = value;
    }
    exif_data_unref(data);
    return orientation;
}

} // namespace

int ExifOrientation(CImageStream& stream)
{
    try {
        const std::vector<uint8_t> block = ExifSegment(stream);
        return block.empty() ? kUpright : OrientationOf(block);
    } catch (const std::bad_alloc&) {
        return kUpright;
    }
}

int ExifOrientationOfFile(const char* path)
{
    FILE* file = path != nullptr ? std::fopen(path, "rb") : nullptr;
    if (file == nullptr)
        return kUpright;
    int orientation = kUpright;
    {
        CImageStream stream(file);
        orientation = ExifOrientation(stream);
    }
    std::fclose(file);
    return orientation;
}

bool DecodeFileUpright(CDibImage& image, const char* path, uint32_t code, uint32_t& usedCode)
{
    // Read first, so that a picture to be turned can be read without reporting its top rows.
    const int orientation = code == IMAGE_FORMAT_RAW ? kUpright : ExifOrientationOfFile(path);
    if (orientation == kUpright)
        return DecodeFile(image, path, code, usedCode);
    bool ok = false;
    {
        CObserveRows unobserved(nullptr);
        ok = DecodeFile(image, path, code, usedCode);
    }
    if (!ok || usedCode != IMAGE_FORMAT_JPG)
        return ok;
    if (image.Orient(orientation))
        return true;
    image.Destroy();
    image.SetLastError("Can't allocate memory");
    return false;
}
