/*
 * Holds the shared table of command-line operations and the helpers their binders use. Registrar
 * objects in other files append their entries while the program starts, and the table is complete
 * once static initialisation is over. A binder turns argument text into checked values with the
 * parsers here and returns an action, which later runs on an OpContext. Parsers report through
 * usageError, running actions through ctx.error.
 */
#include "CliOperations.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

std::vector<CliOperation>& OperationTable()
{
    // A function-local static is built on the first call, so registrars in other source files can
    // add to it whatever order their static objects are constructed in.
    static std::vector<CliOperation> table;
    return table;
}

OperationRegistrar::OperationRegistrar(std::initializer_list<CliOperation> operations)
{
    for (const auto& op : operations)
        OperationTable().push_back(op);
}

OperationRegistrar::OperationRegistrar(const std::vector<CliOperation>& operations)
{
    for (const auto& op : operations)
        OperationTable().push_back(op);
}

bool OpContext::Save(CDibImage& img, const std::string& path)
{
    if (img.Encode(path.c_str(), outFormat))
        return true;
    error = path + ": " + (img.GetLastError()[0] ? img.GetLastError() : "cannot write file");
    return false;
}

OpAction Simple(std::function<bool(CDibImage&)> call)
{
    // Leaves ctx.error empty on failure, so ConvertFile prints its general "the operation failed"
    // text.
    return [call](OpContext& ctx) { return call(ctx.image); };
}

bool ParseInt(const std::string& text, int64_t min, int64_t max, int64_t& out, std::string& usageError)
{
    // strtoll sets errno on overflow but never resets it, hence the clearing. The empty text needs
    // its own test: strtoll would leave end on the terminator and return 0, which looks like a
    // success.
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE) {
        usageError = "'" + text + "' is not an integer";
        return false;
    }
    if (value < min || value > max) {
        usageError = "'" + text + "' is out of range (" + std::to_string(min) + " to " + std::to_string(max) + ")";
        return false;
    }
    out = value;
    return true;
}

bool ParseDouble(const std::string& text, double& out, std::string& usageError)
{
    errno = 0;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    // strtod also accepts "inf" and "nan", which are refused here.
    if (text.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(value)) {
        usageError = "'" + text + "' is not a number";
        return false;
    }
    out = value;
    return true;
}

bool ParseFloat(const std::string& text, float& out, std::string& usageError)
{
    double value = 0;
    if (!ParseDouble(text, value, usageError))
        return false;
    // The limit lies just under the largest float (about 3.4e38), so the narrowing below stays
    // finite.
    if (std::fabs(value) > 3.0e38) {
        usageError = "'" + text + "' is out of range";
        return false;
    }
    out = float(value);
    return true;
}

bool ParseIntList(const std::string& text, size_t count, int64_t min, int64_t max,
                  std::vector<int64_t>& out, std::string& usageError)
{
    out.clear();
    std::stringstream parts(text);
    std::string part;
    while (std::getline(parts, part, ',')) {
        int64_t v = 0;
        if (!ParseInt(part, min, max, v, usageError))
            return false;
        out.push_back(v);
    }
    // getline yields no empty part after a final comma, so "1,2," would pass as two integers
    // without the second test. An empty part in the middle, as in "1,,2", already failed in
    // ParseInt.
    if (out.size() != count || (!text.empty() && text.back() == ',')) {
        usageError = "'" + text + "' needs " + std::to_string(count) + " comma-separated integers";
        return false;
    }
    return true;
}
