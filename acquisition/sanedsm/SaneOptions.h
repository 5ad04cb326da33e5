// The two options the source window shows, read from and written to an open SANE device:
// the scan mode (Color, Gray, Lineart, as the device offers them) and the resolution (from the
// device's own list, or common values inside its range). The SANE helper uses it.
#pragma once

#include <sane/sane.h>

#include <string>
#include <vector>

class CSaneOptions {
public:
    explicit CSaneOptions(SANE_Handle handle) : m_handle(handle) {}

    // The modes the device offers, empty when it has no mode option.
    std::vector<std::string> Modes() const;
    std::string Mode() const;
    bool SetMode(const std::string& mode);

    // Resolutions in dots per inch, ascending; empty without a resolution option.
    std::vector<int> Resolutions() const;
    // The current resolution in dots per inch, 0 when unknown.
    double Resolution() const;
    bool SetResolution(int dpi);

    // Common resolutions inside [minimum, maximum] that the step allows; the two ends when none is.
    static std::vector<int> ResolutionsInRange(int minimum, int maximum, int step);

private:
    // The option's number and description, or -1 and null when the device has no such option
    // or it is inactive.
    int Find(const char* name, const SANE_Option_Descriptor** descriptor) const;

    SANE_Handle m_handle;
};
