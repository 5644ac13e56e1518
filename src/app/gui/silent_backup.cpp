#include "app/gui/silent_backup.h"

#include "app/gui/frmMain.h"
#include "app/gui/ucStep1.h"
#include "autobackup/ScriptCFG.h"
#include "backup/gui/ucBack1.h"
#include "backup/gui/ucBack2.h"
#include "backup/gui/ucBack4.h"
#include "environment/gui/ucBack3.h"

#include <algorithm>

namespace mailstow {

bool DriveSilentBackup(frmMain& window, const ScriptCFG& script, const std::string& target) {
    bool finished = false;
    bool succeeded = false;
    QObject::connect(window.Back4(), &backup::ucBack4::Finish, &window, [&](bool bSuccess) {
        finished = true;
        succeeded = bSuccess;
    });

    window.cmdNext_Click();
    window.Step1()->SetMethod(ucStep1::kBackup);
    window.cmdNext_Click();

    // The page starts with every identity at its defaults and choosing only adds, so
    // it is cleared first: the run backs up exactly what the script names.
    window.Back1()->ClearSelection();
    const auto& names = script.Identities();
    const auto& flags = script.IDdetails();
    for (size_t i = 0; i < std::min(names.size(), flags.size()); ++i)
        window.Back1()->SelectItem(names[i], flags[i]);
    window.cmdNext_Click();

    window.Back2()->SetZipFileName(target);
    window.Back2()->SetPassword(script.Password());
    window.Back2()->SetComment(script.Comments());
    window.Back2()->SetPromptExist(false);
    window.cmdNext_Click();

    // Whatever the page found running: the run does not wait for anyone.
    window.Back3()->SetOEvalue(true);
    window.Back3()->SetMessengerValue(true);
    window.cmdNext_Click();
    window.cmdNext_Click();
    return finished && succeeded;
}

} // namespace mailstow
