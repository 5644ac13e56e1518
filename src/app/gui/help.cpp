#include "app/gui/help.h"

#include "util/fileutil.h"

namespace mailstow {

std::string HelpFileFor(const std::string& appFolder) {
    const std::string beside = appFolder + "help.html";
#ifdef MAILSTOW_DATA_FROM_BIN
    // Installed, the guide lies with the other data files, found from the program's
    // own folder so that any prefix works.
    if (!FileExists(beside)) {
        const std::string installed = appFolder + MAILSTOW_DATA_FROM_BIN "/help.html";
        if (FileExists(installed))
            return installed;
    }
#endif
    return beside;
}

std::string HelpFilePath() {
    return HelpFileFor(GetAppFolder());
}

bool OpenHelp(ShellError* error) {
    std::string verb = "open";
    return ShellOpen(HelpFilePath(), kSwShowDefault, "", "", verb, error);
}

} // namespace mailstow
