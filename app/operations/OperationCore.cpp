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
struct OperationRun;

struct COperationState {
    COperationState(OperationHooks hooks, OperationTimings timings)
        : timings(timings), prepareUndo(std::move(hooks.prepareUndo)), keepUndo(std::move(hooks.keepUndo)),
          sender(std::move(hooks.sender))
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

    // Taken while an undo hook runs, so that Close can clear them with no call under way.
    std::mutex callbackMutex;
    std::function<bool(const CDibImage& before)> prepareUndo;
    std::function<void(std::unique_ptr<CDibImage> before)> keepUndo;

    std::mutex mutex;
    std::condition_variable signal; // busy, monitors or closing changed
    std::shared_ptr<COperationSender> sender;
    bool busy = false;  // a worker runs; the image is its own until it clears this
    bool reading = false; // the worker only reads the image: views show it, Close waits for it
    bool closing = false;
    int monitors = 0;   // progress monitors running
    std::vector<ImageEdit> idleEdits; // for the worker to run after the operation
    std::shared_ptr<OperationRun> run; // the running operation, while busy

    // Changed only by the user-interface thread while idle. While busy it is the picture from
    // before the operation, which nobody changes; the worker puts its result here at the end.
    std::unique_ptr<CDibImage> image;
    // The picture from before the last operation when no undo state took it: views may still
    // hold it, so the user-interface thread frees it (ReleaseSnapshot, Start, ExchangeImage).
    std::unique_ptr<CDibImage> retired;
};

// One operation: what the worker runs, the picture it starts from, its working copy once made
// and whether it has ended (the last three guarded by the state's mutex).
struct OperationRun {
    uint32_t operation = 0;
    CommandParams params;
    const CDibImage* before = nullptr;
    CDibImage* image = nullptr;
    bool stop = false; // a stop request, kept for a copy not yet made
    bool workerDone = false;
    // A task that reads the image instead of a command of the table (no copy, no undo step).
    ImageEdit task;
};

namespace {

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
    if (run.image == nullptr)
        return {0, run.stop};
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

bool PrepareUndo(COperationState& state, const CDibImage& before)
{
    std::lock_guard lock(state.callbackMutex);
    return state.prepareUndo && state.prepareUndo(before);
}

// The picture from before to its undo state; left in before when the hook is gone.
void KeepUndo(COperationState& state, std::unique_ptr<CDibImage>& before)
{
    std::lock_guard lock(state.callbackMutex);
    if (state.keepUndo)
        state.keepUndo(std::move(before));
}

// The working copy becomes the image the monitor reads and a stop request reaches.
void Install(COperationState& state, OperationRun& run, CDibImage& working)
{
    std::lock_guard lock(state.mutex);
    working.info.progress = 0;
    working.info.escape = run.stop || state.closing ? 1 : 0;
    run.image = &working;
}

// The threaded command of the table with that id, or null.
const ImageCommand* ThreadedCommand(uint32_t operation)
{
    const ImageCommand* row = FindImageCommand(operation);
    return row != nullptr && row->threaded && row->apply != nullptr ? row : nullptr;
}

// What the command runs on: for one that builds its result aside, an image sharing the buffers
// of the picture from before (it only reads them, and a result of its own takes their place),
// otherwise a copy.
std::unique_ptr<CDibImage> WorkingImage(const ImageCommand* row, const CDibImage& before, const CommandParams& params)
{
    if (row == nullptr || row->buildsAside == nullptr || !row->buildsAside(before, params))
        return WholeCopy(before);
    auto shared = std::make_unique<CDibImage>(before.info.formatCode);
    shared->Ghost(before);
    return shared;
}

// A working image that still shares the buffers of the picture from before (the command left
// them as they were) becomes a copy of its own; null without memory for it or once the document
// is closing. The monitor is pointed at the copy before the shared image goes.
void OwnBuffers(COperationState& state, OperationRun& run, std::unique_ptr<CDibImage>& working)
{
    if (!working || working->info.ghostOf == nullptr)
        return;
    std::unique_ptr<CDibImage> own = state.IsClosing() ? nullptr : WholeCopy(*working);
    {
        std::lock_guard lock(state.mutex);
        run.image = own.get();
    }
    working = std::move(own);
}

// The worker's last steps: the edits that waited for the operation, the result in the picture's
// place and the picture from before to its undo state (or to retired), then idle.
void FinishRun(COperationState& state, OperationRun& run, std::unique_ptr<CDibImage> working, bool keep)
{
    std::unique_ptr<CDibImage> before;
    {
        std::lock_guard lock(state.mutex);
        CDibImage* result = working ? working.get() : state.image.get();
        if (!state.closing && result != nullptr) {
            for (ImageEdit& edit : state.idleEdits) {
                try {
                    edit(*result);
                } catch (...) {
                    // A failed edit leaves the image as it stands.
                }
            }
            // A stop request ends with its operation; left set it would stop the next one at once.
            result->info.escape = 0;
            result->info.progress = 100;
            if (working) {
                before = std::move(state.image);
                state.image = std::move(working);
            }
        }
        state.idleEdits.clear();
        // The operation is over: a stop request from now on has nothing to stop (it would
        // otherwise stay set on the result, which is the image now).
        state.run.reset();
    }
    if (before && keep)
        KeepUndo(state, before);
    std::lock_guard lock(state.mutex);
    if (before)
        state.retired = std::move(before);
    state.busy = false;
    state.reading = false;
    run.workerDone = true;
    state.signal.notify_all();
}

// The command runs on a copy of the picture (or, when it builds its result aside, on an image
// sharing its buffers); the picture itself stays as it was, shown by the views, and becomes the
// undo state. A stop request made before the working image exists is kept in the run. The
// result of the image method is not examined.
void OperationThreadProc(std::shared_ptr<COperationState> state, std::shared_ptr<OperationRun> run)
{
    COperationState& s = *state;
    if (run->task) {
        try {
            StartMonitor(state, run);
            s.timing.StartTiming();
            run->task(*run->image); // also when closing: a stop request is the task's to honour
            s.timing.StopTiming();
        } catch (...) {
            // Out of memory in the task: it has reported nothing more.
        }
        FinishRun(s, *run, nullptr, false);
        return;
    }
    const CDibImage& before = *run->before;
    const ImageCommand* row = ThreadedCommand(run->operation);
    std::unique_ptr<CDibImage> working;
    bool keep = false;
    try {
        keep = PrepareUndo(s, before);
        StartMonitor(state, run);
        if (!s.IsClosing())
            working = WorkingImage(row, before, run->params);
        if (working) {
            Install(s, *run, *working);
            s.timing.StartTiming();
            if (row != nullptr)
                row->apply(*working, run->params);
            s.timing.StopTiming();
        }
    } catch (...) {
        // Out of memory in the operation: its image stays as the operation left it.
    }
    OwnBuffers(s, *run, working);
    FinishRun(s, *run, std::move(working), keep);
}

} // namespace

