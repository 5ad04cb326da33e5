// The orientation a JPEG file's Exif block gives its picture, read with libexif, and the read of
// a file that turns the picture upright by it.
#pragma once

#include <cstdint>

#include "core/ImageStream.h"

class CDibImage;

// The Exif orientation (1..8, numbered as Exif numbers them: 1 upright, 3 upside down, 6 to be
// turned clockwise, ...) of the JPEG file starting at the stream's position; 1 when the bytes are
// no JPEG file, carry no Exif block before the first scan, or the block is damaged or gives a value
// outside 1..8. The stream's position is left anywhere.
int ExifOrientation(CImageStream& stream);
// The same for a file; 1 when it cannot be opened.
int ExifOrientationOfFile(const char* path);

// DecodeFile, then a JPEG picture turned by the orientation its Exif block gives, so that it
// stands as the camera saw it. A picture that will be turned reports no top rows while it is read
// (they would show at the wrong edge). False, with the image emptied and lastError set, when the
// turned picture does not fit in memory.
bool DecodeFileUpright(CDibImage& image, const char* path, uint32_t code, uint32_t& usedCode);
