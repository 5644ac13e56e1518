/*
 * Restores identities from a backup file, driven by command-line words instead of pages.
 * CmdRestore parses the --map words, has the opener fill the plan from the backup, lets ApplyMaps
 * rewrite that plan when maps were given, prints the selection and then runs the engine. The plan
 * is the shared state: opener, ApplyMaps, the selection loop and the engine use the same object in
 * that order. One prompter serves both opener and engine, so its counters run through the whole
 * command.
 */
#include "cli/ProgressBar.h"
#include "cli/TerminalPrompter.h"
#include "cli/commands.h"
#include "environment/ItemKind.h"
#include "environment/cProcessItem.h"
#include "registry/RegistryPrimitives.h"
#include "registry/RegistrySource.h"
#include "restore/BackupOpener.h"
#include "restore/RestoreEngine.h"
#include "restore/RestoreObserver.h"
#include "restore/clsRestore.h"
#include "util/fileutil.h"

#include <iostream>
#include <set>

namespace mailstow::cli {

namespace {

struct MapChoice {
    std::string name;
    std::string target;
    std::string flags; // "" = what the backup holds
};

// NAME=TARGET or NAME=TARGET:FLAGS; only a valid item-flag text after the last
// colon counts as FLAGS, so names may hold colons.
MapChoice ParseMap(const std::string& word) {
    const size_t eq = word.find('=');
    // The first '=' splits the word, so a name cannot hold one while a target can. An empty name
    // or an empty target is refused.
    if (eq == std::string::npos || eq == 0 || eq + 1 == word.size())
        throw UsageError{"--map needs NAME=TARGET[:FLAGS], not '" + word + "'"};
    MapChoice m{word.substr(0, eq), word.substr(eq + 1), ""};
    const size_t colon = m.target.rfind(':');
    if (colon != std::string::npos) {
        // Work=Home:1,0,0,1,1,1 gives the target Home with those flags. Work=Home:Old has neither
        // flag text nor a comma after the colon, so the target stays Home:Old. A tail with a
        // comma, as in Home:1,0,2, is taken for mistyped flags and refused instead of being looked
        // up as a name.
        std::string flags = m.target.substr(colon + 1);
        if (IsItemFlagText(flags)) {
            m.flags = flags;
            m.target.resize(colon);
        } else if (flags.find(',') != std::string::npos) {
            throw UsageError{"bad item flags '" + flags + "' (six 0/1 digits such as 1,0,0,1,1,1)"};
        }
    }
    return m;
}

// Boxes on standard error; the password from the file, or asked on the terminal.
// A wrong password is not asked again from a file, and the error prompt of a
// failing identity stops the run.
class RestorePrompter : public TerminalPrompter {
  public:
    explicit RestorePrompter(std::optional<std::string> password)
        : password_(std::move(password)) {}

    // The base class shows the box, but its answer is dropped: OKCancel is answered with Cancel
    // and other button sets with OK.
    Answer MessageBox(const std::string& text, Buttons buttons, Icon icon,
                      const std::string& title = {},
                      DefaultButton = DefaultButton::First) override {
        TerminalPrompter::MessageBox(text, buttons, icon, title);
        // CmdRestore reads this count to tell whether a failed opening has already given a reason.
        ++boxes_;
        return buttons == Buttons::OKCancel ? Answer::Cancel : Answer::OK;
    }
    // A password from a file is handed out once and a second call gets nothing. Without one, three
    // calls lead to a question and the fourth gets nothing. asked_ is not reset, so the limit
    // covers the whole run.
    std::optional<std::string> Password(const std::string& prompt) override {
        if (password_) {
            if (++asked_ > 1)
                return std::nullopt;
            return password_;
        }
        if (++asked_ > 3)
            return std::nullopt;
        auto typed = AskPassword("Password: ");
        // AskPassword gives nothing only when there is no terminal, so the hint names the other
        // way to supply the password.
        if (!typed && asked_ == 1)
            std::cerr << "the backup is protected with a password: give it with --password-file\n";
        (void)prompt;
        return typed;
    }
    int Boxes() const { return boxes_; }

