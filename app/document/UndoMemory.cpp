/*
 * Converts between the whole megabytes kept as text in the profile and the byte budget that
 * CUndoSlots shares among all documents.
 */
#include "app/document/UndoMemory.h"

#include <QString>

#include "app/document/UndoSlots.h"
#include "app/framework/IniFile.h"
#include "app/framework/RecentFileList.h"

namespace undomemory {

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
const QString kSection = QStringLiteral("Settings");
const QString kKey = QStringLiteral("Undo Memory");

} // namespace

uint32_t Megabytes()
{
    // Rounds down, so Store(0), which CUndoSlots holds as 1 byte, reads back as 0.
    const uint64_t megabytes = CUndoSlots::Budget() / kMiB;
    return megabytes > UINT32_MAX ? UINT32_MAX : uint32_t(megabytes);
}

void LoadSetting()
{
    CIniFile ini;
    ini.Load(CRecentFileList::ProfilePath());
    bool ok = false;
    // Empty or non-numeric text leaves ok false, which selects the default below.
    const uint64_t megabytes = ini.Get(kSection, kKey).trimmed().toULongLong(&ok);
    // A value past what the Options dialog takes is no setting of ours.
    if (ok && megabytes <= uint64_t(UINT32_MAX))
        CUndoSlots::SetBudget(megabytes * kMiB);
    else
        CUndoSlots::ResetBudget();
}

bool Store(uint32_t megabytes)
{
    CUndoSlots::SetBudget(uint64_t(megabytes) * kMiB);
    CIniFile ini;
    const QString path = CRecentFileList::ProfilePath();
    // Read before the change so that saving keeps the profile's other settings.
    ini.Load(path);
    return ini.Set(kSection, kKey, QString::number(megabytes)) && ini.Save(path);
}

} // namespace undomemory
