#pragma once

#include "util/AtomicFile.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace mailstow {

class Prompter;

// What a cUnzip run reports to its owner. bCancel, eResponse and sPassword are
// filled in by the handler; the defaults refuse password requests.
class UnzipReceiver {
  public:
    virtual ~UnzipReceiver() = default;
    // Once per member before it is processed; setting bCancel stops the run.
    virtual void Cancel(const std::string& sMsg, bool& bCancel) {
        (void)sMsg;
        (void)bCancel;
    }
    // eResponse comes preset to kOverwriteDefault.
    virtual void OverwritePrompt(const std::string& sFile, long& eResponse) {
        (void)sFile;
        (void)eResponse;
    }
    virtual void PasswordRequest(std::string& sPassword, bool& bCancel) {
        (void)sPassword;
        (void)bCancel;
    }
    virtual void Progress(long lCount, const std::string& sMsg) {
        (void)lCount;
        (void)sMsg;
    }
    // Now and then while members are extracted and nothing is reported, so that
    // a window can keep answering.
    virtual void Idle() {}
    // Just before Idle: how much of the members being extracted and not reported
    // yet is written, counted in members, for a bar that moves within a big one.
    virtual void MemberShare(double members) { (void)members; }
};

// Answers to OverwritePrompt, as the UnZip engine numbers them.
inline constexpr long kOverwriteNo = 100;
inline constexpr long kOverwriteYes = 102;
inline constexpr long kOverwriteAll = 103;
inline constexpr long kOverwriteNone = 104;
// The preset answer: leave the existing file alone.
inline constexpr long kOverwriteDefault = kOverwriteNo;

// The UnZip engine's option record (DCL).
struct UnzipOptions {
    int ExtractOnlyNewer = 0;
    int SpaceToUnderscore = 0;
    int PromptToOverwrite = 0;
    int fQuiet = 0;
    int ntflag = 0; // test instead of extracting
    int nvflag = 0; // list
    int nfflag = 0;
    int nzflag = 0;
    int ndflag = 0; // re-create the members' folders
    int noflag = 0; // overwrite existing files without asking
    int naflag = 0; // CR to CR LF conversion
    int nZIflag = 0;
    int C_flag = 0; // case-sensitive name matching
    int fPrivilege = 0;
    int nWorkers = 0; // threads that extract; 0 for the engine's choice, < 0 for none
    int scratch = 0;  // the folder is thrown away after use: no waiting for the disk
    std::string lpszZipFN;
    std::string lpszExtractDir;
};

// One member as the engine reports it.
struct ZipMember {
    std::string Filename;      // after the last "/"
    std::string FileDirectory; // before the last "/", with "\"; "" at the top
    long FileSize = 0;
    long FileCompressionRatio = 0; // percent saved
    std::string FileCompressionMethod;
    double FileDate = 0; // OLE date, to the minute
    long FileCRC = 0;
    bool FileEncrypted = false;
    bool FileSelected = true;
    // Full sizes beyond the 32-bit fields.
    std::uint64_t Size64 = 0;
    std::uint64_t CompressedSize64 = 0;
};

// The archive reader: lists ZipFile, reads its comment and extracts all or the
// selected members below UnzipFolder, asking for the password of encrypted ones.
// Extraction stays inside UnzipFolder, creates no symbolic links, and writes
// each member under a temporary name first, so a damaged member never appears.
class cUnzip {
  public:
    cUnzip() = default;

    void SetReceiver(UnzipReceiver* receiver) { receiver_ = receiver; }
    UnzipReceiver* Receiver() const { return receiver_; }

    const std::string& ZipFile() const { return zipFile_; }
    // Empties the member listing.
    void SetZipFile(const std::string& v);
    const std::string& UnzipFolder() const { return unzipFolder_; }
    void SetUnzipFolder(const std::string& v) { unzipFolder_ = v; }

