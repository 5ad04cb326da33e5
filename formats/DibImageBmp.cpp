// PLACEHOLDER
#include "DibImageBmp.h"
bool CDibImageBmp::Decode(CImageStream&) { return false; }
bool CDibImageBmp::Encode(CImageStream&) { return false; }
bool CDibImageBmp::ReadBitmapInfo(CImageStream&, BITMAPINFOHEADER&, bool*) { return false; }
