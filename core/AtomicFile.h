// Saving without ever losing the file being replaced: the new content goes to a temporary file
// in the target's folder, which is flushed, synced and renamed over the target only when
// everything was written.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

// Writes the target through write(FILE*) atomically. False, with a one-line reason in error,
// when the target cannot be replaced or write() fails; the existing file is then untouched.
bool AtomicWriteFile(const std::string& target, const std::function<bool(FILE*)>& write, std::string& error);
