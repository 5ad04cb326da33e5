// What the operation-core tests share: a stand-in for the user-interface thread's event queue,
// a document that lends the core its hooks and records what they see, images that count
// themselves, and checks of images and of the monitor's messages.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "TestUtil.h"
#include "app/operations/OperationCore.h"
#include "core/DibImage.h"

namespace optest {

using namespace std::chrono_literals;

// The test's own thread plays the user-interface thread: queued calls run only when it pumps.
class UiQueue {
public:
    UiQueue() : uiThread(std::this_thread::get_id()) {}

    COperationSender::PostFn Poster()
    {
        return [this](std::function<void()> call) {
            std::lock_guard lock(mutex);
            calls.push_back(std::move(call));
            queued.notify_all();
            return true;
        };
    }

    // Runs the calls queued so far; how many.
    size_t RunPending()
    {
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard lock(mutex);
            batch.swap(calls);
        }
        for (auto& call : batch)
            call();
        return batch.size();
    }

    // Pumps until done() holds; false when limit passes first (a hang).
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            RunPending();
            if (done())
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::unique_lock lock(mutex);
            queued.wait_for(lock, 1ms, [&] { return !calls.empty(); });
        }
    }

    // Waits, without running anything, until a call is queued; false after limit.
    bool WaitQueued(std::chrono::milliseconds limit = 60s)
    {
        std::unique_lock lock(mutex);
        return queued.wait_for(lock, limit, [&] { return !calls.empty(); });
    }

    // Pumps for a while.
    void RunFor(std::chrono::microseconds span)
    {
        const auto end = std::chrono::steady_clock::now() + span;
        RunUntil([&] { return std::chrono::steady_clock::now() >= end; });
    }

    bool OnUiThread() const { return std::this_thread::get_id() == uiThread; }

private:
    const std::thread::id uiThread;
    std::mutex mutex;
    std::condition_variable queued;
    std::deque<std::function<void()>> calls;
};

// Images handed to the core count themselves, so a test can see the last one freed.
class TrackedImage : public CDibImage {
public:
    TrackedImage(int32_t width, int32_t height, uint32_t bpp) : CDibImage(width, height, bpp, IMAGE_FORMAT_BMP) { live++; }
    TrackedImage(const CDibImage& source) : CDibImage(source, true, true, true) { live++; }
    ~TrackedImage() override { live--; }
    static inline std::atomic<int> live{0};
};

// A random image of that size and depth; with alpha, an alpha plane of random levels too.
inline std::unique_ptr<CDibImage> MakeImage(int32_t width, int32_t height, uint32_t bpp, uint32_t seed, bool alpha = false)
{
    auto image = std::make_unique<TrackedImage>(width, height, bpp);
    testutil::FillRandom(*image, seed);
    if (alpha && image->AlphaCreate())
        for (int32_t y = 0; y < height; y++)
            for (int32_t x = 0; x < width; x++)
                image->AlphaSetPixel(x, y, uint8_t((x * 7 + y * 13 + seed) & 0xFF));
    return image;
}

// A black image, for long operations whose result the test does not check.
inline std::unique_ptr<CDibImage> MakeBlankImage(int32_t width, int32_t height, uint32_t bpp)
{
    return std::make_unique<TrackedImage>(width, height, bpp);
}

inline std::unique_ptr<CDibImage> CopyOf(const CDibImage& image) { return std::make_unique<TrackedImage>(image); }

// Same packed DIB (header, palette, rows), alpha plane and transparent index.
inline ::testing::AssertionResult SameImage(const CDibImage& actual, const CDibImage& expected)
{
    if (actual.CopyToHandle() != expected.CopyToHandle())
        return ::testing::AssertionFailure() << "pixels differ: " << actual.GetWidth() << "x" << actual.GetHeight()
                                             << "x" << actual.GetBpp() << " against " << expected.GetWidth() << "x"
                                             << expected.GetHeight() << "x" << expected.GetBpp();
    const uint8_t* a = actual.GetAlphaPlane();
    const uint8_t* b = expected.GetAlphaPlane();
    if ((a == nullptr) != (b == nullptr) || (a != nullptr && std::memcmp(a, b, actual.PixelCount()) != 0))
        return ::testing::AssertionFailure() << "alpha planes differ";
    if (actual.info.transparentIndex != expected.info.transparentIndex)
        return ::testing::AssertionFailure() << "transparent index differs";
    return ::testing::AssertionSuccess();
}

struct Message {
    OperationMessage message;
    int32_t value;
};

// Checks the monitor's messages as they come: each run is progress values below 100 that never
// fall, then 100, then Changed.
class MessageGrammar {
public:
    bool Feed(const Message& m)
    {
        if (m.message == OperationMessage::Changed) {
            if (!sawHundred)
                fault = true;
            sawHundred = false;
            last = -1;
            completeRuns++;
        } else if (sawHundred || m.value < last || m.value < 0 || m.value > 100) {
            fault = true;
        } else {
            last = m.value;
            sawHundred = m.value == 100;
        }
        return !fault;
    }
    bool Fault() const { return fault; }
    bool MidRun() const { return last >= 0; }
    int CompleteRuns() const { return completeRuns; }

private:
    int32_t last = -1;
    bool sawHundred = false;
    bool fault = false;
    int completeRuns = 0;
};

