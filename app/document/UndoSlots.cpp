#include "app/document/UndoSlots.h"

void CUndoSlots::Push(const CDibImage* image)
{
    if (m_count >= kSlots) {
        for (int i = 0; i + 1 < kSlots; i++)
            m_slots[size_t(i)] = std::move(m_slots[size_t(i) + 1]);
        m_slots[kSlots - 1].reset();
        m_count = kSlots - 1;
    }
    for (int i = m_count; i < kSlots; i++)
        m_slots[size_t(i)].reset();
    if (!image || !image->IsValid())
        return;
    auto copy = std::make_unique<CDibImage>(*image, true, true, true);
    if (!copy->IsValid())
        return;
    m_slots[size_t(m_count)] = std::move(copy);
    m_count++;
}

void CUndoSlots::Clear()
{
    for (auto& slot : m_slots)
        slot.reset();
    m_count = 0;
}
