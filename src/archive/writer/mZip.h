#pragma once

#include "util/Error.h"

#include <optional>
#include <string>
#include <vector>

namespace mailstow {

class cZip;

// Drives one Zip engine run for a cZip and turns the engine's callbacks into
// its events. The run's flags and the receiver are module-wide: one run at a
// time in the whole program.
namespace mZip {

// Runs the engine for owner with its options and file specifications, the
// delete option set when deleteEntries; returns the engine's result code. A
// failure around the engine (missing base folder, too many specifications, a run
// already in progress) returns -1 and is described in failure.
long Run(cZip& owner, bool deleteEntries, std::optional<Error>& failure);

// True while a run is in progress.
bool Busy();

// The engine's callbacks, as the engine calls them; public so that they can be
// tested on their own. Each answers 0 to go on, 1 to refuse or stop.
int PrintCallback(const char* text, unsigned long length);
int CommentCallback(char* buffer);
int PasswordCallback(char* buffer, int size, const char* prompt, const char* name);
int ServiceCallback(const char* name, unsigned long size);

} // namespace mZip
} // namespace mailstow
