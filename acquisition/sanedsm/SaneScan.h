// One scan on a worker thread: sane_start and sane_read for every frame of the picture, put
// together by CSaneFrames. The user-interface thread watches the progress, may cancel, and is
// told when the scan has ended.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../Twain.h"
#include "SaneBroker.h"

struct SaneScanResult {
    enum Outcome { Done, Cancelled, NoDocuments, Failed };
    Outcome outcome = Failed;
    std::vector<uint8_t> dib; // the packed DIB when Done
    TW_IMAGEINFO info{};      // what was known of the picture (also after a failure)
    std::string message;      // what went wrong
};

class CSaneScan {
public:
    // Starts scanning at once. `finished` is called on the worker thread when the scan ends.
    CSaneScan(SaneHandleId handle, double dpi, std::function<void()> finished);
    // Cancels a scan still running and waits for the worker.
    ~CSaneScan();
    CSaneScan(const CSaneScan&) = delete;
    CSaneScan& operator=(const CSaneScan&) = delete;

    // Asks the device to stop; the worker then ends with Cancelled.
    void Cancel();
    // 0 to 100; -1 while the amount to come is unknown.
    int Progress() const { return m_progress.load(std::memory_order_relaxed); }
    bool Finished() const { return m_finished.load(std::memory_order_acquire); }
    // The result, once Finished().
    SaneScanResult TakeResult();

private:
    void Run();
    SaneScanResult Scan();

    SaneHandleId m_handle;
    double m_dpi;
    std::function<void()> m_onFinished;
    std::atomic<int> m_progress{0};
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_finished{false};
    SaneScanResult m_result;
    std::thread m_thread;
};

// TW_IMAGEINFO of a picture: resolution, size, samples, depth and pixel type.
TW_IMAGEINFO MakeImageInfo(double dpi, int width, int height, int samplesPerPixel, int bitsPerPixel);
