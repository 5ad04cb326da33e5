#include "ColorProfile.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <lcms2.h>
#include <lcms2_plugin.h>

#include "DibImage.h"
#include "ThreadPool.h"

namespace {

constexpr cmsUInt32Number kIntent = INTENT_PERCEPTUAL;
// Transforms kept for later pictures; the oldest goes first.
constexpr size_t kCachedTransforms = 16;
// Rows a thread converts at a time.
constexpr int32_t kRowsPerTask = 32;
// Pictures below this many pixels are converted on the calling thread alone.
constexpr size_t kThreadedMinPixels = size_t(1) << 18;

// What Little CMS last reported on this thread (its handler is called on the failing thread).
thread_local char t_lcmsMessage[256];

void LogLcmsError(cmsContext, cmsUInt32Number, const char* text)
{
    std::snprintf(t_lcmsMessage, sizeof(t_lcmsMessage), "%s", text != nullptr ? text : "");
}

// The largest block Little CMS may take at once. A profile's tags state counts that the library
// allocates for before it reads them (a multi-language text of a few bytes can ask for hundreds
// of megabytes); real profiles, their lookup tables and our 8-bit transforms stay far below.
constexpr cmsUInt32Number kMaxLcmsBlock = cmsUInt32Number(32) << 20;

void* LcmsMalloc(cmsContext, cmsUInt32Number size)
{
    return size > kMaxLcmsBlock ? nullptr : std::malloc(size);
}

void LcmsFree(cmsContext, void* block) { std::free(block); }

void* LcmsRealloc(cmsContext, void* block, cmsUInt32Number size)
{
    return size > kMaxLcmsBlock ? nullptr : std::realloc(block, size);
}

// Our own Little CMS context, so that its error handler (nothing printed, the message kept) and
// its allocation bound are set for our calls only and not for other users of the library in the
// process.
cmsContext Context()
{
    static cmsPluginMemHandler memory = {
        {cmsPluginMagicNumber, LCMS_VERSION, cmsPluginMemHandlerSig, nullptr}, LcmsMalloc, LcmsFree, LcmsRealloc,
        nullptr, nullptr, nullptr};
    static const cmsContext context = [] {
        cmsContext c = cmsCreateContext(&memory, nullptr);
        cmsSetLogErrorHandlerTHR(c, LogLcmsError);
        return c;
    }();
    return context;
}

// A reason for a failure: Little CMS's message when it gave one, with what we were doing.
std::string Reason(const char* doing)
{
    std::string text = doing;
    if (t_lcmsMessage[0] != '\0')
        text += std::string(": ") + t_lcmsMessage;
    return text;
}

struct ProfileCloser {
    void operator()(void* p) const { cmsCloseProfile(p); }
};
using ProfilePtr = std::unique_ptr<void, ProfileCloser>;

ProfilePtr Open(const ProfileBytes& bytes)
{
    t_lcmsMessage[0] = '\0';
    if (bytes.empty())
        return ProfilePtr(cmsCreate_sRGBProfileTHR(Context()));
    if (bytes.size() > UINT32_MAX)
        return nullptr;
    return ProfilePtr(cmsOpenProfileFromMemTHR(Context(), bytes.data(), cmsUInt32Number(bytes.size())));
}

ProfileSpace SpaceOf(cmsHPROFILE profile)
{
    if (profile == nullptr)
        return ProfileSpace::Unreadable;
    switch (cmsGetColorSpace(profile)) {
    case cmsSigRgbData:
        return ProfileSpace::Rgb;
    case cmsSigGrayData:
        return ProfileSpace::Gray;
    default:
        return ProfileSpace::Other;
    }
}

// Device links, abstract and named-colour profiles describe no device's colours.
bool DescribesDevice(cmsHPROFILE profile)
{
    const cmsProfileClassSignature c = cmsGetDeviceClass(profile);
    return c == cmsSigInputClass || c == cmsSigDisplayClass || c == cmsSigOutputClass ||
           c == cmsSigColorSpaceClass;
}

bool Identical(const ProfileBytes& a, const ProfileBytes& b) { return a.size() == b.size() && a == b; }

} // namespace

