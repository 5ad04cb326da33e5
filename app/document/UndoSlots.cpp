#include "app/document/UndoSlots.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <string>

#include "app/operations/OperationCore.h"

namespace {

// 0: not set, the default applies.
std::atomic<uint64_t> s_budget{0};

// The first number of a file such as /proc/meminfo's line or a cgroup limit; 0 when absent or
// "max".
uint64_t ReadNumber(const std::string& path)
{
    std::ifstream file(path);
    uint64_t value = 0;
    if (!(file >> value))
        return 0;
    return value;
}

uint64_t MemTotalBytes()
{
    std::ifstream meminfo("/proc/meminfo");
    std::string line;
    while (std::getline(meminfo, line)) {
        if (line.rfind("MemTotal:", 0) != 0)
            continue;
        std::istringstream fields(line.substr(9));
        uint64_t kib = 0;
        if (fields >> kib)
            return kib * 1024;
    }
    return 0;
}

// The memory limit of this process's control group (version 2 or 1), 0 when there is none.
uint64_t CgroupLimitBytes()
{
    std::ifstream own("/proc/self/cgroup");
    std::string line;
    std::string group;
    while (std::getline(own, line))
        if (line.rfind("0::", 0) == 0)
            group = line.substr(3);
    uint64_t limit = 0;
    auto lower = [&](uint64_t value) {
        if (value > 0 && (limit == 0 || value < limit))
            limit = value;
    };
    if (!group.empty() && group.find("..") == std::string::npos)
        lower(ReadNumber("/sys/fs/cgroup" + group + "/memory.max"));
    lower(ReadNumber("/sys/fs/cgroup/memory.max"));
    // Version 1 reports "no limit" as a huge number, which the machine's memory undercuts.
    lower(ReadNumber("/sys/fs/cgroup/memory/memory.limit_in_bytes"));
    return limit;
}

} // namespace

uint64_t CUndoSlots::DefaultBudget()
{
    uint64_t memory = MemTotalBytes();
    const uint64_t limit = CgroupLimitBytes();
    if (limit > 0 && (memory == 0 || limit < memory))
        memory = limit;
    // Without either figure: 1 GiB, a quarter of a small machine.
    return memory > 0 ? memory / 4 : (uint64_t(1) << 30);
}

uint64_t CUndoSlots::Budget()
{
    uint64_t budget = s_budget.load(std::memory_order_relaxed);
    if (budget == 0) {
        budget = DefaultBudget();
        uint64_t unset = 0;
        if (!s_budget.compare_exchange_strong(unset, budget, std::memory_order_relaxed))
            budget = unset;
    }
    return budget;
}

void CUndoSlots::SetBudget(uint64_t bytes)
{
    // 0 stays a budget of nothing, not "unset": every change is then too large to undo.
    s_budget.store(std::max<uint64_t>(bytes, 1), std::memory_order_relaxed);
}

void CUndoSlots::ResetBudget() { s_budget.store(0, std::memory_order_relaxed); }

uint64_t CUndoSlots::BytesOf(const CDibImage& image)
{
    if (!image.IsValid())
        return 0;
    const uint64_t plane = image.PixelCount();
    return uint64_t(image.GetSize()) + (image.GetAlphaPlane() ? plane : 0) + (image.GetSelection() ? plane : 0);
}

void CUndoSlots::Push(const CDibImage* image)
{
    const bool valid = image && image->IsValid();
    if (!Reserve(valid ? BytesOf(*image) : 0) || !valid)
        return;
    if (std::unique_ptr<CDibImage> copy = WholeCopy(*image))
        Keep(std::move(copy));
}

bool CUndoSlots::Reserve(uint64_t bytes)
{
    m_trim = {};
    DropRedo();
    if (m_count >= kSlots)
        DropOldest();
    const uint64_t budget = Budget();
    if (bytes > budget) {
        // The change cannot be undone, so the states before it would undo it together with
        // older changes: they go too.
        m_trim = {m_count, 0, true, bytes, budget};
        Clear();
        return false;
    }
    TrimTo(budget, bytes);
    return true;
}

void CUndoSlots::Keep(std::unique_ptr<CDibImage> state)
{
    if (!state || !state->IsValid())
        return;
    if (m_count >= kSlots)
        DropOldest();
    m_slots[size_t(m_count)] = std::move(state);
    m_count++;
}

void CUndoSlots::Trim()
{
    m_trim = {};
    TrimTo(Budget(), 0);
}

void CUndoSlots::TrimTo(uint64_t budget, uint64_t incoming)
{
    uint64_t held = Bytes();
    while (held > 0 && held + incoming > budget) {
        if (m_count > 0) {
            DropOldest();
        } else {
            for (int i = kSlots - 1; i >= 0; i--)
                if (m_slots[size_t(i)]) {
                    m_slots[size_t(i)].reset();
                    break;
                }
            m_trim.droppedRedo++;
        }
        m_trim.dropped++;
        m_trim.budgetBytes = budget;
        held = Bytes();
    }
}

void CUndoSlots::DropOldest()
{
    if (m_count <= 0)
        return;
    for (int i = 0; i + 1 < kSlots; i++)
        m_slots[size_t(i)] = std::move(m_slots[size_t(i) + 1]);
    m_slots[kSlots - 1].reset();
    m_count--;
}

void CUndoSlots::DropRedo()
{
    for (int i = m_count; i < kSlots; i++)
        m_slots[size_t(i)].reset();
}

void CUndoSlots::Clear()
{
    for (auto& slot : m_slots)
        slot.reset();
    m_count = 0;
}

int32_t CUndoSlots::RedoCount() const
{
    int32_t redo = 0;
    for (int i = m_count; i < kSlots && m_slots[size_t(i)]; i++)
        redo++;
    return redo;
}

uint64_t CUndoSlots::Bytes() const
{
    uint64_t bytes = 0;
    for (const auto& slot : m_slots)
        if (slot)
            bytes += BytesOf(*slot);
    return bytes;
}
