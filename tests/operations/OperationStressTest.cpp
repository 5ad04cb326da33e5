// Random starts, cancels and closes over several documents with millisecond pauses. Every run
// that ends is checked (its undo step, its messages, and when nothing stopped it, its image
// against the command's direct call); nothing is handled after a close; every image is freed.
// LUMACREST_STRESS_CYCLES changes the number of cycles (1200 by default).
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <random>
#include <span>

#include "OperationTestUtil.h"
#include "processing/ImageCommands.h"

namespace {

using namespace optest;

int Cycles()
{
    const char* text = std::getenv("LUMACREST_STRESS_CYCLES");
    const int cycles = text != nullptr ? std::atoi(text) : 0;
    return cycles > 0 ? cycles : 1200;
}

struct Run {
    const ImageCommand* row = nullptr;
    CommandParams params;
    bool cancelled = false;
};

struct Slot {
    std::unique_ptr<TestDocument> doc;
    size_t starts = 0;
    bool running = false;
    Run run;
};

class Stress {
public:
    Stress(UiQueue& ui, uint32_t seed) : ui(ui), rng(seed), rows(ThreadedCommands()) {}

    void Cycle(std::span<Slot> slots)
    {
        Slot& slot = slots[rng() % slots.size()];
        const uint32_t action = rng() % 100;
        if (action < 50)
            Start(slot);
        else if (action < 65)
            Cancel(slot);
        else if (action < 75)
            Replace(slot);
        ui.RunFor(std::chrono::microseconds(rng() % 2000));
    }

    // Checks a run whose worker and monitor have both ended.
    void CheckFinished(Slot& slot)
    {
        COperationCore& core = slot.doc->Core();
        if (!slot.running || core.IsBusy() || core.IsReporting())
            return;
        slot.running = false;
        finished++;
        TestDocument& doc = *slot.doc;
        ASSERT_EQ(doc.undo.size(), slot.starts);
        EXPECT_FALSE(doc.grammar.Fault());
        EXPECT_EQ(size_t(doc.grammar.CompleteRuns()), slot.starts);
        ASSERT_NE(core.Image(), nullptr);
        EXPECT_EQ(core.Image()->info.escape, 0);
        if (slot.run.cancelled)
            return;
        auto expected = CopyOf(*doc.undo.back());
        slot.run.row->apply(*expected, slot.run.params);
        EXPECT_TRUE(SameImage(*core.Image(), *expected)) << slot.run.row->menuText;
    }

    void Fill(Slot& slot)
    {
        const bool large = rng() % 10 == 0;
        const int32_t width = large ? 640 : int32_t(8 + rng() % 150);
        const int32_t height = large ? 400 : int32_t(8 + rng() % 150);
        const uint32_t depths[] = {1, 4, 8, 24};
        slot.doc = std::make_unique<TestDocument>(ui, MakeImage(width, height, depths[rng() % 4], rng(), rng() % 3 == 0),
                                                  OperationTimings{1ms, 1ms, 5ms});
        slot.starts = 0;
        slot.running = false;
    }

    void Replace(Slot& slot)
    {
        if (!slot.doc->Close())
            closesLeavingThreads++;
        closed.push_back(std::move(slot.doc));
        Fill(slot);
    }

    std::vector<std::unique_ptr<TestDocument>> closed;
    int started = 0;
    int finished = 0;
    int cancels = 0;
    int closesLeavingThreads = 0;

private:
    void Start(Slot& slot)
    {
        COperationCore& core = slot.doc->Core();
        if (core.IsBusy()) {
            // Refused while the worker runs; the worker may end between the question and the
            // call, and the start is then a run like any other.
            if (core.Start(uint32_t(ImageCommandId::Mirror), {}))
                Began(slot, Run{FindImageCommand(ImageCommandId::Mirror), {}, false});
            return;
        }
        if (core.IsReporting())
            return;
        const CDibImage& image = *core.Image();
        Run run;
        // Growing commands on a large image shrink it instead.
        run.row = image.PixelCount() > 200000 ? FindImageCommand(ImageCommandId::Resample) : rows[rng() % rows.size()];
        DialogValues values = run.row->initialValues != nullptr ? run.row->initialValues(image) : DialogValues{};
        if (run.row->id == ImageCommandId::Resample)
            values.number = image.PixelCount() > 40000 ? 0.5 : 1.5;
        if (!ComputeParams(*run.row, values, image, run.params))
            return;
        ASSERT_TRUE(core.Start(uint32_t(run.row->id), run.params));
        Began(slot, run);
    }

    void Began(Slot& slot, const Run& run)
    {
        slot.starts++;
        slot.running = true;
        slot.run = run;
        started++;
    }

    void Cancel(Slot& slot)
    {
        if (slot.running && slot.doc->Core().IsBusy()) {
            slot.run.cancelled = true;
            cancels++;
        }
        slot.doc->Core().Cancel();
    }

    UiQueue& ui;
    std::mt19937 rng;
    const std::vector<const ImageCommand*> rows;
};

TEST(OperationStressTest, RandomStartCancelCloseCycles)
{
    const int liveBefore = TrackedImage::live;
    UiQueue ui;
    {
        Stress stress(ui, 20240611);
        Slot slots[4];
        for (Slot& slot : slots)
            stress.Fill(slot);
        const int cycles = Cycles();
        for (int cycle = 0; cycle < cycles && !::testing::Test::HasFailure(); cycle++) {
            stress.Cycle(slots);
            for (Slot& slot : slots)
                stress.CheckFinished(slot);
        }
        for (Slot& slot : slots) {
            ASSERT_TRUE(slot.doc->WaitQuiet());
            stress.CheckFinished(slot);
            stress.Replace(slot);
        }
        ui.RunFor(std::chrono::milliseconds(20));
        for (const auto& doc : stress.closed) {
            EXPECT_EQ(doc->deliveriesAfterClose, 0);
            EXPECT_EQ(doc->offThreadDeliveries, 0);
            EXPECT_EQ(doc->changedWhileBusy, 0);
            EXPECT_FALSE(doc->grammar.Fault());
        }
        std::cout << "cycles " << cycles << ", operations started " << stress.started << ", checked at their end "
                  << stress.finished << ", stopped " << stress.cancels << ", documents closed "
                  << stress.closed.size() << " (" << stress.closesLeavingThreads << " with threads still running)\n";
        // Operations did run (a busy document refuses a start, and on a loaded machine or
        // under ThreadSanitizer they stay busy longer: a third of the cycles start one here).
        EXPECT_GT(stress.started, cycles / 10);
        for (Slot& slot : slots)
            slot.doc.reset();
    }
    // Threads left running by a close end on their own and free their images.
    EXPECT_TRUE(ui.RunUntil([&] { return TrackedImage::live == liveBefore; }));
}

} // namespace
