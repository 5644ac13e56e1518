#pragma once

#include <string>
#include <string_view>

// What a killed run leaves behind: the temporary file of an AtomicFile beside its
// target, and a working folder in the temporary folder. A running program holds a
// lock on each of its own, which the system lets go however the program ends; what
// carries our name, belongs to the user and nobody holds is a leftover, and the next
// run that writes there removes it.
namespace mailstow {

// Beside each working folder "X" lies "X" + kWorkingFolderLock, locked while the
// folder is in use.
inline constexpr const char* kWorkingFolderLock = ".mailstow-lock";

// Whether name is one MakeTempFolder makes: "~oe" and five digits, or "scr" and a
// number of up to ten digits. Only such names are ever swept.
inline bool IsWorkingFolderName(std::string_view name) {
    const auto digits = [](std::string_view d) {
        return !d.empty() && d.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (name.substr(0, 3) == "~oe")
        return name.size() == 8 && digits(name.substr(3));
    return name.substr(0, 3) == "scr" && name.size() <= 13 && digits(name.substr(3));
}

// Removes the leftover temporary files in folder, once per folder and process.
void RemoveStaleTempFiles(const std::string& folder);

// Removes the leftover working folders in the temporary folder temp, once per
// process. Folders without a lock file are not ours to judge and stay.
void RemoveStaleWorkingFolders(const std::string& temp);

enum class Claim { kClaimed, kTaken, kNoFolder, kFailed };

// Claims the name folder (no trailing separator) for a new working folder by creating
// and locking its lock file; the folder itself is the caller's to make. kTaken when
// the lock file is there already.
Claim ClaimWorkingFolder(const std::string& folder);

// Removes the lock file of a claimed folder and lets go of it; a folder never claimed
// is left alone.
void ReleaseWorkingFolder(const std::string& folder);

} // namespace mailstow
