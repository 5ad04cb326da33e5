// The duration of a timed action (reading or writing a file, an image operation): two readings
// of a microsecond steady counter. Only the low 32 bits of the readings count, taken as an
// unsigned difference, so a wrap between them is harmless (it takes 71 minutes).
#pragma once

#include <atomic>
#include <cstdint>

class CTiming {
public:
    static constexpr uint64_t kCounterFrequency = 1000000;

    // The counter: microseconds of the steady clock.
    static uint64_t ReadCounter();
    // Seconds between two readings: the low-32-bit difference over the frequency, as a 32-bit
    // float; -1 when the frequency is 0.
    static float ElapsedSeconds(uint64_t start, uint64_t end, uint64_t frequency);

    void StartTiming();
    // Takes the second reading and sets the elapsed seconds.
    void StopTiming();
    // Seconds of the last timed action; 0 before any. Safe to read from any thread.
    float Elapsed() const { return m_fElapsed.load(std::memory_order_relaxed); }

private:
    std::atomic<uint64_t> m_counterStart{0};
    std::atomic<float> m_fElapsed{0};
};
