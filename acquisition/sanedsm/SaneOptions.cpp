/*
 * Wraps the mode and resolution options of an open SANE device. Each public query or setter first
 * looks its option up by name, then checks type and size before trusting the descriptor, so an
 * absent or unsuitable option gives an empty list, an empty string, 0 or false. Nothing is cached:
 * a caller that sets a value can read it back to learn what the device made of it. The list of
 * resolutions is built from the device's constraint plus the value now in force.
 */
#include "SaneOptions.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sane/saneopts.h>

namespace {

constexpr int kCommonResolutions[] = {75, 100, 150, 200, 240, 300, 400, 600, 1200, 2400, 4800};

// A word of the option's type (integer or fixed point) as a whole number of dots per inch.
int WordToDpi(SANE_Word word, SANE_Value_Type type)
{
    // Fixed-point words carry 16 fraction bits, so 300 dpi arrives as 19660800 and must be scaled
    // down before rounding.
    return type == SANE_TYPE_FIXED ? int(std::lround(SANE_UNFIX(word))) : int(word);
}

} // namespace

int CSaneOptions::Find(const char* name, const SANE_Option_Descriptor** descriptor) const
{
    *descriptor = nullptr;
    // Option 0 holds the number of options, itself included, which is why the search runs from 1
    // to count - 1.
    SANE_Int count = 0;
    if (sane_control_option(m_handle, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD)
        return -1;
    for (SANE_Int i = 1; i < count; i++) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(m_handle, i);
        if (d == nullptr || d->name == nullptr || std::strcmp(d->name, name) != 0)
            continue;
        // An inactive option ends the search as if it were absent; the descriptor stays null, so
        // callers must test the index before they touch it.
        if (!SANE_OPTION_IS_ACTIVE(d->cap))
            return -1;
        *descriptor = d;
        return i;
    }
    return -1;
}

std::vector<std::string> CSaneOptions::Modes() const
{
    const SANE_Option_Descriptor* d = nullptr;
    std::vector<std::string> modes;
    if (Find(SANE_NAME_SCAN_MODE, &d) < 0 || d->type != SANE_TYPE_STRING ||
        d->constraint_type != SANE_CONSTRAINT_STRING_LIST || d->constraint.string_list == nullptr)
        return modes;
    // The list has no count; a null pointer ends it.
    for (int i = 0; d->constraint.string_list[i] != nullptr; i++)
        modes.emplace_back(d->constraint.string_list[i]);
    return modes;
}

std::string CSaneOptions::Mode() const
{
    const SANE_Option_Descriptor* d = nullptr;
    const int index = Find(SANE_NAME_SCAN_MODE, &d);
    if (index < 0 || d->type != SANE_TYPE_STRING || d->size <= 0)
        return {};
    // The extra zero byte ends the string even if the device fills all of the declared size.
    std::vector<char> value(size_t(d->size) + 1, '\0');
    if (sane_control_option(m_handle, index, SANE_ACTION_GET_VALUE, value.data(), nullptr) != SANE_STATUS_GOOD)
        return {};
    return std::string(value.data());
}

bool CSaneOptions::SetMode(const std::string& mode)
{
    const SANE_Option_Descriptor* d = nullptr;
    const int index = Find(SANE_NAME_SCAN_MODE, &d);
    // The declared size includes the terminating zero, so a mode as long as the size is refused:
    // "Gray" needs a size of at least 5.
    if (index < 0 || d->type != SANE_TYPE_STRING || !SANE_OPTION_IS_SETTABLE(d->cap) || d->size <= 0 ||
        mode.size() >= size_t(d->size))
        return false;
    std::vector<char> value(size_t(d->size), '\0');
    std::memcpy(value.data(), mode.data(), mode.size());
    return sane_control_option(m_handle, index, SANE_ACTION_SET_VALUE, value.data(), nullptr) == SANE_STATUS_GOOD;
}

