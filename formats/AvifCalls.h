// The libavif calls of the AVIF codec, each through the address looked up on first use (see
// formats/LazyLibrary.h). Included after libavif's own header.
#pragma once

#include "formats/LazyLibrary.h"

// Turns each plain libavif call in the codec into one through an address looked up at run time, so
// the calling code reads as if linked directly. A macro isn't expanded again inside itself, so the
// name passed on stays libavif's own. Included before libavif's header, these would rewrite its
// declarations.
#define avifDecoderCreate LUMACREST_LAZY_CALL(AvifLibrary(), avifDecoderCreate)
#define avifDecoderDestroy LUMACREST_LAZY_CALL(AvifLibrary(), avifDecoderDestroy)
#define avifDecoderNearestKeyframe LUMACREST_LAZY_CALL(AvifLibrary(), avifDecoderNearestKeyframe)
#define avifDecoderNthImage LUMACREST_LAZY_CALL(AvifLibrary(), avifDecoderNthImage)
#define avifDecoderParse LUMACREST_LAZY_CALL(AvifLibrary(), avifDecoderParse)
// The decoder reads from the caller's bytes without copying them, so Decode declares the data
// before the decoder and it outlives it.
#define avifDecoderSetIOMemory LUMACREST_LAZY_CALL(AvifLibrary(), avifDecoderSetIOMemory)
#define avifEncoderCreate LUMACREST_LAZY_CALL(AvifLibrary(), avifEncoderCreate)
#define avifEncoderDestroy LUMACREST_LAZY_CALL(AvifLibrary(), avifEncoderDestroy)
#define avifEncoderWrite LUMACREST_LAZY_CALL(AvifLibrary(), avifEncoderWrite)
#define avifImageCreate LUMACREST_LAZY_CALL(AvifLibrary(), avifImageCreate)
#define avifImageDestroy LUMACREST_LAZY_CALL(AvifLibrary(), avifImageDestroy)
#define avifImageRGBToYUV LUMACREST_LAZY_CALL(AvifLibrary(), avifImageRGBToYUV)
#define avifImageSetProfileICC LUMACREST_LAZY_CALL(AvifLibrary(), avifImageSetProfileICC)
#define avifImageYUVToRGB LUMACREST_LAZY_CALL(AvifLibrary(), avifImageYUVToRGB)
#define avifRGBImagePixelSize LUMACREST_LAZY_CALL(AvifLibrary(), avifRGBImagePixelSize)
#define avifRGBImageSetDefaults LUMACREST_LAZY_CALL(AvifLibrary(), avifRGBImageSetDefaults)
// Also handed to a unique_ptr as its deleter, not called there, so the macro takes no parameter
// list.
#define avifRWDataFree LUMACREST_LAZY_CALL(AvifLibrary(), avifRWDataFree)
#define avifResultToString LUMACREST_LAZY_CALL(AvifLibrary(), avifResultToString)
