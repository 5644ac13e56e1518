/*
 * Carries out the registry interface with the ANSI calls of the Windows API. A key enters as a
 * RegKey number, ToHkey turns it into a handle for the call, and FromHkey turns a newly opened
 * handle back into a number. The API's status codes are returned unchanged, and output sizes go
 * through local DWORDs that are copied back afterwards. The backend keeps no list of open keys, so
 * whoever opens a key has to close it.
 */
#include "registry/RegistryPrimitives.h"

#include <windows.h>

namespace mailstow::reg {

namespace {

// The roots travel as their 32-bit values; Windows' own handles for them are
// those values sign-extended.
HKEY ToHkey(RegKey key) {
    switch (key) {
    case kHkeyClassesRoot:
        return HKEY_CLASSES_ROOT;
    case kHkeyCurrentUser:
        return HKEY_CURRENT_USER;
    case kHkeyLocalMachine:
        return HKEY_LOCAL_MACHINE;
    case kHkeyUsers:
        return HKEY_USERS;
    case kHkeyCurrentConfig:
        return HKEY_CURRENT_CONFIG;
    default:
        // Not a root, so the number is a handle that OpenKey or CreateKey gave out; it is only
        // cast back.
        return reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(key));
    }
}

RegKey FromHkey(HKEY h) {
    auto v = reinterpret_cast<ULONG_PTR>(h);
    // A root has to come back as its plain 32-bit constant, or comparing it with the kHkey values
    // would fail; any other handle travels as its own number.
    for (std::uint32_t root :
         {kHkeyClassesRoot, kHkeyCurrentUser, kHkeyLocalMachine, kHkeyUsers, kHkeyCurrentConfig})
        if (h == ToHkey(root))
            return root;
    return static_cast<RegKey>(v);
}

// The Windows registry itself: each call is the advapi32 function it is named after.
class Win32Registry final : public RegistryPrimitives {
  public:
    long OpenKey(RegKey parent, const std::string& subKey, std::uint32_t access,
                 RegKey* result) override {
        HKEY h = nullptr;
        LONG rc = RegOpenKeyExA(ToHkey(parent), subKey.c_str(), 0, access, &h);
        // On failure *result keeps whatever the caller had in it, so the return code must be
        // checked first.
        if (rc == ERROR_SUCCESS)
            *result = FromHkey(h);
        return rc;
    }

    long CreateKey(RegKey parent, const std::string& subKey, std::uint32_t access, RegKey* result,
                   bool* created) override {
        HKEY h = nullptr;
        DWORD disposition = 0;
        LONG rc = RegCreateKeyExA(ToHkey(parent), subKey.c_str(), 0, nullptr,
                                  REG_OPTION_NON_VOLATILE, access, nullptr, &h, &disposition);
        if (rc == ERROR_SUCCESS) {
            *result = FromHkey(h);
            // created may be null. It is written only on success, and is false when the key
            // existed already and was merely opened.
            if (created)
                *created = disposition == REG_CREATED_NEW_KEY;
        }
        return rc;
    }

    long CloseKey(RegKey key) override { return RegCloseKey(ToHkey(key)); }

    long DeleteKey(RegKey parent, const std::string& subKey) override {
        // RegDeleteKeyA refuses a key that still has subkeys, so a caller removing a tree has to
        // go from the leaves up.
        return RegDeleteKeyA(ToHkey(parent), subKey.c_str());
    }

    long DeleteValue(RegKey key, const std::string& valueName) override {
        return RegDeleteValueA(ToHkey(key), valueName.c_str());
    }

    long EnumKey(RegKey key, std::uint32_t index, char* name, std::uint32_t* nameChars) override {
        // nameChars goes both ways: the room in name going in, the length found coming out.
        DWORD n = nameChars ? *nameChars : 0;
        LONG rc = RegEnumKeyExA(ToHkey(key), index, name, nameChars ? &n : nullptr, nullptr,
                                nullptr, nullptr, nullptr);
        if (nameChars)
            *nameChars = n;
        return rc;
    }

    long EnumValue(RegKey key, std::uint32_t index, char* name, std::uint32_t* nameChars,
                   std::uint32_t* type, std::uint8_t* data, std::uint32_t* dataBytes) override {
        DWORD n = nameChars ? *nameChars : 0;
        DWORD t = 0;
        DWORD size = dataBytes ? *dataBytes : 0;
        LONG rc = RegEnumValueA(ToHkey(key), index, name, nameChars ? &n : nullptr, nullptr,
                                type ? &t : nullptr, data, dataBytes ? &size : nullptr);
        if (nameChars)
            *nameChars = n;
        if (type)
            *type = t;
        if (dataBytes)
            *dataBytes = size;
        return rc;
    }

    long QueryValue(RegKey key, const std::string& valueName, std::uint32_t* type,
                    std::uint8_t* data, std::uint32_t* dataBytes) override {
        // The type starts as 0, so a failed query leaves 0 in *type and not an old value.
        DWORD t = 0;
        DWORD size = dataBytes ? *dataBytes : 0;
        LONG rc = RegQueryValueExA(ToHkey(key), valueName.c_str(), nullptr, type ? &t : nullptr,
                                   data, dataBytes ? &size : nullptr);
        if (type)
            *type = t;
        // Copied back on failure too: with ERROR_MORE_DATA the size is what the caller needs for
        // its next try.
        if (dataBytes)
            *dataBytes = size;
        return rc;
    }

    long SetValue(RegKey key, const std::string& valueName, std::uint32_t type,
                  const std::uint8_t* data, std::uint32_t dataBytes) override {
        // RegSetValueExA takes a null pointer only with no data at all.
        static const BYTE kNothing = 0;
        // Without data the length is forced to 0 whatever dataBytes says, so the call does not
        // read past the one placeholder byte.
        return RegSetValueExA(ToHkey(key), valueName.c_str(), 0, type, data ? data : &kNothing,
                              data ? dataBytes : 0);
    }

    std::uint32_t ExpandEnvironment(const char* src, char* dst, std::uint32_t size) override {
        return ExpandEnvironmentStringsA(src, dst, size);
    }
};

} // namespace

RegistryPrimitives& PlatformRegistry() {
    // Built on the first call and kept until the program ends, so the reference can be stored.
    static Win32Registry registry;
    return registry;
}

} // namespace mailstow::reg
