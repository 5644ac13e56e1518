#pragma once

#include "registry/foreign/ForeignRegistry.h"
#include "registry/wine/WineRegFile.h"

#include <filesystem>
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

class WineRegistry final : public foreign::ForeignRegistry {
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

    // The prefix user's environment variable (any letter case), UTF-8; "" when unset.
    std::string Variable(const std::string& name);

  private:
    // The user's home folder as a real path, where Wine links the shell folders.
    static std::filesystem::path HomeFolder();
    static foreign::ForeignSource Source(WineRegistry* self);
    void Touch(WineKey& key, int hive);

    // The tree: one per file, each node a WineKey held by the place.
    long Root(RegKey root, Place& at) override;
    bool Gone(const Place& at) override;
    bool Child(Place& at, const std::string& name) override;
    long AddChild(Place& at, const std::string& name) override;
    long RemoveChild(const Place& parent, const Place& key, const std::string& name) override;
    long SubkeyName(const Place& at, std::uint32_t index, std::string& name) override;
    long ValueAt(const Place& at, std::uint32_t index, StoredValue& value) override;
    long FindValue(const Place& at, const std::string& name, StoredValue& value) override;
    long PutValue(const Place& at, StoredValue value) override;
    long RemoveValue(const Place& at, const std::string& name) override;
    bool Writable(const Place& at) override;

    std::string prefix_;
    std::string files_[2];
    WineRegFile hives_[2];
    bool dirty_[2] = {false, false};
    std::shared_ptr<WineKey> classes_;
    int writable_ = -1; // unknown until the first write
};

} // namespace mailstow::reg::wine
