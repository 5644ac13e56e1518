#include "restore/RestoreEngine.h"

#include "backup/backup_layout.h"
#include "registry/RegistryRoutines.h"
#include "restore/RestoreObserver.h"
#include "restore/clsRestore.h"
#include "restore/restore_paths.h"
#include "util/Error.h"
#include "util/Prompter.h"
#include "util/file_io.h"
#include "util/fileutil.h"
#include "util/fs_path.h"
#include "util/path.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

namespace mailstow::restore {

namespace fs = std::filesystem;

namespace {

// Store files from this size on are extracted beside their places; smaller ones cost
// little to write twice, and placing each of tens of thousands would hold their
// names for the whole row.
constexpr std::uint64_t kPlacedFrom = 1024 * 1024;
// Files copied into place between two waits for the disk; each holds a handle
// until it is renamed.
constexpr std::size_t kCopyBatch = 256;

constexpr const char* kOutlookExpressKey = "SOFTWARE\\Microsoft\\Outlook Express";

// A text value of the current key; a key that cannot be opened counts as "".
std::string ReadText(reg::RegistryRoutines& registry, const std::string& name) {
    reg::RegValue v = registry.GetRegistryValue(name, std::string());
    std::string text = reg::ValueText(v);
    return text == reg::kErrorText ? std::string() : text;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// The reader's lines for a member written, and for one that was not.
bool IsExtractedLine(std::string_view msg) {
    return StartsWith(msg, " extracting: ") || StartsWith(msg, "  inflating: ");
}
bool IsFailureLine(std::string_view msg) {
    return StartsWith(msg, "skipping: ") || StartsWith(msg, "error:") ||
           StartsWith(msg, "warning:") || StartsWith(msg, "caution:");
}

// At most this many folders are named in a box's summary; the list has them all.
constexpr size_t kFoldersNamed = 3;

// A box's short summary: the head, then the folders that refused files.
std::string FolderSummary(std::string head, const std::vector<std::string>& folders) {
    if (folders.empty())
        return head;
    head += folders.size() == 1 ? "\nThis folder refused them:" : "\nThese folders refused them:";
    for (size_t i = 0; i < folders.size() && i < kFoldersNamed; ++i)
        head += "\n" + folders[i];
    if (folders.size() > kFoldersNamed)
        head += "\n(and " + std::to_string(folders.size() - kFoldersNamed) + " more)";
    return head;
}

void AddOnce(std::vector<std::string>& list, const std::string& item) {
    if (std::find(list.begin(), list.end(), item) == list.end())
        list.push_back(item);
}

std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += (text.empty() ? "" : "\n") + line;
    return text;
}

bool IsPlainVisibleFile(const fs::directory_entry& entry) {
    std::error_code ec;
    // Symbolic links count as system entries: never followed.
    if (!entry.is_regular_file(ec) || entry.is_symlink(ec))
        return false;
    return path::Utf8(entry.path().filename()).rfind('.', 0) != 0;
}

// Why the messages of a store folder the registry names have no place here.
std::string UnplacedStoreText(reg::RegistryPrimitives& prims, const std::string& recorded) {
    const std::string head = "The messages were not restored: the store folder " + recorded;
    const bool drive = recorded.size() >= 2 && recorded[1] == ':';
    if (drive && prims.HostPath(recorded.substr(0, 2) + "\\").empty())
        return head + " is on drive " + recorded.substr(0, 2) + ", which has no mapping here.";
    if (drive)
        return head + " leads out of drive " + recorded.substr(0, 2) + " as it is mapped here.";
    return head + " lies nowhere on this machine.";
}

} // namespace

RestoreEngine::RestoreEngine(const clsRestore& plan, Prompter& prompter,
                             reg::RegistryPrimitives& registry)
    : plan_(plan), prompter_(prompter), primitives_(registry) {}

RestoreEngine::~RestoreEngine() = default;

void RestoreEngine::SetBar(long value) {
    bar_ = value;
    if (observer_)
        observer_->ProgressChanged(static_cast<double>(value), kProgressMax);
}

void RestoreEngine::InitNow() {
    step_ = 0;
    bar_ = 0;
    if (observer_) {
        observer_->Reset();
        observer_->StateChanged(kReadyToRestoreText);
        observer_->IdentityChanged("");
        observer_->ProgressChanged(0, kProgressMax);
    }
}

void RestoreEngine::SetStep(int step) {
    if (step < 0 || step > 2)
        return;
    step_ = step;
    if (observer_)
        observer_->StepChanged(step);
    SetBar(0);
    prompter_.Yield();
}

void RestoreEngine::ShowFailure(const std::exception& e) {
    const auto* err = dynamic_cast<const Error*>(&e);
    prompter_.MessageBox(e.what(), Buttons::OK, Icon::Critical, err ? err->Source() : "");
}

void RestoreEngine::StartRestore() {
    completed_ = false;
    finishText_.clear();
    shellOffered_ = false;
    anyRowFailed_ = false;
    keepTempFolder_ = false;
    extractionFailures_.clear();
    try {
        if (observer_)
            observer_->StateChanged(kRestoringText);
        prompter_.Yield();
        prompter_.SetBusy(true);

        unzip_ = std::make_unique<cUnzip>();
        unzip_->SetReceiver(this);
        registry_ = std::make_unique<reg::RegistryRoutines>(primitives_);
        registry_->hKey = reg::kHkeyCurrentUser;

        if (tempFolder_.empty())
            throw Error("No working folder.");
        tempFolder_ = path::WithTrailingSep(tempFolder_);
        std::error_code ec;
        if (PathExists(tempFolder_))
            fs::remove(fs::path(tempFolder_ + backup::kIdListMember), ec);
        else
            MakePath(tempFolder_);

        marks_ = RestoreMarks{};
        sWabMember_.clear();

        unzip_->SetZipFile(zipFileName_);
        unzip_->SetUseFolderNames(true);
        unzip_->SetUnzipFolder(tempFolder_);
        unzip_->SetScratchFolder(true);
        unzip_->Directory();

        bool stopped = false;
        for (long row = 1; row <= plan_.Count(); ++row) {
            if (plan_.GetItemValue(clsRestore::Selected, row) != "True")
                continue;
            if (observer_)
                observer_->IdentityChanged(plan_.GetItemValue(clsRestore::ToIDName, row));
            const bool restored = RestoreIdentity(row);
            // Store files a failed row extracted beside their places go again.
            unzip_->ClearPlacements();
            if (!restored) {
                anyRowFailed_ = true;
                if (prompter_.MessageBox(kRestoreErrorPrompt, Buttons::OKCancel, Icon::Critical, {},
                                         DefaultButton::Second) != Answer::OK) {
                    InitNow();
                    stopped = true;
                    break;
                }
            }
        }

        finishText_ = stopped || anyRowFailed_ ? kRestoreStoppedText : kRestoreSuccessText;
        shellOffered_ = !stopped;
        completed_ = true;
        if (observer_)
            observer_->FinishShown(finishText_, shellOffered_);

        if (!keepTempFolder_)
            DeleteFolderTree(tempFolder_);

        registry_->hKey = reg::kHkeyLocalMachine;
        oeFileName_ = GetOEFileName(*registry_);
    } catch (const std::exception&) {
        // The run itself failed: straight to the end, the working folder stays.
    }
    unzip_.reset();
    registry_.reset();
    prompter_.SetBusy(false);
    if (observer_)
        observer_->Finished();
}

bool RestoreEngine::RestoreIdentity(long row) {
    try {
        const std::string toId = plan_.GetItemValue(clsRestore::ToID, row);
        const std::string idList = plan_.GetItemValue(clsRestore::IDList, row);
        if (!IsPlainComponent(idList) || toId.empty() ||
            toId.find_first_of("\\") != std::string::npos)
            throw Error("Bad identity in the restore plan: " + idList + " -> " + toId);

        registry_->hKey = reg::kHkeyCurrentUser;
        registry_->KeyRoot = IdentityKey(toId, backup::kOutlookExpressTail);
        registry_->Subkey.clear();
        sTargetStoreRoot_ = ReadText(*registry_, backup::kStoreRootValue);

        SetStep(0);
        if (!ExtractIdentity(row))
            return false;
        // What was extracted is still restored; the row counts as failed.
        bool extractedAll = true;
        if (!rowFailures_.empty()) {
            // A store folder that refuses its files gives a line for each of them:
            // the list scrolls beneath a summary that names the folder.
            prompter_.DetailBox(
                FolderSummary(std::to_string(rowFailures_.size()) +
                                  (rowFailures_.size() == 1 ? " file" : " files") +
                                  " of this identity could not be extracted from the backup.",
                              refusedFolders_),
                Lines(rowFailures_), Buttons::OK, Icon::Critical);
            extractedAll = false;
        }
        if (lExtracted_ == 0) {
            if (rowFailures_.empty())
                prompter_.MessageBox("Nothing was extracted for this identity.", Buttons::OK,
                                     Icon::Critical);
            return false;
        }

        SetStep(1);
        RegistryItemRestorer items(*registry_, prompter_, marks_,
                                   [this](long amount) { SetBar(bar_ + amount); });
        if (documentsSet_)
            items.SetDocumentsFolder(documents_);
        // Where signature files went is told once, when the row is over.
        items.DeferSignatureNotice();
        const bool registryDone = items.RestoreIdentityRegistry(
            tempFolder_, idList, toId, plan_.GetItemValue(clsRestore::ToRestoreDetail, row));
        for (const KeptSignature& k : items.KeptSignatures())
            if (StartsWith(k.keptAs, tempFolder_))
                keepTempFolder_ = true;
        bool done = registryDone;
        if (registryDone) {
            SetStep(2);
            done = RestoreIdentityFiles(row) && extractedAll;
        }
        items.ShowSignatureNotice();
        return done;
    } catch (const std::exception& e) {
        ShowFailure(e);
        return false;
    }
}

bool RestoreEngine::ExtractIdentity(long row) {
    try {
        lSelectedCount_ = 0;
        lProgressTotal_ = 0;
        lExtracted_ = 0;
        lMembersTold_ = 0;
        rowFailures_.clear();
        memberTargets_.clear();
        refusedFolders_.clear();
        SetBar(0);
        const std::string flags = plan_.GetItemValue(clsRestore::ToRestoreDetail, row);
        const std::string idFolder = plan_.GetItemValue(clsRestore::IDList, row);
        auto has = [&](ItemKind kind) { return RestoreFlagSet(flags, kind); };
        // Store files are extracted straight beside their places when the store
        // folder is there, so their bytes are written once; they take their places
        // only when the row gets that far.
        unzip_->ClearPlacements();
        std::string storeRoot;
        if (has(ItemKind::Messages)) {
            storeRoot = MapStoreRoot(sTargetStoreRoot_, plan_.GetItemValue(clsRestore::ToID, row));
            if (storeRoot.empty() || !path::IsAbsolute(storeRoot) || !PathExists(storeRoot))
                storeRoot.clear();
        }

        for (long n = 1; n <= unzip_->FileCount(); ++n) {
            std::string dir = unzip_->FileDirectory(n);
            while (!dir.empty() && dir.back() == '\\')
                dir.pop_back();
            const std::string name = unzip_->Filename(n);
            bool select = false;
            std::string target = path::Join(tempFolder_ + path::ToNative(dir), name);
            if (dir == idFolder) {
                if (name == backup::kAccountsMember)
                    select = has(ItemKind::Accounts);
                else if (name == backup::kRulesMember)
                    select = has(ItemKind::Rules);
                else if (name == backup::kBlockedMember)
                    select = has(ItemKind::BlockedSenders);
                else if (name == backup::kSignaturesMember)
                    select = has(ItemKind::Signatures);
                else {
                    select = has(ItemKind::Messages);
                    if (select && !storeRoot.empty() && IsPlainComponent(name) &&
                        !fileio::IsHiddenName(name) &&
                        unzip_->Members()[static_cast<size_t>(n - 1)].Size64 >= kPlacedFrom) {
                        target = path::WithTrailingSep(storeRoot) + name;
                        unzip_->SetPlacement(n, target);
                    }
                }
            } else if (!dir.empty()) {
                select = dir.find(idFolder) != std::string::npos && has(ItemKind::Signatures);
            } else if (name == backup::kUserListMember || name == backup::kGroupStateMember) {
                select = has(ItemKind::Accounts);
            } else if (name == backup::kIdListMember) {
                select = false;
            } else if (name == backup::kSharedAccountsMember) {
                select = true;
            } else {
                select = has(ItemKind::AddressBook);
                if (select)
                    sWabMember_ = name;
            }
            unzip_->SetFileSelected(n, select);
            if (select) {
                ++lSelectedCount_;
                memberTargets_[dir.empty() ? name : dir + "\\" + name] = target;
            }
        }
        // A status without a line naming a member still means something is missing.
        if (unzip_->Unzip() && rowFailures_.empty() && lSelectedCount_ > 0) {
            rowFailures_.push_back("the archive reader reported status " +
                                   std::to_string(unzip_->Status()));
            extractionFailures_.push_back(rowFailures_.back());
        }
        // A member an earlier row extracted is left as it is, with no line of its own.
        for (long n = 1; lExtracted_ == 0 && n <= unzip_->FileCount(); ++n) {
            if (!unzip_->FileSelected(n))
                continue;
            const std::string dir = path::ToNative(unzip_->FileDirectory(n));
            if (FileExists(path::Join(tempFolder_ + dir, unzip_->Filename(n))))
                ++lExtracted_;
        }
        return true;
    } catch (const std::exception& e) {
        ShowFailure(e);
        return false;
    }
}

bool RestoreEngine::RestoreIdentityFiles(long row) {
    const std::string flags = plan_.GetItemValue(clsRestore::ToRestoreDetail, row);
    const std::string toId = plan_.GetItemValue(clsRestore::ToID, row);
    const std::string idList = plan_.GetItemValue(clsRestore::IDList, row);
    // A file that could not be written (a full disk) keeps its old content, and the
    // row has failed.
    std::vector<std::string> failed;
    std::vector<std::string> unplaced;
    try {
        if (RestoreFlagSet(flags, ItemKind::Messages)) {
            reg::RegistryPrimitives& prims = primitives_;
            // The registry's path, and where it lies here (the same on the system
            // the registry belongs to).
            const std::string recorded = MapStoreRoot(sTargetStoreRoot_, toId);
            std::string root = recorded.empty() ? recorded : prims.HostPath(recorded);
            // Its name as the registry's programs reach it; a folder they cannot
            // reach is no place for their messages, and the value stays as it was.
            const std::string named = root.empty() ? root : prims.WindowsPath(root);
            if (!recorded.empty() && (root.empty() || named.empty())) {
                unplaced.push_back(UnplacedStoreText(prims, recorded));
                root.clear();
            }
            // An identity its program has not started yet has no store folder; where
            // that program would make one is its own choice, so the messages wait.
            if (recorded.empty())
                unplaced.push_back("The identity \"" +
                                   plan_.GetItemValue(clsRestore::ToIDName, row) +
                                   "\" has no message store folder yet (no \"Store Root\" "
                                   "value), so its messages were not restored. Start Outlook "
                                   "Express once as this identity, then restore again.");
            // A relative store root would land wherever we happen to run.
            if (!root.empty() && path::IsAbsolute(root)) {
                registry_->hKey = reg::kHkeyCurrentUser;
                registry_->KeyRoot = IdentityKey(toId, backup::kOutlookExpressTail);
                registry_->Subkey.clear();
                try {
                    registry_->SetRegistryValue(backup::kStoreRootValue, named, reg::kRegSz);
                } catch (const std::exception&) {
                }
                if (!PathExists(root))
                    MakePath(root);
                if (PathExists(root))
                    CopyFolderFiles(
                        path::WithTrailingSep(tempFolder_ + idList), path::WithTrailingSep(root),
                        [this](long v) { SetBar(v); }, prompter_, unzip_->TakePlaced(), &failed);
                else
                    failed.push_back(root);
            }
        }
    } catch (const std::exception&) {
    }
    try {
        if (RestoreFlagSet(flags, ItemKind::AddressBook) && !marks_.bAddressBookDone) {
            marks_.bAddressBookDone = true;
            const std::string recordedWab = GetWabFileName(*registry_);
            const std::string wab =
                recordedWab.empty() ? recordedWab : primitives_.HostPath(recordedWab);
            if (!wab.empty() && !sWabMember_.empty() && IsPlainComponent(sWabMember_) &&
                FileExists(tempFolder_ + sWabMember_)) {
                if (!CopyFileReplacing(tempFolder_ + sWabMember_, wab))
                    failed.push_back(wab);
            }
        }
    } catch (const std::exception&) {
    }
    SetBar(100);
    prompter_.Yield();
    for (const std::string& text : unplaced)
        prompter_.MessageBox(text, Buttons::OK, Icon::Critical);
    if (failed.empty())
        return unplaced.empty();
    std::vector<std::string> folders;
    for (const std::string& f : failed)
        AddOnce(folders, path::Parent(f));
    prompter_.DetailBox(FolderSummary(std::to_string(failed.size()) +
                                          (failed.size() == 1 ? " file" : " files") +
                                          " could not be written and keep their old content.",
                                      folders),
                        Lines(failed), Buttons::OK, Icon::Critical);
    return false;
}

std::string RestoreEngine::GetWabFileName(reg::RegistryRoutines& registry) {
    registry.hKey = reg::kHkeyCurrentUser;
    registry.KeyRoot = backup::kAddressBookKey;
    registry.Subkey.clear();
    return ReadText(registry, "");
}

std::string RestoreEngine::GetOEFileName(reg::RegistryRoutines& registry) {
    registry.hKey = reg::kHkeyLocalMachine;
    registry.KeyRoot = kOutlookExpressKey;
    registry.Subkey.clear();
    std::string root = ReadText(registry, "InstallRoot");
    if (root.empty())
        return {};
    return path::WithTrailingSep(root) + "msimn.exe";
}

bool RestoreEngine::CopyFolderFiles(const std::string& source, const std::string& target,
                                    const std::function<void(long)>& progress, Prompter& prompter,
                                    std::vector<std::unique_ptr<AtomicFile>> placed,
                                    std::vector<std::string>* failed) {
    // Names only: a store may hold tens of thousands of files, and a whole path
    // object for each was most of a restore's memory.
    std::vector<std::string> files;
    std::error_code ec;
    for (fs::directory_iterator it(path::Fs(source), ec), end; !ec && it != end; it.increment(ec))
        if (IsPlainVisibleFile(*it))
            files.push_back(path::Utf8(it->path().filename()));
    if (files.empty() && placed.empty())
        return false;
    std::sort(files.begin(), files.end());
    if (progress)
        progress(0);
    const size_t n = placed.size() + files.size();
    auto step = [&](size_t i) {
        if (n > 1 && progress)
            progress(static_cast<long>(90 * i / (n - 1)));
        prompter.Yield();
    };
    for (size_t i = 0; i < placed.size(); ++i) {
        if (!placed[i]->Commit() && failed)
            failed->push_back(placed[i]->Target());
        step(i);
    }
    // The copies are flushed to the disk a batch at a time, each before any of
    // them is renamed: a store of many small files would otherwise wait for the
    // disk once per file.
    for (size_t first = 0; first < files.size(); first += kCopyBatch) {
        const size_t last = std::min(files.size(), first + kCopyBatch);
        std::vector<std::unique_ptr<AtomicFile>> copies;
        std::vector<AtomicFile*> made;
        for (size_t k = first; k < last; ++k) {
            const std::string to = path::Utf8(path::Fs(target) / path::Fs(files[k]));
            copies.push_back(CopyFileBeside(path::Utf8(path::Fs(source) / path::Fs(files[k])), to));
            if (copies.back())
                made.push_back(copies.back().get());
            else if (failed)
                failed->push_back(to);
            prompter.Yield();
        }
        AtomicFile::FlushTogether(made);
        for (size_t k = first; k < last; ++k) {
            const auto& copy = copies[k - first];
            if (copy && !copy->Commit() && failed)
                failed->push_back(copy->Target());
            step(placed.size() + k);
        }
    }
    return true;
}

void RestoreEngine::PasswordRequest(std::string& sPassword, bool& bCancel) {
    (void)bCancel;
    sPassword = password_;
}

void RestoreEngine::Progress(long lCount, const std::string& sMsg) {
    if (IsExtractedLine(sMsg)) {
        ++lExtracted_;
        ++lMembersTold_;
    } else if (IsFailureLine(sMsg)) {
        ++lMembersTold_;
        const std::string line = NameTarget(sMsg);
        rowFailures_.push_back(line);
        extractionFailures_.push_back(line);
    }
    lProgressTotal_ += lCount;
    if (lSelectedCount_ > 0) {
        long value = 100 * lProgressTotal_ / lSelectedCount_;
        // A big member's share may have moved the bar ahead of its count already.
        if (value >= 0 && value <= 100)
            SetBar(std::max(value, bar_));
    }
    prompter_.Yield();
}

std::string RestoreEngine::NameTarget(const std::string& line) {
    // The reader names a member as the archive does, with backslashes; the user
    // needs the file it was to become, and the folder that would not take it.
    static constexpr std::string_view kCannotCreate = "error:  cannot create ";
    if (!StartsWith(line, kCannotCreate))
        return line;
    const size_t reason = line.rfind(" (");
    if (reason == std::string::npos || reason < kCannotCreate.size())
        return line;
    const std::string member = line.substr(kCannotCreate.size(), reason - kCannotCreate.size());
    const auto found = memberTargets_.find(member);
    if (found == memberTargets_.end())
        return line;
    AddOnce(refusedFolders_, path::Parent(found->second));
    return "cannot create " + found->second + line.substr(reason);
}

void RestoreEngine::MemberShare(double members) {
    // Members count when their lines come, after they are written: the bar moves
    // with the bytes of a big store file meanwhile. members covers those not told
    // yet; the lines' count also holds the archive's name, which is no member.
    if (lSelectedCount_ <= 0)
        return;
    const auto value = static_cast<long>(100 * (static_cast<double>(lMembersTold_) + members) /
                                         static_cast<double>(lSelectedCount_));
    if (value > bar_ && value <= 100)
        SetBar(value);
}

void RestoreEngine::Idle() {
    prompter_.Yield();
}

} // namespace mailstow::restore
