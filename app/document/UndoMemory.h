// The undo memory setting: megabytes (MiB) the undo and redo states of each document may hold,
// kept in the profile file's "Settings" section under "Undo Memory". Without that key the
// default of the undo slots holds (a quarter of the machine's memory).
#pragma once

#include <cstdint>

namespace undomemory {

// The budget in use, in whole megabytes.
uint32_t Megabytes();
// Reads the profile's value into the budget; without one the default applies.
void LoadSetting();
// Sets the budget and stores it in the profile; false when the profile could not be written
// (the budget holds for this run all the same).
bool Store(uint32_t megabytes);

} // namespace undomemory
