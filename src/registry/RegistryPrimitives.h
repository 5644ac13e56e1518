#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The registry as the operating system offers it: the nine ANSI key and value
// functions of advapi32 and the environment expansion, with Win32 result codes.
// Windows passes them straight through; elsewhere the registry store stands in.
// Names, paths and data are ANSI bytes (see codec::ToAnsi) at this level.
namespace mailstow::reg {

// A key handle: one of the predefined roots or a handle an Open/Create returned.
using RegKey = std::uint64_t;

// Predefined roots, as their 32-bit handle values.
inline constexpr std::uint32_t kHkeyClassesRoot = 0x80000000u;
inline constexpr std::uint32_t kHkeyCurrentUser = 0x80000001u;
inline constexpr std::uint32_t kHkeyLocalMachine = 0x80000002u;
inline constexpr std::uint32_t kHkeyUsers = 0x80000003u;
inline constexpr std::uint32_t kHkeyCurrentConfig = 0x80000005u;

// Type codes.
inline constexpr std::uint32_t kRegNone = 0;
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegDwordBigEndian = 5;
inline constexpr std::uint32_t kRegLink = 6;
inline constexpr std::uint32_t kRegMultiSz = 7;
inline constexpr std::uint32_t kRegQword = 11;

// Access masks.
inline constexpr std::uint32_t kKeyRead = 0x20019u;
inline constexpr std::uint32_t kKeyWrite = 0x20006u;
inline constexpr std::uint32_t kKeyAllAccess = 0xF003Fu;

// Win32 result codes.
inline constexpr long kErrorSuccess = 0;
inline constexpr long kErrorFileNotFound = 2;
inline constexpr long kErrorAccessDenied = 5;
inline constexpr long kErrorInvalidHandle = 6;
inline constexpr long kErrorInvalidParameter = 87;
inline constexpr long kErrorBadPathname = 161;
inline constexpr long kErrorMoreData = 234;
inline constexpr long kErrorNoMoreItems = 259;
inline constexpr long kErrorKeyDeleted = 1018;
inline constexpr long kErrorRegistryIoFailed = 1016;

// Longest key or value name the enumeration buffers take, terminator included.
inline constexpr std::uint32_t kMaxNameChars = 260;

// Where a registry's user keeps files, as that registry's programs name them (UTF-8).
struct UserFolders {
    std::string profile;   // "C:\users\ann"; "" when unknown
    std::string documents; // "C:\users\ann\Documents"; "" when unknown
};

class RegistryPrimitives {
  public:
    virtual ~RegistryPrimitives() = default;

    // RegOpenKeyExA. An empty subKey opens parent again.
    virtual long OpenKey(RegKey parent, const std::string& subKey, std::uint32_t access,
                         RegKey* result) = 0;
    // RegCreateKeyExA (non-volatile, default security, no class): creates every
    // missing key on the way. created, when given, tells whether the key is new.
    virtual long CreateKey(RegKey parent, const std::string& subKey, std::uint32_t access,
                           RegKey* result, bool* created = nullptr) = 0;
    // RegCloseKey. Closing a predefined root is a no-op.
    virtual long CloseKey(RegKey key) = 0;
    // RegDeleteKeyA: only a key without subkeys (5 otherwise).
    virtual long DeleteKey(RegKey parent, const std::string& subKey) = 0;
    // RegDeleteValueA: 2 when there is no such value.
    virtual long DeleteValue(RegKey key, const std::string& valueName) = 0;
    // RegEnumKeyExA: *nameChars holds the buffer size in characters on entry and
    // the name's length without terminator on success; 234 when the buffer is
    // too small, 259 past the last subkey.
    virtual long EnumKey(RegKey key, std::uint32_t index, char* name, std::uint32_t* nameChars) = 0;
    // RegEnumValueA: as EnumKey for the name; type and data may be null. With a
    // data buffer too small the answer is 234 and *dataBytes the size needed.
    virtual long EnumValue(RegKey key, std::uint32_t index, char* name, std::uint32_t* nameChars,
                           std::uint32_t* type, std::uint8_t* data, std::uint32_t* dataBytes) = 0;
    // RegQueryValueExA: 2 when missing; 234 with the size needed when data is too
    // small; data null asks for type and size only.
    virtual long QueryValue(RegKey key, const std::string& valueName, std::uint32_t* type,
                            std::uint8_t* data, std::uint32_t* dataBytes) = 0;
    // RegSetValueExA: stores these bytes under this type code; for REG_SZ,
    // REG_EXPAND_SZ and REG_MULTI_SZ data whose count left out the terminator
    // (the last counted byte is not NUL, the one after it is), the terminator is
    // stored too, as Windows does. So text data must be readable one byte past
    // dataBytes (std::string::data() is).
    virtual long SetValue(RegKey key, const std::string& valueName, std::uint32_t type,
                          const std::uint8_t* data, std::uint32_t dataBytes) = 0;
    // ExpandEnvironmentStringsA: each %NAME% replaced by the variable's value,
    // unknown names left standing. Returns the characters needed, terminator
    // included (more than size when dst was too small), 0 on failure.
    virtual std::uint32_t ExpandEnvironment(const char* src, char* dst, std::uint32_t size) = 0;

    // Where a file path found in this registry's data (UTF-8) lies on this machine;
    // "" when it lies nowhere here. A registry whose programs run here answers the
    // path itself; one of another system's files maps it onto where they are now,
    // and answers "" (nowhere: not to be read nor written) for a path whose real
    // place, links followed, lies outside the folder its drive maps to.
    virtual std::string HostPath(const std::string& path) { return path; }
    // The path by which this registry's programs reach a file of this machine; ""
    // when they cannot reach it.
    virtual std::string WindowsPath(const std::string& hostPath) { return hostPath; }
    // The folders of this registry's user when the registry is another machine's (a
    // Wine prefix's, an old disk's); nothing when it is this machine's own, whose
    // user's folders are this machine's.
    virtual std::optional<UserFolders> OtherMachineUserFolders() { return std::nullopt; }
};

// The user folders a registry's own data names: %USERPROFILE%, and the shell
// folders' "Personal" (else the profile's "Documents"), variables expanded.
UserFolders ReadUserFolders(RegistryPrimitives& registry);

// The registry of this platform: the Windows registry, or the registry store
// named by MAILSTOW_REGISTRY (reopened when the variable changes). Throws
// mailstow::Error naming the file when the store cannot be opened or is damaged.
RegistryPrimitives& PlatformRegistry();

// "HKEY_CURRENT_USER" for 0x80000001 ...; "" for any other handle.
const char* RootName(std::uint32_t root);
// The root of a long or short name ("HKEY_CURRENT_USER", "HKCU"), any letter case.
std::optional<std::uint32_t> ParseRoot(std::string_view name);
// Splits "HKCU\Software\X" into the root and "Software\X".
std::optional<std::uint32_t> SplitRootPath(std::string_view full, std::string* path);

} // namespace mailstow::reg
