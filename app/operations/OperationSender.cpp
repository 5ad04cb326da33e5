#include "app/operations/OperationSender.h"

#include <utility>

std::shared_ptr<COperationSender> COperationSender::Create(PostFn post, ReceiveFn receive)
{
    return std::shared_ptr<COperationSender>(new COperationSender(std::move(post), std::move(receive)));
}

COperationSender::COperationSender(PostFn post, ReceiveFn receive) : post(std::move(post)), receive(std::move(receive)) {}

bool COperationSender::Send(OperationMessage message, int32_t value)
{
    std::unique_lock lock(mutex);
    if (closed || !post)
        return false;
    const uint64_t ticket = nextTicket++;
    // Queued under the lock, so that post is never called once Close has returned.
    bool queued = false;
    try {
        pending.insert(ticket);
        queued = post([self = shared_from_this(), ticket, message, value] { self->Deliver(ticket, message, value); });
    } catch (...) {
        queued = false;
    }
    if (queued)
        handled.wait(lock, [&] { return closed || !pending.contains(ticket); });
    const bool done = queued && !pending.contains(ticket);
    pending.erase(ticket);
    return done;
}

void COperationSender::Close()
{
    std::lock_guard lock(mutex);
    closed = true;
    handled.notify_all();
}

bool COperationSender::IsClosed() const
{
    std::lock_guard lock(mutex);
    return closed;
}

void COperationSender::Deliver(uint64_t ticket, OperationMessage message, int32_t value)
{
    {
        std::lock_guard lock(mutex);
        if (closed)
            return;
    }
    // Close runs on this same thread, so it cannot come between the check and the call; a
    // receiver that closes the document itself is fine too (the ticket is then already gone).
    try {
        if (receive)
            receive(message, value);
    } catch (...) {
        // A failing receiver must not leave the monitor waiting.
    }
    Finish(ticket);
}

void COperationSender::Finish(uint64_t ticket)
{
    std::lock_guard lock(mutex);
    pending.erase(ticket);
    handled.notify_all();
}
