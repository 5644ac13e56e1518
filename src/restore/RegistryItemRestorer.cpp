#include "restore/RegistryItemRestorer.h"

#include "backup/backup_layout.h"
#include "registry/RegistryRoutines.h"
#include "restore/signature_files.h"
#include "util/Error.h"
#include "util/Prompter.h"
#include "util/fileutil.h"
#include "util/path.h"

#include <filesystem>
#include <system_error>

namespace mailstow::restore {

namespace fs = std::filesystem;

namespace {

// The user's profile folder (the home folder on Linux).
constexpr long kCsidlProfile = 0x28;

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
      documents_(GetSpecialFolder(kCsidlPersonal)), profile_(GetSpecialFolder(kCsidlProfile)) {}

void RegistryItemRestorer::Step(long amount) {
    if (addProgress_)
        addProgress_(amount);
    prompter_.Yield();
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
        if (!kept_.empty()) {
            std::string text = "These signature files could not be restored to their place:";
            for (const KeptSignature& k : kept_)
                text += "\n" + k.recorded + "\n    its content was kept as " + k.keptAs;
            prompter_.MessageBox(text, Buttons::OK, Icon::Critical);
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        const auto* err = dynamic_cast<const Error*>(&e);
        prompter_.MessageBox(e.what(), Buttons::OK, Icon::Critical, err ? err->Source() : "");
        return false;
    }
}

// Failures of single statements are ignored here and the next one runs.
#define IGNORE_FAILURE(statement)                                                                  \
    try {                                                                                          \
        statement;                                                                                 \
    } catch (const std::exception&) {                                                              \
    }

bool RegistryItemRestorer::RestoreAccounts(const std::string& toId, const std::string& dump) {
    const std::string key = IdentityKey(toId, backup::kAccountsTail);
    const std::string shared = tempFolder_ + backup::kSharedAccountsMember;
    IGNORE_FAILURE(RestoreDump(key, FileExists(dump) ? dump : shared));
    if (!marks_.bSharedAccountsDone) {
        marks_.bSharedAccountsDone = true;
        if (FileExists(shared))
            IGNORE_FAILURE(RestoreDump(backup::kSharedAccountsKey, shared));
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
    IGNORE_FAILURE(RestoreDump(backup::kGroupStateKey, groupState));
    IGNORE_FAILURE(RestoreDump(backup::kUserListKey, userList));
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
        IGNORE_FAILURE(RestoreDump(IdentityKey(toId, backup::kBlockedTail), dump));
}

void RegistryItemRestorer::RestoreSignatures(const std::string& toId, const std::string& dump) {
    if (!FileExists(dump))
        return;
    IGNORE_FAILURE(kept_ = RelocateSignatureFiles(dump, documents_, profile_));
    IGNORE_FAILURE(RestoreDump(IdentityKey(toId, backup::kSignaturesTail), dump));
}

} // namespace mailstow::restore
