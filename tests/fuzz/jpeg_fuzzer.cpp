// libFuzzer target: the JPEG reader on arbitrary bytes, and the Exif orientation read from the
// same bytes (libexif parses the block) turning the decoded picture as opening it does.
#include "FuzzDecode.h"
#include "formats/ExifOrientation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::UseCap();
    CImageStream head(data, size);
    const int orientation = ExifOrientation(head);
    if (orientation < 1 || orientation > 8)
        __builtin_trap();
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
