#pragma once

#include <string>
#include <vector>

// What starts the silent run at log-on besides the Run value. Windows reads the Run
// value itself; a Linux desktop reads an XDG autostart entry instead, so there the
// entry follows the Run value.
namespace mailstow {

// The program's own file: on Windows its folder, its name and ".exe"; on Linux the
// running program's real path.
std::string ProgramFilePath();

// $XDG_CONFIG_HOME/autostart/mailstow-autobackup.desktop on Linux; "" where there is
// no such entry (Windows, or no home folder to put it in).
std::string AutostartEntryFile();
// The entry that runs command (program first) at log-on, replacing any earlier one.
// True on success, and always on Windows.
bool WriteAutostartEntry(const std::vector<std::string>& command);
// True when no entry is left.
bool RemoveAutostartEntry();
// True when the entry is there (always on Windows, which reads the Run value itself).
bool AutostartEntryExists();

} // namespace mailstow
