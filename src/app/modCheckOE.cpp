#include "app/modCheckOE.h"

#include "app/dispatch.h"
#include "app/gui/frmMain.h"
#include "app/gui/ucStep1.h"
#include "archive/engine_check.h"
#include "restore/gui/ucRestor1.h"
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
    // The shell hands the file name over in double quotes.
    std::string path;
    for (char c : commandText)
        if (c != '"')
            path.push_back(c);
    frmMain* window = LoadWizard(prompter);
    prompter.Yield();
    window->cmdNext_Click();
    window->Step1()->SetMethod(ucStep1::kRestore);
    window->cmdNext_Click();
    // The page says itself when the file is not a backup, and leaves its name box empty.
    window->Restor1()->SetRestoreFile(path);
    window->Restor1()->Loadbackupfile();
    window->show();
    prompter.SetBusy(false);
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
