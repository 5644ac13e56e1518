/*
 * Turns the command line into a selection in the catalogue of identities and runs the backup
 * engine on it. Without --identity the identities that have Outlook Express data are taken; with
 * it the named ones, each with its own item flags. An empty selection or missing data ends the
 * command before the engine is built, and the engine receives its settings before StartBackup.
 * Progress goes through an observer to standard error, so that standard output carries just the
 * path of the finished backup.
 */
#include "backup/BackupEngine.h"
#include "backup/BackupObserver.h"
#include "backup/backup_layout.h"
#include "cli/ProgressBar.h"
#include "cli/TerminalPrompter.h"
#include "cli/commands.h"
#include "environment/ItemKind.h"
#include "environment/cProcessItem.h"
#include "registry/RegistryPrimitives.h"
#include "registry/RegistryRoutines.h"
#include "registry/RegistrySource.h"
#include "util/fileutil.h"
#include "util/fs_path.h"

#include <filesystem>
#include <iostream>

namespace mailstow::cli {

namespace {

struct IdentityChoice {
    std::string name;
    std::string flags;
};

// NAME or NAME:FLAGS; a name may hold colons itself, so only a valid item-flag
// text after the last one counts as FLAGS.
IdentityChoice ParseIdentity(const std::string& word) {
    const size_t colon = word.rfind(':');
    if (colon != std::string::npos) {
        std::string flags = word.substr(colon + 1);
        // "Work:1,0,0,1,1,1" splits into name and flags, while "Team:Sales" fails this test, has
        // no comma after the colon, and so stays a whole name with the default flags.
        if (IsItemFlagText(flags))
            return {word.substr(0, colon), flags};
        // A comma after the last colon is taken as a mistyped flag list and refused, so "Work:1,0"
        // is reported as bad flags and not as an unknown identity.
        if (flags.find(',') != std::string::npos)
            throw UsageError{"bad item flags '" + flags + "' (six 0/1 digits such as 1,0,0,1,1,1)"};
    }
    return {word, kDefaultItemFlags};
}

// Overwrites the target fields of the routines object it is given, all three on each call, so
// nothing from an earlier identity leaks into the test.
bool HasOutlookExpressData(reg::RegistryRoutines& registry, const std::string& keyName) {
    registry.hKey = reg::kHkeyCurrentUser;
    registry.KeyRoot = std::string(backup::kIdentitiesKey) + "\\" + keyName +
                       backup::kIdentitySoftwareKey + backup::kOutlookExpressTail;
    registry.Subkey.clear();
    return registry.KeyExists();
}

// Stage and bar on standard error, redrawn in place.
class TerminalBackupProgress : public backup::BackupObserver {
  public:
    void StageStarted(int stage) override {
        step_ = stage;
        running_ = true;
        Draw();
    }
    void ProgressChanged(double value, long max) override {
        value_ = value;
        max_ = max;
        // Values that arrive before a stage has started, or after the end, are stored but not
        // drawn; the next StageStarted draws with the latest ones.
        if (running_)
            Draw();
    }
    void StagesDone() override { Finished(true); }
    void Finished(bool) override {
        bar_.End();
        running_ = false;
    }

  private:
    // The stage number indexes the captions directly, so it has to lie within that table.
    void Draw() { bar_.Draw(backup::kStepCaptions[step_], value_, max_); }

    ProgressBar bar_{std::cerr};
    bool running_ = false;
    int step_ = 0;
    double value_ = 0;
    long max_ = 100;
};

} // namespace

int CmdBackup(const Args& args, reg::RegistrySource& source) {
    const CommandLine line =
        ParseCommandLine(args, {"--identity", "--password-file", "--comment"}, "backup file");
    const std::string& file = line.file;
    const std::string comment = line.Last("--comment").value_or("");
    std::vector<IdentityChoice> choices;
    for (const auto& identity : line.All("--identity"))
        choices.push_back(ParseIdentity(identity));

    std::optional<std::string> read;
    // The password rules are applied only when a password was read; without one the backup goes on
    // with an empty password.
    if (!LoadPassword(line, read) || (read && !CheckBackupPassword(*read)))
        return 1;
    const std::string password = read.value_or("");

    reg::RegistryPrimitives& registry = source.Registry();
    cProcessItem catalogue(registry);
    reg::RegistryRoutines routines(registry);
    TerminalPrompter prompter;
    const int count = catalogue.Count();
    std::vector<bool> checked(count, false);

    if (choices.empty()) {
        for (int i = 0; i < count; ++i) {
            if (HasOutlookExpressData(routines, catalogue.IdentitiesID[i]))
                checked[i] = true;
            else
                std::cerr << "leaving out " << VisibleText(catalogue.Identities[i]) << " ("
                          << VisibleText(catalogue.IdentitiesID[i])
                          << "): no Outlook Express data\n";
        }
    } else {
        for (const auto& choice : choices) {
            // Positions count from 1, with 0 for no match, hence the pos - 1 in the vectors below.
            const int pos = catalogue.FindByName(choice.name);
            if (pos == 0) {
                std::cerr << "mailstow-cli backup: no identity named \"" << VisibleText(choice.name)
                          << "\"\n";
                return 1;
            }
            catalogue.Detail[pos - 1] = choice.flags;
            // An identity with nothing chosen is unchecked, as on the selection page.
            checked[pos - 1] = choice.flags != kNoItemFlags;
        }
    }

    // The selection page's validation.
    long total = 0;
    for (int i = 0; i < count; ++i)
        total += checked[i] ? 1 : 0;
    if (total == 0) {
        prompter.MessageBox("Nothing to backup, Please select at least one item to backup",
                            Buttons::OK, Icon::Information);
        return 1;
    }
    for (int i = 0; i < count; ++i) {
        // Identities named with --identity have not been tested for data yet, since the first
        // branch alone did that. One without data stops the whole backup instead of being left
        // out.
        if (checked[i] && !HasOutlookExpressData(routines, catalogue.IdentitiesID[i])) {
            prompter.MessageBox("Cannot find any data for the identity " + catalogue.Identities[i] +
                                    ".  \r\nOpen Outlook Express and switch to this identity, "
                                    "then try it again!",
                                Buttons::OK, Icon::Information);
            return 1;
        }
    }
    catalogue.SelectIdentity = checked;

    std::error_code ec;
    const std::string target = path::Utf8(std::filesystem::absolute(path::Fs(file), ec));
    backup::BackupEngine engine(catalogue, prompter, registry);
    TerminalBackupProgress progress;
    if (StderrIsTerminal())
        engine.SetObserver(&progress);
    engine.SetTotalItem(total);
    // If the path cannot be made absolute, the name is passed on as it was typed.
    engine.SetZipFileName(ec ? file : target);
    engine.SetPassword(password);
    engine.SetComment(comment);
    if (!engine.StartBackup()) {
        // The wizard leaves this to its clean-up after the program ends; the tool
        // has no such clean-up, so it removes the working folder itself.
        if (!engine.TempDir().empty())
            DeleteFolderTree(engine.TempDir());
        std::cerr << "mailstow-cli backup: " << backup::kFailTitle << "\n";
        return 1;
    }
    std::cout << engine.ZipFileName() << "\n";
    return 0;
}

} // namespace mailstow::cli
