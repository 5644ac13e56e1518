#pragma once

// Removal relative to a folder held open, for the sweeps of leftovers.
namespace mailstow {

// Empties and removes the folder name directly in the folder open as parent when it
// is a real folder (no link) that belongs to the user; anything else stays.
void DeleteOwnFolderAt(int parent, const char* name);

} // namespace mailstow
