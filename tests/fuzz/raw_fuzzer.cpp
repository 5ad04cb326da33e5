// libFuzzer target: the DLR raw gray reader, with its parameters taken from the input.
#include "FuzzDecode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz::DecodeRaw(data, size);
}
