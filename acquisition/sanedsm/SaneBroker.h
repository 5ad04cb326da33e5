// The source manager's way into SANE: every call goes to the SANE helper, a process of its own,
// so that a backend's threads, crashes, hangs and leaks never reach the program. A helper that
// dies or stops answering is killed; the call fails with kSaneHelperLost and the next call
// starts a new helper, which opens again the devices that were open.
#pragma once

#include <sane/sane.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "SaneDevices.h"

// A status of our own, past SANE's: the helper died or stopped answering.
constexpr SANE_Status kSaneHelperLost = SANE_Status(1000);

// An open device as the broker knows it.
using SaneHandleId = uint32_t;

struct SaneOptionValues {
    std::vector<std::string> modes;
    std::string mode;
    std::vector<int> resolutions;
    double resolution = 0;
};

class CSaneBroker {
public:
    static CSaneBroker& Instance();

    // Where the helper is: beside the source manager's library.
    static std::string HelperPath();
    // sane_strstatus, and a sentence for a lost helper.
    static std::string StatusText(SANE_Status status);

    SANE_Status Init();
    void Exit();
    SANE_Status Devices(std::vector<SaneDevice>& devices);
    SANE_Status Open(const std::string& name, SaneHandleId& handle);
    void Close(SaneHandleId handle);
    SANE_Status Options(SaneHandleId handle, SaneOptionValues& values);
    SANE_Status SetMode(SaneHandleId handle, const std::string& mode);
    SANE_Status SetResolution(SaneHandleId handle, int dpi);
    SANE_Status Start(SaneHandleId handle);
    SANE_Status Parameters(SaneHandleId handle, SANE_Parameters& parameters);
    SANE_Status Read(SaneHandleId handle, uint8_t* data, SANE_Int capacity, SANE_Int& length);
    // A scan begins: a cancel of an earlier scan no longer cuts calls short.
    void BeginScan();
    // Ends the scan on the device (sane_cancel after the last frame, or a failed one).
    void EndScan(SaneHandleId handle);
    // sane_cancel while a call may be running; a call that does not end soon after it is
    // taken as a hung helper.
    void Interrupt(SaneHandleId handle);

private:
    CSaneBroker() = default;

    struct OpenDevice {
        std::string name;
        uint32_t remote = 0;
        unsigned generation = 0;
    };
    enum class Wait { Short, Long, UntilInterrupted };

    bool Spawn();
    void Kill();
    // Sends a request and waits for the answer; false when the helper is lost (it is then killed).
    bool Call(const std::vector<uint8_t>& request, std::vector<uint8_t>& answer, Wait wait);
    bool AnswerReady(Wait wait);
    // A running helper that has SANE set up, started anew when the last one was lost.
    bool Ready();
    // The helper's number for an open device, opened again in a new helper.
    bool Remote(SaneHandleId handle, uint32_t& remote);
    SANE_Status HandleCall(SaneHandleId handle, std::vector<uint8_t> request, std::vector<uint8_t>& answer,
                           Wait wait = Wait::Long);

    std::mutex m_callMutex;  // one request and its answer at a time
    std::mutex m_stateMutex; // the helper's process and cancel descriptor
    int m_pid = -1;
    int m_requestFd = -1;
    int m_cancelFd = -1;
    unsigned m_generation = 0;
    bool m_initialised = false;
    bool m_helperInitialised = false;
    std::map<SaneHandleId, OpenDevice> m_open;
    SaneHandleId m_nextHandle = 1;
    std::atomic<int64_t> m_interruptedAt{0}; // steady-clock milliseconds, 0 when not interrupted
};
