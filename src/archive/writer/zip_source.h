#pragma once

#include "archive/writer/DeflatePool.h"
#include "archive/writer/zip_engine.h"
#include "archive/writer/zip_walk.h"

#include "util/AtomicFile.h"
#include "util/ReadOnlyFile.h"

#include <zip.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The byte sources a Zip run gives libzip: the archive file, and one source for
// each file that goes into it.
namespace mailstow::zipengine {

enum class LineEnds { AsIs, CrlfToLf, LfToCrlf };

// Size of a file after line-end conversion: a pre-pass, so that libzip knows
// the size up front and needs no Zip64 fields for ordinary files.
bool ConvertedSize(const std::string& path, LineEnds mode, std::uint64_t& size);

// Decides store or deflate from a sample, the way Info-ZIP ends up storing
// what deflate cannot shrink; small files are judged whole.
bool ShouldStore(const FileItem& item, int level);

// The archive file. The archive that is there now is read through libzip's own
// file source; the new one is written through an AtomicFile, so that a failed or
// cancelled run leaves the old one as it was. Every byte written passes here:
// the run counts compressed sizes by the position, and the comment goes into the
// end record when the archive is committed.
struct ArchiveOutput {
    ArchiveOutput() { zip_error_init(&error); }
    ~ArchiveOutput() { zip_error_fini(&error); }
    ArchiveOutput(const ArchiveOutput&) = delete;
    ArchiveOutput& operator=(const ArchiveOutput&) = delete;

    // The source for zip_open_from_source, or nullptr (*failure says why). Freeing
    // it frees what it holds.
    zip_source_t* Create(const std::string& targetFile, zip_error_t* failure);

    zip_int64_t FromInner();
    zip_int64_t FromFile(int code);
    bool Write(const void* data, zip_uint64_t len);
    bool AppendComment();

    zip_source_t* inner = nullptr;
    std::unique_ptr<AtomicFile> file;
    std::string target;
    zip_error_t error;
    zip_uint64_t pos = 0;
    bool cancelled = false;
    // The last bytes written at the end of the archive: the end-of-central-
    // directory record, whose comment length the comment replaces.
    std::string tail;
    bool commentWanted = false;
    std::string commentBytes;
    const Callbacks* callbacks = nullptr;
};

struct MemberSource;

// What the sources of the members tell the run.
class MemberEvents {
  public:
    // The member's file is opened for the first time.
    virtual void Adding(const char* shown) = 0;
    virtual void OpenFailed(const char* shown) = 0;
    // Everything libzip made of the member is written: written bytes, without
    // the encryption header.
    virtual void Added(const MemberSource& member, std::uint64_t written) = 0;

  protected:
    ~MemberEvents() = default;
};

// The paths of a run's members one after another in big blocks: tens of
// thousands of them, without an allocation and a string object each.
class PathArena {
  public:
    // A copy of path, NUL-terminated, kept as long as the arena.
    const char* Keep(const std::string& path);

  private:
    static constexpr std::size_t kBlockSize = 64 * 1024;
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t used_ = kBlockSize;
};

// What every member of a run shares. libzip writes one member at a time, so the
// error of the member being written is the only one there is.
struct MemberRun {
    MemberRun() { zip_error_init(&error); }
    ~MemberRun() { zip_error_fini(&error); }
    MemberRun(const MemberRun&) = delete;
    MemberRun& operator=(const MemberRun&) = delete;

    MemberEvents* events = nullptr;
    ArchiveOutput* output = nullptr;
    // Set when the pool deflates members; libzip then only encrypts and writes them.
    DeflatePool* pool = nullptr;
    zip_error_t error;
    LineEnds lineEnds = LineEnds::AsIs;
    std::uint8_t level = 6;
    bool encrypted = false;
};

// One file on disk, read in chunks as libzip asks: memory stays flat however
// large the file. A run may hold tens of thousands of these records.
struct MemberSource {
    MemberSource() = default;
    MemberSource(const MemberSource&) = delete;
    MemberSource& operator=(const MemberSource&) = delete;

    // A libzip source over this one; the run keeps this object alive until the
    // archive is closed.
    zip_source_t* Create(zip_t* za);
    zip_int64_t Read(char* out, zip_uint64_t len);
    // Raw deflate data from the pool, which reads the file itself.
    zip_int64_t ReadDeflated(char* out, zip_uint64_t len);

    // What only the member being written needs.
    struct Reading {
        ReadOnlyFile file;
        std::uint64_t delivered = 0;
        bool pendingCR = false;
        zip_uint64_t startPos = 0;
        std::vector<char> raw;
        DeflatePool::Piece piece;
        std::size_t pieceAt = 0;
    };

    // The member name as UTF-8 text, for messages.
    const char* Shown() const { return shownApart ? shownApart->c_str() : path + shownAt; }

    MemberRun* run = nullptr;
    const char* path = nullptr; // on disk, kept by the run
    // The shown name when it is not the end of the path.
    std::unique_ptr<std::string> shownApart;
    std::uint64_t size = 0;
    std::uint64_t dataSize = 0; // after line-end conversion
    std::int64_t mtime = 0;     // seconds since 1970-01-01 UTC
    std::unique_ptr<Reading> reading;
    std::uint32_t shownAt = 0;
    std::uint32_t poolId = 0;
    std::uint32_t crc = 0;
    std::uint16_t mode = 0; // POSIX permission bits
    bool pooled = false;    // the pool deflates it
    bool replaces = false;  // takes the place of a member the archive had
    bool eof = false;
    bool announced = false;
    bool stored = false;
};

} // namespace mailstow::zipengine
