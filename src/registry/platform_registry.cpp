#include "registry/RegistryPrimitives.h"

#include <atomic>

namespace mailstow::reg {

namespace {
std::atomic<RegistryPrimitives*> chosen{nullptr};
}

void SetPlatformRegistry(RegistryPrimitives* registry) {
    chosen = registry;
}

RegistryPrimitives* PlatformRegistryOverride() {
    return chosen;
}

} // namespace mailstow::reg
