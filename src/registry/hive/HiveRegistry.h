#pragma once

#include "registry/HandleTable.h"
#include "registry/RegistryPrimitives.h"
#include "registry/foreign/ForeignSystem.h"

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

class HiveRegistry final : public RegistryPrimitives {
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

    long OpenKey(RegKey parent, const std::string& subKey, std::uint32_t access,
                 RegKey* result) override;
    long CreateKey(RegKey parent, const std::string& subKey, std::uint32_t access, RegKey* result,
                   bool* created = nullptr) override;
    long CloseKey(RegKey key) override;
    long DeleteKey(RegKey parent, const std::string& subKey) override;
    long DeleteValue(RegKey key, const std::string& valueName) override;
    long EnumKey(RegKey key, std::uint32_t index, char* name, std::uint32_t* nameChars) override;
    long EnumValue(RegKey key, std::uint32_t index, char* name, std::uint32_t* nameChars,
                   std::uint32_t* type, std::uint8_t* data, std::uint32_t* dataBytes) override;
    long QueryValue(RegKey key, const std::string& valueName, std::uint32_t* type,
                    std::uint8_t* data, std::uint32_t* dataBytes) override;
    long SetValue(RegKey key, const std::string& valueName, std::uint32_t type,
                  const std::uint8_t* data, std::uint32_t dataBytes) override;
    std::uint32_t ExpandEnvironment(const char* src, char* dst, std::uint32_t size) override;
    std::string HostPath(const std::string& path) override;
    std::string WindowsPath(const std::string& hostPath) override;
    std::optional<UserFolders> OtherMachineUserFolders() override { return ReadUserFolders(*this); }

    // The old user's environment variable (any letter case), UTF-8; "" when unknown.
    std::string Variable(const std::string& name);
    // %NAME% replaced by the old user's variables, unknown names left standing; ""
    // when the result would be longer than Windows allows.
    std::string Expand(const std::string& text);
    // The old user's profile folder as a Windows path; "" when it cannot be told.
    const std::string& Profile() const { return profile_; }

  private:
    // Where a handle points: a node of one of the hives, or HKEY_LOCAL_MACHINE
    // itself, which holds nothing but Software.
    struct Node {
        int hive = 0;
        std::size_t node = 0;
        std::uint32_t access = 0;
        std::size_t depth = 0; // levels below the root it was reached from
    };
    long Resolve(RegKey key, Node& n);
    long Walk(Node& n, const std::vector<std::string>& parts, std::size_t count);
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
    HandleTable<Node> handles_{0x3000};
    std::string profile_;
    foreign::ForeignSystem system_;
};

} // namespace mailstow::reg::hive
