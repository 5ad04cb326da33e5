// Geometric options of lumacrest-cli that are no menu command: quarter turns, resampling to a
// given size and cropping to a given rectangle.
#include "CliOperations.h"
#include "processing/ImageCommands.h"

namespace {

// Failure of the method is passed on as a plain false, without a reason in ctx.error.
OpAction NoArgs(bool (CDibImage::*method)())
{
    return Simple([method](CDibImage& img) { return (img.*method)(); });
}

// "Resample..." with the size given instead of computed from the factor.
OpAction BindResample(const std::vector<std::string>& a, std::string& err, bool fast)
{
    int64_t w = 0, h = 0;
    // The width is parsed first, and a bad one leaves the height unread, so err describes the
    // first faulty word. The lower limit of 1 rules out empty sizes.
    if (!ParseInt(a[0], 1, INT32_MAX, w, err) || !ParseInt(a[1], 1, INT32_MAX, h, err))
        return {};
    // Width, height and mode take the places of the command's three parameters; mode 1 is the fast
    // one.
    const CommandParams params{int32_t(w), int32_t(h), fast ? 1 : 0};
    const ApplyFn resample = FindImageCommand(ImageCommandId::Resample)->apply;
    return Simple([=](CDibImage& img) { return resample(img, params); });
}

// Negative edges are accepted, so the rectangle may start outside the image. Right and bottom are
// exclusive: "10,20,110,70" asks for 100 columns and 50 rows.
OpAction BindCrop(const std::vector<std::string>& a, std::string& err)
{
    std::vector<int64_t> v;
    if (!ParseIntList(a[0], 4, INT32_MIN, INT32_MAX, v, err))
        return {};
    return [=](OpContext& ctx) {
        if (ctx.image.Crop(int32_t(v[0]), int32_t(v[1]), int32_t(v[2]), int32_t(v[3])))
            return true;
        ctx.error = "the rectangle is empty inside the image";
        return false;
    };
}

// The two resample entries declare 2 words because BindResample reads a[0] and a[1]; their lambdas
// add the flag that the bind signature has no room for.
const OperationRegistrar registrar{
    {"--rotate-left", 0, "", "quarter turn counter-clockwise",
     [](auto&, auto&) { return NoArgs(&CDibImage::RotateLeft); }},
    {"--rotate-right", 0, "", "quarter turn clockwise",
     [](auto&, auto&) { return NoArgs(&CDibImage::RotateRight); }},
    {"--resample", 2, "W H", "scale to W x H (area average or bilinear)",
     [](auto& a, auto& e) { return BindResample(a, e, false); }},
    {"--resample-fast", 2, "W H", "scale to W x H (nearest neighbour)",
     [](auto& a, auto& e) { return BindResample(a, e, true); }},
    {"--crop", 1, "L,T,R,B", "keep columns L..R-1 and rows T..B-1 (rows from the top)", BindCrop},
};

} // namespace
