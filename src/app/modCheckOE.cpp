#include "app/modCheckOE.h"

#include "app/dispatch.h"
#include "app/gui/frmMain.h"
#include "app/gui/silent_backup.h"
#include "app/gui/ucStep1.h"
#include "archive/engine_check.h"
#include "autobackup/ScriptCFG.h"
#include "autobackup/silent_run.h"
#include "registry/RegistrySource.h"
#include "restore/gui/ucRestor1.h"
#include "ui/QtPrompter.h"
#include "util/Error.h"
#include "util/Prompter.h"
#include "util/oledate.h"
#include "util/working_folders.h"

#include <QPointer>

#include <exception>

namespace mailstow {

namespace {

frmMain* LoadWizard(Prompter& prompter, reg::RegistrySource& registry) {
    auto* window = new frmMain(prompter, registry.Registry());
    window->setAttribute(Qt::WA_DeleteOnClose);
    // Boxes and file dialogs belong to the wizard, so a window manager keeps them
    // in front of it.
    if (auto* boxes = dynamic_cast<QtPrompter*>(&prompter))
        boxes->SetParent(window);
    return window;
}

// The silent run's last word: nobody is there to close the hidden window, so it
// goes with the run and the program ends.
void EndFailedRun(QPointer<frmMain>& window, Prompter& prompter, const std::string& description,
                  const std::string& source) {
    prompter.SetBusy(false);
    prompter.MessageBox("Auto-backup Fail!          \n" + description, Buttons::OK, Icon::Critical,
                        source);
    if (window) {
        window->bNotAskExit = true;
        window->close();
        delete window.data();
    }
}

} // namespace

bool ProvideEngineLibraries(Prompter& prompter) {
    prompter.Yield();
    return ArchiveEngineWorks();
}

StartOutcome Main(const std::string& commandLine, Prompter& prompter,
                  reg::RegistrySource& registry) {
    if (!ProvideEngineLibraries(prompter)) {
        prompter.MessageBox("Load runtime library fail ", Buttons::OK, Icon::Critical, "Err");
        return StartOutcome::Failed;
    }
    StartChoice choice = ChooseStart(commandLine);
    switch (choice.entry) {
    case StartEntry::Wizard:
        LoadWizard(prompter, registry)->show();
        return StartOutcome::WindowShown;
    case StartEntry::OpenBackup:
        return OpenBackupFromCommandLine(choice.commandText, prompter, registry);
    case StartEntry::SilentRun:
        return RunAutoBackupScript(choice.commandText, prompter, registry);
    }
    return StartOutcome::Failed;
}

StartOutcome OpenBackupFromCommandLine(const std::string& commandText, Prompter& prompter,
                                       reg::RegistrySource& registry) {
    prompter.SetBusy(true);
    prompter.Yield();
    // The shell hands the file name over in double quotes.
    std::string path;
    for (char c : commandText)
        if (c != '"')
            path.push_back(c);
    frmMain* window = LoadWizard(prompter, registry);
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

StartOutcome RunAutoBackupScript(const std::string& commandText, Prompter& prompter,
                                 reg::RegistrySource& registry) {
    QPointer<frmMain> window;
    try {
        const RunParameters params = ParseCommandText(commandText);
        ScriptCFG script(prompter);
        switch (PrepareRun(params, script, prompter, oledate::Now())) {
        case RunDecision::ScriptNotFound:
        case RunDecision::InvalidScript:
            return StartOutcome::Failed;
        case RunDecision::NotDue:
        case RunDecision::NothingToBackUp:
            return StartOutcome::Ended;
        case RunDecision::Due:
            break;
        }
        const std::string target = ChooseTargetFile(script, &prompter);
        prompter.SetBusy(true);
        window = LoadWizard(prompter, registry);
        prompter.Yield();
        window->bNotAskExit = true;
        const bool written = DriveSilentBackup(*window, script, target);
        window->close();
        delete window.data();
        prompter.SetBusy(false);
        // Recorded whether or not the backup succeeded: a script that keeps failing
        // is tried again only after the interval.
        script.SetLastBackupDate(oledate::Now());
        const bool recorded = script.WriteScriptFile(params.scriptPath);
        return written && recorded ? StartOutcome::Ended : StartOutcome::Failed;
    } catch (const Error& e) {
        EndFailedRun(window, prompter, e.Description(), e.Source());
    } catch (const std::exception& e) {
        EndFailedRun(window, prompter, e.what(), {});
    }
    return StartOutcome::Failed;
}

void ExitCleanUp() {
    RemoveWorkingFolders();
}

} // namespace mailstow
