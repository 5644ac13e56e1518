#include "app/association.h"

#include "util/fileutil.h"

namespace mailstow {

std::string AssociationProgramFile() {
    return GetAppFolder() + GetAppName() + ".exe";
}

void RegisterDesktopIntegration(const std::string&) {
    // The shell reads the file type from the registry values alone.
}

} // namespace mailstow
