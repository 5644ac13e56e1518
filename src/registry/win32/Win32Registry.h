/*
 * Declares a registry backend whose calls report a status code and hand their results back through
 * pointers. A key from OpenKey or CreateKey goes into the later calls and at last into CloseKey.
 * The class adds no data members, so it does not itself remember which keys are open.
 */
#pragma once

#include "registry/RegistryPrimitives.h"

// The Windows registry itself: each call is the advapi32 function it is named after.
namespace mailstow::reg {

class Win32Registry final : public RegistryPrimitives {
  public:
    long OpenKey(RegKey parent, const std::string& subKey, std::uint32_t access,
                 RegKey* result) override;
    // A default argument goes by the static type, so leaving out created here does not mean it can
    // be left out in a call through the base class.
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
};

} // namespace mailstow::reg
