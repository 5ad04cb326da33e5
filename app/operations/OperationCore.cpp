#include "app/operations/OperationCore.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/DibImage.h"

using ImageEdit = std::function<void(CDibImage& image)>;

// What the document and the threads of its operations share. The last owner frees the image.
struct COperationState {
    COperationState(OperationHooks hooks, OperationTimings timings)
        : timings(timings), pushUndo(std::move(hooks.pushUndo)), sender(std::move(hooks.sender))
    {
    }

    // Waits up to pause; false when the document is closing (the pause then ends at once).
    bool Pause(std::chrono::milliseconds pause)
    {
        std::unique_lock lock(mutex);
        return !signal.wait_for(lock, pause, [&] { return closing; });
    }

    bool IsClosing()
    {
        std::lock_guard lock(mutex);
        return closing;
    }

    std::shared_ptr<COperationSender> Sender()
    {
        std::lock_guard lock(mutex);
        return sender;
    }

    const OperationTimings timings;
    CTiming timing;

    // Taken while pushUndo runs, so that Close can clear it with no call under way.
    std::mutex callbackMutex;
    std::function<void(const CDibImage& image)> pushUndo;

    std::mutex mutex;
    std::condition_variable signal; // busy, monitors or closing changed
    std::shared_ptr<COperationSender> sender;
    bool busy = false;  // a worker runs; the image is its own until it clears this
    bool reading = false; // the worker only reads the image: views show it, Close waits for it
    bool closing = false;
    int monitors = 0;   // progress monitors running
    std::vector<ImageEdit> idleEdits; // for the worker to run after the operation

    // Changed only by the user-interface thread while idle; the worker's while busy.
    std::unique_ptr<CDibImage> image;
    // User-interface thread only: the copy views show while busy.
    std::unique_ptr<const CDibImage> shown;
};

namespace {

// One operation: what the worker runs, and whether it has ended (guarded by the state's mutex).
struct OperationRun {
    uint32_t operation = 0;
    CommandParams params;
    CDibImage* image = nullptr;
    bool workerDone = false;
    // A task that reads the image instead of a command of the table (no undo step).
    ImageEdit task;
};

// The image's run fields as the monitor sees them: once the worker has ended the image is no
// longer the monitor's to read, and the run counts as finished.
struct Reading {
    int32_t progress = 100;
    bool escape = false;
};

Reading Read(COperationState& state, const OperationRun& run)
{
    std::lock_guard lock(state.mutex);
    if (state.closing)
        return {100, true};
    if (run.workerDone)
        return {100, false};
    return {run.image->info.progress, run.image->info.escape != 0};
}

void Send(COperationState& state, OperationMessage message, int32_t value)
{
    if (std::shared_ptr<COperationSender> sender = state.Sender())
        sender->Send(message, value);
}

void ProgressThreadProc(std::shared_ptr<COperationState> state, std::shared_ptr<OperationRun> run)
{
    COperationState& s = *state;
    // Rows may run on two threads whose progress writes interleave, so the value read can step
    // back a little: the highest one read is reported and the percentage never falls.
    int32_t remembered = 0;
    for (Reading reading = Read(s, *run); reading.progress < 100; reading = Read(s, *run)) {
        remembered = std::max(remembered, reading.progress);
        if (!s.Pause(s.timings.progressPause) || Read(s, *run).escape)
            break;
        Send(s, OperationMessage::Progress, remembered);
    }
    {
        // A stopped operation that does not test escape still runs to its end: the closing
        // messages report the finished image, not one the worker is still changing.
        std::unique_lock lock(s.mutex);
        s.signal.wait(lock, [&] { return run->workerDone || s.closing; });
    }
    if (!s.IsClosing()) {
        Send(s, OperationMessage::Progress, 100);
        if (s.Pause(s.timings.changedPause))
            Send(s, OperationMessage::Changed, 0);
    }
    std::lock_guard lock(s.mutex);
    s.monitors--;
    s.signal.notify_all();
}

void StartMonitor(const std::shared_ptr<COperationState>& state, const std::shared_ptr<OperationRun>& run)
{
    {
        std::lock_guard lock(state->mutex);
        if (state->closing)
            return;
        state->monitors++;
    }
    try {
        std::thread(ProgressThreadProc, state, run).detach();
    } catch (...) {
        std::lock_guard lock(state->mutex);
        state->monitors--;
        state->signal.notify_all();
    }
}

void PushUndo(COperationState& state, const CDibImage& image)
{
    std::lock_guard lock(state.callbackMutex);
    if (state.pushUndo)
        state.pushUndo(image);
}

// The threaded command of the table with that id; any other id does nothing.
void RunCommand(uint32_t operation, CDibImage& image, const CommandParams& params)
{
    const ImageCommand* row = FindImageCommand(operation);
    if (row != nullptr && row->threaded && row->apply != nullptr)
        row->apply(image, params);
}

// The worker's last step: the edits that waited for the operation, then idle.
void FinishRun(COperationState& state, OperationRun& run)
{
    std::lock_guard lock(state.mutex);
    if (!state.closing) {
        for (ImageEdit& edit : state.idleEdits) {
            try {
                edit(*run.image);
            } catch (...) {
                // A failed edit leaves the image as it stands.
            }
        }
        // A stop request ends with its operation; left set it would stop the next one at once.
        run.image->info.escape = 0;
    }
    state.idleEdits.clear();
    state.busy = false;
    state.reading = false;
    run.workerDone = true;
    state.signal.notify_all();
}

// Progress and escape were reset by Start before this thread existed, so a stop request made
// in between is not lost. The result of the image method is not examined.
void OperationThreadProc(std::shared_ptr<COperationState> state, std::shared_ptr<OperationRun> run)
{
    COperationState& s = *state;
    CDibImage& image = *run->image;
    try {
        if (!run->task)
            PushUndo(s, image);
        StartMonitor(state, run);
        s.timing.StartTiming();
        if (run->task)
            run->task(image); // also when closing: a stop request is the task's to honour
        else if (!s.IsClosing())
            RunCommand(run->operation, image, run->params);
        s.timing.StopTiming();
    } catch (...) {
        // Out of memory in the undo copy or the operation: the image stays as it was left.
    }
    image.info.progress = 100;
    FinishRun(s, *run);
}

} // namespace

