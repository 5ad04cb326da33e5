// libFuzzer target: the JPEG reader on arbitrary bytes, its header-only size and its reduced
// read for a large picture's overview (DCT scaling to 1/2, 1/4 or 1/8, picked by the last byte),
// and the Exif orientation read from the same bytes (libexif parses the block) turning the
// decoded picture as opening it does.
#include "FuzzDecode.h"
#include "formats/DibImageJpeg.h"
#include "formats/ExifOrientation.h"

namespace {

void DecodeOverview(const uint8_t* data, size_t size)
{
    if (size == 0)
        return;
    CImageStream header(data, size);
    CDibImageJpeg sized(IMAGE_FORMAT_JPG);
    int32_t width = 0, height = 0;
    if (sized.ReadSize(header, width, height) && (width <= 0 || height <= 0))
        __builtin_trap();
    static constexpr int kScales[] = {2, 4, 8};
    CImageStream stream(data, size);
    CDibImageJpeg overview(IMAGE_FORMAT_JPG);
    if (overview.DecodeScaled(stream, kScales[data[size - 1] % 3]))
        fuzz::CheckImage(overview);
    else if (overview.GetLastError()[0] == '\0')
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::UseCap();
    CImageStream head(data, size);
    const int orientation = ExifOrientation(head);
    if (orientation < 1 || orientation > 8)
        __builtin_trap();
    DecodeOverview(data, size);
    CImageStream stream(data, size);
    CDibImage image(IMAGE_FORMAT_JPG);
    if (!image.Decode(stream, IMAGE_FORMAT_JPG)) {
        if (image.GetLastError()[0] == '\0')
            __builtin_trap(); // a refusal always says why
        return 0;
    }
    fuzz::CheckImage(image);
    if (image.Orient(orientation))
        fuzz::CheckImage(image);
    return 0;
}
