/*
 * Searches for devices through the broker under the shared SANE lock and words them for the user;
 * a failed search counts as no devices found.
 */
#include "SaneDevices.h"

#include "SaneBroker.h"

std::mutex& SaneMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::vector<SaneDevice> FindSaneDevices()
{
    std::lock_guard<std::mutex> lock(SaneMutex());
    std::vector<SaneDevice> devices;
    if (CSaneBroker::Instance().Devices(devices) != SANE_STATUS_GOOD)
        devices.clear();
    return devices;
}

std::string DescribeDevice(const SaneDevice& device)
{
    std::string text = device.vendor;
    // A device with neither vendor nor model shows its bare name.
    if (!device.model.empty())
        text += (text.empty() ? "" : " ") + device.model;
    if (text.empty())
        return device.name;
    return text + " (" + device.name + ")";
}
