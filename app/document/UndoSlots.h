// The undo and redo states of a document: up to eight copies of the picture before each change,
// the newest last, and after an undo the states that redo brings back. One writer at a time:
// the user-interface thread while the document is idle, the worker of an operation while busy.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "core/DibImage.h"

class CUndoSlots {
public:
    static constexpr int kSlots = 8;

    // Stores a copy of image as the newest undo state and drops the redo states; when all slots
    // are full the oldest state goes first. A null or invalid image, or a copy that fails, only
    // drops the redo states.
    void Push(const CDibImage* image);
    // Hands the newest undo state (Undo) or the next redo state (Redo) to exchange, which swaps
    // it with the current picture and says whether it did; false when there is no such state or
    // the exchange refused.
    template <class Exchange>
    bool Undo(Exchange&& exchange);
    template <class Exchange>
    bool Redo(Exchange&& exchange);
    // Drops every state.
    void Clear();

    // The number of undo states.
    int32_t Count() const { return m_count; }
    bool CanUndo() const { return m_count > 0; }
    bool CanRedo() const { return m_count < kSlots && m_slots[size_t(m_count)] != nullptr; }
    // Slot i (0 the oldest), or null: for reading only.
    const CDibImage* At(int i) const { return i >= 0 && i < kSlots ? m_slots[size_t(i)].get() : nullptr; }

private:
    std::array<std::unique_ptr<CDibImage>, kSlots> m_slots;
    int32_t m_count = 0;
};

template <class Exchange>
bool CUndoSlots::Undo(Exchange&& exchange)
{
    if (!CanUndo() || !exchange(m_slots[size_t(m_count - 1)]))
        return false;
    m_count--;
    return true;
}

template <class Exchange>
bool CUndoSlots::Redo(Exchange&& exchange)
{
    if (!CanRedo() || !exchange(m_slots[size_t(m_count)]))
        return false;
    m_count++;
    return true;
}
