#include "backup/BackupEngine.h"

#include "archive/writer/read_yield.h"

#include "backup/backup_layout.h"
#include "backup/backup_password.h"
#include "backup/id_list.h"
#include "environment/cProcessItem.h"
#include "registry/RegistryRoutines.h"
#include "util/Error.h"
#include "util/Prompter.h"
#include "util/file_io.h"
#include "util/fileutil.h"
#include "util/fs_path.h"
#include "util/path.h"
#include "util/run_yielding.h"
#include "util/text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <random>
#include <vector>

namespace mailstow::backup {

namespace fs = std::filesystem;

namespace {

using reg::kHkeyCurrentUser;

// Flag k of an item-flag text: piece k, split at the commas, is numerically 1.
bool FlagSet(const std::string& flags, int k) {
    size_t start = 0;
    for (int piece = 0; piece < k; ++piece) {
        start = flags.find(',', start);
        if (start == std::string::npos)
            return false;
        ++start;
    }
    const std::string piece = flags.substr(start, flags.find(',', start) - start);
    char* end = nullptr;
    const double value = std::strtod(piece.c_str(), &end);
    return end != piece.c_str() && value == 1;
}

// A registry name that becomes a folder name must stay one folder below its parent.
bool IsFolderSafe(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// Plain files only: symbolic links are never followed, hidden files never taken.
bool IsPlainVisibleFile(const fs::directory_entry& entry) {
    std::error_code ec;
    const auto status = entry.symlink_status(ec);
    const std::string name = path::Utf8(entry.path().filename());
    return !ec && fs::is_regular_file(status) && !fileio::IsHiddenName(name);
}

// Whether from is a plain file, not reached through a link; ec says why not.
bool IsRegularFile(const std::string& from, std::error_code& ec) {
    const auto status = fs::symlink_status(path::Fs(from), ec);
    if (ec)
        return false;
    if (!fs::is_regular_file(status)) {
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
        return false;
    }
    return true;
}

// Copies in blocks, yielding between them, so that a store file of hundreds of
// megabytes does not hold up the window. The copy keeps the file's time, as Windows'
// copy does: the archive entry, and so the restored file, carry it.
bool CopyOneFile(const std::string& from, const std::string& to, std::error_code& ec,
                 const std::function<void()>& yield,
                 const std::function<void(std::uint64_t)>& copied = {}) {
    ec.clear();
    if (!IsRegularFile(from, ec))
        return false;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(path::OpenFile(from, "rb"), std::fclose);
    if (!in) {
        ec = std::error_code(errno, std::generic_category());
        return false;
    }
    std::FILE* out = path::OpenFile(to, "wb");
    if (!out) {
        ec = std::error_code(errno, std::generic_category());
        return false;
    }
    constexpr size_t kBlock = 1 << 20;
    std::vector<char> block(kBlock);
    auto lastYield = std::chrono::steady_clock::now();
    bool ok = true;
    std::uint64_t total = 0;
    for (;;) {
        const size_t n = std::fread(block.data(), 1, kBlock, in.get());
        total += n;
        if (n > 0 && std::fwrite(block.data(), 1, n, out) != n) {
            ok = false;
            break;
        }
        if (n < kBlock) {
            ok = !std::ferror(in.get());
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - lastYield >= std::chrono::milliseconds(50)) {
            if (copied)
                copied(total);
            yield();
            lastYield = std::chrono::steady_clock::now();
        }
    }
    const int savedErrno = errno;
    if (std::fclose(out) != 0)
        ok = false;
    if (!ok) {
        ec = std::error_code(savedErrno ? savedErrno : EIO, std::generic_category());
        std::error_code ignored;
        fs::remove(path::Fs(to), ignored);
        return false;
    }
    std::error_code timeEc;
    const auto when = fs::last_write_time(path::Fs(from), timeEc);
    if (!timeEc)
        fs::last_write_time(path::Fs(to), when, timeEc);
    return true;
}

// Puts a store file into the working folder without writing its bytes again where the
// file system allows: a second name for the same file, which the archive reads and the
// clean-up removes, and nothing writes through. Whatever is at to first goes, so that a
// copy never writes through a name a killed run left linked to the original.
bool StageFile(const std::string& from, const std::string& to, std::error_code& ec,
               const std::function<void()>& yield,
               const std::function<void(std::uint64_t)>& copied = {}) {
    ec.clear();
    if (!IsRegularFile(from, ec))
        return false;
    std::error_code ignored;
    fs::remove(path::Fs(to), ignored);
    std::error_code linkEc;
    fs::create_hard_link(path::Fs(from), path::Fs(to), linkEc);
    if (!linkEc)
        return true;
    return CopyOneFile(from, to, ec, yield, copied);
}

// A name beside target that nothing uses yet, for the archive under construction.
std::string SparePathBeside(const std::string& target) {
    std::random_device seed;
    std::mt19937 random(seed());
    for (int tries = 0; tries < 1000; ++tries) {
        std::string candidate =
            target + ".~" + std::to_string(std::uniform_int_distribution<>(10000, 99999)(random));
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(path::Fs(candidate), ec)))
            return candidate;
    }
    return target + ".~new";
}

} // namespace

