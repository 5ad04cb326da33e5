// Geometric operations of lumacrest-cli, with the parameter handling of the menu commands.
#include <cmath>

#include "CliOperations.h"

namespace {

OpAction NoArgs(bool (CDibImage::*method)())
{
    return Simple([method](CDibImage& img) { return (img.*method)(); });
}

OpAction BindRotate(const std::vector<std::string>& a, std::string& err)
{
    float degrees = 0;
    if (!ParseFloat(a[0], degrees, err))
        return {};
    // The command keeps thousandths of a degree, truncated toward zero.
    double thousandths = std::trunc(double(degrees) * 1000.0);
    if (std::fabs(thousandths) > 2147483647.0) {
        err = "angle out of range";
        return {};
    }
    int32_t p1 = int32_t(thousandths);
    return Simple([p1](CDibImage& img) { return img.Rotate(float(p1) * 0.001f); });
}

OpAction BindResample(const std::vector<std::string>& a, std::string& err, bool fast)
{
    int64_t w = 0, h = 0;
    if (!ParseInt(a[0], 1, INT32_MAX, w, err) || !ParseInt(a[1], 1, INT32_MAX, h, err))
        return {};
    return Simple([=](CDibImage& img) { return img.Resample(int32_t(w), int32_t(h), fast); });
}

OpAction BindResampleFactor(const std::vector<std::string>& a, std::string& err, bool fast)
{
    double factor = 0;
    if (!ParseDouble(a[0], factor, err))
        return {};
    if (factor <= 0 || factor > 1.0e6) {
        err = "factor must be above 0";
        return {};
    }
    return [=](OpContext& ctx) {
        // The command's sizes: width x factor and height x factor, truncated toward zero.
        double w = std::trunc(ctx.image.GetWidth() * factor);
        double h = std::trunc(ctx.image.GetHeight() * factor);
        if (w < 1 || h < 1 || w > INT32_MAX || h > INT32_MAX) {
            ctx.error = "the factor gives an empty or oversized image";
            return false;
        }
        return ctx.image.Resample(int32_t(w), int32_t(h), fast);
    };
}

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

const OperationRegistrar registrar{
    {"--mirror", 0, "", "reverse the columns", [](auto&, auto&) { return NoArgs(&CDibImage::Mirror); }},
    {"--flip", 0, "", "reverse the rows", [](auto&, auto&) { return NoArgs(&CDibImage::Flip); }},
    {"--rotate-left", 0, "", "quarter turn counter-clockwise",
     [](auto&, auto&) { return NoArgs(&CDibImage::RotateLeft); }},
    {"--rotate-right", 0, "", "quarter turn clockwise",
     [](auto&, auto&) { return NoArgs(&CDibImage::RotateRight); }},
    {"--rotate", 1, "DEG", "rotate clockwise by DEG degrees (thousandths kept)", BindRotate},
    {"--resample", 2, "W H", "scale to W x H (area average or bilinear)",
     [](auto& a, auto& e) { return BindResample(a, e, false); }},
    {"--resample-fast", 2, "W H", "scale to W x H (nearest neighbour)",
     [](auto& a, auto& e) { return BindResample(a, e, true); }},
    {"--resample-factor", 1, "F", "scale by F (area average or bilinear)",
     [](auto& a, auto& e) { return BindResampleFactor(a, e, false); }},
    {"--resample-factor-fast", 1, "F", "scale by F (nearest neighbour)",
     [](auto& a, auto& e) { return BindResampleFactor(a, e, true); }},
    {"--crop", 1, "L,T,R,B", "keep columns L..R-1 and rows T..B-1 (rows from the top)", BindCrop},
    {"--ellipse", 0, "", "squeeze the picture into its inscribed ellipse",
     [](auto&, auto&) {
         return Simple([](CDibImage& img) {
             if (!img.IsValid())
                 return false;
             EllipseTransform(img);
             return true;
         });
     }},
};

} // namespace
