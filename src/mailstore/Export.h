#pragma once

#include "mailstore/ByteSource.h"
#include "mailstore/MessageWriter.h"
#include "mailstore/TargetDir.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Export of an identity's message store and of the address book into a target
// folder: one folder per identity, the store's folder tree below it, and
// "contacts.vcf" beside them.
namespace mailstow::mailstore {

// The files of one store folder, wherever they are kept.
class StoreFiles {
  public:
    virtual ~StoreFiles() = default;
    virtual std::vector<std::string> Names() = 0;
    virtual std::uint64_t SizeOf(const std::string& name) = 0;
    virtual std::unique_ptr<ByteSource> Open(const std::string& name, std::string& error) = 0;
};

// The plain files of a folder on disk.
std::unique_ptr<StoreFiles> FolderStore(const std::string& folder);

class ExportObserver {
  public:
    virtual ~ExportObserver() = default;
    virtual void Progress(std::uint64_t done, std::uint64_t total) = 0;
};

struct ExportSummary {
    std::size_t folders = 0;
    std::size_t messages = 0;
    std::size_t recovered = 0;
    std::size_t contacts = 0;
    std::vector<std::string> problems; // what could not be read or written
};

// A folder of a store as the folder list places it.
struct StoreFolder {
    std::vector<std::string> path; // names from the top, UTF-8
    std::string file;              // store file name
    std::size_t messages = 0;
    bool holdsMessages = false; // false for the program's other files, such as pop3uidl.dbx
};

class Exporter {
  public:
    Exporter(TargetDir& target, ExportFormat format, bool recover, ExportObserver* observer)
        : target_(target), format_(format), recover_(recover), observer_(observer) {}

    // Adds the store's size to the progress' whole before any export begins.
    void Plan(StoreFiles& store, const std::vector<std::string>* only = nullptr);
    // only: the store files to export; null exports them all.
    void ExportIdentity(const std::string& name, StoreFiles& store,
                        const std::vector<std::string>* only = nullptr);
    void ExportContacts(ByteSource& addressBook);
    const ExportSummary& Summary() const { return summary_; }

  private:
    TargetDir& target_;
    ExportFormat format_;
    bool recover_;
    ExportObserver* observer_;
    ExportSummary summary_;
    std::uint64_t done_ = 0, total_ = 0;
};

// The folders of a store with their message counts, in tree order; problems
// receives what could not be read.
std::vector<StoreFolder> ListStore(StoreFiles& store, std::vector<std::string>& problems);

} // namespace mailstow::mailstore
