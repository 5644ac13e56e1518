#pragma once

#include "registry/HandleTable.h"
#include "registry/RegistryPrimitives.h"
#include "registry/foreign/ForeignSystem.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// The registry of another Windows system kept as a tree in its own files (a Wine
// prefix, an old disk's hives). The advapi32 calls are answered here once: handles,
// access bits, depth, the buffer protocol, ANSI names and data, the drive map and the
// variables. A backend only walks and changes its tree, in UTF-8 names and data as
// stored (texts in UTF-16LE).
namespace mailstow::reg::foreign {

class ForeignRegistry : public RegistryPrimitives {
  public:
    long OpenKey(RegKey parent, const std::string& subKey, std::uint32_t access,
                 RegKey* result) final;
    long CreateKey(RegKey parent, const std::string& subKey, std::uint32_t access, RegKey* result,
                   bool* created = nullptr) final;
    long CloseKey(RegKey key) final;
    long DeleteKey(RegKey parent, const std::string& subKey) final;
    long DeleteValue(RegKey key, const std::string& valueName) final;
    long EnumKey(RegKey key, std::uint32_t index, char* name, std::uint32_t* nameChars) final;
    long EnumValue(RegKey key, std::uint32_t index, char* name, std::uint32_t* nameChars,
                   std::uint32_t* type, std::uint8_t* data, std::uint32_t* dataBytes) final;
    long QueryValue(RegKey key, const std::string& valueName, std::uint32_t* type,
                    std::uint8_t* data, std::uint32_t* dataBytes) final;
    long SetValue(RegKey key, const std::string& valueName, std::uint32_t type,
                  const std::uint8_t* data, std::uint32_t dataBytes) final;
    std::uint32_t ExpandEnvironment(const char* src, char* dst, std::uint32_t size) final;
    std::string HostPath(const std::string& path) final;
    std::string WindowsPath(const std::string& hostPath) final;
    std::optional<UserFolders> OtherMachineUserFolders() final { return ReadUserFolders(*this); }

    // %NAME% replaced by the other user's variables, unknown names left standing; ""
    // when the result would be longer than Windows allows.
    std::string Expand(const std::string& text);

    // A key of the tree: which of the backend's trees, its node there, and what keeps
    // the node alive while a handle points at it (may be null).
    struct Place {
        int tree = 0;
        std::uintptr_t node = 0;
        std::shared_ptr<void> hold;
        std::uint32_t access = 0;
        std::size_t depth = 0; // levels below the root it was reached from
    };
    struct StoredValue {
        std::string name; // UTF-8
        std::uint32_t type = 0;
        std::string data; // as stored
    };

  protected:
    // firstHandle: the backend's first handle number, apart from the others'.
    ForeignRegistry(RegKey firstHandle, ForeignSource source);

    // What a predefined root is in this system; 2 when it has none.
    virtual long Root(RegKey root, Place& at) = 0;
    // True once the key a handle holds has been deleted.
    virtual bool Gone(const Place& at) = 0;
    // Moves at to its subkey of that name (any letter case); false when there is none.
    virtual bool Child(Place& at, const std::string& name) = 0;
    // Adds the subkey and moves at to it; 5 when at may not be changed.
    virtual long AddChild(Place& at, const std::string& name) = 0;
    // Deletes key, parent's subkey of that name; 5 when it has subkeys or may not go.
    virtual long RemoveChild(const Place& parent, const Place& key, const std::string& name) = 0;
    // The index-th subkey's name; 259 past the last.
    virtual long SubkeyName(const Place& at, std::uint32_t index, std::string& name) = 0;
    // The index-th value; 259 past the last.
    virtual long ValueAt(const Place& at, std::uint32_t index, StoredValue& value) = 0;
    // The value of that name (any letter case); 2 when there is none.
    virtual long FindValue(const Place& at, const std::string& name, StoredValue& value) = 0;
    // Sets, or adds, a value of at; at is writable.
    virtual long PutValue(const Place& at, StoredValue value) = 0;
    // Removes the value of that name; at is writable; 2 when there is none.
    virtual long RemoveValue(const Place& at, const std::string& name) = 0;
    // True when at's tree may be changed.
    virtual bool Writable(const Place& at) = 0;

  private:
    long Resolve(RegKey key, Place& at);

    HandleTable<Place> handles_;
    ForeignSystem system_;
};

} // namespace mailstow::reg::foreign
