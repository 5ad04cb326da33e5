// libFuzzer target: the Exif orientation of a JPEG file (the marker walk to the APP1 block, then
// libexif), read from memory so any read past the input is caught; the value must be 1..8 and
// turns a small picture as the program's loader would.
#include "FuzzDecode.h"
#include "formats/ExifOrientation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CImageStream stream(data, size);
    const int orientation = ExifOrientation(stream);
    if (orientation < 1 || orientation > 8)
        __builtin_trap();
    CDibImage image;
    if (image.Create(3, 2, 24, IMAGE_FORMAT_JPG) != nullptr && !image.Orient(orientation))
        __builtin_trap();
    return 0;
}
