#include "app/gui/help.h"

#include "util/fileutil.h"

namespace mailstow {

std::string HelpFilePath() {
    return GetAppFolder() + "help.html";
}

bool OpenHelp(ShellError* error) {
    std::string verb = "open";
    return ShellOpen(HelpFilePath(), kSwShowDefault, "", "", verb, error);
}

} // namespace mailstow
