// The SANE devices of the machine, and the one lock that keeps calls into SANE from two threads
// apart (device searches and scans run on worker threads).
#pragma once

#include <mutex>
#include <string>
#include <vector>

struct SaneDevice {
    std::string name;   // what sane_open takes, e.g. "test:0"
    std::string vendor;
    std::string model;
    std::string type;   // "flatbed scanner", "virtual device", ...
};

// Held around every SANE call except sane_cancel, which SANE allows at any time.
std::mutex& SaneMutex();

// The devices SANE knows now (takes the lock; may take seconds with network scanners).
std::vector<SaneDevice> FindSaneDevices();

// "vendor model (name)" for lists the user picks from.
std::string DescribeDevice(const SaneDevice& device);
