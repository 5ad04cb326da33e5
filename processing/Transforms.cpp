// PLACEHOLDER — being replaced by the real geometric transforms.
#include "core/DibImage.h"
bool CDibImage::Mirror() { return false; }
bool CDibImage::Flip() { return false; }
bool CDibImage::AlphaMirror() { return false; }
bool CDibImage::AlphaFlip() { return false; }
bool CDibImage::RotateLeft() { return false; }
bool CDibImage::RotateRight() { return false; }
bool CDibImage::Rotate(float) { return false; }
bool CDibImage::Resample(int32_t, int32_t, bool) { return false; }
bool CDibImage::Crop(int32_t, int32_t, int32_t, int32_t) { return false; }
void EllipseTransform(CDibImage&) {}
void DiscToSquare(float u, float v, float& a, float& b) { a = u; b = v; }
