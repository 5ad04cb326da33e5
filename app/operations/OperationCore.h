// The image operations of one document on worker threads, without any GUI toolkit.
//
// Each document owns one COperationCore. The core holds the document's current image inside an
// operation state that the document shares with the threads of a running operation, so a
// document closed while busy never frees the image under them: the last thread to end frees it.
//
// A run: Start (user-interface thread) marks the document busy and starts the worker. The worker
// takes the undo step (the prepareUndo hook makes room for it), starts the progress monitor,
// copies the picture and times the command of the engine's table on that copy, then puts the
// copy in the picture's place, hands the picture from before, unchanged, to keepUndo as the
// undo state, and clears busy. A command that builds its result aside (the row's buildsAside)
// gets no copy but an image sharing the picture's buffers, which its result replaces. The monitor reports the copy's progress about every
// progressPause, then 100, waits changedPause and reports Changed.
//
// So a run holds the picture, its undo states and one working copy (the copy, or what the
// command builds aside): the picture from before is at once the undo state and what the views
// show.
//
// Threads and the image (the contract the user-interface side keeps):
// - While busy only the worker changes an image, its own copy. Image() returns null then,
//   ExchangeImage is refused, and everything the user-interface thread paints or reads (views,
//   pointer readout, status bar, dialogs' initial values) comes from ShownImage(): the picture
//   from before, which nobody changes.
// - Settings changed while busy ("Options...") go through ApplyWhenIdle, which the worker runs
//   on its copy right after the operation.
// - The monitor sends its closing 100 and Changed only after the worker has ended, also when a
//   stop request made it leave its loop early, so the handler of Changed finds the finished
//   image through Image() or ShownImage() (unless a new operation has started since).
// - While busy the worker's prepareUndo and keepUndo write the document's undo states: the
//   user-interface thread leaves them alone (the Undo item's count included) until the worker
//   has ended.
// - All member functions belong to the user-interface thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/operations/OperationSender.h"
#include "app/operations/Timing.h"
#include "processing/ImageCommands.h"

class CDibImage;
struct COperationState;

// The monitor's pauses and the wait for each thread of a closing document.
struct OperationTimings {
    std::chrono::milliseconds progressPause{333};
    std::chrono::milliseconds changedPause{111};
    std::chrono::milliseconds closeWait{500};
};

// A full copy of the image (pixels, palette, settings, alpha plane and selection); null when
// memory for any part of it is lacking.
std::unique_ptr<CDibImage> WholeCopy(const CDibImage& image);

// What the document lends the core. The hooks run on the worker thread and must not wait for the
// user-interface thread (Close waits for a call under way).
struct OperationHooks {
    // Before the image changes: make room for the picture as it stands as the newest undo state
    // (the redo states go, and old states as the undo memory asks); false when it will not be
    // kept (no undo step for this change).
    std::function<bool(const CDibImage& before)> prepareUndo;
    // After the operation, when prepareUndo said yes: the picture from before, unchanged, to
    // keep as that undo state.
    std::function<void(std::unique_ptr<CDibImage> before)> keepUndo;
    // Where the monitor's messages go; null: they are skipped.
    std::shared_ptr<COperationSender> sender;
};

class COperationCore {
public:
    explicit COperationCore(OperationHooks hooks = {}, OperationTimings timings = {});
    // Closes the document's operation state (see Close).
    ~COperationCore();
    COperationCore(const COperationCore&) = delete;
    COperationCore& operator=(const COperationCore&) = delete;

    // ---- the image ----
    // The current image while idle; null while busy and in an empty document.
    CDibImage* Image();
    // What views paint and read: the image; while busy the picture from before the operation
    // (null in an empty document). The pointer stays valid until the next Start, ExchangeImage,
    // ReleaseSnapshot or Close.
    const CDibImage* ShownImage() const;
    // Frees the picture from before an operation that keepUndo did not take, once the operation
    // has ended and its result is shown, so no second full-size picture stays behind. Nothing
    // while busy.
    void ReleaseSnapshot();
    // Swaps the current image with image (either may be null): a new image, Undo, Redo. False,
    // with nothing changed, while busy or once closed.
    bool ExchangeImage(std::unique_ptr<CDibImage>& image);
    // Runs edit on the image now when idle (true); while busy queues it for the worker to run
    // right after the operation (false); drops it without an image or once closed (false). A
    // queued edit runs on the worker thread: it may change the image only and must not reach
    // user-interface objects.
    bool ApplyWhenIdle(std::function<void(CDibImage& image)> edit);

    // ---- running an operation ----
    // Runs the threaded command of the engine's table with that id on the image, with the
    // parameters P1..P3; an id that is no threaded command runs nothing but still takes the
    // undo step and reports. Busy is set before the worker can finish. False, with nothing
    // started, while busy, without a valid image, once closed, or when a thread cannot be made.
    // Without memory for the working copy the command does not run (the image stays).
    bool Start(uint32_t operation, const CommandParams& params);
    // Runs task on the image on a worker with the busy state, progress monitor, timing and
    // Cancel of an operation, for a task that leaves the image as it is (saving it): no undo step
    // and no copy, so ShownImage() stays the image itself while the task only reads it. The task
    // reads escape to stop early; it must not reach user-interface objects. Close asks it to stop
    // and then waits for it to end, however long that takes, so no such task outlives its
    // document. False, with nothing started, as for Start.
    bool StartReading(std::function<void(CDibImage& image)> task);
    // Asks the running operation to stop (the image's escape): long operations end at their
    // next row and their partial result replaces the image. Nothing when idle.
    void Cancel();
    // The worker is running.
    bool IsBusy() const;
    // A progress monitor is running (it reports for a moment after the worker has ended).
    bool IsReporting() const;
    // The timing of the document: the worker times each operation, the document times reading
    // and writing files with it while idle.
    CTiming& Timing();
    float Elapsed() const;

    // ---- closing ----
    // The document is closing: sets the image's escape, stops the sender, waits for an undo hook
    // under way, then allows the progress monitor and the worker closeWait each. True when
    // both had ended. Threads still running keep the state (and the image) alive and end on
    // their own without calling the hooks again. Later calls wait no more and tell whether both
    // have ended by now.
    bool Close();

private:
    std::shared_ptr<COperationState> state;
};