COperationCore::COperationCore(OperationHooks hooks, OperationTimings timings)
    : state(std::make_shared<COperationState>(std::move(hooks), timings))
{
}

COperationCore::~COperationCore() { Close(); }

CDibImage* COperationCore::Image()
{
    std::lock_guard lock(state->mutex);
    return state->busy || state->closing ? nullptr : state->image.get();
}

const CDibImage* COperationCore::ShownImage() const
{
    std::lock_guard lock(state->mutex);
    if (state->closing)
        return nullptr;
    return state->busy && !state->reading ? state->shown.get() : state->image.get();
}

void COperationCore::ReleaseSnapshot()
{
    std::unique_ptr<const CDibImage> snapshot;
    std::lock_guard lock(state->mutex);
    if (!state->busy)
        snapshot = std::move(state->shown);
}

bool COperationCore::ExchangeImage(std::unique_ptr<CDibImage>& image)
{
    std::lock_guard lock(state->mutex);
    if (state->busy || state->closing)
        return false;
    std::swap(state->image, image);
    state->shown.reset();
    return true;
}

bool COperationCore::ApplyWhenIdle(std::function<void(CDibImage& image)> edit)
{
    {
        std::lock_guard lock(state->mutex);
        if (state->closing || state->image == nullptr || !edit)
            return false;
        if (state->busy) {
            state->idleEdits.push_back(std::move(edit));
            return false;
        }
    }
    // Idle: no worker can start before this returns (Start is this thread's).
    try {
        edit(*state->image);
    } catch (...) {
        return false;
    }
    return true;
}

bool COperationCore::Start(uint32_t operation, const CommandParams& params)
{
    COperationState& s = *state;
    try {
        {
            std::lock_guard lock(s.mutex);
            if (s.busy || s.closing || s.image == nullptr || !s.image->IsValid())
                return false;
        }
        auto shown = std::make_unique<const CDibImage>(*s.image, true, true, true);
        if (!shown->IsValid())
            return false;
        auto run = std::make_shared<OperationRun>(OperationRun{operation, params, s.image.get(), false, {}});
        s.shown = std::move(shown);
        s.image->info.progress = 0;
        s.image->info.escape = 0;
        {
            std::lock_guard lock(s.mutex);
            s.busy = true;
        }
        try {
            std::thread(OperationThreadProc, state, std::move(run)).detach();
        } catch (...) {
            std::lock_guard lock(s.mutex);
            s.busy = false;
            return false;
        }
        return true;
    } catch (...) {
        // No memory for the shown copy or the run: nothing started.
        return false;
    }
}

bool COperationCore::StartReading(std::function<void(CDibImage& image)> task)
{
    COperationState& s = *state;
    if (!task)
        return false;
    try {
        std::lock_guard lock(s.mutex);
        if (s.busy || s.closing || s.image == nullptr || !s.image->IsValid())
            return false;
        auto run = std::make_shared<OperationRun>();
        run->image = s.image.get();
        run->task = std::move(task);
        s.image->info.progress = 0;
        s.image->info.escape = 0;
        s.busy = true;
        s.reading = true;
        try {
            std::thread(OperationThreadProc, state, std::move(run)).detach();
        } catch (...) {
            s.busy = false;
            s.reading = false;
            return false;
        }
        return true;
    } catch (...) {
        // No memory for the run: nothing started.
        return false;
    }
}

void COperationCore::Cancel()
{
    std::lock_guard lock(state->mutex);
    if (state->busy && !state->closing)
        state->image->info.escape = 1;
}

bool COperationCore::IsBusy() const
{
    std::lock_guard lock(state->mutex);
    return state->busy;
}

bool COperationCore::IsReporting() const
{
    std::lock_guard lock(state->mutex);
    return state->monitors > 0;
}

CTiming& COperationCore::Timing() { return state->timing; }

float COperationCore::Elapsed() const { return state->timing.Elapsed(); }

bool COperationCore::Close()
{
    COperationState& s = *state;
    std::shared_ptr<COperationSender> sender;
    {
        std::lock_guard lock(s.mutex);
        if (s.closing)
            return !s.busy && s.monitors == 0;
        s.closing = true;
        if (s.busy)
            s.image->info.escape = 1;
        s.idleEdits.clear();
        sender = std::move(s.sender);
        s.signal.notify_all();
    }
    if (sender)
        sender->Close();
    {
        std::lock_guard lock(s.callbackMutex);
        s.pushUndo = nullptr;
    }
    s.shown.reset();
    std::unique_lock lock(s.mutex);
    const bool monitorsEnded = s.signal.wait_for(lock, s.timings.closeWait, [&] { return s.monitors == 0; });
    // A task that reads the image (a save) has been asked to stop and ends soon; it is waited
    // for in full, so that its file is finished or cleared away before the program can end.
    if (s.reading)
        s.signal.wait(lock, [&] { return !s.busy; });
    const bool workerEnded = s.signal.wait_for(lock, s.timings.closeWait, [&] { return !s.busy; });
    return monitorsEnded && workerEnded;
}
