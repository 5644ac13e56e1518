#pragma once

#include "registry/RegistryPrimitives.h"
#include "registry/RegistryRoutines.h"
#include "support/ScratchTest.h"

#include <string>
#include <utility>
#include <vector>

namespace mailstow::test {

// Registry tests that hold for every backend: the store here, the Windows
// registry under Wine. Each test works below its own key of HKEY_CURRENT_USER,
// removed before and after it.
class RegistryFixture : public ScratchTest {
  public:
    // Windows and the store list a key's values in the order they were made; Wine
    // keeps them sorted by name. Expected value orders go through ValueOrder and
    // ValueLines below, so that one suite holds for all three.
    static bool ValuesSortedByName();

  protected:
    void SetUp() override;
    void TearDown() override;

    // The platform's registry unless UseRegistry named another.
    reg::RegistryPrimitives& Prims() { return registry_ ? *registry_ : reg::PlatformRegistry(); }
    void UseRegistry(reg::RegistryPrimitives* registry) { registry_ = registry; }
    // "Software\MailstowTest\<test name>"
    const std::string& Base() const { return base_; }
    std::string At(const std::string& rel) const {
        return rel.empty() ? base_ : base_ + "\\" + rel;
    }

    // Writes exact bytes under a type code, creating the key (ANSI path below HKCU).
    void SetRaw(const std::string& key, const std::string& name, std::uint32_t type,
                const std::string& bytes);
    // Type and bytes of a value; false when it cannot be read.
    bool GetRaw(const std::string& key, const std::string& name, std::uint32_t* type,
                std::string* bytes);
    void MakeKey(const std::string& key);
    bool HasKey(const std::string& key);
    static void DeleteTree(reg::RegistryPrimitives& p, std::uint32_t root, const std::string& key);

    // Value names given in creation order, in the order the registry lists them.
    static std::vector<std::string> ValueOrder(std::vector<std::string> created);
    // The lines of (name, line) pairs given in creation order, joined in listing order.
    static std::string ValueLines(std::vector<std::pair<std::string, std::string>> created);

  private:
    std::string base_;
    reg::RegistryPrimitives* registry_ = nullptr;
};

// Sets or removes an environment variable on every platform.
void SetEnvVar(const std::string& name, const std::string* value);

} // namespace mailstow::test
