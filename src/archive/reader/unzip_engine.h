#pragma once

#include "archive/reader/cUnzip.h"

#include "util/AtomicFile.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The UnZip engine over libzip, with the UnZip 5.4 library's calling shape:
// wanted and excluded names, the option record, a record of callbacks, and
// Info-ZIP's status codes.
namespace mailstow::unzipengine {

struct Callbacks {
    int (*print)(const char* text, unsigned long length) = nullptr;
    int (*replace)(const char* file) = nullptr;
    int (*password)(char* buffer, int size, const char* prompt, const char* name) = nullptr;
    void (*member)(const std::string& name, const ZipMember& fields) = nullptr;
    // Before the members of a listing: how many there are at most.
    void (*listing)(std::uint64_t count) = nullptr;
    int (*service)(const char* name, unsigned long size) = nullptr;
    // Called every few dozen milliseconds while the run waits for its workers.
    void (*idle)() = nullptr;
    // Before each idle call: how much of the members the workers hold, not yet
    // reported through print, is written, counted in members (half of one: 0.5).
    void (*share)(double members) = nullptr;
    // Filled in by the engine: the archive comment as ANSI bytes.
    std::string comment;
    // Where a member (its name with "/") goes instead of below the extraction
    // folder, or "". Such a member replaces what is there without asking: it is
    // written and flushed under a temporary name beside its place and handed to
    // placed, which renames it when the caller commits it.
    std::function<std::string(const std::string& name)> placement;
    std::vector<std::unique_ptr<AtomicFile>>* placed = nullptr;
};

inline constexpr long kOk = 0;
inline constexpr long kWarn = 1;
inline constexpr long kErr = 2;
inline constexpr long kBadErr = 3;
inline constexpr long kNoZip = 9;
inline constexpr long kFind = 11;
inline constexpr long kDisk = 50;
inline constexpr long kAborted = 80;
inline constexpr long kUnsupported = 81;
inline constexpr long kBadPassword = 82;

// Members are extracted on this many threads unless the options ask otherwise;
// each thread reads the archive's listing for itself, so that of an archive with
// more than kParallelEntries / kWorkers members fewer threads are used, and
// beyond kParallelEntries members none: the caller's thread extracts them.
inline constexpr int kWorkers = 2;
inline constexpr std::int64_t kParallelEntries = 20000;

inline constexpr int kPasswordBufferSize = 81;
// Wrong passwords accepted for one member before it is skipped.
inline constexpr int kPasswordTries = 3;

// Against compression bombs: a member that declares more than kMaxExpansion
// times its compressed size, or that would take the run's members together past
// kMaxExpansion times the archive's size, is not extracted. Below
// kExpansionAllowance bytes neither rule applies. Deflate cannot expand more
// than 1032-fold, so no member our writer makes, a file of zeros included, ever
// reaches the limit; beyond it, members share their data or use other methods.
inline constexpr std::uint64_t kMaxExpansion = 1100;
inline constexpr std::uint64_t kExpansionAllowance = 1024 * 1024;

// Archives of more members are refused (mailstow::Error) before they are read:
// each member listed costs memory, and a backup never comes near this.
inline constexpr std::uint64_t kMaxMembers = 100000;

long SingleEntryUnzip(const std::vector<std::string>& wanted,
                      const std::vector<std::string>& excluded, const UnzipOptions& dcl,
                      Callbacks& callbacks);

// True when a member name would leave the extraction folder: absolute, with a
// drive letter, or with a ".." component ("/" and "\" both separate).
bool UnsafeMemberName(const std::string& name);

// libzip's version numbers.
void Version(long& major, long& minor, long& revision);

} // namespace mailstow::unzipengine
