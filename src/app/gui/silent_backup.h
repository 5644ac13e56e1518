#pragma once

#include <string>

namespace mailstow {

class ScriptCFG;
class frmMain;

// Drives the wizard, which is never shown, through the backup pages as a user
// would: Next from the welcome page to the backup page, the script's choices put
// into each page on the way. Every page checks what it is given, and a page that
// refuses shows its own message at each later press of Next. True when the backup
// ran and succeeded.
bool DriveSilentBackup(frmMain& window, const ScriptCFG& script, const std::string& target);

} // namespace mailstow