    bool ExtractOnlyNewer() const { return options_.ExtractOnlyNewer != 0; }
    void SetExtractOnlyNewer(bool v) { options_.ExtractOnlyNewer = v ? 1 : 0; }
    bool SpaceToUnderScore() const { return options_.SpaceToUnderscore != 0; }
    void SetSpaceToUnderScore(bool v) { options_.SpaceToUnderscore = v ? 1 : 0; }
    bool PromptToOverwrite() const { return options_.PromptToOverwrite != 0; }
    void SetPromptToOverwrite(bool v) { options_.PromptToOverwrite = v ? 1 : 0; }
    long MessageLevel() const { return options_.fQuiet; }
    void SetMessageLevel(long v) { options_.fQuiet = static_cast<int>(v); }
    bool TestZip() const { return options_.ntflag != 0; }
    void SetTestZip(bool v) { options_.ntflag = v ? 1 : 0; }
    bool UseFolderNames() const { return options_.ndflag != 0; }
    void SetUseFolderNames(bool v) { options_.ndflag = v ? 1 : 0; }
    bool OverwriteExisting() const { return options_.noflag != 0; }
    void SetOverwriteExisting(bool v) { options_.noflag = v ? 1 : 0; }
    bool ConvertCRToCRLF() const { return options_.naflag != 0; }
    void SetConvertCRToCRLF(bool v) { options_.naflag = v ? 1 : 0; }
    bool CaseSensitiveFileNames() const { return options_.C_flag != 0; }
    void SetCaseSensitiveFileNames(bool v) { options_.C_flag = v ? 1 : 0; }
    // Threads that extract members at once; 0 lets the engine choose, and below 0
    // the members are extracted on the calling thread.
    long Workers() const { return options_.nWorkers; }
    void SetWorkers(long v) { options_.nWorkers = static_cast<int>(v); }
    // The unzip folder is a scratch folder, whose files a crash may lose: only
    // files placed beside their targets are flushed to the disk one by one.
    void SetScratchFolder(bool v) { options_.scratch = v ? 1 : 0; }

    // Appends every member of ZipFile to the listing, all selected, and reads
    // the comment. A file that is not a ZIP archive lists nothing.
    // Throws mailstow::Error (source "<program>.VBUnzip") when the run cannot start.
    void Directory();
    // Extracts the selected members (all when all are selected) into
    // UnzipFolder. Does nothing when ZipFile is empty. Returns true when the
    // engine's status was not 0, i.e. something was not extracted.
    bool Unzip();
    // The engine's status of the last run (0 success, -1 failed to start).
    long Status() const { return status_; }

    long FileCount() const { return static_cast<long>(members_.size()); }
    // Entry accessors take the entry number from 1; out of range throws mailstow::Error.
    std::string Filename(long n) const { return At(n).Filename; }
    std::string FileDirectory(long n) const { return At(n).FileDirectory; }
    long FileSize(long n) const { return At(n).FileSize; }
    long FileCompressionRatio(long n) const { return At(n).FileCompressionRatio; }
    double FileDate(long n) const { return At(n).FileDate; }
    long FileCRC(long n) const { return At(n).FileCRC; }
    std::string FileCompressionMethod(long n) const { return At(n).FileCompressionMethod; }
    bool FileEncrypted(long n) const { return At(n).FileEncrypted; }
    bool FileSelected(long n) const { return At(n).FileSelected; }
    void SetFileSelected(long n, bool v);
    const std::vector<ZipMember>& Members() const { return members_; }

    // Entry n goes to target instead of below UnzipFolder, replacing what is there:
    // Unzip writes it beside target under a temporary name, and it takes its place
    // only when the owner commits what TakePlaced hands over (dropped, it goes).
    // Forgotten with the listing and by ClearPlacements.
    void SetPlacement(long n, const std::string& target);
    void ClearPlacements();
    std::vector<std::unique_ptr<AtomicFile>> TakePlaced() { return std::move(placed_); }

    const std::string& Comment() const { return comment_; }

    // The engine's version: libzip's numbers, its date unknown (0).
    void GetDllVersion(long& lMajor, long& lMinor, long& lRevision, double& dDate,
                       std::string& sExtraInfo) const;

    const UnzipOptions& Options() const { return options_; }
    UnzipOptions& Options() { return options_; }

  private:
    const ZipMember& At(long n) const;
    void AddMember(ZipMember m) { members_.push_back(std::move(m)); }

    std::string zipFile_;
    std::string unzipFolder_;
    UnzipOptions options_;
    std::vector<ZipMember> members_;
    std::string comment_;
    long status_ = 0;
    UnzipReceiver* receiver_ = nullptr;
    // By member name with "/".
    std::unordered_map<std::string, std::string> placements_;
    std::vector<std::unique_ptr<AtomicFile>> placed_;
    // mUnzip fills the listing and the status.
    friend struct UnzipAccess;
};

} // namespace mailstow
