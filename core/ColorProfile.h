// Colour profiles through Little CMS: what an embedded ICC profile describes, transforms from it
// to sRGB or to the screen's profile (made once per profile pair and shared), and the two uses
// of them: a display copy for drawing and an in-place conversion to sRGB.
//
// The pixels of a picture always stay the file's own values; only the display copy and
// ConvertToSrgb hold converted ones. A profile that Little CMS cannot use (unreadable, damaged,
// or of a colour space the pixels are not in) leaves the pixels as they are, as if the file had
// no profile, and the reason is given back.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DibTypes.h"

class CDibImage;

using ProfileBytes = std::vector<uint8_t>;

// The colour space of a profile's device side, as far as our pixels care.
enum class ProfileSpace { Unreadable, Rgb, Gray, Other };

ProfileSpace ProfileSpaceOf(const ProfileBytes& bytes);

// The profile's description ("Display P3"); empty when it cannot be read or has none.
std::string ProfileDescription(const ProfileBytes& bytes);

// The image's profile when it may be embedded in a file whose pixels are gray (gray) or colour
// samples: null when there is none or its colour space is not the file's.
const ProfileBytes* ProfileToEmbed(const CDibImage& image, bool gray);

// A matrix-shaper RGB profile for chromaticities (x, y of the white point and of the red, green
// and blue primaries) and a tone curve: the power law with exponent gamma, or the sRGB curve
// when gamma is 0. Described as description. Empty when Little CMS cannot make it.
ProfileBytes MakeRgbProfile(const std::array<double, 8>& whiteAndPrimaries, double gamma,
                            const std::string& description);

// The chromaticities of sRGB (D65 white, then red, green, blue), for MakeRgbProfile.
constexpr std::array<double, 8> kSrgbChromaticities = {0.3127, 0.3290, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06};

// One colour transform from a source profile to a target profile, 8 bits a sample, for blue,
// green, red pixels. Perceptual intent: the one profile makers tune for pictures (a wide-gamut
// photo is compressed into the smaller gamut instead of clipped), which matrix-shaper profiles
// render as relative colorimetric anyway; it is also the default of transicc, tificc and
// Pillow's ImageCms. A gray source profile becomes a table of 256 colours, applied to each
// sample of a pixel (exact for the gray pixels such a picture has).
// Transforms are made without Little CMS's one-pixel cache, so one object serves any number of
// threads at once.
class CColorTransform {
public:
    // The shared transform from source (empty: sRGB) to target (empty: sRGB). Null when there
    // is nothing to do (the two are the same bytes: why is empty) or when a profile is refused
    // (why says why). Made once per pair of profiles and kept for the next pictures.
    static std::shared_ptr<const CColorTransform> Find(const ProfileBytes& source, const ProfileBytes& target,
                                                       std::string& why);

    CColorTransform(const CColorTransform&) = delete;
    CColorTransform& operator=(const CColorTransform&) = delete;
    ~CColorTransform();

    // count blue, green, red pixels from in to out (the same buffer is fine).
    void Apply(const uint8_t* in, uint8_t* out, size_t count) const;
    // Stored rows first..first+count-1 of a 24-bit source into the same rows of dest, an image
    // of the same size and depth (dest may be source).
    void ApplyRows(const CDibImage& source, CDibImage& dest, int32_t first, int32_t count) const;
    // count palette entries from in to out; the reserved (alpha) bytes are kept.
    void ApplyPalette(const RGBQUAD* in, RGBQUAD* out, uint32_t count) const;

private:
    CColorTransform() = default;
    friend struct TransformMaker;

    void* transform = nullptr; // Little CMS transform of an RGB source
    bool gray = false;
    std::array<std::array<uint8_t, 3>, 256> grayTable{}; // blue, green, red of each gray level
};

// A copy of picture as a screen with screenProfile (empty: an sRGB screen) shows it: 24-bit
// pictures converted pixel by pixel (rows shared out over the thread pool), palette pictures
// by their palette; alpha plane and palette alpha kept, no profile on the copy. A picture
// profile that cannot be used counts as none (sRGB), and why says why it was refused.
// True when out holds the copy. False when picture is to be drawn as it is: nothing to convert
// (no usable profile and an sRGB screen, or the same profile as the screen), the screen's
// profile refused (why says why), or no memory (why says so).
bool ConvertForDisplay(const CDibImage& picture, CDibImage& out, const ProfileBytes& screenProfile, std::string& why);

// Converts the image's pixels (its palette for palette pictures other than the plain gray ramp)
// from its profile to sRGB and drops the profile. A profile that cannot be used is dropped with
// the pixels left as they are (why says why; still true). False only when there is no image.
bool ConvertToSrgb(CDibImage& image, std::string& why);