BackupEngine::BackupEngine(cProcessItem& catalogue, Prompter& prompter,
                           reg::RegistryPrimitives& registry)
    : catalogue_(catalogue), prompter_(prompter), registry_(registry) {
    InitNow();
}

BackupEngine::~BackupEngine() = default;

void BackupEngine::SetZipFileName(const std::string& v) {
    zipFileName_ = v;
    if (observer_)
        observer_->ArchivePathChanged(v);
}

void BackupEngine::StartStage(int stage) {
    if (observer_)
        observer_->StageStarted(stage);
}

void BackupEngine::SetProgressMax(long max) {
    progressMax_ = max;
    progress_ = std::clamp(progress_, 0.0, static_cast<double>(std::max(0L, max)));
    if (observer_)
        observer_->ProgressChanged(progress_, progressMax_);
}

void BackupEngine::SetProgress(double value) {
    progress_ = std::clamp(value, 0.0, static_cast<double>(std::max(0L, progressMax_)));
    if (observer_)
        observer_->ProgressChanged(progress_, progressMax_);
}

void BackupEngine::Yield() {
    prompter_.Yield();
}

void BackupEngine::InitNow() {
    SetProgress(0);
    if (observer_)
        observer_->Reset();
}

bool BackupEngine::StartBackup() {
    StartStage(0);
    Yield();

    lastError_.clear();
    bool success = false;
    std::unique_ptr<reg::RegistryRoutines> registry;
    try {
        bAnyMessages_ = bAnyAccounts_ = bAnyAddressBook_ = false;
        prompter_.SetBusy(true);
        registry = std::make_unique<reg::RegistryRoutines>(registry_);
        reg_ = registry.get();
        const std::string temp = MakeTempFolder(&prompter_);
        if (temp.empty())
            throw Error(errnum::kPathFileAccessError, "BackupEngine",
                        "Cannot create a temporary folder in " + GetTempFolder() + ".");
        tempDir_ = path::WithTrailingSep(temp);
        Run();
        success = true;
    } catch (const Error& e) {
        lastError_ = e.Description();
    } catch (const std::exception& e) {
        lastError_ = e.what();
    }
    if (!success && !lastError_.empty())
        prompter_.MessageBox(lastError_, Buttons::OK, Icon::Critical);
    prompter_.SetBusy(false);
    reg_ = nullptr;
    registry.reset();
    if (observer_)
        observer_->Finished(success);
    return success;
}

