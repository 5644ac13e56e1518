#pragma once

namespace mailstow {

// The archive engine is linked in: start-up only asks whether it works, by
// writing and reading back a small archive in memory.
bool ArchiveEngineWorks();

} // namespace mailstow
