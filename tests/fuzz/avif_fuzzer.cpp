// libFuzzer target: the AVIF reader (still pictures and image sequences) on arbitrary bytes.
#include "FuzzDecode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz::Decode(data, size, IMAGE_FORMAT_AVIF);
}