void BackupEngine::Run() {
    const int count = catalogue_.Count();
    auto selected = [&](int i) {
        return static_cast<size_t>(i) < catalogue_.SelectIdentity.size() &&
               catalogue_.SelectIdentity[i];
    };

    // Stage 1: registry dumps and signature files.
    SetProgressMax(totalItem_ * 100);
    expectedEntries_ = 0;
    for (int i = 0; i < count; ++i) {
        if (selected(i))
            GatherIdentityRegistry(i);
        Yield();
    }
    if (bAnyAccounts_)
        SaveMessengerCaches(tempDir_ + kGroupStateMember, tempDir_ + kUserListMember);

    // Stage 2: message stores, address book, identity list.
    SetProgress(100);
    StartStage(1);
    Yield();
    SetProgressMax(totalItem_ * 100 + 100);
    SetProgress(0);
    for (int i = 0; i < count; ++i) {
        if (selected(i) && bAnyMessages_) {
            CopyMessageStore(i);
            Yield();
        }
    }
    if (bAnyAddressBook_)
        CopyAddressBook();
    AddProgress(100);
    Yield();
    WriteIdList();

    // Stage 3: the archive.
    StartStage(2);
    SetProgressMax(100);
    SetProgress(0);
    Yield();
    zippedCount_ = 0;
    if (!ArchiveTempFolder())
        throw Error(""); // the writer's warning has been shown
    SetProgress(100);
    Yield();
    // Deleting a copy of hundreds of megabytes can take longer than the window may wait.
    RunYielding([this] { DeleteFolderTree(tempDir_); }, [this] { Yield(); });
    if (observer_)
        observer_->StagesDone();
    Yield();
}

void BackupEngine::GatherIdentityRegistry(int i) {
    const std::string& keyName = catalogue_.IdentitiesID[i];
    if (!IsFolderSafe(keyName))
        throw Error(errnum::kInvalidProcedureCall, "BackupEngine",
                    "The identity key name \"" + keyName + "\" cannot name a folder.");
    std::string folder = tempDir_ + keyName + path::kSep;
    if (!MakePath(folder))
        throw Error(errnum::kPathFileAccessError, "BackupEngine",
                    "Cannot create the folder " + folder + ".");
    folder = path::WithTrailingSep(folder);
    const std::string prefix = std::string(kIdentitiesKey) + "\\" + keyName + kIdentitySoftwareKey;
    const std::string flags =
        static_cast<size_t>(i) < catalogue_.Detail.size() ? catalogue_.Detail[i] : "";

    if (FlagSet(flags, 0)) {
        bAnyMessages_ = true;
        expectedEntries_ += 1;
    }
    if (FlagSet(flags, 1)) {
        expectedEntries_ += 1;
        SaveAccounts(prefix, folder + kAccountsMember);
        bAnyAccounts_ = true;
        expectedEntries_ += 2;
    }
    AddProgress(20);
    Yield();
    if (FlagSet(flags, 2)) {
        bAnyAddressBook_ = true;
        expectedEntries_ += 1;
    }
    if (FlagSet(flags, 3)) {
        expectedEntries_ += 1;
        SaveDump(prefix + kRulesTail, folder + kRulesMember);
    }
    AddProgress(20);
    Yield();
    if (FlagSet(flags, 4)) {
        expectedEntries_ += 1;
        SaveDump(prefix + kBlockedTail, folder + kBlockedMember);
    }
    AddProgress(20);
    Yield();
    if (FlagSet(flags, 5)) {
        expectedEntries_ += 1;
        SaveSignatures(prefix + kSignaturesTail, folder + kSignaturesMember, folder);
    }
    AddProgress(20);
    Yield();
}

void BackupEngine::SaveDump(const std::string& key, const std::string& dumpFile) {
    reg_->Subkey.clear();
    if (!reg_->SaveKey(key, dumpFile, kHkeyCurrentUser, true, false))
        throw Error(errnum::kPathFileAccessError, "BackupEngine",
                    "Cannot save the registry key " + key + ".");
}

void BackupEngine::SaveAccounts(const std::string& keyPrefix, const std::string& dumpFile) {
    const std::string key = keyPrefix + kAccountsTail;
    reg_->hKey = kHkeyCurrentUser;
    reg_->KeyRoot = key;
    reg_->Subkey.clear();
    if (reg_->KeyExists())
        SaveDump(key, dumpFile);
    if (!FileExists(tempDir_ + kSharedAccountsMember))
        SaveDump(kSharedAccountsKey, tempDir_ + kSharedAccountsMember);
}

void BackupEngine::SaveSignatures(const std::string& key, const std::string& dumpFile,
                                  const std::string& identityFolder) {
    SaveDump(key, dumpFile);
    CopySignatureFiles(key, identityFolder);
}

