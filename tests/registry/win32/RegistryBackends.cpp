#include "registry/RegistryBackends.h"

#include "registry/RegistryFixture.h"

namespace mailstow::test {

std::vector<RegistryBackend> RegistryBackends() {
    // Under Wine, its registry orders names as it does.
    const bool wine = RegistryFixture::ValuesSortedByName();
    return {{"Win32", nullptr, wine, wine, false}};
}

} // namespace mailstow::test
