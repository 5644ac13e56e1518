#pragma once

#include "mailstore/ByteSource.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Reads the message stores (.dbx) of the old mail program, versions 5 and 6, and
// their folder list (Folders.dbx). Every offset and length is checked against the
// file; the index tree is walked without recursion, with a limit on its depth and
// on the nodes it may hold, and a node or block seen twice ends that walk. A
// damaged file gives what can be read and records in Problems() what could not.
namespace mailstow::mailstore {

inline constexpr std::uint32_t kDbxHeaderSize = 0x24bc;
inline constexpr std::uint32_t kDbxNodeSize = 0x27c;
inline constexpr std::uint32_t kDbxBlockHeader = 0x10;
inline constexpr std::uint32_t kDbxBlockBody = 0x200;
inline constexpr std::uint32_t kDbxFlagRead = 0x80;

enum class DbxKind { Messages, Folders, Other };

// A message as the index records it.
struct DbxMessage {
    std::uint32_t record = 0; // offset of its info record
    std::uint32_t index = 0;
    std::uint32_t flags = 0;
    std::uint32_t firstBlock = 0;
    std::int64_t unixTime = 0; // when received (or sent); 0 when not recorded
    bool Read() const { return (flags & kDbxFlagRead) != 0; }
};

struct DbxFolder {
    std::uint32_t id = 0;
    std::uint32_t parent = 0xffffffffu;
    std::string name; // UTF-8
    std::string file; // the store file's name, UTF-8
};

// The fields of one info record: index number to its bytes (a value stored in the
// entry itself comes back as its four little-endian bytes).
struct DbxFields {
    std::vector<std::pair<std::uint8_t, std::string>> fields;
    const std::string* Find(std::uint8_t index) const;
    std::optional<std::uint32_t> Int(std::uint8_t index) const;
    std::optional<std::string> Text(std::uint8_t index) const; // up to the first NUL
};

class DbxReader {
  public:
    explicit DbxReader(ByteSource& source) : src_(source) {}

    // Checks the header. False when this is no store of a known kind.
    bool Open();
    DbxKind Kind() const { return kind_; }
    std::uint32_t Version() const { return version_; }
    std::uint32_t RecordedCount() const { return recordedCount_; }

    // Every record the index tree points to, in the tree's order. The visitor may
    // stop the walk by returning false.
    void ForEachRecord(const std::function<bool(std::uint32_t record)>& visit);
    std::optional<DbxFields> ReadFields(std::uint32_t record);

    std::vector<DbxMessage> Messages();
    std::vector<DbxFolder> Folders();

    // Streams a message's text, block after block, to sink. blocks, when given,
    // receives the offset of every block read. False when the chain breaks (a
    // block outside the file, a bad header, a loop); what came before was sent.
    bool ReadMessage(std::uint32_t firstBlock,
                     const std::function<bool(const char* data, std::size_t size)>& sink,
                     std::vector<std::uint32_t>* blocks = nullptr);

    // Message chains in the file that no indexed message reaches (reached: the
    // sorted offsets of the blocks the indexed messages used), deleted messages
    // included: the first block of each chain, in file order, each chain once.
    std::vector<std::uint32_t> FindUnreachedChains(const std::vector<std::uint32_t>& reached);

    const std::vector<std::string>& Problems() const { return problems_; }
    void AddProblem(std::string text);

  private:
    bool ReadU32(std::uint64_t offset, std::uint32_t& value);

    ByteSource& src_;
    DbxKind kind_ = DbxKind::Other;
    std::uint32_t version_ = 0;
    std::uint32_t recordedCount_ = 0;
    std::uint32_t root_ = 0;
    std::vector<std::string> problems_;
};

} // namespace mailstow::mailstore
