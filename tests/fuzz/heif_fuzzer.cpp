// libFuzzer target: the HEIF reader (the primary and the further top-level images) on arbitrary
// bytes.
#include "FuzzDecode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz::Decode(data, size, IMAGE_FORMAT_HEIF);
}