inline OperationTimings FastTimings() { return {1ms, 1ms, 500ms}; }

// A document as the program has one: the image in its core, the undo states the worker pushes,
// and the messages its view gets. prepareUndo can be held, to keep the worker at its first step.
class TestDocument {
public:
    TestDocument(UiQueue& ui, std::unique_ptr<CDibImage> image, OperationTimings timings = FastTimings())
        : ui(ui), core(Hooks(), timings)
    {
        core.ExchangeImage(image);
    }

    COperationCore& Core() { return core; }

    // Pumps until the worker and the monitor have both ended; false on a hang.
    bool WaitQuiet() { return ui.RunUntil([&] { return !core.IsBusy() && !core.IsReporting(); }); }

    void HoldUndo()
    {
        std::lock_guard lock(gateMutex);
        hold = true;
    }
    void ReleaseUndo()
    {
        std::lock_guard lock(gateMutex);
        hold = false;
        gate.notify_all();
    }
    // Waits until the worker has reached prepareUndo (a held one stays there).
    bool WaitUndoEntered()
    {
        std::unique_lock lock(gateMutex);
        return gate.wait_for(lock, 60s, [&] { return entered; });
    }
    // The same for keepUndo, the worker's step after the operation.
    void HoldKeep(bool hold)
    {
        std::lock_guard lock(gateMutex);
        holdKeep = hold;
        gate.notify_all();
    }
    bool WaitKeepEntered()
    {
        std::unique_lock lock(gateMutex);
        return gate.wait_for(lock, 60s, [&] { return keepEntered; });
    }

    // Starts the command with a stop request made before the worker reaches the operation, and
    // waits for the end of the run.
    bool RunStoppedAtOnce(uint32_t operation, const CommandParams& params)
    {
        HoldUndo();
        const bool started = core.Start(operation, params) && WaitUndoEntered();
        core.Cancel();
        ReleaseUndo();
        return started && WaitQuiet();
    }

    // Read on the user-interface thread once the worker has ended (or the core is closed): the
    // pictures prepareUndo saw, and those keepUndo got.
    std::vector<std::unique_ptr<CDibImage>> undo;
    std::vector<std::unique_ptr<CDibImage>> kept;
    // What prepareUndo answers (set before a Start).
    bool keepUndo = true;
    std::vector<Message> messages;
    MessageGrammar grammar;
    int offThreadDeliveries = 0;
    int deliveriesAfterClose = 0;
    int changedWhileBusy = 0;
    bool closed = false;

    // Closes the core as the document's destruction does.
    bool Close()
    {
        const bool ended = core.Close();
        closed = true;
        return ended;
    }

private:
    OperationHooks Hooks()
    {
        OperationHooks hooks;
        // The undo step as the document's: room made first (a copy of the picture kept here
        // for the tests to compare), the picture from before handed over at the end.
        hooks.prepareUndo = [this](const CDibImage& image) {
            std::unique_lock lock(gateMutex);
            entered = true;
            gate.notify_all();
            gate.wait(lock, [&] { return !hold; });
            undo.push_back(CopyOf(image));
            return keepUndo;
        };
        hooks.keepUndo = [this](std::unique_ptr<CDibImage> before) {
            std::unique_lock lock(gateMutex);
            keepEntered = true;
            gate.notify_all();
            gate.wait(lock, [&] { return !holdKeep; });
            kept.push_back(std::move(before));
        };
        hooks.sender = COperationSender::Create(ui.Poster(), [this](OperationMessage message, int32_t value) {
            if (!ui.OnUiThread())
                offThreadDeliveries++;
            if (closed)
                deliveriesAfterClose++;
            if (message == OperationMessage::Changed && core.IsBusy())
                changedWhileBusy++;
            messages.push_back({message, value});
            grammar.Feed(messages.back());
        });
        return hooks;
    }

    UiQueue& ui;
    std::mutex gateMutex;
    std::condition_variable gate;
    bool hold = false;
    bool entered = false;
    bool holdKeep = false;
    bool keepEntered = false;
    // Last, so that it closes before the members its hooks use go.
    COperationCore core;
};

// The threaded rows of the engine's table.
inline std::vector<const ImageCommand*> ThreadedCommands()
{
    std::vector<const ImageCommand*> rows;
    for (const ImageCommand& row : ImageCommands())
        if (row.threaded)
            rows.push_back(&row);
    return rows;
}

// P1..P3 as the command's handler computes them from the dialog's initial values.
inline bool DefaultParams(const ImageCommand& row, const CDibImage& image, CommandParams& params)
{
    const DialogValues values = row.initialValues != nullptr ? row.initialValues(image) : DialogValues{};
    return ComputeParams(row, values, image, params);
}

} // namespace optest
