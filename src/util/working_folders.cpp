#include "util/working_folders.h"

#include "util/fileutil.h"
#include "util/path.h"

#include <algorithm>
#include <mutex>

namespace mailstow {

namespace {

std::mutex& Lock() {
    static std::mutex m;
    return m;
}

std::vector<std::string>& Noted() {
    static std::vector<std::string> folders;
    return folders;
}

} // namespace

bool NoteWorkingFolder(const std::string& folder) {
    std::string f = path::WithoutTrailingSep(folder);
    std::string temp = path::WithoutTrailingSep(GetTempFolder());
    std::string name = path::FileName(f);
    if (temp.empty() || !path::IsAbsolute(f) || path::HasDotDot(f) || path::Parent(f) != temp ||
        name.empty())
        return false;
    std::lock_guard<std::mutex> guard(Lock());
    auto& noted = Noted();
    if (std::find(noted.begin(), noted.end(), f) == noted.end())
        noted.push_back(f);
    return true;
}

std::vector<std::string> NotedWorkingFolders() {
    std::lock_guard<std::mutex> guard(Lock());
    return Noted();
}

void RemoveWorkingFolders() {
    std::vector<std::string> folders;
    {
        std::lock_guard<std::mutex> guard(Lock());
        folders.swap(Noted());
    }
    for (const auto& f : folders)
        DeleteFolderTree(f);
}

} // namespace mailstow
