#pragma once

#include "backup/id_list.h"
#include "mailstore/Export.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// A backup archive read in place: its identity list, each identity's store files
// and the address book, taken member by member into a scratch file that vanishes
// when read, without restoring anything.
namespace mailstow::mailstore {

class BackupArchive {
  public:
    ~BackupArchive();
    // Nothing when the archive cannot be opened or holds no identity list; error
    // says why. needsPassword is set when a password was wanted and did not fit.
    static std::unique_ptr<BackupArchive> Open(const std::string& path,
                                               std::optional<std::string> password,
                                               std::string& error, bool& needsPassword);
    const std::vector<backup::IdRecord>& Identities() const { return identities_; }
    // The store files of an identity, by its key name.
    std::unique_ptr<StoreFiles> Store(const std::string& keyName);
    // The address book member, if the backup holds one.
    std::unique_ptr<ByteSource> AddressBook(std::string& error);
    std::unique_ptr<ByteSource> Member(long long index, std::string& error);

  private:
    BackupArchive() = default;
    void* za_ = nullptr;
    std::string password_;
    std::vector<backup::IdRecord> identities_;
    std::vector<std::string> names_; // member names, "/" separated
    std::vector<unsigned long long> sizes_;
};

} // namespace mailstow::mailstore
