#pragma once

#include <string>
#include <vector>

namespace mailstow {

class Prompter;

// What a cZip run reports to its owner, in the engine's order. bCancel,
// sPassword and sComment are filled in by the handler; the defaults answer
// nothing, which refuses password and comment requests.
class ZipReceiver {
  public:
    virtual ~ZipReceiver() = default;
    // Once per member after it is written; setting bCancel stops the run.
    virtual void Cancel(const std::string& sMsg, bool& bCancel) {
        (void)sMsg;
        (void)bCancel;
    }
    virtual void PasswordRequest(std::string& sPassword, long lMaxPasswordLength, bool bConfirm,
                                 bool& bCancel) {
        (void)sPassword;
        (void)lMaxPasswordLength;
        (void)bConfirm;
        (void)bCancel;
    }
    virtual void CommentRequest(std::string& sComment, bool& bCancel) {
        (void)sComment;
        (void)bCancel;
    }
    // "  adding: NAME", then " (deflated N%)" or " (stored 0%)", engine errors.
    virtual void Progress(long lCount, const std::string& sMsg) {
        (void)lCount;
        (void)sMsg;
    }
};

// The Zip engine's option record; every flag is 0 or 1 unless noted.
struct ZipOptions {
    std::string szRootDir; // BasePath
    int fSuffix = 0;
    int fEncrypt = 0;
    int fSystem = 0; // include hidden and system files
    int fVolume = 0; // store the volume label
    int fExtra = 0;
    int fNoDirEntries = 0; // write no folder entries
    int fExcludeDate = 0;
    int fIncludeDate = 0;
    int fVerbose = 0;
    int fQuiet = 0;
    int fCRLF_LF = 0;
    int fLF_CRLF = 0;
    int fJunkDir = 0; // drop folder names from member names
    int fGrow = 0;    // append to an existing archive
    int fForce = 0;
    int fMove = 0;
    int fDeleteEntries = 0;
    int fUpdate = 0;  // replace members only by newer files, add new ones
    int fFreshen = 0; // replace members only by newer files, add none
    int fJunkSFX = 0;
    int fLatestTime = 0;
    int fComment = 0; // ask for an archive comment
    int fOffsets = 0;
    int fPrivilege = 0;
    int fEncryption = 0;
    int fRecurse = 0; // 0 none, 1 -r, 2 -R (patterns matched in every folder)
    int fRepair = 0;
    char fLevel = 0; // compression level '0'..'9'; 0 = the engine's default
};

// The archive writer: packs the files below BasePath that match the file
// specifications into ZipFile, optionally encrypted and with a comment.
// The archive is built in a temporary file beside ZipFile and takes its place
// only when complete, so a failed or cancelled run leaves no trace.
class cZip {
  public:
    static constexpr long kMaxFileSpecs = 1022;

    cZip() = default;
    explicit cZip(Prompter* prompter) : prompter_(prompter) {}

    // Events go here; one receiver per instance (may be null).
    void SetReceiver(ZipReceiver* receiver) { receiver_ = receiver; }
    ZipReceiver* Receiver() const { return receiver_; }
    // Errors around the engine call are shown through it (critical icon).
    void SetPrompter(Prompter* prompter) { prompter_ = prompter; }
    Prompter* GetPrompter() const { return prompter_; }

    const std::string& ZipFile() const { return zipFile_; }
    void SetZipFile(const std::string& v) { zipFile_ = v; }
    const std::string& BasePath() const { return options_.szRootDir; }
    void SetBasePath(const std::string& v) { options_.szRootDir = v; }

    bool Encrypt() const { return options_.fEncrypt != 0; }
    void SetEncrypt(bool v) { options_.fEncrypt = v ? 1 : 0; }
    bool AddComment() const { return options_.fComment != 0; }
    void SetAddComment(bool v) { options_.fComment = v ? 1 : 0; }
    bool IncludeSystemAndHiddenFiles() const { return options_.fSystem != 0; }
    void SetIncludeSystemAndHiddenFiles(bool v) { options_.fSystem = v ? 1 : 0; }
    bool StoreVolumeLabel() const { return options_.fVolume != 0; }
    void SetStoreVolumeLabel(bool v) { options_.fVolume = v ? 1 : 0; }
    bool StoreDirectories() const { return options_.fNoDirEntries == 0; }
    void SetStoreDirectories(bool v) { options_.fNoDirEntries = v ? 0 : 1; }
    bool StoreFolderNames() const { return options_.fJunkDir == 0; }
    void SetStoreFolderNames(bool v) { options_.fJunkDir = v ? 0 : 1; }
    bool RecurseSubDirs() const { return options_.fRecurse != 0; }
    void SetRecurseSubDirs(bool v) { options_.fRecurse = v ? 2 : 0; }
    bool UpdateOnlyIfNewer() const { return options_.fUpdate != 0; }
    void SetUpdateOnlyIfNewer(bool v) { options_.fUpdate = v ? 1 : 0; }
    bool FreshenFiles() const { return options_.fFreshen != 0; }
    void SetFreshenFiles(bool v) { options_.fFreshen = v ? 1 : 0; }
    bool ConvertCRLFToLF() const { return options_.fCRLF_LF != 0; }
    void SetConvertCRLFToLF(bool v) { options_.fCRLF_LF = v ? 1 : 0; }
    bool ConvertLFToCRLF() const { return options_.fLF_CRLF != 0; }
    void SetConvertLFToCRLF(bool v) { options_.fLF_CRLF = v ? 1 : 0; }
    bool AllowAppend() const { return options_.fGrow == 1; }
    void SetAllowAppend(bool v) { options_.fGrow = v ? 1 : 0; }
    // 0: verbose, 1: quiet, 2: neither; other values are ignored.
    long MessageLevel() const;
    void SetMessageLevel(long v);

    void ClearFileSpecs() { specs_.clear(); }
    void AddFileSpec(const std::string& sSpec) { specs_.push_back(sSpec); }
    long FileSpecCount() const { return static_cast<long>(specs_.size()); }
    // Entry nIndex, from 1; throws mailstow::Error when out of range.
    std::string FileSpec(long nIndex) const;

    // Archives the specifications; the result code is kept for Success.
    void Zip();
    // Removes the members matching the specifications from ZipFile.
    void Delete();
    bool Success() const { return result_ == 0; }
    long ResultCode() const { return result_; }

    const ZipOptions& Options() const { return options_; }
    ZipOptions& Options() { return options_; }
    const std::vector<std::string>& FileSpecs() const { return specs_; }

  private:
    static ZipOptions InitialOptions() {
        ZipOptions o;
        o.fNoDirEntries = 1;
        o.fJunkDir = 1;
        return o;
    }

    std::string zipFile_;
    // Folder entries and folder names are off until asked for.
    ZipOptions options_ = InitialOptions();
    std::vector<std::string> specs_;
    long result_ = 0;
    ZipReceiver* receiver_ = nullptr;
    Prompter* prompter_ = nullptr;
};

} // namespace mailstow
