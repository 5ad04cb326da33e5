// The timing of actions: the low-32-bit counter difference over the frequency.
#include <gtest/gtest.h>

#include <thread>

#include "app/operations/Timing.h"

namespace {

struct ElapsedCase {
    uint64_t start;
    uint64_t end;
    uint64_t frequency;
    float seconds;
};

TEST(TimingTest, ElapsedSecondsFromTwoReadings)
{
    const ElapsedCase cases[] = {
        {0, 1500000, 1000000, 1.5f},
        {1000, 1000, 1000000, 0.0f},
        // The low word wrapped between the readings.
        {0xFFFFFFF0u, 0x100000010ull, 1000000, 32e-6f},
        // Only the low 32 bits count: the high words differ by more than one.
        {(5ull << 32) + 100, (7ull << 32) + 200, 1000000, 100e-6f},
        {0, 123, 0, -1.0f},
    };
    for (const ElapsedCase& c : cases)
        EXPECT_FLOAT_EQ(CTiming::ElapsedSeconds(c.start, c.end, c.frequency), c.seconds) << c.start << " " << c.end;
}

TEST(TimingTest, StopTimingMeasuresTheSteadyClock)
{
    CTiming timing;
    EXPECT_EQ(timing.Elapsed(), 0.0f);
    timing.StartTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    timing.StopTiming();
    EXPECT_GE(timing.Elapsed(), 0.003f);
}

} // namespace
