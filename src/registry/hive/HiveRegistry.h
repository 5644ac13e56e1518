#pragma once

#include "registry/foreign/ForeignRegistry.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

struct hive_h;

// The registry of a Windows installation that is not running, read from its hive
// files with hivex: HKEY_CURRENT_USER is a user's NTUSER.DAT, and
// HKEY_LOCAL_MACHINE\Software the SOFTWARE hive when one is given (read only).
// Changes stay in memory until Flush, which replaces NTUSER.DAT as a whole.
namespace mailstow::reg {
class HeldFolder;
}

namespace mailstow::reg::hive {

// A drive letter of the old system and the folder where that drive's files are now.
struct DriveMapping {
    char letter = 'C'; // upper case
    std::string folder;
};
// "C:=/mnt/old" (any letter case); nullopt when text is no such mapping.
std::optional<DriveMapping> ParseDriveMapping(std::string_view text);

struct HiveFiles {
    std::string user;     // NTUSER.DAT
    std::string software; // SOFTWARE, or ""
    std::vector<DriveMapping> drives;
};

class HiveRegistry final : public foreign::ForeignRegistry {
  public:
    // Opens the hives, for writing NTUSER.DAT when writable. Throws mailstow::Error
    // naming the file when one cannot be read, is damaged or is no hive; the file
    // is left as it was.
    HiveRegistry(HiveFiles files, bool writable);
    ~HiveRegistry() override;
    HiveRegistry(const HiveRegistry&) = delete;
    HiveRegistry& operator=(const HiveRegistry&) = delete;

    bool Dirty() const { return dirty_; }
    // Writes NTUSER.DAT anew, keeping the file as it was before the first write
    // as NTUSER.DAT.mailstow-bak. Throws mailstow::Error naming the file when it
    // cannot be replaced; it is then left as it was. A hive that another user could
    // change (its file or folder theirs, or writable by them) is never written:
    // what is written there could be swapped between two steps.
    void Flush();

    // The old user's environment variable (any letter case), UTF-8; "" when unknown.
    std::string Variable(const std::string& name);
    // The old user's profile folder as a Windows path; "" when it cannot be told.
    const std::string& Profile() const { return profile_; }

  private:
    static foreign::ForeignSource Source(HiveRegistry* self);

    // The trees: NTUSER.DAT, SOFTWARE, and HKEY_LOCAL_MACHINE itself above it, which
    // holds nothing but Software. A node is hivex's number for it.
    long Root(RegKey root, Place& at) override;
    bool Child(Place& at, const std::string& name) override;
    long SubkeyName(const Place& at, std::uint32_t index, std::string& name) override;
    long ValueAt(const Place& at, std::uint32_t index, StoredValue& value) override;
    long FindValue(const Place& at, const std::string& name, StoredValue& value) override;
    // Only NTUSER.DAT changes, and only when opened to be written.
    bool Writable(const Place& at) override;
    long AddChild(Place& at, const std::string& name) override;
    long PutValue(const Place& at, StoredValue value) override;
    long RemoveValue(const Place& at, const std::string& name) override;
    // A deleted key's node number is remembered: hivex frees it, handles keep it.
    long RemoveChild(const Place& parent, const Place& key, const std::string& name) override;
    bool Gone(const Place& at) override;

    std::string ReadText(int hive, std::string_view path, const std::string& value);
    std::string FindProfile();
    std::string DriveFolder(char letter) const;
    void Close();

    HiveFiles files_;
    hive_h* hives_[2] = {nullptr, nullptr};
    // NTUSER.DAT's folder and the file as it was read, held from the start.
    std::unique_ptr<HeldFolder> folder_;
    int userFd_ = -1;
    std::string userName_;
    bool writable_ = false;
    bool dirty_ = false;
    std::set<std::size_t> deleted_;
    std::string profile_;
};

} // namespace mailstow::reg::hive
