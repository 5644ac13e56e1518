#pragma once

#include "registry/RegValue.h"
#include "registry/RegistryPrimitives.h"
#include "registry/registry_dump.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace mailstow {
class Prompter;
}

namespace mailstow::reg {

// Typed access to the registry for one caller at a time. The current key is
// KeyRoot + "\" + Subkey under hKey. Texts here are UTF-8; they cross to the
// registry as ANSI. SaveKey and RestoreKey change the three properties, so set
// them again before each use.
class RegistryRoutines {
  public:
    RegistryRoutines();
    explicit RegistryRoutines(RegistryPrimitives& primitives);

    // The registry these routines read and write.
    RegistryPrimitives& Primitives() const { return P(); }

    std::uint32_t hKey = 0;
    std::string KeyRoot;
    std::string Subkey;

    // Busy pointer while SaveKey runs; optional.
    void SetPrompter(Prompter* prompter) { prompter_ = prompter; }

    bool KeyExists();
    // Creates (or opens) KeyRoot + "\" + keyName with every missing parent;
    // without an argument keyName is Subkey.
    bool CreateKey();
    bool CreateKey(const std::string& keyName);
    // Deletes KeyRoot + "\" + keyName (a key without subkeys); the registry's code.
    long DeleteKey(const std::string& keyName);
    // Deletes a value of the current key; 0 or the registry's code (2: no such value).
    long DeleteValue(const std::string& valueName);

    // Subkey names of keyName under root, in the registry's order; empty when the
    // key cannot be opened. An empty keyName lists the root itself.
    std::vector<std::string> EnumRegistryKeys(std::uint32_t root, const std::string& keyName);
    std::vector<RegEntry> EnumRegistryValuesEx(std::uint32_t root, const std::string& keyName);
    // The same values with their type codes and bytes as stored.
    std::vector<RegRawEntry> EnumRegistryValuesRaw(std::uint32_t root, const std::string& keyName);

    // Whether the current key can be opened for reading and holds this value.
    bool ValueExists(const std::string& valueName);
    // One value of the current key: kErrorText when the key cannot be opened, the
    // default when the value is missing or unreadable.
    RegValue GetRegistryValue(const std::string& valueName, const RegValue& defaultValue = {});
    // Writes one value of the current key (dType 1, 2, 7 text; 3 bytes; 4 integer;
    // any other stores nothing). Throws mailstow::Error when value does not
    // convert to dType.
    bool SetRegistryValue(const std::string& valueName, const RegValue& value, std::uint32_t dType);

    // The text up to its first NUL, also stored back into text.
    static std::string TrimNull(std::string& text);

    // Registry dump writer (in registry_dump.cpp): true when it completes; throws
    // mailstow::Error when the file cannot be written or a value cannot be read or
    // carried by it.
    bool SaveKey(const std::string& sKeyName, const std::string& sRegFile, std::uint32_t root,
                 bool bIncludeSubKeys, bool bAppendToFile);
    // Registry dump reader (in registry_dump.cpp): false (nothing written) for a
    // missing file or one that is not a dump. Writes only at or below sKeyName.
    // Throws mailstow::Error naming the line for bad hex or dword data, or a key
    // path beyond Windows' limits.
    bool RestoreKey(const std::string& sKeyName, const std::string& sFileName,
                    std::uint32_t lPredefinedKey);

  private:
    // What EnumValuesAnsi reports as the unread index when it read every value.
    static constexpr std::uint32_t kAllRead = 0xFFFFFFFFu;
    struct RawValue {
        std::string name; // ANSI
        std::uint32_t type;
        std::string data;
    };
    RegistryPrimitives& P() const;
    std::string CurrentKeyAnsi() const;
    std::vector<std::string> EnumKeysAnsi(std::uint32_t root, const std::string& keyAnsi);
    // unreadIndex, when given, gets the index of a value that could not be read
    // (kAllRead when the enumeration reached its end).
    std::vector<RawValue> EnumValuesAnsi(std::uint32_t root, const std::string& keyAnsi,
                                         std::uint32_t* unreadIndex = nullptr);
    bool SetRaw(RegKey key, const std::string& nameAnsi, std::uint32_t type,
                const std::string& data);
    std::string DumpBlock(const std::string& keyAnsi, std::uint32_t root,
                          const std::string& savedRootAnsi);
    void SaveTree(std::FILE* out, const std::string& file, const std::string& keyAnsi,
                  std::uint32_t root, const std::string& savedRootAnsi, bool includeSubKeys);

    RegistryPrimitives* prims_; // null: the platform registry, looked up at each call
    Prompter* prompter_ = nullptr;
};

} // namespace mailstow::reg
