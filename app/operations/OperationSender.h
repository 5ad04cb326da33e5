// The progress monitor's way to the user-interface thread. Send hands a message to the UI thread
// and waits until it has been handled there, as a synchronous window message would; Close (when
// the document closes) releases every wait and stops all further delivery, so a closing document
// never deadlocks with its monitor.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

// The monitor's messages, numbered as the window messages they stand for.
enum class OperationMessage : uint32_t {
    Changed = 1025,  // the image was replaced or resized: refit, repaint, refresh the status bar
    Progress = 1026, // value: the percentage done
};

class COperationSender : public std::enable_shared_from_this<COperationSender> {
public:
    // Queues a call to run later on the user-interface thread (in Qt a queued invokeMethod).
    // It must only queue, never run the call at once or wait; false when it cannot queue.
    // Neither function is called once Close has returned, but the sender (and what they
    // capture) may be destroyed later on another thread: capture plain pointers only.
    using PostFn = std::function<bool(std::function<void()> call)>;
    // Handles a message on the user-interface thread: the document's first view shows it; with no
    // view at that moment the message is skipped. Never called again once Close has returned.
    using ReceiveFn = std::function<void(OperationMessage message, int32_t value)>;

    // Queued calls keep the sender alive, so it only exists behind a shared pointer.
    static std::shared_ptr<COperationSender> Create(PostFn post, ReceiveFn receive);

    COperationSender(const COperationSender&) = delete;
    COperationSender& operator=(const COperationSender&) = delete;

    // Any thread but the user-interface thread: queues the message and waits until it has been
    // handled. True when it was handled; false at once when the sender is closed or the call
    // could not be queued, and false when Close ends the wait.
    bool Send(OperationMessage message, int32_t value);
    // User-interface thread: no message is handled after this returns, and every waiting Send
    // returns false. Calls already queued still run, and do nothing.
    void Close();
    bool IsClosed() const;

private:
    COperationSender(PostFn post, ReceiveFn receive);
    // The queued call, on the user-interface thread.
    void Deliver(uint64_t ticket, OperationMessage message, int32_t value);
    void Finish(uint64_t ticket);

    const PostFn post;
    const ReceiveFn receive;
    mutable std::mutex mutex;
    std::condition_variable handled;
    bool closed = false;
    uint64_t nextTicket = 0;
    std::set<uint64_t> pending; // tickets queued and not yet handled
};
