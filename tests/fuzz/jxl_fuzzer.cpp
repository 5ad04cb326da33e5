// libFuzzer target: the JPEG XL reader (still pictures and animations) on arbitrary bytes.
#include "FuzzDecode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz::Decode(data, size, IMAGE_FORMAT_JXL);
}