ProfileSpace ProfileSpaceOf(const ProfileBytes& bytes)
{
    if (bytes.empty())
        return ProfileSpace::Unreadable;
    return SpaceOf(Open(bytes).get());
}

std::string ProfileDescription(const ProfileBytes& bytes)
{
    if (bytes.empty())
        return {};
    ProfilePtr profile = Open(bytes);
    if (!profile)
        return {};
    char text[256] = {};
    if (cmsGetProfileInfoASCII(profile.get(), cmsInfoDescription, "en", "US", text, sizeof(text)) == 0)
        return {};
    text[sizeof(text) - 1] = '\0';
    return text;
}

const ProfileBytes* ProfileToEmbed(const CDibImage& image, bool gray)
{
    const ProfileBytes* bytes = image.info.iccProfile.get();
    if (bytes == nullptr || bytes->empty())
        return nullptr;
    return ProfileSpaceOf(*bytes) == (gray ? ProfileSpace::Gray : ProfileSpace::Rgb) ? bytes : nullptr;
}

ProfileBytes MakeRgbProfile(const std::array<double, 8>& c, double gamma, const std::string& description)
{
    t_lcmsMessage[0] = '\0';
    cmsContext ctx = Context();
    const cmsCIExyY white = {c[0], c[1], 1.0};
    const cmsCIExyYTRIPLE primaries = {{c[2], c[3], 1.0}, {c[4], c[5], 1.0}, {c[6], c[7], 1.0}};
    // The sRGB curve: Y = ((X + 0.055) / 1.055) ^ 2.4 above 0.04045, X / 12.92 below.
    const cmsFloat64Number srgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve* curve = gamma > 0 ? cmsBuildGamma(ctx, gamma) : cmsBuildParametricToneCurve(ctx, 4, srgb);
    if (curve == nullptr)
        return {};
    cmsToneCurve* curves[3] = {curve, curve, curve};
    ProfilePtr profile(cmsCreateRGBProfileTHR(ctx, &white, &primaries, curves));
    cmsFreeToneCurve(curve);
    if (!profile)
        return {};
    cmsMLU* mlu = cmsMLUalloc(ctx, 1);
    if (mlu != nullptr) {
        cmsMLUsetASCII(mlu, "en", "US", description.c_str());
        cmsWriteTag(profile.get(), cmsSigProfileDescriptionTag, mlu);
        cmsMLUfree(mlu);
    }
    cmsUInt32Number size = 0;
    if (!cmsSaveProfileToMem(profile.get(), nullptr, &size) || size < 128)
        return {};
    ProfileBytes bytes(size);
    if (!cmsSaveProfileToMem(profile.get(), bytes.data(), &size))
        return {};
    bytes.resize(size);
    // The creation date Little CMS puts in the header would make each reading of the same file
    // give other bytes; a fixed one (2000-01-01) keeps them the same.
    static const uint8_t kDate[12] = {0x07, 0xD0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};
    std::memcpy(bytes.data() + 24, kDate, sizeof(kDate));
    return bytes;
}

// ---- Transforms ----

