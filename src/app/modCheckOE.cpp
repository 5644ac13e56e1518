#include "app/modCheckOE.h"

#include "app/dispatch.h"
#include "app/gui/frmMain.h"
#include "archive/engine_check.h"
#include "util/Prompter.h"
#include "util/working_folders.h"

namespace mailstow {

namespace {

frmMain* LoadWizard(Prompter& prompter) {
    auto* window = new frmMain(prompter);
    window->setAttribute(Qt::WA_DeleteOnClose);
    return window;
}

} // namespace

bool ProvideEngineLibraries(Prompter& prompter) {
    prompter.Yield();
    return ArchiveEngineWorks();
}

StartOutcome Main(const std::string& commandLine, Prompter& prompter) {
    if (!ProvideEngineLibraries(prompter)) {
        prompter.MessageBox("Load runtime library fail ", Buttons::OK, Icon::Critical, "Err");
        return StartOutcome::Failed;
    }
    StartChoice choice = ChooseStart(commandLine);
    switch (choice.entry) {
    case StartEntry::Wizard:
        LoadWizard(prompter)->show();
        return StartOutcome::WindowShown;
    case StartEntry::OpenBackup:
        return OpenBackupFromCommandLine(choice.commandText, prompter);
    case StartEntry::SilentRun:
        return RunAutoBackupScript(choice.commandText, prompter);
    }
    return StartOutcome::Failed;
}

StartOutcome OpenBackupFromCommandLine(const std::string& commandText, Prompter& prompter) {
    prompter.SetBusy(true);
    prompter.Yield();
    std::string path;
    for (char c : commandText)
        if (c != '"')
            path.push_back(c);
    frmMain* window = LoadWizard(prompter);
    prompter.Yield();
    // The restore pages are not built yet: the wizard stays on its welcome page and
    // says that the file was not opened.
    prompter.SetBusy(false);
    prompter.MessageBox("Opening a backup file is not built yet; this file was not opened:\n" +
                            path,
                        Buttons::OK, Icon::Information);
    window->show();
    return StartOutcome::WindowShown;
}

StartOutcome RunAutoBackupScript(const std::string& commandText, Prompter& prompter) {
    prompter.MessageBox("Auto-backup is not built yet; the script was not run:\n" + commandText,
                        Buttons::OK, Icon::Critical);
    return StartOutcome::Failed;
}

void ExitCleanUp() {
    RemoveWorkingFolders();
}

} // namespace mailstow