std::vector<int> CSaneOptions::ResolutionsInRange(int minimum, int maximum, int step)
{
    std::vector<int> values;
    if (maximum < minimum)
        return values;
    for (int value : kCommonResolutions) {
        // Steps count from the minimum, not from zero. For 50 to 600 in steps of 50, 75 fails (25
        // % 50) and 240 fails (190 % 50), leaving 100, 150, 200, 300, 400 and 600. A step of 0 or
        // 1 allows every value and keeps the modulo away from zero.
        if (value >= minimum && value <= maximum && (step <= 1 || (value - minimum) % step == 0))
            values.push_back(value);
    }
    // A narrow range such as 80 to 90 holds no common value, so its ends are offered; equal ends
    // are listed once.
    if (values.empty()) {
        values.push_back(minimum);
        if (maximum != minimum)
            values.push_back(maximum);
    }
    return values;
}

std::vector<int> CSaneOptions::Resolutions() const
{
    const SANE_Option_Descriptor* d = nullptr;
    std::vector<int> values;
    if (Find(SANE_NAME_SCAN_RESOLUTION, &d) < 0 || (d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED))
        return values;
    if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST && d->constraint.word_list != nullptr) {
        // Word 0 of the list is its length; the values follow from index 1.
        const SANE_Word count = d->constraint.word_list[0];
        for (SANE_Word i = 1; i <= count; i++)
            values.push_back(WordToDpi(d->constraint.word_list[i], d->type));
    } else if (d->constraint_type == SANE_CONSTRAINT_RANGE && d->constraint.range != nullptr) {
        const SANE_Range& r = *d->constraint.range;
        const int step = WordToDpi(r.quant, d->type);
        // The minimum is rounded up, so that a fractional one such as 50.4 gives 51 and not a
        // value below what the device takes.
        values = ResolutionsInRange(int(std::ceil(d->type == SANE_TYPE_FIXED ? SANE_UNFIX(r.min) : r.min)),
                                    WordToDpi(r.max, d->type), step);
    }
    // The value in force is added even when the device's list or the common values lack it, so a
    // window can show it as selected. Sorting must come before unique, which removes only
    // neighbouring duplicates.
    const int current = int(std::lround(Resolution()));
    if (current > 0)
        values.push_back(current);
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    values.erase(std::remove_if(values.begin(), values.end(), [](int v) { return v <= 0; }), values.end());
    return values;
}

double CSaneOptions::Resolution() const
{
    const SANE_Option_Descriptor* d = nullptr;
    const int index = Find(SANE_NAME_SCAN_RESOLUTION, &d);
    if (index < 0 || d->size < SANE_Int(sizeof(SANE_Word)) || (d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED))
        return 0;
    // An option may hold an array of words (one per axis); the first one is taken.
    std::vector<SANE_Word> words(size_t(d->size) / sizeof(SANE_Word) + 1, 0);
    if (sane_control_option(m_handle, index, SANE_ACTION_GET_VALUE, words.data(), nullptr) != SANE_STATUS_GOOD)
        return 0;
    return d->type == SANE_TYPE_FIXED ? SANE_UNFIX(words[0]) : double(words[0]);
}

bool CSaneOptions::SetResolution(int dpi)
{
    const SANE_Option_Descriptor* d = nullptr;
    const int index = Find(SANE_NAME_SCAN_RESOLUTION, &d);
    if (index < 0 || !SANE_OPTION_IS_SETTABLE(d->cap) || d->size < SANE_Int(sizeof(SANE_Word)) ||
        (d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED))
        return false;
    // The option's type decides the encoding; each word of an array then gets the same value, so
    // both axes match.
    const SANE_Word word = d->type == SANE_TYPE_FIXED ? SANE_FIX(double(dpi)) : SANE_Word(dpi);
    std::vector<SANE_Word> words(size_t(d->size) / sizeof(SANE_Word), word);
    return sane_control_option(m_handle, index, SANE_ACTION_SET_VALUE, words.data(), nullptr) == SANE_STATUS_GOOD;
}
