// The undo and redo states of a document: up to eight copies of the picture before each change,
// the newest last, and after an undo the states that redo brings back. One writer at a time:
// the user-interface thread while the document is idle, the worker of an operation while busy.
//
// The undo and redo states together stay within the undo memory (a setting of the program):
// a new state that would pass it drops the oldest states first; one larger than the whole
// budget is not kept, and the change it was for cannot be undone. Undo and Redo exchange the
// picture with a state of another size, so they may pass it too: the oldest undo states go
// first, then the redo states farthest from the picture.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "core/DibImage.h"

// What the last Push, Undo or Redo had to give up for the undo memory.
struct UndoTrim {
    // States dropped to stay within the budget (not those dropped by the eight-step limit or
    // because a new change drops the redo states).
    int32_t dropped = 0;
    // Of those, redo states.
    int32_t droppedRedo = 0;
    // The new state was larger than the whole budget and was not kept.
    bool tooLarge = false;
    // The size of that state and the budget at the time.
    uint64_t stateBytes = 0;
    uint64_t budgetBytes = 0;

    bool Any() const { return dropped > 0 || tooLarge; }
};

class CUndoSlots {
public:
    static constexpr int kSlots = 8;

    // The undo memory of every document: bytes the undo and redo states of one document may
    // hold together. Until set, a quarter of the machine's memory.
    static uint64_t Budget();
    static void SetBudget(uint64_t bytes);
    // Back to the default.
    static void ResetBudget();
    // A quarter of the memory this process may use: the machine's, or its control group's limit
    // when that is lower.
    static uint64_t DefaultBudget();
    // The memory an image takes as an undo state: its packed DIB, alpha plane and selection.
    static uint64_t BytesOf(const CDibImage& image);

    // Stores a copy of image as the newest undo state and drops the redo states; when all slots
    // are full, or the budget would be passed, the oldest states go first. A null or invalid
    // image, a state larger than the budget, or a copy that fails only drops the redo states
    // (and, for one too large, every state: the change cannot be undone).
    void Push(const CDibImage* image);
    // Push in two halves, for a worker whose picture from before becomes the undo state itself:
    // Reserve drops the redo states and makes room for a state of that many bytes (true), or
    // drops every state when it can never fit (false); Keep then stores the state taken over.
    bool Reserve(uint64_t bytes);
    void Keep(std::unique_ptr<CDibImage> state);
    // Hands the newest undo state (Undo) or the next redo state (Redo) to exchange, which swaps
    // it with the current picture and says whether it did; false when there is no such state or
    // the exchange refused. Afterwards the states are brought back within the budget.
    template <class Exchange>
    bool Undo(Exchange&& exchange);
    template <class Exchange>
    bool Redo(Exchange&& exchange);
    // Brings the states within the budget (after it was lowered), oldest first.
    void Trim();
    // Drops every state.
    void Clear();

    // The number of undo states, and of redo states.
    int32_t Count() const { return m_count; }
    int32_t RedoCount() const;
    bool CanUndo() const { return m_count > 0; }
    bool CanRedo() const { return m_count < kSlots && m_slots[size_t(m_count)] != nullptr; }
    // Bytes the states hold together.
    uint64_t Bytes() const;
    // What the last Push, Reserve, Undo, Redo or Trim gave up.
    const UndoTrim& LastTrim() const { return m_trim; }
    // Slot i (0 the oldest), or null: for reading only.
    const CDibImage* At(int i) const { return i >= 0 && i < kSlots ? m_slots[size_t(i)].get() : nullptr; }

private:
    void DropOldest();
    void DropRedo();
    // Drops states, the oldest undo states first, then the farthest redo states, until they and
    // incoming more bytes fit the budget; counts them in m_trim.
    void TrimTo(uint64_t budget, uint64_t incoming);

    std::array<std::unique_ptr<CDibImage>, kSlots> m_slots;
    int32_t m_count = 0;
    UndoTrim m_trim;
};

template <class Exchange>
bool CUndoSlots::Undo(Exchange&& exchange)
{
    m_trim = {};
    if (!CanUndo() || !exchange(m_slots[size_t(m_count - 1)]))
        return false;
    m_count--;
    Trim();
    return true;
}

template <class Exchange>
bool CUndoSlots::Redo(Exchange&& exchange)
{
    m_trim = {};
    if (!CanRedo() || !exchange(m_slots[size_t(m_count)]))
        return false;
    m_count++;
    Trim();
    return true;
}
