#include "restore/RegistryItemRestorer.h"

#include "backup/backup_layout.h"
#include "registry/RegistryRoutines.h"
#include "restore/signature_files.h"
#include "util/Error.h"
#include "util/Prompter.h"
#include "util/codec.h"
#include "util/fileutil.h"
#include "util/path.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

namespace mailstow::restore {

namespace fs = std::filesystem;

namespace {

// The user's profile folder (the home folder on Linux).
constexpr long kCsidlProfile = 0x28;

std::string WithBackslash(std::string p) {
    if (!p.empty() && p.back() != '\\')
        p += '\\';
    return p;
}

} // namespace

double RestoreFlagValue(std::string_view flags, ItemKind kind) {
    size_t index = static_cast<size_t>(kind);
    size_t start = 0;
    for (size_t i = 0; i < index; ++i) {
        size_t comma = flags.find(',', start);
        if (comma == std::string_view::npos)
            return 0;
        start = comma + 1;
    }
    std::string_view piece = flags.substr(start);
    piece = piece.substr(0, piece.find(','));
    size_t i = 0;
    while (i < piece.size() && (piece[i] == ' ' || piece[i] == '\t'))
        ++i;
    double value = 0;
    while (i < piece.size() && piece[i] >= '0' && piece[i] <= '9')
        value = value * 10 + (piece[i++] - '0');
    if (i < piece.size() && piece[i] == '.') {
        double scale = 0.1;
        for (++i; i < piece.size() && piece[i] >= '0' && piece[i] <= '9'; ++i, scale /= 10)
            value += (piece[i] - '0') * scale;
    }
    return value;
}

std::string IdentityKey(const std::string& toId, const char* tail) {
    return std::string(backup::kIdentitiesKey) + "\\" + toId + backup::kIdentitySoftwareKey + tail;
}

RegistryItemRestorer::RegistryItemRestorer(reg::RegistryRoutines& registry, Prompter& prompter,
                                           RestoreMarks& marks,
                                           std::function<void(long)> addProgress)
    : registry_(registry), prompter_(prompter), marks_(marks), addProgress_(std::move(addProgress)),
      documents_(GetSpecialFolder(kCsidlPersonal)), profile_(GetSpecialFolder(kCsidlProfile)) {
    // A registry of another system: its signature files belong in its user's
    // folders, named as its programs name them.
    reg::RegistryPrimitives& prims = registry_.Primitives();
    const std::optional<reg::UserFolders> other = prims.OtherMachineUserFolders();
    if (!other)
        return;
    foreign_.host = [registry = &prims](const std::string& p) { return registry->HostPath(p); };
    foreign_.documents = WithBackslash(other->documents);
    profile_ = other->profile.empty() ? std::string() : prims.HostPath(other->profile);
    documents_ = other->documents.empty() ? std::string()
                                          : path::WithTrailingSep(prims.HostPath(other->documents));
    foreignSet_ = true;
}

void RegistryItemRestorer::SetDocumentsFolder(const std::string& folder) {
    documents_ = folder;
    if (foreignSet_)
        foreign_.documents = WithBackslash(registry_.Primitives().WindowsPath(folder));
}

void RegistryItemRestorer::Step(long amount) {
    if (addProgress_)
        addProgress_(amount);
    prompter_.Yield();
}

void RegistryItemRestorer::ShowSignatureNotice() const {
    if (kept_.empty() && moved_.empty())
        return;
    std::string text = "These signature files could not be restored to their place:";
    for (const KeptSignature& k : kept_)
        text += "\n" + k.recorded + "\n    its content was kept as " + k.keptAs;
    if (!moved_.empty()) {
        // The registry now names the new place; the user should know it too.
        const std::string head =
            "These signature files were not put where the backup recorded them, and the "
            "signature settings now name their new place:";
        text = kept_.empty() ? head : text + "\n\n" + head;
        for (const KeptSignature& k : moved_)
            text += "\n" + k.recorded + "\n    is now " + k.keptAs;
    }
    prompter_.MessageBox(text, Buttons::OK, kept_.empty() ? Icon::Information : Icon::Critical);
}

bool RegistryItemRestorer::ReportFailures() {
    if (failures_.empty())
        return true;
    std::string text = "These registry items could not be restored in full:";
    for (const std::string& f : failures_)
        text += "\n" + f;
    failures_.clear();
    prompter_.MessageBox(text, Buttons::OK, Icon::Critical);
    return false;
}

void RegistryItemRestorer::RestoreDump(const std::string& key, const std::string& dump) {
    registry_.hKey = reg::kHkeyCurrentUser;
    registry_.KeyRoot = key;
    registry_.Subkey.clear();
    registry_.CreateKey();
    try {
        registry_.RestoreKey(key, dump, reg::kHkeyCurrentUser);
    } catch (...) {
        std::error_code ec;
        fs::remove(fs::path(dump), ec);
        throw;
    }
    std::error_code ec;
    fs::remove(fs::path(dump), ec);
}

bool RegistryItemRestorer::RestoreIdentityRegistry(const std::string& tempFolder,
                                                   const std::string& idList,
                                                   const std::string& toId,
                                                   const std::string& restoreDetail) {
    tempFolder_ = path::WithTrailingSep(tempFolder);
    kept_.clear();
    moved_.clear();
    failures_.clear();
    const std::string idFolder = path::WithTrailingSep(tempFolder_ + idList);
    try {
        if (RestoreFlagSet(restoreDetail, ItemKind::Accounts)) {
            RestoreAccounts(toId, idFolder + backup::kAccountsMember);
            Step(20);
            RestoreMessengerCaches(tempFolder_ + backup::kGroupStateMember,
                                   tempFolder_ + backup::kUserListMember);
            Step(20);
        }
        if (RestoreFlagValue(restoreDetail, ItemKind::Accounts) == 0 && addProgress_)
            addProgress_(40);
        prompter_.Yield();
        if (RestoreFlagSet(restoreDetail, ItemKind::Rules))
            RestoreRules(toId, idFolder + backup::kRulesMember);
        Step(20);
        if (RestoreFlagSet(restoreDetail, ItemKind::BlockedSenders))
            RestoreBlockedSenders(toId, idFolder + backup::kBlockedMember);
        Step(20);
        if (RestoreFlagSet(restoreDetail, ItemKind::Signatures))
            RestoreSignatures(toId, idFolder + backup::kSignaturesMember);
        Step(20);
        bool done = ReportFailures();
        if (!deferNotice_)
            ShowSignatureNotice();
        return done && kept_.empty();
    } catch (const std::exception& e) {
        ReportFailures();
        const auto* err = dynamic_cast<const Error*>(&e);
        prompter_.MessageBox(e.what(), Buttons::OK, Icon::Critical, err ? err->Source() : "");
        return false;
    }
}

// A dump that fails part-way has left its values after the failure out: the next
// item still runs, and the row fails with what was said.
#define NOTE_FAILURE(statement)                                                                    \
    try {                                                                                          \
        statement;                                                                                 \
    } catch (const std::exception& e) {                                                            \
        failures_.emplace_back(e.what());                                                          \
    }

bool RegistryItemRestorer::RestoreAccounts(const std::string& toId, const std::string& dump) {
    const std::string key = IdentityKey(toId, backup::kAccountsTail);
    const std::string shared = tempFolder_ + backup::kSharedAccountsMember;
    NOTE_FAILURE(RestoreDump(key, FileExists(dump) ? dump : shared));
    if (!marks_.bSharedAccountsDone) {
        marks_.bSharedAccountsDone = true;
        if (FileExists(shared))
            NOTE_FAILURE(RestoreDump(backup::kSharedAccountsKey, shared));
    }
    return true;
}

bool RegistryItemRestorer::RestoreMessengerCaches(const std::string& groupState,
                                                  const std::string& userList) {
    if (marks_.bMessengerDone)
        return true;
    if (!FileExists(groupState) || !FileExists(userList))
        return false;
    marks_.bMessengerDone = true;
    NOTE_FAILURE(RestoreDump(backup::kGroupStateKey, groupState));
    NOTE_FAILURE(RestoreDump(backup::kUserListKey, userList));
    return true;
}

bool RegistryItemRestorer::RestoreRules(const std::string& toId, const std::string& dump) {
    if (!FileExists(dump))
        return false;
    RestoreDump(IdentityKey(toId, backup::kRulesTail), dump);
    return true;
}

void RegistryItemRestorer::RestoreBlockedSenders(const std::string& toId, const std::string& dump) {
    if (FileExists(dump))
        NOTE_FAILURE(RestoreDump(IdentityKey(toId, backup::kBlockedTail), dump));
}

void RegistryItemRestorer::RestoreSignatures(const std::string& toId, const std::string& dump) {
    if (!FileExists(dump))
        return;
    NOTE_FAILURE(kept_ = RelocateSignatureFiles(dump, documents_, profile_,
                                                foreignSet_ ? &foreign_ : nullptr, &moved_));
    NOTE_FAILURE(RestoreDump(IdentityKey(toId, backup::kSignaturesTail), dump));
}

} // namespace mailstow::restore
