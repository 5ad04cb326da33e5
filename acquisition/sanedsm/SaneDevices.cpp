/*
 * Lists the scanners SANE reports and words them for display, with one process-wide mutex
 * serializing the search.
 */
#include "SaneDevices.h"

#include <sane/sane.h>

namespace {

std::string Text(const char* text)
{
    return text != nullptr ? std::string(text) : std::string();
}

} // namespace

std::mutex& SaneMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::vector<SaneDevice> FindSaneDevices()
{
    std::lock_guard<std::mutex> lock(SaneMutex());
    const SANE_Device** list = nullptr;
    std::vector<SaneDevice> devices;
    // SANE owns the list and may replace it at the next search, so the strings are copied under
    // the lock.
    if (sane_get_devices(&list, SANE_FALSE) != SANE_STATUS_GOOD || list == nullptr)
        return devices;
    for (int i = 0; list[i] != nullptr; i++) {
        if (list[i]->name == nullptr || list[i]->name[0] == '\0')
            continue;
        devices.push_back({Text(list[i]->name), Text(list[i]->vendor), Text(list[i]->model), Text(list[i]->type)});
    }
    return devices;
}

std::string DescribeDevice(const SaneDevice& device)
{
    // Without vendor and model, the bare name stands alone, without parentheses.
    std::string text = device.vendor;
    if (!device.model.empty())
        text += (text.empty() ? "" : " ") + device.model;
    if (text.empty())
        return device.name;
    return text + " (" + device.name + ")";
}
