// libFuzzer target: the packed-DIB paste reader on arbitrary bytes, handed over as the block a
// clipboard would give (exactly the input's size, so any read past it is caught).
#include "FuzzDecode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::UseCap();
    CDibImage image;
    if (image.CreateFromHANDLE(data, size))
        fuzz::CheckImage(image);
    return 0;
}
