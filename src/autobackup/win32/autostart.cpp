#include "autobackup/autostart.h"

#include "util/fileutil.h"

namespace mailstow {

std::string ProgramFilePath() {
    return GetAppFolder() + GetAppName() + ".exe";
}

std::string AutostartEntryFile() {
    return "";
}

bool WriteAutostartEntry(const std::vector<std::string>&) {
    return true;
}

bool RemoveAutostartEntry() {
    return true;
}

bool AutostartEntryExists() {
    return true;
}

} // namespace mailstow
