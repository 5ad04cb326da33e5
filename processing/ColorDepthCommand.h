// The "Decrease Bpp" command as one call for the program's front ends.
#pragma once

#include <cstdint>

class CDibImage;

// Brings the image to 24 bits first, whatever its depth; for 4 or 8 bits with the optimized
// palette builds an octree palette of 16 or 256 colours from it (entries the octree leaves
// unused are white with reserved byte 255); then reduces it to bpp (1, 4 or 8) with that
// palette, or with the standard one, with or without error diffusion. Returns the result of
// the final reduction.
bool DecreaseBppCommand(CDibImage& image, uint32_t bpp, bool optimizedPalette, bool errorDiffusion);