  private:
    std::optional<std::string> password_;
    int asked_ = 0;
    int boxes_ = 0;
};

// Identity, step and bar on standard error.
class TerminalRestoreProgress : public restore::RestoreObserver {
  public:
    void IdentityChanged(const std::string& name) override {
        bar_.End();
        if (!name.empty())
            std::cerr << "Restoring identity: " << VisibleText(name) << "\n";
    }
    // On a terminal the bar starts again from zero; otherwise the step is one plain line and
    // ProgressChanged prints nothing. step must be a valid index into kStepCaptions.
    void StepChanged(int step) override {
        bar_.End();
        step_ = step;
        value_ = 0;
        if (terminal_)
            Draw();
        else
            std::cerr << "  " << restore::kStepCaptions[step] << "\n";
    }
    void ProgressChanged(double value, long max) override {
        value_ = value;
        max_ = max;
        // step_ is -1 until the first StepChanged, and drawing then would index kStepCaptions out
        // of range.
        if (terminal_ && step_ >= 0)
            Draw();
    }
    void Finished() override { bar_.End(); }

  private:
    void Draw() { bar_.Draw(restore::kStepCaptions[step_], value_, max_); }

    ProgressBar bar_{std::cerr, "  "};
    bool terminal_ = StderrIsTerminal();
    int step_ = -1;
    double value_ = 0;
    long max_ = 100;
};

std::string Row(const restore::clsRestore& plan, int column, long row) {
    return plan.GetItemValue(column, row);
}

// Applies the --map choices as the identity page would let a user make them.
bool ApplyMaps(restore::clsRestore& plan, const cProcessItem& catalogue,
               const std::vector<MapChoice>& maps) {
    // Rows count from 1. Each starts unselected and without a target, so a backup identity that no
    // --map names is left out.
    for (long r = 1; r <= plan.Count(); ++r) {
        plan.SetItemValue(restore::clsRestore::Selected, "False", r);
        plan.SetItemValue(restore::clsRestore::ToID, "", r);
        plan.SetItemValue(restore::clsRestore::ToIDName, "", r);
        plan.SetItemValue(restore::clsRestore::ToRestoreDetail, kNoItemFlags, r);
    }
    std::set<long> usedRows;
    std::set<int> usedTargets;
    for (const MapChoice& m : maps) {
        long row = 0;
        // Takes the first unclaimed row whose name or IDList text matches. If the backup holds two
        // identities called Work, the first --map for Work gets the first row, the second gets the
        // other, and a third fails.
        for (long r = 1; r <= plan.Count() && row == 0; ++r)
            if (!usedRows.count(r) && (Row(plan, restore::clsRestore::IDName, r) == m.name ||
                                       Row(plan, restore::clsRestore::IDList, r) == m.name))
                row = r;
        if (row == 0) {
            std::cerr << "the backup holds no identity '" << m.name << "' (left to map)\n";
            return false;
        }
        // Both lookups count from 1 and give 0 for no match, hence target - 1 below. A name match
        // wins over a key match.
        int target = catalogue.FindByName(m.target);
        if (target == 0)
            target = catalogue.FindByKey(m.target);
        if (target == 0) {
            std::cerr << "there is no identity '" << m.target << "' to restore onto\n";
            return false;
        }
        // Compared by catalogue position, so one identity given once by name and once by key still
        // counts as a double target.
        if (!usedTargets.insert(target).second) {
            std::cerr << "identity '" << m.target << "' is the target of more than one --map\n";
            return false;
        }
        const std::string held = Row(plan, restore::clsRestore::IDDetail, row);
        const std::string flags = m.flags.empty() ? held : m.flags;
        // A choice may narrow what the backup holds but not widen it: with 1,0,0,1,1,1 held, the
        // flags 1,1,0,0,0,0 are refused because of the second digit.
        for (ItemKind kind : kAllItemKinds)
            if (HasItem(flags, kind) && !HasItem(held, kind)) {
                std::cerr << "the backup of '" << m.name << "' holds no " << ItemWord(kind) << "\n";
                return false;
            }
        usedRows.insert(row);
        // The row keeps its unselected state from the reset, yet row and target stay claimed
        // against later choices.
        if (flags == kNoItemFlags)
            continue;
        plan.SetItemValue(restore::clsRestore::Selected, "True", row);
        plan.SetItemValue(restore::clsRestore::ToID, catalogue.IdentitiesID[target - 1], row);
        plan.SetItemValue(restore::clsRestore::ToIDName, catalogue.Identities[target - 1], row);
        plan.SetItemValue(restore::clsRestore::ToRestoreDetail, flags, row);
    }
    return true;
}

} // namespace

int CmdRestore(const Args& args, reg::RegistrySource& source) {
    const CommandLine line = ParseCommandLine(args, {"--map", "--password-file"}, "backup file");
    const std::string& file = line.file;
    std::vector<MapChoice> maps;
    // Malformed --map words throw here, before the backup, the password or the registry is
    // touched.
    for (const auto& map : line.All("--map"))
        maps.push_back(ParseMap(map));
    if (!FileExists(file)) {
        std::cerr << "cannot read " << file << "\n";
        return 1;
    }

    std::optional<std::string> password;
    if (!LoadPassword(line, password))
        return 1;

    reg::RegistryPrimitives& registry = source.Registry();
    cProcessItem catalogue(registry);
    restore::clsRestore plan;
    RestorePrompter prompter(password);
    restore::BackupOpener opener(plan, catalogue, prompter);
    opener.SetRestoreFile(file);
    opener.Loadbackupfile();
    // An empty RestoreFile() after Loadbackupfile() is how a failed opening shows.
    if (opener.RestoreFile().empty()) {
        // The opening says nothing about a list it found empty.
        if (prompter.Boxes() == 0)
            std::cerr << "the backup's identity list (IdList.lst) is empty: it names no identity "
                         "to restore\n";
        // The guard below does not exist yet, so this return has to remove the folder itself.
        if (!opener.RestoreFolder().empty())
            DeleteFolderTree(opener.RestoreFolder());
        return 1;
    }
    // Deletes the folder on each return from here on. Locals are destroyed in reverse order, so
    // the engine declared later is gone before its folder is removed.
    struct FolderGuard {
        std::string folder;
        ~FolderGuard() {
            if (!folder.empty() && PathExists(folder))
                DeleteFolderTree(folder);
        }
    } guard{opener.RestoreFolder()};

    if (!opener.Comment().empty())
        std::cout << "Comment: " << BoxTextAsLines(VisibleText(opener.Comment(), true)) << "\n";
    if (plan.Count() == 0) {
        std::cerr << "the backup's identity list (IdList.lst) names no identity to restore\n";
        return 1;
    }
    // Without --map the plan stays as the opening filled it. A false result can leave it half
    // rewritten, so the command ends there.
    if (!maps.empty() && !ApplyMaps(plan, catalogue, maps))
        return 1;

    long selected = 0;
    for (long r = 1; r <= plan.Count(); ++r) {
        // A row selected without a target is switched off in the plan itself, so the engine gets
        // the same selection that is printed.
        const bool on = Row(plan, restore::clsRestore::Selected, r) == "True" &&
                        !Row(plan, restore::clsRestore::ToID, r).empty();
        if (!on)
            plan.SetItemValue(restore::clsRestore::Selected, "False", r);
        std::cout << VisibleText(Row(plan, restore::clsRestore::IDName, r)) << " ("
                  << VisibleText(Row(plan, restore::clsRestore::IDList, r)) << ")";
        if (on) {
            ++selected;
            std::cout << " -> " << VisibleText(Row(plan, restore::clsRestore::ToIDName, r)) << " ("
                      << VisibleText(Row(plan, restore::clsRestore::ToID, r)) << "): "
                      << ItemFlagsAsWords(Row(plan, restore::clsRestore::ToRestoreDetail, r))
                      << "\n";
        } else {
            std::cout << ": not restored\n";
        }
    }
    if (selected == 0) {
        std::cerr << "You must choose at least one identity to restore! \n";
        return 1;
    }

    TerminalRestoreProgress progress;
    restore::RestoreEngine engine(plan, prompter, registry);
    engine.SetObserver(&progress);
    engine.SetZipFileName(file);
    engine.SetTempFolder(opener.RestoreFolder());
    // Taken from the opener, not from the local password, because it may have been typed during
    // the opening.
    engine.SetPassword(opener.Password());
    engine.StartRestore();
    for (const std::string& failure : engine.ExtractionFailures())
        std::cerr << "not extracted: " << VisibleText(failure) << "\n";
    if (!engine.Completed()) {
        std::cerr << "the restore stopped on an unexpected failure\n";
        return 1;
    }
    std::cout << VisibleText(engine.FinishText(), true) << "\n";
    // Status 0 needs both the success text and no extraction failures; a completed run with a
    // single file not extracted still gives 1.
    return engine.FinishText() == restore::kRestoreSuccessText &&
                   engine.ExtractionFailures().empty()
               ? 0
               : 1;
}

} // namespace mailstow::cli