std::unique_ptr<CDibImage> WholeCopy(const CDibImage& image)
{
    try {
        auto copy = std::make_unique<CDibImage>(image, true, true, true);
        // A copy without the alpha plane or the selection of its source is no copy.
        if (!copy->IsValid() || (image.GetAlphaPlane() && !copy->GetAlphaPlane()) ||
            (image.GetSelection() && !copy->GetSelection()))
            return nullptr;
        return copy;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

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
    return state->closing ? nullptr : state->image.get();
}

void COperationCore::ReleaseSnapshot()
{
    // Freed after the lock is left: unmapping a large picture takes a moment.
    std::unique_ptr<CDibImage> retired;
    std::lock_guard lock(state->mutex);
    if (!state->busy)
        retired = std::move(state->retired);
}

bool COperationCore::ExchangeImage(std::unique_ptr<CDibImage>& image)
{
    std::unique_ptr<CDibImage> retired;
    std::lock_guard lock(state->mutex);
    if (state->busy || state->closing)
        return false;
    std::swap(state->image, image);
    retired = std::move(state->retired);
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
        std::unique_ptr<CDibImage> retired;
        std::shared_ptr<OperationRun> run;
        {
            std::lock_guard lock(s.mutex);
            if (s.busy || s.closing || s.image == nullptr || !s.image->IsValid())
                return false;
            run = std::make_shared<OperationRun>();
            run->operation = operation;
            run->params = params;
            run->before = s.image.get();
            retired = std::move(s.retired);
            s.run = run;
            s.busy = true;
        }
        try {
            std::thread(OperationThreadProc, state, std::move(run)).detach();
        } catch (...) {
            std::lock_guard lock(s.mutex);
            s.busy = false;
            s.run.reset();
            return false;
        }
        return true;
    } catch (...) {
        // No memory for the run: nothing started.
        return false;
    }
}

bool COperationCore::StartReading(std::function<void(CDibImage& image)> task)
{
    COperationState& s = *state;
    if (!task)
        return false;
    try {
        std::unique_ptr<CDibImage> retired;
        std::shared_ptr<OperationRun> run;
        {
            std::lock_guard lock(s.mutex);
            if (s.busy || s.closing || s.image == nullptr || !s.image->IsValid())
                return false;
            run = std::make_shared<OperationRun>();
            run->before = s.image.get();
            run->image = s.image.get();
            run->task = std::move(task);
            s.image->info.progress = 0;
            s.image->info.escape = 0;
            retired = std::move(s.retired);
            s.run = run;
            s.busy = true;
            s.reading = true;
        }
        try {
            std::thread(OperationThreadProc, state, std::move(run)).detach();
        } catch (...) {
            std::lock_guard lock(s.mutex);
            s.busy = false;
            s.reading = false;
            s.run.reset();
            return false;
        }
        return true;
    } catch (...) {
        // No memory for the run: nothing started.
        return false;
    }
}

namespace {

// A stop request to the running operation (state's mutex held).
void RequestStop(COperationState& state)
{
    if (!state.busy || !state.run)
        return;
    state.run->stop = true;
    if (state.run->image != nullptr)
        state.run->image->info.escape = 1;
}

} // namespace

void COperationCore::Cancel()
{
    std::lock_guard lock(state->mutex);
    if (!state->closing)
        RequestStop(*state);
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
        RequestStop(s);
        s.idleEdits.clear();
        sender = std::move(s.sender);
        s.signal.notify_all();
    }
    if (sender)
        sender->Close();
    {
        std::lock_guard lock(s.callbackMutex);
        s.prepareUndo = nullptr;
        s.keepUndo = nullptr;
    }
    std::unique_ptr<CDibImage> retired;
    {
        std::lock_guard lock(s.mutex);
        retired = std::move(s.retired);
    }
    std::unique_lock lock(s.mutex);
    const bool monitorsEnded = s.signal.wait_for(lock, s.timings.closeWait, [&] { return s.monitors == 0; });
    // A task that reads the image (a save) has been asked to stop and ends soon; it is waited
    // for in full, so that its file is finished or cleared away before the program can end.
    if (s.reading)
        s.signal.wait(lock, [&] { return !s.busy; });
    const bool workerEnded = s.signal.wait_for(lock, s.timings.closeWait, [&] { return !s.busy; });
    return monitorsEnded && workerEnded;
}