struct TransformMaker {
    // The transform, or null with why set.
    static std::shared_ptr<const CColorTransform> Make(const ProfileBytes& source, const ProfileBytes& target,
                                                       std::string& why)
    {
        ProfilePtr in = Open(source);
        if (!in) {
            why = Reason("the picture's colour profile cannot be read");
            return nullptr;
        }
        ProfilePtr out = Open(target);
        if (!out) {
            why = Reason("the screen's colour profile cannot be read");
            return nullptr;
        }
        const ProfileSpace inSpace = SpaceOf(in.get());
        if ((inSpace != ProfileSpace::Rgb && inSpace != ProfileSpace::Gray) || !DescribesDevice(in.get())) {
            why = "the picture's colour profile is not for RGB or gray pixels";
            return nullptr;
        }
        if (SpaceOf(out.get()) != ProfileSpace::Rgb || !DescribesDevice(out.get())) {
            why = "the screen's colour profile is not an RGB profile";
            return nullptr;
        }
        std::shared_ptr<CColorTransform> made(new CColorTransform());
        const bool gray = inSpace == ProfileSpace::Gray;
        cmsHTRANSFORM t = cmsCreateTransformTHR(Context(), in.get(), gray ? TYPE_GRAY_8 : TYPE_BGR_8, out.get(),
                                                TYPE_BGR_8, kIntent, cmsFLAGS_NOCACHE);
        if (t == nullptr) {
            why = Reason("no colour transform can be made from the picture's profile");
            return nullptr;
        }
        if (gray) {
            uint8_t levels[256];
            for (int i = 0; i < 256; i++)
                levels[i] = uint8_t(i);
            cmsDoTransform(t, levels, made->grayTable.data(), 256);
            cmsDeleteTransform(t);
            made->gray = true;
        } else {
            made->transform = t;
        }
        return made;
    }
};

CColorTransform::~CColorTransform()
{
    if (transform != nullptr)
        cmsDeleteTransform(transform);
}

void CColorTransform::Apply(const uint8_t* in, uint8_t* out, size_t count) const
{
    if (!gray) {
        // Little CMS takes 32-bit counts.
        while (count > 0) {
            const size_t n = std::min<size_t>(count, size_t(1) << 30);
            cmsDoTransform(transform, in, out, cmsUInt32Number(n));
            in += 3 * n;
            out += 3 * n;
            count -= n;
        }
        return;
    }
    for (size_t i = 0; i < count; i++, in += 3, out += 3) {
        const uint8_t b = grayTable[in[0]][0], g = grayTable[in[1]][1], r = grayTable[in[2]][2];
        out[0] = b;
        out[1] = g;
        out[2] = r;
    }
}

void CColorTransform::ApplyRows(const CDibImage& source, CDibImage& dest, int32_t first, int32_t count) const
{
    const size_t width = size_t(source.GetWidth());
    for (int32_t y = first; y < first + count; y++)
        Apply(source.RowAddress(y), dest.RowAddress(y), width);
}

void CColorTransform::ApplyPalette(const RGBQUAD* in, RGBQUAD* out, uint32_t count) const
{
    uint8_t bgr[3 * 256];
    for (uint32_t start = 0; start < count; start += 256) {
        const uint32_t n = std::min<uint32_t>(256, count - start);
        for (uint32_t i = 0; i < n; i++) {
            bgr[3 * i] = in[start + i].rgbBlue;
            bgr[3 * i + 1] = in[start + i].rgbGreen;
            bgr[3 * i + 2] = in[start + i].rgbRed;
        }
        Apply(bgr, bgr, n);
        for (uint32_t i = 0; i < n; i++)
            out[start + i] = RGBQUAD{bgr[3 * i], bgr[3 * i + 1], bgr[3 * i + 2], in[start + i].rgbReserved};
    }
}

namespace {

struct CachedTransform {
    ProfileBytes source;
    ProfileBytes target;
    std::shared_ptr<const CColorTransform> transform; // null: refused, for the reason
    std::string why;
};

std::mutex g_cacheMutex;
std::vector<CachedTransform> g_cache;

} // namespace

std::shared_ptr<const CColorTransform> CColorTransform::Find(const ProfileBytes& source, const ProfileBytes& target,
                                                             std::string& why)
{
    why.clear();
    if (Identical(source, target))
        return nullptr;
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    for (const CachedTransform& c : g_cache) {
        if (Identical(c.source, source) && Identical(c.target, target)) {
            why = c.why;
            return c.transform;
        }
    }
    CachedTransform entry{source, target, nullptr, {}};
    entry.transform = TransformMaker::Make(source, target, entry.why);
    if (g_cache.size() >= kCachedTransforms)
        g_cache.erase(g_cache.begin());
    g_cache.push_back(entry);
    why = entry.why;
    return entry.transform;
}

// ---- Whole pictures ----