void BackupEngine::CopySignatureFiles(std::string key, std::string destination) {
    try {
        auto own = std::make_unique<reg::RegistryRoutines>(registry_);
        if (key.empty() || key.back() != '\\')
            key += '\\';
        destination = path::WithTrailingSep(destination);
        const auto subkeys = own->EnumRegistryKeys(kHkeyCurrentUser, key.substr(0, key.size() - 1));
        for (const std::string& sub : subkeys) {
            try {
                own->hKey = kHkeyCurrentUser;
                own->KeyRoot = key + sub;
                own->Subkey.clear();
                const std::string file = HostPath(
                    reg::ValueText(own->GetRegistryValue(kSignatureFileValue, std::string())));
                // A path recorded on another system is no file here.
                if (file.empty() || !path::IsAbsolute(file) || !FileExists(file) ||
                    !IsFolderSafe(sub))
                    continue;
                std::string folder = destination + sub + path::kSep;
                if (!MakePath(folder))
                    continue;
                std::error_code ec;
                CopyOneFile(file, path::WithTrailingSep(folder) + path::FileName(file), ec,
                            [this] { Yield(); });
            } catch (const std::bad_alloc&) {
                throw;
            } catch (const std::exception&) {
                // one signature's trouble does not stop the others
            }
        }
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
    }
}

void BackupEngine::SaveMessengerCaches(const std::string& groupStateFile,
                                       const std::string& userListFile) {
    SaveDump(kGroupStateKey, groupStateFile);
    AddProgress(10);
    Yield();
    SaveDump(kUserListKey, userListFile);
}

std::string BackupEngine::HostPath(const std::string& recorded) {
    return registry_.HostPath(recorded);
}

std::string BackupEngine::GetStoreRoot(const std::string& keyName) {
    reg_->hKey = kHkeyCurrentUser;
    reg_->KeyRoot =
        std::string(kIdentitiesKey) + "\\" + keyName + kIdentitySoftwareKey + kOutlookExpressTail;
    reg_->Subkey.clear();
    const reg::RegValue value = reg_->GetRegistryValue(kStoreRootValue, std::string());
    if (!reg::IsText(value))
        return {};
    std::string root = std::get<std::string>(value);
    // The access layer's failure text names no folder.
    if (root.empty() || root == reg::kErrorText)
        return {};
    Yield();
    root = HostPath(root);
    return root.empty() ? root : path::WithTrailingSep(root);
}

void BackupEngine::CopyMessageStore(int i) {
    try {
        const std::string& keyName = catalogue_.IdentitiesID[i];
        const std::string root = GetStoreRoot(keyName);
        std::vector<std::string> names;
        if (!root.empty() && path::IsAbsolute(root)) {
            std::error_code ec;
            for (fs::directory_iterator it(path::Fs(root), ec), end; !ec && it != end;
                 it.increment(ec))
                if (IsPlainVisibleFile(*it))
                    names.push_back(path::Utf8(it->path().filename()));
            std::sort(names.begin(), names.end());
        }
        if (names.empty()) {
            AddProgress(100);
            Yield();
            return;
        }
        const std::string folder = tempDir_ + keyName + path::kSep;
        const double step = 100.0 / static_cast<double>(names.size());
        for (const std::string& name : names) {
            std::error_code ec;
            // A copy of a big store file moves the bar as it goes.
            const double base = progress_;
            std::error_code sizeEc;
            const auto size = fs::file_size(path::Fs(root + name), sizeEc);
            auto copied = [&](std::uint64_t bytes) {
                if (!sizeEc && size > 0)
                    SetProgress(base + step * std::min(1.0, static_cast<double>(bytes) /
                                                                static_cast<double>(size)));
            };
            // an unreadable file is skipped
            StageFile(
                root + name, folder + name, ec, [this] { Yield(); }, copied);
            SetProgress(base + step);
            Yield();
        }
        expectedEntries_ += static_cast<std::int32_t>(names.size()) - 1;
    } catch (const std::bad_alloc&) {
        // Out of memory, the store was not copied: the run fails rather than
        // leave it out in silence.
        throw;
    } catch (const std::exception&) {
    }
}

