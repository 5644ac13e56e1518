#pragma once

#include "environment/ItemKind.h"
#include "restore/signature_files.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace mailstow {
class Prompter;
namespace reg {
class RegistryRoutines;
}
} // namespace mailstow

namespace mailstow::restore {

// The once-per-run marks of a restore.
struct RestoreMarks {
    bool bAddressBookDone = false;
    bool bMessengerDone = false;
    bool bSharedAccountsDone = false;
};

// The numeric value of an item's piece of an item-flag text (0 when missing), read
// as the system has always read it: leading blanks, digits, an optional fraction.
double RestoreFlagValue(std::string_view flags, ItemKind kind);
inline bool RestoreFlagSet(std::string_view flags, ItemKind kind) {
    return RestoreFlagValue(flags, kind) == 1;
}

// Writes one plan row's registry dumps back under the target identity, and once
// per run the shared accounts and the Messenger caches. Each dump is deleted once
// restored, so the next row's extraction brings a fresh copy.
class RegistryItemRestorer {
  public:
    // addProgress moves the engine's bar by the given amount.
    RegistryItemRestorer(reg::RegistryRoutines& registry, Prompter& prompter, RestoreMarks& marks,
                         std::function<void(long)> addProgress);

    // Where signature files go when their own place cannot take them; the user's
    // documents folder by default.
    void SetDocumentsFolder(const std::string& folder);
    // The only folder a signature file may be written to where its dump says; the
    // user's home (profile) by default.
    void SetProfileFolder(const std::string& folder) { profile_ = folder; }
    // Signature files of the last call that could not be put in place, and where
    // their content was kept; the call fails when there are any.
    const std::vector<KeptSignature>& KeptSignatures() const { return kept_; }
    // Signature files of the last call that went to "SignaturesFiles" instead of
    // the place the backup recorded, keptAs naming where.
    const std::vector<KeptSignature>& MovedSignatures() const { return moved_; }
    // Where the last call's signature files went when not to their recorded place,
    // in one box; nothing when they all went there. The call shows it at its end
    // unless the caller shows it itself at the end of the row.
    void DeferSignatureNotice() { deferNotice_ = true; }
    void ShowSignatureNotice() const;

    // tempFolder ends with a separator; idList names the identity's folder in it.
    bool RestoreIdentityRegistry(const std::string& tempFolder, const std::string& idList,
                                 const std::string& toId, const std::string& restoreDetail);

  private:
    void RestoreDump(const std::string& key, const std::string& dump);
    bool RestoreAccounts(const std::string& toId, const std::string& dump);
    bool RestoreMessengerCaches(const std::string& groupState, const std::string& userList);
    bool RestoreRules(const std::string& toId, const std::string& dump);
    void RestoreBlockedSenders(const std::string& toId, const std::string& dump);
    void RestoreSignatures(const std::string& toId, const std::string& dump);
    void Step(long amount);
    // Shows the failures noted so far, if any; false when there were.
    bool ReportFailures();

    reg::RegistryRoutines& registry_;
    Prompter& prompter_;
    RestoreMarks& marks_;
    std::function<void(long)> addProgress_;
    std::string documents_;
    std::string profile_;
    ForeignPaths foreign_;
    bool foreignSet_ = false;
    std::string tempFolder_;
    std::vector<KeptSignature> kept_;
    std::vector<KeptSignature> moved_;
    bool deferNotice_ = false;
    std::vector<std::string> failures_;
};

// The identity's key below HKEY_CURRENT_USER for one of the tails of the layout.
std::string IdentityKey(const std::string& toId, const char* tail);

} // namespace mailstow::restore