namespace {

const ProfileBytes& ProfileOf(const CDibImage& image)
{
    static const ProfileBytes none;
    return image.info.iccProfile ? *image.info.iccProfile : none;
}

// The rows of a 24-bit source through the transform into dest, shared out over the pool.
void ConvertAllRows(const CColorTransform& t, const CDibImage& source, CDibImage& dest)
{
    const int32_t height = source.GetHeight();
    std::atomic<int32_t> next{0};
    auto task = [&] {
        for (int32_t y; (y = next.fetch_add(kRowsPerTask)) < height;)
            t.ApplyRows(source, dest, y, std::min(kRowsPerTask, height - y));
    };
    const unsigned runs = source.PixelCount() < kThreadedMinPixels ? 1 : CThreadPool::Shared().Width();
    if (!CThreadPool::Shared().Run(runs, task))
        task(); // a run that failed to start leaves its rows to this thread
}

// The colour a 24-bit picture keys transparency with follows its pixels.
void ConvertKeyColour(const CColorTransform& t, CDibImage& image)
{
    RGBQUAD& c = image.info.transparentColor;
    uint8_t px[3] = {c.rgbBlue, c.rgbGreen, c.rgbRed};
    t.Apply(px, px, 1);
    c = RGBQUAD{px[0], px[1], px[2], c.rgbReserved};
}

} // namespace

bool ConvertForDisplay(const CDibImage& picture, CDibImage& out, const ProfileBytes& screenProfile, std::string& why)
{
    why.clear();
    if (!picture.IsValid())
        return false;
    std::shared_ptr<const CColorTransform> t = CColorTransform::Find(ProfileOf(picture), screenProfile, why);
    if (!t && !why.empty() && picture.info.iccProfile) {
        // A profile that cannot be used counts as none: the pixels are taken as sRGB, which a
        // screen of another profile still needs converted.
        const std::string refused = why;
        t = CColorTransform::Find({}, screenProfile, why);
        if (t || why.empty())
            why = refused;
    }
    if (!t)
        return false;
    const bool palette = picture.GetPalette() != nullptr;
    if (!out.Copy(picture, palette, false, true)) {
        why = "not enough memory for the display copy";
        return false;
    }
    out.info.iccProfile.reset();
    if (palette) {
        t->ApplyPalette(picture.GetPalette(), out.GetPalette(), picture.header.biClrUsed);
    } else {
        ConvertAllRows(*t, picture, out);
        ConvertKeyColour(*t, out);
    }
    return true;
}

bool ConvertToSrgb(CDibImage& image, std::string& why)
{
    why.clear();
    if (!image.IsValid())
        return false;
    if (!image.info.iccProfile)
        return true;
    const std::shared_ptr<const CColorTransform> t = CColorTransform::Find(ProfileOf(image), {}, why);
    image.info.iccProfile.reset();
    if (!t)
        return true;
    if (image.GetBpp() == 24) {
        ConvertAllRows(*t, image, image);
        ConvertKeyColour(*t, image);
    } else if (image.GetBpp() == 8 && image.IsGrayScale() && image.header.biClrUsed == 256) {
        // A gray picture keeps its gray ramp (the writers take each index for its gray level):
        // the levels themselves change, to the lightness of each converted gray.
        RGBQUAD ramp[256];
        t->ApplyPalette(image.GetPalette(), ramp, 256);
        uint8_t level[256];
        for (int i = 0; i < 256; i++)
            level[i] = uint8_t((ramp[i].rgbRed * 30u + ramp[i].rgbGreen * 59u + ramp[i].rgbBlue * 11u + 50) / 100);
        const size_t width = size_t(image.GetWidth());
        for (int32_t y = 0; y < image.GetHeight(); y++) {
            uint8_t* row = image.RowAddress(y);
            for (size_t x = 0; x < width; x++)
                row[x] = level[row[x]];
        }
    } else if (RGBQUAD* pal = image.GetPalette()) {
        t->ApplyPalette(pal, pal, image.header.biClrUsed);
    }
    return true;
}
