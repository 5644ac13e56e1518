#pragma once

#include <string>

namespace mailstow::reg {
class RegistrySource;
}

namespace mailstow {

class Prompter;

enum class StartOutcome {
    WindowShown, // the program lives while its window does
    Ended,       // nothing left to do
    Failed,      // start-up or the chosen entry failed; said so in a message box
};

// The program's entry: checks the archive engine, then starts the entry the
// command line asks for, on the registry of this source (opened with the wizard).
StartOutcome Main(const std::string& commandLine, Prompter& prompter,
                  reg::RegistrySource& registry);
// The archive engine is linked in, so this only asks whether it works.
bool ProvideEngineLibraries(Prompter& prompter);
// Open-backup mode: the wizard on the backup to restore from.
StartOutcome OpenBackupFromCommandLine(const std::string& commandText, Prompter& prompter,
                                       reg::RegistrySource& registry);
// The silent auto-backup run of a script.
StartOutcome RunAutoBackupScript(const std::string& commandText, Prompter& prompter,
                                 reg::RegistrySource& registry);
// The working folders the wizard left behind go once the program ends.
void ExitCleanUp();

} // namespace mailstow
