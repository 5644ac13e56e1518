#pragma once

#include <string>
#include <vector>

// Working folders the wizard leaves behind when it closes (an opened backup's
// extraction folder, a backup's temporary folder), removed when the program ends.
namespace mailstow {

// Notes a folder for removal at exit. Only a folder directly inside the temporary
// folder is taken, so a wrong path can never make the clean-up delete a user's data.
bool NoteWorkingFolder(const std::string& folder);
// The folders noted so far.
std::vector<std::string> NotedWorkingFolders();
// Deletes every noted folder with DeleteFolderTree and forgets them.
void RemoveWorkingFolders();

} // namespace mailstow
