#pragma once

#include "registry/HandleTable.h"
#include "registry/RegistryPrimitives.h"
#include "registry/foreign/ForeignSystem.h"
#include "registry/wine/WineRegFile.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

// The registry of a Wine prefix, read from and written to its own files:
// HKEY_CURRENT_USER is user.reg, HKEY_LOCAL_MACHINE system.reg (and
// HKEY_CLASSES_ROOT its Software\Classes). Changes stay in memory until Flush,
// which replaces each changed file as a whole.
namespace mailstow::reg::wine {

// True while a Wine server runs for the prefix: it holds the registry in memory
// and would write its own copy over ours when it ends.
bool WineServerRunning(const std::string& prefix);
// What the user is told when a prefix in use is to be written.
std::string WineServerRunningMessage(const std::string& prefix);

class WineRegistry final : public RegistryPrimitives {
  public:
    // Throws mailstow::Error when prefix is no Wine prefix or its files cannot be read.
    explicit WineRegistry(std::string prefix);
    ~WineRegistry() override;

    const std::string& Prefix() const { return prefix_; }
    bool Dirty() const { return dirty_[0] || dirty_[1]; }
    // Writes the changed files. Throws mailstow::Error when the prefix's Wine server
    // runs or another user could change the prefix's folder (nothing is written
    // then), or a file cannot be replaced.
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

    // The prefix user's environment variable (any letter case), UTF-8; "" when unset.
    std::string Variable(const std::string& name);
    // %NAME% replaced by the prefix user's variables, unknown names left standing;
    // "" when the result would be longer than Windows allows.
    std::string Expand(const std::string& text);

  private:
    // The user's home folder as a real path, where Wine links the shell folders.
    static std::filesystem::path HomeFolder();
    struct Handle {
        std::shared_ptr<WineKey> key;
        int hive = 0;
        std::uint32_t access = 0;
        std::size_t depth = 0; // levels below the file's root
    };
    struct Target {
        WineKey* key = nullptr;
        std::shared_ptr<WineKey> hold;
        int hive = 0;
        std::uint32_t access = 0;
        std::size_t depth = 0;
    };
    foreign::ForeignSource ForeignSource();
    long Resolve(RegKey key, Target& t);
    bool MayWrite();
    void Touch(WineKey& key, int hive);

    std::string prefix_;
    std::string files_[2];
    WineRegFile hives_[2];
    bool dirty_[2] = {false, false};
    std::shared_ptr<WineKey> classes_;
    HandleTable<Handle> handles_{0x2000};
    foreign::ForeignSystem system_;
    int writable_ = -1; // unknown until the first write
};

} // namespace mailstow::reg::wine