bool BackupEngine::CopyAddressBook() {
    try {
        reg_->hKey = kHkeyCurrentUser;
        reg_->KeyRoot = kAddressBookKey;
        reg_->Subkey.clear();
        const std::string recorded = reg::ValueText(reg_->GetRegistryValue("", std::string()));
        const std::string file = recorded.empty() ? recorded : HostPath(recorded);
        AddProgress(20);
        if (!recorded.empty()) {
            std::error_code ec;
            if (!path::IsAbsolute(file))
                ec = std::make_error_code(std::errc::no_such_file_or_directory);
            else
                StageFile(file, tempDir_ + path::FileName(file), ec, [this] { Yield(); });
            if (ec)
                throw Error(ec.value(), "BackupEngine", ec.message());
        }
        AddProgress(80);
        return true;
    } catch (const std::exception& e) {
        prompter_.MessageBox(e.what(), Buttons::OK, Icon::Critical);
        return false;
    }
}

void BackupEngine::WriteIdList() {
    std::vector<IdRecord> records;
    for (int i = 0; i < catalogue_.Count(); ++i) {
        if (static_cast<size_t>(i) >= catalogue_.SelectIdentity.size() ||
            !catalogue_.SelectIdentity[i])
            continue;
        records.push_back({catalogue_.Identities[i], catalogue_.IdentitiesID[i],
                           static_cast<size_t>(i) < catalogue_.Detail.size() ? catalogue_.Detail[i]
                                                                             : std::string()});
    }
    WriteIdListFile(tempDir_ + kIdListMember, records);
}

bool BackupEngine::ArchiveTempFolder() {
    // The archive is built under a spare name and replaces an existing backup
    // only once it is complete, so a failed run keeps the previous one.
    std::error_code ec;
    const std::string target =
        zipFileName_.empty() ? std::string() : path::Utf8(fs::absolute(path::Fs(zipFileName_), ec));
    if (target.empty() || ec) {
        prompter_.MessageBox(kCompressFailMessage, Buttons::OK, Icon::Warning);
        return false;
    }
    const std::string building = SparePathBeside(target);
    cZip zip(&prompter_);
    zip.SetReceiver(this);
    zip.SetZipFile(building);
    zip.SetEncrypt(!protection_.empty());
    zip.SetAddComment(true);
    zip.SetBasePath(tempDir_);
    zip.ClearFileSpecs();
    zip.AddFileSpec("*.*");
    zip.SetStoreFolderNames(true);
    zip.SetRecurseSubDirs(true);
    // Hidden store files were left out when the store was copied; every file
    // in the working folder is meant for the archive, ".signature" included.
    zip.SetIncludeSystemAndHiddenFiles(true);
    {
        // The page's handlers run only inside yields, also while a big file is
        // compressed; the bar moves with the bytes read of each member.
        zipengine::ScopedReadYield yield([this] { Yield(); });
        zipengine::ScopedMemberProgress progress([this](std::uint64_t done, std::uint64_t total) {
            ShowArchiveProgress(static_cast<double>(done) / static_cast<double>(total));
        });
        zip.Zip();
    }
    bool ok = zip.Success();
    if (ok) {
        fs::rename(path::Fs(building), path::Fs(target), ec);
        ok = !ec;
    }
    if (!ok) {
        fs::remove(path::Fs(building), ec);
        prompter_.MessageBox(kCompressFailMessage, Buttons::OK, Icon::Warning);
    }
    return ok;
}

void BackupEngine::SetPassword(const std::string& v) {
    password_ = v;
    protection_ = ProtectionPassword(v);
}

// Asked twice, entry and confirmation: the same password both times.
void BackupEngine::PasswordRequest(std::string& sPassword, long, bool, bool& bCancel) {
    if (protection_.empty())
        bCancel = true;
    else
        sPassword = protection_;
}

void BackupEngine::CommentRequest(std::string& sComment, bool&) {
    sComment = comment_;
}

void BackupEngine::Progress(long lCount, const std::string& sMsg) {
    if (sMsg.find("(deflated") != std::string::npos)
        return;
    zippedCount_ += static_cast<std::int32_t>(lCount);
    ShowArchiveProgress(0);
    Yield();
}

void BackupEngine::ShowArchiveProgress(double share) {
    // Between two members' lines the bar moves with the bytes read, so that it
    // does not stand still on a store file of hundreds of MB.
    const double done = zippedCount_ + std::clamp(share, 0.0, 1.0);
    SetProgress(std::max(progress_, done / (expectedEntries_ + 3) * 100.0));
}

} // namespace mailstow::backup
